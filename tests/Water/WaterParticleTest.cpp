// The spray without a device: spawn timing, the emitter's curves, the
// particle step around the pool level, the store's cap, the fixed steps and
// their bound after a long pause, vertex bytes, the atlas and the bindings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "Engine/Timer.h"
#include "Engine/TuningControl.h"
#include "WaterParticleSystem.h"

namespace {

// A system with a straight two-point main path along x and vector paths
// above it; nothing is drawn (there is no device).
std::unique_ptr<CWaterParticleSystem> MakeSystem(int points = 2)
{
    // Each path point is 10 apart along x, with its two vector points straight above it at z = 10,
    // the second also moved 5 along y.
    std::unique_ptr<CWaterParticleSystem> system(new CWaterParticleSystem());
    for (int i = 0; i < points; ++i)
        system->emitter.AddPathPoint(D3DXVECTOR3(10.0f * i, 0, 0), D3DXVECTOR3(10.0f * i, 0, 10),
                                     D3DXVECTOR3(10.0f * i, 5, 10));
    return system;
}

}  // namespace

// The interval is 0.0043 s. After the first call, each 0.01 s call emits 3, and after five such
// calls the gathered time is back at 0.
TEST(WaterParticleEmitter, SpawnCountFollowsTheIntervals)
{
    WaterParticleParameters p;
    p.appearTimeFrom = p.appearTimeTo = 0.0043f;
    WaterParticleEmitter e;
    e.SetParameters(&p);
    // The first call after construction (interval 0) emits one at once and
    // then one per interval.
    EXPECT_EQ(4, e.GetSpawnCount(0.01f));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(3, e.GetSpawnCount(0.01f)) << i;
    EXPECT_EQ(0.0f, e.GetAccumulatedTime());

    // Gathered time equal to the interval emits nothing and is kept.
    e.SetSpawnInterval(0.02f);
    EXPECT_EQ(0, e.GetSpawnCount(0.01f));
    EXPECT_EQ(0, e.GetSpawnCount(0.01f));
    EXPECT_FLOAT_EQ(0.02f, e.GetAccumulatedTime());
    EXPECT_EQ(1, e.GetSpawnCount(0.001f));

    // A stopped emitter emits nothing, however much time passes, until Start.
    e.Stop();
    EXPECT_EQ(0, e.GetSpawnCount(5.0f));
    e.Start();
    EXPECT_GT(e.GetSpawnCount(1.0f), 0);
}

TEST(WaterParticleEmitter, ZeroAppearTimesEndWithABoundedCount)
{
    // Appear times tuned to 0 give intervals of 0, which no gathered time
    // ever passes: the count stops at what the buffers hold.
    WaterParticleParameters p;
    p.appearTimeFrom = p.appearTimeTo = 0.0f;
    WaterParticleEmitter e;
    e.SetParameters(&p);
    // The emitter reads its parameters through the pointer it was given, so editing p to negative
    // times without rebinding is seen at once and gives the same cap.
    EXPECT_EQ(WaterParticleEmitter::kMaxSpawnPerStep, e.GetSpawnCount(0.01f));
    p.appearTimeFrom = p.appearTimeTo = -1.0f;
    EXPECT_EQ(WaterParticleEmitter::kMaxSpawnPerStep, e.GetSpawnCount(0.01f));
}

// With 0 or 1 path points there is no segment: CanEmit is false, Spawn fails without writing the
// seed, and advancing the system makes no particles.
TEST(WaterParticleEmitter, PathsOfFewerThanTwoPointsEmitNothing)
{
    for (int points : {0, 1}) {
        std::unique_ptr<CWaterParticleSystem> system = MakeSystem(points);
        EXPECT_FALSE(system->emitter.CanEmit());
        WaterParticleSeed seed;
        seed.size = 123;
        EXPECT_FALSE(system->emitter.Spawn(&seed)) << points;
        EXPECT_EQ(123, seed.size) << "the seed is left alone";
        system->Advance(1.0f);
        EXPECT_EQ(0, system->GetParticleCount()) << points;
    }
}

