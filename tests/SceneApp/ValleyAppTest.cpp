// The landscape application on the generated valley, on the headless device:
// the loading order, frames at several times (different cameras, the fade
// between shots, the wheel at different angles), the boat's handlers and the
// scene's sounds heard through OpenAL's wave-file output.
#ifdef QF_HAVE_VALLEY

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <thread>

#include "../Graphics/GraphicsTestDevice.h"
#include "Engine/ApplicationSound.h"
#include "Engine/CRandomBlur.h"
#include "Engine/Camera.h"
#include "Engine/EffectManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Mesh.h"
#include "Engine/MusicPlayer.h"
#include "Engine/SystemUtils.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "Engine/SoundDevice.h"
#include "Engine/SoundObject.h"
#include "Engine/Timer.h"
#include "ProjectionShadows.h"
#include "Quillfern.h"
#include "ShadowVolumes.h"
#include "Unit.h"
#include "UnitController.h"
#include "UnitManager.h"

namespace {

std::string WavePath() { return "/tmp/qf-sceneapp-" + std::to_string(getpid()) + ".wav"; }

// OpenAL reads its configuration once, at its first use: the sounds of this
// program go to a wave file.
struct WaveOutput {
    WaveOutput()
    {
        const std::string conf = "/tmp/qf-sceneapp-" + std::to_string(getpid()) + ".conf";
        if (FILE* f = std::fopen(conf.c_str(), "w")) {
            std::fprintf(f,
                         "[general]\ndrivers = wave\nchannels = stereo\nsample-type = int16\nfrequency = 22050\n"
                         "hrtf = false\nstereo-mode = speakers\n[wave]\nfile = %s\n",
                         WavePath().c_str());
            std::fclose(f);
        }
        setenv("ALSOFT_CONF", conf.c_str(), 1);
        setenv("ALSOFT_DRIVERS", "wave", 1);
        setenv("ALSOFT_LOGLEVEL", "0", 1);
        m_Conf = conf;
    }
    ~WaveOutput()
    {
        std::remove(m_Conf.c_str());
        std::remove(WavePath().c_str());
    }
    std::string m_Conf;
} g_WaveOutput;

// The left channel of the wave file written so far (16-bit stereo).
std::vector<float> ReadWave()
{
    std::vector<float> left;
    FILE* f = std::fopen(WavePath().c_str(), "rb");
    if (!f)
        return left;
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    size_t at = 12;
    while (at + 8 <= bytes.size() && std::memcmp(&bytes[at], "data", 4) != 0)
        at += 8 + (bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 | bytes[at + 7] << 24);
    for (size_t p = at + 8; p + 4 <= bytes.size(); p += 4)
        left.push_back(static_cast<int16_t>(bytes[p] | bytes[p + 1] << 8) / 32768.0f);
    return left;
}

double Rms(const std::vector<float>& s, size_t from, size_t to)
{
    to = std::min(to, s.size());
    if (from >= to)
        return 0.0;
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

class TestQuillfern : public CQuillfern {
public:
    TestQuillfern() : CQuillfern("") {}
    void DrawLoadingScreen(unsigned) override { ++progressCalls; }
    const CRandomBlur* ShadowBlur() const { return m_pShadowBlur.get(); }
    int progressCalls = 0;
};

class ValleyApp : public graphics_test::DeviceTest {
protected:
    UINT Width() const override { return 160; }
    UINT Height() const override { return 120; }
    bool StartInScene() const override { return false; }

    void SetUp() override
    {
        graphics_test::DeviceTest::SetUp();
        // The application's timers start from the global clock as earlier
        // tests left it; the frames here run from 10 s on.
        GetGlobalTimer()->SetTime(0.0f);
        app.reset(new TestQuillfern());
        app->m_pd3dDevice = dev;
        app->m_fAspectRatio = 160.0f / 120.0f;
        app->m_Tuning.LoadFromResource();
        app->DeclareSettings();
        app->m_pStepRecord = &steps;
    }
    void TearDown() override
    {
        if (app) {
            app->DeleteScene();
            app->DeleteSounds();
            ReleaseDirectSound();
            app.reset();
        }
        EffectManager::ReleaseInstance();
        graphics_test::DeviceTest::TearDown();
    }
    // One frame at global time t, as the frame loop runs it.
    graphics_test::Image Frame(double t)
    {
        GetGlobalTimer()->SetTime(static_cast<float>(t));
        app->UpdateFrame();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, app->m_BackgroundColor, 1.0f, 0);
        dev->BeginScene();
        app->RenderScene();
        dev->EndScene();
        return ReadBack();
    }
    static double Difference(const graphics_test::Image& a, const graphics_test::Image& b)
    {
        double sum = 0;
        for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
            sum += std::abs(a.pixels[i].r - b.pixels[i].r) + std::abs(a.pixels[i].g - b.pixels[i].g) +
                   std::abs(a.pixels[i].b - b.pixels[i].b);
        return sum / (3.0 * std::max<size_t>(1, a.pixels.size()));
    }

    std::unique_ptr<TestQuillfern> app;
    std::vector<std::string> steps;
};

}  // namespace

