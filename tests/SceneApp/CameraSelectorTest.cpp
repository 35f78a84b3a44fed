// The camera selector: names to records, the least-used picker's fairness,
// alternating lists, groups made on demand, the fade curve and the flights.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "CameraSelector.h"
#include "Engine/Camera.h"
#include "Engine/Timer.h"

TEST(CameraNames, RecordsFromNames)
{
    struct Case {
        const char* name;
        bool match;
        int group;
        bool s;
        float show;
        bool resume;
        float speed;  // with a 60 s flight
    } cases[] = {
        {"Camera02s_30_03", true, 2, true, 30, false, 2.0f},
        {"Camera05_60_01", true, 5, false, 60, false, 1.0f},
        {"Camera01_30c120_flight", true, 1, false, 30, true, 0.5f},
        {"Camera03_0", true, 3, false, 0, false, 1.0f},   // no usable speed: plays at its own pace
        {"Camera03_20c0", true, 3, false, 20, true, 1.0f},
        {"Camera_shadow", false, 0, false, 0, false, 0},
        {"Cam_shadow01", false, 0, false, 0, false, 0},
        {"camera01_30", false, 0, false, 0, false, 0},
        {"XCamera01_30", false, 0, false, 0, false, 0},
    };
    for (const Case& c : cases) {
        TCameraInfo info;
        const bool ok = ParseCameraName(c.name, 1000, 61000, &info);
        ASSERT_EQ(c.match, ok) << c.name;
        if (!ok)
            continue;
        EXPECT_EQ(c.group, info.nGroup) << c.name;
        EXPECT_EQ(c.s, info.bSList) << c.name;
        EXPECT_EQ(c.show, info.fShowTime) << c.name;
        EXPECT_EQ(c.resume, info.bResumeAnimation) << c.name;
        EXPECT_FLOAT_EQ(c.speed, info.fSpeed) << c.name;
        EXPECT_EQ(0, info.nUseCount);
    }
    // Digits beyond any int clamp instead of overflowing.
    TCameraInfo info;
    ASSERT_TRUE(ParseCameraName("Camera99999999999999999999_30", 0, 0, &info));
    EXPECT_EQ(2147483647, info.nGroup);
}

TEST(RandomSelector, EveryEntryOnceBeforeAnyTwiceAndNeverTheSameTwiceInARow)
{
    std::srand(7);
    CRandomSelector<int> picker;
    for (int i = 0; i < 6; ++i)
        picker.Add(i);
    int previous = -1;
    for (int round = 0; round < 50; ++round) {
        std::set<int> seen;
        for (int k = 0; k < 6; ++k) {
            const int v = picker.Select();
            EXPECT_NE(previous, v);
            previous = v;
            EXPECT_TRUE(seen.insert(v).second) << "entry " << v << " twice in round " << round;
        }
    }
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(50, picker.GetUseCount(i));
}

TEST(RandomSelector, OneEntryAndNoEntry)
{
    CRandomSelector<int> one;
    one.Add(42);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(42, one.Select());
    CRandomSelector<Camera*> none;
    EXPECT_EQ(nullptr, none.Select());
    EXPECT_EQ(-1, none.GetCurrent());
}

TEST(ShotFade, SCurveAtBothEnds)
{
    EXPECT_FLOAT_EQ(0.0f, ShotFadeFactor(0.0f, 30, 1));
    EXPECT_NEAR(0.5f, ShotFadeFactor(0.5f, 30, 1), 1e-6f);
    EXPECT_FLOAT_EQ(1.0f, ShotFadeFactor(1.0f, 30, 1));
    EXPECT_FLOAT_EQ(1.0f, ShotFadeFactor(15.0f, 30, 1));
    EXPECT_FLOAT_EQ(1.0f, ShotFadeFactor(29.0f, 30, 1));
    EXPECT_NEAR(0.5f, ShotFadeFactor(29.5f, 30, 1), 1e-6f);
    EXPECT_NEAR(0.0f, ShotFadeFactor(30.0f, 30, 1), 1e-6f);
    // No black time: no fade, and no number out of 0 / 0.
    EXPECT_FLOAT_EQ(0.0f, ShotFadeFactor(0.0f, 30, 0));
    EXPECT_FLOAT_EQ(1.0f, ShotFadeFactor(10.0f, 30, 0));
}

