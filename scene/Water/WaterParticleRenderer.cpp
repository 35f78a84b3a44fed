/*
 * Draws one spray system. CreateBuffers makes an index share holding a fixed two-triangle pattern
 * per quad and a dynamic vertex buffer, loads the effect, and has the particle store write its
 * vertices; Render then binds the effect variables and issues one indexed draw for the stored
 * count. BindParameters ties atlas size, colour bands and noise to tuning keys, OnEffectUpdate
 * reloads the effect when it changes, and InvalidateDeviceObjects drops the vertex buffer so that
 * the next CreateBuffers remakes it. A failed vertex buffer creation stops all drawing.
 */
#include "WaterParticleRenderer.h"

#include <cmath>

#include "Engine/CRenderStateManager.h"
#include "Engine/EffectManager.h"
#include "Engine/Log.h"
#include "Engine/Object.h"
#include "Engine/Storage.h"
#include "Engine/Technique.h"
#include "WaterParticleCollection.h"

CWaterParticleRenderer::CWaterParticleRenderer() : m_States(CRenderStateManager::GetInstance())
{
    // The returned manager is not kept; LoadEffect asks for it again.
    EffectManager::GetInstance(GetMainStorage());
}

CWaterParticleRenderer::~CWaterParticleRenderer()
{
    // The handlers capture this, so they are cleared before the buffers are released.
    m_Handlers.clear();
    m_Indices.reset();
    if (m_pVertexBuffer)
        m_pVertexBuffer->Release();
    m_pVertexBuffer = nullptr;
}

unsigned CWaterParticleRenderer::AtlasCount(float value, unsigned most)
{
    // Written as !(value >= 1) so that a NaN also gives 1; 2.7 gives 2, and 300 with most 256
    // gives 256.
    if (!(value >= 1.0f))
        return 1;
    if (value >= static_cast<float>(most))
        return most;
    return static_cast<unsigned>(value);
}

void CWaterParticleRenderer::WriteQuadPattern(DWORD* indices, unsigned quads)
{
    for (unsigned q = 0; q < quads; ++q) {
        DWORD* t = indices + q * 6;
        // Quad q uses vertices 4q to 4q+3 as triangles (0,3,1) and (1,3,2); for q = 1 that is
        // 4,7,5 and 5,7,6.
        t[0] = 4 * q;
        t[1] = 4 * q + 3;
        t[2] = 4 * q + 1;
        t[3] = 4 * q + 1;
        t[4] = 4 * q + 3;
        t[5] = 4 * q + 2;
    }
}

void CWaterParticleRenderer::BindParameters(const std::string& prefix, TuningControl* tuning)
{
    if (!tuning)
        return;
    // Rebinding drops the earlier handlers first, so only one set writes into the members.
    m_Handlers.clear();
    auto hold = [this, tuning](TuningControl::HandlerId id) { m_Handlers.emplace_back(*tuning, id); };
    hold(tuning->AddChangeHandler(prefix + ".Renderer.NumWidthParticles",
                                  [this](float v) { m_AtlasColumns = AtlasCount(v, kMaxAtlasSide); }));
    hold(tuning->AddChangeHandler(prefix + ".Renderer.NumHeightParticles",
                                  [this](float v) { m_AtlasRows = AtlasCount(v, kMaxAtlasSide); }));
    // The cell count may reach 256 * 256, the number of cells in an atlas of the largest allowed
    // sides.
    hold(tuning->AddChangeHandler(prefix + ".Renderer.NumParticlesOnTexture",
                                  [this](float v) { m_AtlasCells = AtlasCount(v, kMaxAtlasSide * kMaxAtlasSide); }));
    const char* c1[] = {".Color1.r", ".Color1.g", ".Color1.b", ".Height1"};
    const char* c2[] = {".Color2.r", ".Color2.g", ".Color2.b", ".Height2"};
    const float d1[] = {1.0f, 1.0f, 1.0f, 20000.0f};
    const float d2[] = {0.5f, 0.5f, 0.2f, 12000.0f};
    // The colour keys are created with defaults equal to the members' initial values, before the
    // four-key handlers are added.
    for (int i = 0; i < 4; ++i)
        tuning->GetValueRefWithDefault(prefix + c1[i], d1[i]);
    for (int i = 0; i < 4; ++i)
        tuning->GetValueRefWithDefault(prefix + c2[i], d2[i]);
    hold(tuning->AddChangeHandler4(prefix + c1[0], prefix + c1[1], prefix + c1[2], prefix + c1[3],
                                   [this](float r, float g, float b, float h) {
                                       m_ColorHeight1 = D3DXVECTOR4(r, g, b, h);
                                   }));
    hold(tuning->AddChangeHandler4(prefix + c2[0], prefix + c2[1], prefix + c2[2], prefix + c2[3],
                                   [this](float r, float g, float b, float h) {
                                       m_ColorHeight2 = D3DXVECTOR4(r, g, b, h);
                                   }));
    tuning->GetValueRefWithDefault(prefix + ".Noise.Scale", 0.0004f);
    tuning->GetValueRefWithDefault(prefix + ".Noise.Amplitude", 1000.0f);
    hold(tuning->AddChangeHandler2(prefix + ".Noise.Scale", prefix + ".Noise.Amplitude",
                                   [this](float s, float a) { m_NoiseParams = D3DXVECTOR4(s, a, 0, 0); }));
}

