// The generated flock: one template object of the scene cloned once per boid,
// each clone beating its wings at its own speed, and the "Boids." keys bound
// to the flock's setters so that the tuning editor acts on it at once.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Scene.h"
#include "Flock.h"

namespace {

// The same rand() scale that Flock.cpp uses, so the wing speeds come from the same sequence as the
// boids' own draws.
constexpr float kInvRandMax = 3.051851e-05f;

// Example: lo 4, hi 5 and a rand() of 16384 give about 4 + 0.5 × 1 = 4.5.
float RandomBetween(float lo, float hi) { return lo + static_cast<float>(std::rand()) * kInvRandMax * (hi - lo); }

// A wing-beat animation end in milliseconds; nothing for a frame time that
// gives none.
unsigned AnimationEnd(float frameTime, float factor)
{
    const float end = frameTime * factor;
    // The end is cut off below the unsigned range before the cast. A zero, negative or NaN product
    // fails the test and gives 0. Example: a frame time of 33.3 with factor 30000 gives 999000.
    return end > 0.0f && end < 4.0e9f ? static_cast<unsigned>(end) : 0u;
}

}  // namespace

// Delegates to the fish constructor first, then switches to the plain flying rule. Without a
// tuning control the flock stays empty and no key is bound.
BoidArea::BoidArea(Scene* scene, TuningControl* tuning, int quality, const std::string& templateName,
                   const std::string& prefix)
    : BoidArea(scene)
{
    m_Fish = false;
    m_Tuning = tuning;
    m_Quality = quality;
    m_TemplateName = templateName;
    // Example: prefix "North" gives keys such as "Boids.AreaPosition.North.x". An empty prefix
    // gives "Boids.AreaPosition.x".
    m_KeyPrefix = prefix.empty() ? std::string() : prefix + ".";
    m_FrameTimer.SetTime(0.0f);
    if (!m_Tuning)
        return;
    // Generation comes first because the SetToAll setters and EnableNoise in BindTuning reach only
    // the boids present when they run.
    GenerateFromTemplate();
    BindTuning();
}

void BoidArea::GenerateFromTemplate()
{
    TuningControl& tuning = *m_Tuning;
    auto value = [&tuning](const std::string& name, float fallback) {
        return tuning.GetValueRefWithDefault(name, fallback);
    };
    const std::string position = "Boids.AreaPosition." + m_KeyPrefix, size = "Boids.AreaDimension." + m_KeyPrefix;
    m_Centre = D3DXVECTOR3(value(position + "x", 0), value(position + "y", 0), value(position + "z", 0));
    // With the default size of 0, no point is strictly inside the box, so every update steers each
    // boid back towards the centre.
    m_Size = D3DXVECTOR3(value(size + "x", 0), value(size + "y", 0), value(size + "z", 0));

    const float counts[5] = {value("Boids.NumBoids_1", 3), value("Boids.NumBoids_2", 6), value("Boids.NumBoids_3", 9),
                             value("Boids.NumBoids_4", 12), value("Boids.NumBoids_5", 15)};
    int count = 0;
    // A quality outside 0..4 makes no boids. Example: quality 2 reads "Boids.NumBoids_3" (9 by
    // default); 7.9 gives 7, 0.5 gives 0 and 5000 gives kMaxBoids.
    if (m_Quality >= 0 && m_Quality <= 4) {
        const float c = counts[m_Quality];
        // Each boid is one more clone in the scene: the count is bounded.
        count = c >= 1.0f ? static_cast<int>(std::min(c, static_cast<float>(kMaxBoids))) : 0;
    }

    GeomObject* source = m_Scene ? m_Scene->GetGeomObject(m_TemplateName) : nullptr;
    float wingMin = std::max(value("Boids.WingWaveSpeed.Min", 4), 0.0f);
    float wingMax = value("Boids.WingWaveSpeed.Max", 5);
    // Example: min 6 and max 5 give max 6.01, so the range is never inverted.
    if (wingMin > wingMax)
        wingMax = wingMin + 0.01f;

    if (!source) {
        // The message names a bat: the flock's template once was one.
        LogPrint("Error while generating boids. no bat instance with name '%s'.\n", m_TemplateName.c_str());
        return;
    }
    // k is kept across boids, so each name search starts after the last suffix used. Existing
    // names are skipped: if "_clone01" is taken, the first clone becomes "_clone02".
    int k = 1;
    for (int i = 0; i < count; ++i) {
        std::string suffix;
        do {
            char text[32];
            std::snprintf(text, sizeof(text), "_clone%02i", k);
            suffix = text;
            ++k;
        } while (m_Scene->GetObject(m_TemplateName + suffix));
        GeomObject* clone = source->Clone(suffix, m_Scene, m_Scene->root, true, true, true);
        if (!clone)
            continue;
        clone->SetVisible(true, true);
        // The clone serves as both geometry and placement. AddBoid puts it at a random point of
        // the area and sets a calibration for the next tick.
        Boid* boid = AddBoid(clone->GetName(), clone->GetName());
        if (!boid)
            continue;
        // The first start runs over 30000 frame times, the restart of the
        // set-up over 18000: both as the flock always had them.
        clone->StartMeshAnimation(0, AnimationEnd(source->frameTime, 30000.0f), 0, RandomBetween(wingMin, wingMax),
                                  -1, false);
        // Both draws are taken in this order, r1 feeding y and r2 feeding x, so the later random
        // values stay where they were.
        const float r1 = static_cast<float>(std::rand());
        const float r2 = static_cast<float>(std::rand());
        const D3DXVECTOR3 direction(2.0f * r2 / 32767.0f - 1.0f, 2.0f * r1 / 32767.0f - 1.0f, 0.1f);
        // The added 0.01 is 0.1 squared, so the heading comes out unit length. Example: r1 = r2 =
        // 32767 gives (1, 1, 0.1) / √2.01.
        const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + 0.01f);
        boid->SetDirection(direction * (1.0f / length));
    }
    source->SetVisible(false, true);
}

