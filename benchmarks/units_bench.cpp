// One frame of the valley's units: the scripts of 18 villagers and 6 ducks
// (one coroutine step each, movement, clips) and the hierarchy walk that
// poses their bones and skins them, on the generated content.
#include <benchmark/benchmark.h>

#include "Engine/GeomObject.h"
#include "Engine/Scene.h"
#include "Engine/SkeletalAnimationModifierSSE.h"
#include "Engine/Timer.h"
#include "Engine/TuningControl.h"
#include "UnitController.h"
#include "UnitManager.h"

static void BM_UnitsFrame(benchmark::State& state)
{
    SetDebugTimerMode();
    GetGlobalTimer()->SetSpeed(1.0f / 60.0f);
    Scene scene(nullptr);
    scene.LoadScene("Units.sss", nullptr);
    scene.LoadScene("swans&ducks.SSS", nullptr);
    scene.root->Update();
    TuningControl tuning;
    tuning.LoadFromResource();
    Units::UnitController controller;
    controller.SetUseWalkSurface(false);
    controller.Init(&scene, &tuning, "Units.lua", "UnitSurface.bin");
    if (!controller.IsInitialized()) {
        state.SkipWithError("the unit scripts did not start");
        return;
    }
    for (auto _ : state) {
        GetGlobalTimer()->Update();
        controller.Update();
        scene.root->Update();
    }
    state.counters["units"] = static_cast<double>(controller.GetUnitManager()->GetUnitCount());
}
BENCHMARK(BM_UnitsFrame)->Unit(benchmark::kMicrosecond);
