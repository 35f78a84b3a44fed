/*
 * Implements the IDirect3DDevice9 calls on an OpenGL context on an SDL window, with Direct3D's
 * validation and error codes. Setters write their values into member arrays and call MarkDirty
 * with what the change affects; the only GL work here is clears, fills and copies. Init must come
 * first: it validates the parameters, builds the context and GL objects, then runs
 * CreateImplicitSurfaces and SetDefaultState. Reset runs ReleaseBindings and
 * DestroyImplicitObjects, then those same two steps. Copies either move bytes between store
 * memories or attach GL textures to m_fbo and m_readFbo, and then call ForgetRasterState and set
 * m_fboDirty.
 */
#include "d3d9/Device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <SDL.h>
#include <qf_adapter_api.h>

#include "d3d9/GlMemory.h"
#include "d3d9/SwapChain.h"
#include "shader/ShaderBlob.h"

namespace qf {
namespace d3d9 {

// Every call advances m_serial, even one with no bits. Uniform group g owns bit kDirtyUniPos << g,
// so the groups' bits run on from kDirtyUniPos, and each group named in bits takes the new serial.
void Device::MarkDirty(uint32_t bits)
{
    m_dirty |= bits;
    ++m_serial;
    for (int g = 0; g < kUniformGroups; ++g)
        if (bits & (kDirtyUniPos << g))
            m_groupSerial[g] = m_serial;
    // Only the exact full mask drops the cached GL bindings; any partial mask keeps the known
    // texture units, program, raster state, vertex array and framebuffer.
    if (bits == kDirtyAll) {
        // GL state was changed outside the draw path.
        ForgetTextureUnits();
        m_lastProgram = nullptr;
        m_rasterKnown = false;
        m_vaoBound = false;
        m_fboBound = false;
    }
}

// Each unit's cached binding becomes unknown, and m_unitDirty gets one low bit for each of the
// kMaxSamplers units, so every unit is bound again.
void Device::ForgetTextureUnits()
{
    for (auto& u : m_units)
        u.known = false;
    m_unitDirty = (1u << kMaxSamplers) - 1;
}

// Sorts a render state by what it affects: uniform-only states, states that also reshape the
// generated program, two special cases, and everything else as raster state, including states this
// switch does not name.
uint32_t Device::RenderStateDirtyBits(D3DRENDERSTATETYPE state)
{
    switch (state) {
    // States that only feed uniforms.
    case D3DRS_TEXTUREFACTOR:
    case D3DRS_FOGCOLOR:
    case D3DRS_FOGSTART:
    case D3DRS_FOGEND:
    case D3DRS_FOGDENSITY:
    case D3DRS_ALPHAREF:
    case D3DRS_AMBIENT:
    case D3DRS_POINTSIZE:
    case D3DRS_POINTSIZE_MIN:
    case D3DRS_POINTSIZE_MAX:
    case D3DRS_POINTSCALE_A:
    case D3DRS_POINTSCALE_B:
    case D3DRS_POINTSCALE_C:
        return kDirtyUniMisc;
    // States that shape the generated programs.
    case D3DRS_LIGHTING:
    case D3DRS_LOCALVIEWER:
    case D3DRS_NORMALIZENORMALS:
    case D3DRS_SPECULARENABLE:
    case D3DRS_COLORVERTEX:
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE:
    case D3DRS_FOGENABLE:
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGVERTEXMODE:
    case D3DRS_RANGEFOGENABLE:
    case D3DRS_POINTSCALEENABLE:
    case D3DRS_POINTSPRITEENABLE:
    case D3DRS_ALPHATESTENABLE:
    case D3DRS_ALPHAFUNC:
    case D3DRS_SRGBWRITEENABLE:
    case D3DRS_SHADEMODE:
        return kDirtyKey | kDirtyUniMisc;
    // Clip-plane enabling touches raster state, the program key and the position uniforms, the
    // group that SetClipPlane marks as well.
    case D3DRS_CLIPPLANEENABLE:
        return kDirtyRaster | kDirtyKey | kDirtyUniPos;
    case D3DRS_DEPTHBIAS:
        return kDirtyUniPos;
    default:
        return kDirtyRaster;
    }
}

namespace {

// Row-major 4x4 identity that SetDefaultState gives to every world, texture, view and projection
// matrix.
const D3DMATRIX kIdentity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};

// The sRGB encoding Direct3D applies to colour written with D3DRS_SRGBWRITEENABLE.
float LinearToSrgb(float v) {
    // Input is clamped first. For example 0.5 becomes 1.055 * 0.5^(1/2.4) - 0.055, about 0.735,
    // while values at or below 0.0031308 take the linear segment.
    v = std::min(1.0f, std::max(0.0f, v));
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// Float render states such as fog range and point sizes are stored as the float's bit pattern in a
// DWORD; memcpy copies the four bytes unchanged.
DWORD FloatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// Row-major product a × b: element (i, j) is row i of a dotted with column j of b.
// MultiplyTransform passes the new matrix as a, so for row vectors it applies before the stored
// one.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b)
{
    D3DMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

}  // namespace

// Records the creation parameters and takes a reference on the IDirect3D9 object, which the
// destructor releases; no GL work happens until Init.
Device::Device(IDirect3D9* d3d, UINT adapter, HWND focus, DWORD flags)
    : m_d3d(d3d), m_adapter(adapter), m_focus(focus), m_flags(flags)
{
    m_d3d->AddRef();
    ++liveDevices;
    // The gamma ramp starts as identity: i * 257 spreads 0..255 over the full 16-bit range, e.g.
    // 255 * 257 = 65535.
    for (int i = 0; i < 256; ++i)
        m_gamma.red[i] = m_gamma.green[i] = m_gamma.blue[i] = static_cast<WORD>(i * 257);
}

// IUnknown is answered by ComObject::QueryInterface itself, so only the device interface is listed
// here.
bool Device::Implements(REFIID riid) const { return riid == IID_IDirect3DDevice9; }

HRESULT Device::Init(D3DPRESENT_PARAMETERS* pp)
{
    // An adapter-group device takes one set of present parameters per head
    // of the group, each for a window of its own.
    if (m_flags & D3DCREATE_ADAPTERGROUP_DEVICE) {
        // The number of heads comes from the adapter's caps; without the group flag, m_heads is
        // left as it was.
        D3DCAPS9 caps;
        if (FAILED(m_d3d->GetDeviceCaps(m_adapter, D3DDEVTYPE_HAL, &caps)) || caps.NumberOfAdaptersInGroup < 1)
            return D3DERR_INVALIDCALL;
        m_heads = caps.NumberOfAdaptersInGroup;
    }
    // Each head's parameters are checked and completed in place, so the caller's array comes back
    // with sizes and formats filled in; the first bad head stops Init before any GL work.
    for (UINT i = 0; i < m_heads; ++i) {
        if (!ValidatePresentParameters(&pp[i], false))
            return D3DERR_INVALIDCALL;
        // As Direct3D has it, the heads of a group are full screen only.
        if (m_heads > 1 && (pp[i].Windowed || (i > 0 && !pp[i].hDeviceWindow)))
            return D3DERR_INVALIDCALL;
    }
    // The context uses the first head's device window, or the focus window if none is given; a
    // null window is the headless case, and ReportGlVideoMemory is told which case this is.
    SDL_Window* window = ResolveWindow(pp->hDeviceWindow ? pp->hDeviceWindow : m_focus);
    m_gl = GlContext::Create(window);
    if (!m_gl)
        return D3DERR_NOTAVAILABLE;
    ReportGlVideoMemory(window != nullptr);
    // GL objects shared by copies and draws: m_fbo as the draw-side framebuffer, m_readFbo for
    // copy sources, two vertex arrays, two upload buffers and the gamma texture. The destructor
    // deletes each of them.
    glGenFramebuffers(1, &m_fbo);
    glGenFramebuffers(1, &m_readFbo);
    glGenVertexArrays(1, &m_vao);
    glGenVertexArrays(1, &m_blitVao);
    glGenBuffers(1, &m_upVbo);
    glGenBuffers(1, &m_upIbo);
    glGenTextures(1, &m_gammaTex);
    // Point sizes then come from the size the vertex program writes, not from glPointSize.
    glEnable(GL_PROGRAM_POINT_SIZE);
    // Uploads bind textures on the active unit: one the draws never use.
    glActiveTexture(GL_TEXTURE0 + kMaxSamplers);
    // Sprite v runs down the sprite in Direct3D; targets keep Direct3D's top
    // row at GL's y = 0, so GL's lower-left origin gives that.
    glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);
    // Flat shading takes the first vertex of each triangle (the second of a fan's).
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    // With clip control, GL's clip-space depth runs 0 to 1, the range Direct3D projections
    // produce.
    if (m_gl->HasClipControl())
        glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    // Implicit surfaces come before SetDefaultState because the default D3DRS_ZENABLE reads m_pp,
    // which CreateImplicitSurfaces stores.
    HRESULT hr = CreateImplicitSurfaces(pp);
    if (FAILED(hr))
        return hr;
    SetDefaultState();
    return D3D_OK;
}

// Checks one set of present parameters and fills in what may be left zero; the second argument is
// unused. It writes through pp, so Reset passes copies to keep a refused call from touching the
// caller's data.
bool Device::ValidatePresentParameters(D3DPRESENT_PARAMETERS* pp, bool)
{
    if (!pp)
        return false;
    // At most three back buffers, and a swap effect in the DISCARD to COPY range.
    if (pp->BackBufferCount > 3 || pp->SwapEffect < D3DSWAPEFFECT_DISCARD || pp->SwapEffect > D3DSWAPEFFECT_COPY)
        return false;
    // A given back-buffer format must be renderable and uncompressed. D3DFMT_UNKNOWN is allowed
    // only windowed, and becomes X8R8G8B8 further down.
    if (pp->BackBufferFormat != D3DFMT_UNKNOWN) {
        const FormatInfo* f = GetFormatInfo(pp->BackBufferFormat);
        if (!f || !f->renderTarget || f->compressed)
            return false;
    } else if (!pp->Windowed) {
        return false;
    }
    // The automatic depth surface needs a depth format.
    if (pp->EnableAutoDepthStencil) {
        const FormatInfo* f = GetFormatInfo(pp->AutoDepthStencilFormat);
        if (!f || !f->depth)
            return false;
    }
    // A window's client size is taken when no size is given; headless there
    // is no window to measure, so the current display mode stands in.
    if (pp->BackBufferWidth == 0 || pp->BackBufferHeight == 0) {
        // A windowed device given width 0 on an 800x600 client area gets width 800 and keeps its
        // given height. With no window, or a zero-sized one, the adapter's display mode supplies
        // the size.
        SDL_Window* w = ResolveWindow(pp->hDeviceWindow ? pp->hDeviceWindow : m_focus);
        int ww = 0, wh = 0;
        if (w)
            SDL_GetWindowSize(w, &ww, &wh);
        if (ww <= 0 || wh <= 0) {
            D3DDISPLAYMODE mode;
            if (FAILED(m_d3d->GetAdapterDisplayMode(m_adapter, &mode)))
                return false;
            ww = static_cast<int>(mode.Width);
            wh = static_cast<int>(mode.Height);
        }
        if (pp->BackBufferWidth == 0)
            pp->BackBufferWidth = static_cast<UINT>(ww);
        if (pp->BackBufferHeight == 0)
            pp->BackBufferHeight = static_cast<UINT>(wh);
    }
    // Checked after the size is filled in, so a measured window or display mode over 16384 in
    // either direction is refused too.
    if (pp->BackBufferWidth > 16384 || pp->BackBufferHeight > 16384)
        return false;
    if (pp->BackBufferFormat == D3DFMT_UNKNOWN)
        pp->BackBufferFormat = D3DFMT_X8R8G8B8;
    // A count of 0 means one back buffer, which is written back into the parameters.
    if (pp->BackBufferCount == 0)
        pp->BackBufferCount = 1;
    return true;
}

// Builds the implicit chains and depth surface from parameters that are already checked, then
// resets viewport and scissor to the back buffer. Each object is stored in its member before its
// Init runs, so after a failure part way DestroyImplicitObjects still finds it and deletes it.
HRESULT Device::CreateImplicitSurfaces(D3DPRESENT_PARAMETERS* pp)
{
    // m_pp keeps the first head's parameters; CursorWindow, DefaultPoolCount, SetDefaultState and
    // Clear's target checks all read it.
    m_pp = *pp;
    // The implicit swap chain and depth surface belong to the device: they
    // start without references, and one the application takes keeps the
    // device alive until released.
    m_swapChain = new SwapChain(this, true);
    m_swapChain->MarkOwned();
    m_swapChain->SetParent(this);
    HRESULT hr = m_swapChain->Init(m_pp, m_gl->Window(), m_adapter);
    if (FAILED(hr))
        return hr;
    // Render target 0 starts as the back buffer, held through a binding rather than an application
    // reference.
    Bind(m_rt[0], m_swapChain->BackBuffer());
    // The other heads show the same context's images in their own windows.
    for (UINT i = 1; i < m_heads; ++i) {
        // Head i shows on adapter m_adapter + i of the group, in its own window.
        SwapChain* head = new SwapChain(this, true);
        head->MarkOwned();
        head->SetParent(this);
        m_headChains.push_back(head);
        hr = head->Init(pp[i], ResolveWindow(pp[i].hDeviceWindow), m_adapter + i);
        if (FAILED(hr))
            return hr;
    }
    if (pp->EnableAutoDepthStencil) {
        Surface* ds = new Surface(this);
        ds->MarkOwned();
        ds->SetImplicit(true);
        ds->SetParent(this);
        // Stored before InitStandalone for the same reason as the chains: a failed surface must
        // still be reachable for deletion.
        m_autoDs = ds;
        if (!ds->InitStandalone(pp->BackBufferWidth, pp->BackBufferHeight, GetFormatInfo(pp->AutoDepthStencilFormat),
                                D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, pp->MultiSampleType))
            return D3DERR_OUTOFVIDEOMEMORY;
        Bind(m_ds, ds);
    }
    // The viewport covers the whole target with depth 0 to 1 and the scissor matches it;
    // m_fboDirty makes the next draw attach the new targets.
    m_viewport = {0, 0, pp->BackBufferWidth, pp->BackBufferHeight, 0.0f, 1.0f};
    m_scissor = {0, 0, static_cast<LONG>(pp->BackBufferWidth), static_cast<LONG>(pp->BackBufferHeight)};
    m_fboDirty = true;
    return D3D_OK;
}

// Returns every render, stage and sampler state, every transform, the lights, the material and the
// clip planes to their initial values. Any state not set below keeps the zero from the memset.
void Device::SetDefaultState()
{
    std::memset(m_rs, 0, sizeof(m_rs));
    // Depth testing starts on only when the device made its own depth surface.
    m_rs[D3DRS_ZENABLE] = m_pp.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    m_rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    m_rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    m_rs[D3DRS_ZWRITEENABLE] = TRUE;
    m_rs[D3DRS_LASTPIXEL] = TRUE;
    m_rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    m_rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    m_rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    m_rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    m_rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    m_rs[D3DRS_FOGSTART] = FloatBits(0.0f);
    m_rs[D3DRS_FOGEND] = FloatBits(1.0f);
    m_rs[D3DRS_FOGDENSITY] = FloatBits(1.0f);
    m_rs[D3DRS_STENCILFAIL] = m_rs[D3DRS_STENCILZFAIL] = m_rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    m_rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    m_rs[D3DRS_STENCILMASK] = m_rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
    m_rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    m_rs[D3DRS_CLIPPING] = TRUE;
    m_rs[D3DRS_LIGHTING] = TRUE;
    m_rs[D3DRS_COLORVERTEX] = TRUE;
    m_rs[D3DRS_LOCALVIEWER] = TRUE;
    m_rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    m_rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    m_rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    m_rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    m_rs[D3DRS_POINTSIZE] = FloatBits(1.0f);
    m_rs[D3DRS_POINTSIZE_MIN] = FloatBits(1.0f);
    m_rs[D3DRS_POINTSIZE_MAX] = FloatBits(64.0f);
    m_rs[D3DRS_POINTSCALE_A] = FloatBits(1.0f);
    m_rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    m_rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
    m_rs[D3DRS_DEBUGMONITORTOKEN] = D3DDMT_ENABLE;
    m_rs[D3DRS_PATCHEDGESTYLE] = D3DPATCHEDGE_DISCRETE;
    m_rs[D3DRS_COLORWRITEENABLE] = m_rs[D3DRS_COLORWRITEENABLE1] = m_rs[D3DRS_COLORWRITEENABLE2] =
        m_rs[D3DRS_COLORWRITEENABLE3] = 0xF;
    m_rs[D3DRS_BLENDOP] = m_rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
    m_rs[D3DRS_POSITIONDEGREE] = D3DDEGREE_CUBIC;
    m_rs[D3DRS_NORMALDEGREE] = D3DDEGREE_LINEAR;
    m_rs[D3DRS_MINTESSELLATIONLEVEL] = m_rs[D3DRS_MAXTESSELLATIONLEVEL] = FloatBits(1.0f);
    m_rs[D3DRS_ADAPTIVETESS_W] = FloatBits(1.0f);
    m_rs[D3DRS_CCW_STENCILFAIL] = m_rs[D3DRS_CCW_STENCILZFAIL] = m_rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
    m_rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
    m_rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
    m_rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    m_rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    // Stage 0 modulates the texture by the current colour and takes its alpha from the texture;
    // the other stages start disabled. Each stage reads the texture-coordinate set with its own
    // number.
    for (int s = 0; s < kMaxStages; ++s) {
        DWORD* t = m_tss[s];
        std::memset(t, 0, sizeof(m_tss[s]));
        t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
        t[D3DTSS_TEXCOORDINDEX] = static_cast<DWORD>(s);
    }
    // Each sampler goes back to wrap addressing, point filtering and no mipmaps, and its dirty bit
    // is set so the values are applied again.
    for (int s = 0; s < kMaxSamplers; ++s) {
        DWORD* t = m_samp[s];
        std::memset(t, 0, sizeof(m_samp[s]));
        t[D3DSAMP_ADDRESSU] = t[D3DSAMP_ADDRESSV] = t[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        t[D3DSAMP_MAGFILTER] = t[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        t[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        t[D3DSAMP_MAXANISOTROPY] = 1;
        m_sampDirty |= 1u << s;
    }
    for (auto& w : m_world)
        w = kIdentity;
    m_view = m_proj = kIdentity;
    for (auto& t : m_texm)
        t = kIdentity;
    // Lights are dropped entirely rather than disabled; a later LightEnable on any index creates
    // the default light again.
    m_lights.clear();
    std::memset(&m_material, 0, sizeof(m_material));
    std::memset(m_clip, 0, sizeof(m_clip));
    // Called last, once every value has changed, with MarkDirty's default argument.
    MarkDirty();
}

// Drops every binding the device holds and leaves each slot null; streams also get a fresh
// Stream(), which clears their offset, stride and frequency. Reset and the destructor call it
// before the implicit objects go, so no slot still points at them when they are deleted.
void Device::ReleaseBindings()
{
    for (auto& t : m_textures)
        Unbind(t);
    for (auto& s : m_streams) {
        Unbind(s.vb);
        s = Stream();
    }
    Unbind(m_indices);
    Unbind(m_decl);
    Unbind(m_vs);
    Unbind(m_ps);
    for (auto& r : m_rt)
        Unbind(r);
    Unbind(m_ds);
}

// The implicit depth surface and every head chain are deleted directly, not through Release. They
// are owned objects, and Reset only gets here after checking that none of them has an application
// reference.
void Device::DestroyImplicitObjects()
{
    delete m_autoDs;
    m_autoDs = nullptr;
    if (m_swapChain) {
        m_swapChain->Destroy();
        delete m_swapChain;
        m_swapChain = nullptr;
    }
    for (SwapChain* head : m_headChains) {
        head->Destroy();
        delete head;
    }
    m_headChains.clear();
}

// Incremented in the constructor and decremented as the destructor's last step.
std::atomic<int> Device::liveDevices{0};

// Teardown runs in this order: bindings, then the FVF cache's own bindings, then the implicit
// objects, then GL objects while the context can still be made current, and last the resources the
// application still holds.
Device::~Device()
{
    // SDL puts its default cursor back when the current one is freed.
    if (m_cursor && SDL_WasInit(SDL_INIT_VIDEO))
        SDL_FreeCursor(m_cursor);
    ReleaseBindings();
    // The binding each cached declaration got in SetFVF is returned here; a declaration with no
    // application reference is then finalised by ComObject::BindRelease.
    for (auto& d : m_fvfDecls)
        d.second->BindRelease();
    m_fvfDecls.clear();
    DestroyImplicitObjects();
    // GL objects are deleted only if the context can be made current; otherwise the deletes are
    // skipped.
    if (m_gl && m_gl->MakeCurrent()) {
        for (auto& p : m_programs)
            glDeleteProgram(p.second.gl);
        glDeleteFramebuffers(1, &m_fbo);
        glDeleteFramebuffers(1, &m_readFbo);
        glDeleteVertexArrays(1, &m_vao);
        glDeleteVertexArrays(1, &m_blitVao);
        glDeleteBuffers(1, &m_upVbo);
        glDeleteBuffers(1, &m_upIbo);
        DeleteSamplers();
        glDeleteTextures(1, &m_gammaTex);
        if (m_blitProgram)
            glDeleteProgram(m_blitProgram);
    }
    // Resources the application still holds stay valid objects without GL.
    for (ResourceLink* r : std::set<ResourceLink*>(m_resources)) {
        // A copy of the set is walked, so the loop stays valid even if OnDeviceGone changes
        // m_resources.
        r->OnDeviceGone();
        r->device = nullptr;
    }
    // Additional chains outlive the device the same way: they only lose their device pointer.
    for (SwapChain* sc : m_extraChains)
        sc->device = nullptr;
    // m_gl goes only after the deletes above, which need its context.
    delete m_gl;
    m_d3d->Release();
    --liveDevices;
}

// With one head, an automatic depth surface and five registered default-pool resources, the result
// is 5 - 2 - 1 = 2, and Reset refuses any result above zero.
int Device::DefaultPoolCount() const
{
    int n = 0;
    for (ResourceLink* r : m_resources)
        if (r->pool == D3DPOOL_DEFAULT)
            ++n;
    // Each head's back and front images and the automatic depth surface.
    return n - 2 * static_cast<int>(HeadCount()) - (m_pp.EnableAutoDepthStencil ? 1 : 0);
}

// Erases the first matching entry, which moves each later additional chain down one index; a chain
// that is not in the list is ignored.
void Device::OnSwapChainGone(SwapChain* sc)
{
    for (size_t i = 0; i < m_extraChains.size(); ++i)
        if (m_extraChains[i] == sc) {
            m_extraChains.erase(m_extraChains.begin() + static_cast<long>(i));
            break;
        }
}

// Only m_needsReset matters here: a refused Reset sets it and a successful one clears it.
HRESULT Device::TestCooperativeLevel() { return m_needsReset ? D3DERR_DEVICENOTRESET : D3D_OK; }

UINT Device::GetAvailableTextureMem()
{
    // The adapter's memory where the system tells it, else the free texture
    // memory the driver reported, in whole megabytes as Direct3D rounds it.
    QF_ADAPTER_INFO adapter;
    QfGetPrimaryAdapter(&adapter);
    ULONGLONG bytes = adapter.VideoMemoryBytes ? adapter.VideoMemoryBytes : QfGetGlFreeTextureMemory();
    // Unknown: the fixed 512 MB this layer always answered, a mid-range card's figure.
    if (bytes == 0)
        return 512u << 20;
    // The value is clamped to 32 bits, then cut down to whole megabytes by clearing the low 20
    // bits. For example, 3,000,000 bytes become 2,097,152. Anything under 1 MB would become 0, so
    // that case answers 1 MB.
    bytes = std::min<ULONGLONG>(bytes, 0xFFFFFFFFull) & ~0xFFFFFull;
    return static_cast<UINT>(bytes ? bytes : 1u << 20);
}

HRESULT Device::GetDirect3D(IDirect3D9** ppD3D9)
{
    if (!ppD3D9)
        return D3DERR_INVALIDCALL;
    *ppD3D9 = m_d3d;
    m_d3d->AddRef();
    return D3D_OK;
}

// Always the HAL caps of the creation adapter.
HRESULT Device::GetDeviceCaps(D3DCAPS9* pCaps) { return m_d3d->GetDeviceCaps(m_adapter, D3DDEVTYPE_HAL, pCaps); }

HRESULT Device::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode)
{
    // Indices follow ChainAt: the implicit chain first, then the other heads, then the additional
    // chains.
    if (iSwapChain >= GetNumberOfSwapChains())
        return D3DERR_INVALIDCALL;
    // Head i of a group shows on adapter i of the group, a windowed chain on
    // its window's display.
    SwapChain* chain = ChainAt(iSwapChain);
    return chain ? chain->GetDisplayMode(pMode) : D3DERR_INVALIDCALL;
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p)
{
    if (!p)
        return D3DERR_INVALIDCALL;
    p->AdapterOrdinal = m_adapter;
    p->DeviceType = D3DDEVTYPE_HAL;
    p->hFocusWindow = m_focus;
    p->BehaviorFlags = m_flags;
    return D3D_OK;
}

// The window the device cursor belongs to; none headless.
SDL_Window* Device::CursorWindow() const
{
    // If SDL's video subsystem is not running, no window can be found, and every cursor call does
    // nothing.
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return nullptr;
    return ResolveWindow(m_pp.hDeviceWindow ? m_pp.hDeviceWindow : m_focus);
}

// The image becomes a colour cursor of the device's window, shown from then on
// while the device cursor is shown. Headless there is no window to give it to.
HRESULT Device::SetCursorProperties(UINT x, UINT y, IDirect3DSurface9* bitmap)
{
    // Only A8R8G8B8 images are accepted, and the hotspot (x, y) must lie inside the image. These
    // checks run even when there is no window.
    Surface* s = AsSurface(bitmap);
    if (!s || s->Store()->Format()->format != D3DFMT_A8R8G8B8 || x >= s->Width() || y >= s->Height())
        return D3DERR_INVALIDCALL;
    if (!CursorWindow())
        return D3D_OK;
    D3DLOCKED_RECT locked = {};
    // The SDL surface wraps the locked bytes instead of owning them, so the cursor is made and the
    // surface freed before the rectangle is unlocked.
    HRESULT hr = s->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    if (FAILED(hr))
        return hr;
    SDL_Surface* image = SDL_CreateRGBSurfaceWithFormatFrom(locked.pBits, static_cast<int>(s->Width()),
                                                            static_cast<int>(s->Height()), 32, locked.Pitch,
                                                            SDL_PIXELFORMAT_ARGB8888);
    SDL_Cursor* cursor = image ? SDL_CreateColorCursor(image, static_cast<int>(x), static_cast<int>(y)) : nullptr;
    if (image)
        SDL_FreeSurface(image);
    s->UnlockRect();
    if (!cursor)
        return D3DERR_INVALIDCALL;
    // A cursor that is showing switches to the new image at once; the old cursor is freed only
    // after that switch, so the window never holds a freed cursor.
    if (m_cursorShown)
        SDL_SetCursor(cursor);
    if (m_cursor)
        SDL_FreeCursor(m_cursor);
    m_cursor = cursor;
    return D3D_OK;
}

// Warps within the cursor window; the flags are ignored, and with no window nothing happens.
void Device::SetCursorPosition(int x, int y, DWORD)
{
    if (SDL_Window* w = CursorWindow())
        SDL_WarpMouseInWindow(w, x, y);
}

// Returns the previous setting. The setting is stored even with no window, so a later
// SetCursorProperties knows whether to show its image.
BOOL Device::ShowCursor(BOOL bShow)
{
    BOOL old = m_cursorShown;
    m_cursorShown = bShow;
    if (CursorWindow()) {
        // Without an image the window's own pointer shows.
        if (bShow && m_cursor)
            SDL_SetCursor(m_cursor);
        SDL_ShowCursor(bShow ? SDL_ENABLE : SDL_DISABLE);
    }
    return old;
}

// The parameters are completed in the caller's own struct. The new chain starts with one
// application reference and holds the device through SetParent. Its place in m_extraChains gives
// it index HeadCount() plus its position.
HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** out)
{
    if (!out || !ValidatePresentParameters(pp, true))
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    // Building the chain needs the context current; if it cannot be made current the device counts
    // as lost.
    if (!MakeCurrent())
        return D3DERR_DEVICELOST;
    SwapChain* sc = new SwapChain(this, false);
    sc->SetParent(this);
    HRESULT hr = sc->Init(*pp, ResolveWindow(pp->hDeviceWindow), m_adapter);
    if (FAILED(hr)) {
        delete sc;
        return hr;
    }
    m_extraChains.push_back(sc);
    *out = sc;
    return D3D_OK;
}

HRESULT Device::GetSwapChain(UINT i, IDirect3DSwapChain9** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (i >= GetNumberOfSwapChains())
        return D3DERR_INVALIDCALL;
    SwapChain* sc = ChainAt(i);
    // The caller gets a reference even on an owned chain that sits at zero, and that reference
    // keeps the device alive while it is held.
    sc->AddRef();
    *out = sc;
    return D3D_OK;
}

UINT Device::GetNumberOfSwapChains() { return HeadCount() + static_cast<UINT>(m_extraChains.size()); }

// With two heads and one additional chain, index 0 is m_swapChain, 1 is m_headChains[0], 2 is
// m_extraChains[0], and 3 gives null.
SwapChain* Device::ChainAt(UINT index) const
{
    if (index == 0)
        return m_swapChain;
    if (index < HeadCount())
        return m_headChains[index - 1];
    index -= HeadCount();
    return index < m_extraChains.size() ? m_extraChains[index] : nullptr;
}

HRESULT Device::Reset(D3DPRESENT_PARAMETERS* pp)
{
    // Reset needs the context current, because the new implicit surfaces create GL images.
    if (!pp || !MakeCurrent())
        return D3DERR_INVALIDCALL;
    // Direct3D refuses to reset while the application holds resources of
    // the default pool; the device then stays in the not-reset state.
    if (DefaultPoolCount() > 0) {
        LogError("d3d9: Reset with %d default-pool resources still alive", DefaultPoolCount());
        m_needsReset = true;
        return D3DERR_INVALIDCALL;
    }
    // Nor may it hold the back buffer or the automatic depth surface: they
    // are replaced, and a held pointer would dangle.
    bool held = (m_swapChain && m_swapChain->PublicRefs() > 0) || (m_autoDs && m_autoDs->PublicRefs() > 0);
    for (SwapChain* head : m_headChains)
        held = held || head->PublicRefs() > 0;
    if (held) {
        LogError("d3d9: Reset while the back buffer or the automatic depth surface is still held");
        m_needsReset = true;
        return D3DERR_INVALIDCALL;
    }
    // A group device takes its heads' parameters again, one set per head.
    std::vector<D3DPRESENT_PARAMETERS> copy(pp, pp + m_heads);
    for (UINT i = 0; i < m_heads; ++i) {
        if (!ValidatePresentParameters(&copy[i], false) || (m_heads > 1 && copy[i].Windowed)) {
            m_needsReset = true;
            return D3DERR_INVALIDCALL;
        }
    }
    // Bindings to the old back buffer and depth surface are dropped before those objects are
    // deleted. The new objects exist before SetDefaultState reads m_pp.
    ReleaseBindings();
    DestroyImplicitObjects();
    HRESULT hr = CreateImplicitSurfaces(copy.data());
    if (FAILED(hr)) {
        m_needsReset = true;
        return hr;
    }
    std::copy(copy.begin(), copy.end(), pp);
    SetDefaultState();
    // A scene still open before Reset counts as closed.
    m_inScene = false;
    m_needsReset = false;
    return D3D_OK;
}

HRESULT Device::Present(const RECT* src, const RECT* dst, HWND wnd, const struct _RGNDATA* dirty)
{
    // A device that is waiting for Reset reports itself lost, and presenting between BeginScene
    // and EndScene is refused.
    if (m_needsReset)
        return D3DERR_DEVICELOST;
    if (m_inScene)
        return D3DERR_INVALIDCALL;
    // Every head is presented whatever happens. The first chain's failure is kept; otherwise the
    // first failing head's result is returned, so S_OK followed by one failing head gives that
    // head's error.
    HRESULT hr = m_swapChain->Present(src, dst, wnd, dirty, 0);
    // Every head of a group shows its own back buffer at once.
    for (SwapChain* head : m_headChains) {
        const HRESULT headResult = head->Present(nullptr, nullptr, nullptr, nullptr, 0);
        if (SUCCEEDED(hr))
            hr = headResult;
    }
    return hr;
}

HRESULT Device::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** bb)
{
    if (!bb)
        return D3DERR_INVALIDCALL;
    *bb = nullptr;
    if (iSwapChain >= GetNumberOfSwapChains())
        return D3DERR_INVALIDCALL;
    // The index check uses the same count that ChainAt walks, so the chain is never null here.
    return ChainAt(iSwapChain)->GetBackBuffer(iBackBuffer, type, bb);
}

HRESULT Device::GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* status)
{
    if (iSwapChain >= GetNumberOfSwapChains() || !status)
        return D3DERR_INVALIDCALL;
    // Any index in range answers with the implicit chain's status.
    return m_swapChain->GetRasterStatus(status);
}

void Device::SetGammaRamp(UINT iSwapChain, DWORD, const D3DGAMMARAMP* ramp)
{
    // Only chain 0 keeps a ramp, stored in m_gamma; the flags are ignored, and ramps for other
    // chains are dropped.
    if (iSwapChain == 0 && ramp)
        m_gamma = *ramp;
}

void Device::GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* ramp)
{
    if (iSwapChain == 0 && ramp)
        *ramp = m_gamma;
}