void BoidArea::BindTuning()
{
    TuningControl& t = *m_Tuning;
    // Each id is kept as a scoped handler in m_Handlers, so the lambdas that capture this are
    // unregistered with the flock.
    auto hold = [this, &t](TuningControl::HandlerId id) { m_Handlers.emplace_back(t, id); };
    auto one = [&](const char* name, void (BoidArea::*setter)(float)) {
        hold(t.AddChangeHandler(name, [this, setter](float v) { (this->*setter)(v); }));
    };
    auto three = [&](const std::string& stem, void (BoidArea::*setter)(const D3DXVECTOR3&)) {
        hold(t.AddChangeHandler3(stem + "x", stem + "y", stem + "z", [this, setter](float x, float y, float z) {
            (this->*setter)(D3DXVECTOR3(x, y, z));
        }));
    };
    // Any nonzero value turns smoothing on.
    hold(t.AddChangeHandler("Boids.SetUsageSmoothedUpdate", [this](float v) { SetUsageSmoothedUpdate(v != 0.0f); }));
    one("Boids.MaxUpdateDelta", &BoidArea::SetMaxUpdateDelta);
    one("Boids.MaxUpdates", &BoidArea::SetMaxUpdates);
    one("Boids.SetToAll.CenterOfMassFactor", &BoidArea::SetToAllCenterOfMassFactor);
    one("Boids.SetToAll.FlockSpeedFactor", &BoidArea::SetToAllFlockSpeedFactor);
    one("Boids.SetToAll.CollisionFactor", &BoidArea::SetToAllCollisionFactor);
    one("Boids.SetToAll.CollisionCheckRadius", &BoidArea::SetToAllCollisionCheckRadius);
    one("Boids.SetToAll.AreaDimensionsFactor", &BoidArea::SetToAllAreaDimensionsFactor);
    one("Boids.SetToAll.FlockDirectionFactor", &BoidArea::SetToAllFlockDirectionFactor);
    one("Boids.SetToAll.FlockDirectionCheckRadius", &BoidArea::SetToAllFlockDirectionCheckRadius);
    one("Boids.SetToAll.ZAxizMovementFactor", &BoidArea::SetToAllZAxizMovementFactor);
    one("Boids.SetToAll.ObstacleCheckDistance", &BoidArea::SetToAllObstacleCheckDistance);
    one("Boids.SetToAll.ObstacleCorrectionFactor", &BoidArea::SetToAllObstacleCorrectionFactor);
    one("Boids.SetToAll.Speed", &BoidArea::SetToAllSpeed);
    one("Boids.SetToAll.Scale", &BoidArea::SetToAllScale);
    // The stems end in a dot so that "x", "y" and "z" complete them; they match the keys read in
    // GenerateFromTemplate.
    three("Boids.AreaPosition." + m_KeyPrefix, &BoidArea::SetAreaPosition);
    three("Boids.AreaDimension." + m_KeyPrefix, &BoidArea::SetAreaDimension);
    three("Boids.Noise.Scale.", &BoidArea::SetNoiseScale);
    three("Boids.Noise.Frequency.", &BoidArea::SetNoiseFrequency);
    // Noise is switched on directly for every boid present, not through a key.
    EnableNoise();
    hold(t.AddChangeHandler2("Boids.WingWaveSpeed.Min", "Boids.WingWaveSpeed.Max",
                             [this](float lo, float hi) { SetWingWaveSpeed(lo, hi); }));
    hold(t.AddChangeHandler2("Boids.Roll.Strength", "Boids.Roll.MaxAngle",
                             [this](float strength, float angle) { SetRoll(strength, angle); }));
}

void BoidArea::SetWingWaveSpeed(float minimum, float maximum)
{
    m_WingMin = minimum;
    m_WingMax = maximum;
    // Each boid draws its own speed from the range, so the clones do not beat in step.
    for (auto& boid : m_Boids)
        if (GeomObject* geometry = boid->GetGeometry())
            geometry->meshClock.timer.SetSpeed(RandomBetween(minimum, maximum));
}

void BoidArea::RestartWingAnimations()
{
    // A restart uses the shorter 18000-frame-time end and the range last stored by
    // SetWingWaveSpeed.
    for (auto& boid : m_Boids)
        if (GeomObject* geometry = boid->GetGeometry())
            geometry->StartMeshAnimation(0, AnimationEnd(geometry->frameTime, 18000.0f), 0,
                                         RandomBetween(m_WingMin, m_WingMax), -1, false);
}
