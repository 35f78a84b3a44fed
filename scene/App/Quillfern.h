// The landscape application: the one concrete application of the player. It
// declares the scene's settings with defaults chosen for the graphics
// hardware, loads and wires the valley, chooses its cameras, places and
// drives its sounds, and updates and draws it every frame.
#pragma once

#include <d3d9.h>

#include <memory>
#include <string>
#include <vector>

#include "CameraSelector.h"
#include "Engine/CRenderToTexture.h"
#include "Engine/DXUtil.h"
#include "Engine/EffectUpdateObserver.h"
#include "Engine/Map.h"
#include "Engine/ObjectModifiers.h"
#include "Engine/Scene.h"
#include "Engine/ScreensaverApp.h"
#include "Engine/TuningControl.h"
#include "Leaves.h"
#include "ObjectList.h"
#include "RandomSoundPlayer.h"
#include "SceneRules.h"
#include "SunRays.h"
#include "Unit.h"

class Camera;
class BoidArea;
class CApplicationSound;
class CRandomBlur;
class ProjectionShadows;
class ShadowVolumes;
struct ShadedObject;
class CWaterParticleSystem;
class FarObject;
class GrassController;
class Material;
class ShallowWater;
class GeomObject;
class Object;
class Scene;
class SoundObject;
class Material;
namespace Units {
class CUnit;
class UnitController;
}

class CQuillfern : public CScreensaverApp, public EffectUpdateObserver {
public:
    explicit CQuillfern(std::string commandLine);
    ~CQuillfern() override;

    // The shell's operations filled by the scene.
    HRESULT UpdateFrame() override;
    void StartLoopingSounds() override;
    HRESULT LoadScene() override { return InitScene(); }
    void InitSound() override { InitSounds(); }
    void DeclareSettings() override;
    void DeleteScene() override;
    void RenderScene() override;
    void ApplySoundVolume(int percent) override;
    void DeleteSounds() override;
    HRESULT DeleteResources() override;
    bool OnUserMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void UpdateSounds() override;
    void OnValueChanged(const std::string& name, const float& value) override;
    void OnEffectUpdate(std::weak_ptr<Effect>) override {}
    bool HandleHotKey(int key) override;

    // Loading.
    HRESULT InitScene();
    void InitSkybox();
    void ApplyQualityFlags();
    void DeleteSceneResources();

    // Frame.
    void RenderSkybox();

    // Cameras.
    void InitCameras();
    void ApplyCameraSelectorParameters();
    void UpdateCameraSelection();

    // Sounds.
    void InitSounds();
    void ApplySoundParameters();
    // Mutes all sounds and the music, or gives them their volume back.
    void ToggleMute();
    // What the animated wallpaper's control needs of the sounds.
    bool AreWallpaperSoundsLoaded() override;
    bool HasWallpaperMusic() override;
    bool GetSoundsInWallpaper() override;
    bool GetMusicInWallpaper() override;
    void ToggleSoundsInWallpaper() override;
    void ToggleMusicInWallpaper() override;
    void ToggleWallpaperSoundsMute() override;
    void ToggleWallpaperMusicMute() override;
    bool* SoundsMutedByStop() override;
    bool* MusicMutedByStop() override;

    // Water: the waterfall, the two water surfaces and the spray.
    void InitWaterfall();
    void InitWater();
    void InitWaterParticles();
    void UpdateWaterfallTextures();
    void RenderWaterTextures();
    void RenderWater();
    void UpdateWaterParticles();
    void DeleteWater();
    ShallowWater* GetWaterSurface(int level) const { return level >= 0 && level < 2 ? m_pWater[level].get() : nullptr; }

    // Wheel and boat.
    void InitWheel();
    void InitBoat();

    // The villagers, ducks and swans.
    void InitUnits();
    void ApplyUnitsParameters(const std::string& changedName);
    void UpdateUnits();
    void DeleteUnits();
    Units::UnitController* GetUnitController() const { return m_pUnitController.get(); }
    // The drawable objects of one unit (read by the shadows).
    struct TUnitObjects {
        // Held weakly: a script may delete the unit at any frame, and a
        // deleted unit is gone here too (no shadow, no blur region).
        Units::UnitRef unit;
        std::vector<GeomObject*> objects;
        // The villager's entry of the shade boxes, whose light factor fades
        // his projected shadow; null without one.
        ShadedObject* shadowLink = nullptr;
    };
    const std::vector<TUnitObjects>& GetUnitObjects() const { return m_UnitObjects; }
    void UpdateWheelLightmap();
    // Shadows: the villagers' projected shadows and the shade boxes.
    void InitProjectionShadows();
    void UpdateProjectionShadows();
    // Tells the shadow blur which part of the shadow image the villagers'
    // silhouettes can cover.
    void SetShadowBlurRegion();
    void DeleteProjectionShadows();
    void InitShadowVolumes();
    void UpdateShadowVolumes();
    void DeleteShadowVolumes();
    // The shade boxes, for the fish that swim into them; null without people.
    ShadowVolumes* GetShadowVolumes() const { return m_pShadowVolumes.get(); }
    ProjectionShadows* GetProjectionShadows() const { return m_pProjectionShadows.get(); }
    const std::vector<GeomObject*>& GetShadowReceivers() const { return m_ShadowReceivers; }
    // Grass.
    void InitGrass();
    void RegenerateGrass();
    void ApplyGrassFog();
    // Leaves.
    void InitLeaves();
    void BindLeavesParameters(Leaves* leaves, const LeavesGroup& kind);
    void RenderLeaves();
    void DeleteLeaves();
    LeavesController* GetLeavesController() const { return m_pLeavesController.get(); }
    // Sun rays.
    void InitSunRays();
    void UpdateSunRays();
    void RenderSunRays();
    void DeleteSunRays();
    SunRays* GetSunRays() const { return m_pSunRays.get(); }
    const std::vector<RenderQueueObjectPart*>& GetSunRayRenderList() const { return m_SunRayRenderList; }

