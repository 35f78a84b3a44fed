// The landscape application: construction, the settings it declares, the
// quality step, the dispatch of tuning changes and the release of the scene.
#include "Quillfern.h"

#include "UnitController.h"

#include <cstdlib>

#include "Engine/ApplicationSound.h"
#include "Engine/FarObject.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "Engine/CRandomBlur.h"
#include "Flock.h"
#include "GrassController.h"
#include "ProjectionShadows.h"
#include "ShadowVolumes.h"
#include "ShallowWater.h"
#include "WaterParticleSystem.h"

CQuillfern::CQuillfern(std::string commandLine) : CScreensaverApp(commandLine)
{
    m_strApplicationName = "Quillfern";
    m_strScreensaverName = m_strApplicationName + " 3D Screensaver";
    m_strWallpaperName = m_strApplicationName + " 3D Animated Wallpaper";
    m_strSceneId = "quillfern";
    m_strVersionText = "1.0";
    m_TextureSizes.owner = this;
    m_Progress.owner = this;
}

CQuillfern::~CQuillfern()
{
    // The shell has normally released the scene already; a half-created
    // application (creation failed) is torn down the same way.
    DeleteScene();
    if (Map::textureSizeModifier == &m_TextureSizes)
        Map::SetTextureSizeModifier(nullptr);
}

void CQuillfern::Step(const char* name)
{
    if (m_pStepRecord)
        m_pStepRecord->push_back(name);
}

// ---- settings ----

void CQuillfern::DeclareSettings()
{
    CScreensaverApp::DeclareSettings();
    unsigned vendor = 0, shader = 0, videoMB = 0;
    if (!m_Adapters || m_dwAdapterCount == 0) {
        // The first declaration comes before the framework lists its
        // adapters: ask a Direct3D object of our own, which needs no window
        // and also learns the adapter's memory.
        if (IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION)) {
            D3DADAPTER_IDENTIFIER9 id;
            if (SUCCEEDED(d3d->GetAdapterIdentifier(0, 0, &id)))
                vendor = id.VendorId;
            D3DCAPS9 caps;
            if (SUCCEEDED(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps)))
                shader = D3DSHADER_VERSION_MAJOR(caps.PixelShaderVersion) * 10 +
                         D3DSHADER_VERSION_MINOR(caps.PixelShaderVersion);
            d3d->Release();
        }
    } else {
        const DWORD adapter = m_dwCurrentAdapter < m_dwAdapterCount ? m_dwCurrentAdapter : 0;
        const AdapterRecord& a = m_Adapters[adapter];
        vendor = a.identifier.VendorId;
        if (a.deviceCount > 0) {
            const DWORD ps = a.devices[a.currentDevice < a.deviceCount ? a.currentDevice : 0].caps.PixelShaderVersion;
            shader = D3DSHADER_VERSION_MAJOR(ps) * 10 + D3DSHADER_VERSION_MINOR(ps);
        }
    }
    // The video memory as the framework answers for the adapter (memory of
    // 4 GB and more reads as just under 4 GB). Where the system tells none,
    // 64 MB stands in: the modest defaults of a small card with a 32-bit
    // display, rather than the 16-bit mode of a card below 16 MB that a
    // reading of 0 would choose.
    videoMB = GetDirectDrawVideoMemory() >> 20;
    if (videoMB == 0)
        videoMB = 64u;
    SceneRules::DeclareSceneDefaults(m_Settings, videoMB, vendor, shader);
}

void CQuillfern::ApplyQualityFlags()
{
    const int q = m_Settings.GetItem("GraphicsQuality").GetInt();
    const int p = m_Settings.GetItem("ShowPeople").GetInt();
    const SceneRules::QualityFlags f = SceneRules::ComputeQualityFlags(q, p);
    m_iHighQualityTextures = f.fullSizeTextures ? 1 : 0;
    m_bMediumQuality = f.mediumQuality;
    m_bSunRays = f.sunRays;
    m_bUnits = f.units;
    m_bHighQuality = f.highQuality;
    m_bProjectionShadows = f.projectionShadows;
}

