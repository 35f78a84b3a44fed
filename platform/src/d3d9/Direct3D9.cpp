// IDirect3D9: one adapter per display. With a display (SDL video running)
// the adapters, their modes and monitors come from SDL's displays; headless
// there is one virtual 1024x768 adapter.
#include <SDL.h>
#include <qf_adapter_api.h>
#include <qf_window_api.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "d3d9/Device.h"
#include "d3d9/DisplayModes.h"
#include "d3d9/SwapChain.h"

namespace qf {
namespace d3d9 {

namespace {

// More displays than this on one desktop are not met in practice; the rest
// are not offered as adapters.
const UINT kMaxAdapters = 16;

UINT AdapterCount()
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return 1;
    const int n = SDL_GetNumVideoDisplays();
    return n < 1 ? 1u : std::min(static_cast<UINT>(n), kMaxAdapters);
}

bool IsAdapter(UINT adapter) { return adapter < AdapterCount(); }

class Direct3D9 final : public ComObject<IDirect3D9> {
public:
    HRESULT RegisterSoftwareDevice(void*) override { return D3DERR_INVALIDCALL; }
    UINT GetAdapterCount() override { return AdapterCount(); }
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) override
    {
        if (!IsAdapter(adapter) || !id)
            return D3DERR_INVALIDCALL;
        std::memset(id, 0, sizeof(*id));
        std::strcpy(id->Driver, "quillfern-gl");
        std::strcpy(id->Description, "OpenGL Direct3D 9 device");
        // The GL renderer describes the adapter and its GL version the
        // driver: known from the probe that Direct3DCreate9 runs, before any
        // device or window, and from each device's context once current.
        char renderer[256], version[256];
        if (QfGetGlRenderer(renderer, sizeof(renderer), version, sizeof(version))) {
            std::snprintf(id->Description, sizeof(id->Description), "%s", renderer);
            std::snprintf(id->Driver, sizeof(id->Driver), "OpenGL %s", version);
        }
        // The display device name the monitor functions give the same display.
        std::snprintf(id->DeviceName, sizeof(id->DeviceName), "\\\\.\\DISPLAY%u", adapter + 1);
        id->DriverVersion.QuadPart = 0x0009000000000000LL;
        id->DeviceIdentifier = IID_IDirect3DDevice9;
        // The PCI ids of the adapter that renders, where the system tells them.
        QF_ADAPTER_INFO info;
        if (QfGetPrimaryAdapter(&info)) {
            id->VendorId = info.VendorId;
            id->DeviceId = info.DeviceId;
            id->SubSysId = info.SubSysId;
            id->Revision = info.Revision;
        }
        return D3D_OK;
    }
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override
    {
        return (IsAdapter(adapter) && format == D3DFMT_X8R8G8B8) ? static_cast<UINT>(Modes(adapter).size()) : 0;
    }
    HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override
    {
        if (!IsAdapter(adapter) || format != D3DFMT_X8R8G8B8 || !out)
            return D3DERR_INVALIDCALL;
        const std::vector<D3DDISPLAYMODE> modes = Modes(adapter);
        if (mode >= modes.size())
            return D3DERR_INVALIDCALL;
        *out = modes[mode];
        return D3D_OK;
    }
    // The adapter's display's modes as SDL reports them now.
    std::vector<D3DDISPLAYMODE> Modes(UINT adapter)
    {
        D3DDISPLAYMODE desktop;
        GetAdapterDisplayMode(adapter, &desktop);
        std::vector<ReportedMode> reported;
        if (SDL_WasInit(SDL_INIT_VIDEO)) {
            const int display = static_cast<int>(adapter);
            const int n = SDL_GetNumDisplayModes(display);
            for (int i = 0; i < n && i < 1024; ++i) {
                SDL_DisplayMode dm;
                if (SDL_GetDisplayMode(display, i, &dm) == 0)
                    reported.push_back({dm.w, dm.h, dm.refresh_rate, static_cast<int>(SDL_BITSPERPIXEL(dm.format))});
            }
        }
        return ListDisplayModes(reported, desktop);
    }
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) override
    {
        if (!IsAdapter(adapter) || !out)
            return D3DERR_INVALIDCALL;
        if (SwapChain::FullScreenMode(adapter, out))
            return D3D_OK;
        out->Width = 1024;
        out->Height = 768;
        out->RefreshRate = 60;
        out->Format = D3DFMT_X8R8G8B8;
        SDL_DisplayMode dm;
        if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDesktopDisplayMode(static_cast<int>(adapter), &dm) == 0 && dm.w > 0 && dm.h > 0) {
            out->Width = static_cast<UINT>(dm.w);
            out->Height = static_cast<UINT>(dm.h);
            out->RefreshRate = dm.refresh_rate > 0 ? static_cast<UINT>(dm.refresh_rate) : 60;
        }
        return D3D_OK;
    }
    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT bbFormat,
                            BOOL) override
    {
        if (!IsAdapter(adapter) || type != D3DDEVTYPE_HAL)
            return D3DERR_INVALIDCALL;
        if (adapterFormat != D3DFMT_X8R8G8B8)
            return D3DERR_NOTAVAILABLE;
        if (bbFormat != D3DFMT_UNKNOWN && bbFormat != D3DFMT_X8R8G8B8 && bbFormat != D3DFMT_A8R8G8B8)
            return D3DERR_NOTAVAILABLE;
        return D3D_OK;
    }
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT, DWORD usage, D3DRESOURCETYPE rtype,
                              D3DFORMAT check) override
    {
        if (!IsAdapter(adapter) || type != D3DDEVTYPE_HAL)
            return D3DERR_INVALIDCALL;
        if (rtype == D3DRTYPE_VOLUMETEXTURE || rtype == D3DRTYPE_VOLUME)
            return D3DERR_NOTAVAILABLE;
        if (rtype == D3DRTYPE_VERTEXBUFFER || rtype == D3DRTYPE_INDEXBUFFER)
            return (check == D3DFMT_INDEX16 || check == D3DFMT_INDEX32 || check == D3DFMT_VERTEXDATA)
                       ? D3D_OK
                       : D3DERR_NOTAVAILABLE;
        const FormatInfo* f = GetFormatInfo(check);
        if (!f)
            return D3DERR_NOTAVAILABLE;
        if ((usage & D3DUSAGE_RENDERTARGET) && !f->renderTarget)
            return D3DERR_NOTAVAILABLE;
        if ((usage & D3DUSAGE_DEPTHSTENCIL) && !f->depth)
            return D3DERR_NOTAVAILABLE;
        if (f->depth && (rtype == D3DRTYPE_CUBETEXTURE || !(usage & D3DUSAGE_DEPTHSTENCIL)))
            return D3DERR_NOTAVAILABLE;
        if ((usage & (D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_SRGBWRITE | D3DUSAGE_QUERY_VERTEXTEXTURE |
                      D3DUSAGE_QUERY_LEGACYBUMPMAP)))
            return D3DERR_NOTAVAILABLE;
        if ((usage & D3DUSAGE_AUTOGENMIPMAP) && f->compressed)
            return D3DOK_NOAUTOGEN;
        return D3D_OK;
    }
    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE ms,
                                       DWORD* quality) override
    {
        if (!IsAdapter(adapter) || type != D3DDEVTYPE_HAL)
            return D3DERR_INVALIDCALL;
        if (quality)
            *quality = 1;
        // Render targets are single-sampled textures.
        return ms == D3DMULTISAMPLE_NONE ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT, D3DFORMAT rt, D3DFORMAT ds) override
    {
        if (!IsAdapter(adapter) || type != D3DDEVTYPE_HAL)
            return D3DERR_INVALIDCALL;
        const FormatInfo* r = GetFormatInfo(rt);
        const FormatInfo* d = GetFormatInfo(ds);
        return (r && r->renderTarget && d && d->depth) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE, D3DFORMAT src, D3DFORMAT dst) override
    {
        if (!IsAdapter(adapter))
            return D3DERR_INVALIDCALL;
        return src == dst ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* c) override;
    HMONITOR GetAdapterMonitor(UINT adapter) override
    {
        // The monitor handle of display N is N + 1 (never null for a valid adapter).
        return IsAdapter(adapter) ? reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(adapter) + 1) : nullptr;
    }
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* pp,
                         IDirect3DDevice9** out) override
    {
        if (!out)
            return D3DERR_INVALIDCALL;
        *out = nullptr;
        if (!IsAdapter(adapter) || type != D3DDEVTYPE_HAL || !pp)
            return D3DERR_INVALIDCALL;
        const DWORD vp = flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                  D3DCREATE_MIXED_VERTEXPROCESSING);
        if (vp == 0 || (vp & (vp - 1)))
            return D3DERR_INVALIDCALL;
        // An adapter-group device is made on the group's master adapter.
        if ((flags & D3DCREATE_ADAPTERGROUP_DEVICE) && adapter != 0)
            return D3DERR_INVALIDCALL;
        Device* dev = new Device(this, adapter, focus, flags);
        HRESULT hr = dev->Init(pp);
        if (FAILED(hr)) {
            dev->Release();
            return hr;
        }
        *out = dev;
        return D3D_OK;
    }

