// qf_valleyviews: renders every camera of the generated valley at one scene
// time with the player's own landscape application on the headless device,
// one PNG per camera.
//
//     qf_valleyviews <valley folder>[:<folder>...] <output folder> [width height] [seconds]
//
// Several content folders (the valley's and the villagers', say) are joined
// with ':' and searched in that order, as the player searches its resources.
// The application loads and wires the valley as the player does; then its
// frames run from time 0 to the given time in fixed steps (QF_VIEW_STEP
// seconds, 1/30 by default) through one camera, so that every animation,
// flight, wheel, water surface and particle is where a player started at the
// same moment would have it. The random generator is seeded with a constant,
// so the same time gives the same pictures. Then each camera is drawn at that
// time, standing at the start of its path. Settings: QF_VIEW_QUALITY sets
// "GraphicsQuality" (4 by default), QF_VIEW_PEOPLE sets "ShowPeople" (1);
// QF_VIEW_SIMPLE_WATER=1 shows the water's simple fallback (the run fails
// when a surface does not fall back).
// With people shown, four more views look at the villagers (the mill yard,
// the mill, the path and the pond) at the time and half a second later, so
// that their poses can be compared: unit_<view>_<seconds>s.png.
// The log goes to <output folder>/load.log; the exit status is 1 when it
// holds an error line.
#include <windows.h>
#include <d3d9.h>
#include <d3dx9.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CameraSelector.h"
#include "Engine/CRenderStateManager.h"
#include "Engine/Camera.h"
#include "Engine/DiskStorage.h"
#include "Engine/EffectManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Scene.h"
#include "Engine/Storage.h"
#include "Engine/Timer.h"
#include "Quillfern.h"
#include "SceneWriter.h"
#include "ShallowWater.h"
#include "Terrain.h"

namespace {

class ViewsApp : public CQuillfern {
public:
    ViewsApp() : CQuillfern("") {}
    void DrawLoadingScreen(unsigned) override {}

    // Only this camera is shown from now on, from the start of its path.
    void PinCamera(Camera* camera)
    {
        m_CameraSelector = CCameraSelector();
        TCameraInfo info;
        info.pCamera = camera;
        info.fShowTime = 1e30f;
        info.fSpeed = 1.0f;
        m_CameraSelector.AddCamera(info);
    }

    // One frame at time t that advances the frame-stepped parts (spray,
    // water ripples, flocks) by dt.
    void Frame(double t, double dt)
    {
        // The debug clock hands out its speed as the frame time.
        GetGlobalTimer()->SetSpeed(static_cast<float>(dt));
        GetGlobalTimer()->SetTime(static_cast<float>(t));
        UpdateFrame();
        m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, m_BackgroundColor, 1.0f, 0);
        m_pd3dDevice->BeginScene();
        RenderScene();
        m_pd3dDevice->EndScene();
    }
};

// A camera of the villagers' views: standing above the ground at `eye`
// (its z is the height over the ground there), looking at `at`.
std::unique_ptr<Camera> UnitCamera(const std::string& name, valley::Vec3 eye, valley::Vec3 at, float aspect)
{
    auto camera = std::make_unique<Camera>(name);
    const auto world =
        SceneWriter::CameraWorld({eye.x, eye.y, valley::GroundHeight(eye.x, eye.y) + eye.z}, {at.x, at.y, at.z});
    std::memcpy(&camera->worldMatrix, world.data(), sizeof(float) * 16);
    std::memcpy(&camera->localMatrix, world.data(), sizeof(float) * 16);
    const auto projection = SceneWriter::PerspectiveFovLH(0.6f, aspect, 2.0f, 15000.0f);
    std::memcpy(&camera->projection, projection.data(), sizeof(float) * 16);
    return camera;
}

std::vector<std::unique_ptr<Camera>> UnitCameras(float aspect)
{
    const valley::MillSite& mill = valley::Mill();
    const valley::Vec3 yard = mill.houseCenter + valley::Vec3(10, -55, 8);
    const valley::Pond& pond = valley::kPond;
    std::vector<std::unique_ptr<Camera>> cameras;
    cameras.push_back(UnitCamera("yard", yard + valley::Vec3(-60, -130, 70), yard, aspect));
    cameras.push_back(UnitCamera("mill", mill.houseCenter + valley::Vec3(70, -90, 40),
                                 mill.houseCenter + valley::Vec3(-10, -30, 8), aspect));
    cameras.push_back(UnitCamera("path", yard + valley::Vec3(140, -40, 45), yard + valley::Vec3(40, 10, 0), aspect));
    cameras.push_back(UnitCamera("pond", valley::Vec3(pond.x + 150, pond.y - 60, 30),
                                 valley::Vec3(pond.x, pond.y, valley::kLowerWater), aspect));
    return cameras;
}