// ---------------------------------------------------------------- resources

namespace {

// Counts the levels down to 1x1, halving each side and stopping at 1. For example, 256x64 gives 9
// levels, the height reaching 1 two steps before the width.
UINT MipCount(UINT w, UINT h)
{
    UINT n = 1;
    while (w > 1 || h > 1) {
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
        ++n;
    }
    return n;
}

// The four pool values from DEFAULT to SCRATCH are contiguous, so a range test covers them.
bool ValidPool(D3DPOOL pool) { return pool >= D3DPOOL_DEFAULT && pool <= D3DPOOL_SCRATCH; }

}  // namespace

// Shared checks and creation for 2D textures (one face) and cube textures (six faces). levels is
// in and out and comes back as the count the texture is built with.
template <class T>
static HRESULT CreateTextureCommon(Device* dev, T*& out, UINT w, UINT h, UINT& levels, UINT faces, DWORD usage,
                                   D3DFORMAT format, D3DPOOL pool)
{
    out = nullptr;
    const FormatInfo* fmt = GetFormatInfo(format);
    if (!fmt || w == 0 || h == 0 || w > 16384 || h > 16384 || !ValidPool(pool))
        return D3DERR_INVALIDCALL;
    // Render-target and depth usage exist only in the default pool.
    if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT)
        return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_RENDERTARGET) && !fmt->renderTarget)
        return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DEPTHSTENCIL) && !fmt->depth)
        return D3DERR_INVALIDCALL;
    // A depth format can only be used with depth-stencil usage.
    if (fmt->depth && !(usage & D3DUSAGE_DEPTHSTENCIL))
        return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
        return D3DERR_INVALIDCALL;
    const UINT full = MipCount(w, h);
    // Automatic mipmaps accept 0 or 1 requested levels and always get the full chain (9 for
    // 256x64). System-memory and compressed textures cannot use them.
    if (usage & D3DUSAGE_AUTOGENMIPMAP) {
        if (levels > 1 || pool == D3DPOOL_SYSTEMMEM || fmt->compressed)
            return D3DERR_INVALIDCALL;
        levels = full;
    } else if (levels == 0 || levels > full) {
        levels = levels == 0 ? full : full;
    }
    // The texture holds the device from construction on. A failed Init is undone by Release, which
    // destroys the texture and drops that reference.
    T* t = new T(dev);
    t->SetParent(dev);
    if (!t->Init(w, h, levels, faces, fmt, usage, pool)) {
        t->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    out = t;
    return D3D_OK;
}