TEST_F(ValleyApp, LoadsInOrderThenShotsFadeCutAndTheWheelTurns)
{
    const size_t logStart = g_Log.GetText().size();
    ASSERT_EQ(S_OK, app->InitScene());
    std::vector<std::string> expected = {"ApplyQualityFlags", "ParseAhead", "LoadScene", "InitCameras",
                                         "InitSkybox", "InitGrass", "SunRays", "BackgroundColor", "BindTuning",
                                         "InitUnits", "InitShadowVolumes", "ShadowProxies", "InitWaterfall",
                                         "InitWater", "InitLeaves", "InitFish", "InitBirds", "InitWaterParticles",
                                         "InitWheel", "InitBoat", "InitSounds", "Underwater"};
    // The projected shadows are set up from graphics quality 2 on.
    if (SceneRules::ComputeQualityFlags(app->m_Settings.GetItem("GraphicsQuality").GetInt(), 1).projectionShadows)
        expected.insert(expected.begin() + 9, "InitProjectionShadows");
    EXPECT_EQ(expected, steps);
    const std::string log = g_Log.GetText().substr(logStart);
    size_t at = 0;
    for (const char* line : {"Loading scene...\n", "Init cameras\n", "Init skybox\n", "Loading Skybox2048.sss\n",
                             "Init sun rays\n", "Init waterfall\n", "Init water\n", "Init leaves\n", "Init fish\n",
                             "Init birds\n",
                             "Init sounds\n"}) {
        const size_t found = log.find(line, at);
        ASSERT_NE(std::string::npos, found) << line;
        at = found + 1;
    }
    EXPECT_GT(app->progressCalls, 100) << "the loading screen follows the records";

    Scene* scene = app->GetMainScene();
    ASSERT_NE(nullptr, scene);
    // Tuning text values reached their places.
    EXPECT_EQ(D3DCOLOR_ARGB(255, 193, 183, 216), app->m_BackgroundColor);
    // The shadow boxes left the name map, the sun-ray billboards and the
    // underwater objects the render list; the sky writes no depth.
    EXPECT_EQ(nullptr, scene->GetGeomObject("House_Box01"));
    EXPECT_EQ(nullptr, scene->GetGeomObject("Shadow_Box01"));
    auto inQueue = [scene](GeomObject* o) {
        for (size_t i = 0; i < scene->renderQueue.GetSize(); ++i)
            for (int p = 0; p < o->GetPartCount(); ++p)
                if (scene->renderQueue.GetEntry(i) == o->GetPart(p))
                    return true;
        return false;
    };
    int underwater = 0;
    for (auto it = Scene::CRegexObjectIterator<GeomObject>(scene->GetObjectsByRegex(".*underwater.*")); !it.AtEnd();
         ++it, ++underwater)
        EXPECT_FALSE(inQueue(*it)) << (*it)->name;
    EXPECT_GT(underwater, 0);
    for (auto it = Scene::CRegexObjectIterator<GeomObject>(scene->GetObjectsByRegex("bb_Ray.*")); !it.AtEnd(); ++it) {
        EXPECT_FALSE(inQueue(*it)) << (*it)->name;
        EXPECT_FALSE((*it)->visible);
    }
    GeomObject* grass = scene->GetGeomObject("Grass_Surface01");
    ASSERT_NE(nullptr, grass);
    EXPECT_FALSE(inQueue(grass));
    EXPECT_FALSE(grass->visible);
    GeomObject* sky = app->GetSkyScene()->GetGeomObject("Skybox01");
    ASSERT_NE(nullptr, sky);
    EXPECT_EQ(0u, sky->zWriteEnable);

    // The cameras of the valley all reached the selector.
    size_t cameras = 0;
    for (auto& list : app->m_CameraSelector.lists)
        for (size_t g = 0; g < list->GetCount(); ++g)
            cameras += (*list)[g]->GetCount();
    EXPECT_GE(cameras, 30u);

    GeomObject* wheel = scene->GetGeomObject("Wheel01");
    ASSERT_NE(nullptr, wheel);
    Map* light = wheel->GetMesh(0)->GetMaterial()->GetMapSet().GetMap(6);
    ASSERT_NE(nullptr, light);
    ASSERT_GT(light->GetFrameCount(), 1u);

    // Frames: the first shot fades in, stands, fades out and cuts to a camera
    // of the other list.
    const double t0 = 10.0;
    const graphics_test::Image black = Frame(t0);
    Camera* first = scene->currentCamera;
    ASSERT_NE(nullptr, first);
    EXPECT_LT(app->m_fFadeLevel, 0.01f) << "a shot starts black";
    const float show = app->m_CameraSelector.GetShowTime();
    EXPECT_GE(show, 30.0f);
    Frame(t0 + 0.5);
    EXPECT_NEAR(0.5f, app->m_fFadeLevel, 0.02f);
    const D3DXMATRIX wheelAt1 = wheel->worldMatrix;
    const int frameAt1 = light->GetFixedFrame();
    const graphics_test::Image inShot = Frame(t0 + 5.0);
    EXPECT_FLOAT_EQ(1.0f, app->m_fFadeLevel);
    EXPECT_EQ(first, scene->currentCamera);
    EXPECT_NE(0, std::memcmp(&wheelAt1, &wheel->worldMatrix, sizeof(D3DXMATRIX))) << "the wheel turned";
    EXPECT_NE(frameAt1, light->GetFixedFrame()) << "its light map follows the turn";
    // A picture of the valley: not the clear colour everywhere.
    EXPECT_GT(Difference(black, inShot), 1.0);
    Frame(t0 + show - 0.5);
    EXPECT_NEAR(0.5f, app->m_fFadeLevel, 0.02f) << "the shot fades out";
    const graphics_test::Image second = Frame(t0 + show + 3.0);
    Camera* next = scene->currentCamera;
    ASSERT_NE(nullptr, next);
    EXPECT_NE(first, next);
    EXPECT_TRUE(next->name.find("s_") != std::string::npos) << "the second shot comes from the s list: "
                                                            << next->name;
    EXPECT_GT(Difference(inShot, second), 3.0) << "another camera shows another picture";

    // The boat follows its handlers: a strength switches its axis on.
    const float before = app->m_BoatRotationNoise.strength[1];
    EXPECT_EQ(0.0f, before);
    EXPECT_FALSE(app->m_BoatRotationNoise.channelEnabled[1]);
    app->m_Tuning.GetValueRef("Boat.NoiseRotation.Strength.y") = 0.05f;
    app->m_Tuning.CallChangeHandlers("Boat.NoiseRotation.Strength.y");
    EXPECT_TRUE(app->m_BoatRotationNoise.channelEnabled[1]);
    app->m_Tuning.GetValueRef("Boat.NoiseRotation.Strength.y") = 0.0f;
    app->m_Tuning.CallChangeHandlers("Boat.NoiseRotation.Strength.y");
    EXPECT_TRUE(app->m_BoatRotationNoise.channelEnabled[1]) << "an axis once on stays on";
    // The wheel stops at speed 0.
    app->m_Tuning.GetValueRef("Wheel.RotationSpeed") = 0.0f;
    app->m_Tuning.CallChangeHandlers("Wheel.RotationSpeed");
    EXPECT_TRUE(app->m_WheelRotation.stopped);

    // The widescreen key gives every camera the emulated aspect ratio.
    app->m_bWideMonitor = false;
    app->m_bWidescreenEmulation = false;
    app->HandleHotKey('W');
    ASSERT_TRUE(app->m_bWidescreenEmulation);
    EXPECT_FLOAT_EQ(app->m_fTargetAspectRatio, first->aspectRatio);
    EXPECT_FLOAT_EQ(app->m_fTargetAspectRatio, next->aspectRatio);

    // Debug labels on every geometric object, and off again.
    app->m_Tuning.GetValueRef("Debug.DrawLabels") = 1.0f;
    app->OnValueChanged("Debug.DrawLabels", 1.0f);
    EXPECT_EQ(9u, wheel->debugFlags & 9u);
    app->m_Tuning.GetValueRef("Debug.DrawLabels") = 0.0f;
    app->OnValueChanged("Debug.DrawLabels", 0.0f);
    EXPECT_EQ(0u, wheel->debugFlags & 9u);
}

