/*
 * Renders into an offscreen texture. Create reads the device's current render target and depth
 * surface to pick a size and formats, makes a render-target texture, and gets a depth surface
 * either from the caller or from a process-wide cache that all targets share. Begin saves the
 * device's current target, binds the texture's top level, the depth surface and a full-size
 * viewport, and can clear them; End restores what Begin saved, so the two must bracket each pass.
 * After ReleaseTexture or InvalidateDeviceObjects, GetTexture, GetDepthSurface and Begin rebuild
 * what they need on demand.
 */
#include "Engine/CRenderToTexture.h"
#include "Engine/ExitSteps.h"

#include "Engine/CRenderStateManager.h"
#include "Engine/DXUtil.h"
#include "Engine/Log.h"

#include <d3dx9.h>
#include <dxerr.h>

#include <cmath>
#include <vector>

namespace {

const char* const kSource = "src\\Graphics\\RenderToTexture";

// The shared depth surfaces. The cache keeps a reference of its own, so a
// surface that every target has let go of is never handed out released.
// The list itself is never destroyed: its exit step runs while static objects
// are being destroyed, possibly after a plain static list would be gone.
std::vector<IDirect3DSurface9*>& DepthCache()
{
    static std::vector<IDirect3DSurface9*>* cache = new std::vector<IDirect3DSurface9*>();
    return *cache;
}

// Writes this file's source tag and the caller's fixed number to the log, marking which step
// failed.
void LogLine(unsigned line)
{
    LogSourceLine(kSource, line);
}

// A cached surface made on a device that has since been replaced must not be
// bound to the new one.
bool MadeOn(IDirect3DSurface9* surface, IDirect3DDevice9* device)
{
    IDirect3DDevice9* owner = nullptr;
    if (FAILED(surface->GetDevice(&owner)) || !owner)
        return false;
    // GetDevice added a reference to the owner; it is dropped at once because only the pointer is
    // compared afterward.
    owner->Release();
    return owner == device;
}

void SafeRelease(IDirect3DSurface9*& surface)
{
    if (surface) {
        surface->Release();
        surface = nullptr;
    }
}

} // namespace

CRenderToTexture::CRenderToTexture() = default;

// Releases only this target's own references; the cache keeps its reference to a shared depth
// surface, so that surface outlives this target until the cache is cleared.
CRenderToTexture::~CRenderToTexture()
{
    SafeRelease(depthSurface);
    if (texture) {
        texture->Release();
        texture = nullptr;
    }
    saved.Release();
    if (device)
        device->Release();
}

// Drops only the cache's reference to each surface. Targets still holding a surface keep it alive,
// but later requests no longer find it and make new surfaces.
void CRenderToTexture::ClearDepthBufferCache()
{
    for (IDirect3DSurface9* surface : DepthCache())
        surface->Release();
    DepthCache().clear();
}

size_t CRenderToTexture::GetDepthBufferCacheSize()
{
    return DepthCache().size();
}