void CQuillfern::CTextureSizes::ModifyTextureSize(const std::string&, int32_t& width, int32_t& height)
{
    UINT w = width > 0 ? static_cast<UINT>(width) : 0u, h = height > 0 ? static_cast<UINT>(height) : 0u;
    owner->CScreensaverApp::ModifyTextureSize(w, h);
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
}

// ---- tuning changes ----

void CQuillfern::OnValueChanged(const std::string& name, const float&)
{
    switch (SceneRules::DispatchTuningName(name)) {
    case SceneRules::TuningTarget::DebugLabels: {
        TuningControl::CLeaf* leaf = m_Tuning.GetLeaf("Debug.DrawLabels");
        leaf->GetFirstValue().MarkUsed();
        const bool on = leaf->GetFirstValue().GetValue() > 0.0f;
        if (!m_pMainScene)
            break;
        // Axes (bit 1) and the name label (bit 8) of every geometric object.
        for (auto it = Scene::CRegexObjectIterator<GeomObject>(m_pMainScene->GetObjectsByRegex(".*")); !it.AtEnd();
             ++it) {
            if (on)
                (*it)->SetDebugFlags(1 | 8);
            else
                (*it)->ClearDebugFlags(1 | 8);
        }
        break;
    }
    case SceneRules::TuningTarget::CameraSelector:
        ApplyCameraSelectorParameters();
        break;
    case SceneRules::TuningTarget::Sounds:
        ApplySoundParameters();
        break;
    case SceneRules::TuningTarget::GrassGeneration:
        RegenerateGrass();
        break;
    case SceneRules::TuningTarget::Units:
        ApplyUnitsParameters(name);
        break;
    case SceneRules::TuningTarget::Fish:
        ApplyFishParameters();
        break;
    case SceneRules::TuningTarget::None:
        break;
    }
}

// ---- release ----

void CQuillfern::DeleteSceneResources()
{
    if (m_pBumpTexture) {
        m_pBumpTexture->Release();
        m_pBumpTexture = nullptr;
    }
    if (m_pEnvironmentTexture) {
        m_pEnvironmentTexture->Release();
        m_pEnvironmentTexture = nullptr;
    }
}

void CQuillfern::DeleteScene()
{
    // The shadows point at the villagers' records, the scene's objects and
    // cameras; their receivers hang in the scene's hierarchy.
    DeleteShadowVolumes();
    DeleteProjectionShadows();
    DeleteUnits();
    // The water lets go of the scene's objects and materials first.
    DeleteWater();
    // The flocks go once the water no longer draws the fish; the birds,
    // out of the scene, go before the scene whose materials they use.
    DeleteFlocks();
    DeleteSceneResources();
    // The modifiers live in this object; nothing may keep pointing at them
    // once the scenes go.
    m_pWheel = nullptr;
    m_pSkyObject = nullptr;
    // The grass points at the scene's objects and holds device buffers.
    m_pGrassController.reset();
    // The leaves own the objects they took out of the scene; the sun rays
    // point at its billboards.
    DeleteLeaves();
    DeleteSunRays();
    m_pLastCamera = nullptr;
    // Sounds that follow scene objects forget them before the objects go.
    for (SoundObject* s : SoundObject::GetAll())
        if (s->GetPositionSource())
            s->ClearPositionSource();
    m_WoodpeckerPlayer.playing.clear();
    m_CuckooPlayer.playing.clear();
    m_WoodpeckerPlayer.positions = CRandomSelector<Object*>();
    m_CuckooPlayer.positions = CRandomSelector<Object*>();
    m_CameraSelector = CCameraSelector();
    // The sky goes with the main scene, while the device that owns their
    // textures still exists.
    delete m_pSkyScene;
    m_pSkyScene = nullptr;
    for (GeomObject* proxy : m_ShadowProxies) {
        if (proxy->parent)
            proxy->parent->RemoveChild(proxy);
        for (Object* child : proxy->children)
            child->parent = nullptr;
        delete proxy;
    }
    m_ShadowProxies.clear();
    // The water bodies left the scene at set-up; they go with it.
    for (GeomObject* water : m_RemovedWaterObjects)
        delete water;
    m_RemovedWaterObjects.clear();
    delete m_pMainScene;
    m_pMainScene = nullptr;
    m_FarMaterialCopies.clear();
}