HRESULT Device::CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** out, HANDLE* shared)
{
    // Shared handles are not supported: a non-null shared pointer is refused.
    if (!out || shared)
        return D3DERR_INVALIDCALL;
    Texture* t = nullptr;
    HRESULT hr = CreateTextureCommon(this, t, w, h, levels, 1, usage, format, pool);
    *out = t;
    return hr;
}

HRESULT Device::CreateVolumeTexture(UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DVolumeTexture9** out,
                                    HANDLE*)
{
    // Volume textures are not used by the engine; answered as unsupported.
    if (out)
        *out = nullptr;
    return D3DERR_NOTAVAILABLE;
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture9** out, HANDLE* shared)
{
    if (!out || shared)
        return D3DERR_INVALIDCALL;
    CubeTexture* t = nullptr;
    HRESULT hr = CreateTextureCommon(this, t, edge, edge, levels, 6, usage, format, pool);
    *out = t;
    return hr;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** out,
                                   HANDLE* shared)
{
    if (!out || shared)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    // Given an FVF, the buffer must hold at least one vertex of that format's stride.
    if (length == 0 || !ValidPool(pool) || (fvf && length < FvfStride(fvf)))
        return D3DERR_INVALIDCALL;
    // Buffers over 1 GiB (1 << 30 bytes) are reported as out of memory, not as an invalid call.
    if (length > (1u << 30))
        return D3DERR_OUTOFVIDEOMEMORY;
    auto* vb = new VertexBuffer(this, length, usage, pool, D3DFMT_VERTEXDATA, fvf, GL_ARRAY_BUFFER);
    vb->SetParent(this);
    if (!vb->Init()) {
        vb->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    // Register runs only after Init succeeds, so a buffer that failed is never registered.
    Register(vb);
    *out = vb;
    return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** out, HANDLE* shared)
{
    if (!out || shared)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    // Only 16- and 32-bit index formats are accepted.
    if (length == 0 || !ValidPool(pool) || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    if (length > (1u << 30))
        return D3DERR_OUTOFVIDEOMEMORY;
    auto* ib = new IndexBuffer(this, length, usage, pool, format, 0, GL_ELEMENT_ARRAY_BUFFER);
    ib->SetParent(this);
    if (!ib->Init()) {
        ib->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    Register(ib);
    *out = ib;
    return D3D_OK;
}

// Common path for standalone surfaces: checks size, format and pool, then builds the surface with
// InitStandalone. As with textures, the surface holds the device from construction, and Release
// undoes a failed init.
static HRESULT MakeSurface(Device* dev, UINT w, UINT h, D3DFORMAT format, DWORD usage, D3DPOOL pool,
                           D3DMULTISAMPLE_TYPE ms, IDirect3DSurface9** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    const FormatInfo* fmt = GetFormatInfo(format);
    if (!fmt || w == 0 || h == 0 || w > 16384 || h > 16384 || !ValidPool(pool))
        return D3DERR_INVALIDCALL;
    Surface* s = new Surface(dev);
    s->SetParent(dev);
    if (!s->InitStandalone(w, h, fmt, usage, pool, ms)) {
        s->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *out = s;
    return D3D_OK;
}

// The lockable and discard flags are ignored; the result is always a default-pool render target
// with the given multisample type.
HRESULT Device::CreateRenderTarget(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD, BOOL,
                                   IDirect3DSurface9** out, HANDLE* shared)
{
    const FormatInfo* fmt = GetFormatInfo(format);
    if (shared || !fmt || !fmt->renderTarget) {
        if (out)
            *out = nullptr;
        return D3DERR_INVALIDCALL;
    }
    return MakeSurface(this, w, h, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, ms, out);
}

// Same pattern as CreateRenderTarget, but the format must be a depth format and the usage is
// depth-stencil.
HRESULT Device::CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD, BOOL,
                                          IDirect3DSurface9** out, HANDLE* shared)
{
    const FormatInfo* fmt = GetFormatInfo(format);
    if (shared || !fmt || !fmt->depth) {
        if (out)
            *out = nullptr;
        return D3DERR_INVALIDCALL;
    }
    return MakeSurface(this, w, h, format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, ms, out);
}

HRESULT Device::CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9** out,
                                            HANDLE* shared)
{
    const FormatInfo* fmt = GetFormatInfo(format);
    // The managed pool and depth formats are refused; the surface carries no usage flags and no
    // multisampling.
    if (shared || pool == D3DPOOL_MANAGED || !fmt || fmt->depth) {
        if (out)
            *out = nullptr;
        return D3DERR_INVALIDCALL;
    }
    return MakeSurface(this, w, h, format, 0, pool, D3DMULTISAMPLE_NONE, out);
}

// Only the layer's 2D and cube textures have an image store. Any other texture gives null, which
// every caller treats as an invalid argument.
ImageStore* Device::TextureStore(IDirect3DBaseTexture9* t)
{
    if (!t)
        return nullptr;
    if (auto* t2 = dynamic_cast<Texture*>(t))
        return &t2->Store();
    if (auto* tc = dynamic_cast<CubeTexture*>(t))
        return &tc->Store();
    return nullptr;
}

HRESULT Device::UpdateSurface(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst,
                              const POINT* dstPoint)
{
    Surface* s = AsSurface(src);
    Surface* d = AsSurface(dst);
    // Copies only from system memory to the default pool, and both surfaces must share the same
    // FormatInfo object.
    if (!s || !d || s->Store()->pool != D3DPOOL_SYSTEMMEM || d->Store()->pool != D3DPOOL_DEFAULT ||
        s->Store()->Format() != d->Store()->Format())
        return D3DERR_INVALIDCALL;
    const FormatInfo& f = *s->Store()->Format();
    RECT r = srcRect ? *srcRect : RECT{0, 0, static_cast<LONG>(s->Width()), static_cast<LONG>(s->Height())};
    POINT p = dstPoint ? *dstPoint : POINT{0, 0};
    // The source rectangle must be non-empty and inside the source, and the same-sized block at p
    // must fit the destination. A 64x32 rectangle at p = (200, 100) needs a destination of at
    // least 264x132.
    if (r.left < 0 || r.top < 0 || r.right > static_cast<LONG>(s->Width()) || r.bottom > static_cast<LONG>(s->Height()) ||
        r.left >= r.right || r.top >= r.bottom || p.x < 0 || p.y < 0 ||
        p.x + (r.right - r.left) > static_cast<LONG>(d->Width()) ||
        p.y + (r.bottom - r.top) > static_cast<LONG>(d->Height()))
        return D3DERR_INVALIDCALL;
    // Compressed data moves in 4x4 blocks, so every given corner coordinate must be a multiple of
    // 4.
    if (f.compressed && ((r.left | r.top | p.x | p.y) & 3))
        return D3DERR_INVALIDCALL;
    D3DLOCKED_RECT sl, dl;
    RECT dr = {p.x, p.y, p.x + (r.right - r.left), p.y + (r.bottom - r.top)};
    if (d->Store()->GpuOwned()) {
        // Render targets: upload straight into GL.
        if (f.compressed || !MakeCurrent())
            return D3DERR_INVALIDCALL;
        if (FAILED(s->LockRect(&sl, &r, D3DLOCK_READONLY)))
            return D3DERR_INVALIDCALL;
        // The texture is bound on the active unit, which Init left on the unit no draw uses, so
        // bindings made for drawing stay as they were.
        glBindTexture(d->Store()->GlTarget(), d->Store()->GlTexture());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // A row length in pixels lets GL step over the source's full pitch, e.g. a 1024-byte pitch
        // of a 4-byte format is 256 pixels; alignment 1 keeps any pitch exact.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, sl.Pitch / static_cast<GLint>(f.bytes));
        glTexSubImage2D(d->Store()->GlFaceTarget(d->Face()), d->Level(), dr.left, dr.top, dr.right - dr.left,
                        dr.bottom - dr.top, f.glFormat, f.glType, sl.pBits);
        // Back to the default so later uploads read tightly packed rows.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindTexture(d->Store()->GlTarget(), 0);
        s->UnlockRect();
        return D3D_OK;
    }
    if (FAILED(s->LockRect(&sl, &r, D3DLOCK_READONLY)))
        return D3DERR_INVALIDCALL;
    if (FAILED(d->LockRect(&dl, &dr, 0))) {
        s->UnlockRect();
        return D3DERR_INVALIDCALL;
    }
    // Pitch and row count both go through the format helpers, so a compressed format copies rows
    // of blocks rather than rows of pixels.
    const UINT rowBytes = FormatPitch(f, static_cast<UINT>(r.right - r.left));
    const UINT rows = FormatRows(f, static_cast<UINT>(r.bottom - r.top));
    for (UINT y = 0; y < rows; ++y)
        std::memcpy(static_cast<uint8_t*>(dl.pBits) + static_cast<size_t>(y) * dl.Pitch,
                    static_cast<const uint8_t*>(sl.pBits) + static_cast<size_t>(y) * sl.Pitch, rowBytes);
    d->UnlockRect();
    s->UnlockRect();
    return D3D_OK;
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* src, IDirect3DBaseTexture9* dst)
{
    ImageStore* s = TextureStore(src);
    ImageStore* d = TextureStore(dst);
    if (!s || !d || s->pool != D3DPOOL_SYSTEMMEM || d->pool != D3DPOOL_DEFAULT || s->Faces() != d->Faces() ||
        s->Format() != d->Format() || d->GpuOwned())
        return D3DERR_INVALIDCALL;
    // Levels are matched from the top: the destination may have fewer.
    UINT skip = 0;
    // A 256-wide source with 9 levels and a 64-wide destination with 7 levels gives skip 2 (256,
    // 128, 64). The heights must then match, and 9 - 2 = 7 source levels are enough.
    while (skip < s->Levels() && s->LevelWidth(skip) != d->LevelWidth(0))
        ++skip;
    if (skip >= s->Levels() || s->LevelHeight(skip) != d->LevelHeight(0) || s->Levels() - skip < d->Levels())
        return D3DERR_INVALIDCALL;
    for (UINT f = 0; f < d->Faces(); ++f)
        for (UINT l = 0; l < d->Levels(); ++l) {
            // Each destination level gets a copy of its matching source level's bytes and is then
            // uploaded.
            d->Memory(f, l) = s->Memory(f, l + skip);
            d->Upload(f, l);
        }
    return D3D_OK;
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* rt, IDirect3DSurface9* dst)
{
    Surface* s = AsSurface(rt);
    Surface* d = AsSurface(dst);
    if (!s || !d || !(s->Store()->usage & D3DUSAGE_RENDERTARGET) || d->Store()->pool != D3DPOOL_SYSTEMMEM ||
        s->Width() != d->Width() || s->Height() != d->Height() || s->Store()->Format() != d->Store()->Format())
        return D3DERR_INVALIDCALL;
    // The level is read back from GL into the render target's store memory. The swap moves those
    // bytes to the destination, and the source vector, now holding the destination's old bytes, is
    // emptied to free them.
    if (!s->Store()->Download(s->Face(), s->Level()))
        return D3DERR_INVALIDCALL;
    d->Store()->Memory(d->Face(), d->Level()).swap(s->Store()->Memory(s->Face(), s->Level()));
    std::vector<uint8_t>().swap(s->Store()->Memory(s->Face(), s->Level()));
    // The next draw sets up its framebuffer again.
    m_fboDirty = true;
    return D3D_OK;
}

HRESULT Device::GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* dst)
{
    if (iSwapChain >= GetNumberOfSwapChains())
        return D3DERR_INVALIDCALL;
    SwapChain* sc = ChainAt(iSwapChain);
    return sc->GetFrontBufferData(dst);
}

// Attaches s to m_readFbo as the read framebuffer: colour formats go to colour attachment 0, depth
// formats to the depth or depth-stencil point depending on whether the format has stencil. Both
// points are cleared first, so an earlier source of the other kind is not left attached beside it.
// Returns false for a null surface or one without a GL image.
bool Device::BindReadSurface(Surface* s)
{
    if (!s || !s->Store()->HasGl())
        return false;
    const FormatInfo* f = s->Store()->Format();
    const GLenum attach = f->depth ? (f->glFormat == GL_DEPTH_STENCIL ? GL_DEPTH_STENCIL_ATTACHMENT
                                                                       : GL_DEPTH_ATTACHMENT)
                                   : GL_COLOR_ATTACHMENT0;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, attach, s->Store()->GlFaceTarget(s->Face()), s->Store()->GlTexture(),
                           s->Level());
    return true;
}

