// Every frame of the landscape: the opening fades of sound and music, the
// camera shots, and the scene updated and drawn in its fixed order.
#include "Quillfern.h"

#include <cmath>
#include <cstring>

#include "Engine/ApplicationSound.h"
#include "Engine/CDebugInfo.h"
#include "Engine/CRenderStateManager.h"
#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/MusicPlayer.h"
#include "Engine/Scene.h"
#include "Engine/Timer.h"
#include "UnitController.h"

HRESULT CQuillfern::UpdateFrame()
{
    // The application timer is used when there is one, otherwise the global timer.
    const double t = m_pAppTimer ? m_pAppTimer->GetTime() : GetGlobalTimer()->GetTime();
    CMusicPlayer* music = m_pSound ? m_pSound->m_pMusicPlayer : nullptr;
    // For the first three seconds the sound and the music follow the opening curves in SceneRules.
    if (t < 3.0) {
        if (m_bDirectSoundOn)
            ApplySoundVolume(SceneRules::OpeningSoundPercent(t));
        if (m_bMusicOn && music) {
            auto setMusicVolume = [music](int volume) {
                music->SetVolume(static_cast<unsigned>(std::max(0, volume)));
            };
            setMusicVolume(SceneRules::OpeningMusicVolume(t, m_Settings.GetItem("MusicVolumePercentage").GetInt()));
            // On the first call the music is set to volume 0 before it starts playing. It then
            // rises over the following frames. Play's first argument is true when UsePlaylist is
            // 0.
            if (m_bMusicStartPending) {
                setMusicVolume(0);
                music->Play(m_Settings.GetItem("UsePlaylist").GetInt() == 0, false);
                m_bMusicStartPending = false;
            }
        }
    } else {
        float& steered = m_Tuning.GetValueRef("ControlledCamera.Enable");
        // After the opening, the sound volume follows the camera selector's fade, unless the
        // camera is steered. Written as !(steered > 0), a NaN value also counts as not steered.
        if (!(steered > 0.0f) && m_bDirectSoundOn)
            ApplySoundVolume(static_cast<int>(m_CameraSelector.GetFadeFactor() * 100.0f));
    }
    StartLoopingSounds();
    if (music)
        music->Update();
    return S_OK;
}

void CQuillfern::RenderScene()
{
    if (!m_pMainScene)
        return;
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    GetDebugInfo()->Reset();

    // These values are read on the first frame only, so later changes to their keys are not seen
    // during this run.
    if (!m_Frame.read) {
        m_Frame.read = true;
        m_Frame.mipBias = m_Tuning.GetValueRef("MipMapLODBias");
        m_Frame.ambient = SceneRules::RoundedColor(m_Tuning.GetValueRef("Ambient.r"), m_Tuning.GetValueRef("Ambient.g"),
                                                   m_Tuning.GetValueRef("Ambient.b"));
        const float r = m_Tuning.GetValueRef("Fog.ColorR");
        const float g = m_Tuning.GetValueRef("Fog.ColorG");
        const float b = m_Tuning.GetValueRef("Fog.ColorB");
        m_Frame.fog.Color = SceneRules::TruncatedColor(r, g, b);
        const float mode = m_Tuning.GetValueRef("Fog.Mode");
        // Converting a float outside the int range is undefined, so any magnitude of 1e6 or more
        // gives fog mode 0.
        m_Frame.fog.Mode = std::fabs(mode) < 1e6f ? static_cast<int>(mode) : 0;
        m_Frame.fog.RangeFog = 0;
        m_Frame.fog.Density = m_Tuning.GetValueRef("Fog.Density");
        m_Frame.fog.Start = m_Tuning.GetValueRef("Fog.LinearStart");
        m_Frame.fog.End = m_Tuning.GetValueRef("Fog.LinearEnd");
    }
    DWORD bias;
    // The sampler state takes the bits of the float bias as a DWORD, so the bits are copied rather
    // than converted.
    std::memcpy(&bias, &m_Frame.mipBias, sizeof(bias));
    rs->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, bias);
    rs->SetSamplerState(1, D3DSAMP_MIPMAPLODBIAS, bias);
    rs->SetRenderState(D3DRS_AMBIENT, m_Frame.ambient);

    // The camera is chosen first, so every later step of the frame uses this frame's shot.
    UpdateCameraSelection();
    UpdateWaterfallTextures();
    UpdateWheelLightmap();
    UpdateShadowVolumes();
    if (m_pMainScene->root)
        m_pMainScene->root->Update();
    if (m_bFishAndBirds) {
        UpdateFish();
        if (m_pFishScene && m_pFishScene->root)
            m_pFishScene->root->Update();
    }
    RenderWaterTextures();
    if (m_bUnits)
        UpdateUnits();
    m_Frame.fog.Apply();
    UpdateSunRays();
    RenderSkybox();
    if (m_bFishAndBirds)
        UpdateBirds();
    rs->SetRenderState(D3DRS_FOGENABLE, FALSE);
    m_pMainScene->Update();
    RenderWater();
    if (m_bProjectionShadows)
        UpdateProjectionShadows();
    ApplyGrassFog();
    RenderLeaves();
    // The current camera is applied again before the spray, the sun rays and the birds are drawn.
    if (Camera* camera = m_pMainScene->currentCamera)
        camera->Apply(m_pd3dDevice);
    UpdateWaterParticles();
    RenderSunRays();
    if (m_bFishAndBirds)
        RenderBirds();
}