protected:
    bool Implements(REFIID riid) const override { return riid == IID_IDirect3D9; }
};

HRESULT Direct3D9::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* c)
{
    if (!IsAdapter(adapter) || type != D3DDEVTYPE_HAL || !c)
        return D3DERR_INVALIDCALL;
    std::memset(c, 0, sizeof(*c));
    c->DeviceType = D3DDEVTYPE_HAL;
    c->AdapterOrdinal = adapter;
    c->Caps2 = D3DCAPS2_FULLSCREENGAMMA | D3DCAPS2_CANMANAGERESOURCE | D3DCAPS2_DYNAMICTEXTURES |
               D3DCAPS2_CANAUTOGENMIPMAP;
    c->Caps3 = D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
    c->PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
    c->CursorCaps = D3DCURSORCAPS_COLOR;
    c->DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY |
                 D3DDEVCAPS_TLVERTEXVIDEOMEMORY | D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY |
                 D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2 |
                 D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION |
                 D3DDEVCAPS_PUREDEVICE;
    c->PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                           D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CLIPTLVERTS | D3DPMISCCAPS_TSSARGTEMP |
                           D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_PERSTAGECONSTANT | D3DPMISCCAPS_SEPARATEALPHABLEND |
                           D3DPMISCCAPS_FOGANDSPECULARALPHA;
    c->RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                    D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_FOGRANGE | D3DPRASTERCAPS_ANISOTROPY |
                    D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_COLORPERSPECTIVE | D3DPRASTERCAPS_SCISSORTEST |
                    D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS;
    c->ZCmpCaps = c->AlphaCmpCaps = 0xFF;
    c->SrcBlendCaps = c->DestBlendCaps = 0x3FFF;
    c->ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB |
                   D3DPSHADECAPS_ALPHAGOURAUDBLEND | D3DPSHADECAPS_FOGGOURAUD;
    // Non-power-of-two sizes are fully supported (no POW2 bits).
    c->TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                     D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
    c->TextureFilterCaps = c->CubeTextureFilterCaps =
        D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
        D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
        D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    c->StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                               D3DPTFILTERCAPS_MAGFLINEAR;
    c->TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                            D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV | D3DPTADDRESSCAPS_MIRRORONCE;
    c->LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP |
                  D3DLINECAPS_FOG;
    c->MaxTextureWidth = c->MaxTextureHeight = 8192;
    c->MaxTextureRepeat = 8192;
    c->MaxTextureAspectRatio = 8192;
    c->MaxAnisotropy = 16;
    c->MaxVertexW = 1e10f;
    c->GuardBandLeft = c->GuardBandTop = -32768.0f;
    c->GuardBandRight = c->GuardBandBottom = 32768.0f;
    c->StencilCaps = 0x1FF;
    c->FVFCaps = 8 | D3DFVFCAPS_PSIZE;
    c->TextureOpCaps = 0x03FFFFFF & ~(D3DTEXOPCAPS_BUMPENVMAP | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE |
                                      D3DTEXOPCAPS_PREMODULATE);
    c->MaxTextureBlendStages = 8;
    c->MaxSimultaneousTextures = 8;
    c->VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                              D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER;
    c->MaxActiveLights = 8;
    c->MaxUserClipPlanes = 6;
    c->MaxVertexBlendMatrices = 0;
    c->MaxPointSize = 64.0f;
    c->MaxPrimitiveCount = 0xFFFFFF;
    c->MaxVertexIndex = 0xFFFFFF;
    c->MaxStreams = 16;
    c->MaxStreamStride = 255;
    c->VertexShaderVersion = D3DVS_VERSION(3, 0);
    c->MaxVertexShaderConst = 256;
    c->PixelShaderVersion = D3DPS_VERSION(3, 0);
    c->PixelShader1xMaxValue = 65504.0f;
    c->DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES |
                  D3DDEVCAPS2_VERTEXELEMENTSCANSHARESTREAMOFFSET;
    // Every display shows windows of the one GL context, so all adapters
    // form one group led by the first: an adapter-group device drives them
    // all. The others count no adapters of their own, as subordinates do.
    c->MasterAdapterOrdinal = 0;
    c->AdapterOrdinalInGroup = adapter;
    c->NumberOfAdaptersInGroup = adapter == 0 ? AdapterCount() : 0;
    c->DeclTypes = D3DDTCAPS_UBYTE4 | D3DDTCAPS_UBYTE4N | D3DDTCAPS_SHORT2N | D3DDTCAPS_SHORT4N |
                   D3DDTCAPS_USHORT2N | D3DDTCAPS_USHORT4N | D3DDTCAPS_UDEC3 | D3DDTCAPS_DEC3N |
                   D3DDTCAPS_FLOAT16_2 | D3DDTCAPS_FLOAT16_4;
    c->NumSimultaneousRTs = 4;
    c->VS20Caps = {D3DVS20CAPS_PREDICATION, 24, 32, 4};
    c->PS20Caps = {0x1F, 24, 32, 4, 512};
    c->MaxVShaderInstructionsExecuted = 65535;
    c->MaxPShaderInstructionsExecuted = 65535;
    c->MaxVertexShader30InstructionSlots = 32768;
    c->MaxPixelShader30InstructionSlots = 32768;
    return D3D_OK;
}

}  // namespace

