// The landscape's loading sequence: the scenes are made and parsed ahead for
// the progress bar, the valley loads, and every feature is set up in a fixed
// order; later set-ups find what earlier ones made.
#include "Quillfern.h"

#include <vector>

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/PatternMatch.h"
#include "Engine/Scene.h"

namespace {

// Every geometric object of the scene whose whole name matches, in name order.
std::vector<GeomObject*> GeomObjectsMatching(Scene* scene, const std::string& pattern)
{
    std::vector<GeomObject*> found;
    for (auto it = Scene::CRegexObjectIterator<GeomObject>(scene->GetObjectsByRegex(pattern)); !it.AtEnd(); ++it)
        found.push_back(*it);
    return found;
}

// Every camera of the scene, in name order.
std::vector<Camera*> Cameras(Scene* scene)
{
    std::vector<Camera*> found;
    for (auto it = Scene::CRegexObjectIterator<Object>(scene->GetObjectsByRegex(".*")); !it.AtEnd(); ++it)
        if ((*it)->GetType() == 2)
            found.push_back(static_cast<Camera*>(*it));
    return found;
}

}  // namespace

HRESULT CQuillfern::InitScene()
{
    Step("ApplyQualityFlags");
    ApplyQualityFlags();

    // The shell's texture sizes apply to the landscape's textures.
    Map::SetTextureSizeModifier(&m_TextureSizes);

    delete m_pMainScene;
    m_pMainScene = new Scene(m_pd3dDevice);
    delete m_pSkyScene;
    m_pSkyScene = new Scene(m_pd3dDevice);

    LogPrint("Loading scene...\n");
    Step("ParseAhead");
    unsigned total = 0;
    total += m_pMainScene->ParseSceneFile("Quillfern.SSS");
    total += m_pMainScene->ParseSceneFile("swans&ducks.SSS");
    total += m_pMainScene->ParseSceneFile("units.SSS");
    total += m_pSkyScene->ParseSceneFile("Skybox2048.sss");
    if (!m_Settings.HasItem("DisableSound", CSettingsItem::KIND_INT) ||
        m_Settings.GetItem("DisableSound").GetInt() == 0)
        total += 403;  // the sound loading's share of the progress bar
    m_uProgressTotal += total;

    // The landscape's materials are built without their bump maps.
    DisableMapKind(MapKindBump);

    Step("LoadScene");
    m_pMainScene->LoadScene("Quillfern.SSS", &m_Progress);
    if (m_pMainScene->root)
        m_pMainScene->root->Update();

    LogPrint("Init cameras\n");
    Step("InitCameras");
    InitCameras();

    LogPrint("Init skybox\n");
    Step("InitSkybox");
    InitSkybox();

    LogPrint("Init grass\n");
    Step("InitGrass");
    InitGrass();

    LogPrint("Init sun rays\n");
    Step("SunRays");
    if (m_bSunRays)
        InitSunRays();
    else
        HideSunRayBillboards();

    Step("BackgroundColor");
    m_Tuning.AddChangeHandler3("BackgroundColor.R", "BackgroundColor.G", "BackgroundColor.B",
                               [this](float r, float g, float b) {
                                   m_BackgroundColor = SceneRules::TruncatedColor(r, g, b);
                               });

    Step("BindTuning");
    m_pMainScene->BindTuning(&m_Tuning, "Scene.");

    if (m_bProjectionShadows) {
        Step("InitProjectionShadows");
        InitProjectionShadows();
    }
    if (m_bUnits) {
        Step("InitUnits");
        InitUnits();
        Step("InitShadowVolumes");
        InitShadowVolumes();
    }

    Step("ShadowProxies");
    TakeOutShadowProxies();

    LogPrint("Init waterfall\n");
    Step("InitWaterfall");
    InitWaterfall();
    LogPrint("Init water\n");
    Step("InitWater");
    InitWater();

    LogPrint("Init leaves\n");
    Step("InitLeaves");
    InitLeaves();

    if (m_bFishAndBirds) {
        LogPrint("Init fish\n");
        Step("InitFish");
        InitFish();
        LogPrint("Init birds\n");
        Step("InitBirds");
        InitBirds();
    }

    Step("InitWaterParticles");
    InitWaterParticles();
    Step("InitWheel");
    InitWheel();
    Step("InitBoat");
    InitBoat();

    LogPrint("Init sounds\n");
    Step("InitSounds");
    InitSound();

    Step("Underwater");
    RemoveUnderwaterParts();
    return S_OK;
}