HRESULT Device::StretchRect(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst, const RECT* dstRect,
                            D3DTEXTUREFILTERTYPE filter)
{
    Surface* s = AsSurface(src);
    Surface* d = AsSurface(dst);
    // Both surfaces in the default pool, one of the three filters.
    if (!s || !d || s == d || m_needsReset || s->Store()->pool != D3DPOOL_DEFAULT ||
        d->Store()->pool != D3DPOOL_DEFAULT || filter > D3DTEXF_LINEAR || s->Store()->Format()->compressed ||
        s->Store()->Format()->depth != d->Store()->Format()->depth || !MakeCurrent())
        return D3DERR_INVALIDCALL;
    // A null rectangle means the whole surface.
    RECT sr = srcRect ? *srcRect : RECT{0, 0, static_cast<LONG>(s->Width()), static_cast<LONG>(s->Height())};
    RECT dr = dstRect ? *dstRect : RECT{0, 0, static_cast<LONG>(d->Width()), static_cast<LONG>(d->Height())};
    auto bad = [](const RECT& r, Surface* x) {
        return r.left < 0 || r.top < 0 || r.right > static_cast<LONG>(x->Width()) ||
               r.bottom > static_cast<LONG>(x->Height()) || r.left >= r.right || r.top >= r.bottom;
    };
    if (bad(sr, s) || bad(dr, d))
        return D3DERR_INVALIDCALL;
    // A plain surface is a standalone one whose bytes live in memory rather than in GL; if either
    // side is plain, the copy happens in memory.
    const bool plainDst = d->IsStandalone() && !d->Store()->GpuOwned();
    const bool plainSrc = s->IsStandalone() && !s->Store()->GpuOwned();
    if (plainDst || plainSrc) {
        // Off-screen plain surfaces keep their bytes in memory: plain to
        // plain copies without stretching or conversion; a plain surface to
        // a render target goes up as the target's contents.
        const bool sameSize =
            sr.right - sr.left == dr.right - dr.left && sr.bottom - sr.top == dr.bottom - dr.top;
        // Only plain to plain, or plain to a render target, with equal sizes and formats. For
        // example, a 64x64 to 128x128 stretch or a render target into a plain surface is refused.
        if (!plainSrc || !sameSize || s->Store()->Format() != d->Store()->Format() ||
            (!plainDst && !(d->Store()->usage & D3DUSAGE_RENDERTARGET)))
            return D3DERR_INVALIDCALL;
        ImageStore* from = s->Store();
        ImageStore* to = d->Store();
        // Before a plain-to-target copy the target's level is read into memory, so pixels outside
        // dr survive the upload afterwards.
        if (!plainDst && !to->Download(d->Face(), d->Level()))
            return D3DERR_INVALIDCALL;
        const FormatInfo& f = *from->Format();
        const size_t fromPitch = FormatPitch(f, s->Width()), toPitch = FormatPitch(f, d->Width());
        const std::vector<uint8_t>& src = from->Memory(s->Face(), s->Level());
        std::vector<uint8_t>& dstMem = to->Memory(d->Face(), d->Level());
        const size_t row = static_cast<size_t>(sr.right - sr.left) * f.bytes;
        for (LONG y = 0; y < sr.bottom - sr.top; ++y) {
            const size_t at = (static_cast<size_t>(sr.top) + y) * fromPitch + static_cast<size_t>(sr.left) * f.bytes;
            const size_t put = (static_cast<size_t>(dr.top) + y) * toPitch + static_cast<size_t>(dr.left) * f.bytes;
            // Each row is checked against both vectors before it is copied; if a row is out of
            // range the call fails, but the rows before it have already been written.
            if (at + row > src.size() || put + row > dstMem.size())
                return D3DERR_INVALIDCALL;
            std::memcpy(dstMem.data() + put, src.data() + at, row);
        }
        if (!plainDst)
            to->Upload(d->Face(), d->Level());
        return D3D_OK;
    }
    // The GL path needs GL images on both sides and a destination with render-target usage.
    if (!s->Store()->HasGl() || !d->Store()->HasGl() || !(d->Store()->usage & D3DUSAGE_RENDERTARGET))
        return D3DERR_INVALIDCALL;
    const bool depth = s->Store()->Format()->depth;
    BindReadSurface(s);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_fbo);
    // All four colour points and the depth-stencil point of m_fbo are cleared, so the destination
    // is the only attachment when the blit runs.
    for (int i = 0; i < 4; ++i)
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    const FormatInfo* df = d->Store()->Format();
    const GLenum attach = depth ? (df->glFormat == GL_DEPTH_STENCIL ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT)
                                : GL_COLOR_ATTACHMENT0;
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attach, d->Store()->GlFaceTarget(d->Face()), d->Store()->GlTexture(),
                           d->Level());
    // A depth blit has no colour buffer to draw into; scissor and colour mask are opened so the
    // whole rectangle is written.
    glDrawBuffer(depth ? GL_NONE : GL_COLOR_ATTACHMENT0);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Both images keep Direct3D's top row at GL row 0, so rectangles map directly.
    glBlitFramebuffer(sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right, dr.bottom,
                      depth ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : GL_COLOR_BUFFER_BIT,
                      (filter == D3DTEXF_LINEAR && !depth) ? GL_LINEAR : GL_NEAREST);
    // The destination is detached after the blit, so m_fbo is left with no attachment from this
    // call.
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attach, GL_TEXTURE_2D, 0, 0);
    // On a target with automatic mipmaps, writing level 0 rebuilds the lower levels from the new
    // contents.
    if ((d->Store()->usage & D3DUSAGE_AUTOGENMIPMAP) && d->Level() == 0)
        d->Store()->GenerateMips();
    ForgetRasterState();  // scissor, colour mask and framebuffer bindings were changed here
    m_fboDirty = true;
    return D3D_OK;
}

