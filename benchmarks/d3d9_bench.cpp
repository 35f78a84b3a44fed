// Overhead of the Direct3D 9 layer against the same work in plain OpenGL:
// 10,000 small draws with state changes between them, and one large mesh.
// Run headless: EGL_PLATFORM=surfaceless LIBGL_ALWAYS_SOFTWARE=1 bench_d3d9_bench
// On a busy machine LP_NUM_THREADS=0 (rasterizing on the calling thread, so
// CPU time covers all the work) gives steadier ratios than wall time.
#include <benchmark/benchmark.h>
#include <d3d9.h>

#include <cstring>
#include <vector>

#include "d3d9/GlContext.h"
#include "d3d9/Gl.h"

namespace {

// Draw count per iteration for both ManyDraws benchmarks, so the D3D and GL figures cover the same
// 10,000 draws.
constexpr int kDraws = 10000;
constexpr int kGrid = 400;  // 2 * 400 * 400 = 320,000 triangles

// Twelve bytes of position, then a 4-byte D3DCOLOR, 16 bytes in all; GL reads the colour at offset
// 12, and D3D declares it with D3DFVF_XYZ | D3DFVF_DIFFUSE.
struct Vertex {
    float x, y, z;
    D3DCOLOR c;
};

// Covers clip space from -1 to 1 with kGrid by kGrid cells, each cell two triangles of six
// unshared vertices, 960,000 vertices in all.
std::vector<Vertex> Mesh()
{
    std::vector<Vertex> v;
    v.reserve(static_cast<size_t>(kGrid) * kGrid * 6);
    for (int j = 0; j < kGrid; ++j)
        for (int i = 0; i < kGrid; ++i) {
            const float x0 = -1 + 2.0f * i / kGrid, x1 = -1 + 2.0f * (i + 1) / kGrid;
            const float y0 = -1 + 2.0f * j / kGrid, y1 = -1 + 2.0f * (j + 1) / kGrid;
            // Red rises with the column: for i = 200 it is 200 * 255 / 400 = 127, giving
            // 0xFF7F0000, and alpha is always full.
            const D3DCOLOR c = 0xFF000000u | static_cast<DWORD>(i * 255 / kGrid) << 16;
            // The two triangles split the cell along its diagonal; culling is off on both sides,
            // so their winding does not matter.
            for (auto p : {std::pair<float, float>{x0, y0}, {x1, y0}, {x0, y1}, {x0, y1}, {x1, y0}, {x1, y1}})
                v.push_back({p.first, p.second, 0.5f, c});
        }
    return v;
}

struct D3DFixture {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    IDirect3DVertexBuffer9* small = nullptr;
    IDirect3DVertexBuffer9* big = nullptr;
    UINT bigTriangles = 0;
    // The device is 256x256 with lighting and culling off, and stage 0 passes the vertex colour
    // straight through, so the D3D path does the same unlit work as the GL shaders.
    D3DFixture()
    {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = 256;
        pp.BackBufferHeight = 256;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        const Vertex tri[3] = {{-0.1f, -0.1f, 0.5f, 0xFFFF0000}, {0.1f, -0.1f, 0.5f, 0xFF00FF00},
                               {0.0f, 0.1f, 0.5f, 0xFF0000FF}};
        // Locking with offset and size 0 maps the whole buffer; the triangle is copied in once and
        // never changed.
        dev->CreateVertexBuffer(sizeof(tri), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &small, nullptr);
        void* p;
        small->Lock(0, 0, &p, 0);
        std::memcpy(p, tri, sizeof(tri));
        small->Unlock();
        const auto mesh = Mesh();
        // DrawPrimitive takes a primitive count, so the 960,000 vertices become 320,000 triangles
        // here; the GL side keeps the vertex count.
        bigTriangles = static_cast<UINT>(mesh.size() / 3);
        dev->CreateVertexBuffer(static_cast<UINT>(mesh.size() * sizeof(Vertex)), D3DUSAGE_WRITEONLY, 0,
                                D3DPOOL_MANAGED, &big, nullptr);
        big->Lock(0, 0, &p, 0);
        std::memcpy(p, mesh.data(), mesh.size() * sizeof(Vertex));
        big->Unlock();
        // Set once for the device's life; both D3D benchmarks draw with this vertex format.
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    }
    ~D3DFixture()
    {
        small->Release();
        big->Release();
        dev->Release();
        d3d->Release();
    }
};

void BM_D3D9_ManyDraws(benchmark::State& state)
{
    D3DFixture f;
    f.dev->SetStreamSource(0, f.small, 0, sizeof(Vertex));
    for (auto _ : state) {
        for (int i = 0; i < kDraws; ++i) {
            // Blending toggles and the texture factor changes on every draw, so each draw follows
            // two state changes.
            f.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, i & 1);
            f.dev->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(i));
            f.dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
        }
        // Waits for all queued GL work, so each iteration counts the rasterizing as well as the
        // submission.
        glFinish();
    }
}
BENCHMARK(BM_D3D9_ManyDraws)->Unit(benchmark::kMillisecond);

