// Access by dotted name, change handlers, rename rules and the lifetime of
// references and registrations.
#include <functional>
#include <new>
#include <memory>

#include "TuningTestSupport.h"

namespace {

TEST(TuningAccess, ValueRefCreatesAndMarksUse) {
    TuningControl control;
    // A missing leaf is created at 0, and the returned reference points into the tree, so writing
    // through it changes what GetText prints.
    float& value = control.GetValueRef("Water.Depth.Scale");
    EXPECT_EQ(value, 0.0f);
    value = 2.0f;
    EXPECT_FLOAT_EQ(control.GetValueRef("Water.Depth.Scale"), 2.0f);
    // Each leaf in use is printed as its dotted name, a space, the value with ten decimals and
    // CRLF.
    EXPECT_EQ(control.GetText(), "Water.Depth.Scale 2.0000000000\r\n");

    // A leaf nobody asked for is written commented.
    control.GetLeaf("Water.Unused");
    EXPECT_NE(control.GetText().find("#Water.Unused 0.0000000000\r\n"), std::string::npos);
}

TEST(TuningAccess, DefaultOnlyForMissingLeavesAndCountsAsModified) {
    TuningControl control;
    // The default fills a missing leaf and marks the control modified. The stored value stays 0
    // because no text supplied one.
    EXPECT_FLOAT_EQ(control.GetValueRefWithDefault("A.B", 5.0f), 5.0f);
    EXPECT_TRUE(control.IsModified());
    EXPECT_FLOAT_EQ(control.FindLeaf("A.B")->PeekValue(0)->GetStoredValue(), 0.0f);
    // Once the leaf exists, later defaults are ignored.
    EXPECT_FLOAT_EQ(control.GetValueRefWithDefault("A.B", 9.0f), 5.0f);
    EXPECT_FLOAT_EQ(control.GetValueWithDefault("A.B", 9.0f).GetValue(), 5.0f);

    // A commented leaf of the text keeps its value and is in use afterwards.
    control.GetLoader().ParseLine("#C 3", TuningControl::LOAD_HIDE_COMMENTED);
    EXPECT_FLOAT_EQ(control.GetValueRefWithDefault("C", 1.0f), 3.0f);
    EXPECT_FALSE(control.FindLeaf("C")->IsHidden());
}

TEST(TuningAccess, ValueListCreatesAVectorLeaf) {
    TuningControl control;
    control.GetLoader().ParseLine("V[] 1; 2; 3", 2);
    EXPECT_EQ(control.GetValueList("V"), (std::vector<float>{1, 2, 3}));
    // A missing name becomes a vector leaf holding one zero.
    EXPECT_EQ(control.GetValueList("New"), (std::vector<float>{0}));
    EXPECT_TRUE(control.FindLeaf("New")->IsVector());
}

TEST(TuningAccess, HandlersAreCalledAtOnceAndWithAllValuesInNameOrder) {
    TuningControl control;
    control.GetValueRef("a") = 1.0f;
    control.GetValueRef("b") = 2.0f;
    control.GetValueRef("c") = 3.0f;
    std::vector<std::vector<float>> calls;
    // The handler runs at once on registration with the current values of its names, in the order
    // the names were given.
    control.AddChangeHandler3("a", "b", "c", [&](float x, float y, float z) { calls.push_back({x, y, z}); });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<float>{1, 2, 3}));

    calls.clear();
    control.CallAllChangeHandlers();
    // A handler on three names runs once for each name it is registered under.
    EXPECT_EQ(calls.size(), 3u);
    calls.clear();
    control.GetValueRef("b") = 5.0f;
    control.CallChangeHandlers("b");
    ASSERT_EQ(calls.size(), 1u);
    // Only the changed name's handlers run, and each reads the current values of all its names.
    EXPECT_EQ(calls[0], (std::vector<float>{1, 5, 3}));

    calls.clear();
    control.CallChangeHandlers("nobody");
    EXPECT_TRUE(calls.empty());
}

