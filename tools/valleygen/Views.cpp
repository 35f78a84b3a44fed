// qf_valleyviews: renders the first frame of every camera of the generated
// valley with the player's own scene loader, materials and effects on the
// headless device, one PNG per camera.
//
//     qf_valleyviews <valley folder> <output folder> [width height]
//
// The sky scene is drawn first as a far object, as the landscape application
// does; the objects the application takes out of the scene after loading
// (water bodies, shadow volumes, grass templates, the bird template, masks)
// are taken out here too, and the grass is grown and drawn as the landscape
// does (for the graphics quality in QF_GRAPHICS_QUALITY, else 0). The loader's log goes to <output folder>/load.log;
// the exit status is 1 when it holds an error line.
#include <d3d9.h>
#include <d3dx9.h>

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
#include "GrassController.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s <valley folder> <output folder> [width height]\n", argv[0]);
        return 2;
    }
    std::string in = argv[1], out = argv[2];
    UINT width = argc == 5 ? (UINT)std::atoi(argv[3]) : 640, height = argc == 5 ? (UINT)std::atoi(argv[4]) : 480;
    if (width < 16 || height < 16 || width > 4096 || height > 4096) {
        std::fprintf(stderr, "qf_valleyviews: size out of range\n");
        return 2;
    }

    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) return 1;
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

    LogPrint("qf_valleyviews: loading the valley from %s\n", in.c_str());
    Storage::CDiskStorage folder;
    folder.SetPath(in.c_str());
    GetMainStorage()->AddStorage(&folder, false);
    int written = 0;
    {
        Scene sky(dev);
        sky.LoadScene("Skybox2048.sss", nullptr);
        Scene land(dev);
        land.LoadScene("Quillfern.SSS", nullptr);

        std::vector<FarObject*> far;
        if (GeomObject* dome = sky.GetGeomObject("Skybox01")) {
            for (size_t i = 0; i < dome->GetNumMeshes(); ++i) dome->GetMesh((unsigned)i)->SetVisibilityTests(false);
            sky.renderQueue.Remove(dome);
            far.push_back(new FarObject(dome));
            sky.renderQueue.Add(far.back());
        }
        // The water bodies stay: drawn with their plain material they show
        // where the water subsystem's surfaces lie.
        const char* hidden[] = {"Shadow_[bB]ox\\d+", "House_[bB]ox\\d+",
                                "Grass_Sample\\d+", "Grass_Surface\\d+", "Bird01", ".*_waterclip.*", "bb_Ray\\d+",
                                // Drawn only by the waterfall code, after the water.
                                ".*_foam01"};
        std::vector<Object*> all;
        land.ForEachObjectByRegex(".*", [&all](Object* o, void*) { all.push_back(o); }, nullptr);
        for (Object* o : all) {
            if (!IsGeometricObject(o)) continue;
            for (const char* h : hidden)
                if (Utils::MatchesWholeName(h, o->name)) land.renderQueue.Remove(static_cast<GeomObject*>(o));
        }

        // The grass as the landscape grows it, with the shipped tuning text.
        TuningControl tuning;
        tuning.LoadFromResource();
        D3DCAPS9 caps{};
        dev->GetDeviceCaps(&caps);
        const char* quality = std::getenv("QF_GRAPHICS_QUALITY");
        GrassController grass(&land, &caps, &tuning, "Grass", quality ? std::atoi(quality) : 0, "Ambient.Grass");
        GrassFogParams grassFog;
        grassFog.mode = static_cast<int>(tuning.GetValueRef("Fog.Mode"));
        grassFog.density = tuning.GetValueRef("Fog.GrassDensity");
        grassFog.linearStart = tuning.GetValueRef("Fog.LinearStart");
        grassFog.linearEnd = tuning.GetValueRef("Fog.LinearEnd");
        grass.SetFog(grassFog);
        for (const auto& area : grass.GetAreas())
            LogPrint("qf_valleyviews: grass area of %d blades on %s\n", area->GetPrimitiveCount() / 2,
                     area->GetSurface()->GetName().c_str());

        for (Object* o : all) {
            Camera* cam = land.GetCamera(o->name);
            if (!cam) continue;
            dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(194, 184, 217), 1.0f, 0);
            dev->BeginScene();
            sky.currentCamera = cam;
            sky.Update();
            dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
            land.currentCamera = cam;
            land.Update();
            cam->Apply(dev);
            grass.UpdateDistances();
            dev->EndScene();
            IDirect3DSurface9* bb = nullptr;
            if (dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb) == D3D_OK) {
                std::string path = out + "/" + o->name + ".png";
                if (D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, bb, nullptr, nullptr) == D3D_OK) ++written;
                bb->Release();
            }
        }
        sky.currentCamera = nullptr;
        for (FarObject* f : far) {
            sky.renderQueue.Remove(f);
            delete f;
        }
    }
    GetMainStorage()->RemoveStorage(&folder);
    std::string log = g_Log.GetText();
    if (FILE* f = std::fopen((out + "/load.log").c_str(), "wb")) {
        std::fwrite(log.data(), 1, log.size(), f);
        std::fclose(f);
    }
    // Complaints of the loader and the materials, as the player would log them.
    int complaints = 0;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        if (line.find("ERROR") != std::string::npos || line.find("FAILED") != std::string::npos ||
            line.find("Error") != std::string::npos) {
            std::printf("%s\n", line.c_str());
            ++complaints;
        }
        start = end + 1;
    }
    std::printf("%d views in %s, %d error lines in the load log\n", written, out.c_str(), complaints);
    CRenderStateManager::GetInstance()->SetDevice(nullptr);
    dev->Release();
    d3d->Release();
    return written > 0 && complaints == 0 ? 0 : 1;
}