    // "GraphicsQuality" when the stored item is an integer, else 0.
    int GetGraphicsQuality();

    // Fish and bird flocks.
    void InitFish();
    void InitBirds();
    bool GenerateFishGroup(const std::string& groupName);
    void ApplyFishParameters();
    void UpdateFish();
    void UpdateBirds();
    void RenderBirds();
    void DeleteFlocks();
    struct TFishGroup {
        ~TFishGroup();
        std::unique_ptr<BoidArea> flock;
        std::string name;
    };
    const std::vector<std::unique_ptr<TFishGroup>>& GetFishGroups() const { return m_FishGroups; }
    BoidArea* GetBirdFlock() const { return m_pBirdFlock.get(); }
    Scene* GetFishScene() const { return m_pFishScene.get(); }
    const std::vector<GeomObject*>& GetBirdObjects() const { return m_BirdObjects; }
    // The most fish groups "Fish.NumGroups" makes: each is a flock of clones.
    static constexpr int kMaxFishGroups = 99;

    Scene* GetMainScene() const { return m_pMainScene; }
    Scene* GetSkyScene() const { return m_pSkyScene; }
    CApplicationSound* GetSound() const { return m_pSound.get(); }

    // Where the loading sequence's steps are told (the log lines of the
    // sequence are written in any case); tests record the order here.
    std::vector<std::string>* m_pStepRecord = nullptr;

    // The landscape; freed by the shell's scene deletion at shut-down.
    Scene* m_pMainScene = nullptr;