TEST_F(ValleyApp, AtHighQualityTheFoliageSwaysAndTheSunShaftsTakeTheirOwnList)
{
    app->m_Settings.GetItem("GraphicsQuality") = CSettingsItem(4);
    ASSERT_EQ(S_OK, app->InitScene());
    Scene* scene = app->GetMainScene();

    // Every numbered shaft is a ray with a material of its own, drawn from
    // the rays' list and hidden until the first frame switches it on.
    SunRays* rays = app->GetSunRays();
    ASSERT_NE(nullptr, rays);
    EXPECT_EQ(84u, rays->GetRays().size());
    EXPECT_EQ(84u, app->GetSunRayRenderList().size());
    std::set<Material*> materials;
    for (const SunRay& ray : rays->GetRays()) {
        Material* material = ray.object->GetMesh(0)->GetMaterial();
        EXPECT_EQ(material->GetName(), "Ray01_mat_" + ray.object->name);
        EXPECT_TRUE(material->GetMapSet().IsPresent(SlotDiffuseAlpha)) << ray.object->name;
        materials.insert(material);
        EXPECT_FALSE(ray.object->visible);
        EXPECT_NEAR(0.151f, ray.maxOpacity, 1e-5f);
        EXPECT_EQ(10.0f, ray.hideDistanceMin);
    }
    EXPECT_EQ(84u, materials.size());
    EXPECT_EQ(70, rays->GetRayCountMin());
    EXPECT_EQ(100, rays->GetRayCountMax());

    // Both leaf kinds found their foliage; it left the scene for the leaves
    // with the kind's values and the programs of the tuning text's fog.
    LeavesController* leaves = app->GetLeavesController();
    ASSERT_NE(nullptr, leaves);
    ASSERT_EQ(2u, app->m_LeavesList.size());
    EXPECT_EQ("Tree", app->m_LeavesList[0].name);
    EXPECT_EQ("Fir", app->m_LeavesList[1].name);
    size_t listed = 0;
    for (const LeavesGroup& kind : app->m_LeavesList)
        for (GeomObject* object : kind.objects) {
            ++listed;
            Leaves* one = leaves->FindLeaves(object->name);
            ASSERT_NE(nullptr, one) << object->name;
            EXPECT_EQ(nullptr, scene->GetGeomObject(object->name));
            EXPECT_NE(nullptr, one->GetVertexShader()) << object->name;
            EXPECT_FLOAT_EQ(kind.name == "Tree" ? 0.6f : 0.0f, one->waveDistortX.x) << object->name;
        }
    EXPECT_GT(listed, 50u);
    EXPECT_EQ(listed, leaves->GetLeavesCount());
    EXPECT_EQ(2, leaves->GetFogParameters().mode);

    // A bright fog colour is held at 255, not wrapped to dark; a new fog
    // mode gives every leaves that mode's program.
    Leaves* oak = leaves->GetLeaves(0);
    IDirect3DVertexShader9* squared = oak->GetVertexShader();
    app->m_Tuning.GetValueRef("Fog.ColorR") = 1.5f;
    app->m_Tuning.GetValueRef("Fog.Mode") = 1.0f;
    app->m_Tuning.CallChangeHandlers("Fog.ColorR");
    EXPECT_EQ(0xFFu, (leaves->GetFogParameters().color >> 16) & 0xFF);
    EXPECT_EQ(1, leaves->GetFogParameters().mode);
    EXPECT_NE(nullptr, oak->GetVertexShader());
    EXPECT_NE(squared, oak->GetVertexShader());

    Frame(10.0);
    EXPECT_EQ(71u, rays->GetActiveCount());
    const graphics_test::Image first = Frame(10.5);
    EXPECT_FALSE(first.pixels.empty());

    // The handlers go with the leaves and the rays: changes after the scene
    // has gone reach nothing that was freed.
    const char* keys[] = {"SunRays.MaxOpacity", "SunRays.LifeTime.Min", "SunRays.HideCameraDistance.Max",
                          "Fog.Mode",           "Fog.Density",          "Leaves.Tree.WaveFrequency",
                          "Leaves.Fir.WaveDistortX.X"};
    for (const char* key : keys)
        EXPECT_GT(app->m_Tuning.CallChangeHandlers(key), 0u) << "the scene listens to " << key;
    app->DeleteScene();
    EXPECT_EQ(nullptr, app->GetSunRays());
    EXPECT_EQ(nullptr, app->GetLeavesController());
    for (const char* key : keys) {
        app->m_Tuning.GetValueRef(key) += 1.0f;
        EXPECT_EQ(0u, app->m_Tuning.CallChangeHandlers(key)) << "a handler of the gone scene ran for " << key;
    }
}

