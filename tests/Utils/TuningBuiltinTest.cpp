// The built-in tuning text: it loads without a message, is in the form the
// writer produces, and survives saving and reading back.
#include <fstream>
#include <sstream>

#include "TuningTestSupport.h"

namespace {

// The text in the source tree; the test program embeds the same file.
std::string BuiltinText() {
    // Builds the path from QF_SOURCE_DIR. A file that does not open gives an empty string, which
    // the first test's ASSERT_FALSE catches before anything else runs.
    const std::string path = std::string(QF_SOURCE_DIR) + "/content/CONTROLFILE/108";
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Drops a '#' only where it is the first character of a line. lineStart begins true, so this
// includes the very first character. Commented and uncommented forms of a line then compare equal,
// while a '#' inside a line stays. Example: "#A 1\r\nB #2" becomes "A 1\r\nB #2".
std::string WithoutCommentMarks(const std::string& text) {
    std::string result;
    bool lineStart = true;
    for (char c : text) {
        if (!(lineStart && c == '#')) result += c;
        lineStart = c == '\n';
    }
    return result;
}

TEST(TuningBuiltin, LoadsWithoutMessagesInTheWritersForm) {
    const std::string text = BuiltinText();
    ASSERT_FALSE(text.empty());
    // The file must end in CR LF, the same ending the writer puts after every line.
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    size_t lines = 0;
    // Each LF must follow a CR; the failure message numbers lines from 1.
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at, ++lines)
        EXPECT_EQ(text[at - 1], '\r') << "line " << lines + 1 << " lacks its CR";

    TuningLogCapture log;
    TuningControl control;
    EXPECT_TRUE(control.LoadFromResource());
    EXPECT_TRUE(log.Messages().empty()) << log.Messages().front();
    // Comment marks are stripped on both sides because which lines the writer comments depends on
    // which leaves have been read, not on the file.
    EXPECT_EQ(WithoutCommentMarks(control.GetText()), WithoutCommentMarks(text));
    EXPECT_FLOAT_EQ(control.GetValueRef("Tuning.Pos.y"), 240.0f);
    EXPECT_EQ(control.GetValueRef("EnableControl"), 0.0f);
    EXPECT_EQ(control.GetValueRef("Tuning.EnableDraw"), 0.0f);
    EXPECT_TRUE(control.FindLeaf("Debug.DrawLabels")->IsHidden());
}

TEST(TuningBuiltin, SavedAndReadBackGivesTheSameTree) {
    char pattern[] = "/tmp/tuning_builtin_XXXXXX";
    const char* folder = mkdtemp(pattern);
    ASSERT_NE(folder, nullptr);
    const std::string path = std::string(folder) + "/values.txt";

    TuningLogCapture log;
    TuningControl first;
    ASSERT_TRUE(first.LoadFromResource());
    // Reads every visible leaf so the writer leaves those lines uncommented. The second tree gets
    // the same treatment below, so the two texts can be compared.
    UseVisibleLeaves(first.GetRoot());
    ASSERT_TRUE(first.Save(path));

    TuningControl second;
    EXPECT_TRUE(second.LoadChecked(path, TuningControl::LOAD_HIDE_COMMENTED));
    UseVisibleLeaves(second.GetRoot());
    EXPECT_EQ(second.GetText(), first.GetText());
    // Saving and reading back must reproduce the file byte for byte, not only the same tree.
    EXPECT_EQ(second.GetText(), BuiltinText());
    EXPECT_EQ(second.GetSelectedPath(), first.GetSelectedPath());
    EXPECT_TRUE(log.Messages().empty());

    std::remove(path.c_str());
    rmdir(folder);
}

TEST(TuningBuiltin, FileLoaderFallsBackToTheResource) {
    TuningControl fromFile;
    // The file does not exist, so Load falls back to the resource kResourceId with mode 2, giving
    // the same tree and selection as loading the resource directly.
    EXPECT_TRUE(fromFile.Load("/nonexistent/values.txt", TuningControl::kResourceId, 2));
    TuningControl fromResource;
    EXPECT_TRUE(fromResource.LoadFromResource());
    EXPECT_EQ(fromFile.GetText(), fromResource.GetText());
    EXPECT_EQ(fromFile.GetSelectedPath(), "Sounds.Woodcut.MinDistance");
}

}  // namespace