TEST(TuningAccess, HandlersOfOneNameRunInRegistrationOrderAndMissingLeavesAreMadeLastFirst) {
    TuningControl control;
    std::string order;
    control.AddChangeHandler("x", [&](float) { order += "1"; });
    control.AddChangeHandler("x", [&](float) { order += "2"; });
    // Each registration already called its handler once, so the record is cleared before checking
    // the order.
    order.clear();
    control.CallChangeHandlers("x");
    EXPECT_EQ(order, "12");

    control.AddChangeHandler2("P.first", "P.second", [](float, float) {});
    // Missing leaves are created starting from the last name, so "second" comes before "first".
    const auto& leaves = control.GetRoot().GetChildBranch("P")->GetLeaves();
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves[0].first, "second");
    EXPECT_EQ(leaves[1].first, "first");
}

TEST(TuningAccess, FourAndFiveNameHandlers) {
    TuningControl control;
    std::vector<float> got;
    control.GetValueRef("d") = 4.0f;
    control.AddChangeHandler4("a", "b", "c", "d", [&](float, float, float, float w) { got.push_back(w); });
    control.AddChangeHandler5("a", "b", "c", "d", "e",
                              [&](float, float, float, float w, float) { got.push_back(w); });
    // Each handler ran once on registration; w is the value of "d", 4, while the other names were
    // created at 0.
    EXPECT_EQ(got, (std::vector<float>{4, 4}));
}

TEST(TuningAccess, EmptyHandlerThrowsAndIsNotKept) {
    TuningControl control;
    // The handler is called at registration, so an empty function throws there and is not stored,
    // and a later call over all handlers does not throw.
    EXPECT_THROW(control.AddChangeHandler("a", TuningControl::Handler1()), std::bad_function_call);
    EXPECT_NO_THROW(control.CallAllChangeHandlers());
}

class RecordingHandler : public TuningControl::CChangeHandler {
public:
    void OnValueChanged(const std::string& name, const float& value) override {
        calls.emplace_back(name, value);
    }
    std::vector<std::pair<std::string, float>> calls;
};

TEST(TuningAccess, EditorNoticeGoesToTheGlobalHandlerThenToTheNamedOnes) {
    TuningControl control;
    control.GetValueRef("v") = 3.0f;
    // Without a global handler the notice still reaches the named ones.
    std::vector<float> single;
    std::vector<float> pair;
    control.AddChangeHandler("v", [&](float x) { single.push_back(x); });
    control.AddChangeHandler2("v", "w", [&](float x, float) { pair.push_back(x); });
    // The notice does not write the tree. Handlers on one name get the notified value, and those
    // on several names read the unchanged 3.
    control.NotifyValueChanged(9.0f, "v");

    RecordingHandler global;
    control.SetChangeHandler(&global);
    control.NotifyValueChanged(7.0f, "v");
    ASSERT_EQ(global.calls.size(), 1u);
    EXPECT_EQ(global.calls[0].first, "v");
    EXPECT_EQ(global.calls[0].second, 7.0f);
    // One-name handlers get the value passed, the others read the tree.
    EXPECT_EQ(single, (std::vector<float>{3, 9, 7}));
    // Each vector starts with the 3 from its registration call.
    EXPECT_EQ(pair, (std::vector<float>{3, 3, 3}));
}

