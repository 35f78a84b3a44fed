#include "WaterParticleSystem.h"

#include <algorithm>
#include <cmath>

float CWaterParticleSystem::s_stepRemainder = 0.0f;

CWaterParticleSystem::CWaterParticleSystem()
{
    timer.SetSpeed(1.0f);
    emitter.SetParameters(&parameters);
    parameters.renderer = this;
    collection.reset(new CWaterParticleSimpleList(&emitter, &parameters, this));
    SetCollection(collection.get());
}

CWaterParticleSystem::~CWaterParticleSystem()
{
    SetCollection(nullptr);
    collection.reset();
}

void CWaterParticleSystem::Update()
{
    // The whole frame: a slow machine sees the spray at its real speed.
    // Advance bounds a pause, and moves nothing for a frame time that is not
    // a number or runs backwards.
    Advance(static_cast<float>(timer.GetFrameTime()));
    Render();
    emitter.DrawDebugPaths();
}

void CWaterParticleSystem::Advance(float seconds)
{
    // One call runs at most ten seconds of steps, whatever it is given: after
    // a pause (the screensaver hidden, the monitor off) the stream goes on
    // rather than spending seconds on what nobody saw.
    if (!(seconds > 0.0f))
        seconds = 0.0f;
    seconds = std::min(seconds, kMaxStepSeconds);
    const float step = 0.01f;
    const float a = s_stepRemainder + seconds;
    const float r = std::fmod(a, step);
    s_stepRemainder = r;
    const int n = static_cast<int>((a - r) * 100.0f);
    for (int i = 0; i < n; ++i)
        collection->Update(step);
}

void CWaterParticleSystem::BindParameters(const std::string& prefix, TuningControl* tuning)
{
    parameters.BindParameters(prefix, tuning);
    CWaterParticleRenderer::BindParameters(prefix, tuning);
    emitter.BindDebugParameter(prefix + ".Emitter.", tuning);
}