TEST_F(ValleyApp, WithoutPeopleOrSoundTheBoatHidesAndTheProgressCountsOnlyRecords)
{
    app->m_Settings.GetItem("ShowPeople") = CSettingsItem(0);
    app->m_Settings.GetItem("DisableSound") = CSettingsItem(1);
    app->m_Settings.GetItem("DisableMusic") = CSettingsItem(1);
    ASSERT_EQ(S_OK, app->InitScene());
    EXPECT_FALSE(app->m_bUnits);
    EXPECT_FALSE(app->m_bProjectionShadows);
    Scene* scene = app->GetMainScene();
    GeomObject* boat = scene->GetGeomObject("Boat01");
    ASSERT_NE(nullptr, boat);
    EXPECT_FALSE(boat->visible);
    for (Object* child : boat->children) {
        if (child->GetType() == 0) {
            EXPECT_FALSE(static_cast<GeomObject*>(child)->visible) << child->name;
        }
    }
    EXPECT_TRUE(boat->modifiers.empty()) << "no rocking for a hidden boat";
    EXPECT_FALSE(app->m_BoatRotationNoise.channelEnabled[0]) << "no boat handler was bound";
    // The progress total is the records of the parsed files alone: the
    // same files parsed again give the same count.
    Scene probe(nullptr);
    unsigned records = probe.ParseSceneFile("Quillfern.SSS") + probe.ParseSceneFile("Skybox2048.sss") +
                       probe.ParseSceneFile("swans&ducks.SSS") + probe.ParseSceneFile("units.SSS");
    EXPECT_GT(records, 100u);
    EXPECT_EQ(records, app->m_uProgressTotal);
    // The shadow boxes are taken out without the people too.
    EXPECT_EQ(nullptr, scene->GetGeomObject("House_Box01"));
    EXPECT_EQ(nullptr, app->m_pRiverSound[0]);
    // Frames run without sounds or people.
    Frame(10.0);
    EXPECT_NE(nullptr, scene->currentCamera);
}

