// qf_unitviews: the villagers at work, rendered headless. Loads the generated
// valley and the units into one scene, runs the unit scripts with a fixed
// clock up to a scene time, and writes views of the mill yard, the path and
// the pond at that time and half a second later.
//
//     qf_unitviews <valley folder> <units folder> <output folder> [seconds [width height]]
#include <d3d9.h>
#include <d3dx9.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Engine/CRenderStateManager.h"
#include "Engine/Camera.h"
#include "Engine/DiskStorage.h"
#include "Engine/FarObject.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/PatternMatch.h"
#include "Engine/Scene.h"
#include "Engine/Storage.h"
#include "Engine/Timer.h"
#include "Engine/TuningControl.h"
#include "SceneWriter.h"
#include "Terrain.h"
#include "Unit.h"
#include "UnitController.h"
#include "UnitManager.h"

namespace {

// A named camera placement: eye.z is a height above the ground at (eye.x, eye.y) and is added to
// GroundHeight when the view is rendered, while at is an absolute world point.
struct View {
    const char* name;
    valley::Vec3 eye, at;
};

// Clears to a fixed lilac, draws the sky scene, then the land scene, and saves the back buffer as
// a PNG at path; if GetBackBuffer fails, nothing is written and no message is given.
void Render(IDirect3DDevice9* dev, Scene& sky, Scene& land, Camera* camera, const std::string& path)
{
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(194, 184, 217), 1.0f, 0);
    dev->BeginScene();
    sky.currentCamera = camera;
    sky.Update();
    // Only depth is cleared between the two scenes, so the sky dome's depth never hides land
    // geometry and the sky stays behind everything.
    dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    land.currentCamera = camera;
    land.Update();
    dev->EndScene();
    IDirect3DSurface9* bb = nullptr;
    if (dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb) == D3D_OK) {
        D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, bb, nullptr, nullptr);
        bb->Release();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Four arguments give the folders, five add the time, and seven add width and height; six is
    // rejected because a width without a height is meaningless.
    if (argc != 4 && argc != 5 && argc != 7) {
        std::fprintf(stderr, "usage: %s <valley folder> <units folder> <output folder> [seconds [width height]]\n",
                     argv[0]);
        return 2;
    }
    const std::string valleyDir = argv[1], unitsDir = argv[2], out = argv[3];
    // atof gives 0 for text that is not a number, so a bad time becomes 0 s and still passes the
    // range check, while a bad size becomes 0 and is rejected.
    const float seconds = argc >= 5 ? static_cast<float>(std::atof(argv[4])) : 20.0f;
    const UINT width = argc == 7 ? static_cast<UINT>(std::atoi(argv[5])) : 640;
    const UINT height = argc == 7 ? static_cast<UINT>(std::atoi(argv[6])) : 480;
    // The time test is written as a negation so that a NaN time also fails.
    if (width < 16 || height < 16 || width > 4096 || height > 4096 || !(seconds >= 0 && seconds < 3600)) {
        std::fprintf(stderr, "qf_unitviews: size or time out of range\n");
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
    if (d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev) !=
        D3D_OK) {
        std::fprintf(stderr, "qf_unitviews: no device\n");
        return 1;
    }
    CRenderStateManager::GetInstance()->SetDevice(dev);
    // The clock is fixed: the update loop below counts 30 updates per second of scene time, so
    // these settings and that factor of 30 must change together.
    SetDebugTimerMode();
    GetGlobalTimer()->SetTime(0);
    GetGlobalTimer()->SetSpeed(1.0f / 30.0f);

    Storage::CDiskStorage valleyFolder, unitsFolder;
    valleyFolder.SetPath(valleyDir.c_str());
    unitsFolder.SetPath(unitsDir.c_str());
    // Scene names given to LoadScene are looked up in both folders; the folders are removed again
    // only after every scene has been destroyed.
    GetMainStorage()->AddStorage(&valleyFolder, false);
    GetMainStorage()->AddStorage(&unitsFolder, false);
    int written = 0;
    {
        // The scenes, controller and far objects live in this block so that they are destroyed
        // before the storages are removed and the device is released.
        Scene sky(dev);
        sky.LoadScene("Skybox2048.sss", nullptr);
        Scene land(dev);
        // All three files load into the one land scene, so the units walk in the same world the
        // views show.
        land.LoadScene("Quillfern.SSS", nullptr);
        land.LoadScene("Units.sss", nullptr);
        land.LoadScene("swans&ducks.SSS", nullptr);
        std::vector<FarObject*> far;
        // The sky dome gets visibility tests turned off and is swapped in the queue for a
        // FarObject wrapper; the wrappers are removed and deleted after rendering.
        if (GeomObject* dome = sky.GetGeomObject("Skybox01")) {
            for (size_t i = 0; i < dome->GetNumMeshes(); ++i)
                dome->GetMesh(i)->SetVisibilityTests(false);
            sky.renderQueue.Remove(dome);
            far.push_back(new FarObject(dome));
            sky.renderQueue.Add(far.back());
        }
        std::vector<Object*> all;
        // Every object is listed first and filtered in a second pass.
        land.ForEachObjectByRegex(".*", [&all](Object* o, void*) { all.push_back(o); }, nullptr);
        // Geometric objects whose whole name matches any of these patterns, swans included, stay
        // in the scene but are taken out of the render queue, so they are never drawn.
        for (Object* o : all)
            if (IsGeometricObject(o))
                for (const char* h : {"Shadow_[bB]ox\\d+", "House_[bB]ox\\d+", "Grass_Sample\\d+",
                                      "Grass_Surface\\d+", "Bird01", ".*_waterclip.*", "bb_Ray\\d+", ".*_foam01",
                                      "Swan.*"})
                    if (Utils::MatchesWholeName(h, o->name))
                        land.renderQueue.Remove(static_cast<GeomObject*>(o));
        land.root->Update();

        TuningControl tuning;
        tuning.LoadFromResource();
        Units::UnitController controller;
        // The controller's scene and options are set before Init, which then reads the unit script
        // and the surface file.
        controller.AddNamedScene(&land, "UnitScene");
        controller.SetUseWalkSurface(false);
        controller.SetUnitScene(&land);
        controller.Init(&land, &tuning, "Units.lua", "UnitSurface.bin");
        // If Init fails, the speed setup is skipped, but the views are still rendered.
        if (controller.IsInitialized())
            for (size_t i = 0; i < controller.GetUnitManager()->GetUnitCount(); ++i) {
                Units::CUnit* unit = controller.GetUnitManager()->GetUnitByIndex(i);
                // A name containing "Duck" gets speed 4 with its walk animation keyed to 4; every
                // other unit gets 10.
                const bool duck = unit->GetName().find("Duck") != std::string::npos;
                unit->SetSpeed(duck ? 4.0f : 10.0f);
                unit->AddSpeedDependentAnimation(duck ? 4.0f : 10.0f, "Walk");
            }

        const valley::MillSite& mill = valley::Mill();
        const valley::Vec3 yard = mill.houseCenter + valley::Vec3(10, -55, 8);
        const valley::Pond& pond = valley::kPond;
        const View views[] = {
            {"yard", yard + valley::Vec3(-60, -130, 70), yard},
            {"mill", mill.houseCenter + valley::Vec3(70, -90, 40), mill.houseCenter + valley::Vec3(-10, -30, 8)},
            {"path", yard + valley::Vec3(140, -40, 45), yard + valley::Vec3(40, 10, 0)},
            {"pond", valley::Vec3(pond.x + 150, pond.y - 60, 30), valley::Vec3(pond.x, pond.y, valley::kLowerWater)},
        };
        // Whole updates at 30 per second, truncated: 20 s gives 600.
        const int frames = static_cast<int>(seconds * 30);
        for (int shot = 0; shot < 2; ++shot) {
            // Shot 0 runs to frames and shot 1 runs 15 updates further, half a second later; for
            // 20 s that is 600 and then 615.
            const int until = frames + shot * 15;
            // Being static, the counter keeps its value across the two shots, so shot 1 only runs
            // the 15 extra updates instead of starting again at zero.
            static int done = 0;
            for (; done < until; ++done) {
                GetGlobalTimer()->Update();
                controller.Update();
                land.root->Update();
            }
            for (const View& v : views) {
                const auto world = SceneWriter::CameraWorld({v.eye.x, v.eye.y, valley::GroundHeight(v.eye.x, v.eye.y) + v.eye.z},
                                                            {v.at.x, v.at.y, v.at.z});
                Camera camera(std::string("UnitView_") + v.name);
                // The same matrix is written to both the world and local matrices.
                std::memcpy(&camera.worldMatrix, world.data(), sizeof(float) * 16);
                std::memcpy(&camera.localMatrix, world.data(), sizeof(float) * 16);
                // Aspect ratio comes from the output size, and the near and far planes are 2 and
                // 15000.
                const auto projection = SceneWriter::PerspectiveFovLH(0.6f, float(width) / height, 2.0f, 15000.0f);
                std::memcpy(&camera.projection, projection.data(), sizeof(float) * 16);
                char name[256];
                // The time is until/30 written as %05.1f, so frame 615 gives for example
                // out/yard_020.5s.png.
                std::snprintf(name, sizeof(name), "%s/%s_%05.1fs.png", out.c_str(), v.name, until / 30.0f);
                Render(dev, sky, land, &camera, name);
                // The camera is a loop local, so neither scene may keep a pointer to it once this
                // iteration ends.
                land.currentCamera = nullptr;
                sky.currentCamera = nullptr;
                ++written;
            }
        }
        // Each wrapper is removed from the sky queue before it is deleted, so the queue holds no
        // dangling pointer.
        for (FarObject* f : far) {
            sky.renderQueue.Remove(f);
            delete f;
        }
    }
    // Storages are removed in reverse order of adding, after the scenes that read from them are
    // gone.
    GetMainStorage()->RemoveStorage(&unitsFolder);
    GetMainStorage()->RemoveStorage(&valleyFolder);
    // The engine log is saved next to the images; if the file cannot be opened, nothing is
    // reported.
    const std::string log = g_Log.GetText();
    if (FILE* f = std::fopen((out + "/units.log").c_str(), "wb")) {
        std::fwrite(log.data(), 1, log.size(), f);
        std::fclose(f);
    }
    // written counts render attempts, not PNG files that were actually saved.
    std::printf("%d views in %s\n", written, out.c_str());
    // The render-state manager is detached before the device it points to is released.
    CRenderStateManager::GetInstance()->SetDevice(nullptr);
    dev->Release();
    d3d->Release();
    return 0;
}
