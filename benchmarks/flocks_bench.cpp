// One frame of the valley's flocks: both fish groups (10 fish each, cloned from
// the generated fish scene) and the bird flock (20 birds) steer, move and place
// their objects with the built-in tuning values; and, apart, the fish scene's
// walk that blends the swimming fish's mesh frames.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Engine/GeomObject.h"
#include "Engine/Scene.h"
#include "Engine/Timer.h"
#include "Engine/TuningControl.h"
#include "Flock.h"

namespace {

// Builds everything once per benchmark: the fish scene loaded from file, two fish groups cloned
// from its Fish objects and configured from tuning values, and a bird flock in a scene of its own.
struct Flocks {
    Scene fish{nullptr};
    Scene land{nullptr};
    TuningControl tuning;
    std::vector<std::unique_ptr<BoidArea>> groups;
    std::unique_ptr<BoidArea> birds;

    Flocks()
    {
        // The timer speed and the rand seed are set before any boid exists, so std::rand follows
        // the same sequence on every run.
        SetDebugTimerMode();
        GetGlobalTimer()->SetSpeed(1.0f / 60.0f);
        std::srand(1);
        tuning.LoadFromResource();
        fish.LoadScene("Fish01.sss", nullptr);
        std::vector<GeomObject*> templates;
        for (auto it = Scene::CRegexObjectIterator<GeomObject>(fish.GetObjectsByRegex("Fish.*")); !it.AtEnd(); ++it)
            templates.push_back(*it);
        int counter = 1;
        for (const char* name : {"FishGroup01", "FishGroup02"}) {
            const std::string prefix = std::string("Fish.") + name + ".";
            // Reads keys under the group's prefix, e.g. "Fish.FishGroup01." + "NumBoids_5".
            auto value = [&](const std::string& key) { return tuning.GetValueRef(prefix + key); };
            auto group = std::make_unique<BoidArea>(&fish);
            // The clone count comes from tuning; the empty check ends the loop before the modulo
            // below could divide by zero when the scene has no Fish objects.
            for (int j = 0; j < static_cast<int>(value("NumBoids_5")) && !templates.empty(); ++j) {
                char suffix[32];
                // counter runs across both groups, so names never repeat: the first group's first
                // clone is "_boid_02_01", and with ten fish per group the second group starts at
                // "_boid_02_11".
                std::snprintf(suffix, sizeof(suffix), "_boid_%02i_%02i", j + 2, counter++);
                // Templates are used in turn, by j % templates.size().
                GeomObject* clone = templates[static_cast<size_t>(j) % templates.size()]->Clone(
                    suffix, &fish, fish.root, true, true, true);
                // Only clones the group accepted get their mesh animation started.
                if (group->AddBoid(clone->GetName(), clone->GetName()))
                    clone->StartMeshAnimation(0, 2000, 0, 1.0f, -1, false);
            }
            group->SetAreaPosition(
                D3DXVECTOR3(value("AreaPosition.x"), value("AreaPosition.y"), value("AreaPosition.z")));
            group->SetAreaDimension(
                D3DXVECTOR3(value("AreaDimension.x"), value("AreaDimension.y"), value("AreaDimension.z")));
            group->SetToAllCenterOfMassFactor(value("SetToAll.CenterOfMassFactor"));
            group->SetToAllCollisionFactor(value("SetToAll.CollisionFactor"));
            group->SetToAllCollisionCheckRadius(value("SetToAll.CollisionCheckRadius"));
            group->SetToAllAreaDimensionsFactor(value("SetToAll.AreaDimensionsFactor"));
            group->SetToAllFlockDirectionFactor(value("SetToAll.FlockDirectionFactor"));
            group->SetToAllFlockDirectionCheckRadius(value("SetToAll.FlockDirectionCheckRadius"));
            group->SetToAllZAxizMovementFactor(value("SetToAll.ZAxizMovementFactor"));
            group->SetToAllSpeed(value("SetToAll.Speed"));
            group->SetToAllScale(value("SetToAll.ScaleMin"));
            group->SetSpeedNoise(value("SpeedNoise.Frequency"), value("SpeedNoise.Strength"));
            group->SetAnimationSpeed(value("AnimationSpeed"));
            group->EnableNoise();
            groups.push_back(std::move(group));
        }
        // The bird template: a plain object with a wing beat's key times.
        GeomObject* bird = new GeomObject("Bird01");
        // The bird template gets its key times and frame time set here, as no scene file is loaded
        // for it.
        bird->meshKeyTimes = {0.0f, 0.3f, 0.6f};
        bird->frameTime = 1.0f / 30.0f;
        land.root->AddChild(bird);
        land.AddObject(bird);
        birds = std::make_unique<BoidArea>(&land, &tuning, 4, "Bird01", "");
    }
};

}  // namespace

static void BM_FlocksFrame(benchmark::State& state)
{
    Flocks flocks;
    for (auto _ : state) {
        // Advances the global timer once per iteration, so every tick in it sees one new frame.
        GetGlobalTimer()->Update();
        for (auto& group : flocks.groups)
            group->Tick();
        flocks.birds->Tick();
    }
    // Counted after the timed loop, so the count adds nothing to the figure.
    size_t boids = flocks.birds->GetNumBoids();
    for (auto& group : flocks.groups)
        boids += group->GetNumBoids();
    state.counters["boids"] = static_cast<double>(boids);
}
BENCHMARK(BM_FlocksFrame)->Unit(benchmark::kMicrosecond);

static void BM_FishSceneWalk(benchmark::State& state)
{
    Flocks flocks;
    for (auto _ : state) {
        GetGlobalTimer()->Update();
        for (auto& group : flocks.groups)
            group->Tick();
        // The figure includes the groups' ticks above as well as the walk from the fish scene's
        // root.
        flocks.fish.root->Update();
    }
}
BENCHMARK(BM_FishSceneWalk)->Unit(benchmark::kMicrosecond);
