// Saving the tree as tuning text with five rotating backups.
#include <atomic>
#include <cstdio>
#include <thread>

#include "Engine/Log.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "TuningTestSupport.h"

namespace {

class TuningSave : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own new folder from mkdtemp. SetSaveFolder makes relative names given
        // to Save land there.
        char pattern[] = "/tmp/tuning_save_XXXXXX";
        const char* folder = mkdtemp(pattern);
        ASSERT_NE(folder, nullptr);
        m_Folder = folder;
        m_Control.SetSaveFolder(m_Folder);
    }
    void TearDown() override {
        // Removes every name a test may leave, including the temporary file and a sixth backup, so
        // the rmdir below finds the folder empty.
        const std::string names[] = {"values.txt",      "values.txt.tmp",  "values.txt.bak1",
                                     "values.txt.bak2", "values.txt.bak3", "values.txt.bak4",
                                     "values.txt.bak5", "values.txt.bak6"};
        for (const auto& name : names) std::remove(Path(name).c_str());
        ::chmod(m_Folder.c_str(), 0700);
        ::rmdir(m_Folder.c_str());
    }
    std::string Path(const std::string& name) const { return m_Folder + "/" + name; }
    // F_OK asks only whether the name exists, not whether it can be read.
    bool Exists(const std::string& name) const { return ::access(Path(name).c_str(), F_OK) == 0; }
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void SaveWithValue(float value) {
        // GetValueRef creates "Round" on the first call. Each save then writes this one leaf with
        // the new value.
        m_Control.GetValueRef("Round") = value;
        ASSERT_TRUE(m_Control.Save("values.txt"));
    }

    std::string m_Folder;
    TuningControl m_Control;
};

TEST_F(TuningSave, FirstSaveCreatesOnlyTheFileInTheSaveFolder) {
    SaveWithValue(1.0f);
    // One line: the value with ten decimals, then CR LF. No backup or temporary file remains after
    // a first save.
    EXPECT_EQ(Read("values.txt"), "Round 1.0000000000\r\n");
    EXPECT_FALSE(Exists("values.txt.bak1"));
    EXPECT_FALSE(Exists("values.txt.tmp"));
}

TEST_F(TuningSave, SixSavesKeepFiveBackupsNewestFirst) {
    // Each save shifts values.txt to bak1, bak1 to bak2, and so on. After seven saves values.txt
    // holds 7 and bakK holds 7-K for K from 1 to 5. Value 1 would be bak6, which must not exist.
    for (int i = 1; i <= 7; ++i) SaveWithValue(static_cast<float>(i));
    EXPECT_EQ(Read("values.txt"), "Round 7.0000000000\r\n");
    for (int backup = 1; backup <= 5; ++backup) {
        const std::string expected = "Round " + std::to_string(7 - backup) + ".0000000000\r\n";
        EXPECT_EQ(Read("values.txt.bak" + std::to_string(backup)), expected);
    }
    EXPECT_FALSE(Exists("values.txt.bak6"));
    // Saving changes nothing in the tree: still modified against the text.
    EXPECT_TRUE(m_Control.IsModified());
}

TEST_F(TuningSave, FailedWriteLeavesFileAndBackupsAsTheyWere) {
    SaveWithValue(1.0f);
    SaveWithValue(2.0f);
    // A folder in the way of the temporary file makes the write fail.
    ASSERT_EQ(::mkdir(Path("values.txt.tmp").c_str(), 0700), 0);
    TuningLogCapture log;
    m_Control.GetValueRef("Round") = 3.0f;
    // The failed save must leave values.txt at 2 and bak1 at 1, with no rotation into bak2, and
    // log exactly one message.
    EXPECT_FALSE(m_Control.Save("values.txt"));
    ::rmdir(Path("values.txt.tmp").c_str());
    EXPECT_EQ(Read("values.txt"), "Round 2.0000000000\r\n");
    EXPECT_EQ(Read("values.txt.bak1"), "Round 1.0000000000\r\n");
    EXPECT_FALSE(Exists("values.txt.bak2"));
    EXPECT_EQ(log.Messages().size(), 1u);
}

