// Draws all particles of one spray system in one indexed call, as turned,
// camera-facing quads, with a private copy of the "WaterParticle" effect.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/CBufferManager.h"
#include "Engine/CDeviceObject.h"
#include "Engine/Effect.h"
#include "Engine/EffectUpdateObserver.h"
#include "Engine/TuningControl.h"

class CRenderStateManager;
class CWaterParticleCollection;
class Object;

class CWaterParticleRenderer : public EffectUpdateObserver, public CDeviceObject {
public:
    static constexpr UINT kVertexBufferBytes = 3840000;
    static constexpr UINT kIndexBufferBytes = 720000;
    static constexpr DWORD kFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2;
    // Atlas sides beyond this are refused: the shipped atlas is 2 by 2.
    static constexpr unsigned kMaxAtlasSide = 256;

    CWaterParticleRenderer();
    ~CWaterParticleRenderer() override;
    CWaterParticleRenderer(const CWaterParticleRenderer&) = delete;
    CWaterParticleRenderer& operator=(const CWaterParticleRenderer&) = delete;

    void SetCollection(CWaterParticleCollection* collection) { m_pCollection = collection; }
    void SetDiffuseTexture(IDirect3DBaseTexture9* texture) { m_pDiffuseTexture = texture; }
    void SetEyeObject(Object* eye) { m_pEyeObject = eye; }
    void BindParameters(const std::string& prefix, TuningControl* tuning);
    void Render();
    void CreateBuffers();
    void LoadEffect();
    void OnEffectUpdate(std::weak_ptr<Effect> effect) override;
    void InvalidateDeviceObjects() override;

    unsigned GetAtlasColumns() const { return m_AtlasColumns; }
    unsigned GetAtlasRows() const { return m_AtlasRows; }
    unsigned GetAtlasCellsUsed() const { return m_AtlasCells; }
    const D3DXVECTOR4& GetColorHeight1() const { return m_ColorHeight1; }
    const D3DXVECTOR4& GetColorHeight2() const { return m_ColorHeight2; }
    const D3DXVECTOR4& GetNoiseParams() const { return m_NoiseParams; }
    bool IsEffectLoaded() const { return m_bEffectLoaded; }
    bool HasFailed() const { return m_bFailed; }
    IDirect3DVertexBuffer9* GetVertexBuffer() const { return m_pVertexBuffer; }
    const CManagedIndexBufferPtr& GetIndexShare() const { return m_Indices; }
    // The atlas count a tuning value gives: truncated, 1 for anything below
    // 1 (0, negative, not a number), at most 'most'.
    static unsigned AtlasCount(float value, unsigned most);
    // The quad pattern: quad q's two triangles.
    static void WriteQuadPattern(DWORD* indices, unsigned quads);

private:
    void BindVariables(Technique& technique);

    CWaterParticleCollection* m_pCollection = nullptr;
    IDirect3DVertexBuffer9* m_pVertexBuffer = nullptr;
    CManagedIndexBufferPtr m_Indices;
    CRenderStateManager* m_States;
    Object* m_pEyeObject = nullptr;
    bool m_bFailed = false;
    unsigned m_AtlasColumns = 1;
    unsigned m_AtlasRows = 1;
    unsigned m_AtlasCells = 1;
    D3DXVECTOR4 m_ColorHeight1 = D3DXVECTOR4(1, 1, 1, 20000);
    D3DXVECTOR4 m_ColorHeight2 = D3DXVECTOR4(0.5f, 0.5f, 0.2f, 12000);
    D3DXVECTOR4 m_NoiseParams = D3DXVECTOR4(0.0004f, 1000, 0, 0);
    IDirect3DBaseTexture9* m_pDiffuseTexture = nullptr;
    bool m_bEffectLoaded = false;
    Effect m_Effect;
    // A missing effect or variable is told once, not every frame.
    bool m_bMissingLogged = false;
    std::vector<TuningControl::CScopedHandler> m_Handlers;
};
