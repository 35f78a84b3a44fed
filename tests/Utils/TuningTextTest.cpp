// The tuning text: one line at a time into the tree, the loaders, the
// writer's form and reading it back, and bad input of every kind.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "TuningTestSupport.h"

namespace {

using CFormat = TuningControl::CFormat;

// Start of the message for text left over after the last token read. The full message adds the
// line and column, as the next test shows.
const char* kTrailing = "Get : Error: Expected command or object tag";

// One row of the table: the input line, what ParseLine returns, the leaf it should create, and
// that leaf's values, format and messages.
struct LineCase {
    const char* line;
    bool ok;
    const char* leaf;  // null: no leaf expected
    std::vector<float> values;
    // Power of ten of the step. A step of 0.05 gives -1, 0.01 gives -2, as does its float form
    // 0.0099999998, and 10 gives 1. A step of 0 or -5 leaves it at 0.
    int stepExponent;
    // 0 for float, 1 for "(int)", 2 for "(bool)". "(Int)" is not a known type: it stays 0 and logs
    // one message.
    int type;
    // -5 unless a number in parentheses sets it: "(-3)" gives -3 and "(3.5)" gives 3 plus a
    // trailing-text message. int and bool set 0, and "(99999999999)" leaves -5.
    int precision;
    // "< 0 , 1 >" gives 3 and "<, 5>" gives 2. "<0, 5" without '>' still gives 3 but reports
    // trailing text. Bounds written after "(int)" are not read.
    int minMax;  // bit 0: has minimum, bit 1: has maximum
    // Duplicate names count twice: "{X = 2} {X = 3}" gives 2. An unclosed "{X = 2" still counts 1
    // but reports trailing text.
    size_t enumItems;
    // Each extra value on a non-vector line logs its own message, and the leaf keeps the last
    // value.
    std::vector<std::string> messages;  // prefixes of the messages expected
};

TEST(TuningText, LineTable) {
    const std::string nonVector = kNonVectorMessage;
    // Edge rows: "A .5" and "A 1e" fail, while "A 1 .5" passes with no step. "0x10" reads 0 and
    // reports "x10". "inf" reads as 0 alone but is reported after ';'. Lines starting with "//",
    // ';' or a backslash are comments, and "//" after a value is trailing text. Whitespace-only
    // and "#note text" fail, while "" and a line starting with CR pass. Lines starting with '%' or
    // '(' change no leaves.
    const LineCase cases[] = {
        {"Speed 1", true, "Speed", {1}, 0, 0, -5, 0, 0, {}},
        {"A 1; 2", true, "A", {2}, 0, 0, -5, 0, 0, {nonVector}},
        {"A 1; 2; 3", true, "A", {3}, 0, 0, -5, 0, 0, {nonVector, nonVector}},
        {"A[] 1; 2; 3", true, "A", {1, 2, 3}, 0, 0, -5, 0, 0, {}},
        {"A 1;", true, "A", {1}, 0, 0, -5, 0, 0, {kTrailing}},
        {"A 1 2", true, "A", {1}, 0, 0, -5, 0, 0, {}},
        {"A 1 0.05", true, "A", {1}, -1, 0, -5, 0, 0, {}},
        {"A 1 0.01", true, "A", {1}, -2, 0, -5, 0, 0, {}},
        {"A 1 0.0099999998", true, "A", {1}, -2, 0, -5, 0, 0, {}},
        {"A 1 10", true, "A", {1}, 1, 0, -5, 0, 0, {}},
        {"A 1 0", true, "A", {1}, 0, 0, -5, 0, 0, {}},
        {"A 1 -5", true, "A", {1}, 0, 0, -5, 0, 0, {}},
        {"A 5.", true, "A", {5}, 0, 0, -5, 0, 0, {}},
        {"A +5", true, "A", {5}, 0, 0, -5, 0, 0, {}},
        {"A -5", true, "A", {-5}, 0, 0, -5, 0, 0, {}},
        {"A 1e3", true, "A", {1000}, 0, 0, -5, 0, 0, {}},
        {"A 1E-3", true, "A", {0.001f}, 0, 0, -5, 0, 0, {}},
        {"A .5", false, nullptr, {}, 0, 0, -5, 0, 0, {}},
        {"A 1 .5", true, "A", {1}, 0, 0, -5, 0, 0, {}},
        {"A 1e", false, nullptr, {}, 0, 0, -5, 0, 0, {}},
        {"A 0x10", true, "A", {0}, 0, 0, -5, 0, 0, {kTrailing}},
        {"A 1 <,>", true, "A", {1}, 0, 0, -5, 0, 0, {}},
        {"A 1 < 0 , 1 >", true, "A", {1}, 0, 0, -5, 3, 0, {}},
        {"A 1 <0, 5", true, "A", {1}, 0, 0, -5, 3, 0, {kTrailing}},
        {"A 1 <, 5>", true, "A", {1}, 0, 0, -5, 2, 0, {}},
        {"A 1 (Int)",
         true,
         "A",
         {1},
         0,
         0,
         -5,
         0,
         0,
         {"Ошибка файла настроек: неизвестный тип параметра: Int \n"}},
        {"A 1 (float)", true, "A", {1}, 0, 0, -5, 0, 0, {}},
        {"A 1 (int) (3)", true, "A", {1}, 0, 1, 0, 0, 0, {kTrailing}},
        {"A 1 (bool)", true, "A", {1}, 0, 2, 0, 0, 0, {}},
        {"A 1 (-3)", true, "A", {1}, 0, 0, -3, 0, 0, {}},
        {"A 1 (3.5)", true, "A", {1}, 0, 0, 3, 0, 0, {kTrailing}},
        {"A 1 (99999999999)", true, "A", {1}, 0, 0, -5, 0, 0, {kTrailing}},
        {"A 1 (int) <0, 1>", true, "A", {1}, 0, 1, 0, 0, 0, {kTrailing}},
        {"A 1 {X = 2", true, "A", {1}, 0, 0, -5, 0, 1, {kTrailing}},
        {"A 1 {X = 2} {X = 3}", true, "A", {1}, 0, 0, -5, 0, 2, {}},
        {"A 1 // note", true, "A", {1}, 0, 0, -5, 0, 0, {kTrailing}},
        {"A inf", true, "A", {0}, 0, 0, -5, 0, 0, {}},
        {"A 1; inf", true, "A", {1}, 0, 0, -5, 0, 0, {kTrailing}},
        {"A\t1\r\n", true, "A", {1}, 0, 0, -5, 0, 0, {}},
        {" A . B 1", true, "A.B", {1}, 0, 0, -5, 0, 0, {}},
        {"// note", true, nullptr, {}, 0, 0, -5, 0, 0, {}},
        {"; note", true, nullptr, {}, 0, 0, -5, 0, 0, {}},
        {"\\ note", true, nullptr, {}, 0, 0, -5, 0, 0, {}},
        {"#note text", false, nullptr, {}, 0, 0, -5, 0, 0, {}},
        {"   \t", false, nullptr, {}, 0, 0, -5, 0, 0, {}},
        {"", true, nullptr, {}, 0, 0, -5, 0, 0, {}},
        {"\r   junk", true, nullptr, {}, 0, 0, -5, 0, 0, {}},
        {"A", false, nullptr, {}, 0, 0, -5, 0, 0, {}},
        {"%A.B trailing", true, nullptr, {}, 0, 0, -5, 0, 0, {}},
        {"(A.B) trailing", true, nullptr, {}, 0, 0, -5, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TuningLogCapture log;
        TuningControl control;
        // Mode 2, as in most tests here. The return value says whether the line was accepted.
        EXPECT_EQ(control.GetLoader().ParseLine(c.line, 2), c.ok);
        if (c.leaf != nullptr) {
            TuningControl::CLeaf* leaf = control.FindLeaf(c.leaf);
            ASSERT_NE(leaf, nullptr);
            std::vector<float> values;
            for (int i = 0; i < leaf->GetValueCount(); ++i) values.push_back(leaf->PeekValue(i)->GetValue());
            EXPECT_EQ(values, c.values);
            const CFormat& format = leaf->GetFormat();
            EXPECT_EQ(format.stepExponent, c.stepExponent);
            EXPECT_EQ(format.type, c.type);
            EXPECT_EQ(format.precision, c.precision);
            // Packs the two bound flags the same way as minMax in the table.
            EXPECT_EQ((format.hasMinimum ? 1 : 0) | (format.hasMaximum ? 2 : 0), c.minMax);
            EXPECT_EQ(format.enumItems.size(), c.enumItems);
        } else {
            // When no leaf is expected, the tree must stay completely empty: no stray leaf and no
            // branch from a partial path.
            EXPECT_TRUE(control.GetRoot().GetLeaves().empty());
            EXPECT_TRUE(control.GetRoot().GetBranches().empty());
        }
        ASSERT_EQ(log.Messages().size(), c.messages.size());
        for (size_t i = 0; i < c.messages.size(); ++i)
            EXPECT_EQ(log.Messages()[i].rfind(c.messages[i], 0), 0u) << log.Messages()[i];
    }
}

TEST(TuningText, TrailingTextIsReportedAtTheColumnAfterTheLastToken) {
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"A.B 1.5 junk", "Get : Error: Expected command or object tag [Line: 1; Column: 8]\n"},
        // Tab stops every four columns: "A\t1" puts the 1 in column 5.
        {"A\t1 x", "Get : Error: Expected command or object tag [Line: 1; Column: 6]\n"},
        // A CR inside the line starts line 2.
        {"A\r1 x", "Get : Error: Expected command or object tag [Line: 2; Column: 2]\n"},
    };
    for (const auto& c : cases) {
        TuningLogCapture log;
        TuningControl control;
        // Column counts start at 1, with tab stops every four columns. For "A.B 1.5 junk" the last
        // token "1.5" ends at column 7, so the message gives column 8.
        EXPECT_TRUE(control.GetLoader().ParseLine(c.line, 2));
        ASSERT_EQ(log.Messages().size(), 1u) << c.line;
        EXPECT_EQ(log.Messages()[0], c.message);
    }
}

