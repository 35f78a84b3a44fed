// The Direct3D 9 device on one GL context.
#pragma once

#include <d3d9.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "d3d9/Com.h"
#include "d3d9/FixedFunction.h"
#include "d3d9/GlContext.h"
#include "d3d9/Resources.h"
#include "common/ShaderLink.h"

struct SDL_Cursor;

namespace qf {
namespace d3d9 {

// How much freed memory the heaps keep for the next frame rather than hand
// back to the system, and the call that sets it (once per process; made when
// the first Direct3D object is created).
constexpr int kKeptFreeHeapBytes = 64 << 20;
void KeepFreedMemoryForTheNextFrame();


constexpr int kMaxSamplers = 20;  // 16 pixel + 4 vertex
constexpr int kMaxStreams = 16;

class SwapChain;

struct Program {
    GLuint gl = 0;
    struct Attr {
        uint8_t usage, index;
        GLuint location;
    };
    std::vector<Attr> attrs;
    GLint posFixup = -1, depthBias = -1, clipPlanes = -1, alphaRef = -1, fogColor = -1, fogParams = -1;
    GLint vsC = -1, vsI = -1, vsB = -1, psC = -1, psI = -1, psB = -1, psBumpEnv = -1, psBumpLum = -1;
    GLint ffWorldView = -1, ffProj = -1, ffWvp = -1, ffNormal = -1, ffViewport = -1, ffMat = -1,
          ffAmbient = -1, ffLight = -1, ffFog = -1, ffTexm = -1, ffPoint = -1, ffTFactor = -1, ffConst = -1;
    unsigned vsConstCount = 0, psConstCount = 0;
    uint8_t outputs = 0;      // colour outputs (bits 0..3) the pixel stage writes
    bool foldFixup = false;   // qf_ff_wvp carries the position fix-up
    uint64_t serial[5] = {};  // device serial of each uniform group when last uploaded
    // The position and render- and stage-state uniforms as last sent to
    // this program: a draw that changes one of them sends that one, not the
    // whole group.
    struct Sent {
        float alphaRef, fogColor[4], fogParams[4], ambient[4], fog[4], tfactor[4], consts[8][4], point[8],
            bumpEnv[8][4], bumpLum[8][4], fixup[4], depthBias, clipPlanes[6][4];
        uint32_t known;  // bit per field (see UploadUniforms)
    } sent = {};
};

// What selects a program: the shaders, or the fixed-function keys standing in
// for them, and the pixel epilogue. Compared and hashed as raw bytes, so it is
// zero-filled before the fields are set.
struct ProgramKey {
    uint32_t vs = 0, ps = 0;
    FFVertexKey vk;
    FFPixelKey pk;
    shaderlink::PixelEpilogueKey ek;
    uint8_t clipPlanes;  // some user clip plane is enabled: the vertex stage writes clip distances
    uint8_t vsPointSize;  // points drawn with a vertex shader that writes no size: D3DRS_POINTSIZE applies
    uint8_t psSprite;     // point sprites with a pixel shader: its texture coordinates are the sprite's
    uint8_t flatShade;    // D3DSHADE_FLAT: colours from each triangle's first vertex
    uint8_t texProj[4];   // ps_1_1..1_3: component (2..4) stage N's projected tex reads divide by, 0 none
    ProgramKey() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
    bool operator==(const ProgramKey& o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }
};
struct ProgramKeyHash {
    size_t operator()(const ProgramKey& k) const
    {
        // FNV-1a over the bytes.
        const auto* b = reinterpret_cast<const unsigned char*>(&k);
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 0; i < sizeof(k); ++i)
            h = (h ^ b[i]) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};

// What changed since the last draw. The uniform groups also have serials so
// each program knows which of its uniforms are stale.
// The GL raster state last sent for draws (see Device::ApplyRasterState).
struct GlRaster {
    float viewport[4];
    double depthRange[2];
    GLint scissor[4];
    uint8_t scissorTest, depthTest, depthMask, cull, offset, colorMask, blend, stencil, clipPlanes,
        depthClamp;
    GLenum depthFunc, cullFace, polygonMode;
    float offsetFactor;
    GLenum blendFunc[4], blendEq[2];
    float blendColor[4];
    GLint stencilRef;
    GLuint stencilMask, stencilWriteMask;
    GLenum stencilFunc[2], stencilOp[2][3];
};

enum DirtyBits : uint32_t {
    kDirtyRaster = 1u << 0,   // GL fixed state: viewport, depth, blend, stencil, cull, scissor, clip enables
    kDirtyKey = 1u << 1,      // anything that may select another program
    kDirtyUniPos = 1u << 2,   // position fix-up and clip planes
    kDirtyUniMisc = 1u << 3,  // render/stage-state uniforms: alpha ref, fog, texture factor, bump matrices, ...
    kDirtyUniFF = 1u << 4,    // fixed-function transforms, lights, material
    kDirtyUniVs = 1u << 5,    // vertex shader constants
    kDirtyUniPs = 1u << 6,    // pixel shader constants
    kDirtyAll = 0xFFu,
};
constexpr int kUniformGroups = 5;

class Device final : public ComObject<IDirect3DDevice9> {
public:
    Device(IDirect3D9* d3d, UINT adapter, HWND focus, DWORD flags);
    ~Device() override;
    HRESULT Init(D3DPRESENT_PARAMETERS* pp);

