// One swaying foliage object: the wind factor of the frame, the registers of
// its vertex program and the draw of its meshes with that program bound.
#include "Leaves.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "Engine/CRenderStateManager.h"
#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/MathHelpers.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"

Leaves::Leaves(LeavesController* owner) : controller(owner) {
    // The sort key stays at FLT_MAX until PrepareSortKey first finds a camera; the timer starts
    // from zero for both the waves and the wind.
    priority = 200000;
    sortKey = FLT_MAX;
    timer.SetTime(0);
    D3DXMatrixIdentity(&shadowMatrix);
    // The render-state cache is made here when nothing has made it yet.
    CRenderStateManager::GetInstance();
}

bool Leaves::Init(Scene* owner, GeomObject* geometry, IDirect3DVertexShader9* shader,
                  IDirect3DVertexDeclaration9* declaration) {
    // Only a null object or one without meshes is refused; a null shader is accepted and leaves
    // the meshes setting their own format.
    if (!geometry || geometry->meshes.empty()) {
        LogPrint("Error while initializing leaves. Leaves object contain 0 meshes. \n");
        return false;
    }
    scene = owner;
    object = geometry;
    name = geometry->name;
    vertexShader = shader;
    vertexDeclaration = declaration;
    // With a program, the meshes stop setting their own vertex format so the program's declaration
    // stays bound; Render sets this flag again around every draw.
    if (shader)
        for (Mesh* mesh : geometry->meshes)
            if (mesh) mesh->SetSetVertexFormat(false);
    initialised = true;
    return true;
}

void Leaves::SetWaveDistort(float a, float b, float c) {
    // Each value fills all four components: one amplitude for all four waves on that axis.
    waveDistortX = D3DXVECTOR4(a, a, a, a);
    waveDistortY = D3DXVECTOR4(b, b, b, b);
    waveDistortZ = D3DXVECTOR4(c, c, c, c);
}

void Leaves::PrepareSortKey() {
    Camera* camera = scene ? scene->currentCamera : nullptr;
    // Without a camera or object the key keeps its last value.
    if (!camera || !object) return;
    const float* c = camera->GetPosition();
    const float* p = object->GetPosition();
    const float dx = c[0] - p[0], dy = c[1] - p[1], dz = c[2] - p[2];
    // Negated distance: an object 10 away gets -10 and one 50 away gets -50, so the farther object
    // has the smaller key.
    sortKey = -std::sqrt(dx * dx + dy * dy + dz * dz);
}

void Leaves::UpdateWind() {
    const double t = timer.GetTime();
    // The noise is sampled along the diagonal at x = frequency times time; with the default
    // frequency 0 it is the same point every frame.
    const float x = static_cast<float>(static_cast<double>(windChangeFrequency) * t);
    const float n = ImprovedNoise3(x, x, x);
    // The noise is mapped between the two scales: n = 0.5 with 0.8 and 1.2 gives 1.0; equal
    // scales, such as the default 1 and 1, give that scale whatever n is.
    const float s = n * (windMaxScale - windMinScale) + windMinScale;
    currentWaveDistortX = waveDistortX * s;
    currentWaveDistortY = waveDistortY * s;
    currentWaveDistortZ = waveDistortZ * s;
}

void Leaves::FillShaderConstants(D3DXVECTOR4 c[kConstantCount]) {
    // Zero-filled, so the shadow path, which sends c0 to c25 in one call, sends c2, c3 and c9 as
    // zero.
    for (int i = 0; i < kConstantCount; ++i) c[i] = D3DXVECTOR4(0, 0, 0, 0);
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    if (object) world = object->worldMatrix;
    const D3DXMATRIX view(*rs->GetTransform(D3DTS_VIEW)), projection(*rs->GetTransform(D3DTS_PROJECTION));
    D3DXMATRIX worldView, worldViewProjection, t;
    D3DXMatrixMultiply(&worldView, &world, &view);
    D3DXMatrixMultiply(&worldViewProjection, &worldView, &projection);
    c[0] = D3DXVECTOR4(0.0f, 0.5f, 1.0f, 2.0f);
    c[1] = D3DXVECTOR4(static_cast<float>(timer.GetTime()), 0, 0, 0);
    D3DXMatrixTranspose(&t, &worldViewProjection);
    std::memcpy(&c[4], &t, sizeof(t));
    // The first term is kept as the programs have always had it (-0.1616...,
    // not -1/6): the sway's shape is tuned against it.
    c[8] = D3DXVECTOR4(-0.161616161f, 0.00833330024f, -0.000198409994f, 2.75573097e-06f);
    c[10] = D3DXVECTOR4(1.07f, 0, 0, 0);
    c[11] = currentWaveDistortX;
    c[12] = currentWaveDistortY;
    c[13] = currentWaveDistortZ;
    c[14] = waveDirX;
    c[15] = waveDirY;
    c[16] = waveSpeed;
    c[17] = D3DXVECTOR4(4.0f, 1.57079633f, 3.14159265f, 6.28318531f);
    c[18] = lightingWaveScale;
    c[19] = lightingScaleBias;
    LeavesFogParams fog;
    // Without a controller the fog is all zero: linear, with equal ends.
    if (controller) fog = controller->GetFogParameters();
    // Equal ends make the linear fog a step at the end distance.
    const float range = fog.linearEnd - fog.linearStart;
    c[20] = D3DXVECTOR4(fog.linearStart, fog.linearEnd,
                        range != 0.0f ? 1.0f / range : std::numeric_limits<float>::infinity(), fog.density);
    D3DXMatrixTranspose(&t, &worldView);
    std::memcpy(&c[21], &t, sizeof(t));
    c[25] = D3DXVECTOR4(waveFrequency, 0.01f, 0.001f, 0.0001f);
    c[26] = ambient;
}

