// Scene model costs: loading a generated 100 MB scene file (time and peak
// resident memory of the load alone), and one frame of Scene::Update with
// its render queue for 1,000 objects on the headless device (CPU time per
// frame, draw calls).
#include <benchmark/benchmark.h>
#include <d3d9.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Engine/CBufferManager.h"
#include "Engine/CRenderStateManager.h"
#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Scene.h"
#include "Engine/Storage.h"
#include "Engine/Timer.h"
#include "SceneWriter.h"

using namespace SceneWriter;

namespace {

// Makes one temporary folder on first use and keeps it for the process, falling back to /tmp when
// mkdtemp fails. A child made by fork after the first call inherits the same name.
std::string Folder() {
    static std::string folder;
    if (folder.empty()) {
        char pattern[] = "/tmp/qf_scene_bench_XXXXXX";
        // mkdtemp overwrites the XXXXXX of pattern in place and returns null on failure, so
        // pattern holds the created path only on success.
        folder = mkdtemp(pattern) ? pattern : "/tmp";
    }
    return folder;
}

// A grid mesh of n x n vertices with two texture sets (40 bytes a vertex).
MeshData Grid(int n, float size, const std::string& material) {
    // n must be at least 2, since positions divide by n - 1. The indices are 16-bit, so n * n may
    // not pass 65,536: n = 255 gives 65,025 vertices and 254 * 254 * 2 = 129,032 triangles.
    MeshData mesh;
    mesh.material = material;
    mesh.vertexFormat = kPositionNormalTex2;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            Vertex v;
            // Spreads vertices evenly and centres them, so x = 0 maps to -size/2 and x = n - 1
            // maps to size/2.
            v.position[0] = size * x / (n - 1) - size / 2;
            v.position[1] = size * y / (n - 1) - size / 2;
            // The remainder is 0 to 16, which gives a small height ripple of 0 to 0.16.
            v.position[2] = 0.01f * ((x * 7 + y * 13) % 17);
            v.uv[0][0] = v.uv[1][0] = float(x) / (n - 1);
            v.uv[0][1] = v.uv[1][1] = float(y) / (n - 1);
            mesh.vertices.push_back(v);
        }
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            // a is a cell's top-left vertex, b the one to its right, c the one below and d the
            // diagonal one. The cell becomes triangles a-b-d and a-d-c.
            uint16_t a = uint16_t(y * n + x), b = uint16_t(a + 1), c = uint16_t(a + n), d = uint16_t(c + 1);
            mesh.indices.insert(mesh.indices.end(), {a, b, d, a, d, c});
        }
    return mesh;
}

// A failed save is only printed. The load that follows then finds no file.
void WriteFile(const std::string& name, const SceneFile& scene) {
    std::string error;
    if (!scene.Save(Folder() + "/" + name, &error)) std::fprintf(stderr, "%s\n", error.c_str());
}

// Reads the Linux peak resident set (VmHWM, in kB) of this process. atol skips the spaces after
// the label and stops at " kB". The result is 0 if no such line is found.
long PeakKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Writing 5 to clear_refs resets the peak resident set to the current one, so the next reading
// covers only what follows.
void ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Adds a disk storage rooted at the temporary folder for its lifetime, so scenes load by bare file
// name.
struct Mount {
    Mount() {
        disk.SetPath(Folder().c_str());
        GetMainStorage()->AddStorage(&disk, false);
    }
    ~Mount() { GetMainStorage()->RemoveStorage(&disk); }
    Storage::CDiskStorage disk;
};