    // IDirect3DDevice9
    HRESULT TestCooperativeLevel() override;
    UINT GetAvailableTextureMem() override;
    HRESULT EvictManagedResources() override { return D3D_OK; }
    HRESULT GetDirect3D(IDirect3D9** ppD3D9) override;
    HRESULT GetDeviceCaps(D3DCAPS9* pCaps) override;
    HRESULT GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override;
    HRESULT SetCursorProperties(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) override;
    void SetCursorPosition(int X, int Y, DWORD Flags) override;
    BOOL ShowCursor(BOOL bShow) override;
    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** pSwapChain) override;
    HRESULT GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override;
    UINT GetNumberOfSwapChains() override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* pp) override;
    HRESULT Present(const RECT* src, const RECT* dst, HWND override, const struct _RGNDATA* dirty) override;
    HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                          IDirect3DSurface9** ppBackBuffer) override;
    HRESULT GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override;
    HRESULT SetDialogBoxMode(BOOL) override { return D3D_OK; }
    void SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) override;
    void GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) override;
    HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                          IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
    HRESULT CreateVolumeTexture(UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DVolumeTexture9**,
                                HANDLE*) override;
    HRESULT CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override;
    HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool, IDirect3DVertexBuffer9** ppVB,
                               HANDLE* pSharedHandle) override;
    HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DIndexBuffer9** ppIB,
                              HANDLE* pSharedHandle) override;
    HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                               DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                               HANDLE* pSharedHandle) override;
    HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                      DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface,
                                      HANDLE* pSharedHandle) override;
    HRESULT UpdateSurface(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst,
                          const POINT* dstPoint) override;
    HRESULT UpdateTexture(IDirect3DBaseTexture9* src, IDirect3DBaseTexture9* dst) override;
    HRESULT GetRenderTargetData(IDirect3DSurface9* rt, IDirect3DSurface9* dst) override;
    HRESULT GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* dst) override;
    HRESULT StretchRect(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst, const RECT* dstRect,
                        D3DTEXTUREFILTERTYPE Filter) override;
    HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override;
    HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                        IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override;
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* rt) override;
    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** rt) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* ds) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** ds) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
    HRESULT SetViewport(const D3DVIEWPORT9* pViewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* pViewport) override;
    HRESULT SetMaterial(const D3DMATERIAL9* pMaterial) override;
    HRESULT GetMaterial(D3DMATERIAL9* pMaterial) override;
    HRESULT SetLight(DWORD Index, const D3DLIGHT9* pLight) override;
    HRESULT GetLight(DWORD Index, D3DLIGHT9* pLight) override;
    HRESULT LightEnable(DWORD Index, BOOL Enable) override;
    HRESULT GetLightEnable(DWORD Index, BOOL* pEnable) override;
    HRESULT SetClipPlane(DWORD Index, const float* pPlane) override;
    HRESULT GetClipPlane(DWORD Index, float* pPlane) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) override;
    HRESULT BeginStateBlock() override;
    HRESULT EndStateBlock(IDirect3DStateBlock9** ppSB) override;
    HRESULT SetClipStatus(const D3DCLIPSTATUS9* pClipStatus) override;
    HRESULT GetClipStatus(D3DCLIPSTATUS9* pClipStatus) override;
    HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
    HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
    HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override;
    HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
    HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
    HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
    HRESULT ValidateDevice(DWORD* pNumPasses) override;
    HRESULT SetPaletteEntries(UINT, const struct tagPALETTEENTRY*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetPaletteEntries(UINT, struct tagPALETTEENTRY*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetCurrentTexturePalette(UINT) override { return D3DERR_INVALIDCALL; }
    HRESULT GetCurrentTexturePalette(UINT*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetScissorRect(const RECT* pRect) override;
    HRESULT GetScissorRect(RECT* pRect) override;
    HRESULT SetSoftwareVertexProcessing(BOOL b) override { m_swvp = b; return D3D_OK; }
    BOOL GetSoftwareVertexProcessing() override { return m_swvp; }
    HRESULT SetNPatchMode(float n) override { m_npatch = n; return D3D_OK; }
    float GetNPatchMode() override { return m_npatch; }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT StartVertex, UINT PrimitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT BaseVertexIndex, UINT MinVertexIndex, UINT NumVertices,
                                 UINT startIndex, UINT primCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT PrimitiveCount, const void* data, UINT stride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT MinVertexIndex, UINT NumVertices, UINT PrimitiveCount,
                                   const void* pIndexData, D3DFORMAT IndexDataFormat, const void* data,
                                   UINT stride) override;
    HRESULT ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9*, IDirect3DVertexDeclaration9*,
                            DWORD) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override;
    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT SetFVF(DWORD FVF) override;
    HRESULT GetFVF(DWORD* pFVF) override;
    HRESULT CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* pShader) override;
    HRESULT GetVertexShader(IDirect3DVertexShader9** ppShader) override;
    HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override;
    HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count) override;
    HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override;
    HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count) override;
    HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override;
    HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* vb, UINT offset, UINT stride) override;
    HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** vb, UINT* offset, UINT* stride) override;
    HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override;
    HRESULT GetStreamSourceFreq(UINT stream, UINT* setting) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* ib) override;
    HRESULT GetIndices(IDirect3DIndexBuffer9** ib) override;
    HRESULT CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* pShader) override;
    HRESULT GetPixelShader(IDirect3DPixelShader9** ppShader) override;
    HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override;
    HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count) override;
    HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) override;
    HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count) override;
    HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override;
    HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override;
    HRESULT DrawRectPatch(UINT, const float*, const void*) override { return D3DERR_INVALIDCALL; }
    HRESULT DrawTriPatch(UINT, const float*, const void*) override { return D3DERR_INVALIDCALL; }
    HRESULT DeletePatch(UINT) override { return D3DERR_INVALIDCALL; }
    HRESULT CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override;

    // ---- for the resources ----
    bool MakeCurrent() { return m_gl && m_gl->MakeCurrent(); }
    GlContext* Gl() const { return m_gl; }
    void Register(ResourceLink* r) { m_resources.insert(r); }
    void Unregister(ResourceLink* r) { m_resources.erase(r); }
    // Binds a surface as the read framebuffer (colour or depth); false for
    // surfaces without GL storage.
    bool BindReadSurface(Surface* s);
    void RestoreDrawFramebuffer() {
        m_fboDirty = true;
        m_fboBound = false;
        m_rasterKnown = false;
    }
    // GL deleted a texture, which unbinds it from every unit behind our back.
    void ForgetTextureUnits();
    // A GL buffer is about to be deleted: its name may come back for another
    // buffer, so the attribute pointers are sent again.
    void ForgetVertexInputs() { m_attribKnown = m_bindingKnown = 0; }
    // A texture's SetLOD changed: sampler level limits are sent again.
    void TextureLodChanged() { m_sampDirty = (1u << kMaxSamplers) - 1; }
    GLuint ReadFbo() const { return m_readFbo; }
    // Draws a texture to the currently bound framebuffer with the gamma ramp
    // (present path).
    void PresentBlit(GLuint texture, UINT width, UINT height, const D3DGAMMARAMP* ramp, bool flip);
    const D3DGAMMARAMP& Gamma() const { return m_gamma; }
    void OnSwapChainGone(SwapChain* sc);
    IDirect3D9* D3D() const { return m_d3d; }
    // Live resources in D3DPOOL_DEFAULT that Reset requires to be released.
    int DefaultPoolCount() const;
    // Devices alive in this process (lets tests see that a device really goes away).
    static std::atomic<int> liveDevices;