TEST_F(TuningSave, AbsoluteNamesAndUnwritableFolders) {
    const std::string inner = Path("values.txt");
    TuningControl other;
    other.GetValueRef("A") = 1.0f;
    // An absolute name is used as given instead of being placed in the save folder.
    EXPECT_TRUE(other.Save(inner));
    EXPECT_EQ(Read("values.txt"), "A 1.0000000000\r\n");
    // A folder that does not exist makes Save return false.
    EXPECT_FALSE(other.Save("/nonexistent-folder/values.txt"));

    // A Windows-style name in other case writes the file that exists.
    other.GetValueRef("A") = 2.0f;
    // Backslash separator and uppercase name. Save matches the existing values.txt regardless of
    // case, writes there with the usual backup, and creates no VALUES.TXT.
    std::string windowsName = m_Folder + "\\VALUES.TXT";
    EXPECT_TRUE(other.Save(windowsName));
    EXPECT_EQ(Read("values.txt"), "A 2.0000000000\r\n");
    EXPECT_EQ(Read("values.txt.bak1"), "A 1.0000000000\r\n");
    EXPECT_FALSE(Exists("VALUES.TXT"));
}

TEST(TuningSavePath, FollowsTheLogFileWhileOtherThreadsLog) {
    // Another thread opens and closes log files while the save path is
    // worked out: the path reads the log's file under the log's lock.
    const std::string first = "/tmp/" + std::string(200, 'a') + "/quillfern.log";
    const std::string second = "/tmp/" + std::string(200, 'b') + "/quillfern.log";
    std::atomic<bool> done{false};
    std::thread switcher([&] {
        for (int i = 0; i < 2000; ++i) {
            // Each log file is /dev/null, attached under a name that alternates between the two
            // folders.
            g_Log.AttachFile(std::fopen("/dev/null", "w"), i % 2 ? first : second);
            LogPrint("switch %d\n", i);
        }
        done = true;
    });
    TuningControl control;
    const std::string expected[] = {"/tmp/" + std::string(200, 'a') + "/values.txt",
                                    "/tmp/" + std::string(200, 'b') + "/values.txt",
                                    GetDefaultLogFolder() + "values.txt"};
    size_t seen = 0;
    while (!done) {
        const std::string path = control.ResolveSavePath("values.txt");
        // Only the first 60 characters are printed, to keep a failure short.
        EXPECT_TRUE(path == expected[0] || path == expected[1] || path == expected[2]) << path.substr(0, 60);
        ++seen;
    }
    switcher.join();
    // Detaches the log file so later code does not follow these names.
    g_Log.AttachFile(nullptr, "");
    EXPECT_GT(seen, 0u);
    // An absolute name comes back unchanged.
    EXPECT_EQ(control.ResolveSavePath("/abs/values.txt"), "/abs/values.txt");
}

TEST_F(TuningSave, StateLinesSelectionAndCommentedLeaves) {
    TuningControl& control = m_Control;
    // Loading alone does not count as reading a leaf. Only A.x and B.z are read below, so A.y and
    // V are written with '#'.
    ASSERT_TRUE(control.LoadFromText(TuningLines({"A.x 1", "A.y 2", "B.z 3", "V[] 1; 2"})));
    control.GetValueRef("A.x");
    control.GetValueRef("B.z");
    // On the root row no selected-node line is written.
    EXPECT_EQ(control.GetSelectedPath(), "");
    EXPECT_EQ(control.GetText(), TuningLines({"A.x 1.0000000000", "#A.y 2.0000000000", "B.z 3.0000000000",
                                              "#V[] 1.0000000000; 2.0000000000"}));

    // A branch whose leaves are all hidden keeps its expanded-state line.
    control.GetValueRef("Tuning.EnableDraw") = 1.0f;
    control.ExpandAll(true);
    control.GetRoot().GetChildBranch("B")->Hide();
    // Moves the cursor to row 1, the branch A, which is then written as the selection line "(A) ".
    control.MoveCursor(1);
    const std::string text = control.GetText();
    EXPECT_NE(text.find("#B.z 3.0000000000\r\n"), std::string::npos);
    // Expanded-state lines come first, then the selection in parentheses, each with a space before
    // CR LF. A vector leaf's line carries "[]". B's line stays although all its leaves are hidden.
    EXPECT_NE(text.find("%A \r\n%B \r\n%Tuning \r\n%V[] \r\n(A) \r\n"), std::string::npos) << text;
}

}  // namespace
