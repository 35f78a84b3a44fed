// A scene node that turns its world transform into the view matrix and keeps
// the projection it was built with. Applying a camera makes it current, hands
// view and projection to the render-state cache and publishes the six
// frustum planes that culling reads.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include "Engine/Object.h"

namespace ScenePack {
class Camera;
}

class alignas(16) Camera : public Object {
public:
    explicit Camera(const std::string& name);
    explicit Camera(const ScenePack::Camera& record);

    int GetType() override { return 2; }
    const float* GetPosition() override { return &worldMatrix._41; }
    virtual void Apply(IDirect3DDevice9* device);
    virtual void SetPosition(float x, float y, float z);
    virtual void UpdateViewMatrix();

    void UpdateProjection();
    const D3DXVECTOR3& GetUp();
    void SetReflectionPlane(float a, float b, float c, float d);

    static Camera* GetCurrent();
    static const D3DXPLANE* GetCurrentFrustum();
    // Forgets the current camera (a camera's destructor does it for itself,
    // so nothing keeps pointing at a deleted camera).
    static void ClearCurrent();
    ~Camera() override;

    D3DXMATRIX view;
    D3DXMATRIX projection;
    float fieldOfView;
    float aspectRatio;
    float nearPlane;
    float farPlane;
    bool orthographic = false;
    float orthoWidth = 1;
    float orthoHeight = 1;
    bool reflected = false;
    D3DXMATRIX reflection;
    D3DXMATRIX mirrorScale;
    D3DXPLANE frustumPlanes[6];
    D3DXVECTOR3 up;
    D3DXVECTOR3 right;

private:
    void InitMirror();
};