void CWaterParticleRenderer::LoadEffect()
{
    EffectManager* manager = EffectManager::GetInstance(GetMainStorage());
    Effect* effect = manager ? manager->GetEffect("WaterParticle") : nullptr;
    if (!effect || effect->GetTechniqueCount() == 0)
        return;
    // A reload resets the one-time log, so missing variables in the new effect are reported again;
    // an effect with no technique leaves the earlier one in place.
    m_Effect = *effect;
    m_bEffectLoaded = true;
    m_bMissingLogged = false;
}

void CWaterParticleRenderer::OnEffectUpdate(std::weak_ptr<Effect> effect)
{
    std::shared_ptr<Effect> reloaded = effect.lock();
    // Only a change to the effect of this name triggers a reload.
    if (reloaded && reloaded->GetName() == "WaterParticle")
        LoadEffect();
}

void CWaterParticleRenderer::InvalidateDeviceObjects()
{
    // Only the vertex buffer is released; the index share stays. Because the pointer is now null,
    // the next CreateBuffers makes a new vertex buffer.
    if (m_pVertexBuffer)
        m_pVertexBuffer->Release();
    m_pVertexBuffer = nullptr;
}

void CWaterParticleRenderer::CreateBuffers()
{
    if (m_bFailed)
        return;
    // The index pattern is written once, for 720000 / 24 = 30000 quads (six 4-byte indices each),
    // the same number as kMaxParticles.
    if (!m_Indices) {
        m_Indices = CIndexBufferManager::GetInstance()->CreateBuffer(
            kIndexBufferBytes, D3DFMT_INDEX32, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
            "Particles");
        if (m_Indices)
            if (DWORD* data = static_cast<DWORD*>(m_Indices->GetData(true)))
                WriteQuadPattern(data, kIndexBufferBytes / 24);
    }
    IDirect3DDevice9* device = m_States->GetDevice();
    // A vertex is 32 bytes (seven floats and one colour), and a quad has four, so 3840000 / 128 =
    // 30000 quads. A creation failure sets m_bFailed, which nothing here clears.
    if (!m_pVertexBuffer) {
        if (!device || FAILED(device->CreateVertexBuffer(kVertexBufferBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                         kFVF, D3DPOOL_DEFAULT, &m_pVertexBuffer, nullptr)) ||
            !m_pVertexBuffer) {
            m_pVertexBuffer = nullptr;
            m_bFailed = true;
            return;
        }
    }
    if (!m_bEffectLoaded)
        LoadEffect();
    // The vertices are refilled on each call, and Render calls this on every frame.
    if (m_pCollection)
        m_pCollection->FillVertices(m_pVertexBuffer);
}