TEST(TuningAccess, RenameRulesMatchWholeNamesAndFirstRuleWins) {
    TuningControl control;
    // Rules must match the whole name, and \1 and \2 insert groups. The lazy first group ends at
    // the first underscore that still leaves "_" + something + "." + last part.
    control.AddRenameRule(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
    // In this replacement & inserts the whole name and \x gives a plain x. The trailing lone
    // backslash adds nothing, as the expected result shows.
    control.AddRenameRule("Scene\\.(.*)", "[&] \\x\\");
    EXPECT_EQ(control.ApplyRenameRules("Scene.Materials.Bump_Stone_Wall01.Shininess"),
              "BumpMaterials.Stone.Shininess");
    // With no second underscore the first rule fails, so the second one applies.
    EXPECT_EQ(control.ApplyRenameRules("Scene.Materials.Bump_Stone.Shininess"),
              "[Scene.Materials.Bump_Stone.Shininess] x");
    // A name that matches no rule gives an empty string.
    EXPECT_EQ(control.ApplyRenameRules("XScene.A"), "");
    EXPECT_EQ(control.ApplyRenameRules("Scene"), "");
    // A bad expression is refused with a message instead of an exception.
    TuningLogCapture log;
    // The bad expression is logged as exactly one message, and no rule is added.
    control.AddRenameRule("(", "x");
    EXPECT_EQ(log.Messages().size(), 1u);
}

TEST(TuningAccess, LongNamesFromDataMeetRulesInBoundedTime) {
    // Names come from scene and effect files; a matcher that recursed per
    // character overflowed the stack on names of this length.
    TuningControl control;
    const std::string longName = "Scene.Materials.Bump_" + std::string(100000, 'x') + "_Wall.Shininess";
    int calls = 0;
    control.AddChangeHandler(longName, [&](float) { ++calls; });
    control.AddRenameRule(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\2");
    EXPECT_EQ(control.ApplyRenameRules(longName), "BumpMaterials.Shininess");
    // Renaming moves the handler from its long name to the shared name and calls it again there.
    EXPECT_EQ(calls, 2);  // once when added, once when moved to the shared name
    // Both patterns run against a name of over 100,000 characters; the test only needs them to
    // finish.
    control.RemoveChangeHandlers("(a|x)*");
    control.RemoveChangeHandlers(longName.substr(0, 50000) + ".*");
}

TEST(TuningAccess, RenameMovesOneNameHandlersToTheSharedParameter) {
    TuningControl control;
    control.GetLoader().ParseLine("BumpMaterials.Stone.Shininess 8", 2);
    std::vector<float> wall;
    std::vector<float> floor;
    control.AddChangeHandler("Scene.Materials.Bump_Stone_Wall01.Shininess",
                             [&](float v) { wall.push_back(v); });
    control.AddChangeHandler("Scene.Materials.Bump_Stone_Floor.Shininess",
                             [&](float v) { floor.push_back(v); });
    control.AddRenameRule(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");

    // Each handler got 0 from its own new leaf when added, then 8 from the loaded shared leaf when
    // the rule moved it.
    EXPECT_EQ(wall, (std::vector<float>{0, 8}));
    EXPECT_EQ(floor, (std::vector<float>{0, 8}));
    // After the move the original leaf is hidden and the shared leaf is in use.
    EXPECT_TRUE(control.FindLeaf("Scene.Materials.Bump_Stone_Wall01.Shininess")->IsHidden());
    EXPECT_FALSE(control.FindLeaf("BumpMaterials.Stone.Shininess")->IsHidden());

    control.NotifyValueChanged(3.0f, "BumpMaterials.Stone.Shininess");
    EXPECT_EQ(wall.back(), 3.0f);
    EXPECT_EQ(floor.back(), 3.0f);

    // A rule that gives a name back unchanged keeps its handlers.
    std::vector<float> same;
    control.AddChangeHandler("Keep.me", [&](float v) { same.push_back(v); });
    // A rule that returns the same name moves nothing, so the handler still runs once.
    control.AddRenameRule("Keep\\.me", "Keep.me");
    same.clear();
    control.CallChangeHandlers("Keep.me");
    EXPECT_EQ(same.size(), 1u);
}

TEST(TuningAccess, RemovingHandlersByIdPatternAndScope) {
    TuningControl control;
    int calls = 0;
    auto id = control.AddChangeHandler("a", [&](float) { ++calls; });
    control.AddChangeHandler2("a", "b", [&](float, float) { ++calls; });
    control.AddChangeHandler5("a", "b", "c", "d", "e", [&](float, float, float, float, float) { ++calls; });
    control.RemoveChangeHandler(id);
    calls = 0;
    control.CallChangeHandlers("a");
    // Removing by id drops only that handler, leaving the two- and five-name handlers on "a".
    EXPECT_EQ(calls, 2);

    // Tables of one to four names only.
    control.RemoveChangeHandlers("a|b");
    calls = 0;
    control.CallAllChangeHandlers();
    // The pattern removed the two-name handler from both names. The five-name handler is outside
    // the tables a pattern reaches, so it still runs once for each of its five names.
    EXPECT_EQ(calls, 5);

    // A pattern removes a handler only from the names it matches: one on
    // "x" and "z" still runs for "z" after "x" lost it.
    int xz = 0;
    control.AddChangeHandler2("x", "z", [&](float, float) { ++xz; });
    control.RemoveChangeHandlers("x");
    xz = 0;
    control.CallChangeHandlers("x");
    EXPECT_EQ(xz, 0);
    control.CallChangeHandlers("z");
    EXPECT_EQ(xz, 1);
    control.RemoveChangeHandlers("z");
    control.CallAllChangeHandlers();
    EXPECT_EQ(xz, 1);

    {
        // The handler is removed when the scope object is destroyed at the end of this block.
        TuningControl::CScopedHandler scoped(control, control.AddChangeHandler("s", [&](float) { ++calls; }));
    }
    calls = 0;
    control.CallChangeHandlers("s");
    EXPECT_EQ(calls, 0);
}

TEST(TuningAccess, ScopedHandlerMayOutliveTheControl) {
    // A second control built where the first one lived hands out the same
    // handler id: a scope that outlived the first must not touch the second.
    alignas(TuningControl) unsigned char storage[sizeof(TuningControl)];
    TuningControl::CScopedHandler scoped;
    // Placement new rebuilds a control in the same storage, so the second control starts its ids
    // the same way the first did.
    auto* first = new (storage) TuningControl;
    scoped = TuningControl::CScopedHandler(*first, first->AddChangeHandler("a", [](float) {}));
    first->~TuningControl();

    auto* second = new (storage) TuningControl;
    int calls = 0;
    const TuningControl::HandlerId id = second->AddChangeHandler("a", [&](float) { ++calls; });
    EXPECT_EQ(id, scoped.GetId());
    // Resetting the stale scope must leave the second control's handler in place. The count 2 is
    // its registration call plus the call below.
    scoped.Reset();
    second->CallChangeHandlers("a");
    EXPECT_EQ(calls, 2);
    second->~TuningControl();
}

TEST(TuningAccess, HandlerThatRemovesOthersWhileCalledDoesNotCallThem) {
    TuningControl control;
    struct Target {
        int calls = 0;
    };
    auto target = std::make_unique<Target>();
    TuningControl::HandlerId second = 0;
    control.AddChangeHandler("a", [&](float v) {
        if (v > 0.0f && second != 0) {
            control.RemoveChangeHandler(second);
            target.reset();
        }
    });
    // While registering, this handler runs with v = 0, so the first handler removes nothing yet.
    second = control.AddChangeHandler("a", [&](float) { ++target->calls; });
    control.GetValueRef("a") = 1.0f;
    // The first handler removes the second and destroys its target. Because of that the second
    // handler must not run afterwards, or it would read through a null pointer.
    control.CallAllChangeHandlers();
    EXPECT_EQ(target, nullptr);
}

TEST(TuningAccess, ReferencesStayValidWhenValuesAreInsertedRemovedOrRedefined) {
    TuningControl control;
    control.GetLoader().ParseLine("V[] 1; 2", 2);
    float& first = control.GetValueRef("V");
    TuningControl::CLeaf* leaf = control.FindLeaf("V");

    // Sixty-four inserts bring the two values up to 66, and the address from GetValueRef does not
    // change.
    for (int i = 0; i < 64; ++i) leaf->InsertValue(-1);
    EXPECT_EQ(leaf->GetValueCount(), 66);
    EXPECT_EQ(&first, &control.GetValueRef("V"));
    for (int i = 0; i < 65; ++i) leaf->RemoveValue(0);
    EXPECT_EQ(leaf->GetValueCount(), 1);
    // After 65 removals the same reference reads 2.
    EXPECT_FLOAT_EQ(first, 2.0f);
    // Removing the last value leaves the count at 1.
    leaf->RemoveValue(0);
    EXPECT_EQ(leaf->GetValueCount(), 1);

    // A later line of the text redefines the leaf with more values.
    control.GetLoader().ParseLine("V[] 4; 5; 6; 7; 8; 9; 10; 11; 12", 2);
    // Redefining the leaf with nine values leaves the reference at the same address, and it now
    // reads the new first value.
    EXPECT_FLOAT_EQ(first, 4.0f);
    EXPECT_EQ(&first, &control.GetValueRef("V"));
}

}  // namespace