double EnvNumber(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return end && *end == 0 && std::isfinite(value) ? value : fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4 && argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s <valley folder>[:<folder>...] <output folder> [width height] [seconds]\n",
                     argv[0]);
        return 2;
    }
    std::string in = argv[1], out = argv[2];
    const bool sized = argc >= 5;
    UINT width = sized ? (UINT)std::atoi(argv[3]) : 640, height = sized ? (UINT)std::atoi(argv[4]) : 480;
    const char* secondsText = argc == 4 ? argv[3] : argc == 6 ? argv[5] : "0";
    char* end = nullptr;
    const double seconds = std::strtod(secondsText, &end);
    if (width < 16 || height < 16 || width > 4096 || height > 4096) {
        std::fprintf(stderr, "qf_valleyviews: size out of range\n");
        return 2;
    }
    if (!end || *end != 0 || !(seconds >= 0.0) || seconds > 3600.0) {
        std::fprintf(stderr, "qf_valleyviews: the scene time is a number of seconds from 0 to 3600\n");
        return 2;
    }
    const double step = EnvNumber("QF_VIEW_STEP", 1.0 / 30.0);
    if (!(step >= 0.001 && step <= 0.25)) {
        std::fprintf(stderr, "qf_valleyviews: QF_VIEW_STEP is from 0.001 to 0.25 seconds\n");
        return 2;
    }

    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d)
        return 1;
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    IDirect3DDevice9* dev = nullptr;
    if (d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                          &dev) != D3D_OK) {
        std::fprintf(stderr, "qf_valleyviews: no device\n");
        return 1;
    }
    CRenderStateManager::GetInstance()->SetDevice(dev);
    SetDebugTimerMode();
    GetGlobalTimer()->SetTime(0);
    std::srand(1);

    LogPrint("qf_valleyviews: loading the valley from %s\n", in.c_str());
    std::vector<std::unique_ptr<Storage::CDiskStorage>> folders;
    for (size_t start = 0; start <= in.size();) {
        size_t colon = in.find(':', start);
        if (colon == std::string::npos)
            colon = in.size();
        if (colon > start) {
            folders.push_back(std::make_unique<Storage::CDiskStorage>());
            folders.back()->SetPath(in.substr(start, colon - start).c_str());
            GetMainStorage()->AddStorage(folders.back().get(), false);
        }
        start = colon + 1;
    }
    int written = 0;
    const bool people = EnvNumber("QF_VIEW_PEOPLE", 1) != 0;
    const bool simpleWater = EnvNumber("QF_VIEW_SIMPLE_WATER", 0) > 0;
    // With simple water asked for, the run fails unless every surface shows it.
    bool waterAsAsked = true;
    {
        // Outlives the application, which holds the camera it shows last.
        const std::vector<std::unique_ptr<Camera>> unitCameras =
            people ? UnitCameras(static_cast<float>(width) / static_cast<float>(height))
                   : std::vector<std::unique_ptr<Camera>>();
        ViewsApp app;
        app.m_pd3dDevice = dev;
        // The grass sizes its buffers by the device's limits, as the framework
        // gives them to the application when it makes the device.
        dev->GetDeviceCaps(&app.m_DeviceCaps);
        app.m_fAspectRatio = static_cast<float>(width) / static_cast<float>(height);
        app.m_Tuning.LoadFromResource();
        if (simpleWater) {
            // Render targets of a size no device makes: the water surfaces
            // fall back to simple water, as on a device that refuses them.
            for (const char* name : {"Water.RefractionTexture.Hi.Width", "Water.ReflectionTexture.Hi.Width"})
                app.m_Tuning.GetValueRef(name) = 1e6f;
        }
        app.DeclareSettings();
        app.m_Settings.GetItem("GraphicsQuality") =
            CSettingsItem(static_cast<int>(EnvNumber("QF_VIEW_QUALITY", 4)));
        app.m_Settings.GetItem("ShowPeople") = CSettingsItem(people ? 1 : 0);
        app.m_Settings.GetItem("DisableSound") = CSettingsItem(1);
        app.m_Settings.GetItem("DisableMusic") = CSettingsItem(1);
        app.InitScene();
        Scene* land = app.GetMainScene();
        if (simpleWater)
            for (const auto& water : app.m_pWater)
                if (water && water->GetWaterMode() != 0) {
                    std::printf("qf_valleyviews: %s is drawn in water mode %i, not as simple water\n",
                                water->GetWaterObject() ? water->GetWaterObject()->name.c_str() : "a water surface",
                                water->GetWaterMode());
                    waterAsAsked = false;
                }

        std::vector<Camera*> cameras;
        for (auto it = Scene::CRegexObjectIterator<Object>(land->GetObjectsByRegex(".*")); !it.AtEnd(); ++it)
            if ((*it)->GetType() == 2)
                cameras.push_back(static_cast<Camera*>(*it));
        if (!cameras.empty()) {
            // The run up to the time, through the first camera.
            app.PinCamera(cameras.front());
            const long steps = std::lround(seconds / step);
            for (long k = 0; k < steps; ++k)
                app.Frame(static_cast<double>(k) * step, k > 0 ? step : 0.0);
            // The last step lands exactly on the time; the views themselves
            // advance nothing, so every camera sees the same moment.
            app.Frame(seconds, steps > 0 ? seconds - static_cast<double>(steps - 1) * step : 0.0);
            auto shoot = [&](Camera* cam, double t, const std::string& name) {
                app.PinCamera(cam);
                app.Frame(t, 0.0);
                IDirect3DSurface9* bb = nullptr;
                if (dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb) == D3D_OK) {
                    const std::string path = out + "/" + name + ".png";
                    if (D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, bb, nullptr, nullptr) == D3D_OK)
                        ++written;
                    bb->Release();
                }
            };
            for (Camera* cam : cameras)
                shoot(cam, seconds, cam->name);
            // The villagers at the time and half a second on, in steps.
            for (int half = 0; half < 2 && !unitCameras.empty(); ++half) {
                const double t = seconds + 0.5 * half;
                if (half == 1) {
                    app.PinCamera(cameras.front());
                    const long more = std::lround(0.5 / step);
                    for (long k = 1; k <= more; ++k)
                        app.Frame(seconds + 0.5 * static_cast<double>(k) / static_cast<double>(more),
                                  0.5 / static_cast<double>(more));
                }
                for (const auto& cam : unitCameras) {
                    char name[64];
                    std::snprintf(name, sizeof(name), "unit_%s_%05.1fs", cam->name.c_str(), t);
                    shoot(cam.get(), t, name);
                }
            }
        }
        app.DeleteScene();
        app.DeleteSounds();
    }
    EffectManager::ReleaseInstance();
    for (auto& folder : folders)
        GetMainStorage()->RemoveStorage(folder.get());
    std::string log = g_Log.GetText();
    if (FILE* f = QfFopen((out + "/load.log").c_str(), "wb")) {
        std::fwrite(log.data(), 1, log.size(), f);
        std::fclose(f);
    }
    // Complaints of the loader, the materials and the features, as the
    // player would log them.
    int complaints = 0;
    size_t start = 0;
    while (start < log.size()) {
        size_t lineEnd = log.find('\n', start);
        if (lineEnd == std::string::npos)
            lineEnd = log.size();
        std::string line = log.substr(start, lineEnd - start);
        // Two lines every run of the player writes: the shadow projector is
        // no camera of the shots, and the optional music library is absent.
        const bool expected = line.find("FAILED to match camera name: Cam_shadow01") != std::string::npos ||
                              line.find("Loading bass library FAILED!") != std::string::npos;
        if (!expected && (line.find("ERROR") != std::string::npos || line.find("FAILED") != std::string::npos ||
                          line.find("Error") != std::string::npos)) {
            std::printf("%s\n", line.c_str());
            ++complaints;
        }
        start = lineEnd + 1;
    }
    std::printf("%d views at %.3f s in %s, %d error lines in the log\n", written, seconds, out.c_str(), complaints);
    CRenderStateManager::GetInstance()->SetDevice(nullptr);
    dev->Release();
    d3d->Release();
    return written > 0 && complaints == 0 && waterAsAsked ? 0 : 1;
}
