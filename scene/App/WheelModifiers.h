// The modifiers that move the wheel and rock the boat: a spin about one axis
// driven by its own timer, and per-axis noise on rotation and translation.
// Kept with the application until the scene model carries them; header-only
// and in their own namespace so that they never clash with its classes.
#pragma once

#include <d3dx9math.h>

#include <cmath>
#include <cstdlib>

#include "Engine/MathHelpers.h"
#include "Engine/Object.h"
#include "Engine/Timer.h"

namespace SceneApp {

inline void WriteWorld(Object* object, const D3DXMATRIX& world)
{
    object->worldMatrix = world;
    if (object->isStatic)
        object->ClearStatic();
}

class CRotationModifier : public ObjectModifier {
public:
    CRotationModifier()
    {
        timer.SetSpeed(1.0f);
        // Each run starts at its own angle (0 to 10000 seconds of turning).
        timer.SetTime(static_cast<float>(std::rand() * 0.30518508));
    }
    void SetSpeed(float value)
    {
        speed = value;
        timer.SetSpeed(value);
        stopped = std::fabs(value) < 1.1920929e-7f;
    }
    void Apply(Object* object) override
    {
        if (stopped)
            return;
        angle = std::fmod(timer.GetTime(), 2.0 * 3.14159265358979323846);
        D3DXMATRIX r;
        const float a = static_cast<float>(angle);
        if (axis == 0)
            D3DXMatrixRotationX(&r, a);
        else if (axis == 1)
            D3DXMatrixRotationY(&r, a);
        else
            D3DXMatrixRotationZ(&r, a);
        D3DXMATRIX w;
        if (mode == 0) {
            w = r * object->worldMatrix;
        } else if (mode == 1) {
            w = object->worldMatrix * r;
        } else {
            D3DXMATRIX p;
            D3DXMatrixIdentity(&p);
            if (object->parent)
                p = object->parent->worldMatrix;
            w = object->localMatrix * r * p;
        }
        WriteWorld(object, w);
    }
    // The angle of the present time, in [0, 2 pi): the light-map frames of
    // the wheel follow it whether or not the modifier has run this frame.
    double GetAngle()
    {
        double a = std::fmod(timer.GetTime(), 2.0 * 3.14159265358979323846);
        if (a < 0)
            a += 2.0 * 3.14159265358979323846;
        return a;
    }

    CLocalTimer timer;
    float speed = 0.0f;
    double angle = 0.0;
    int axis = 2;
    int mode = 1;
    bool stopped = false;
};

class CNoiseCoord {
public:
    void SetFrequency(float x, float y, float z)
    {
        channelTimers[0].SetSpeed(x);
        channelTimers[1].SetSpeed(y);
        channelTimers[2].SetSpeed(z);
    }
    void SetStrength(float x, float y, float z)
    {
        strength[0] = x;
        strength[1] = y;
        strength[2] = z;
        // A channel once switched on stays on; a strength of 0 then gives 0.
        for (int i = 0; i < 3; ++i)
            if (std::fabs(strength[i]) > 1e-6f)
                channelEnabled[i] = true;
    }
    D3DXVECTOR3 Evaluate()
    {
        D3DXVECTOR3 n(0, 0, 0);
        if (channelEnabled[0])
            n.x = ImprovedNoise3(0, 0, static_cast<float>(channelTimers[0].GetTime())) * strength[0];
        if (channelEnabled[1])
            n.y = ImprovedNoise3(0, static_cast<float>(channelTimers[1].GetTime()), 0) * strength[1];
        if (channelEnabled[2])
            n.z = ImprovedNoise3(static_cast<float>(channelTimers[2].GetTime()), 0, 0) * strength[2];
        return n;
    }

    CLocalTimer channelTimers[3];
    float strength[3] = {0, 0, 0};
    bool channelEnabled[3] = {false, false, false};
};

class CNoiseRotation : public ObjectModifier, public CNoiseCoord {
public:
    std::string GetName() override { return "NoiseRotation"; }
    void Apply(Object* object) override
    {
        const D3DXVECTOR3 n = Evaluate();
        D3DXMATRIX rx, ry, rz;
        D3DXMatrixIdentity(&rx);
        D3DXMatrixIdentity(&ry);
        D3DXMatrixIdentity(&rz);
        if (std::fabs(n.x) > 1.1920929e-7f)
            D3DXMatrixRotationX(&rx, n.x);
        if (std::fabs(n.y) > 1.1920929e-7f)
            D3DXMatrixRotationY(&ry, n.y);
        if (std::fabs(n.z) > 1.1920929e-7f)
            D3DXMatrixRotationZ(&rz, n.z);
        WriteWorld(object, ry * rx * rz * object->worldMatrix);
    }
};

class CNoiseTranslation : public ObjectModifier, public CNoiseCoord {
public:
    std::string GetName() override { return "NoiseTranslation"; }
    void Apply(Object* object) override
    {
        const D3DXVECTOR3 n = Evaluate();
        D3DXMATRIX t;
        D3DXMatrixTranslation(&t, n.x, n.y, n.z);
        WriteWorld(object, object->worldMatrix * t);
    }
};

}  // namespace SceneApp

