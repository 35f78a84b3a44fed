// Drawing of a grass area: the wind-sway vertex program with its constants,
// one indexed draw per visible sub-area, and the fixed-function fallback.
#include <d3dx9.h>

#include <cmath>
#include <cstring>

#include "Engine/CRenderStateManager.h"
#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "GrassArea.h"
#include "GrassController.h"
#include "VertexProgramFile.h"
#include "WalkSurface.h"

namespace {

// The light map's texture of a material, or null when it has none.
IDirect3DBaseTexture9* LightMapOf(Material* material) {
    MaterialMapSet& maps = material->GetMapSet();
    // GetLightMap is reached only when the light slot is present; a material without one gives
    // null, which Draw binds to stage 1 as no texture.
    return maps.IsPresent(SlotLight) ? maps.GetLightMap().GetTexture() : nullptr;
}

}  // namespace

IDirect3DVertexShader9* LoadGrassVertexShader(const char* name) {
    VertexProgramLoad load = LoadVertexProgramFile(name);
    // NoVertexPrograms writes no log line, unlike the three other failures; in every case
    // load.shader is returned as it came.
    switch (load.failure) {
    case VertexProgramFailure::NoFile:
        LogPrint("Error while generating grass. Failed to open file with shader \"%s\". \n", name);
        break;
    case VertexProgramFailure::Assemble:
        LogPrint("Error while generating grass. Failed to assemble shader from file \"%s\": %s\n", name,
                 load.message.c_str());
        break;
    case VertexProgramFailure::Create:
        LogPrint("Error while generating grass. Failed to create vertex shader \"%s\".\n", name);
        break;
    case VertexProgramFailure::None:
    case VertexProgramFailure::NoVertexPrograms:
        break;
    }
    return load.shader;
}

void GrassArea::FillConstants(D3DXVECTOR4 c[39]) {
    // Every register starts at zero; c2, c3, c9 and c27 to c36 are never written below, and Draw
    // sends none of them.
    for (int i = 0; i < 39; ++i) c[i] = D3DXVECTOR4(0, 0, 0, 0);
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    if (m_Params.surface) world = m_Params.surface->worldMatrix;
    D3DXMATRIX view(*rs->GetTransform(D3DTS_VIEW)), projection(*rs->GetTransform(D3DTS_PROJECTION));
    D3DXMATRIX worldView, worldViewProjection, t;
    D3DXMatrixMultiply(&worldView, &world, &view);
    D3DXMatrixMultiply(&worldViewProjection, &worldView, &projection);
    c[0] = D3DXVECTOR4(0.0f, 0.5f, 1.0f, 2.0f);
    c[1] = D3DXVECTOR4(waveTime, 0, 0, 0);
    D3DXMatrixTranspose(&t, &worldViewProjection);
    std::memcpy(&c[4], &t, sizeof(t));
    // The first term is kept as the program has always had it (-0.1616...,
    // not -1/6): the sway's shape is tuned against it.
    c[8] = D3DXVECTOR4(-0.161616161f, 0.00833330024f, -0.000198409994f, 2.75573097e-06f);
    c[10] = D3DXVECTOR4(1.07f, 0, 0, 0);
    // c17 holds fixed constants, so waveConstants[6] and [7] skip it and go to c18 and c19.
    for (int i = 0; i < 6; ++i) c[11 + i] = waveConstants[i];
    c[17] = D3DXVECTOR4(4.0f, 1.57079633f, 3.14159265f, 6.28318531f);
    c[18] = waveConstants[6];
    c[19] = waveConstants[7];
    // Without a walk surface the net is a unit square at the origin with height 0, so both
    // reciprocals in c20 come out as 1.
    float x0 = 0, y0 = 0, wx = 1, hy = 1, z1 = 0;
    if (m_WalkSurface) {
        const RegularNet& net = m_WalkSurface->GetNet();
        x0 = net.GetOriginX();
        y0 = net.GetOriginY();
        wx = net.GetExtentX();
        hy = net.GetExtentY();
        z1 = m_WalkSurface->GetMaxHeight();
    }
    const float* o = m_Params.surface ? m_Params.surface->GetPosition() : nullptr;
    const D3DXVECTOR3 origin = o ? D3DXVECTOR3(o[0], o[1], o[2]) : D3DXVECTOR3(0, 0, 0);
    // c20 holds the reciprocal extents (zero for a zero extent) and the net's top above the area
    // plus one: extents 200 by 100, top 30 and area z 10 give 0.005, 0.01 and 21.
    c[20] = D3DXVECTOR4(wx != 0 ? 1.0f / wx : 0.0f, hy != 0 ? 1.0f / hy : 0.0f, z1 - m_AreaPosition.z + 1.0f, 0);
    // c21 is the net's far corner relative to the surface position: origin x -100, extent 200 and
    // position x 50 give 50.
    c[21] = D3DXVECTOR4(x0 + wx - origin.x, y0 + hy - origin.y, 0, 0);
    const float range = fog.linearEnd - fog.linearStart;
    // A zero fog range gives 0 in the third slot, not infinity as the leaves use; start 100 and
    // end 300 give 0.005.
    c[22] = D3DXVECTOR4(fog.linearStart, fog.linearEnd, range != 0 ? 1.0f / range : 0.0f, fog.density);
    D3DXMatrixTranspose(&t, &worldView);
    std::memcpy(&c[23], &t, sizeof(t));
    // A maxDrawDistance of 1500 gives 500, 0.001, 1500, 1500.
    c[37] = D3DXVECTOR4(maxDrawDistance - 1000.0f, 0.001f, maxDrawDistance, maxDrawDistance);
    c[38] = ambient;
}