namespace {

struct Rig {
    std::vector<std::unique_ptr<Camera>> cameras;
    CCameraSelector selector;
    Camera* Add(const std::string& name)
    {
        cameras.emplace_back(new Camera(name));
        TCameraInfo info;
        info.pCamera = cameras.back().get();
        EXPECT_TRUE(ParseCameraName(name, 0, 10000, &info));
        selector.AddCamera(info);
        return info.pCamera;
    }
    // Moves the global clock past the current shot and takes the next one.
    Camera* NextShot()
    {
        GetGlobalTimer()->SetTime(static_cast<float>(GetGlobalTimer()->GetTime() + selector.GetShowTime() + 0.01));
        return selector.Update();
    }
};

}  // namespace

TEST(CameraSelector, ListsTakeTurnsAndGroupsAreFair)
{
    std::srand(3);
    Rig rig;
    std::map<Camera*, std::pair<bool, int>> where;  // s list, group
    for (int g = 1; g <= 6; ++g) {
        for (int k = 0; k < 2; ++k) {
            char plain[32], s[32];
            std::snprintf(plain, sizeof plain, "Camera%02d_30_%02d", g, k);
            std::snprintf(s, sizeof s, "Camera%02ds_40_%02d", g, k);
            where[rig.Add(plain)] = {false, g};
            where[rig.Add(s)] = {true, g};
        }
    }
    // The clocks only ever move forward here (other tests set the global time).
    GetGlobalTimer()->SetTime(static_cast<float>(GetGlobalTimer()->GetTime() + 1.0));
    // The first update changes at once, from the plain list.
    Camera* first = rig.selector.Update();
    ASSERT_NE(nullptr, first);
    EXPECT_FALSE(where[first].first);
    std::map<bool, std::vector<int>> groups;
    groups[false].push_back(where[first].second);
    for (int shot = 1; shot < 240; ++shot) {
        Camera* c = rig.NextShot();
        ASSERT_NE(nullptr, c);
        // The lists alternate: the second shot comes from the s list.
        EXPECT_EQ(shot % 2 == 1, where[c].first) << "shot " << shot;
        groups[where[c].first].push_back(where[c].second);
    }
    for (auto& list : groups) {
        const std::vector<int>& seq = list.second;
        ASSERT_EQ(120u, seq.size());
        for (size_t round = 0; round + 6 <= seq.size(); round += 6) {
            std::set<int> seen(seq.begin() + round, seq.begin() + round + 6);
            EXPECT_EQ(6u, seen.size()) << "each group once per round of six";
        }
        for (size_t i = 1; i < seq.size(); ++i)
            EXPECT_NE(seq[i - 1], seq[i]) << "a group followed itself in its list";
    }
}

TEST(CameraSelector, MissingGroupsAreMadeAndEmptyListsGiveTheirTurn)
{
    Rig rig;
    Camera* only = rig.Add("Camera04_30_01");
    EXPECT_EQ(4u, rig.selector.lists[1]->GetCount());
    EXPECT_EQ(0u, rig.selector.lists[0]->GetCount());
    for (int g = 0; g < 3; ++g)
        EXPECT_EQ(0u, (*rig.selector.lists[1])[g]->GetCount());
    GetGlobalTimer()->SetTime(static_cast<float>(GetGlobalTimer()->GetTime() + 1.0));
    // The empty s list and the empty groups never leave the shot without a camera.
    EXPECT_EQ(only, rig.selector.Update());
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(only, rig.NextShot());
    // Group 0 in a name is dropped.
    TCameraInfo zero;
    ASSERT_TRUE(ParseCameraName("Camera00_30", 0, 0, &zero));
    rig.selector.AddCamera(zero);
    EXPECT_EQ(4u, rig.selector.lists[1]->GetCount());
    // A group number far beyond any scene's would make as many empty groups
    // as it says, up to two thousand million of them: it is dropped too.
    for (const char* name : {"Camera2147483647s_30", "Camera99999999999_30", "Camera1000001_30"}) {
        TCameraInfo huge;
        ASSERT_TRUE(ParseCameraName(name, 0, 0, &huge));
        rig.selector.AddCamera(huge);
    }
    EXPECT_EQ(4u, rig.selector.lists[1]->GetCount());
    EXPECT_EQ(0u, rig.selector.lists[0]->GetCount());
}

TEST(CameraSelector, EmptySelectionShowsNothing)
{
    CCameraSelector selector;
    GetGlobalTimer()->SetTime(static_cast<float>(GetGlobalTimer()->GetTime() + 5.0));
    EXPECT_EQ(nullptr, selector.Update());
    EXPECT_EQ(nullptr, selector.Update());
}