void BM_LoadScene100MB(benchmark::State& state) {
    // 30 objects of 65,025 vertices: about 100 MB of vertices and indices.
    // Written by a child process, so that the memory of writing does not
    // count in this process's peak.
    Folder();  // one folder for both processes
    // The child builds about 100 MB of mesh data, writes it and leaves with _exit, so no
    // destructors or benchmark teardown run in it.
    pid_t child = fork();
    if (child == 0) {
        SceneFile scene;
        scene.AddMaterial("Ground", MaterialColors::White());
        MeshData grid = Grid(255, 100, "Ground");
        for (int i = 0; i < 30; ++i) {
            auto& object = scene.AddObject("Patch" + std::to_string(i), "", Translation(100.0f * i, 0, 0));
            AddMesh(AddMeshFrame(object, 0), grid);
        }
        WriteFile("big.sss", scene);
        _exit(0);
    }
    int status = 0;
    // Waiting ensures the file is complete before loading. The child's exit status is not checked.
    waitpid(child, &status, 0);
    Mount mount;
    long peak = 0, before = 0;
    for (auto _ : state) {
        ResetPeak();
        // Reads the baseline right after the reset, so peak minus before is the growth caused by
        // the load.
        before = PeakKilobytes();
        Scene scene(nullptr);
        scene.LoadScene("big.sss", nullptr);
        peak = PeakKilobytes();
        benchmark::DoNotOptimize(scene.objects.size());
        state.PauseTiming();
        // Buffer managers are singletons that hold the loaded buffers. Freeing them is kept out of
        // the timing.
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        state.ResumeTiming();
    }
    // Opening at the end makes tellg the file size in bytes.
    std::ifstream file(Folder() + "/big.sss", std::ios::binary | std::ios::ate);
    state.counters["file_MB"] = double(file.tellg()) / 1e6;
    state.counters["peak_RSS_MB"] = double(peak) / 1024;
    state.counters["RSS_before_MB"] = double(before) / 1024;
    std::remove((Folder() + "/big.sss").c_str());
}
// One iteration: a second would start with the first one's heap still held.
BENCHMARK(BM_LoadScene100MB)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_UpdateAndRender1000Objects(benchmark::State& state) {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    IDirect3DDevice9* dev = nullptr;
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 640;
    pp.BackBufferHeight = 480;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    // Without a device the benchmark is skipped and the device set-up below never runs.
    if (!d3d || FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                         D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev))) {
        state.SkipWithError("no headless device");
        return;
    }
    CRenderStateManager::GetInstance()->SetDevice(dev);
    SetDebugTimerMode();
    {
        SceneFile scene;
        scene.AddMaterial("Stone", MaterialColors::White());
        // A 4 x 4 grid gives each rock 16 vertices and 18 triangles.
        MeshData grid = Grid(4, 1, "Stone");
        for (int i = 0; i < 1000; ++i) {
            // Columns come from i % 40 (x from -20 to 19) and rows from i / 40 (y from 10 to 34),
            // so 1,000 rocks fill 25 rows.
            auto& object = scene.AddObject("Rock" + std::to_string(i), "",
                                           Translation(float(i % 40) - 20, 10 + float(i / 40), 0));
            // Every tenth object animates.
            if (i % 10 == 0) AddMatrixKey(*object.mutable_object(), 1000, Translation(float(i % 40) - 19, 10, 1));
            AddMesh(AddMeshFrame(object, 0), grid);
        }
        scene.AddCamera("Camera01_1", CameraWorld({0, -5, 3}, {0, 20, 0}),
                        PerspectiveFovLH(1.0f, 4 / 3.f, 0.1f, 1000));
        WriteFile("rocks.sss", scene);
    }
    Mount mount;
    {
        Scene scene(dev);
        scene.LoadScene("rocks.sss", nullptr);
        for (auto& entry : scene.objects) entry.second->StartMatrixAnimation(0, 1000, 0, 1, -1, false, false);
        float t = 0;
        size_t drawn = 0;
        for (auto _ : state) {
            // Advances 16 ms per iteration, about 60 frames a second of scene time.
            t += 0.016f;
            GetGlobalTimer()->SetTime(t);
            dev->BeginScene();
            scene.Update();
            dev->EndScene();
            // Only the last frame's count survives as the reported draw_calls. It counts queue
            // entries whose mesh exists, passed the frustum test and belongs to a visible object.
            drawn = 0;
            for (size_t i = 0; i < scene.renderQueue.GetSize(); ++i) {
                auto* part = static_cast<GeomObjectPart*>(scene.renderQueue.GetEntry(i));
                Mesh* mesh = part->object->GetMesh(part->meshIndex);
                drawn += mesh && mesh->GetFrustumResult() && part->object->visible;
            }
        }
        state.counters["objects"] = double(scene.objects.size());
        state.counters["draw_calls"] = double(drawn);
    }
    // The scene is already destroyed at this point, so its buffers go before the managers, the
    // render-state manager and the device are released.
    std::remove((Folder() + "/rocks.sss").c_str());
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    CRenderStateManager::DestroyInstance();
    dev->Release();
    d3d->Release();
}
BENCHMARK(BM_UpdateAndRender1000Objects)->Unit(benchmark::kMillisecond);

}  // namespace
