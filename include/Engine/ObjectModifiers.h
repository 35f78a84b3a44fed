// Modifiers that move an object's world matrix every frame: the water
// wheel's steady turn and the boat's noisy rocking.
#pragma once

#include "Engine/Object.h"
#include "Engine/Timer.h"

class CRotationModifier : public ObjectModifier {
public:
    CRotationModifier();
    void Apply(Object* object) override;
    void SetSpeed(float value);

    CLocalTimer timer;
    float speed = 0;
    double angle = 0;
    int axis = 2;
    int mode = 1;
    bool stopped = false;
};

// Three independent noise channels, each following the noise function
// along a line over time.
class CNoiseCoord {
public:
    void SetFrequency(float x, float y, float z);
    void SetStrength(float x, float y, float z);
    D3DXVECTOR3 Evaluate();

    CLocalTimer channelTimers[3];
    float strength[3] = {0, 0, 0};
    bool channelEnabled[3] = {false, false, false};
};

class CNoiseRotation : public ObjectModifier, public CNoiseCoord {
public:
    void Apply(Object* object) override;
    std::string GetName() override { return "NoiseRotation"; }
};

class CNoiseTranslation : public ObjectModifier, public CNoiseCoord {
public:
    void Apply(Object* object) override;
    std::string GetName() override { return "NoiseTranslation"; }
};