// SamplePath takes a segment index and a position along it from 0 to 1. Segment 0 at 0 is the
// first point and segment 1 at 1 is the last; segment 2 starts past lastIndex and fails.
TEST(WaterParticleEmitter, CurvesPassThroughTheirPointsAndSeedsFlyTowardsTheRung)
{
    WaterParticleEmitter::PointPath path;
    path.points = {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(4, 4, 4)};
    path.lastIndex = 2;
    D3DXVECTOR3 p(9, 9, 9);
    ASSERT_TRUE(WaterParticleEmitter::SamplePath(path, 0, 0.0f, &p));
    D3DXVECTOR3 d = p - path.points[0];
    EXPECT_NEAR(0, D3DXVec3Length(&d), 1e-6);
    ASSERT_TRUE(WaterParticleEmitter::SamplePath(path, 1, 1.0f, &p));
    d = p - path.points[2];
    EXPECT_NEAR(0, D3DXVec3Length(&d), 1e-6);
    EXPECT_FALSE(WaterParticleEmitter::SamplePath(path, 2, 0.5f, &p)) << "past the last segment";

    std::unique_ptr<CWaterParticleSystem> system = MakeSystem(2);
    system->parameters.moveSpeedFrom = system->parameters.moveSpeedTo = 7;
    WaterParticleSeed seed;
    // A fixed seed makes Spawn's random picks the same on every run.
    std::srand(5);
    // Each seed starts on the main path, between x = 0 and x = 10. Its speed equals moveSpeed, 7
    // here, and it heads up towards the rung at z = 10.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(system->emitter.Spawn(&seed));
        EXPECT_GE(seed.position.x, -1e-4f);
        EXPECT_LE(seed.position.x, 10.0001f);
        EXPECT_NEAR(7.0f, D3DXVec3Length(&seed.velocity), 1e-4);
        EXPECT_GT(seed.velocity.z, 0) << "towards the rung above the path";
    }
}

// With no drag, a step of 0.1 under gravity -100 gives a z velocity of -10. An age of 0.1 into a
// fade-in of 0.5 gives an alpha of 0.1 / 0.5 × 1 = 0.2.
TEST(WaterParticle, StepsFallAboveThePoolAndDriftBelowIt)
{
    WaterParticleParameters p;
    p.gravity = -100;
    p.airDragCoefficient = 0;
    p.maxTransparence = 1;
    WaterParticle above;
    above.parameters = &p;
    above.life = 10;
    above.fadeIn = 0.5f;
    above.fadeOut = 0.5f;
    above.position = D3DXVECTOR3(0, 0, kWaterParticleLevel + 10);
    above.Step(0.1f);
    EXPECT_FLOAT_EQ(-10.0f, above.velocity.z);
    EXPECT_NEAR(0.2f, above.alpha, 1e-6) << "fading in";
    EXPECT_FALSE(above.dead);

    // At the pool level the step differs: z velocity -10 becomes -9, x drifts from 0 to 0.5, y
    // keeps 3 and moves the position by 3 × 0.1 = 0.3, and the drawn z equals the real z.
    WaterParticle below = above;
    below.position = D3DXVECTOR3(0, 0, kWaterParticleLevel);
    below.velocity = D3DXVECTOR3(0, 3, -10);
    below.Step(0.1f);
    EXPECT_FLOAT_EQ(-9.0f, below.velocity.z);
    EXPECT_FLOAT_EQ(0.5f, below.velocity.x);
    EXPECT_FLOAT_EQ(3.0f, below.velocity.y);
    EXPECT_FLOAT_EQ(below.position.z, below.drawPosition.z);
    EXPECT_FLOAT_EQ(0.3f, below.position.y);

    // An age of 9.95 plus a step of 0.1 passes the life of 10, so the particle dies in this step.
    WaterParticle old = above;
    old.age = 9.95f;
    old.Step(0.1f);
    EXPECT_TRUE(old.dead);
    EXPECT_LT(old.position.z, above.position.z) << "still moved in the step it died";
}

