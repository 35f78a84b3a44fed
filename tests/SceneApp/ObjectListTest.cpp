// Object-name lists: whole-name patterns from a list file, offered once to
// the owner's predicate, geometric objects only, bad lines skipped.
#include <gtest/gtest.h>

#include <map>

#include "../Scene/SceneTestSupport.h"
#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Scene.h"
#include "ObjectList.h"

namespace {

class ObjectListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scene.reset(new Scene(nullptr));
        for (const char* name : {"Duck", "Duck01", "Duck12", "Duck01_shadow", "Boat01", "Shore02", "Wheel01"})
            ASSERT_TRUE(scene->AddObject(new GeomObject(name)));
        ASSERT_TRUE(scene->AddObject(new Camera("Duck99")));
        ASSERT_TRUE(scene->AddObject(new Object("Duck77")));
    }
    std::unique_ptr<Scene> scene;
    std::map<std::string, int> offered;
    CObjectList::Predicate Counting(bool answer)
    {
        return [this, answer](GeomObject* o) {
            ++offered[o->name];
            return answer;
        };
    }
};

}  // namespace

TEST_F(ObjectListTest, WholeNamesGeometryOnlyEachObjectOnce)
{
    CObjectList list(scene.get());
    list.SetFilter(Counting(true));
    EXPECT_TRUE(offered.empty()) << "no patterns yet";
    list.SetPatterns({"Duck\\d+", "Boat01", "Boat01", "Duck01", ""});
    list.Rebuild();
    EXPECT_EQ((std::map<std::string, int>{{"Duck01", 1}, {"Duck12", 1}, {"Boat01", 1}}), offered);
    list.Rebuild();
    EXPECT_EQ(1, offered["Duck01"]) << "an accepted object is never offered again";
    EXPECT_EQ(3u, list.GetMatchedCount());
}

TEST_F(ObjectListTest, RefusedObjectsComeAgainAndALateFilterSeesAllMatches)
{
    CObjectList list(scene.get());
    list.SetPatterns({"Shore02", "Wheel01"});
    list.SetFilter(Counting(false));
    EXPECT_EQ(1, offered["Shore02"]);
    EXPECT_EQ(1, offered["Wheel01"]);
    list.Rebuild();
    EXPECT_EQ(2, offered["Shore02"]);
    EXPECT_EQ(0u, list.GetMatchedCount());
    list.SetFilter(Counting(true));
    EXPECT_EQ(3, offered["Shore02"]);
    EXPECT_EQ(2u, list.GetMatchedCount());
}

TEST_F(ObjectListTest, FileLinesWithBadPatternsAndMissingFiles)
{
    scene_test::SceneFolder folder;
    folder.Write("TestObjects_high.txt", "Wheel01\r\n(Duck\r\n\r\nDuck1[\r\nShore0[0-9]\r\n");
    CObjectList list(scene.get());
    list.SetFilter(Counting(true));
    list.Load("TestObjects_high.txt");
    EXPECT_EQ((std::map<std::string, int>{{"Wheel01", 1}, {"Shore02", 1}}), offered);
    // A missing file leaves the patterns as they were.
    list.Load("NoSuchList.txt");
    EXPECT_EQ(5u, list.GetPatterns().size());
    // A list without a scene does nothing.
    CObjectList orphan(nullptr);
    orphan.SetPatterns({".*"});
    orphan.SetFilter(Counting(true));
    EXPECT_EQ(2u, offered.size());

    // Lines no list holds: a name far longer than any, a pattern nested
    // deeper than the matcher takes, and one that backtracks without end in
    // a backtracking matcher. Each is skipped or matched in linear time.
    folder.Write("Hostile.txt", std::string(300000, 'W') + "\n" + std::string(5000, '(') + "Boat01" +
                                    std::string(5000, ')') + "\n(D*)*uck01x\nBoat01\n");
    CObjectList hostile(scene.get());
    offered.clear();
    hostile.SetFilter(Counting(true));
    hostile.Load("Hostile.txt");
    EXPECT_EQ((std::map<std::string, int>{{"Boat01", 1}}), offered);
}

TEST_F(ObjectListTest, ShippedListsNameObjects)
{
    // The built-in list files are found by name through the storage.
    for (const char* file : {"Underwater.txt", "UnderwaterObjects_high.txt", "UnderwaterObjects_low.txt",
                             "AbovewaterObjects_high.txt", "AbovewaterObjects_low.txt"}) {
        CObjectList list(scene.get());
        list.Load(file);
        EXPECT_GT(list.GetPatterns().size(), 3u) << file;
    }
}