namespace {

// Converts a float to an IEEE half by rebiasing the exponent from 127 to 15; values too small
// become signed zero and values too large become infinity. Adding 0x1000 rounds at the 13 dropped
// bits, e.g. 1.0f gives exponent 15 and mantissa 0, so 0x3C00. A carry such as 0x7FF000 + 0x1000 =
// 0x800000 moves up to the next exponent with a zero mantissa.
uint16_t HalfBits(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    const uint32_t sign = (x >> 16) & 0x8000u;
    const int exp = static_cast<int>((x >> 23) & 0xFF) - 127 + 15;
    uint32_t mant = x & 0x7FFFFFu;
    if (exp <= 0) return static_cast<uint16_t>(sign);  // colours have no use for subnormals
    if (exp >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
    mant += 0x1000u;  // round to nearest
    if (mant & 0x800000u) return static_cast<uint16_t>(sign | ((exp + 1) << 10));
    return static_cast<uint16_t>(sign | (exp << 10) | (mant >> 13));
}

// A D3DCOLOR in the surface format's memory layout (the layout GL uploads
// from), for ColorFill of surfaces that keep their bytes in memory.
void EncodeColor(const FormatInfo& f, D3DCOLOR color, uint8_t* out) {
    // D3DCOLOR holds 8-bit alpha, red, green and blue from the top byte down; d3d[] holds them as
    // red, green, blue, alpha in 0..1.
    const float d3d[4] = {((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f,
                          (color & 0xFF) / 255.0f, ((color >> 24) & 0xFF) / 255.0f};
    // GL channel k stores the Direct3D channel its swizzle presents.
    float gl[4] = {0, 0, 0, 1};
    // With swizzle {GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA}, GL red takes d3d[2], Direct3D's blue. A
    // GL channel that no swizzle entry names keeps 0, or 1 for alpha.
    for (int k = 0; k < 4; ++k)
        for (int d = 0; d < 4; ++d)
            if (f.swizzle[d] == static_cast<GLint>(GL_RED + k)) {
                gl[k] = d3d[d];
                break;
            }
    // Clamps to [0, 1] and rounds to one of 2^bits - 1 steps, e.g. q(0.5, 5) = lround(15.5) = 16.
    auto q = [](float v, unsigned bits) {
        return static_cast<uint32_t>(std::lround(std::min(1.0f, std::max(0.0f, v)) * ((1u << bits) - 1)));
    };
    const float r = gl[0], g = gl[1], b = gl[2], a = gl[3];
    uint32_t packed = 0;
    switch (f.glType) {
        case GL_UNSIGNED_SHORT_5_6_5:
            // For example, opaque red gives 31 << 11 = 0xF800.
            packed = q(r, 5) << 11 | q(g, 6) << 5 | q(b, 5);
            break;
        case GL_UNSIGNED_SHORT_1_5_5_5_REV:
            packed = q(a, 1) << 15 | q(r, 5) << 10 | q(g, 5) << 5 | q(b, 5);
            break;
        case GL_UNSIGNED_SHORT_4_4_4_4_REV:
            packed = q(a, 4) << 12 | q(r, 4) << 8 | q(g, 4) << 4 | q(b, 4);
            break;
        case GL_UNSIGNED_INT_2_10_10_10_REV:
            packed = q(a, 2) << 30 | q(b, 10) << 20 | q(g, 10) << 10 | q(r, 10);
            break;
        default: {
            // One value per channel in the client format's order.
            int order[4] = {0, 1, 2, 3}, n = 4;
            switch (f.glFormat) {
                case GL_BGRA:
                    order[0] = 2, order[2] = 0;
                    break;
                case GL_RG:
                    n = 2;
                    break;
                case GL_RED:
                    n = 1;
                    break;
                default:
                    break;
            }
            for (int i = 0; i < n; ++i) {
                const float v = gl[order[i]];
                if (f.glType == GL_UNSIGNED_BYTE) {
                    out[i] = static_cast<uint8_t>(q(v, 8));
                } else if (f.glType == GL_UNSIGNED_SHORT) {
                    const uint16_t u = static_cast<uint16_t>(q(v, 16));
                    std::memcpy(out + i * 2, &u, 2);
                } else if (f.glType == GL_HALF_FLOAT) {
                    const uint16_t h = HalfBits(v);
                    std::memcpy(out + i * 2, &h, 2);
                } else if (f.glType == GL_FLOAT) {
                    std::memcpy(out + i * 4, &v, 4);
                }
            }
            return;
        }
    }
    // Copies at most four bytes of packed, one pixel of a 16- or 32-bit packed format.
    std::memcpy(out, &packed, std::min(f.bytes, 4u));
}

}  // namespace

// Fills a rectangle of a default-pool colour surface with one colour: in memory for plain
// surfaces, by a scissored GL clear otherwise. Unlike Clear, neither the viewport nor sRGB writing
// applies.
HRESULT Device::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color)
{
    Surface* s = AsSurface(surface);
    if (!s || s->Store()->pool != D3DPOOL_DEFAULT || s->Store()->Format()->depth ||
        s->Store()->Format()->compressed || !MakeCurrent())
        return D3DERR_INVALIDCALL;
    RECT r = rect ? *rect : RECT{0, 0, static_cast<LONG>(s->Width()), static_cast<LONG>(s->Height())};
    if (r.left < 0 || r.top < 0 || r.right > static_cast<LONG>(s->Width()) ||
        r.bottom > static_cast<LONG>(s->Height()) || r.left >= r.right || r.top >= r.bottom)
        return D3DERR_INVALIDCALL;
    if (!s->Store()->GpuOwned()) {
        // Plain default-pool surfaces keep their bytes in memory.
        D3DLOCKED_RECT lr;
        if (FAILED(s->LockRect(&lr, &r, 0)))
            return D3DERR_INVALIDCALL;
        // pixel holds up to 16 bytes, and each pixel of each locked row gets one copy of the
        // encoded value.
        const UINT bytes = std::min(s->Store()->Format()->bytes, 16u);
        uint8_t pixel[16] = {};
        EncodeColor(*s->Store()->Format(), color, pixel);
        for (LONG y = 0; y < r.bottom - r.top; ++y)
            for (LONG x = 0; x < r.right - r.left; ++x)
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * bytes, pixel, bytes);
        s->UnlockRect();
        return D3D_OK;
    }
    // Attachments are set up as in StretchRect, so the surface is the only attachment of m_fbo
    // during the clear.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_fbo);
    for (int i = 0; i < 4; ++i)
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, s->Store()->GlFaceTarget(s->Face()),
                           s->Store()->GlTexture(), s->Level());
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glEnable(GL_SCISSOR_TEST);
    // The rectangle is used as the scissor unchanged, because the surface keeps Direct3D's top row
    // at GL row 0.
    glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, (color & 0xFF) / 255.0f,
                 ((color >> 24) & 0xFF) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ForgetRasterState();  // scissor, colour mask and framebuffer bindings were changed here
    m_fboDirty = true;
    return D3D_OK;
}

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* rt)
{
    Surface* s = AsSurface(rt);
    // Four slots; slot 0 can never be emptied, slots 1 to 3 accept null, and every target needs
    // render-target usage.
    if (index >= 4 || (index == 0 && !s) || (s && !(s->Store()->usage & D3DUSAGE_RENDERTARGET)))
        return D3DERR_INVALIDCALL;
    Bind(m_rt[index], s);
    if (index == 0 && s) {
        // Direct3D resets the viewport and scissor to the new target.
        m_viewport = {0, 0, s->Width(), s->Height(), 0.0f, 1.0f};
        m_scissor = {0, 0, static_cast<LONG>(s->Width()), static_cast<LONG>(s->Height())};
        // What the viewport feeds (the target's size decides the scissor);
        // GL itself is untouched until the next draw binds the target.
        MarkDirty(kDirtyRaster | kDirtyUniPos | kDirtyUniFF);
    }
    // The next draw attaches the new set of targets.
    m_fboDirty = true;
    return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** rt)
{
    if (!rt || index >= 4)
        return D3DERR_INVALIDCALL;
    *rt = m_rt[index];
    // An empty slot writes null and answers D3DERR_NOTFOUND; a filled one gives the caller a
    // reference of its own.
    if (!m_rt[index])
        return D3DERR_NOTFOUND;
    m_rt[index]->AddRef();
    return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* ds)
{
    Surface* s = AsSurface(ds);
    // Null is allowed and unbinds the depth surface; depth clears then fail until one is set.
    if (s && !(s->Store()->usage & D3DUSAGE_DEPTHSTENCIL))
        return D3DERR_INVALIDCALL;
    Bind(m_ds, s);
    m_fboDirty = true;
    MarkDirty(kDirtyRaster);  // depth and stencil tests follow the surface
    return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** ds)
{
    if (!ds)
        return D3DERR_INVALIDCALL;
    *ds = m_ds;
    if (!m_ds)
        return D3DERR_NOTFOUND;
    m_ds->AddRef();
    return D3D_OK;
}