TEST_F(ValleyApp, TheRiverIsLouderNearItsDummy)
{
    ASSERT_EQ(S_OK, app->InitScene());
    // OpenAL's wave back end is this program's sound device.
    ASSERT_NE(nullptr, g_pDS) << "no sound device on OpenAL's wave output";
    Scene* scene = app->GetMainScene();
    Object* dummy = scene->GetObject("Dummy_sound_river01");
    ASSERT_NE(nullptr, dummy);
    ASSERT_NE(nullptr, app->m_pRiverSound[0]);
    ASSERT_EQ(dummy, app->m_pRiverSound[0]->GetPositionSource());
    Frame(10.0);  // starts the loops
    ASSERT_TRUE(app->m_pRiverSound[0]->IsPlaying());
    // Only the river and the falls: the bed and the animals would mask them.
    app->m_pAmbientSound->Stop();
    app->ApplySoundVolume(100);

    Camera probe("ListenerProbe");
    auto listenAt = [&](const D3DXVECTOR3& at) {
        D3DXMatrixTranslation(&probe.worldMatrix, at.x, at.y, at.z);
        scene->currentCamera = &probe;
        app->UpdateSounds();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const size_t from = ReadWave().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        const std::vector<float> wave = ReadWave();
        return Rms(wave, from, wave.size());
    };
    const float* p = dummy->GetPosition();
    const double near = listenAt(D3DXVECTOR3(p[0], p[1], p[2] + 5));
    const double far = listenAt(D3DXVECTOR3(p[0] - 6000, p[1] - 6000, p[2] + 3000));
    RecordProperty("near", std::to_string(near));
    RecordProperty("far", std::to_string(far));
    EXPECT_GT(near, 0.002) << "the river is heard at its dummy";
    EXPECT_GT(near, 4 * far) << "near " << near << " far " << far;
    scene->currentCamera = nullptr;
}

// The framework's monitor power-off message silences the music with the
// sounds; power on gives it back its stored volume.
TEST_F(ValleyApp, MonitorPowerOffSilencesTheMusic)
{
    ASSERT_EQ(S_OK, app->InitScene());
    CMusicPlayer* music = app->GetSound() ? app->GetSound()->m_pMusicPlayer : nullptr;
    ASSERT_TRUE(app->m_bMusicOn) << "no music on OpenAL's wave output";
    ASSERT_NE(nullptr, music);
    if (music->GetTracks().empty()) {
        // Without the generated music a sound of the scene stands in.
        CMusicPlayer::TrackDesc track;
        track.name = "cuckoo01.ogg";
        track.kind = 1;
        track.maxVolume = 100;
        ASSERT_TRUE(music->AddTrack(track));
    }
    // The frames start the music while the application's clock is below
    // 3 s; a slow load may have passed that already.
    Frame(0.5);
    if (music->GetCurrentIndex() < 0)
        music->Play(true, false);
    Frame(1.0);
    const int current = music->GetCurrentIndex();
    ASSERT_GE(current, 0);
    ASSERT_LT(static_cast<size_t>(current), music->GetTracks().size());
    CMusicPlayer::CTrack* track = music->GetTracks()[current];
    track->SetVolume(50);
    app->OnUserMessage(nullptr, WM_USER, 1, 0);
    EXPECT_EQ(0u, track->GetVolume());
    app->OnUserMessage(nullptr, WM_USER, 0, 0);
    EXPECT_GT(track->GetVolume(), 0u);
}

