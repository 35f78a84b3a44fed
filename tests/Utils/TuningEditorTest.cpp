// The on-screen editor's keys: cursor, values, vectors, hiding and the filter.
#include "TuningControl/TuningVisibleFilter.h"
#include "TuningTestSupport.h"

namespace {

// Virtual-key codes as OnKey receives them. Letters and digits are passed as their uppercase
// characters, such as 'A' or '1'.
const int kTab = 9, kEnter = 13, kDelete = 46, kF5 = 116, kF6 = 117, kNumpadPlus = 107, kMinus = 189,
          kPeriod = 190, kBackspace = 8;

// Collects every (name, value) pair the global change handler receives, in order, so tests can
// check which leaf an edit reported and how often.
class RecordingHandler : public TuningControl::CChangeHandler {
public:
    void OnValueChanged(const std::string& name, const float& value) override {
        calls.emplace_back(name, value);
    }
    std::vector<std::pair<std::string, float>> calls;
};

class TuningEditor : public ::testing::Test {
protected:
    void SetUp() override {
        // Strength has step 0.1 and bounds 0 to 1. Mode is an enum of 1, 2 and 3, Count is an int
        // and Points is a vector of two values. Tuning.EnableDraw starts at 1, so editor keys act
        // from the start.
        ASSERT_TRUE(m_Control.LoadFromText(TuningLines({
            "Water.Reflection.Strength 0.95 0.1 <0, 1>",
            "Water.Refraction.Depth 3",
            "Water.Mode 1 {Low = 1} {Mid = 2} {High = 3}",
            "Water.Count 4 (int)",
            "Water.Points[] 5; 6",
            "Grass.Density 2",
            "Tuning.EnableDraw 1 (bool)",
        })));
        // The handler is set after loading, so m_Global.calls starts empty in each test and holds
        // only what the test's keys report.
        m_Control.SetChangeHandler(&m_Global);
    }
    // Puts the cursor on the row of a dotted path (value index for vectors).
    void Select(const std::string& path, int valueIndex = -1) {
        // SplitPath breaks the dotted path into parts. The assertion stops the test if the path
        // does not land on that row.
        m_Control.SelectPath(TuningControl::SplitPath(path), valueIndex);
        ASSERT_EQ(m_Control.GetSelectedPath(), path);
    }
    void Keys(const std::vector<int>& keys, bool shift = false, bool control = false) {
        for (int key : keys) m_Control.OnKey(key, shift, control);
    }
    float Value(const std::string& path, int index = 0) {
        // index picks an entry of a vector leaf; plain leaves use 0.
        return m_Control.FindLeaf(path)->PeekValue(index)->GetValue();
    }
    // Counts the rows currently shown, starting with the root row.
    int Rows() { return m_Control.GetRoot().GetRowCount(); }