// Appear times of 0 and a long life would keep adding particles; three updates reach the store's
// cap and stop there.
TEST(WaterParticleStore, NeverHoldsMoreThanTheBuffersTake)
{
    std::unique_ptr<CWaterParticleSystem> system = MakeSystem(3);
    system->parameters.appearTimeFrom = system->parameters.appearTimeTo = 0.0f;
    system->parameters.lifeTimeFrom = system->parameters.lifeTimeTo = 1000.0f;
    for (int i = 0; i < 3; ++i)
        system->collection->Update(0.01f);
    EXPECT_EQ(CWaterParticleSimpleList::kMaxParticles, system->GetParticleCount());
}

TEST(WaterParticleStore, DeadSlotsAreReusedInOrder)
{
    std::unique_ptr<CWaterParticleSystem> system = MakeSystem(2);
    system->parameters.appearTimeFrom = system->parameters.appearTimeTo = 0.004f;
    system->parameters.lifeTimeFrom = system->parameters.lifeTimeTo = 100.0f;
    system->collection->Update(0.01f);
    system->collection->Update(0.01f);
    auto& particles = system->collection->particles;
    ASSERT_GE(particles.size(), 4u);
    const size_t before = particles.size();
    ASSERT_GE(particles.size(), 5u);
    // Slots 1, 3 and 4 are marked dead so the next update has three free slots for two new
    // particles.
    particles[1].dead = particles[3].dead = particles[4].dead = true;
    // Two new particles: the interval now due (0), and the next one, which
    // begins within the step.
    system->emitter.SetSpawnInterval(0.0f);
    system->parameters.appearTimeFrom = system->parameters.appearTimeTo = 1000.0f;
    system->collection->Update(0.01f);
    EXPECT_EQ(before, particles.size());
    EXPECT_FALSE(particles[1].dead) << "the earliest dead slots are reused";
    EXPECT_FALSE(particles[3].dead);
    EXPECT_TRUE(particles[4].dead);
}

// The step remainder is static and shared by every system, so it is reset here. Otherwise time
// left by an earlier test would change how many steps run.
TEST(WaterParticleSystem, FixedStepsShareTheRemainderAndOnlyAPauseIsBounded)
{
    SetDebugTimerMode();
    GetGlobalTimer()->SetTime(0);
    CWaterParticleSystem::s_stepRemainder = 0;
    std::unique_ptr<CWaterParticleSystem> system = MakeSystem(2);
    system->parameters.appearTimeFrom = system->parameters.appearTimeTo = 1e6f;
    system->parameters.lifeTimeFrom = system->parameters.lifeTimeTo = 1e7f;
    // The fixed step is 0.01 s, so 0.005 s only adds to the remainder.
    system->Advance(0.005f);
    EXPECT_EQ(0, system->GetParticleCount()) << "half a step runs nothing";
    system->Advance(0.005f);
    // One step: the first interval (0) and the one beginning within it.
    ASSERT_EQ(2, system->GetParticleCount()) << "the two halves make one step";
    const WaterParticle& particle = system->collection->particles[0];
    EXPECT_EQ(0.0f, particle.age) << "born in that step, not yet stepped";
    system->Advance(0.5f);
    EXPECT_NEAR(0.5f, particle.age, 0.011f);

    // A slow machine's frames (two frames a second, then one every two
    // seconds) move the spray by their whole time, as everything else moves.
    float age = particle.age;
    // Update takes the global timer's speed as the frame time.
    for (float frame : {0.5f, 2.0f}) {
        GetGlobalTimer()->SetSpeed(frame);
        system->Update();
        EXPECT_NEAR(age + frame, particle.age, 0.011f) << frame;
        age = particle.age;
    }
    // An hour with the monitor off comes back as ten seconds.
    GetGlobalTimer()->SetSpeed(3600.0f);
    system->Update();
    EXPECT_NEAR(age + CWaterParticleSystem::kMaxStepSeconds, particle.age, 0.011f);
    age = particle.age;
    // A frame time that runs backwards or is not a number moves nothing.
    GetGlobalTimer()->SetSpeed(-5.0f);
    system->Update();
    system->Advance(std::numeric_limits<float>::quiet_NaN());
    system->Advance(-5.0f);
    EXPECT_NEAR(age, particle.age, 0.011f);
    // The timer speed is put back to 0.01 so later tests see normal frames.
    GetGlobalTimer()->SetSpeed(0.01f);
}