TEST_F(ValleyApp, ValuesBeyondTheFloatRangeLeaveWheelAndBoatMoving)
{
    // The tuning text reads numbers past the float range as infinity. Timers
    // driven at an infinite speed would hold no number for good, so the wheel
    // and the boat would be lost even after the value is set back.
    ASSERT_EQ(S_OK, app->InitScene());
    Scene* scene = app->GetMainScene();
    GeomObject* wheel = scene->GetGeomObject("Wheel01");
    GeomObject* boat = scene->GetGeomObject("Boat01");
    ASSERT_NE(nullptr, wheel);
    ASSERT_NE(nullptr, boat);
    Frame(10.0);
    const char* names[] = {"Wheel.RotationSpeed", "Boat.NoiseRotation.Frequency.x", "Boat.NoiseRotation.Strength.x",
                           "Boat.NoiseTranslation.Frequency.z", "Boat.NoiseTranslation.Strength.z"};
    const float infinity = std::numeric_limits<float>::infinity();
    for (float hostile : {infinity, -infinity, std::numeric_limits<float>::quiet_NaN()}) {
        std::vector<float> kept;
        for (const char* name : names) {
            kept.push_back(app->m_Tuning.GetValueRef(name));
            app->m_Tuning.GetValueRef(name) = hostile;
            app->m_Tuning.CallChangeHandlers(name);
        }
        Frame(11.0);
        Frame(11.5);
        for (size_t i = 0; i < kept.size(); ++i) {
            app->m_Tuning.GetValueRef(names[i]) = kept[i];
            app->m_Tuning.CallChangeHandlers(names[i]);
        }
        Frame(12.0);
        const D3DXMATRIX wheelBefore = wheel->worldMatrix;
        Frame(13.0);
        for (const D3DXMATRIX* m : {&wheel->worldMatrix, &boat->worldMatrix})
            for (int i = 0; i < 16; ++i)
                ASSERT_TRUE(std::isfinite(static_cast<const float*>(*m)[i])) << hostile;
        EXPECT_NE(0, std::memcmp(&wheelBefore, &wheel->worldMatrix, sizeof(D3DXMATRIX))) << "the wheel turns again";
    }
}