    TuningControl m_Control;
    RecordingHandler m_Global;
};

TEST_F(TuningEditor, OnlyXActsWhileDrawingIsOff) {
    // With drawing off, 'A' and F5 leave the cursor where it is. Only 'X' acts: it turns
    // EnableDraw back on and reports that once to the global handler.
    m_Control.GetValueRef("Tuning.EnableDraw") = 0.0f;
    Keys({'A', 'A', kF5});
    EXPECT_EQ(m_Control.GetCursorRow(), 0);
    Keys({'X'});
    EXPECT_EQ(m_Control.GetValueRef("Tuning.EnableDraw"), 1.0f);
    ASSERT_EQ(m_Global.calls.size(), 1u);
    EXPECT_EQ(m_Global.calls[0].first, "Tuning.EnableDraw");
    Keys({'A'});
    EXPECT_EQ(m_Control.GetCursorRow(), 1);
    Keys({'Z'});
    // 'Z', with drawing on again, sets Tuning.EnableBackground, a leaf the loaded text never
    // named.
    EXPECT_EQ(m_Control.GetValueRef("Tuning.EnableBackground"), 1.0f);
}

// On the root row, 'Q' neither moves the cursor nor changes the selection.
TEST_F(TuningEditor, CursorStaysInsideTheRows) {
    Keys({'Q'});
    EXPECT_EQ(m_Control.GetCursorRow(), 0);
    EXPECT_EQ(m_Control.GetSelectedNode(), &m_Control.GetRoot());
    Keys({kF5});
    const int last = Rows() - 1;
    // Pressing 'A' five times more than there are rows shows the cursor stops at the last row
    // instead of wrapping.
    for (int i = 0; i < last + 5; ++i) Keys({'A'});
    EXPECT_EQ(m_Control.GetCursorRow(), last);
    EXPECT_EQ(m_Control.GetSelectedPath(), "Tuning.EnableDraw");
    // After F6 only the root and its direct children are rows: root, Water, Grass, Tuning.
    Keys({kF6});
    EXPECT_EQ(m_Control.GetCursorRow(), 0);
    EXPECT_EQ(Rows(), 4);  // root, Water, Grass, Tuning
}

TEST_F(TuningEditor, StepsFollowBoundsEnumsAndIntegerSteps) {
    std::vector<float> notified;
    // A per-leaf handler added by path. Both it and the global handler must see the new value.
    m_Control.AddChangeHandler("Water.Reflection.Strength", [&](float v) { notified.push_back(v); });
    Select("Water.Reflection.Strength", 0);
    // 0.95 plus the step 0.1 would be 1.05, but the maximum of 1 holds it at 1.
    Keys({'W'});
    EXPECT_FLOAT_EQ(Value("Water.Reflection.Strength"), 1.0f);
    EXPECT_FLOAT_EQ(notified.back(), 1.0f);
    EXPECT_EQ(m_Global.calls.back().first, "Water.Reflection.Strength");

    Select("Water.Mode", 0);
    // Enum steps wrap. 'S' from the first item 1 goes to the last item 3, and 'W' from 3 goes back
    // to 1.
    Keys({'S'});
    EXPECT_FLOAT_EQ(Value("Water.Mode"), 3.0f);
    Keys({'W'});
    EXPECT_FLOAT_EQ(Value("Water.Mode"), 1.0f);

    Select("Water.Count", 0);
    // An int leaf with step exponent 0 steps by 1, so 4 becomes 5.
    Keys({'W'});
    EXPECT_FLOAT_EQ(Value("Water.Count"), 5.0f);
    // 'D' would lower the step exponent, but an int leaf keeps it at 0. 'E' then raises it to 1,
    // so 'W' adds 10: 5 becomes 15.
    Keys({'D'});
    EXPECT_EQ(m_Control.FindLeaf("Water.Count")->GetFormat().stepExponent, 0);
    Keys({'E', 'W'});
    EXPECT_FLOAT_EQ(Value("Water.Count"), 15.0f);
}

TEST_F(TuningEditor, TypedNumbersAndEnumNames) {
    Select("Water.Refraction.Depth", 0);
    // Typing the digits and a period builds edit text that Enter commits as 1.5.
    Keys({'1', kPeriod, '5', kEnter});
    EXPECT_FLOAT_EQ(Value("Water.Refraction.Depth"), 1.5f);

    Select("Water.Mode", 0);
    TuningControl::CValue* mode = m_Control.FindLeaf("Water.Mode")->GetValue(0);
    EXPECT_TRUE(mode->GetShowEnumName());
    // A lone minus sign committed with Enter leaves Mode at 1, clears the edit text and turns off
    // enum-name display.
    Keys({kMinus, kEnter});
    EXPECT_FLOAT_EQ(Value("Water.Mode"), 1.0f);
    EXPECT_EQ(mode->GetEditText(), "");
    EXPECT_FALSE(mode->GetShowEnumName());
    // 'N' turns the names back on. The value 1 shows as its item "Low", while 2.5, which no item
    // holds, shows "--Undefined--".
    Keys({'N'});
    EXPECT_EQ(mode->ValueToText(), "Low");
    mode->Set(2.5f);
    EXPECT_EQ(mode->ValueToText(), "--Undefined--");

    // No enum items: N shows nothing new.
    Select("Water.Refraction.Depth", 0);
    Keys({'N'});
    // Without enum items the leaf still shows its number with ten decimals after 'N'.
    EXPECT_EQ(m_Control.FindLeaf("Water.Refraction.Depth")->PeekValue(0)->ValueToText(), "1.5000000000");
}

TEST_F(TuningEditor, VectorValuesGrowAndShrink) {
    Select("Water.Points");
    // Tab expands the vector leaf so its values get their own rows.
    Keys({kTab});
    EXPECT_TRUE(m_Control.FindLeaf("Water.Points")->IsExpanded());
    // Numpad plus inserts a 0 at the selected index 0, so [5, 6] becomes [0, 5, 6]. The selection
    // stays on index 0 of the same leaf.
    Keys({kNumpadPlus});
    EXPECT_EQ(m_Control.FindLeaf("Water.Points")->GetValueCount(), 3);
    EXPECT_FLOAT_EQ(Value("Water.Points", 0), 0.0f);
    EXPECT_EQ(m_Control.GetSelectedValueIndex(), 0);
    EXPECT_EQ(m_Control.GetSelectedPath(), "Water.Points");

    // Shift+Delete removes the selected value each time: [0, 5, 6] becomes [5, 6] and then [6]. A
    // third press leaves the last value in place.
    Keys({kDelete, kDelete}, true);
    EXPECT_EQ(m_Control.FindLeaf("Water.Points")->GetValueCount(), 1);
    EXPECT_FLOAT_EQ(Value("Water.Points", 0), 6.0f);
    Keys({kDelete}, true);
    EXPECT_EQ(m_Control.FindLeaf("Water.Points")->GetValueCount(), 1);
}

TEST_F(TuningEditor, ShiftDeleteOnABranchHidesItsLeavesAndItsRow) {
    Select("Grass");
    const int rows = Rows();
    // Shift+Delete on a branch hides every leaf under it, and the branch's own row goes with them.
    Keys({kDelete}, true);
    EXPECT_TRUE(m_Control.FindLeaf("Grass.Density")->IsHidden());
    EXPECT_EQ(Rows(), rows - 1);
}

TEST_F(TuningEditor, FilterOpensMatchingBranchesAndTidiesItsText) {
    // With Ctrl held the keys type into the filter, kept in uppercase. Only leaves whose paths
    // match stay visible, and the branches leading to them open.
    Keys({'W', 'A', 'T', 'E', 'R', kPeriod, 'R', 'E', 'F'}, false, true);
    EXPECT_EQ(m_Control.GetFilter().GetText(), "WATER.REF");
    EXPECT_TRUE(m_Control.FindLeaf("Water.Reflection.Strength")->IsVisible());
    EXPECT_TRUE(m_Control.FindLeaf("Water.Refraction.Depth")->IsVisible());
    EXPECT_FALSE(m_Control.FindLeaf("Water.Mode")->IsVisible());
    EXPECT_FALSE(m_Control.FindLeaf("Grass.Density")->IsVisible());
    // The way to the matches opens by itself: root, Water, Reflection, Refraction.
    EXPECT_EQ(Rows(), 4);
    EXPECT_FALSE(m_Control.GetRoot().GetChildBranch("Grass")->IsVisible());

    // Backspace without Ctrl still edits the filter, removing its last character.
    Keys({kBackspace});
    EXPECT_EQ(m_Control.GetFilter().GetText(), "WATER.RE");

    Keys({kDelete});
    m_Control.GetFilter().SetText("");
    // SetText and typing both tidy the text. Leading periods are dropped, so typed "..W" gives
    // "W", and doubled periods collapse, so "WA..RE" becomes "WA.RE".
    Keys({kPeriod, kPeriod, 'W'}, false, true);
    EXPECT_EQ(m_Control.GetFilter().GetText(), "W");
    m_Control.GetFilter().SetText("WA..RE");
    EXPECT_EQ(m_Control.GetFilter().GetText(), "WA.RE");

    // A filter matching nothing leaves only the root row, with the cursor on it. Delete clears the
    // filter, the rows return and the cursor stays on row 0.
    Keys({'Q', 'Q'}, false, true);
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(m_Control.GetCursorRow(), 0);
    Keys({kDelete});
    EXPECT_GT(Rows(), 1);
    EXPECT_EQ(m_Control.GetCursorRow(), 0);
}

TEST_F(TuningEditor, DetailsSwitchAndDrawSettings) {
    // Details start on, and 'I' switches them off.
    EXPECT_TRUE(m_Control.GetDetails());
    Keys({'I'});
    EXPECT_FALSE(m_Control.GetDetails());

    // The lines go straight into the tree through the loader with mode 2.
    m_Control.GetLoader().ParseLine("Tuning.Colors.Path.r 0.7", 2);
    m_Control.GetLoader().ParseLine("Tuning.TabShift 15.9 (int)", 2);
    m_Control.GetLoader().ParseLine("Tuning.EnableBackground 1 (bool)", 2);
    // Reads the settings under the Tuning branch. Colour red 0.7 is taken and alpha stays at 1.
    // TabShift 15.9 as an int gives 15, the bool turns the background on, and font scale keeps 1.
    TuningControl::CDrawSettings settings = m_Control.BuildDrawSettings("Tuning");
    EXPECT_FLOAT_EQ(settings.pathColor[0], 0.7f);
    EXPECT_FLOAT_EQ(settings.pathColor[3], 1.0f);
    EXPECT_EQ(settings.tabShift, 15);
    EXPECT_TRUE(settings.backgroundOn);
    EXPECT_FLOAT_EQ(settings.fontScale, 1.0f);
}

}  // namespace
