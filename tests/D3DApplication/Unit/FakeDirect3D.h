// A Direct3D whose adapters, modes, depth formats and device creation
// results the test decides.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include <d3d9.h>

// AddRef and Release always return 1 and never delete, so the test owns this object and keeps it
// alive for as long as the code under test holds it.
class FakeDirect3D : public IDirect3D9 {
public:
    // Each adapter's modes are filtered by format in GetAdapterModeCount and EnumAdapterModes,
    // desktop is what GetAdapterDisplayMode reports, and pixelShader goes into the caps from
    // GetDeviceCaps.
    struct Adapter {
        std::vector<D3DDISPLAYMODE> modes;
        D3DDISPLAYMODE desktop{1024, 768, 60, D3DFMT_X8R8G8B8};
        DWORD pixelShader = D3DPS_VERSION(3, 0);
        const char* description = "Fake";
    };
    std::vector<Adapter> adapters;
    // CheckDeviceFormat answers S_OK only for formats in this set, whatever usage or resource type
    // is asked, so removing a format makes it look unsupported.
    std::set<D3DFORMAT> depthFormats = {D3DFMT_D16, D3DFMT_D24S8, D3DFMT_D32};
    // CreateDevice: the present parameters of every attempt; fails with this.
    std::vector<D3DPRESENT_PARAMETERS> attempts;
    // These three vectors run in step with attempts: entry i of each describes the i-th
    // CreateDevice call.
    std::vector<UINT> attemptAdapters;
    std::vector<D3DDEVTYPE> attemptTypes;
    std::vector<DWORD> attemptFlags;
    // Returned by every CreateDevice call whose index is not in succeedingAttempts.
    HRESULT createResult = D3DERR_NOTAVAILABLE;
    // Attempt i (from 0) succeeds when listed, with this device.
    std::set<size_t> succeedingAttempts;
    // Handed out unchanged on a succeeding attempt; it may be null if the test never sets it.
    IDirect3DDevice9* device = nullptr;

    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT RegisterSoftwareDevice(void*) override { return E_FAIL; }
    UINT GetAdapterCount() override { return static_cast<UINT>(adapters.size()); }
    HRESULT GetAdapterIdentifier(UINT a, DWORD, D3DADAPTER_IDENTIFIER9* id) override
    {
        std::memset(id, 0, sizeof(*id));
        // The "%s" format copies the description as text, and snprintf cuts it to fit the field
        // and always ends it with a terminator.
        std::snprintf(id->Description, sizeof(id->Description), "%s", adapters[a].description);
        // Names are numbered from 1, so adapter 0 gets a name ending in DISPLAY1.
        std::snprintf(id->DeviceName, sizeof(id->DeviceName), "\\\\.\\DISPLAY%u", a + 1);
        return S_OK;
    }
    UINT GetAdapterModeCount(UINT a, D3DFORMAT f) override
    {
        // Only modes of the asked format count: with modes X8R8G8B8, R5G6B5, X8R8G8B8 and f =
        // X8R8G8B8 the count is 2.
        return static_cast<UINT>(std::count_if(adapters[a].modes.begin(), adapters[a].modes.end(),
                                               [f](const D3DDISPLAYMODE& m) { return m.Format == f; }));
    }
    HRESULT EnumAdapterModes(UINT a, D3DFORMAT f, UINT i, D3DDISPLAYMODE* out) override
    {
        for (const D3DDISPLAYMODE& m : adapters[a].modes)
            if (m.Format == f && i-- == 0) {
                *out = m;
                return S_OK;
            }
        return D3DERR_INVALIDCALL;
    }
    HRESULT GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* out) override
    {
        *out = adapters[a].desktop;
        return S_OK;
    }
    HRESULT CheckDeviceType(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, BOOL) override { return S_OK; }
    HRESULT CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT f) override
    {
        // The checked format is the last parameter, so a render-target format that is not in
        // depthFormats is also refused.
        return depthFormats.count(f) ? S_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE, DWORD* q) override
    {
        // Every multisample type reports 4 quality levels whenever the caller asks for them.
        if (q)
            *q = 4;
        return S_OK;
    }
    HRESULT CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT) override { return S_OK; }
    HRESULT CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override { return S_OK; }
    HRESULT GetDeviceCaps(UINT a, D3DDEVTYPE, D3DCAPS9* caps) override
    {
        // Everything not set below reads as zero, so the code under test sees those capabilities
        // as absent.
        std::memset(caps, 0, sizeof(*caps));
        caps->DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
        caps->VertexShaderVersion = D3DVS_VERSION(3, 0);
        caps->PixelShaderVersion = adapters[a].pixelShader;
        caps->NumberOfAdaptersInGroup = 1;
        return S_OK;
    }
    HMONITOR GetAdapterMonitor(UINT) override { return nullptr; }
    HRESULT CreateDevice(UINT a, D3DDEVTYPE type, HWND, DWORD flags, D3DPRESENT_PARAMETERS* pp,
                         IDirect3DDevice9** out) override
    {
        attemptFlags.push_back(flags);
        attempts.push_back(*pp);
        attemptAdapters.push_back(a);
        attemptTypes.push_back(type);
        // The attempt was pushed first, so size() - 1 is this call's index: with
        // succeedingAttempts = {1} the first call fails with createResult and the second returns
        // device.
        if (succeedingAttempts.count(attempts.size() - 1)) {
            *out = device;
            return S_OK;
        }
        *out = nullptr;
        return createResult;
    }
};