TEST_F(ValleyApp, APlaylistOfMissingAndBrokenFilesNeitherStopsNorFloodsThePlayer)
{
    // The playlist names a missing file, a folder, an empty Ogg file, an Ogg
    // file that holds no Ogg data and a file for the general player that
    // holds nothing it could play.
    const std::string folder = std::string(std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "/tmp") +
                               "/playlist-" + std::to_string(getpid());
    ASSERT_EQ(0, system(("mkdir -p '" + folder + "/album.ogg'").c_str()));
    auto write = [&](const char* name, const std::string& bytes) {
        FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    write("empty.ogg", "");
    write("noise.ogg", std::string(70000, 'O') + "ggS");
    write("noise.mp3", std::string(5000, '\xff'));
    const std::string list = folder + "/missing.ogg\n" + folder + "/album.ogg\n" + folder + "/empty.ogg\n" + folder +
                             "/noise.ogg\n" + folder + "/noise.mp3\n";
    const std::string key = "Software\\Tarvexa\\" + app->m_strScreensaverName;
    ASSERT_EQ(S_OK, WriteRegistryString(HKEY_LOCAL_MACHINE, key.c_str(), "PlayList", list, true));
    app->m_Settings.GetItem("UsePlaylist") = CSettingsItem(1);
    ASSERT_EQ(S_OK, app->InitScene());
    CMusicPlayer* music = app->GetSound() ? app->GetSound()->m_pMusicPlayer : nullptr;
    ASSERT_TRUE(app->m_bMusicOn) << "no music on OpenAL's wave output";
    ASSERT_NE(nullptr, music);
    // The player refuses what it cannot open; the music start finds an
    // empty list or broken tracks, and the frames go on.
    EXPECT_LE(music->GetTracks().size(), 4u);
    const size_t logStart = g_Log.GetText().size();
    for (int i = 0; i < 40; ++i)
        Frame(0.5 + i * 0.25);
    const std::string log = g_Log.GetText().substr(logStart);
    // Each broken track may be reported, but not frame after frame.
    size_t lines = 0;
    for (char c : log)
        lines += c == '\n';
    EXPECT_LT(lines, 40u) << log.substr(0, 2000);
    system(("rm -rf '" + folder + "'").c_str());
}

TEST_F(ValleyApp, HostileTuningValuesLeaveTheFramesRunning)
{
    // Values a tuning text or the tuning editor can hold: no value, zero,
    // negative, no number and beyond the float range.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<const char*, float> values[] = {
        {"Fog.Mode", -5.0f},
        {"Fog.Density", nan},
        {"Ambient.r", nan},
        {"Ambient.g", -inf},
        {"MipMapLODBias", nan},
        {"BackgroundColor.R", inf},
        {"BackgroundColor.G", nan},
        {"CameraSelector.BlackTime", 0.0f},
        {"Sounds.Ambient.MaxVolume", inf},
        {"Sounds.River1.MinDistance", nan},
        {"Sounds.River1.MaxDistance", -1.0f},
        {"Sounds.Woodpecker.MinTime", -inf},
        {"Sounds.Woodpecker.MaxTime", nan},
        {"Sounds.Woodpecker.NumSimultaneousSounds", 1e30f},
        {"Sounds.Cuckoo.NumSimultaneousSounds", -3.0f},
        {"Sounds.Cuckoo.MaxLoopRange", nan},
        {"Sounds.RolloffFactor", nan},
    };
    for (const auto& v : values)
        app->m_Tuning.GetValueRef(v.first) = v.second;
    ASSERT_EQ(S_OK, app->InitScene());
    for (int i = 0; i < 30; ++i)
        Frame(10.0 + i * 0.5);
    EXPECT_NE(nullptr, app->GetMainScene()->currentCamera);
    EXPECT_LE(app->m_WoodpeckerPlayer.playing.size(), app->m_WoodpeckerPlayer.sounds.GetCount());
    EXPECT_EQ(0u, app->m_CuckooPlayer.timers.size());
    // A change of a sound value applies them all again.
    app->OnValueChanged("Sounds.Cuckoo.MinTime", 0.0f);
    Frame(30.0);
}