void CQuillfern::RenderSkybox()
{
    // The skybox is looked up only once. If "Skybox01" is missing it is never searched for again,
    // and the sky is not drawn.
    if (!m_bSkyLooked) {
        m_bSkyLooked = true;
        m_pSkyObject = m_pSkyScene ? m_pSkyScene->GetGeomObject("Skybox01") : nullptr;
    }
    Camera* camera = m_pMainScene->currentCamera;
    if (!m_pSkyObject || !camera)
        return;
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    rs->PushStates();
    rs->SetRenderState(D3DRS_FOGENABLE, FALSE);
    camera->Apply(m_pd3dDevice);
    // The camera's projection is saved and swapped for the sky projection for the skybox meshes
    // only, then put back.
    const D3DXMATRIX saved = *reinterpret_cast<const D3DXMATRIX*>(rs->GetTransform(D3DTS_PROJECTION));
    const D3DXMATRIX sky = SceneRules::SkyProjection(camera->projection);
    rs->SetTransform(D3DTS_PROJECTION, &sky);
    for (unsigned i = 0; i < m_pSkyObject->GetNumMeshes(); ++i)
        m_pSkyObject->RenderMesh(m_pd3dDevice, i);
    rs->SetTransform(D3DTS_PROJECTION, &saved);
    rs->PopStates();
}

void CQuillfern::UpdateCameraSelection()
{
    // The black time is read on every frame, so changes to CameraSelector.BlackTime take effect at
    // once.
    m_CameraSelector.blackTime = m_Tuning.GetValueRef("CameraSelector.BlackTime");
    Camera* camera = m_CameraSelector.Update();
    m_fFadeLevel = ShotFadeFactor(static_cast<float>(m_CameraSelector.GetShotTime()), m_CameraSelector.GetShowTime(),
                                  m_CameraSelector.blackTime);
    // When Update returns null, the previous camera is kept.
    if (camera)
        m_pMainScene->currentCamera = camera;
    if (Camera* current = m_pMainScene->currentCamera)
        current->Apply(m_pd3dDevice);
    // The unit controller is told once for each change of camera, not on every frame.
    if (m_pMainScene->currentCamera != m_pLastCamera) {
        if (m_pUnitController)
            m_pUnitController->OnCameraChanged();
        m_pLastCamera = m_pMainScene->currentCamera;
    }
}