TEST(WaterParticleStore, VerticesCarryOpacityBytesCellsAndCollapsedDeadQuads)
{
    std::unique_ptr<CWaterParticleSystem> system = MakeSystem(2);
    TuningControl tuning;
    // The atlas counts only reach the system through the change handlers that BindParameters
    // registers, hence the CallChangeHandlers calls below.
    system->BindParameters("WaterParticles01", &tuning);
    tuning.GetValueRef("WaterParticles01.Renderer.NumWidthParticles") = 2;
    tuning.GetValueRef("WaterParticles01.Renderer.NumHeightParticles") = 2;
    tuning.GetValueRef("WaterParticles01.Renderer.NumParticlesOnTexture") = 4;
    for (const char* k : {"WaterParticles01.Renderer.NumWidthParticles", "WaterParticles01.Renderer.NumHeightParticles",
                          "WaterParticles01.Renderer.NumParticlesOnTexture"})
        tuning.CallChangeHandlers(k);
    auto& particles = system->collection->particles;
    particles.resize(4);
    const float alphas[] = {0.5f, 1.5f, -0.2f, 1.0f};
    for (int i = 0; i < 4; ++i) {
        particles[i].alpha = alphas[i];
        particles[i].size = 3;
        particles[i].angle = 0.25f;
        particles[i].atlasColumn = 1;
        particles[i].atlasRow = 1;
        particles[i].drawPosition = D3DXVECTOR3(1, 2, 3);
    }
    particles[3].dead = true;
    // Four vertices per particle: particle i owns v[4i] to v[4i + 3].
    std::vector<WaterParticleVertex> v(16);
    system->collection->WriteVertices(v.data());
    // The opacity byte is alpha × 255 cut down: 0.5 gives 127, 1.5 is held at 255, and -0.2 is
    // held at 0. The colour bits stay white.
    EXPECT_EQ(127u, v[0].colour >> 24);
    EXPECT_EQ(0xFFFFFFu, v[0].colour & 0xFFFFFF);
    EXPECT_EQ(255u, v[4].colour >> 24) << "an opacity past 1 is full, not wrapped";
    EXPECT_EQ(0u, v[8].colour >> 24);
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(3.0f, v[k].size);
        EXPECT_EQ(0.0f, v[12 + k].size) << "a dead particle collapses";
    }
    // Corner 1 adds a quarter turn, π/2, to the particle's angle.
    EXPECT_FLOAT_EQ(0.25f + 1.5707964f, v[1].angle);
    // Cell (1, 1) of a 2 x 2 atlas, corners in order.
    EXPECT_FLOAT_EQ(0.5f, v[0].u);
    EXPECT_FLOAT_EQ(0.5f, v[0].v);
    EXPECT_FLOAT_EQ(1.0f, v[2].u);
    EXPECT_FLOAT_EQ(1.0f, v[2].v);

    // The atlas made smaller under living particles: their cells are taken
    // within the new table rather than read past it.
    tuning.GetValueRef("WaterParticles01.Renderer.NumWidthParticles") = 1;
    tuning.CallChangeHandlers("WaterParticles01.Renderer.NumWidthParticles");
    tuning.GetValueRef("WaterParticles01.Renderer.NumHeightParticles") = -7;
    tuning.CallChangeHandlers("WaterParticles01.Renderer.NumHeightParticles");
    EXPECT_EQ(1u, system->GetAtlasColumns());
    EXPECT_EQ(1u, system->GetAtlasRows()) << "a negative count is refused";
    system->collection->WriteVertices(v.data());
    EXPECT_EQ(4u, system->collection->GetUVTable().size());
    EXPECT_FLOAT_EQ(0.0f, v[0].u);
    EXPECT_FLOAT_EQ(1.0f, v[2].u);
}

