// The spray of one waterfall stream: emitter, parameter block, particle store
// and renderer, stepped in fixed steps of 0.01 s whatever the frame rate.
#pragma once

#include <memory>
#include <string>

#include "Engine/Timer.h"
#include "WaterParticleCollection.h"
#include "WaterParticleEmitter.h"
#include "WaterParticleParameters.h"
#include "WaterParticleRenderer.h"

class CWaterParticleSystem : public CWaterParticleRenderer {
public:
    // The most time one call steps: a longer pause runs only this much.
    static constexpr float kMaxStepSeconds = 10.0f;

    CWaterParticleSystem();
    ~CWaterParticleSystem() override;

    void Update();
    // Runs the fixed steps that the seconds and the shared remainder give.
    void Advance(float seconds);
    void BindParameters(const std::string& prefix, TuningControl* tuning);

    CWaterParticleRenderer* GetRenderer() { return this; }
    WaterParticleEmitter* GetEmitter() { return &emitter; }
    WaterParticleParameters* GetParameters() { return &parameters; }
    CWaterParticleSimpleList* GetCollection() { return collection.get(); }
    int GetParticleCount() { return collection->GetCount(); }

    // The time not yet consumed by whole steps, shared by every system.
    static float s_stepRemainder;

    WaterParticleEmitter emitter;
    WaterParticleParameters parameters;
    std::unique_ptr<CWaterParticleSimpleList> collection;
    CLocalTimer timer;
};