void GrassArea::DrawSubAreas(IDirect3DDevice9* device) {
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    for (DWORD stage = 0; stage < 4; ++stage) rs->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
    const D3DXPLANE* planes = Camera::GetCurrentFrustum();
    bool bound = false;
    // offset counts the instances of every sub-area passed so far, drawn or not, and so locates
    // the next sub-area's indices.
    int offset = 0;
    for (auto& sub : m_SubAreas) {
        // A sub-area at or beyond maxDrawDistance is skipped and keeps its last visible flag.
        const bool near = maxDrawDistance > sub->cameraDistance;
        // Visibility is worked out again only for near sub-areas with culling on; with culling off
        // the flag is not read.
        if (near && frustumCulling) sub->visible = CornersInFrustum(sub->corners, planes);
        if (near && (sub->visible || !frustumCulling)) {
            if (!bound) {
                // The buffers are bound once, at the first sub-area to draw; if either range is
                // missing the whole area draws nothing.
                if (!m_VertexRange || !m_IndexRange) return;
                device->SetIndices(m_IndexRange->GetBuffer());
                device->SetStreamSource(0, m_VertexRange->GetBuffer(), m_VertexRange->GetOffset(), kVertexSize);
                bound = true;
            }
            // With 3 instances passed, 36 indices per sample, a range offset of 4000 and
            // m_AreaIndexSize 2, the draw starts at 108 + 2000 = 2108; a sub-area of 5 instances
            // of 12 triangles then draws 60 primitives.
            const UINT startIndex = static_cast<UINT>(offset * m_SampleIndexCount) +
                                    m_IndexRange->GetOffset() / m_AreaIndexSize;
            // The vertex range may share its buffer with other ranges: the
            // indices count from the range's own first vertex.
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(m_AreaVertexCount), startIndex,
                                         static_cast<UINT>(sub->instanceCount * m_SamplePrimitiveCount));
        }
        offset += sub->instanceCount;
    }
}