protected:
    bool Implements(REFIID riid) const override;

private:
    void SetDefaultState();
    void ReleaseBindings();
    void DestroyImplicitObjects();
    HRESULT CreateImplicitSurfaces(D3DPRESENT_PARAMETERS* pp);
    bool ValidatePresentParameters(D3DPRESENT_PARAMETERS* pp, bool additional);
    // The implicit chains: one per head of an adapter-group device (head 0
    // first), then the additional ones; null past the end.
    SwapChain* ChainAt(UINT index) const;
    UINT HeadCount() const { return 1 + static_cast<UINT>(m_headChains.size()); }
    // outputs: the colour targets (bits 0..3) the draw writes; clears write all.
    void BindDrawFramebuffer(uint8_t outputs = 0xF);
    void ApplyRasterState();
    void ApplySamplers();
    bool PrepareDraw(Program*& prog, VertexDeclaration*& decl);
    Program* SelectProgram(VertexDeclaration* decl);
    Program* GetProgram(const ProgramKey& key);
    void UploadUniforms(Program* p, VertexDeclaration* decl);
    bool BindVertexInputs(Program* p, VertexDeclaration* decl, INT baseVertex, const uint8_t* upData, UINT upStride,
                          UINT upBytes);
    HRESULT DrawCommon(D3DPRIMITIVETYPE type, UINT primCount, bool indexed, INT baseVertex, UINT startVertex,
                       UINT startIndex, const uint8_t* upVertices, UINT upStride, UINT upVertexBytes,
                       const void* upIndices, D3DFORMAT upIndexFormat, UINT upIndexBytes);
    // Records what a state change touched; a change of unknown reach
    // (kDirtyAll) also forgets what GL has bound on the texture units.
    void MarkDirty(uint32_t bits = kDirtyAll);
    // GL's raster state (scissor, write masks) and framebuffer binding were
    // changed outside the draw path; programs, uniforms and texture units
    // were not, and stay as the draws left them.
    void ForgetRasterState()
    {
        m_dirty |= kDirtyRaster;
        m_rasterKnown = false;
        m_fboBound = false;
    }
    static uint32_t RenderStateDirtyBits(D3DRENDERSTATETYPE state);
    ImageStore* TextureStore(IDirect3DBaseTexture9* t);

    IDirect3D9* m_d3d;
    UINT m_adapter;
    HWND m_focus;
    DWORD m_flags;
    GlContext* m_gl = nullptr;
    D3DPRESENT_PARAMETERS m_pp = {};
    SwapChain* m_swapChain = nullptr;
    // The implicit chains of heads 1.. of an adapter-group device, each
    // presenting the shared context's image into its head's window.
    std::vector<SwapChain*> m_headChains;
    // Heads of the device: 1, or the adapter group's size.
    UINT m_heads = 1;
    Surface* m_autoDs = nullptr;
    std::vector<SwapChain*> m_extraChains;
    std::set<ResourceLink*> m_resources;
    bool m_inScene = false;
    bool m_needsReset = false;
    BOOL m_swvp = FALSE;
    float m_npatch = 0.0f;
    BOOL m_cursorShown = FALSE;
    // The colour cursor made from the last SetCursorProperties image, for
    // the device's window; null headless.
    SDL_Cursor* m_cursor = nullptr;
    SDL_Window* CursorWindow() const;
    D3DGAMMARAMP m_gamma;

    // state
    DWORD m_rs[D3D_MAX_RENDERSTATE] = {};
    DWORD m_tss[kMaxStages][D3D_MAX_TEXTURESTAGESTATE] = {};
    DWORD m_samp[kMaxSamplers][D3D_MAX_SAMPLERSTATE] = {};
    uint32_t m_sampDirty = 0;  // samplers (bits) whose GL sampler is to be chosen again
    D3DMATRIX m_world[256];
    D3DMATRIX m_view, m_proj, m_texm[kMaxStages];
    struct LightSlot {
        D3DLIGHT9 light;
        bool enabled;
    };
    std::map<DWORD, LightSlot> m_lights;
    D3DMATERIAL9 m_material = {};
    float m_clip[6][4] = {};
    D3DVIEWPORT9 m_viewport = {};
    RECT m_scissor = {};
    D3DCLIPSTATUS9 m_clipStatus = {};
    IDirect3DBaseTexture9* m_textures[kMaxSamplers] = {};
    struct Stream {
        VertexBuffer* vb = nullptr;
        UINT offset = 0, stride = 0, freq = 1;
    } m_streams[kMaxStreams];
    IndexBuffer* m_indices = nullptr;
    VertexDeclaration* m_decl = nullptr;
    DWORD m_fvf = 0;
    std::map<DWORD, VertexDeclaration*> m_fvfDecls;
    VertexShader* m_vs = nullptr;
    PixelShader* m_ps = nullptr;
    float m_vsF[256][4] = {};
    int m_vsI[16][4] = {};
    BOOL m_vsB[16] = {};
    float m_psF[224][4] = {};
    int m_psI[16][4] = {};
    BOOL m_psB[16] = {};
    Surface* m_rt[4] = {};
    Surface* m_ds = nullptr;
    uint32_t m_nextShaderId = 1;

    // GL objects
    GLuint m_fbo = 0, m_readFbo = 0, m_vao = 0, m_upVbo = 0, m_upIbo = 0;
    // The GL sampler object each unit's state chose (owned by m_samplerCache).
    GLuint m_samplers[kMaxSamplers] = {};
    // One GL sampler object per distinct sampler state, made on first use and
    // kept: a unit whose state or texture changes binds the object that holds
    // its state instead of sending every sampler parameter again.
    struct SamplerDesc {
        GLint wrap[3];
        GLint magFilter, minFilter;
        float border[4];
        float lodBias, minLod, anisotropy;
        bool operator==(const SamplerDesc& o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }
    };
    struct SamplerDescHash {
        size_t operator()(const SamplerDesc& d) const;
    };
    std::unordered_map<SamplerDesc, GLuint, SamplerDescHash> m_samplerCache;
    GLuint SamplerFor(const DWORD* state, DWORD textureLod);
    void DeleteSamplers();
    GLuint m_blitProgram = 0, m_gammaTex = 0, m_blitVao = 0;
    GLint m_blitFlip = -1;
    uint16_t m_gammaLut[256 * 3] = {};  // what m_gammaTex holds
    bool m_gammaLutSent = false;
    bool m_fboDirty = true;
    uint8_t m_drawBuffers = 0;  // draw buffers enabled on m_fbo
    bool m_fboBound = false;    // m_fbo is GL's draw framebuffer
    GlRaster m_glRaster;
    bool m_rasterKnown = false;  // m_glRaster is what GL holds
    uint64_t m_serial = 1;
    uint64_t m_groupSerial[kUniformGroups] = {1, 1, 1, 1, 1};
    uint32_t m_dirty = kDirtyAll;
    std::unordered_map<ProgramKey, Program, ProgramKeyHash> m_programs;
    Program* m_lastProgram = nullptr;     // bound with glUseProgram
    Program* m_currentProgram = nullptr;  // selected by the current state (valid unless kDirtyKey)
    // What each texture unit holds in GL, so draws bind only what changed.
    struct UnitBinding {
        bool known = false;
        GLenum target = 0;
        GLuint texture = 0, sampler = 0;
    };
    UnitBinding m_units[kMaxSamplers];
    uint32_t m_unitDirty = (1u << kMaxSamplers) - 1;
    uint32_t m_enabledAttribs = 0;
    // What m_vao holds (see BindVertexInputs).
    struct AttribBinding {
        GLuint buffer;
        GLint size;
        GLenum type;
        GLboolean normalized;
        GLsizei stride;
        uintptr_t offset;
    };
    AttribBinding m_attribs[16];
    uint32_t m_attribKnown = 0;
    // The same with separate vertex formats: per attribute its format and
    // stream, per stream its buffer.
    struct AttribFormat {
        GLint size;
        GLenum type;
        GLuint normalized;
        GLuint relativeOffset;
        GLuint binding;
    };
    struct StreamBinding {
        GLuint buffer;
        GLsizei stride;
        GLintptr offset;
    };
    AttribFormat m_formats[16];
    uint32_t m_formatKnown = 0;
    StreamBinding m_bindings[kMaxStreams];
    uint32_t m_bindingKnown = 0;
    float m_attribDefault[16][4] = {};
    uint32_t m_defaultKnown = 0;
    bool m_vaoBound = false;
    bool m_drawPoints = false;  // the draw being prepared is a point list
};

}  // namespace d3d9
}  // namespace qf