TEST(TuningText, BranchAndLeafOfOnePathAndDuplicateLeaves) {
    TuningLogCapture log;
    TuningControl control;
    auto& loader = control.GetLoader();
    // A leaf and a branch may share the path A.B, and neither logs a message.
    EXPECT_TRUE(loader.ParseLine("A.B 1", 2));
    EXPECT_TRUE(loader.ParseLine("A.B.C 2", 2));
    EXPECT_TRUE(log.Messages().empty());
    // Redefining A.B logs one message and takes the new value and format, int with bounds. The
    // branch A.B and its leaf C are untouched.
    EXPECT_TRUE(loader.ParseLine("A.B 7 <0, 10> (int)", 2));
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0], "ошибка файла настроек: неуникальное имя параметра ...A.B\n");
    EXPECT_FLOAT_EQ(control.FindLeaf("A.B")->PeekValue(0)->GetValue(), 7.0f);
    EXPECT_EQ(control.FindLeaf("A.B")->GetFormat().type, TuningControl::TYPE_INT);
    EXPECT_FLOAT_EQ(control.FindLeaf("A.B.C")->PeekValue(0)->GetValue(), 2.0f);
    // The redefined leaf keeps its place.
    EXPECT_EQ(control.GetRoot().GetChildBranch("A")->GetLeaves().size(), 1u);
}

