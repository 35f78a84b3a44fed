// The tuned ranges of one spray system: what the emitter draws each new
// particle's life, size, speed and angle from, the forces the particle store
// applies, and the renderer whose texture atlas new particles pick a cell of.
#pragma once

#include <string>
#include <vector>

#include "Engine/TuningControl.h"

class CWaterParticleRenderer;

class WaterParticleParameters {
public:
    WaterParticleParameters() = default;
    WaterParticleParameters(const WaterParticleParameters&) = delete;
    WaterParticleParameters& operator=(const WaterParticleParameters&) = delete;

    // Creates the missing keys with their built-in defaults and binds every
    // key; the handlers run once at once and go away with the block.
    void BindParameters(const std::string& prefix, TuningControl* tuning);

    float lifeTimeFrom = 2.0f;
    float lifeTimeTo = 2.0f;
    float startTransparenceTime = 0.5f;
    float endTransparenceTime = 0.5f;
    float maxTransparence = 1.0f;
    float airDragCoefficient = 0.3f;
    float appearTimeFrom = 0.01f;
    float appearTimeTo = 0.02f;
    float startSizeFrom = 0.5f;
    float startSizeTo = 1.0f;
    float sizeSpeedFrom = 0.0f;
    float sizeSpeedTo = 0.5f;
    float startAngleFrom = 0.0f;
    float startAngleTo = 6.2831855f;
    float angleSpeedFrom = -2.0f;
    float angleSpeedTo = 2.0f;
    float moveSpeedFrom = 2.0f;
    float moveSpeedTo = 5.0f;
    float noiseMoveStrength[3] = {0, 0, 0};
    float noiseMoveFrequency = 0.0f;
    float noiseMoveScale = 0.0f;
    float windowWidth = 1000.0f;
    // Set by the scene application (5 - "GraphicsQuality") before binding.
    float appearFactor = 1.0f;
    float gravity = 0.0f;
    CWaterParticleRenderer* renderer = nullptr;

private:
    std::vector<TuningControl::CScopedHandler> m_Handlers;
};
