// Draws a textured, lit, rotating cube through the Direct3D 9 layer (headless)
// and writes frames as PNG files: d3d9_demo [output-folder].
#include <d3d9.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "support/HeadlessDeviceCreate.h"

namespace {

// Field order and types must match the FVF XYZ | NORMAL | TEX1 used for the buffer: position,
// normal, then one 2D texture coordinate, 32 bytes per vertex.
struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
};

// Laid out row by row for Direct3D's row-vector convention, where a point transforms as v x M.
D3DMATRIX RotationY(float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return {{{c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1}}};
}

D3DMATRIX RotationX(float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return {{{1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1}}};
}

// Plain 4x4 product a x b; with row vectors the result applies a first and then b, so the world
// matrix below spins about Y and then tilts about X.
D3DMATRIX Mul(const D3DMATRIX& a, const D3DMATRIX& b)
{
    D3DMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

// 36 vertices: six faces of two triangles each, spanning -1 to 1 on every axis.
std::vector<Vertex> Cube()
{
    std::vector<Vertex> v;
    const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& f : n) {
        // Two axes spanning the face, triangles ordered clockwise as seen from outside.
        float u[3] = {std::fabs(f[2]), std::fabs(f[0]), std::fabs(f[1])};
        float w[3] = {f[1] * u[2] - f[2] * u[1], f[2] * u[0] - f[0] * u[2], f[0] * u[1] - f[1] * u[0]};
        auto corner = [&](float a, float b, float tu, float tv) {
            return Vertex{f[0] + a * u[0] + b * w[0], f[1] + a * u[1] + b * w[1], f[2] + a * u[2] + b * w[2],
                          f[0], f[1], f[2], tu, tv};
        };
        // Corners are f + a u + b w with a and b = +/-1; texture v runs from 1 at b = -1 to 0 at b
        // = 1.
        Vertex c0 = corner(-1, -1, 0, 1), c1 = corner(1, -1, 1, 1), c2 = corner(1, 1, 1, 0), c3 = corner(-1, 1, 0, 0);
        for (const Vertex& x : {c0, c1, c2, c0, c2, c3})
            v.push_back(x);
    }
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string out = argc > 1 ? argv[1] : ".";
    const UINT W = 320, H = 240;
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d)
        return 1;
    IDirect3DDevice9* dev = nullptr;
    if (FAILED(qftest::CreateHeadlessDevice(d3d, W, H, D3DFMT_X8R8G8B8, D3DFMT_D24S8, &dev))) {
        std::fprintf(stderr, "no device\n");
        return 1;
    }
    // Checkerboard texture.
    IDirect3DTexture9* tex = nullptr;
    // Level count 0 with AUTOGENMIPMAP: only level 0 is written below.
    dev->CreateTexture(64, 64, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr);
    D3DLOCKED_RECT lr;
    tex->LockRect(0, &lr, nullptr, 0);
    // Rows start lr.Pitch bytes apart, which need not be 64 x 4; squares are 8 texels wide, and
    // the second colour appears where x/8 + y/8 is odd.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
                ((x / 8 + y / 8) & 1) ? D3DCOLOR_XRGB(230, 200, 60) : D3DCOLOR_XRGB(60, 90, 200);
    tex->UnlockRect(0);
    const std::vector<Vertex> cube = Cube();
    IDirect3DVertexBuffer9* vb = nullptr;
    dev->CreateVertexBuffer(static_cast<UINT>(cube.size() * sizeof(Vertex)), D3DUSAGE_WRITEONLY,
                            D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, D3DPOOL_MANAGED, &vb, nullptr);
    void* p = nullptr;
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, cube.data(), cube.size() * sizeof(Vertex));
    vb->Unlock();

    // Identity with translation (0, 0, 5) in the last row, so the cube, centred at the origin,
    // sits 5 units in front of the camera.
    const D3DMATRIX view = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1}}};
    // ys = 1 / tan(0.4) gives a 0.8-radian vertical field of view, and xs scales it by H / W (240
    // / 320 = 0.75) to keep pixels square. q maps depth zn to 0 and zf to 1: z = 1 gives q - q =
    // 0, and z = 50 gives 49q / 50 = 1.
    const float zn = 1, zf = 50, q = zf / (zf - zn), ys = 1.0f / std::tan(0.4f), xs = ys * H / W;
    // The 1 in row 3, column 4 copies view-space z into w for the perspective divide.
    const D3DMATRIX proj = {{{xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, q, 1, 0, 0, -q * zn, 0}}};
    dev->SetTransform(D3DTS_VIEW, &view);
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    D3DMATERIAL9 mat = {};
    mat.Diffuse = mat.Ambient = {1, 1, 1, 1};
    mat.Specular = {0.6f, 0.6f, 0.6f, 1};
    mat.Power = 20;
    dev->SetMaterial(&mat);
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 0.9f, 1};
    light.Specular = {1, 1, 1, 1};
    light.Direction = {-0.5f, -0.7f, 0.6f};
    dev->SetLight(0, &light);
    dev->LightEnable(0, TRUE);
    dev->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_XRGB(50, 50, 60));
    dev->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    dev->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    dev->SetTexture(0, tex);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    dev->SetStreamSource(0, vb, 0, sizeof(Vertex));

    IDirect3DSurface9* shot = nullptr;
    dev->CreateOffscreenPlainSurface(W, H, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &shot, nullptr);
    int written = 0;
    for (int frame = 0; frame < 4; ++frame) {
        // Each frame turns 0.5 rad further about Y, while the X tilt stays 0.5.
        const D3DMATRIX world = Mul(RotationY(0.4f + frame * 0.5f), RotationX(0.5f));
        dev->SetTransform(D3DTS_WORLD, &world);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(30, 30, 40), 1.0f, 0);
        dev->BeginScene();
        // 36 vertices / 3 = 12 triangles.
        dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(cube.size() / 3));
        dev->EndScene();
        dev->Present(nullptr, nullptr, nullptr, nullptr);
        // A frame whose front buffer cannot be read is skipped, which also makes the exit status 1
        // because fewer than four files get written.
        if (FAILED(dev->GetFrontBufferData(0, shot)))
            continue;
        shot->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        std::vector<uint8_t> rgb(W * H * 3);
        for (UINT y = 0; y < H; ++y)
            for (UINT x = 0; x < W; ++x) {
                // In little-endian memory an A8R8G8B8 texel is B, G, R, A, so bytes 2, 1, 0 become
                // R, G, B and alpha is dropped.
                const uint8_t* s = static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4;
                uint8_t* d = &rgb[(y * W + x) * 3];
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        shot->UnlockRect();
        const std::string name = out + "/d3d9_demo_" + std::to_string(frame) + ".png";
        if (stbi_write_png(name.c_str(), W, H, 3, rgb.data(), W * 3))
            ++written;
    }
    shot->Release();
    vb->Release();
    tex->Release();
    dev->Release();
    d3d->Release();
    std::printf("wrote %d frames\n", written);
    // Non-zero unless all four PNGs were written.
    return written == 4 ? 0 : 1;
}