HRESULT Device::BeginScene()
{
    // Only a flag. Scenes do not nest, Present refuses while one is open, and Reset closes it.
    if (m_inScene)
        return D3DERR_INVALIDCALL;
    m_inScene = true;
    return D3D_OK;
}

HRESULT Device::EndScene()
{
    if (!m_inScene)
        return D3DERR_INVALIDCALL;
    m_inScene = false;
    return D3D_OK;
}

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil)
{
    // At least one of target, depth or stencil must be requested.
    if (!(flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) return D3DERR_INVALIDCALL;
    // No rectangles (a count with a null array, or rectangles with a zero
    // count) clears the whole viewport, as Direct3D does.
    if (!rects) count = 0;
    // Depth or stencil clears need a depth surface, and a stencil clear also needs a format with
    // stencil.
    if (((flags & D3DCLEAR_ZBUFFER) || (flags & D3DCLEAR_STENCIL)) && !m_ds)
        return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_STENCIL) && !m_ds->Store()->Format()->stencil)
        return D3DERR_INVALIDCALL;
    if (m_needsReset || !MakeCurrent())
        return D3DERR_DEVICELOST;
    // The draw framebuffer is bound before any mask is changed, so the clears land on the current
    // targets.
    BindDrawFramebuffer();
    GLbitfield mask = 0;
    if (flags & D3DCLEAR_TARGET) {
        mask |= GL_COLOR_BUFFER_BIT;
        // The colour write mask does not apply to clears; sRGB writing does.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        float c[4] = {((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f,
                      (color & 0xFF) / 255.0f, ((color >> 24) & 0xFF) / 255.0f};
        // With sRGB writes on, the colour channels are encoded as draws would write them; alpha
        // stays linear.
        if (m_rs[D3DRS_SRGBWRITEENABLE])
            for (int i = 0; i < 3; ++i) c[i] = LinearToSrgb(c[i]);
        glClearColor(c[0], c[1], c[2], c[3]);
    }
    if (flags & D3DCLEAR_ZBUFFER) {
        mask |= GL_DEPTH_BUFFER_BIT;
        glDepthMask(GL_TRUE);
        // z is clamped to [0, 1], and depth writes are turned on so the clear reaches the buffer
        // whatever D3DRS_ZWRITEENABLE holds.
        glClearDepth(std::min(1.0f, std::max(0.0f, z)));
    }
    if (flags & D3DCLEAR_STENCIL) {
        mask |= GL_STENCIL_BUFFER_BIT;
        // Stencil clears follow D3DRS_STENCILWRITEMASK.
        glStencilMask(m_rs[D3DRS_STENCILWRITEMASK]);
        glClearStencil(static_cast<GLint>(stencil));
    }
    // Clear covers the viewport (and the scissor rectangle when enabled),
    // intersected with each rectangle given.
    RECT area = {static_cast<LONG>(m_viewport.X), static_cast<LONG>(m_viewport.Y),
                 static_cast<LONG>(std::min<DWORD>(m_viewport.X + m_viewport.Width, m_rt[0]->Width())),
                 static_cast<LONG>(std::min<DWORD>(m_viewport.Y + m_viewport.Height, m_rt[0]->Height()))};
    // The scissor limits the clear only while the scissor test is enabled.
    if (m_rs[D3DRS_SCISSORTESTENABLE]) {
        area.left = std::max(area.left, m_scissor.left);
        area.top = std::max(area.top, m_scissor.top);
        area.right = std::min(area.right, m_scissor.right);
        area.bottom = std::min(area.bottom, m_scissor.bottom);
    }
    glEnable(GL_SCISSOR_TEST);
    // With an 800x600 viewport on a 640x480 target, area is (0, 0, 640, 480). Rectangle (600, 400,
    // 700, 500) is cut to (600, 400, 640, 480) and cleared through a 40x80 scissor, and a
    // rectangle wholly outside area is skipped.
    auto clearRect = [&](LONG l, LONG t, LONG r, LONG b) {
        l = std::max(l, area.left);
        t = std::max(t, area.top);
        r = std::min(r, area.right);
        b = std::min(b, area.bottom);
        if (l >= r || t >= b)
            return;
        glScissor(l, t, r - l, b - t);
        glClear(mask);
    };
    // No rectangles means one clear of the whole area.
    if (count == 0)
        clearRect(area.left, area.top, area.right, area.bottom);
    for (DWORD i = 0; i < count; ++i)
        clearRect(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
    // The clear changed only the write masks and the scissor.
    ForgetRasterState();
    return D3D_OK;
}

