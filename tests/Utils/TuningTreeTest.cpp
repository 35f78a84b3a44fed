// The parameter tree: dotted names, node lists, value records and formats.
#include <cfloat>
#include <climits>

#include "TuningTestSupport.h"

namespace {

using CFormat = TuningControl::CFormat;
using CLeaf = TuningControl::CLeaf;

// Splits the dotted name with SplitPath and adds the leaf straight under the root with the given
// format and starting values, so a test can choose the format, which GetLeaf and GetValueRef do
// not let it do.
CLeaf* MakeLeaf(TuningControl& control, const std::string& name, const CFormat& format,
                std::vector<float> values) {
    return control.GetRoot().AddLeaf(TuningControl::SplitPath(name), format, values);
}

// SplitPath cuts at every dot and keeps the empty parts between dots, so "A..B" gives three parts
// and "" gives one empty part.
TEST(TuningTree, DottedNamesKeepEmptyParts) {
    EXPECT_EQ(TuningControl::SplitPath("A..B"), (std::vector<std::string>{"A", "", "B"}));
    EXPECT_EQ(TuningControl::SplitPath(""), (std::vector<std::string>{""}));
    EXPECT_EQ(TuningControl::SplitPath("Speed"), (std::vector<std::string>{"Speed"}));

    TuningControl control;
    // Looking up a leaf that is not there creates the whole chain: a branch "A", under it a branch
    // named by the empty string, and under that the leaf "B".
    control.GetLeaf("A..B");
    auto* a = control.GetRoot().GetChildBranch("A");
    ASSERT_NE(a, nullptr);
    auto* empty = a->GetChildBranch("");
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(empty->GetChildLeaf("B"), nullptr);

    // An empty name is one empty part, so it becomes a leaf named "" directly under the root.
    control.GetLeaf("");
    EXPECT_NE(control.GetRoot().GetChildLeaf(""), nullptr);
}

// A leaf and a branch may share a name. The root keeps its branches in the order they were first
// created, not sorted: "Z" stays ahead of "A".
TEST(TuningTree, BranchAndLeafOfOneNameLiveSideBySideInCreationOrder) {
    TuningControl control;
    control.GetValueRef("Grass") = 3.0f;
    // This call makes a branch "Grass" beside the leaf "Grass" that the line before made; both
    // values stay readable.
    control.GetValueRef("Grass.Density") = 7.0f;
    control.GetLeaf("Z.x");
    control.GetLeaf("A.x");

    EXPECT_FLOAT_EQ(control.FindLeaf("Grass")->PeekValue(0)->GetValue(), 3.0f);
    EXPECT_FLOAT_EQ(control.FindLeaf("Grass.Density")->PeekValue(0)->GetValue(), 7.0f);
    const auto& branches = control.GetRoot().GetBranches();
    ASSERT_EQ(branches.size(), 3u);
    EXPECT_EQ(branches[0].first, "Grass");
    EXPECT_EQ(branches[1].first, "Z");
    EXPECT_EQ(branches[2].first, "A");
    // FindLeaf only looks and returns null for an unknown name, unlike GetLeaf and GetValueRef,
    // which create.
    EXPECT_EQ(control.FindLeaf("Missing"), nullptr);
}

TEST(TuningTree, ValueTextAndConversionsFollowTheType) {
    struct Case {
        int type;
        float set;
        float expectValue;
        const char* text;
        int asInt;
    };
    // Integers keep the float as set but print and convert by cutting toward zero, so -2.7 gives
    // "-2" and -2. Booleans store 1 for any value of large enough size, negatives too, and 0 for
    // one as small as 1e-11. Floats print ten decimals.
    const Case cases[] = {
        {TuningControl::TYPE_INT, 2.7f, 2.7f, "2", 2},
        {TuningControl::TYPE_INT, -2.7f, -2.7f, "-2", -2},
        {TuningControl::TYPE_BOOL, 0.5f, 1.0f, "true", 1},
        {TuningControl::TYPE_BOOL, -3.0f, 1.0f, "true", 1},
        {TuningControl::TYPE_BOOL, 1e-11f, 0.0f, "false", 0},
        {TuningControl::TYPE_FLOAT, 0.25f, 0.25f, "0.2500000000", 0},
        // Out of the int range: saturates instead of an undefined conversion.
        {TuningControl::TYPE_INT, 1e20f, 1e20f, "2147483647", INT_MAX},
        {TuningControl::TYPE_INT, -1e20f, -1e20f, "-2147483648", INT_MIN},
    };
    for (const auto& c : cases) {
        // A fresh control for each case, so every case makes its own leaf "V".
        TuningControl control;
        CFormat format;
        format.type = c.type;
        CLeaf* leaf = MakeLeaf(control, "V", format, {0.0f});
        TuningControl::CValue* value = leaf->GetValue(0);
        value->Set(c.set);
        EXPECT_FLOAT_EQ(value->GetValue(), c.expectValue) << c.type << " " << c.set;
        EXPECT_EQ(value->ValueToText(), c.text) << c.type << " " << c.set;
        EXPECT_EQ(value->GetInt(), c.asInt) << c.type << " " << c.set;
    }
}

// The minimum is applied first and the maximum after it: 4 is raised to 5, then lowered to 3, so
// with crossed bounds the maximum wins.
TEST(TuningTree, BoundsApplyMinimumThenMaximum) {
    TuningControl control;
    CFormat format;
    format.hasMinimum = true;
    format.minimum = 5.0f;
    format.hasMaximum = true;
    format.maximum = 3.0f;
    CLeaf* leaf = MakeLeaf(control, "V", format, {0.0f});
    leaf->GetValue(0)->Set(4.0f);
    EXPECT_FLOAT_EQ(leaf->GetValue(0)->GetValue(), 3.0f);
    // Values are stored as read, without clamping.
    CLeaf* stored = MakeLeaf(control, "W", format, {100.0f});
    EXPECT_FLOAT_EQ(stored->GetValue(0)->GetValue(), 100.0f);
}

// An integer format raises a negative step exponent and precision to 0. A boolean format sets both
// to 0 even when they are positive. A float format keeps the exponent of 3.
TEST(TuningTree, NormalisingByTypeRaisesIntegerStepAndZeroesBoolean) {
    TuningControl control;
    CFormat format;
    format.stepExponent = -2;
    format.precision = -3;
    format.type = TuningControl::TYPE_INT;
    EXPECT_EQ(MakeLeaf(control, "I", format, {0.0f})->GetFormat().stepExponent, 0);
    EXPECT_EQ(control.FindLeaf("I")->GetFormat().precision, 0);
    format.stepExponent = 3;
    format.precision = 4;
    format.type = TuningControl::TYPE_BOOL;
    EXPECT_EQ(MakeLeaf(control, "B", format, {0.0f})->GetFormat().stepExponent, 0);
    EXPECT_EQ(control.FindLeaf("B")->GetFormat().precision, 0);
    format.type = TuningControl::TYPE_FLOAT;
    EXPECT_EQ(MakeLeaf(control, "F", format, {0.0f})->GetFormat().stepExponent, 3);
}

// Enum items switch the enum name on: the value 2 shows as "High" at index 1. A value that matches
// no item shows "--Undefined--". A typed character replaces the shown text with the edit text.
TEST(TuningTree, EnumNamesAndEditTextInTheDisplayText) {
    TuningControl control;
    CFormat format;
    format.enumItems = {{"Low", 1.0f}, {"High", 2.0f}};
    CLeaf* leaf = MakeLeaf(control, "Quality", format, {2.0f});
    TuningControl::CValue* value = leaf->GetValue(0);
    EXPECT_TRUE(value->GetShowEnumName());
    EXPECT_EQ(value->ValueToText(), "High");
    EXPECT_EQ(value->EnumIndex(), 1);
    value->Set(1.4f);
    EXPECT_EQ(value->ValueToText(), "--Undefined--");
    value->AppendChar('7');
    EXPECT_EQ(value->ValueToText(), "7");

    // No enum items: the flag cannot be switched on.
    CLeaf* plain = MakeLeaf(control, "Plain", CFormat(), {1.0f});
    EXPECT_FALSE(plain->GetValue(0)->SetShowEnumName(true));
}

// As floats, 1 + 1e-7 lies exactly one FLT_EPSILON above 1, which still counts as unchanged. 1 +
// 2.5e-7 rounds to two FLT_EPSILON above 1, which counts as modified. A leaf that is not visible
// adds nothing to IsModified.
TEST(TuningTree, ModifiedNeedsMoreThanFloatEpsilonAndAFilterVisibleLeaf) {
    TuningControl control;
    CLeaf* leaf = MakeLeaf(control, "A.B", CFormat(), {1.0f});
    leaf->GetValue(0)->Set(1.0f + 1e-7f);
    EXPECT_FALSE(control.IsModified());
    leaf->GetValue(0)->Set(1.0f + 2.5e-7f);
    EXPECT_TRUE(control.IsModified());
    leaf->SetVisible(false);
    EXPECT_FALSE(control.IsModified());
}

// A branch's hidden and visible flags follow its leaves. Hide hides them all, the root still
// counts as visible, and a later GetValueRef on one leaf makes the branch visible again.
TEST(TuningTree, HiddenAndVisibleFollowTheLeaves) {
    TuningControl control;
    control.GetLeaf("A.x");
    control.GetLeaf("A.y");
    auto* a = control.GetRoot().GetChildBranch("A");
    EXPECT_FALSE(a->IsHidden());
    a->Hide();
    EXPECT_TRUE(a->IsHidden());
    EXPECT_FALSE(a->IsVisible());
    EXPECT_TRUE(control.GetRoot().IsVisible());
    EXPECT_FALSE(control.GetRoot().IsHidden());
    control.GetValueRef("A.y");
    EXPECT_TRUE(a->IsVisible());
}

}  // namespace
