/*
 * Modifiers whose Apply rewrites a node's world matrix: a steady spin about one axis, and
 * noise-driven rotation and translation offsets. Object::Update calls Apply after that frame's
 * world matrix has been computed. Each modifier writes its result through WriteWorld, which clears
 * the static flag of the node's subtree so those nodes recompute their world matrices again.
 */
#include "Engine/ObjectModifiers.h"

#include <cmath>
#include <cstdlib>

#include "Engine/MathHelpers.h"

namespace {

void WriteWorld(Object* object, const D3DXMATRIX& world) {
    object->worldMatrix = world;
    if (object->isStatic) object->ClearStatic();
}

}  // namespace

// The start time is a random offset scaled from rand().
CRotationModifier::CRotationModifier() {
    timer.SetSpeed(1.0f);
    // Each run starts the wheel at another angle.
    timer.SetTime(static_cast<float>(rand() * 0.30518508));
}

void CRotationModifier::SetSpeed(float value) {
    speed = value;
    timer.SetSpeed(value);
    // A speed below float epsilon counts as stopped, and Apply then does nothing.
    stopped = std::fabs(value) < 1.1920929e-7f;
}

void CRotationModifier::Apply(Object* object) {
    if (stopped || !object) return;
    angle = std::fmod(timer.GetTime(), 2 * 3.14159265358979323846);
    D3DXMATRIX r, w;
    float a = static_cast<float>(angle);
    if (axis == 0)
        D3DXMatrixRotationX(&r, a);
    else if (axis == 1)
        D3DXMatrixRotationY(&r, a);
    else
        D3DXMatrixRotationZ(&r, a);
    // Mode 0 spins in the node's own axes and mode 1 about the world axes. Any other mode rebuilds
    // the matrix from the local matrix and the parent's world, dropping changes that earlier
    // modifiers made this frame.
    if (mode == 0) {
        D3DXMatrixMultiply(&w, &r, &object->worldMatrix);
    } else if (mode == 1) {
        D3DXMatrixMultiply(&w, &object->worldMatrix, &r);
    } else {
        D3DXMATRIX parent, t;
        if (object->parent)
            parent = object->parent->worldMatrix;
        else
            D3DXMatrixIdentity(&parent);
        D3DXMatrixMultiply(&t, &object->localMatrix, &r);
        D3DXMatrixMultiply(&w, &t, &parent);
    }
    WriteWorld(object, w);
}

void CNoiseCoord::SetFrequency(float x, float y, float z) {
    channelTimers[0].SetSpeed(x);
    channelTimers[1].SetSpeed(y);
    channelTimers[2].SetSpeed(z);
}

void CNoiseCoord::SetStrength(float x, float y, float z) {
    strength[0] = x;
    strength[1] = y;
    strength[2] = z;
    // A channel stays enabled once enabled; a later zero strength still yields 0 through the
    // product.
    for (int i = 0; i < 3; ++i)
        if (std::fabs(strength[i]) > 1e-6f) channelEnabled[i] = true;
}

D3DXVECTOR3 CNoiseCoord::Evaluate() {
    D3DXVECTOR3 n(0, 0, 0);
    // Each channel feeds its time into a different noise coordinate, so equal frequencies still
    // give different outputs.
    if (channelEnabled[0]) n.x = ImprovedNoise3(0, 0, static_cast<float>(channelTimers[0].GetTime())) * strength[0];
    if (channelEnabled[1]) n.y = ImprovedNoise3(0, static_cast<float>(channelTimers[1].GetTime()), 0) * strength[1];
    if (channelEnabled[2]) n.z = ImprovedNoise3(static_cast<float>(channelTimers[2].GetTime()), 0, 0) * strength[2];
    return n;
}

void CNoiseRotation::Apply(Object* object) {
    if (!object) return;
    D3DXVECTOR3 n = Evaluate();
    D3DXMATRIX rx, ry, rz, t, w;
    const float eps = 1.1920929e-7f;
    if (std::fabs(n.x) > eps) D3DXMatrixRotationX(&rx, n.x); else D3DXMatrixIdentity(&rx);
    if (std::fabs(n.y) > eps) D3DXMatrixRotationY(&ry, n.y); else D3DXMatrixIdentity(&ry);
    if (std::fabs(n.z) > eps) D3DXMatrixRotationZ(&rz, n.z); else D3DXMatrixIdentity(&rz);
    // The rotations are applied in y, x, z order, in the node's own axes.
    D3DXMatrixMultiply(&t, &ry, &rx);
    D3DXMatrixMultiply(&t, &t, &rz);
    D3DXMatrixMultiply(&w, &t, &object->worldMatrix);
    WriteWorld(object, w);
}

void CNoiseTranslation::Apply(Object* object) {
    if (!object) return;
    D3DXVECTOR3 n = Evaluate();
    D3DXMATRIX t, w;
    D3DXMatrixTranslation(&t, n.x, n.y, n.z);
    // The matrix is right-multiplied, so the offset runs along the world axes.
    D3DXMatrixMultiply(&w, &object->worldMatrix, &t);
    WriteWorld(object, w);
}
