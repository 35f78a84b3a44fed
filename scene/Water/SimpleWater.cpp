// Simple water: where no render targets could be made, the water object's own
// diffuse texture, mixed from two scrolling copies into a render-target
// texture, stands in for reflection and refraction; the surface then draws
// the water object itself, so that the fallback shows water at all.
#include <cmath>

#include "Engine/CRenderStateManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/TextureMixer.h"
#include "ShallowWater.h"

namespace {

// An opacity byte: values past 1 give full opacity instead of wrapping to
// a dark byte, values below 0 none.
DWORD OpacityByte(float value)
{
    if (!(value > 0.0f))
        return 0;
    if (value >= 1.0f)
        return 255;
    return static_cast<DWORD>(value * 255.0f);
}

}  // namespace

void ShallowWater::SetupSimpleWater(TuningControl* tuning, const std::string& name)
{
    if (!tuning)
        return;
    if (!m_pWaterObject)
        LogPrint("Failed to setup diffuse texture to water: Can't find water object!\n");
    DiffuseMap* map = nullptr;
    IDirect3DBaseTexture9* source = FindDiffuseTexture(&map);
    if (!source || !map || source->GetType() != D3DRTYPE_TEXTURE)
        return;
    m_pSimpleWaterMap = map;
    D3DSURFACE_DESC desc = {};
    static_cast<IDirect3DTexture9*>(source)->GetLevelDesc(0, &desc);
    m_SimpleWaterTexture = CManagedTexturePtr(
        new CManagedTexture(desc.Width, desc.Height, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT));
    IDirect3DTexture9* target = m_SimpleWaterTexture.Get()->GetTexture();
    if (!target)
        return;
    m_pTextureMixer.reset(new TextureMixer(source, source, target));
    m_pMixerTarget = target;
    const std::string p = name + ".TextureMixer.";
    tuning->GetValueRefWithDefault(p + "MixMode", 0);
    tuning->GetValueRefWithDefault(p + "MoveSpeed1.X", 0.003f);
    tuning->GetValueRefWithDefault(p + "MoveSpeed1.Y", -0.04f);
    tuning->GetValueRefWithDefault(p + "MoveSpeed2.X", -0.02f);
    tuning->GetValueRefWithDefault(p + "MoveSpeed2.Y", -0.03f);
    Hold(tuning, tuning->AddChangeHandler(p + "MixMode", [this](float v) {
        if (m_pTextureMixer)
            m_pTextureMixer->SetMixMode(v > 0 && v < 1e6f ? static_cast<unsigned>(v) : 0);
    }));
    Hold(tuning, tuning->AddChangeHandler2(p + "MoveSpeed1.X", p + "MoveSpeed1.Y", [this](float x, float y) {
        if (m_pTextureMixer)
            m_pTextureMixer->SetMoveSpeed1(D3DXVECTOR2(x, y));
    }));
    Hold(tuning, tuning->AddChangeHandler2(p + "MoveSpeed2.X", p + "MoveSpeed2.Y", [this](float x, float y) {
        if (m_pTextureMixer)
            m_pTextureMixer->SetMoveSpeed2(D3DXVECTOR2(x, y));
    }));
    map->ClearFrames();
    map->AddFrame(target);
    tuning->GetValueRefWithDefault(p + "Alpha", 1.0f);
    Hold(tuning, tuning->AddChangeHandler(p + "Alpha", [this](float v) {
        if (m_pSimpleWaterMap)
            m_pSimpleWaterMap->SetAlpha(OpacityByte(v));
    }));
}

void ShallowWater::UpdateSimpleWater()
{
    if (!m_pTextureMixer || !m_SimpleWaterTexture.Get())
        return;
    IDirect3DDevice9* device = CRenderStateManager::GetInstance()->GetDevice();
    if (device)
        m_pTextureMixer->Render(device);
    IDirect3DTexture9* texture = m_SimpleWaterTexture.Get()->GetTexture();
    if (texture && texture != m_pMixerTarget) {
        m_pTextureMixer->SetTexture(texture);
        m_pMixerTarget = texture;
        if (m_pSimpleWaterMap) {
            m_pSimpleWaterMap->ClearFrames();
            m_pSimpleWaterMap->AddFrame(texture);
        }
    }
}

void ShallowWater::DrawSimpleWater()
{
    // The scene no longer holds the water object; the surface draws it with
    // its own material, whose diffuse map now shows the mix.
    if (!m_pWaterObject || !m_pWaterObject->visible)
        return;
    IDirect3DDevice9* device = CRenderStateManager::GetInstance()->GetDevice();
    if (!device)
        return;
    for (unsigned i = 0; i < m_pWaterObject->GetNumMeshes(); ++i)
        m_pWaterObject->RenderMesh(device, i);
}