HRESULT CRenderToTexture::Create(IDirect3DDevice9* newDevice, bool newUseDepth, UINT newWidth, UINT newHeight,
                                 D3DFORMAT newFormat, IDirect3DSurface9* external)
{
    // Flags are reset first so that any early return leaves the target invalid, with no stale caps
    // or external-depth state.
    valid = false;
    capsKnown = false;
    capPow2 = false;
    externalDepth = false;
    if (!newDevice)
        return D3DERR_INVALIDCALL;
    if (newWidth > kMaxSide || newHeight > kMaxSide) {
        LogPrint(" RenderToTexture: refusing render target of %u x %u\n", newWidth, newHeight);
        return D3DERR_INVALIDCALL;
    }
    D3DCAPS9 caps;
    // If caps can't be read, capsKnown stays false and CreateTexture never forces power-of-two
    // sizes.
    if (SUCCEEDED(newDevice->GetDeviceCaps(&caps))) {
        capsKnown = true;
        capPow2 = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    }
    useDepth = newUseDepth;
    texture = nullptr;
    depthSurface = nullptr;
    // The new device gets its reference before the old one is released, so re-creating on the same
    // device never drops its count to zero in between.
    newDevice->AddRef();
    if (device)
        device->Release();
    device = newDevice;

    D3DVIEWPORT9 deviceViewport;
    HRESULT hr = device->GetViewport(&deviceViewport);
    if (FAILED(hr))
        return hr;
    IDirect3DSurface9* target = nullptr;
    // Render target 0 supplies the default size and format; its reference is needed only for
    // GetDesc.
    hr = device->GetRenderTarget(0, &target);
    if (FAILED(hr) || !target)
        return FAILED(hr) ? hr : E_FAIL;
    hr = target->GetDesc(&backBufferDesc);
    target->Release();
    if (FAILED(hr))
        return hr;

    format = newFormat == D3DFMT_UNKNOWN ? backBufferDesc.Format : newFormat;
    IDirect3DSurface9* deviceDepth = nullptr;
    hr = device->GetDepthStencilSurface(&deviceDepth);
    // A device without a depth surface answers D3DERR_NOTFOUND; the target
    // then asks for D3DFMT_D16 below.
    if (FAILED(hr) && hr != D3DERR_NOTFOUND)
        return hr;
    // Zero takes that side from the current target, so Create(dev, true, 0, 256) on a 1024 x 768
    // target asks for 1024 x 256 before CreateTexture adjusts it.
    width = newWidth == 0 ? backBufferDesc.Width : newWidth;
    height = newHeight == 0 ? backBufferDesc.Height : newHeight;
    if (width == 0 || height == 0) {
        LogPrint(" RenderToTexture: refusing render target of %u x %u\n", width, height);
        SafeRelease(deviceDepth);
        return D3DERR_INVALIDCALL;
    }

    // CreateTexture can change width and height, so the depth surface below is requested at the
    // adjusted size.
    hr = CreateTexture();
    if (FAILED(hr)) {
        SafeRelease(deviceDepth);
        return hr;
    }

    // The depth format follows the device's current depth surface when there is one, else D16.
    D3DFORMAT wantedDepth = D3DFMT_D16;
    D3DSURFACE_DESC desc;
    if (deviceDepth && SUCCEEDED(deviceDepth->GetDesc(&desc)))
        wantedDepth = desc.Format;

    if (useDepth) {
        if (external) {
            hr = external->GetDesc(&desc);
            if (FAILED(hr)) {
                SafeRelease(deviceDepth);
                valid = false;
                return hr;
            }
            // A caller's surface is taken only when it matches the final size exactly; otherwise a
            // cached or new surface is used.
            if (desc.Width == width && desc.Height == height) {
                depthSurface = external;
                depthSurface->AddRef();
                // Begin never clears an external surface's depth, leaving its contents to its
                // owner.
                externalDepth = true;
                LogPrint(" RenderToTexture: using external depth buffer  %u x %u x %s\n", desc.Width, desc.Height,
                         GetD3DFormatName(desc.Format));
            }
        }
        if (!depthSurface) {
            // Tries the device's depth format first, then D16 if that request fails.
            hr = GetDepthBuffer(width, height, wantedDepth, &depthSurface);
            if (FAILED(hr))
                hr = GetDepthBuffer(width, height, D3DFMT_D16, &depthSurface);
            // The texture is released too, so a failed Create leaves neither object and valid
            // false.
            if (FAILED(hr)) {
                LogLine(333);
                SafeRelease(deviceDepth);
                texture->Release();
                texture = nullptr;
                return hr;
            }
        }
        // Only D24S8, D24FS8 and D24X4S4 count as having stencil; Begin adds a stencil clear for
        // them.
        if (SUCCEEDED(depthSurface->GetDesc(&desc)))
            hasStencil = desc.Format == D3DFMT_D24S8 || desc.Format == D3DFMT_D24FS8 ||
                         desc.Format == D3DFMT_D24X4S4;
    }

    SafeRelease(deviceDepth);
    viewport = {0, 0, width, height, 0.0f, 1.0f};
    valid = true;
    return S_OK;
}

