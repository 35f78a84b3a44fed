/*
 * Camera is a scene object that holds a projection matrix and a view matrix. The view matrix is
 * rebuilt from worldMatrix on demand, and it can be mirrored through a reflection plane. Apply
 * sends view and projection to the render state manager, takes six frustum planes from their
 * product, and records the camera as current. One constructor takes defaults by name. The other
 * decodes a stored 4x4 projection back into field of view, aspect, near and far, or into ortho
 * size, and then rebuilds the matrix from those values. The destructor clears every global that
 * points at the camera.
 */
#include "Engine/Camera.h"

#include <cmath>
#include <cstring>

#include "Engine/CRenderStateManager.h"
#include "Engine/Map.h"
#include "Engine/Mesh.h"
#include "ScenePack/Scene.pb.h"

namespace {

// Holds the camera that last ran Apply. ClearCurrent and the destructor of that camera reset it.
Camera* g_CurrentCamera = nullptr;

}  // namespace

// The defaults are a 90 degree field of view (pi/2), a 4:3 aspect, near 10 and far 10000.
Camera::Camera(const std::string& name)
    : Object(name),
      fieldOfView(1.5707964f),
      aspectRatio(1.3333334f),
      nearPlane(10.0f),
      farPlane(10000.0f) {
    UpdateProjection();
    InitMirror();
    D3DXMatrixIdentity(&view);
}

Camera::Camera(const ScenePack::Camera& record) : Object(record.object()) {
    const auto& values = record.projectionmatrix().values();
    D3DXMATRIX p;
    D3DXMatrixIdentity(&p);
    // At most 16 values are read; a short record keeps the identity's rest.
    for (int i = 0; i < values.size() && i < 16; ++i) p.m[i / 4][i % 4] = values.Get(i);
    projection = p;
    // In a perspective matrix _22 is the y scale and _11 is the y scale divided by aspect, so
    // their ratio is the aspect.
    aspectRatio = p._22 / p._11;
    // An orthographic matrix has _44 = 1, while a perspective one has 0.
    orthographic = p._44 > 0;
    if (orthographic) {
        // For ortho, _11 = 2/w, _22 = 2/h, _33 = 1/(f-n) and _43 = -n/(f-n), so these lines solve
        // for w, h, n and f.
        orthoWidth = 2 / p._11;
        orthoHeight = 2 / p._22;
        nearPlane = -p._43 / p._33;
        farPlane = 1 / p._33 + nearPlane;
    } else {
        // For perspective, _33 = f/(f-n) and _43 = -nf/(f-n). For example, n = 10 and f = 10000
        // give _33 ≈ 1.001 and _43 ≈ -10.01, and -10.01 / (1 - 1.001) gives 10000 back.
        farPlane = p._43 / (1 - p._33);
        nearPlane = farPlane - farPlane / p._33;
        orthoWidth = 0;
        orthoHeight = 0;
    }
    // _22 is the cotangent of half the field of view, so _22 = 1 gives pi/2. This is also worked
    // out for ortho records.
    fieldOfView = 2 * std::atan(1 / p._22);
    // The matrix is rebuilt from the decoded values, so stored entries that no standard matrix
    // uses are dropped.
    UpdateProjection();
    InitMirror();
    D3DXMatrixIdentity(&view);
}

Camera::~Camera() {
    if (g_CurrentCamera == this) g_CurrentCamera = nullptr;
    if (Object::GetCamera() == this) Object::SetCamera(nullptr);
    // The maps keep the scene's camera between frames; a later scene's
    // first update must not read a camera that is gone.
    EnvironmentMap::ForgetCamera(this);
    ProjectionMap::ForgetCamera(this);
}

void Camera::InitMirror() {
    // The default plane is z = 0, and mirrorScale flips y.
    reflected = false;
    D3DXMatrixScaling(&mirrorScale, 1, -1, 1);
    D3DXPLANE plane(0, 0, 1, 0);
    D3DXMatrixReflect(&reflection, &plane);
    up = D3DXVECTOR3(0, 1, 0);
    right = D3DXVECTOR3(1, 0, 0);
    std::memset(frustumPlanes, 0, sizeof(frustumPlanes));
}

void Camera::UpdateProjection() {
    if (orthographic)
        D3DXMatrixOrthoLH(&projection, orthoWidth, orthoHeight, nearPlane, farPlane);
    else
        D3DXMatrixPerspectiveFovLH(&projection, fieldOfView, aspectRatio, nearPlane, farPlane);
}

void Camera::UpdateViewMatrix() {
    D3DXMATRIX m = worldMatrix;
    // The third row, the camera's local z axis, is negated before inverting, so the view looks
    // along the opposite of the object's z.
    m._31 = -m._31;
    m._32 = -m._32;
    m._33 = -m._33;
    m._34 = -m._34;
    D3DXMatrixInverse(&view, nullptr, &m);
    // When mirrored, view = reflection * view * mirrorScale.
    if (reflected) {
        D3DXMATRIX t;
        D3DXMatrixMultiply(&t, &reflection, &view);
        D3DXMatrixMultiply(&view, &t, &mirrorScale);
    }
    // The columns of the view's rotation part are the camera's up and right axes in world space.
    D3DXVECTOR3 u(view._12, view._22, view._32);
    D3DXVECTOR3 r(view._11, view._21, view._31);
    D3DXVec3Normalize(&up, &u);
    D3DXVec3Normalize(&right, &r);
}

// The view is rebuilt on each call, so the result follows the latest worldMatrix.
const D3DXVECTOR3& Camera::GetUp() {
    UpdateViewMatrix();
    return up;
}

// Only the reflection matrix changes here; the reflected flag is set elsewhere.
void Camera::SetReflectionPlane(float a, float b, float c, float d) {
    D3DXPLANE plane(a, b, c, d);
    D3DXMatrixReflect(&reflection, &plane);
}

void Camera::SetPosition(float x, float y, float z) {
    localMatrix._41 = x;
    localMatrix._42 = y;
    localMatrix._43 = z;
    Update();
}

void Camera::Apply(IDirect3DDevice9*) {
    g_CurrentCamera = this;
    UpdateViewMatrix();
    CRenderStateManager* cache = CRenderStateManager::GetInstance();
    cache->SetTransform(D3DTS_VIEW, &view);
    cache->SetTransform(D3DTS_PROJECTION, &projection);
    D3DXMATRIX vp;
    D3DXMatrixMultiply(&vp, &view, &projection);
    D3DXVECTOR4 c[4];
    // c[i] is column i of view * projection.
    for (int i = 0; i < 4; ++i) c[i] = D3DXVECTOR4(vp.m[0][i], vp.m[1][i], vp.m[2][i], vp.m[3][i]);
    // The planes come from sums and differences of those columns, in this order: left, right, top,
    // bottom, near and far. Near is c2 alone because depth runs from 0 to 1. The planes are not
    // normalised.
    D3DXVECTOR4 planes[6] = {c[3] + c[0], c[3] - c[0], c[3] - c[1], c[3] + c[1], c[2], c[3] - c[2]};
    for (int i = 0; i < 6; ++i) {
        frustumPlanes[i] = D3DXPLANE(planes[i].x, planes[i].y, planes[i].z, planes[i].w);
    }
    SetCurrentFrustumPlanes(frustumPlanes);
}

Camera* Camera::GetCurrent() {
    return g_CurrentCamera;
}

const D3DXPLANE* Camera::GetCurrentFrustum() {
    return GetCurrentFrustumPlanes();
}

void Camera::ClearCurrent() {
    g_CurrentCamera = nullptr;
}