TEST(WaterParticleRenderer, AtlasCountsAndQuadPattern)
{
    const struct {
        float value;
        unsigned count;
    } cases[] = {{0, 1}, {0.7f, 1}, {2.9f, 2}, {-3, 1}, {std::nanf(""), 1}, {1e9f, 256}, {4, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(c.count, CWaterParticleRenderer::AtlasCount(c.value, 256)) << c.value;
    DWORD indices[12];
    CWaterParticleRenderer::WriteQuadPattern(indices, 2);
    // Each quad q uses vertices 4q to 4q + 3 as the two triangles (0, 3, 1) and (1, 3, 2).
    const DWORD expected[12] = {0, 3, 1, 1, 3, 2, 4, 7, 5, 5, 7, 6};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(expected[i], indices[i]) << i;
}

TEST(WaterParticleParameters, MissingKeysTakeBuiltInDefaultsAndTheAppearFactor)
{
    TuningControl tuning;
    tuning.GetValueRef("WaterParticles07.ParticleAppearTimeFrom") = 0.0043f;
    tuning.GetValueRef("WaterParticles07.ParticleAppearTimeTo") = 0.0044f;
    WaterParticleParameters p;
    // The appear factor multiplies both appear times: 0.0043 × 5 = 0.0215 and 0.0044 × 5 = 0.022.
    // Keys with no value take the built-in defaults checked below.
    p.appearFactor = 5;
    p.BindParameters("WaterParticles07", &tuning);
    EXPECT_FLOAT_EQ(-9.8f, p.gravity);
    EXPECT_FLOAT_EQ(10.0f, p.lifeTimeFrom);
    EXPECT_FLOAT_EQ(15.0f, p.lifeTimeTo);
    EXPECT_FLOAT_EQ(100.0f, p.moveSpeedFrom);
    EXPECT_FLOAT_EQ(0.0215f, p.appearTimeFrom);
    EXPECT_FLOAT_EQ(0.022f, p.appearTimeTo);
    // A later edit is multiplied by the same factor.
    tuning.GetValueRef("WaterParticles07.ParticleAppearTimeFrom") = 0.01f;
    tuning.CallChangeHandlers("WaterParticles07.ParticleAppearTimeFrom");
    EXPECT_FLOAT_EQ(0.05f, p.appearTimeFrom);
}

// Binding the same prefix twice leaves one handler per key. DrawDebug turns on only above 0.5:
// 0.51 is on and 0.5 is off. Once the system is destroyed, its keys call no handler.
TEST(WaterParticleSystem, HandlersGoWithTheirSystemAndAreNotBoundTwice)
{
    TuningControl tuning;
    {
        std::unique_ptr<CWaterParticleSystem> system = MakeSystem(2);
        system->BindParameters("WaterParticles01", &tuning);
        system->BindParameters("WaterParticles01", &tuning);
        tuning.GetValueRef("WaterParticles01.Gravity") = -50;
        tuning.GetValueRef("WaterParticles01.Emitter.DrawDebug") = 0.51f;
        EXPECT_EQ(1u, tuning.CallChangeHandlers("WaterParticles01.Gravity")) << "bound once";
        EXPECT_EQ(1u, tuning.CallChangeHandlers("WaterParticles01.Emitter.DrawDebug")) << "bound once";
        EXPECT_FLOAT_EQ(-50.0f, system->parameters.gravity);
        EXPECT_TRUE(system->emitter.GetDrawDebug());
        tuning.GetValueRef("WaterParticles01.Emitter.DrawDebug") = 0.5f;
        tuning.CallChangeHandlers("WaterParticles01.Emitter.DrawDebug");
        EXPECT_FALSE(system->emitter.GetDrawDebug());
    }
    // The system is gone: changing its keys calls nothing of it.
    for (const char* key : {"WaterParticles01.Gravity", "WaterParticles01.Color1.r",
                            "WaterParticles01.Renderer.NumWidthParticles", "WaterParticles01.Emitter.DrawDebug"}) {
        tuning.GetValueRef(key) = 1;
        EXPECT_EQ(0u, tuning.CallChangeHandlers(key)) << "a handler of the gone system ran for " << key;
    }
}
