// A settings dialog on a fake Direct3D: adapters, modes, caps and video
// memory decided by the test; the store is the test's own (RunIsolated).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Engine/SettingsTree.h"
#include "Engine/SystemUtils.h"
#include "FakeDirect3D.h"
#include "SettingsDlg.h"

// Adds caps, adapter-group size and vendor id, which tests set before making a dialog. Every
// adapter reports the same values.
class FakeSettingsDirect3D : public FakeDirect3D {
public:
    DWORD caps2 = 0;
    UINT groupSize = 1;
    DWORD vendor = 0;
    HRESULT GetDeviceCaps(UINT a, D3DDEVTYPE t, D3DCAPS9* caps) override
    {
        // Out-of-range adapters fail here, before the base is called, so the base never sees an
        // invalid index.
        if (a >= adapters.size())
            return D3DERR_INVALIDCALL;
        FakeDirect3D::GetDeviceCaps(a, t, caps);
        caps->Caps2 = caps2;
        caps->NumberOfAdaptersInGroup = groupSize;
        return S_OK;
    }
    HRESULT GetAdapterIdentifier(UINT a, DWORD f, D3DADAPTER_IDENTIFIER9* id) override
    {
        if (a >= adapters.size())
            return D3DERR_INVALIDCALL;
        FakeDirect3D::GetAdapterIdentifier(a, f, id);
        id->VendorId = vendor;
        return S_OK;
    }
    // The handle is the adapter index plus one, so it is never null. DescribeMonitor maps 1 to
    // Monitor A and 2 to Monitor B.
    HMONITOR GetAdapterMonitor(UINT a) override { return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(a + 1)); }
};

class TestSettingsDlg : public CSettingsDlg {
public:
    // memoryMiB is in MiB; GetVideoMemorySize shifts it left by 20 to give bytes.
    explicit TestSettingsDlg(FakeSettingsDirect3D* d3d, UINT64 memoryMiB = 512) : m_D3D(d3d), m_Memory(memoryMiB) {}
    std::vector<std::string> opened;
    int playlistRuns = 0;

protected:
    IDirect3D9* CreateDirect3D() override { return m_D3D; }
    UINT64 GetVideoMemorySize() override { return m_Memory << 20; }
    // Turns the fake handle back into a letter: handle 2 gives 'A' + 2 - 1, which is Monitor B.
    void DescribeMonitor(HMONITOR monitor, MonitorRecord& name) override
    {
        std::snprintf(name.monitorName, sizeof(name.monitorName), "Monitor %c",
                      static_cast<char>('A' + reinterpret_cast<uintptr_t>(monitor) - 1));
        name.monitor = monitor;
    }
    // Records the address and reports success instead of opening anything, for the Visit button
    // tests.
    bool OpenAddress(const std::string& address) override
    {
        opened.push_back(address);
        return true;
    }
    void RunPlaylistDialog() override { ++playlistRuns; }

private:
    FakeSettingsDirect3D* m_D3D;
    UINT64 m_Memory;
};

// Fields are in D3DDISPLAYMODE order: width, height, refresh rate, format.
inline D3DDISPLAYMODE Mode(UINT w, UINT h, D3DFORMAT f = D3DFMT_X8R8G8B8, UINT hz = 60)
{
    return D3DDISPLAYMODE{w, h, hz, f};
}

// A stored typed value ("2: 75") under the product key.
inline void Store(const char* name, const std::string& text)
{
    // An ASSERT in a void helper only returns from the helper; the calling test goes on with the
    // value missing.
    ASSERT_TRUE(SUCCEEDED(WriteRegistryString(HKEY_LOCAL_MACHINE, kProductKey, name, text, IsWow64())));
}

inline std::string Stored(const char* name)
{
    std::string text;
    // The read's result is ignored, so a missing item gives an empty string.
    ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, name, text, IsWow64());
    return text;
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One adapter with its modes listed ascending, a 1920x1080 desktop, pixel shader 2.0 and
        // vendor 0x10DE. In AutodetectionTable that vendor and shader at 512 MiB give quality 4
        // and desktop mode.
        FakeDirect3D::Adapter a;
        a.modes = {Mode(640, 480), Mode(1024, 768), Mode(1280, 1024), Mode(1920, 1080)};
        a.desktop = Mode(1920, 1080);
        a.pixelShader = D3DPS_VERSION(2, 0);
        d3d.adapters.push_back(a);
        d3d.vendor = 0x10DE;
    }
    // Two monitors: A 1280x1024 desktop, B 1920x1080 desktop.
    void TwoMonitors(UINT group)
    {
        // Must run before a dialog is made. A group of 2 puts both adapters in one group, which
        // adds the multi-monitor entries.
        d3d.adapters[0].desktop = Mode(1280, 1024);
        FakeDirect3D::Adapter b;
        b.modes = {Mode(800, 600), Mode(1920, 1080), Mode(1600, 900)};
        b.desktop = Mode(1920, 1080);
        d3d.adapters.push_back(b);
        d3d.groupSize = group;
    }
    FakeSettingsDirect3D d3d;
};