void GrassArea::Draw() {
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    IDirect3DDevice9* device = rs->GetDevice();
    // Nothing is drawn without a device or before the area is ready.
    if (!device || !m_Ready) return;
    IDirect3DVertexShader9* shader = m_Controller ? m_Controller->GetVertexShader() : nullptr;
    IDirect3DVertexDeclaration9* declaration = shader ? m_Controller->GetVertexDeclaration() : nullptr;
    // Without the shared program or its declaration the area goes through the fixed-function path,
    // with no sway.
    if (!shader || !declaration) {
        DrawFixedFunction(device);
        return;
    }
    rs->PushStates();
    rs->SetRenderState(D3DRS_LIGHTING, TRUE);
    rs->SetRenderState(D3DRS_AMBIENT, m_Scene ? m_Scene->ambientColor : 0);
    if (m_SampleMaterial) m_SampleMaterial->Apply(device, 0);
    IDirect3DBaseTexture9* lightMap = m_SurfaceMaterial ? LightMapOf(m_SurfaceMaterial) : nullptr;
    device->SetTexture(1, lightMap);
    rs->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    rs->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    // Stage 0 multiplies the sample texture by the incoming colour and then by four; alpha is
    // texture alpha times incoming alpha.
    rs->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE4X);
    rs->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rs->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    rs->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    rs->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    rs->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    // Stage 1 doubles the result by the light map, or passes it on unchanged when the surface has
    // none.
    rs->SetTextureStageState(1, D3DTSS_COLOROP, lightMap ? D3DTOP_MODULATE2X : D3DTOP_SELECTARG1);
    rs->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    rs->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    // The light map's texture transform flags go with it; without a light map they are 0.
    rs->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS,
                             m_SurfaceMaterial && m_SurfaceMaterial->GetMapSet().IsPresent(SlotLight) ? m_SurfaceMaterial->GetMapSet().GetLightMap().GetTransformFlags() : 0);
    rs->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    rs->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
    rs->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rs->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    // Soft grass blends; otherwise the blades are cut by the alpha test alone, and either way
    // depth is written.
    rs->SetRenderState(D3DRS_ALPHABLENDENABLE, softGrass ? TRUE : FALSE);
    rs->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // The blades are shaped by the sample's alpha against the material's
    // reference, whatever test function the material's own pass left.
    rs->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    rs->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    D3DXVECTOR4 constants[39];
    FillConstants(constants);
    // Only the register ranges filled above go up: c0 to c1, c4 to c8, c10 to c26 and c37 to c38.
    device->SetVertexShaderConstantF(0, &constants[0].x, 2);
    device->SetVertexShaderConstantF(4, &constants[4].x, 5);
    device->SetVertexShaderConstantF(10, &constants[10].x, 17);
    device->SetVertexShaderConstantF(37, &constants[37].x, 2);
    device->SetVertexShader(shader);
    device->SetVertexDeclaration(declaration);
    device->SetPixelShader(nullptr);
    DrawSubAreas(device);
    // The program and the light map were set on the device itself rather than through the state
    // manager, so they are cleared here by hand.
    device->SetVertexShader(nullptr);
    device->SetTexture(1, nullptr);
    rs->PopStates();
}

void GrassArea::DrawFixedFunction(IDirect3DDevice9* device) {
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    rs->PushStates();
    rs->SetRenderState(D3DRS_LIGHTING, TRUE);
    rs->SetRenderState(D3DRS_AMBIENT, m_Scene ? m_Scene->ambientColor : 0);
    if (m_SampleMaterial) m_SampleMaterial->Apply(device, 0);
    // With softGrass the blend state is whatever the material's Apply left.
    if (!softGrass) rs->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    // The area's vertices are in the grass layout, whatever the sample's was.
    device->SetFVF(kVertexFvf);
    device->SetVertexShader(nullptr);
    if (m_Params.surface) rs->SetTransform(D3DTS_WORLD, &m_Params.surface->worldMatrix);
    DrawSubAreas(device);
    rs->PopStates();
}