TEST_F(ValleyApp, VillagersCastProjectedShadowsAndShadeBoxesFadeThem)
{
    app->m_Settings.GetItem("GraphicsQuality") = CSettingsItem(2);
    app->m_Settings.GetItem("ShowPeople") = CSettingsItem(1);
    app->m_Settings.GetItem("DisableSound") = CSettingsItem(1);
    // Small targets keep the software rasteriser quick.
    app->m_Tuning.GetValueRef("Shadow.Texture.Width") = 256.0f;
    app->m_Tuning.GetValueRef("Shadow.Texture.Height") = 256.0f;
    app->m_Tuning.GetValueRef("Shadow.Blur.ResultTextureSize") = 128.0f;
    ASSERT_EQ(S_OK, app->InitScene());
    ASSERT_TRUE(app->m_bProjectionShadows);
    Scene* scene = app->GetMainScene();

    // The receivers: copies of the listed objects, owned by the application
    // and outside the scene, without light maps; checked with them in place.
    ProjectionShadows* projection = app->GetProjectionShadows();
    ASSERT_NE(nullptr, projection);
    EXPECT_TRUE(projection->IsEnabled());
    std::vector<std::string> listed, names;
    ReadStringList("shadowed.txt", listed);
    for (const std::string& name : listed)
        if (scene->GetGeomObject(name))
            names.push_back(name);
    ASSERT_GE(names.size(), 5u);
    ASSERT_EQ(names.size(), projection->GetShadowedObjects().size());
    for (size_t i = 0; i < names.size(); ++i) {
        GeomObject* copy = projection->GetShadowedObjects()[i];
        EXPECT_EQ(names[i] + "ShadowedObject", copy->name);
        EXPECT_EQ(nullptr, scene->GetGeomObject(copy->name));
        for (Mesh* mesh : copy->meshes) {
            EXPECT_FALSE(mesh->GetMaterial()->IsMapPresent(SlotLight)) << copy->name;
            EXPECT_TRUE(scene->GetGeomObject(names[i])->GetMesh(0)->GetMaterial()->IsMapPresent(SlotLight));
        }
    }

    // The shade boxes: three "Shadow" boxes, one "House" box, and every
    // villager linked to his entry.
    ShadowVolumes* volumes = app->GetShadowVolumes();
    ASSERT_NE(nullptr, volumes);
    ASSERT_EQ(2u, volumes->GetGroupCount());
    EXPECT_EQ(3u, volumes->GetGroup(0).size());
    EXPECT_EQ(1u, volumes->GetGroup(1).size());
    ASSERT_FALSE(app->GetUnitObjects().empty());
    for (const auto& record : app->GetUnitObjects()) {
        ASSERT_NE(nullptr, record.unit.Get());
        ASSERT_NE(nullptr, record.shadowLink) << record.unit.Get()->GetName();
        EXPECT_EQ(record.unit.Get()->GetGeomObject(), record.shadowLink->object);
    }
    EXPECT_FLOAT_EQ(2.0f, volumes->GetFadeTime(1));
    app->m_Tuning.GetValueRef("ShadowVolumes.FadeTime_01") = 0.7f;
    app->m_Tuning.CallChangeHandlers("ShadowVolumes.FadeTime_01");
    EXPECT_FLOAT_EQ(0.7f, volumes->GetFadeTime(0));
    EXPECT_FLOAT_EQ(2.0f, volumes->GetFadeTime(1));

    // The silhouettes: the projector sees villagers, drawn darker than the
    // mid-grey that means no shadow.
    Frame(10.0);
    Frame(10.5);
    IDirect3DSurface9* surface = nullptr;
    ASSERT_NE(nullptr, app->m_ShadowTexture.GetTexture());
    ASSERT_EQ(D3D_OK, app->m_ShadowTexture.GetTexture()->GetSurfaceLevel(0, &surface));
    const graphics_test::Image silhouettes = ReadSurface(surface);
    surface->Release();
    size_t grey = 0, dark = 0;
    for (const auto& p : silhouettes.pixels) {
        grey += p.Near(127, 127, 127, 1);
        dark += p.r < 100 && p.g < 100 && p.b < 100;
    }
    EXPECT_GT(grey, silhouettes.pixels.size() * 9 / 10);
    EXPECT_GT(dark, 0u) << "no villager in the projector's view";

    // A script may delete its units at any frame: their records see them
    // gone, and their objects, hidden but still in the scene, cast nothing.
    Units::UnitManager* manager = app->GetUnitController()->GetUnitManager();
    ASSERT_NE(nullptr, manager);
    while (manager->GetUnitCount() > 0)
        manager->DeleteUnit(manager->GetUnitByIndex(0)->GetName());
    for (const auto& record : app->GetUnitObjects())
        EXPECT_EQ(nullptr, record.unit.Get());
    Frame(10.75);
    ASSERT_EQ(D3D_OK, app->m_ShadowTexture.GetTexture()->GetSurfaceLevel(0, &surface));
    const graphics_test::Image empty = ReadSurface(surface);
    surface->Release();
    for (const auto& p : empty.pixels)
        ASSERT_TRUE(p.Near(127, 127, 127, 1)) << "a deleted villager still casts a shadow";
    // Nor do they keep a part of the shadow image in the blur.
    ASSERT_NE(nullptr, app->ShadowBlur());
    EXPECT_EQ(0, app->ShadowBlur()->GetLastDrawnArea());

    // A second set-up replaces both: the first ones' handlers go with them
    // (the boxes left the scene after loading, so the new record has none).
    app->InitShadowVolumes();
    app->InitProjectionShadows();
    ASSERT_NE(nullptr, app->GetShadowVolumes());
    EXPECT_EQ(0u, app->GetShadowVolumes()->GetGroupCount());
    app->m_Tuning.GetValueRef("ShadowVolumes.MinFactor_02") = 0.6f;
    app->m_Tuning.CallChangeHandlers("ShadowVolumes.MinFactor_02");
    app->m_Tuning.CallChangeHandlers("ShadowVolumes.FadeTime_01");
    app->m_Tuning.CallChangeHandlers("Shadow.Blur.TotalBlur");
    app->m_Tuning.CallChangeHandlers("Shadow.DepthBias");
    EXPECT_FLOAT_EQ(app->m_Tuning.GetValueRef("Shadow.DepthBias"), app->GetProjectionShadows()->GetDepthBias());
    Frame(11.0);

    // Without its projector nothing could be drawn: the feature goes off, and
    // no silhouettes are rendered and blurred for nothing.
    Camera* projector = scene->GetCamera("Cam_shadow01");
    ASSERT_NE(nullptr, projector);
    scene->RemoveObject(projector);
    const size_t logStart = g_Log.GetText().size();
    app->InitProjectionShadows();
    delete projector;
    EXPECT_FALSE(app->m_bProjectionShadows);
    EXPECT_NE(std::string::npos, g_Log.GetText().find("ERROR: Trying to add NULL as proj camera for projection "
                                                      "shadows\n", logStart));
    Frame(11.5);
}

#endif  // QF_HAVE_VALLEY
