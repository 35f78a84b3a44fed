// Two units "_A" at the origin and "_B" at (20, 0, 0) on a units scene
// (with a third model "C" and markers), a manager without Lua and the
// fixed-step clock.
#pragma once

#include "UnitsTestSupport.h"

#include "Unit.h"
#include "UnitManager.h"

namespace units_test {

class UnitWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.Write("motion.sss", UnitsScene({{"A", {0, 0, 0}}, {"B", {20, 0, 0}}, {"C", {0, 40, 0}}}));
        scene.LoadScene("motion.sss", nullptr);
        manager.SetScene(&scene);
        a = manager.AddUnitToScene("A_Dummy01", "A", "_A", "", nullptr);
        b = manager.AddUnitToScene("B_Dummy01", "B", "_B", "", nullptr);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
    }
    void Step() { clock.Step(); }

    FixedClock clock;
    ScriptFolder folder;
    Scene scene{nullptr};
    Units::UnitManager manager{nullptr};
    Units::CUnit* a = nullptr;
    Units::CUnit* b = nullptr;
};

}  // namespace units_test
