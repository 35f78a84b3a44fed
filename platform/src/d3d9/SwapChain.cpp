#include "d3d9/SwapChain.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "d3d9/Device.h"

namespace qf {
namespace d3d9 {

namespace {

// Full screen here switches no display mode (the window covers its monitor
// and the back buffer is scaled into it), yet the application sees the
// mode it asked for, as after a switch: one entry per adapter, held by the
// full-screen chain that set it.
struct HeldMode {
    const SwapChain* owner = nullptr;
    D3DDISPLAYMODE mode = {};
};
const UINT kModeAdapters = 16;
std::mutex g_heldModesLock;
HeldMode g_heldModes[kModeAdapters];

void HoldMode(const SwapChain* owner, UINT adapter, const D3DDISPLAYMODE& mode)
{
    if (adapter >= kModeAdapters)
        return;
    std::lock_guard<std::mutex> g(g_heldModesLock);
    g_heldModes[adapter] = {owner, mode};
}

void ReleaseModes(const SwapChain* owner)
{
    std::lock_guard<std::mutex> g(g_heldModesLock);
    for (HeldMode& h : g_heldModes)
        if (h.owner == owner)
            h = HeldMode();
}

}  // namespace

bool SwapChain::FullScreenMode(UINT adapter, D3DDISPLAYMODE* mode)
{
    if (adapter >= kModeAdapters || !mode)
        return false;
    std::lock_guard<std::mutex> g(g_heldModesLock);
    if (!g_heldModes[adapter].owner)
        return false;
    *mode = g_heldModes[adapter].mode;
    return true;
}

SwapChain::~SwapChain() { Destroy(); }

void SwapChain::Destroy()
{
    ReleaseModes(this);
    delete m_back;
    delete m_front;
    m_back = m_front = nullptr;
}

HRESULT SwapChain::Init(const D3DPRESENT_PARAMETERS& pp, SDL_Window* window, UINT adapter)
{
    m_pp = pp;
    m_window = window;
    m_adapter = adapter;
    const FormatInfo* fmt = GetFormatInfo(pp.BackBufferFormat);
    if (!fmt)
        fmt = GetFormatInfo(D3DFMT_X8R8G8B8);
    // A back buffer whose contents need not survive Present, in a format
    // the front image's readers take as it is, flips with the front image.
    m_flip = pp.SwapEffect != D3DSWAPEFFECT_COPY &&
             (fmt->format == D3DFMT_X8R8G8B8 || fmt->format == D3DFMT_A8R8G8B8);
    m_back = new Surface(device);
    m_front = new Surface(device);
    if (!m_back->InitStandalone(pp.BackBufferWidth, pp.BackBufferHeight, fmt, D3DUSAGE_RENDERTARGET,
                                D3DPOOL_DEFAULT, pp.MultiSampleType) ||
        !m_front->InitStandalone(pp.BackBufferWidth, pp.BackBufferHeight,
                                 m_flip ? fmt : GetFormatInfo(D3DFMT_A8R8G8B8), D3DUSAGE_RENDERTARGET,
                                 D3DPOOL_DEFAULT, D3DMULTISAMPLE_NONE)) {
        Destroy();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    m_back->SetImplicit(true);
    m_front->SetImplicit(true);
    m_back->SetContainer(this);
    m_front->SetContainer(this);
    if (!pp.Windowed && device) {
        // The display's format is the back buffer's without alpha; the
        // refresh rate asked for, else the one the display has.
        D3DDISPLAYMODE mode = {};
        device->D3D()->GetAdapterDisplayMode(adapter, &mode);
        mode.Width = pp.BackBufferWidth;
        mode.Height = pp.BackBufferHeight;
        mode.Format = fmt->format == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8 : fmt->format;
        if (pp.FullScreen_RefreshRateInHz)
            mode.RefreshRate = pp.FullScreen_RefreshRateInHz;
        HoldMode(this, adapter, mode);
    }
    return D3D_OK;
}

UINT SwapChain::DisplayAdapter() const
{
    if (m_pp.Windowed && m_window) {
        const int display = SDL_GetWindowDisplayIndex(m_window);
        IDirect3D9* d3d = device ? device->D3D() : nullptr;
        if (display >= 0 && d3d && static_cast<UINT>(display) < d3d->GetAdapterCount())
            return static_cast<UINT>(display);
    }
    return m_adapter;
}

bool SwapChain::Implements(REFIID riid) const { return riid == IID_IDirect3DSwapChain9; }

void SwapChain::OnFinalRelease()
{
    // The implicit chain lives as long as the device.
    if (m_implicit)
        return;
    if (device)
        device->OnSwapChainGone(this);
    delete this;
}

HRESULT SwapChain::Present(const RECT*, const RECT*, HWND, const struct _RGNDATA*, DWORD)
{
    if (!device || !m_back || !device->MakeCurrent())
        return D3DERR_INVALIDCALL;
    // The window gets the back buffer through the gamma ramp in one pass.
    if (m_window && device->Gl()->MakeCurrentOn(m_window)) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        int w = 0, h = 0;
        device->Gl()->DrawableSize(m_window, &w, &h);
        glViewport(0, 0, w, h);
        device->PresentBlit(m_back->Store()->GlTexture(), m_back->Width(), m_back->Height(), &device->Gamma(), true);
        // INTERVAL_IMMEDIATE presents at once; DEFAULT and ONE wait for the
        // display's refresh. A driver without swap control presents at once.
        const int interval = m_pp.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1;
        if (interval != m_swapInterval && !device->Gl()->IsNative()) {
            SDL_GL_SetSwapInterval(interval);
            m_swapInterval = interval;
        }
        device->Gl()->Swap(m_window);
        device->Gl()->MakeCurrentOn(nullptr);
    }
    if (m_flip) {
        // The presented image becomes the front one as it is; the back
        // buffer's contents are undefined after Present anyway. Read-back
        // applies the ramp (see GetFrontBufferData).
        m_back->Store()->SwapImages(*m_front->Store());
        m_frontRamp = device->Gamma();
        m_frontRampIdentity = true;
        for (int i = 0; i < 256 && m_frontRampIdentity; ++i)
            m_frontRampIdentity = m_frontRamp.red[i] == i * 257 && m_frontRamp.green[i] == i * 257 &&
                                  m_frontRamp.blue[i] == i * 257;
    } else {
        // The back buffer keeps its contents: the front image is a copy,
        // with the gamma ramp, for read-back and headless screenshots.
        GLuint fbo = device->ReadFbo();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               m_front->Store()->GlTexture(), 0);
        glViewport(0, 0, m_back->Width(), m_back->Height());
        device->PresentBlit(m_back->Store()->GlTexture(), m_back->Width(), m_back->Height(), &device->Gamma(),
                            false);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    }
    device->RestoreDrawFramebuffer();
    return D3D_OK;
}

HRESULT SwapChain::GetFrontBufferData(IDirect3DSurface9* dst)
{
    Surface* d = AsSurface(dst);
    // System-memory and scratch surfaces are both readable by the CPU, and
    // Direct3D takes either for the copy.
    if (!device || !d || !m_front ||
        (d->Store()->pool != D3DPOOL_SYSTEMMEM && d->Store()->pool != D3DPOOL_SCRATCH) ||
        d->Store()->Format()->format != D3DFMT_A8R8G8B8)
        return D3DERR_INVALIDCALL;
    const UINT fw = m_front->Width(), fh = m_front->Height();
    const UINT dw = d->Width(), dh = d->Height();
    // Direct3D fills a surface the size of the display with the whole
    // screen (for a full-screen chain, whose mode the display is at, that is
    // the image itself); the size of the back buffer (the image alone) is
    // kept too.
    bool screen = false;
    const UINT adapter = DisplayAdapter();
    if (dw != fw || dh != fh) {
        D3DDISPLAYMODE mode;
        if (!m_pp.Windowed || FAILED(device->D3D()->GetAdapterDisplayMode(adapter, &mode)) || dw != mode.Width ||
            dh != mode.Height)
            return D3DERR_INVALIDCALL;
        screen = true;
    }
    if (!m_front->Store()->Download(0, 0))
        return D3DERR_INVALIDCALL;
    std::vector<uint8_t>& image = m_front->Store()->Memory(0, 0);
    if (m_flip) {
        // The image as presented: through the ramp, opaque (an X8R8G8B8
        // back buffer leaves the fourth byte undefined). Bytes are B, G, R, A.
        auto level = [](WORD v) { return static_cast<uint8_t>((v * 255u + 32767u) / 65535u); };
        uint8_t lut[3][256];
        for (int i = 0; i < 256; ++i) {
            lut[0][i] = m_frontRampIdentity ? static_cast<uint8_t>(i) : level(m_frontRamp.blue[i]);
            lut[1][i] = m_frontRampIdentity ? static_cast<uint8_t>(i) : level(m_frontRamp.green[i]);
            lut[2][i] = m_frontRampIdentity ? static_cast<uint8_t>(i) : level(m_frontRamp.red[i]);
        }
        for (size_t i = 0; i + 3 < image.size(); i += 4) {
            image[i] = lut[0][image[i]];
            image[i + 1] = lut[1][image[i + 1]];
            image[i + 2] = lut[2][image[i + 2]];
            image[i + 3] = 0xFF;
        }
    }
    std::vector<uint8_t>& out = d->Store()->Memory(d->Face(), d->Level());
    if (!screen) {
        out = image;
    } else {
        // The window's image at its place on its display (a headless chain
        // sits at the origin), black elsewhere.
        int x = 0, y = 0;
        if (m_window) {
            SDL_GetWindowPosition(m_window, &x, &y);
            SDL_Rect bounds;
            if (SDL_GetDisplayBounds(static_cast<int>(adapter), &bounds) == 0) {
                x -= bounds.x;
                y -= bounds.y;
            }
        }
        const size_t outPitch = static_cast<size_t>(dw) * 4, inPitch = static_cast<size_t>(fw) * 4;
        out.assign(outPitch * dh, 0);
        for (size_t i = 3; i < out.size(); i += 4)
            out[i] = 0xFF;
        const long x0 = std::max<long>(0, x), x1 = std::min<long>(dw, static_cast<long>(x) + fw);
        const long y0 = std::max<long>(0, y), y1 = std::min<long>(dh, static_cast<long>(y) + fh);
        if (image.size() >= inPitch * fh && x0 < x1) {
            for (long row = y0; row < y1; ++row)
                std::memcpy(out.data() + row * outPitch + x0 * 4,
                            image.data() + (row - y) * inPitch + (x0 - x) * 4, static_cast<size_t>(x1 - x0) * 4);
        }
    }
    std::vector<uint8_t>().swap(image);
    device->RestoreDrawFramebuffer();
    return D3D_OK;
}

HRESULT SwapChain::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** bb)
{
    if (!bb)
        return D3DERR_INVALIDCALL;
    *bb = nullptr;
    if (index >= std::max(1u, m_pp.BackBufferCount) || !m_back)
        return D3DERR_INVALIDCALL;
    // The reference counts on the chain, which keeps the device alive.
    m_back->AddRef();
    *bb = m_back;
    return D3D_OK;
}

HRESULT SwapChain::GetRasterStatus(D3DRASTER_STATUS* status)
{
    if (!status)
        return D3DERR_INVALIDCALL;
    status->InVBlank = TRUE;
    status->ScanLine = 0;
    return D3D_OK;
}

HRESULT SwapChain::GetDisplayMode(D3DDISPLAYMODE* mode)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    return device->D3D()->GetAdapterDisplayMode(DisplayAdapter(), mode);
}

HRESULT SwapChain::GetDevice(IDirect3DDevice9** ppDevice)
{
    if (!ppDevice || !device)
        return D3DERR_INVALIDCALL;
    *ppDevice = device;
    device->AddRef();
    return D3D_OK;
}

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* pp)
{
    if (!pp)
        return D3DERR_INVALIDCALL;
    *pp = m_pp;
    return D3D_OK;
}

}  // namespace d3d9
}  // namespace qf