TEST(TuningText, LoadModesForCommentedLines) {
    TuningLogCapture log;
    TuningControl drop;
    // LOAD_DROP_COMMENTED skips '#' lines without a message, even repeated ones.
    EXPECT_TRUE(drop.GetLoader().ParseLine("#A 1", TuningControl::LOAD_DROP_COMMENTED));
    EXPECT_TRUE(drop.GetLoader().ParseLine("#A 2", TuningControl::LOAD_DROP_COMMENTED));
    EXPECT_EQ(drop.FindLeaf("A"), nullptr);
    EXPECT_TRUE(log.Messages().empty());

    TuningControl ignore;
    // LOAD_IGNORE_MARK reads past the '#' and makes an ordinary visible leaf.
    ignore.GetLoader().ParseLine("#A 1", TuningControl::LOAD_IGNORE_MARK);
    ASSERT_NE(ignore.FindLeaf("A"), nullptr);
    EXPECT_FALSE(ignore.FindLeaf("A")->IsHidden());

    TuningControl hide;
    // With mode 7 the commented leaf is created but hidden.
    hide.GetLoader().ParseLine("#A 1", 7);
    EXPECT_TRUE(hide.FindLeaf("A")->IsHidden());
}

TEST(TuningText, ExpandedStateAndSelectionLines) {
    TuningControl control;
    const std::string text = TuningLines({
        "A.B.x 1",
        "A.V[] 1; 2",
        "P 1",
        "%A.B",
        "%A.V[]",
        "%P[]",
        "%Nothing.Here",
        "(P)",
        "(A.B.x)",
    });
    // '%' lines set expanded flags on branches, and with "[]" on leaves. "%P[]" sets the flag even
    // on the plain leaf P. An unknown path does not fail the load. Of two selection lines the
    // later one wins.
    EXPECT_TRUE(control.LoadFromText(text));
    auto* a = control.GetRoot().GetChildBranch("A");
    EXPECT_TRUE(a->GetChildBranch("B")->GetExpandedFlag());
    EXPECT_TRUE(a->GetChildLeaf("V")->GetExpandedFlag());
    EXPECT_TRUE(control.FindLeaf("P")->GetExpandedFlag());
    // The root is expanded and the last selection opened its path and took the cursor.
    EXPECT_TRUE(control.GetRoot().GetExpandedFlag());
    EXPECT_TRUE(a->GetExpandedFlag());
    EXPECT_EQ(control.GetSelectedPath(), "A.B.x");
    EXPECT_EQ(control.GetSelectedNode(), control.FindLeaf("A.B.x"));
}