// ---------------------------------------------------------------- transforms, lights, states

static D3DMATRIX* TransformSlot(D3DTRANSFORMSTATETYPE t, D3DMATRIX* world, D3DMATRIX& view, D3DMATRIX& proj,
                                D3DMATRIX* texm)
{
    // View, projection, the eight texture matrices, and world matrices 256 to 511 stored as
    // world[v - 256], e.g. D3DTS_WORLD (256) goes to m_world[0]. Any other value gives null, which
    // callers answer as an invalid call.
    const DWORD v = static_cast<DWORD>(t);
    if (v == D3DTS_VIEW)
        return &view;
    if (v == D3DTS_PROJECTION)
        return &proj;
    if (v >= D3DTS_TEXTURE0 && v <= D3DTS_TEXTURE7)
        return &texm[v - D3DTS_TEXTURE0];
    if (v >= 256 && v < 512)
        return &world[v - 256];
    return nullptr;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m)
{
    D3DMATRIX* slot = TransformSlot(state, m_world, m_view, m_proj, m_texm);
    if (!slot || !m)
        return D3DERR_INVALIDCALL;
    *slot = *m;
    // The projection decides between depth and eye-distance table fog.
    MarkDirty(kDirtyUniPos | kDirtyUniFF | (state == D3DTS_PROJECTION ? kDirtyKey : 0u));
    return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m)
{
    D3DMATRIX* slot = TransformSlot(state, m_world, m_view, m_proj, m_texm);
    if (!slot || !m)
        return D3DERR_INVALIDCALL;
    *m = *slot;
    return D3D_OK;
}

HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m)
{
    D3DMATRIX* slot = TransformSlot(state, m_world, m_view, m_proj, m_texm);
    if (!slot || !m)
        return D3DERR_INVALIDCALL;
    *slot = Multiply(*m, *slot);
    MarkDirty(kDirtyUniPos | kDirtyUniFF | (state == D3DTS_PROJECTION ? kDirtyKey : 0u));
    return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* vp)
{
    // A viewport reaching past the render target is accepted and drawing is
    // clipped to the target; only sizes GL cannot express are refused.
    if (!vp || !m_rt[0] || vp->Width == 0 || vp->Height == 0 || vp->Width > 16384 || vp->Height > 16384 ||
        static_cast<unsigned long long>(vp->X) + vp->Width > 0x8000 ||
        static_cast<unsigned long long>(vp->Y) + vp->Height > 0x8000 ||
        !(vp->MinZ >= 0.0f && vp->MaxZ <= 1.0f && vp->MinZ <= vp->MaxZ))
        return D3DERR_INVALIDCALL;
    m_viewport = *vp;
    MarkDirty(kDirtyRaster | kDirtyUniPos | kDirtyUniFF);
    return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* vp)
{
    if (!vp)
        return D3DERR_INVALIDCALL;
    *vp = m_viewport;
    return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* m)
{
    if (!m)
        return D3DERR_INVALIDCALL;
    // Stored whole; only the fixed-function uniforms are marked.
    m_material = *m;
    MarkDirty(kDirtyUniFF);
    return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* m)
{
    if (!m)
        return D3DERR_INVALIDCALL;
    *m = m_material;
    return D3D_OK;
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* l)
{
    // Types from point to directional are accepted, and Range must be non-negative, a test NaN
    // also fails. A new index starts disabled, and an existing one keeps its enabled flag.
    if (!l || l->Type < D3DLIGHT_POINT || l->Type > D3DLIGHT_DIRECTIONAL || !(l->Range >= 0.0f))
        return D3DERR_INVALIDCALL;
    auto it = m_lights.find(index);
    if (it == m_lights.end())
        m_lights[index] = LightSlot{*l, false};
    else
        it->second.light = *l;
    MarkDirty(kDirtyKey | kDirtyUniFF);
    return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9* l)
{
    auto it = m_lights.find(index);
    if (!l || it == m_lights.end())
        return D3DERR_INVALIDCALL;
    *l = it->second.light;
    return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable)
{
    auto it = m_lights.find(index);
    if (it == m_lights.end()) {
        // Enabling a light never set gives it Direct3D's default light.
        D3DLIGHT9 def = {};
        def.Type = D3DLIGHT_DIRECTIONAL;
        def.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
        def.Direction = {0.0f, 0.0f, 1.0f};
        it = m_lights.emplace(index, LightSlot{def, false}).first;
    }
    // Any nonzero BOOL enables the light.
    it->second.enabled = enable != FALSE;
    MarkDirty(kDirtyKey | kDirtyUniFF);
    return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable)
{
    auto it = m_lights.find(index);
    if (!enable || it == m_lights.end())
        return D3DERR_INVALIDCALL;
    *enable = it->second.enabled ? 128 : 0;  // Direct3D reports an enabled light as 128
    return D3D_OK;
}

HRESULT Device::SetClipPlane(DWORD index, const float* plane)
{
    // Six planes. Setting one marks only the position uniforms, while enabling planes through
    // D3DRS_CLIPPLANEENABLE also marks raster state and the program key.
    if (index >= 6 || !plane)
        return D3DERR_INVALIDCALL;
    std::memcpy(m_clip[index], plane, sizeof(m_clip[index]));
    MarkDirty(kDirtyUniPos);
    return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD index, float* plane)
{
    if (index >= 6 || !plane)
        return D3DERR_INVALIDCALL;
    std::memcpy(plane, m_clip[index], sizeof(m_clip[index]));
    return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    if (static_cast<DWORD>(state) >= D3D_MAX_RENDERSTATE)
        return D3DERR_INVALIDCALL;
    // Setting the current value again marks nothing, so repeated calls cause no rebuild.
    if (m_rs[state] == value)
        return D3D_OK;
    m_rs[state] = value;
    MarkDirty(RenderStateDirtyBits(state));
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value)
{
    if (static_cast<DWORD>(state) >= D3D_MAX_RENDERSTATE || !value)
        return D3DERR_INVALIDCALL;
    *value = m_rs[state];
    return D3D_OK;
}

// State blocks are not used by the engine; answered as unsupported.
HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9** sb)
{
    if (sb)
        *sb = nullptr;
    return D3DERR_NOTAVAILABLE;
}
HRESULT Device::BeginStateBlock() { return D3DERR_NOTAVAILABLE; }
// BeginStateBlock never succeeds, so there is never a block to end.
HRESULT Device::EndStateBlock(IDirect3DStateBlock9** sb)
{
    if (sb)
        *sb = nullptr;
    return D3DERR_INVALIDCALL;
}

HRESULT Device::SetClipStatus(const D3DCLIPSTATUS9* cs)
{
    if (!cs)
        return D3DERR_INVALIDCALL;
    // Kept only so GetClipStatus can return it.
    m_clipStatus = *cs;
    return D3D_OK;
}

HRESULT Device::GetClipStatus(D3DCLIPSTATUS9* cs)
{
    if (!cs)
        return D3DERR_INVALIDCALL;
    *cs = m_clipStatus;
    return D3D_OK;
}

// Pixel samplers 0 to 15 keep their numbers, and the four vertex-texture samplers follow as 16 to
// 19; every other value gives -1.
static int SamplerSlot(DWORD s)
{
    if (s < 16)
        return static_cast<int>(s);
    if (s >= D3DVERTEXTEXTURESAMPLER0 && s <= D3DVERTEXTEXTURESAMPLER3)
        return static_cast<int>(16 + s - D3DVERTEXTEXTURESAMPLER0);
    return -1;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** tex)
{
    const int slot = SamplerSlot(stage);
    if (!tex || slot < 0)
        return D3DERR_INVALIDCALL;
    *tex = m_textures[slot];
    // An empty slot gives null with D3D_OK.
    SafeAddRef(*tex);
    return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* tex)
{
    const int slot = SamplerSlot(stage);
    if (slot < 0)
        return D3DERR_INVALIDCALL;
    // A texture that is not the layer's 2D or cube type, or that has no GL image, is refused
    // before any binding changes; null unbinds.
    if (tex) {
        ImageStore* st = TextureStore(tex);
        if (!st || !st->HasGl())
            return D3DERR_INVALIDCALL;
    }
    if (m_textures[slot] != tex) {
        Bind(m_textures[slot], tex);
        m_unitDirty |= 1u << slot;
        m_sampDirty |= 1u << slot;  // the sampler's level limit includes the texture's LOD
        MarkDirty(kDirtyKey);  // the fixed-function stages depend on the texture's type
    }
    return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value)
{
    if (stage >= kMaxStages || static_cast<DWORD>(type) >= D3D_MAX_TEXTURESTAGESTATE || !value)
        return D3DERR_INVALIDCALL;
    *value = m_tss[stage][type];
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    if (stage >= kMaxStages || static_cast<DWORD>(type) >= D3D_MAX_TEXTURESTAGESTATE)
        return D3DERR_INVALIDCALL;
    if (m_tss[stage][type] == value)
        return D3D_OK;
    // Any change, to any stage state, marks both the program key and the miscellaneous uniforms.
    m_tss[stage][type] = value;
    MarkDirty(kDirtyKey | kDirtyUniMisc);
    return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value)
{
    const int slot = SamplerSlot(sampler);
    if (slot < 0 || static_cast<DWORD>(type) >= D3D_MAX_SAMPLERSTATE || !value)
        return D3DERR_INVALIDCALL;
    *value = m_samp[slot][type];
    return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
    const int slot = SamplerSlot(sampler);
    if (slot < 0 || static_cast<DWORD>(type) >= D3D_MAX_SAMPLERSTATE)
        return D3DERR_INVALIDCALL;
    // Sampler changes only set the slot's m_sampDirty bit; they make no MarkDirty call, so the
    // serial does not advance.
    if (m_samp[slot][type] != value) {
        m_samp[slot][type] = value;
        m_sampDirty |= 1u << slot;
    }
    return D3D_OK;
}

HRESULT Device::ValidateDevice(DWORD* passes)
{
    if (!passes)
        return D3DERR_INVALIDCALL;
    *passes = 1;
    // Stages are walked up to the first disabled colour op. A colour op beyond D3DTOP_LERP, or an
    // alpha op that is zero or beyond it, fails; otherwise one pass is reported.
    for (int s = 0; s < kMaxStages; ++s) {
        if (m_tss[s][D3DTSS_COLOROP] == D3DTOP_DISABLE)
            break;
        if (m_tss[s][D3DTSS_COLOROP] > D3DTOP_LERP)
            return D3DERR_UNSUPPORTEDCOLOROPERATION;
        if (m_tss[s][D3DTSS_ALPHAOP] > D3DTOP_LERP || m_tss[s][D3DTSS_ALPHAOP] == 0)
            return D3DERR_UNSUPPORTEDALPHAOPERATION;
    }
    return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* r)
{
    if (!r)
        return D3DERR_INVALIDCALL;
    // Stored unchecked; Clear uses it only while D3DRS_SCISSORTESTENABLE is on.
    m_scissor = *r;
    MarkDirty(kDirtyRaster);
    return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* r)
{
    if (!r)
        return D3DERR_INVALIDCALL;
    *r = m_scissor;
    return D3D_OK;
}