void Leaves::SetShaderConstants() {
    if (vertexShader) {
        IDirect3DDevice9* device = CRenderStateManager::GetInstance()->GetDevice();
        D3DXVECTOR4 c[kConstantCount];
        FillShaderConstants(c);
        device->SetVertexShaderConstantF(0, &c[0].x, 2);
        device->SetVertexShaderConstantF(4, &c[4].x, 5);
        device->SetVertexShaderConstantF(10, &c[10].x, 8);
        // c18 and c19 go up only with lighting on; c2, c3 and c9 are never sent here.
        if (lighting) device->SetVertexShaderConstantF(18, &c[18].x, 2);
        device->SetVertexShaderConstantF(20, &c[20].x, 5);
        device->SetVertexDeclaration(vertexDeclaration);
        device->SetVertexShader(vertexShader);
        device->SetPixelShader(nullptr);
        device->SetVertexShaderConstantF(25, &c[25].x, 2);
    }
    // The blend states are set even without a program, for the meshes' own-format draw.
    SetCommonStates();
}

void Leaves::SetProjShadowsShaderConstants() {
    if (!projShadowsVertexShader) return;
    IDirect3DDevice9* device = CRenderStateManager::GetInstance()->GetDevice();
    D3DXVECTOR4 c[kConstantCount];
    FillShaderConstants(c);
    // c0 to c25 go up in one call; the ambient in c26 is not sent, because c26 to c29 take the
    // transposed shadow matrix.
    device->SetVertexShaderConstantF(0, &c[0].x, 26);
    D3DXMATRIX t;
    D3DXMatrixTranspose(&t, &shadowMatrix);
    device->SetVertexShaderConstantF(26, &t._11, 4);
    device->SetVertexDeclaration(projShadowsVertexDeclaration);
    device->SetVertexShader(projShadowsVertexShader);
    device->SetPixelShader(nullptr);
}

void Leaves::SetCommonStates() {
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    // All eight stages read the coordinate set of their own number; blending is straight source
    // alpha over what is already drawn.
    for (DWORD stage = 0; stage < 8; ++stage) rs->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
    rs->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rs->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    rs->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rs->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
}

void Leaves::Render() {
    if (!initialised || !object) return;
    // Out of the scene's walk: its own step keeps the transform and any
    // animation going.
    D3DXMATRIX parentWorld;
    D3DXMatrixIdentity(&parentWorld);
    if (formerParent) parentWorld = formerParent->worldMatrix;
    object->UpdateAnimation();
    object->UpdateWorldTransform(parentWorld);
    object->Update();
    // When PrepareRender refuses, nothing is drawn and the wind factor is not updated this frame.
    if (!object->PrepareRender()) return;
    UpdateWind();
    // A projected-shadow Leaves without its shadow program is drawn unprogrammed, even if the
    // plain program exists.
    const bool programmed = projShadows ? projShadowsVertexShader != nullptr : vertexShader != nullptr;
    if (projShadows) {
        SetProjShadowsShaderConstants();
        // The shadow path's constant setter returns early without a program, so the common states
        // are set here in either case.
        SetCommonStates();
    } else {
        SetShaderConstants();
    }
    IDirect3DDevice9* device = CRenderStateManager::GetInstance()->GetDevice();
    for (unsigned i = 0; i < object->meshes.size(); ++i) {
        Mesh* mesh = object->meshes[i];
        if (!mesh) continue;
        // Without a program the mesh sets its own format and unbinds any
        // program: drawn still, without sway and without the program's fog.
        mesh->SetSetVertexFormat(!programmed);
        object->RenderMesh(device, i);
        // Restored after every draw, whatever Init set.
        mesh->SetSetVertexFormat(true);
    }
    // Unbound once after the last mesh, so later draws do not inherit the sway program.
    if (programmed) device->SetVertexShader(nullptr);
}
