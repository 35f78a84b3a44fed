// A frame of 500 materials on the headless device: every material sets its
// fixed-function values and its effect variables (maps, per-frame matrices,
// fog, lights) and draws one small quad per pass, as mesh drawing does. The
// figures are CPU time per frame and the draw calls it made.
#include "Engine/CRenderStateManager.h"
#include "Engine/DiskStorage.h"
#include "Engine/EffectManager.h"
#include "Engine/Material.h"

#include <benchmark/benchmark.h>
#include <d3d9.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string ContentFolder()
{
    return QF_CONTENT_DIR;
}

// Builds an uncompressed 24-bit true-colour TGA file in memory: an 18-byte header, then size *
// size pixels.
std::vector<unsigned char> Tga(unsigned size, uint32_t argb)
{
    std::vector<unsigned char> file(18, 0);
    file[2] = 2;
    // Only the low byte of width and height is written, so size must stay below 256.
    file[12] = static_cast<unsigned char>(size);
    file[14] = static_cast<unsigned char>(size);
    file[16] = 24;
    // Descriptor bit 0x20 puts the image origin at the top left.
    file[17] = 0x20;
    for (unsigned i = 0; i < size * size; ++i) {
        // Pixels are stored blue, green, red, and argb's alpha byte is dropped: 0xFF3E5E7E writes
        // 0x7E, 0x5E, 0x3E.
        file.push_back(static_cast<unsigned char>(argb));
        file.push_back(static_cast<unsigned char>(argb >> 8));
        file.push_back(static_cast<unsigned char>(argb >> 16));
    }
    return file;
}

// Position and two texture coordinate pairs, matching the D3DFVF_XYZ | D3DFVF_TEX2 set in the
// frame.
struct Vertex {
    float x, y, z, u0, v0, u1, v1;
};

void FrameOf500Materials(benchmark::State& state)
{
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    IDirect3DDevice9* device = nullptr;
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    // On failure only the IDirect3D9 object exists, so it is the only thing released.
    if (!d3d || FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                         D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device))) {
        state.SkipWithError("no headless device");
        if (d3d)
            d3d->Release();
        return;
    }
    CRenderStateManager* cache = CRenderStateManager::GetInstance();
    cache->SetDevice(device);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // Identity view and projection leave each quad's world translation as its place in clip space.
    cache->SetTransform(D3DTS_VIEW, &identity);
    cache->SetTransform(D3DTS_PROJECTION, &identity);
    Storage::CDiskStorage storage;
    storage.SetPath(ContentFolder().c_str());
    // Creates the effect manager over storage; it is released at the end while storage is still in
    // scope.
    EffectManager::GetInstance(&storage);
    {
        // Eight textures shared by the materials, as a landscape shares its
        // images between materials.
        std::vector<std::vector<unsigned char>> files;
        TextureImageTable images;
        for (int i = 0; i < 8; ++i) {
            // Eight distinct colours, e.g. i = 2 gives 0xFF000000 | 0x3E5E7E; i * 0x1F2F3F stays
            // below 0x1000000 up to i = 7, so alpha stays full.
            files.push_back(Tga(16, 0xFF000000u | (i * 0x1F2F3F)));
        }
        for (int i = 0; i < 8; ++i)
            images["t" + std::to_string(i) + ".tga"] = {files[i].data(), files[i].size()};
        CMapTextureCache textures;
        std::vector<std::unique_ptr<Material>> materials;
        for (int i = 0; i < 500; ++i) {
            MaterialDesc desc;
            desc.name = "M" + std::to_string(i);
            desc.diffuse = desc.ambient = {1, 1, 1, 1};
            TextureMapDesc diffuse;
            // Materials share the eight textures by i % 8; odd materials add a Light map on
            // texture coordinate channel 1, e.g. material 5 uses t5.tga and t0.tga.
            diffuse.textures = {"t" + std::to_string(i % 8) + ".tga"};
            diffuse.width = diffuse.height = 16;
            desc.textureMaps.emplace_back("Diffuse", diffuse);
            if (i % 2) {
                TextureMapDesc light = diffuse;
                light.textures = {"t" + std::to_string((i + 3) % 8) + ".tga"};
                light.texCoordChannel = 1;
                desc.textureMaps.emplace_back("Light", light);
            }
            materials.push_back(std::make_unique<Material>(desc, images, &textures));
        }
        // Four vertices in strip order make a 0.2 by 0.2 quad from two triangles; both UV pairs
        // are the same.
        const Vertex quad[4] = {{-0.1f, -0.1f, 0.5f, 0, 1, 0, 1},
                                {-0.1f, 0.1f, 0.5f, 0, 0, 0, 0},
                                {0.1f, -0.1f, 0.5f, 1, 1, 1, 1},
                                {0.1f, 0.1f, 0.5f, 1, 0, 1, 0}};
        IDirect3DVertexBuffer9* buffer = nullptr;
        device->CreateVertexBuffer(sizeof quad, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr);
        void* p = nullptr;
        buffer->Lock(0, sizeof quad, &p, 0);
        std::memcpy(p, quad, sizeof quad);
        buffer->Unlock();
        // Every material chooses its effect before the timed frames.
        for (auto& material : materials)
            material->GetPassCount();
        size_t draws = 0;
        for (auto _ : state) {
            // Reset every frame, so the counter reports one frame's draws.
            draws = 0;
            device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
            device->BeginScene();
            device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX2);
            device->SetStreamSource(0, buffer, 0, sizeof(Vertex));
            for (size_t i = 0; i < materials.size(); ++i) {
                D3DXMATRIX world;
                // Twenty per row: material 0 sits at (-0.95, -0.95), and material 499, in column
                // 19 and row 24, sits at (0.95, 0.97).
                D3DXMatrixTranslation(&world, (i % 20) / 10.0f - 0.95f, (i / 20) / 12.5f - 0.95f, 0);
                cache->SetTransform(D3DTS_WORLD, &world);
                const int passes = materials[i]->GetPassCount();
                for (int pass = 0; pass < passes; ++pass) {
                    // Each pass's states are undone after its draw, so the next pass and the next
                    // material start from the same cached state.
                    cache->PushStates();
                    // A pass whose Apply fails is neither drawn nor counted.
                    if (SUCCEEDED(materials[i]->Apply(device, pass))) {
                        device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
                        ++draws;
                    }
                    cache->PopStates();
                }
            }
            device->EndScene();
            // Waits for the GPU so that queued work is not counted in the
            // next frame; the figure that matters is the CPU time.
            IDirect3DSurface9* target = nullptr;
            device->GetRenderTarget(0, &target);
            D3DLOCKED_RECT rect;
            if (target && SUCCEEDED(target->LockRect(&rect, nullptr, D3DLOCK_READONLY)))
                target->UnlockRect();
            if (target)
                target->Release();
        }
        state.counters["draw_calls"] = static_cast<double>(draws);
        state.counters["materials"] = static_cast<double>(materials.size());
        buffer->Release();
        // Materials and textures go first, before the effect manager, the render-state cache and
        // the device are released below.
        materials.clear();
        textures.Clear();
    }
    EffectManager::ReleaseInstance();
    ReleaseNormalizationCubeMap();
    CRenderStateManager::DestroyInstance();
    device->Release();
    d3d->Release();
}

}  // namespace

BENCHMARK(FrameOf500Materials)->Unit(benchmark::kMillisecond);