void BM_D3D9_LargeMesh(benchmark::State& state)
{
    D3DFixture f;
    f.dev->SetStreamSource(0, f.big, 0, sizeof(Vertex));
    for (auto _ : state) {
        f.dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, f.bigTriangles);
        glFinish();
    }
}
BENCHMARK(BM_D3D9_LargeMesh)->Unit(benchmark::kMillisecond);

// Plain GL doing the same: one program, one VAO, the same state changes.
struct GlFixture {
    // Declared first, so the context exists before the constructor body makes any GL call; the
    // destructor deletes it.
    qf::d3d9::GlContext* ctx = qf::d3d9::GlContext::Create(nullptr);
    GLuint prog = 0, vao = 0, small = 0, big = 0, fbo = 0, tex = 0;
    // Location of tf, which stands in for the D3D texture factor in BM_GL_ManyDraws.
    GLint tf = -1;
    GLsizei bigVertices = 0;
    GlFixture()
    {
        const char* vs = "#version 330 core\nin vec3 p; in vec4 c; out vec4 vc;\n"
                         "void main() { vc = c; gl_Position = vec4(p, 1.0); }\n";
        // Adding tf * 0.0 keeps tf used, so it stays an active uniform with a real location for
        // glUniform4f, without changing the colour.
        const char* fs = "#version 330 core\nin vec4 vc; uniform vec4 tf; out vec4 o;\n"
                         "void main() { o = vc + tf * 0.0; }\n";
        GLuint v = glCreateShader(GL_VERTEX_SHADER), g = glCreateShader(GL_FRAGMENT_SHADER);
        glShaderSource(v, 1, &vs, nullptr);
        glShaderSource(g, 1, &fs, nullptr);
        glCompileShader(v);
        glCompileShader(g);
        prog = glCreateProgram();
        glAttachShader(prog, v);
        glAttachShader(prog, g);
        glBindAttribLocation(prog, 0, "p");
        glBindAttribLocation(prog, 1, "c");
        glLinkProgram(prog);
        tf = glGetUniformLocation(prog, "tf");
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // A 256x256 texture behind a framebuffer gives GL the same target size as the D3D back
        // buffer.
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        glViewport(0, 0, 256, 256);
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        const Vertex tri[3] = {{-0.1f, -0.1f, 0.5f, 0xFFFF0000}, {0.1f, -0.1f, 0.5f, 0xFF00FF00},
                               {0.0f, 0.1f, 0.5f, 0xFF0000FF}};
        glGenBuffers(1, &small);
        glBindBuffer(GL_ARRAY_BUFFER, small);
        glBufferData(GL_ARRAY_BUFFER, sizeof(tri), tri, GL_STATIC_DRAW);
        const auto mesh = Mesh();
        bigVertices = static_cast<GLsizei>(mesh.size());
        glGenBuffers(1, &big);
        glBindBuffer(GL_ARRAY_BUFFER, big);
        glBufferData(GL_ARRAY_BUFFER, mesh.size() * sizeof(Vertex), mesh.data(), GL_STATIC_DRAW);
        glUseProgram(prog);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
    }
    // Points attributes 0 and 1 at buf with the 16-byte stride; the VAO records the buffer, so
    // drawing from another buffer needs this call again.
    void Bind(GLuint buf)
    {
        glBindBuffer(GL_ARRAY_BUFFER, buf);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
        // Size GL_BGRA with normalized unsigned bytes reads the little-endian D3DCOLOR as B, G, R,
        // A, so colours need no conversion.
        glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), reinterpret_cast<void*>(12));
    }
    ~GlFixture() { delete ctx; }
};

void BM_GL_ManyDraws(benchmark::State& state)
{
    GlFixture f;
    f.Bind(f.small);
    for (auto _ : state) {
        for (int i = 0; i < kDraws; ++i) {
            if (i & 1)
                glEnable(GL_BLEND);
            else
                glDisable(GL_BLEND);
            // Cycles through 0..255 scaled to 0..1, e.g. i = 300 gives 44 / 255; the shader
            // multiplies it by zero.
            glUniform4f(f.tf, static_cast<float>(i & 255) / 255.0f, 0, 0, 0);
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        glFinish();
    }
}
BENCHMARK(BM_GL_ManyDraws)->Unit(benchmark::kMillisecond);

void BM_GL_LargeMesh(benchmark::State& state)
{
    GlFixture f;
    f.Bind(f.big);
    for (auto _ : state) {
        glDrawArrays(GL_TRIANGLES, 0, f.bigVertices);
        glFinish();
    }
}
BENCHMARK(BM_GL_LargeMesh)->Unit(benchmark::kMillisecond);

}  // namespace
