// The shipped scripts drive the generated villagers, ducks and swans for a
// minute of scene time: everyone moves, no script error, nobody leaves the
// valley.
#include <gtest/gtest.h>

#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Scene.h"
#include "Engine/Timer.h"
#include "Engine/TuningControl.h"
#include "LuaProxy.h"
#include "Unit.h"
#include "UnitController.h"
#include "UnitManager.h"

#include <cmath>
#include <map>
#include <memory>

// Runs both scene files under the shipped unit script with the walk surface off, gives ducks and
// the other units fixed speeds, and steps timer, controller and scene graph together for 1800
// frames. Each frame it checks every unit's position against fixed bounds and adds up the distance
// it covered on the ground plane. After the controller and scene are destroyed, it searches only
// the log text written since the start of the test for script error markers.
TEST(UnitsEndToEnd, TheVillageLivesForAMinute)
{
    // The timer mode is global, so it is kept here and put back at the end of the test.
    const int mode = GetTimerMode();
    SetDebugTimerMode();
    GetGlobalTimer()->SetSpeed(1.0f / 30.0f);
    // Only text logged after this length counts, so output from earlier tests cannot fail this
    // one.
    const size_t mark = g_Log.GetText().size();
    {
        Scene scene(nullptr);
        scene.LoadScene("Units.sss", nullptr);
        scene.LoadScene("swans&ducks.SSS", nullptr);
        ASSERT_NE(scene.GetGeomObject("Woodcutter01"), nullptr);
        ASSERT_NE(scene.GetGeomObject("Axe01"), nullptr);
        ASSERT_NE(scene.GetGeomObject("Duck01"), nullptr);
        // The scene graph is updated once before the controller is set up on it, and again after
        // every controller update in the loop.
        scene.root->Update();
        TuningControl tuning;
        ASSERT_TRUE(tuning.LoadFromResource());
        Units::UnitController controller;
        controller.AddNamedScene(&scene, "UnitScene");
        controller.SetUseWalkSurface(false);
        controller.SetUnitScene(&scene);
        controller.Init(&scene, &tuning, "Units.lua", "UnitSurface.bin");
        ASSERT_TRUE(controller.IsInitialized()) << g_Log.GetText().substr(mark);
        Units::UnitManager* manager = controller.GetUnitManager();
        ASSERT_EQ(manager->GetUnitCount(), 18u + 6u);

        std::map<Units::CUnit*, D3DXVECTOR3> start;
        std::map<Units::CUnit*, float> travelled;
        std::map<Units::CUnit*, D3DXVECTOR3> last;
        for (size_t i = 0; i < manager->GetUnitCount(); ++i) {
            Units::CUnit* unit = manager->GetUnitByIndex(i);
            // Units whose name contains "Duck" get speed 4 and all others get 10.
            unit->SetSpeed(unit->GetName().find("Duck") != std::string::npos ? 4.0f : 10.0f);
            start[unit] = last[unit] = unit->GetPosition();
        }
        // 60 × 30 = 1800 frames at 1/30 s each gives sixty seconds of scene time.
        for (int frame = 0; frame < 60 * 30; ++frame) {
            GetGlobalTimer()->Update();
            controller.Update();
            scene.root->Update();
            for (auto& entry : last) {
                const D3DXVECTOR3 p = entry.first->GetPosition();
                const D3DXVECTOR3 d = p - entry.second;
                // Only x and y count, so a unit that just rises and falls covers no distance. For
                // example, a step of (3, 4, 9) adds 5.
                travelled[entry.first] += std::sqrt(d.x * d.x + d.y * d.y);
                entry.second = p;
                // The finiteness check comes first so that a NaN or infinite position fails with
                // this plain message.
                ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
                // The inner landscape spans 2000 units each way from the
                // origin; the valley floor lies between the pool and the hills.
                ASSERT_LT(std::fabs(p.x), 2000.0f) << entry.first->GetName();
                ASSERT_LT(std::fabs(p.y), 2000.0f) << entry.first->GetName();
                ASSERT_GT(p.z, -60.0f) << entry.first->GetName();
                ASSERT_LT(p.z, 400.0f) << entry.first->GetName();
            }
        }
        // Each unit must have covered more than 5 units on the ground over the whole run.
        for (auto& entry : travelled)
            EXPECT_GT(entry.second, 5.0f) << entry.first->GetName() << " did not move";
    }
    // The log is read after the block closes, so anything logged while the controller and scene
    // shut down is searched as well.
    const std::string log = g_Log.GetText().substr(mark);
    EXPECT_EQ(log.find("LUA:"), std::string::npos) << log;
    // (Without a device the textures do not load; that is not the units'.)
    for (const char* unitsError : {"Units Error", "Error at function", "Error while", "Error in", "stack size", "Stack size"})
        EXPECT_EQ(log.find(unitsError), std::string::npos) << log;
    SetTimerMode(mode);
}