// ---------------------------------------------------------------- declarations and shaders

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    // ValidateDeclaration gives the element count, or a negative value for a bad declaration.
    // Declarations made here carry FVF 0.
    const int n = ValidateDeclaration(elements);
    if (n < 0)
        return D3DERR_INVALIDCALL;
    auto* d = new VertexDeclaration(this, elements, static_cast<UINT>(n), 0);
    d->SetParent(this);
    *out = d;
    return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* decl)
{
    // The cast assumes the layer's own declaration type. m_fvf follows the declaration: 0 for
    // declarations the application made, the code itself for ones cached by SetFVF.
    Bind(m_decl, static_cast<VertexDeclaration*>(decl));
    m_fvf = m_decl ? m_decl->Fvf() : 0;
    MarkDirty(kDirtyKey | kDirtyUniPos);
    return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** decl)
{
    if (!decl)
        return D3DERR_INVALIDCALL;
    *decl = m_decl;
    SafeAddRef(m_decl);
    return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf)
{
    // FVF 0 is accepted and changes nothing, so the current declaration stays bound.
    if (fvf == 0)
        return D3D_OK;
    auto it = m_fvfDecls.find(fvf);
    if (it == m_fvfDecls.end()) {
        std::vector<D3DVERTEXELEMENT9> elements;
        if (!FvfToDeclaration(fvf, elements))
            return D3DERR_INVALIDCALL;
        // The device's own declaration: held by the cache alone until the
        // application asks for it.
        auto* d = new VertexDeclaration(this, elements.data(), static_cast<UINT>(elements.size()), fvf);
        d->MarkOwned();
        d->SetParent(this);
        // The cache keeps a binding of its own, so unbinding the declaration from m_decl never
        // destroys it; the destructor hands that binding back. Because MarkOwned runs before
        // SetParent, the device takes no reference from its own cache.
        d->BindAddRef();
        it = m_fvfDecls.emplace(fvf, d).first;
    }
    Bind(m_decl, it->second);
    m_fvf = fvf;
    MarkDirty(kDirtyKey | kDirtyUniPos);
    return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf)
{
    if (!fvf)
        return D3DERR_INVALIDCALL;
    *fvf = m_fvf;
    return D3D_OK;
}

template <class T>
static HRESULT CreateShader(Device* dev, const DWORD* function, bool pixel, uint32_t id, T** out)
{
    if (!out || !function)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    const size_t count = shader::MeasureTokens(function, shader::kMaxTokens);
    // The version token's high word is 0xFFFF for pixel shaders, and it must match the kind asked
    // for.
    if (count == 0 || ((function[0] >> 16) == 0xFFFF) != pixel)
        return D3DERR_INVALIDCALL;
    shader::TranslatedStage stage;
    std::string error;
    // The translated stage must also report the same kind; a refusal logs the translator's
    // message.
    if (!shader::TranslateBytecode(function, count, stage, error) || stage.pixel != pixel) {
        LogError("d3d9: shader refused: %s", error.c_str());
        return D3DERR_INVALIDCALL;
    }
    *out = new T(dev, std::vector<DWORD>(function, function + count), std::move(stage.glsl), std::move(stage.iface),
                 id);
    (*out)->SetParent(dev);
    return D3D_OK;
}

HRESULT Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** out)
{
    VertexShader* s = nullptr;
    // The id counter advances even when creation fails, so ids never repeat but may skip.
    HRESULT hr = CreateShader(this, function, false, m_nextShaderId++, &s);
    if (out)
        *out = s;
    return hr;
}

HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** out)
{
    PixelShader* s = nullptr;
    HRESULT hr = CreateShader(this, function, true, m_nextShaderId++, &s);
    if (out)
        *out = s;
    return hr;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* s)
{
    Bind(m_vs, static_cast<VertexShader*>(s));
    // Null unbinds. A vertex shader change marks the program key and the position uniforms; a
    // pixel shader change marks only the key.
    MarkDirty(kDirtyKey | kDirtyUniPos);
    return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** s)
{
    if (!s)
        return D3DERR_INVALIDCALL;
    *s = m_vs;
    SafeAddRef(m_vs);
    return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* s)
{
    Bind(m_ps, static_cast<PixelShader*>(s));
    MarkDirty(kDirtyKey);
    return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** s)
{
    if (!s)
        return D3DERR_INVALIDCALL;
    *s = m_ps;
    SafeAddRef(m_ps);
    return D3D_OK;
}

// Constant uploads: the register range must lie within the file.
template <class T, size_t N, size_t W>
static HRESULT SetConsts(T (&file)[N][W], UINT start, const T* data, UINT count)
{
    // Written as count > N - start so start + count cannot overflow. With N = 256, start 250 and
    // count 10 is refused because only 6 registers remain; W values are copied per register.
    if (!data || start > N || count > N - start)
        return D3DERR_INVALIDCALL;
    std::memcpy(file[start], data, sizeof(T) * W * count);
    return D3D_OK;
}
template <class T, size_t N, size_t W>
static HRESULT GetConsts(T (&file)[N][W], UINT start, T* data, UINT count)
{
    if (!data || start > N || count > N - start)
        return D3DERR_INVALIDCALL;
    std::memcpy(data, file[start], sizeof(T) * W * count);
    return D3D_OK;
}
template <size_t N>
static HRESULT SetBools(BOOL (&file)[N], UINT start, const BOOL* data, UINT count)
{
    if (!data || start > N || count > N - start)
        return D3DERR_INVALIDCALL;
    std::memcpy(file + start, data, sizeof(BOOL) * count);
    return D3D_OK;
}
template <size_t N>
static HRESULT GetBools(BOOL (&file)[N], UINT start, BOOL* data, UINT count)
{
    if (!data || start > N || count > N - start)
        return D3DERR_INVALIDCALL;
    std::memcpy(data, file + start, sizeof(BOOL) * count);
    return D3D_OK;
}

// Each setter marks its stage's uniform group, then checks the range; the getters only copy out.
HRESULT Device::SetVertexShaderConstantF(UINT s, const float* d, UINT c) { MarkDirty(kDirtyUniVs); return SetConsts(m_vsF, s, d, c); }
HRESULT Device::GetVertexShaderConstantF(UINT s, float* d, UINT c) { return GetConsts(m_vsF, s, d, c); }
HRESULT Device::SetVertexShaderConstantI(UINT s, const int* d, UINT c) { MarkDirty(kDirtyUniVs); return SetConsts(m_vsI, s, d, c); }
HRESULT Device::GetVertexShaderConstantI(UINT s, int* d, UINT c) { return GetConsts(m_vsI, s, d, c); }
HRESULT Device::SetVertexShaderConstantB(UINT s, const BOOL* d, UINT c) { MarkDirty(kDirtyUniVs); return SetBools(m_vsB, s, d, c); }
HRESULT Device::GetVertexShaderConstantB(UINT s, BOOL* d, UINT c) { return GetBools(m_vsB, s, d, c); }
HRESULT Device::SetPixelShaderConstantF(UINT s, const float* d, UINT c) { MarkDirty(kDirtyUniPs); return SetConsts(m_psF, s, d, c); }
HRESULT Device::GetPixelShaderConstantF(UINT s, float* d, UINT c) { return GetConsts(m_psF, s, d, c); }
HRESULT Device::SetPixelShaderConstantI(UINT s, const int* d, UINT c) { MarkDirty(kDirtyUniPs); return SetConsts(m_psI, s, d, c); }
HRESULT Device::GetPixelShaderConstantI(UINT s, int* d, UINT c) { return GetConsts(m_psI, s, d, c); }
HRESULT Device::SetPixelShaderConstantB(UINT s, const BOOL* d, UINT c) { MarkDirty(kDirtyUniPs); return SetBools(m_psB, s, d, c); }
HRESULT Device::GetPixelShaderConstantB(UINT s, BOOL* d, UINT c) { return GetBools(m_psB, s, d, c); }

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* vb, UINT offset, UINT stride)
{
    // Offsets must be multiples of 4; the stride is not checked.
    if (stream >= kMaxStreams || (offset & 3))
        return D3DERR_INVALIDCALL;
    Bind(m_streams[stream].vb, static_cast<VertexBuffer*>(vb));
    // Unbinding keeps the offset and stride last given, as Direct3D does.
    if (vb) {
        m_streams[stream].offset = offset;
        m_streams[stream].stride = stride;
    }
    return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** vb, UINT* offset, UINT* stride)
{
    if (stream >= kMaxStreams || !vb || !offset || !stride)
        return D3DERR_INVALIDCALL;
    *vb = m_streams[stream].vb;
    SafeAddRef(*vb);
    *offset = m_streams[stream].offset;
    *stride = m_streams[stream].stride;
    return D3D_OK;
}

HRESULT Device::SetStreamSourceFreq(UINT stream, UINT setting)
{
    // The low 30 bits must be nonzero; the two top bits are left out of that test.
    if (stream >= kMaxStreams || (setting & 0x3FFFFFFF) == 0)
        return D3DERR_INVALIDCALL;
    m_streams[stream].freq = setting;
    return D3D_OK;
}

HRESULT Device::GetStreamSourceFreq(UINT stream, UINT* setting)
{
    if (stream >= kMaxStreams || !setting)
        return D3DERR_INVALIDCALL;
    *setting = m_streams[stream].freq;
    return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* ib)
{
    // Null unbinds the index buffer.
    Bind(m_indices, static_cast<IndexBuffer*>(ib));
    return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** ib)
{
    if (!ib)
        return D3DERR_INVALIDCALL;
    *ib = m_indices;
    SafeAddRef(*ib);
    return D3D_OK;
}

// Only event queries are answered (always signalled: the device finishes
// work in order); the others are reported as unsupported.
namespace {
// Issue does nothing and GetData always reports TRUE, so waiting on the event ends at once. Null
// data with size 0 is a poll and succeeds; any other mismatch of pointer and size is an invalid
// call.
class EventQuery final : public ComObject<IDirect3DQuery9> {
public:
    // m_device is a plain pointer; CreateQuery's SetParent keeps the device alive while the query
    // is held.
    explicit EventQuery(Device* d) : m_device(d) {}
    HRESULT GetDevice(IDirect3DDevice9** pp) override
    {
        if (!pp)
            return D3DERR_INVALIDCALL;
        *pp = m_device;
        m_device->AddRef();
        return D3D_OK;
    }
    D3DQUERYTYPE GetType() override { return D3DQUERYTYPE_EVENT; }
    DWORD GetDataSize() override { return sizeof(BOOL); }
    HRESULT Issue(DWORD) override { return D3D_OK; }
    HRESULT GetData(void* data, DWORD size, DWORD) override
    {
        if (data && size >= sizeof(BOOL))
            *static_cast<BOOL*>(data) = TRUE;
        else if (data || size)
            return D3DERR_INVALIDCALL;
        return S_OK;
    }

protected:
    bool Implements(REFIID riid) const override { return riid == IID_IDirect3DQuery9; }

private:
    Device* m_device;
};
}  // namespace

HRESULT Device::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** q)
{
    if (type != D3DQUERYTYPE_EVENT) {
        if (q)
            *q = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    if (!q)
        return D3D_OK;  // a null pointer asks whether the type is supported
    auto* query = new EventQuery(this);
    // The query holds the device through its parent reference for as long as the application holds
    // the query.
    query->SetParent(this);
    *q = query;
    return D3D_OK;
}

}  // namespace d3d9
}  // namespace qf