void CWaterParticleRenderer::BindVariables(Technique& technique)
{
    // The state manager's matrices are read as D3DXMATRIX, and each is transposed before it is
    // set.
    D3DXMATRIX view = *reinterpret_cast<const D3DXMATRIX*>(m_States->GetTransform(D3DTS_VIEW));
    D3DXMATRIX projection = *reinterpret_cast<const D3DXMATRIX*>(m_States->GetTransform(D3DTS_PROJECTION));
    D3DXMATRIX inverse, t;
    D3DXMatrixInverse(&inverse, nullptr, &view);
    D3DXVECTOR4 eye(0, 0, 0, 0);
    // Without an eye object, the eye position is the origin.
    if (m_pEyeObject) {
        const float* p = m_pEyeObject->GetPosition();
        eye = D3DXVECTOR4(p[0], p[1], p[2], 0);
    }
    const char* names[] = {"Diffuse",      "ViewMatrix",   "InverseViewMatrix", "ProjectionMatrix",
                           "ColorHeight1", "ColorHeight2", "NoiseParams",       "EyePosition"};
    for (int i = 0; i < 8; ++i) {
        EffectVariablePtr v = technique.FindVariable(names[i]);
        if (!v) {
            if (!m_bMissingLogged)
                LogPrint("Error: Can't find variable \"%s\" in effect \"%s\"\n", names[i], m_Effect.GetName().c_str());
            continue;
        }
        // The case number is the index into names, so both must keep the same order.
        switch (i) {
        case 0:
            v->SetTexture(m_pDiffuseTexture);
            break;
        case 1:
            v->SetMatrix(*D3DXMatrixTranspose(&t, &view));
            break;
        case 2:
            v->SetMatrix(*D3DXMatrixTranspose(&t, &inverse));
            break;
        case 3:
            v->SetMatrix(*D3DXMatrixTranspose(&t, &projection));
            break;
        case 4:
            v->SetVector(m_ColorHeight1);
            break;
        case 5:
            v->SetVector(m_ColorHeight2);
            break;
        case 6:
            v->SetVector(m_NoiseParams);
            break;
        default:
            v->SetVector(eye);
            break;
        }
    }
    // Set after the first pass, so later frames skip the messages even when the first pass found
    // every variable.
    m_bMissingLogged = true;
}

void CWaterParticleRenderer::Render()
{
    if (!m_pCollection || m_bFailed)
        return;
    // CreateBuffers may set m_bFailed, hence the second check.
    CreateBuffers();
    if (m_bFailed)
        return;
    IDirect3DDevice9* device = m_States->GetDevice();
    // Without the effect the quads would be drawn as flat untextured
    // triangles: nothing is drawn, and the missing effect is told once.
    if (!device || !m_bEffectLoaded || !m_Indices) {
        if (!m_bEffectLoaded && !m_bMissingLogged) {
            m_bMissingLogged = true;
            LogPrint("ERROR: Can't find WaterParticle effect\n");
        }
        return;
    }
    // Device states are saved here and restored after the draw, so the white material and the
    // effect pass do not carry into later drawing.
    m_States->PushStates();
    D3DMATERIAL9 white = {};
    white.Diffuse = {1, 1, 1, 1};
    white.Ambient = {1, 1, 1, 1};
    white.Power = 1;
    device->SetMaterial(&white);
    Technique& technique = m_Effect.GetTechnique(0);
    BindVariables(technique);
    if (technique.GetCallback())
        technique.GetCallback()(technique);
    if (technique.GetPassCount() > 0)
        technique.GetPass(0).Apply();
    device->SetStreamSource(0, m_pVertexBuffer, 0, sizeof(WaterParticleVertex));
    m_Indices->Update();
    device->SetIndices(m_Indices->GetBuffer());
    const UINT n = static_cast<UINT>(m_pCollection->GetCount());
    // The count is clamped to the 30000 quads the index pattern covers; each quad takes 4 vertices
    // and 2 triangles.
    const UINT quads = n < kIndexBufferBytes / 24 ? n : kIndexBufferBytes / 24;
    if (quads > 0)
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * quads, m_Indices->GetStartIndex(), 2 * quads);
    m_States->PopStates();
}