    CCameraSelector m_CameraSelector;
    Scene* m_pSkyScene = nullptr;
    bool m_bMediumQuality = false;
    bool m_bSunRays = false;
    std::unique_ptr<GrassController> m_pGrassController;
    // The leaves, the leaf kinds of the list file and the handlers of their
    // keys.
    std::unique_ptr<LeavesController> m_pLeavesController;
    std::vector<LeavesGroup> m_LeavesList;
    std::vector<TuningControl::CScopedHandler> m_LeavesHandlers;
    CRandomSoundPlayer m_WoodpeckerPlayer;
    CRandomSoundPlayer m_CuckooPlayer;
    SoundObject* m_pAmbientSound = nullptr;
    SoundObject* m_pRiverSound[3] = {nullptr, nullptr, nullptr};
    SoundObject* m_pWaterfallSound = nullptr;
    SoundObject* m_pWoodcutSound = nullptr;
    // The sun rays, the render list of their billboards and their handlers.
    std::unique_ptr<SunRays> m_pSunRays;
    std::vector<RenderQueueObjectPart*> m_SunRayRenderList;
    std::vector<TuningControl::CScopedHandler> m_SunRayHandlers;
    IDirect3DTexture9* m_pBumpTexture = nullptr;
    IDirect3DCubeTexture9* m_pEnvironmentTexture = nullptr;
    // The waterfall: what lies behind it drawn into a colour and a depth
    // texture every frame, its materials and foam objects.
    CRenderToTexture m_WaterfallColorTarget;
    CRenderToTexture m_WaterfallDepthTarget;
    std::vector<Material*> m_WaterfallMaterials;
    // The falling water objects whose materials show the pre-pass images.
    std::vector<GeomObject*> m_WaterfallObjects;
    std::vector<Material*> m_FoamMaterials;
    std::vector<GeomObject*> m_FoamObjects;
    std::shared_ptr<CObjectList> m_pWaterfallList;
    std::vector<GeomObject*> m_WaterfallBackObjects;
    std::unique_ptr<Material> m_pWaterfallDepthMaterial;
    float m_WaterfallProjectionScale[3] = {1, 1, 1};
    IDirect3DTexture9* m_pWaterfallSeen[2] = {nullptr, nullptr};
    bool m_bWaterfallSeenTaken = false;
    // The water surfaces ("high" and "low"), their object lists, the objects
    // taken out of the scene for them and the sky wrappers of their
    // reflections.
    std::unique_ptr<ShallowWater> m_pWater[2];
    std::shared_ptr<CObjectList> m_UnderwaterLists[2];
    std::shared_ptr<CObjectList> m_AbovewaterLists[2];
    std::vector<GeomObject*> m_RemovedWaterObjects;
    std::vector<std::unique_ptr<FarObject>> m_WaterFarObjects;
    std::vector<std::unique_ptr<Material>> m_FarMaterialCopies;
    // The spray and its texture.
    IDirect3DTexture9* m_pParticleTexture = nullptr;
    std::vector<std::shared_ptr<CWaterParticleSystem>> m_WaterParticleSystems;
    // Handlers of the water's tuning keys; they go before the scene does.
    std::vector<TuningControl::CScopedHandler> m_WaterHandlers;
    bool m_bUnits = true;
    bool m_bHighQuality = true;
    bool m_bProjectionShadows = true;
    // The villagers' silhouettes seen from the projector camera, blurred and
    // projected onto copies of the receiving objects (owned here).
    CRenderToTexture m_ShadowTexture;
    Camera* m_pProjectorCamera = nullptr;
    std::unique_ptr<Material> m_pShadowMaterial;
    std::unique_ptr<CRandomBlur> m_pShadowBlur;
    std::unique_ptr<ProjectionShadows> m_pProjectionShadows;
    std::vector<GeomObject*> m_ShadowReceivers;
    std::vector<TuningControl::CScopedHandler> m_ShadowHandlers;
    // The shadow colour, read on the first shadow frame and kept for the run.
    struct ShadowColorValues {
        bool read = false;
        float r = 0, g = 0, b = 0;
    } m_ShadowColor;
    std::unique_ptr<ShadowVolumes> m_pShadowVolumes;
    std::vector<TuningControl::CScopedHandler> m_ShadowVolumeHandlers;
    bool m_bWater = true;
    CRotationModifier m_WheelRotation;
    CNoiseRotation m_BoatRotationNoise;
    CNoiseTranslation m_BoatTranslationNoise;
    bool m_bFishAndBirds = true;

protected:
    // The texture sizes the shell asks for while the scene loads.
    class CTextureSizes : public Map::CTextureSizeModifier {
    public:
        void ModifyTextureSize(const std::string& name, int32_t& width, int32_t& height) override;
        CQuillfern* owner = nullptr;
    };
    // The scene's loading progress goes to the shell's loading screen.
    class CProgress : public Scene::CLoadingProgressHandler {
    public:
        void OnProgress(unsigned, unsigned) override { owner->OnLoadingProgress(); }
        CQuillfern* owner = nullptr;
    };
    CTextureSizes m_TextureSizes;
    CProgress m_Progress;

    void Step(const char* name);
    void TakeOutShadowProxies();
    void RemoveUnderwaterParts();
    void HideSunRayBillboards();

    // The sounds, owned here: the scene's sounds and the music player.
    std::unique_ptr<CApplicationSound> m_pSound;
    class SoundHost;
    std::shared_ptr<SoundHost> m_pSoundHost;
    bool m_bLoopsStarted = false;

    // Values read once on the first frame and kept for the run.
    struct FrameValues {
        bool read = false;
        float mipBias = 0.0f;
        D3DCOLOR ambient = 0;
        CFog fog;
    } m_Frame;
    // The shadow boxes taken out of the name map: the name map owns the
    // scene's objects, so these are freed here, before their scene goes.
    std::vector<GeomObject*> m_ShadowProxies;
    // The grass fog, read on its first frame and kept for the run.
    struct GrassFogValues {
        bool read = false;
        int mode = 0;
        float density = 0, start = 0, end = 0;
        D3DCOLOR color = 0;
    } m_GrassFog;
    GeomObject* m_pSkyObject = nullptr;
    bool m_bSkyLooked = false;
    GeomObject* m_pWheel = nullptr;
    bool m_bWheelLooked = false;
    Camera* m_pLastCamera = nullptr;
    bool m_bMusicStartPending = true;

    std::unique_ptr<Units::UnitController> m_pUnitController;
    std::vector<TUnitObjects> m_UnitObjects;
    Material* m_pSkinShadowMaterial = nullptr;
    std::vector<TuningControl::CScopedHandler> m_UnitSpeedHandlers;

    // The fish scene with its templates and groups; the bird flock and the
    // birds' objects, which are ours once they left the main scene.
    std::shared_ptr<Scene> m_pFishScene;
    std::vector<GeomObject*> m_FishTemplates;
    std::vector<std::unique_ptr<TFishGroup>> m_FishGroups;
    int m_FishCloneCounter = 1;
    TuningControl::CScopedHandler m_FishGroupsHandler;
    std::unique_ptr<BoidArea> m_pBirdFlock;
    std::vector<GeomObject*> m_BirdObjects;
    Material* m_pBirdMaterial = nullptr;
    bool m_bBirdsTaken = false;
    float* m_pBirdDebugKeys[2] = {nullptr, nullptr};
};