void CQuillfern::HideSunRayBillboards()
{
    for (GeomObject* ray : GeomObjectsMatching(m_pMainScene, "bb_Ray.*")) {
        ray->SetVisible(false, true);
        m_pMainScene->renderQueue.Remove(ray);
    }
}

void CQuillfern::TakeOutShadowProxies()
{
    // The shadow boxes leave the name map and the render list; the shadow
    // volumes keep using them, and the application frees them at the end.
    for (GeomObject* proxy : GeomObjectsMatching(m_pMainScene, "(Shadow|House)_[bB]ox\\d+")) {
        for (auto it = m_pMainScene->objects.begin(); it != m_pMainScene->objects.end(); ++it) {
            if (it->second == proxy) {
                m_pMainScene->objects.erase(it);
                break;
            }
        }
        m_pMainScene->renderQueue.Remove(proxy);
        m_ShadowProxies.push_back(proxy);
    }
}

void CQuillfern::RemoveUnderwaterParts()
{
    // Only the water's refraction passes draw what lies under the water.
    for (GeomObject* object : GeomObjectsMatching(m_pMainScene, ".*underwater.*"))
        m_pMainScene->renderQueue.Remove(object);
}

void CQuillfern::InitSkybox()
{
    // The sky loads at its stored size with one mip level.
    const UINT mipLevels = Map::diffuseMipLevels;
    Map::diffuseMipLevels = 1;
    Map::SetTextureSizeModifier(nullptr);
    m_pSkyScene->LoadScene("Skybox2048.sss", &m_Progress);
    LogPrint("Loading Skybox2048.sss\n");
    Map::diffuseMipLevels = mipLevels;
    Map::SetTextureSizeModifier(&m_TextureSizes);

    if (GeomObject* sky = m_pSkyScene->GetGeomObject("Skybox01")) {
        sky->zWriteEnable = FALSE;
        for (Mesh* mesh : sky->meshes)
            if (mesh)
                mesh->SetVisibilityTests(false);
    }
}

// ---- cameras ----

void CQuillfern::InitCameras()
{
    const float nearPlane = m_Tuning.GetValueRef("ControlledCamera.NearPlane");
    const float farPlane = m_Tuning.GetValueRef("ControlledCamera.FarPlane");
    for (Camera* camera : Cameras(m_pMainScene)) {
        camera->aspectRatio = m_fAspectRatio;
        camera->UpdateProjection();
        camera->nearPlane = nearPlane;
        camera->UpdateProjection();
        camera->farPlane = farPlane;
        camera->UpdateProjection();
        TCameraInfo info;
        info.pCamera = camera;
        if (ParseCameraName(camera->name, camera->animTimeStart, camera->animTimeEnd, &info))
            m_CameraSelector.AddCamera(info);
        else
            LogPrint("FAILED to match camera name: %s\n", camera->name.c_str());
    }
    ApplyCameraSelectorParameters();
}

void CQuillfern::ApplyCameraSelectorParameters()
{
    // Read and kept in use; the first shot follows the selector's own rules.
    m_Tuning.GetValueRef("CameraSelector.InitialCameraGroup");
}

bool CQuillfern::HandleHotKey(int key)
{
    const bool result = CScreensaverApp::HandleHotKey(key);
    // The sounds are this application's: the mute key reaches them here.
    if (key == 'M')
        ToggleMute();
    // The widescreen emulation changes the aspect ratio: every camera of the
    // landscape takes it over.
    if (key == 'W' && m_pMainScene) {
        for (Camera* camera : Cameras(m_pMainScene)) {
            camera->aspectRatio = m_fAspectRatio;
            camera->UpdateProjection();
        }
    }
    return result;
}