void KeepFreedMemoryForTheNextFrame()
{
    // A software GL driver allocates and frees megabytes of vertex and bin
    // memory on every draw, on its own threads' heaps too. With the
    // allocator's default, that memory goes back to the system as soon as
    // the top of a heap is free and returns as fresh pages on the next draw,
    // so a frame spends about as long in page faults as in drawing. Freed
    // memory up to this much stays in each heap for the next frame instead;
    // the process's size stays flat from frame to frame either way.
    static const bool set = mallopt(M_TRIM_THRESHOLD, kKeptFreeHeapBytes) == 1;
    (void)set;
}

}  // namespace d3d9
}  // namespace qf

IDirect3D9* WINAPI Direct3DCreate9(UINT SDKVersion)
{
    if (SDKVersion != D3D_SDK_VERSION)
        return nullptr;
    // As on Windows, the object knows its adapters before any device exists:
    // where there is a display, video starts here when no window has started
    // it, so that every monitor is an adapter from the first call on.
    // Headless, video is left alone (one virtual adapter).
    if (!SDL_WasInit(SDL_INIT_VIDEO) && (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")))
        QfHasDisplay();
    QfProbeGlVideoMemory();
    qf::d3d9::KeepFreedMemoryForTheNextFrame();
    return new qf::d3d9::Direct3D9();
}