TEST(TuningText, WithoutSelectionTheCursorStaysOnTheRoot) {
    TuningControl control;
    // With no selection line the cursor stays on row 0, the root.
    EXPECT_TRUE(control.LoadFromText("A 1\r\nB 2\r\n"));
    EXPECT_EQ(control.GetCursorRow(), 0);
    EXPECT_EQ(control.GetSelectedNode(), &control.GetRoot());
}

std::string TempPath(const std::string& name) {
    // Makes a new folder on each call. If mkdtemp fails, the file goes straight into /tmp.
    char pattern[] = "/tmp/tuning_text_XXXXXX";
    const char* folder = mkdtemp(pattern);
    return std::string(folder != nullptr ? folder : "/tmp") + "/" + name;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(TuningText, FirstFailingLineEndsLoadingButTheCheckedLoaderReadsEveryLine) {
    const std::string text = TuningLines({"A 1", "B 2", "C", "D 4"});
    {
        TuningControl control;
        EXPECT_FALSE(control.LoadFromText(text));
        EXPECT_NE(control.FindLeaf("A"), nullptr);
        EXPECT_NE(control.FindLeaf("B"), nullptr);
        EXPECT_EQ(control.FindLeaf("D"), nullptr);
    }
    const std::string path = TempPath("bad.txt");
    WriteFile(path, text);
    {
        TuningControl control;
        // The file exists, so id 999 is not used. The same stop at the first bad line applies.
        EXPECT_FALSE(control.Load(path, 999, 2));
        EXPECT_EQ(control.FindLeaf("D"), nullptr);
        EXPECT_NE(control.FindLeaf("B"), nullptr);
    }
    {
        TuningLogCapture log;
        TuningControl control;
        // LoadChecked reads on past the bad line, so D arrives, but it still returns false. It
        // logs the line number, 3, with the line's raw text including CR LF.
        EXPECT_FALSE(control.LoadChecked(path, 2));
        EXPECT_NE(control.FindLeaf("D"), nullptr);
        ASSERT_EQ(log.Messages().size(), 1u);
        EXPECT_EQ(log.Messages()[0], "ошибка описания параметра в строке 3 'C\r\n'\n");
    }
    std::remove(path.c_str());
}

TEST(TuningText, MissingFiles) {
    TuningControl control;
    // No file and no resource of that id: nothing to load, which is no failure.
    EXPECT_TRUE(control.Load("/nonexistent/tuning.txt", 999, 2));
    EXPECT_FALSE(control.LoadChecked("/nonexistent/tuning.txt", 2));
    EXPECT_TRUE(control.GetRoot().GetLeaves().empty());
    EXPECT_TRUE(control.GetRoot().GetExpandedFlag());
}

TEST(TuningText, LongFileLinesComeInPiecesOf1023Bytes) {
    const std::string path = TempPath("long.txt");
    // The second piece of the long line is a value line of its own.
    std::string first = "A 1";
    // Pads the first line to exactly 1023 bytes, so "B 2" begins the next piece and is read as its
    // own line.
    first += std::string(1023 - first.size(), ' ');
    WriteFile(path, first + "B 2\r\n");
    TuningControl control;
    EXPECT_TRUE(control.LoadChecked(path, 2));
    EXPECT_NE(control.FindLeaf("A"), nullptr);
    EXPECT_NE(control.FindLeaf("B"), nullptr);
    std::remove(path.c_str());
}

TEST(TuningText, WrittenTextReadsBackToTheSameTree) {
    // The text is in the writer's exact form: ten decimals, steps, one-sided bounds, precision,
    // state lines with a trailing space, and Debug.DrawLabels commented.
    const std::string text = TuningLines({
        "Tuning.Colors.ActiveAdd.r 0.7900000215 0.0099999998 <0.0000000000, 1.0000000000> (-3)",
        "Tuning.Pos.x 10.0000000000 10.0000000000 <0.0000000000, > (int)",
        "Tuning.EnableBackground 1.0000000000 (bool)",
        "ControlledCamera.AspectRatio 1.7799999714 {AR_4_3 = 1.330000} {AR_5_4 = 1.250000} {AR_16_9 = "
        "1.780000} {AR_16_10 = 1.600000}",
        "#Debug.DrawLabels 0.0000000000",
        "Grid[] 1.0000000000; -2.5000000000; 3.0000000000 <, 5.0000000000>",
        "EnableControl 0.0000000000 (bool)",
        "%Tuning ",
        "%Tuning.Colors ",
        "%Tuning.Pos ",
        "%Grid[] ",
        "(Tuning.Pos.x) ",
    });
    TuningLogCapture log;
    TuningControl first;
    EXPECT_TRUE(first.LoadFromText(text));
    EXPECT_TRUE(log.Messages().empty());
    // Leaves the program never asked for are written commented.
    EXPECT_EQ(first.GetText().rfind("#Tuning.Colors.ActiveAdd.r 0.79", 0), 0u);
    UseVisibleLeaves(first.GetRoot());
    // After the visible leaves are read, only the hidden Debug.DrawLabels keeps its '#', which
    // gives the input text back.
    EXPECT_EQ(first.GetText(), text);

    TuningControl second;
    EXPECT_TRUE(second.LoadFromText(first.GetText()));
    UseVisibleLeaves(second.GetRoot());
    EXPECT_EQ(second.GetText(), text);
    EXPECT_EQ(second.GetSelectedPath(), "Tuning.Pos.x");
    EXPECT_TRUE(second.FindLeaf("Debug.DrawLabels")->IsHidden());
}

TEST(TuningText, PathsTooDeepAreRefused) {
    TuningLogCapture log;
    TuningControl control;
    std::string line = "A";
    // A path of 5001 levels is refused: LoadFromText still succeeds, no branch is added and one
    // message is logged.
    for (int i = 0; i < 5000; ++i) line += ".A";
    EXPECT_TRUE(control.LoadFromText(line + " 1\r\n"));
    EXPECT_TRUE(control.GetRoot().GetBranches().empty());
    EXPECT_EQ(log.Messages().size(), 1u);

    // Names from code and data take the same limit: the parts past it stay
    // together as the last level, so the same name finds the same value.
    std::string name = "P";
    // A name from code with a million and one parts logs one message and is cut to 255 branch
    // levels. The rest stays together as the last level, so the same name finds the 5.0 again,
    // while one more ".P" is a different, new name.
    for (int i = 0; i < 1000000; ++i) name += ".P";
    control.GetValueRef(name) = 5.0f;
    EXPECT_EQ(log.Messages().size(), 2u);
    EXPECT_EQ(control.GetValueRef(name), 5.0f);
    EXPECT_EQ(control.GetValueRef(name + ".P"), 0.0f);
    int depth = 0;
    // Follows the first child branch at each level down to the deepest one.
    for (const TuningControl::CBranch* branch = &control.GetRoot(); !branch->GetBranches().empty();
         branch = branch->GetBranches().front().second.get())
        ++depth;
    EXPECT_EQ(depth, 255);
}

// Random bytes, mutated lines of a valid text and every truncation of them:
// the loader must neither crash nor hang, whatever it makes of them.
TEST(TuningText, RandomAndMutatedLinesNeverBreakTheLoader) {
    // Seeds cover valid lines, state lines and values beyond float range, out-of-range precision
    // and a huge enum value.
    const std::vector<std::string> seeds = {
        "Tuning.Colors.ActiveAdd.r 0.7900000215 0.0099999998 <0.0000000000, 1.0000000000> (-3)",
        "ControlledCamera.AspectRatio 1.7799999714 {AR_4_3 = 1.330000} {AR_16_10 = 1.600000}",
        "#Grid[] 1.0; -2.5; 3e38; 1e39; -1e300 1e300 <-1e999, 1e999> (2147483647)",
        "%Tuning.Colors[] ",
        "(Tuning.Pos.x) ",
        "A 1 (int) {X = 99999999999999999999999999999999999999999}",
    };
    // Characters the syntax uses, whitespace, line ends and two high bytes.
    const std::string alphabet = "Aa0_.;#%()<>{}=[]+-eE \t\r\n/\\inf,x\x80\xff";
    // A fixed seed, so every run feeds the loader the same lines.
    std::mt19937 random(12345);
    TuningLogCapture log;
    TuningControl control;
    // Drawing on, so the editor keys at the end act on the tree.
    control.GetValueRef("Tuning.EnableDraw") = 1.0f;
    auto& loader = control.GetLoader();

    for (const auto& seed : seeds) {
        // Every prefix of each seed, from the empty string to the whole line.
        for (size_t length = 0; length <= seed.size(); ++length) loader.ParseLine(seed.substr(0, length), 2);
    }
    for (int round = 0; round < 3000; ++round) {
        std::string line = seeds[random() % seeds.size()];
        // One to six edits. Each one replaces, inserts or deletes a single character at a random
        // place, and editing stops once the line is empty.
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits && !line.empty(); ++e) {
            const size_t at = random() % line.size();
            switch (random() % 3) {
                case 0:
                    line[at] = alphabet[random() % alphabet.size()];
                    break;
                case 1:
                    line.insert(at, 1, alphabet[random() % alphabet.size()]);
                    break;
                default:
                    line.erase(at, 1);
                    break;
            }
        }
        // Mode picked at random from 0, 1 and 2.
        loader.ParseLine(line, static_cast<int>(random() % 3));
    }
    for (int round = 0; round < 1000; ++round) {
        // Up to 199 random bytes, NUL included.
        std::string line(random() % 200, '\0');
        for (auto& c : line) c = static_cast<char>(random() % 256);
        loader.ParseLine(line, 2);
    }
    // The tree that came out of it still writes, reads back to the same
    // text, and takes editor keys.
    const std::string written = control.GetText();
    // At least two top-level branches must have survived the input.
    EXPECT_GT(control.GetRoot().GetBranches().size(), 1u);
    TuningControl again;
    EXPECT_TRUE(again.LoadFromText(written));
    again.GetValueRef("Tuning.EnableDraw");  // used in both, so written without "#"
    // Compared from the first difference on, to keep a failure readable.
    const std::string back = again.GetText();
    size_t same = 0;
    while (same < back.size() && same < written.size() && back[same] == written[same]) ++same;
    // Starts the comparison at the line holding the first difference. rfind finds the last LF at
    // or before that point, and without one the comparison starts at 0.
    const size_t lineStart = written.rfind('\n', same) == std::string::npos ? 0 : written.rfind('\n', same);
    EXPECT_EQ(back.substr(lineStart, 200), written.substr(lineStart, 200));
    EXPECT_EQ(back.size(), written.size());
    // Fifty cursor moves, each followed by a step with 'W', over whatever tree the input produced.
    for (int i = 0; i < 50; ++i) {
        control.MoveCursor(1);
        control.OnKey('W', false, false);
    }
    EXPECT_EQ(control.GetText().size() > 0, true);
}

}  // namespace