HRESULT CRenderToTexture::CreateTexture()
{
    if (!device)
        return D3DERR_INVALIDCALL;
    // Both rounded sides are kept: they replace the request when the device needs powers of two,
    // and they count as a match for what D3DX returns. Rounding goes to the nearest power, so 600
    // x 300 gives 512 x 256.
    const UINT pw = NearestPowerOfTwo(width);
    const UINT ph = NearestPowerOfTwo(height);
    if (capsKnown && capPow2 && (!IsPowerOfTwo(width) || !IsPowerOfTwo(height))) {
        width = pw;
        height = ph;
    }
    LogPrint(" RenderToTexture: Creating render target %u x %u x %s... ", width, height, GetD3DFormatName(format));
    // D3DX picks the nearest size and format the device can render to.
    HRESULT hr = D3DXCreateTexture(device, width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &texture);
    // Failure leaves texture null and the target invalid; E_FAIL stands in when D3DX reports
    // success but gives no texture.
    if (FAILED(hr) || !texture) {
        texture = nullptr;
        valid = false;
        LogPrint("error %x - %s\n", static_cast<unsigned>(hr), DXGetErrorStringA(hr));
        LogLine(559);
        return FAILED(hr) ? hr : E_FAIL;
    }
    CRenderStateManager::GetInstance()->AddCreatedTextureBytes(GetTextureMemorySize(texture));

    D3DSURFACE_DESC desc;
    if (FAILED(texture->GetLevelDesc(0, &desc)))
        return S_OK;
    // The format D3DX actually chose replaces the requested one.
    format = desc.Format;
    LogPrint("real params %u x %u\n", desc.Width, desc.Height);
    // Kept when each side equals the requested or the rounded size: asking 600 x 300 and getting
    // 512 x 256 keeps 512 x 256.
    if ((desc.Width == width || desc.Width == pw) && (desc.Height == height || desc.Height == ph)) {
        width = desc.Width;
        height = desc.Height;
        return S_OK;
    }

    // For any other size the first texture is dropped and a second is made at the rounded size,
    // whose returned size is taken without further checks.
    width = pw;
    height = ph;
    texture->Release();
    texture = nullptr;
    LogPrint(" RenderToTexture:  adjusting params to %u x %u x %s... ", width, height, GetD3DFormatName(format));
    hr = D3DXCreateTexture(device, width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &texture);
    if (FAILED(hr) || !texture) {
        texture = nullptr;
        valid = false;
        LogPrint("error %x\n", static_cast<unsigned>(hr));
        LogLine(583);
        return FAILED(hr) ? hr : E_FAIL;
    }
    CRenderStateManager::GetInstance()->AddCreatedTextureBytes(GetTextureMemorySize(texture));
    if (SUCCEEDED(texture->GetLevelDesc(0, &desc))) {
        LogPrint("real params %u x %u\n", desc.Width, desc.Height);
        width = desc.Width;
        height = desc.Height;
    }
    return S_OK;
}

IDirect3DTexture9* CRenderToTexture::GetTexture()
{
    // Rebuilds the texture after ReleaseTexture at the current width and height; the result is
    // null if that fails.
    if (!texture)
        CreateTexture();
    return texture;
}

HRESULT CRenderToTexture::GetDepthBuffer(UINT w, UINT h, D3DFORMAT f, IDirect3DSurface9** out)
{
    LogPrint(" RenderToTexture:  creating depth buffer %u x %u x %s... ", w, h, GetD3DFormatName(f));
    // Each request is recorded, failed or not, so GetDepthSurface can repeat the last one; after
    // Create's D16 fallback the recorded format is D16.
    depthWidth = w;
    depthHeight = h;
    depthFormat = f;
    // Cached surfaces must belong to the render-state manager's device, which may differ from this
    // target's device.
    IDirect3DDevice9* creator = CRenderStateManager::GetInstance()->GetDevice();
    for (IDirect3DSurface9* surface : DepthCache()) {
        D3DSURFACE_DESC desc;
        // Reuse needs exact width, height and format; the caller gets its own added reference, so
        // the surface stays in the cache and is shared.
        if (SUCCEEDED(surface->GetDesc(&desc)) && desc.Width == w && desc.Height == h && desc.Format == f &&
            MadeOn(surface, creator)) {
            LogPrint("found in cache\n");
            *out = surface;
            surface->AddRef();
            return S_OK;
        }
    }
    IDirect3DSurface9* surface = nullptr;
    HRESULT hr = CRenderStateManager::GetInstance()->CreateDepthStencilSurface(w, h, f, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                                              &surface, nullptr);
    if (FAILED(hr) || !surface) {
        LogPrint("error %x\n", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(surface->GetDesc(&desc)))
        LogPrint("real params %u x %u\n", desc.Width, desc.Height);
    surface->AddRef(); // the cache's own reference
    // Registration happens whenever an insert finds the cache empty, so emptying it with
    // ClearDepthBufferCache leads to a new registration on the next insert.
    if (DepthCache().empty())
        RegisterExitStep(EXIT_STEP_DEPTH_BUFFER_LIST, [] { CRenderToTexture::ClearDepthBufferCache(); },
                         "depth buffer list");
    DepthCache().push_back(surface);
    *out = surface;
    return S_OK;
}

IDirect3DSurface9* CRenderToTexture::GetDepthSurface()
{
    // A target whose only depth surface came from outside has no request of
    // its own to repeat; it asks for its own size in D3DFMT_D16.
    if (!depthSurface && depthWidth && depthHeight)
        GetDepthBuffer(depthWidth, depthHeight, depthFormat, &depthSurface);
    else if (!depthSurface && useDepth && width && height)
        GetDepthBuffer(width, height, D3DFMT_D16, &depthSurface);
    return depthSurface;
}

HRESULT CRenderToTexture::Begin(bool clear)
{
    // Any failed Create, Begin or End clears valid, and Begin refuses until Create succeeds again.
    if (!valid) {
        LogLine(368);
        return E_FAIL;
    }
    if (!texture) {
        HRESULT hr = CreateTexture();
        if (FAILED(hr) || !texture)
            return FAILED(hr) ? hr : E_FAIL;
    }
    // Every failure from here on clears valid, so later Begin and End calls return E_FAIL.
    auto fail = [this](HRESULT hr, unsigned line) {
        LogLine(line);
        valid = false;
        return hr;
    };
    CSavedRenderTarget::EStep step = CSavedRenderTarget::STEP_NONE;
    // The current state must be saved before anything is bound; step names the part that failed
    // and picks the log tag.
    HRESULT hr = saved.Save(device, &step);
    if (FAILED(hr)) {
        const unsigned line = step == CSavedRenderTarget::STEP_VIEWPORT ? 379
                              : step == CSavedRenderTarget::STEP_TARGET ? 386
                                                                        : 393;
        return fail(hr, line);
    }

    IDirect3DSurface9* surface = nullptr;
    hr = texture->GetSurfaceLevel(0, &surface);
    if (FAILED(hr) || !surface) {
        saved.Release();
        return fail(FAILED(hr) ? hr : E_FAIL, 414);
    }
    // A depth surface dropped by ReleaseTexture is fetched again, from the cache when a match is
    // there.
    if (useDepth && !depthSurface)
        GetDepthSurface();
    // Depth is bound only after the target binds; without useDepth a null depth surface is bound,
    // so the pass has no depth buffer.
    hr = device->SetRenderTarget(0, surface);
    if (SUCCEEDED(hr))
        hr = device->SetDepthStencilSurface(useDepth ? depthSurface : nullptr);
    surface->Release();
    if (FAILED(hr)) {
        saved.Restore(true);
        return fail(hr, 414);
    }
    hr = device->SetViewport(&viewport);
    if (FAILED(hr)) {
        saved.Restore();
        return fail(hr, 427);
    }
    if (clear) {
        // Color comes from clearColor, depth clears to 1.0 and stencil to 0.
        DWORD flags = D3DCLEAR_TARGET;
        if (useDepth && !externalDepth && depthSurface)
            flags |= D3DCLEAR_ZBUFFER;
        if (hasStencil && depthSurface)
            flags |= D3DCLEAR_STENCIL;
        device->Clear(0, nullptr, flags, ColorToARGB(clearColor), 1.0f, 0);
    }
    // Reports the viewport result; Clear's outcome is not checked.
    return hr;
}

HRESULT CRenderToTexture::End()
{
    // Restores what Begin saved; a failure invalidates the target the same way Begin's failures
    // do.
    if (!valid)
        return E_FAIL;
    CSavedRenderTarget::EStep step = CSavedRenderTarget::STEP_NONE;
    const HRESULT hr = saved.Restore(false, &step);
    if (FAILED(hr)) {
        LogLine(step == CSavedRenderTarget::STEP_VIEWPORT ? 464 : 454);
        valid = false;
    }
    return hr;
}

void CRenderToTexture::ReleaseTexture()
{
    // The cache still holds the depth surface, so GetDepthSurface or Begin can find it again
    // later.
    if (texture) {
        texture->Release();
        texture = nullptr;
    }
    SafeRelease(depthSurface);
}

void CRenderToTexture::InvalidateDeviceObjects()
{
    // Clears the shared cache for every target, not just this one; other targets keep their own
    // depth references until they release them.
    ReleaseTexture();
    ClearDepthBufferCache();
}

const char* GetD3DFormatName(D3DFORMAT format)
{
    switch (static_cast<DWORD>(format)) {
#define QF_FORMAT_NAME(name) \
    case D3DFMT_##name: return "D3DFMT_" #name;
        QF_FORMAT_NAME(UNKNOWN)
        QF_FORMAT_NAME(R8G8B8)
        QF_FORMAT_NAME(A8R8G8B8)
        QF_FORMAT_NAME(X8R8G8B8)
        QF_FORMAT_NAME(R5G6B5)
        QF_FORMAT_NAME(X1R5G5B5)
        QF_FORMAT_NAME(A1R5G5B5)
        QF_FORMAT_NAME(A4R4G4B4)
        QF_FORMAT_NAME(R3G3B2)
        QF_FORMAT_NAME(A8)
        QF_FORMAT_NAME(A8R3G3B2)
        QF_FORMAT_NAME(X4R4G4B4)
        QF_FORMAT_NAME(A8P8)
        QF_FORMAT_NAME(P8)
        QF_FORMAT_NAME(L8)
        QF_FORMAT_NAME(A8L8)
        QF_FORMAT_NAME(A4L4)
        QF_FORMAT_NAME(V8U8)
        QF_FORMAT_NAME(L6V5U5)
        QF_FORMAT_NAME(X8L8V8U8)
        QF_FORMAT_NAME(Q8W8V8U8)
        QF_FORMAT_NAME(V16U16)
        QF_FORMAT_NAME(D16_LOCKABLE)
        QF_FORMAT_NAME(D32)
        QF_FORMAT_NAME(D15S1)
        QF_FORMAT_NAME(D24S8)
        QF_FORMAT_NAME(D24X8)
        QF_FORMAT_NAME(D24X4S4)
        QF_FORMAT_NAME(D16)
        QF_FORMAT_NAME(L16)
        QF_FORMAT_NAME(D32_LOCKABLE)
        QF_FORMAT_NAME(S8_LOCKABLE)
        QF_FORMAT_NAME(VERTEXDATA)
        QF_FORMAT_NAME(INDEX16)
        QF_FORMAT_NAME(INDEX32)
        QF_FORMAT_NAME(Q16W16V16U16)
        QF_FORMAT_NAME(R16F)
        QF_FORMAT_NAME(G16R16F)
        QF_FORMAT_NAME(A16B16G16R16F)
        QF_FORMAT_NAME(R32F)
        QF_FORMAT_NAME(G32R32F)
        QF_FORMAT_NAME(A32B32G32R32F)
        QF_FORMAT_NAME(CxV8U8)
        QF_FORMAT_NAME(MULTI2_ARGB8)
        QF_FORMAT_NAME(DXT1)
        QF_FORMAT_NAME(DXT2)
        QF_FORMAT_NAME(DXT3)
        QF_FORMAT_NAME(DXT4)
        QF_FORMAT_NAME(DXT5)
        QF_FORMAT_NAME(UYVY)
        QF_FORMAT_NAME(YUY2)
#undef QF_FORMAT_NAME
    default:
        return "UNKNOWN FORMAT";
    }
}

UINT NearestPowerOfTwo(UINT n)
{
    // Rounds the base-2 exponent to the nearest whole number: 600 gives about 9.23, so 512; 800
    // gives about 9.64, so 1024.
    const float exponent = std::floor(std::log(static_cast<float>(n)) * 1.442695f + 0.5f);
    return static_cast<UINT>(std::pow(2.0f, exponent));
}

bool IsPowerOfTwo(UINT n)
{
    // True when the base-2 logarithm has almost no fractional part; 600 gives about 9.23, a
    // fraction of 0.23, so false.
    const float l = std::log(static_cast<float>(n)) * 1.442695f;
    return l - std::floor(l) < 1e-6f;
}
