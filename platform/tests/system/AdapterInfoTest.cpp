// The adapter query against sysfs trees built in a temporary folder, and what
// Direct3D reports from it.
#include <gtest/gtest.h>

#include <d3d9.h>
#include <qf_adapter_api.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

class FakeSysfs {
public:
    FakeSysfs()
    {
        char pattern[] = "/tmp/qf_sysfs_XXXXXX";
        root_ = mkdtemp(pattern) ? pattern : "";
        Mkdir("/class");
        Mkdir("/class/drm");
    }
    ~FakeSysfs()
    {
        if (!root_.empty()) {
            QfSetSysfsRootForTesting(nullptr);
            std::system(("rm -rf '" + root_ + "'").c_str());
        }
    }
    const std::string& Root() const { return root_; }

    // A card folder with device/<attribute> files.
    void Card(const std::string& name, const std::vector<std::pair<std::string, std::string>>& attributes)
    {
        Mkdir("/class/drm/" + name);
        Mkdir("/class/drm/" + name + "/device");
        for (const auto& a : attributes) {
            FILE* f = std::fopen((root_ + "/class/drm/" + name + "/device/" + a.first).c_str(), "w");
            ASSERT_NE(nullptr, f);
            std::fputs(a.second.c_str(), f);
            std::fclose(f);
        }
    }
    void Mkdir(const std::string& rel) { mkdir((root_ + rel).c_str(), 0755); }

private:
    std::string root_;
};

}  // namespace

TEST(AdapterInfo, ReadsIdsAndDedicatedMemoryOfEachCard)
{
    FakeSysfs fs;
    ASSERT_FALSE(fs.Root().empty());
    fs.Card("card0", {{"vendor", "0x1002\n"}, {"device", "0x73bf\n"}, {"subsystem_vendor", "0x1002\n"},
                      {"subsystem_device", "0x0e3a\n"}, {"revision", "0xc1\n"},
                      {"mem_info_vram_total", "17163091968\n"},
                      // An address window of the card: never taken for memory.
                      {"resource0_size", "268435456\n"}});
    // Connectors and render nodes are not adapters.
    fs.Card("card0-DP-1", {{"vendor", "0x10de\n"}, {"device", "0x1b80\n"}});
    fs.Mkdir("/class/drm/renderD128");
    // A card whose driver tells no memory, and one without PCI ids.
    fs.Card("card1", {{"vendor", "0x8086\n"}, {"device", "0x3e92\n"}});
    fs.Card("card2", {});

    QF_ADAPTER_INFO a[QF_MAX_ADAPTERS];
    ASSERT_EQ(3u, QfReadDrmAdapters(fs.Root().c_str(), a, QF_MAX_ADAPTERS));
    EXPECT_STREQ("card0", a[0].CardName);
    EXPECT_EQ(0x1002u, a[0].VendorId);
    EXPECT_EQ(0x73BFu, a[0].DeviceId);
    EXPECT_EQ(0x0E3A1002u, a[0].SubSysId);
    EXPECT_EQ(0xC1u, a[0].Revision);
    EXPECT_STREQ("PCI\\VEN_1002&DEV_73BF&SUBSYS_0E3A1002&REV_C1", a[0].PnpDeviceId);
    EXPECT_EQ(17163091968ull, a[0].VideoMemoryBytes);

    EXPECT_EQ(0x8086u, a[1].VendorId);
    EXPECT_STREQ("PCI\\VEN_8086&DEV_3E92", a[1].PnpDeviceId);
    EXPECT_EQ(0u, a[1].VideoMemoryBytes);

    EXPECT_EQ(0u, a[2].VendorId);
    EXPECT_STREQ("", a[2].PnpDeviceId);

    // The caller's array bounds the list.
    EXPECT_EQ(1u, QfReadDrmAdapters(fs.Root().c_str(), a, 1));
    EXPECT_EQ(0u, QfReadDrmAdapters((fs.Root() + "/missing").c_str(), a, QF_MAX_ADAPTERS));
}

TEST(AdapterInfo, MalformedAttributesAreUnknownNotGuessed)
{
    FakeSysfs fs;
    ASSERT_FALSE(fs.Root().empty());
    const std::vector<std::pair<std::string, std::string>> cases[] = {
        {{"vendor", "0x10000\n"}, {"device", "0x1\n"}, {"mem_info_vram_total", "-5\n"}},
        {{"vendor", "nvidia\n"}, {"device", "0x1b80\n"}, {"mem_info_vram_total", "12abc\n"}},
        {{"vendor", "0x10de\n"}, {"device", ""}, {"mem_info_vram_total", std::string(200, '9')}},
        {{"vendor", "0x0000\n"}, {"device", "0x1b80\n"}, {"mem_info_vram_total", "\n"}},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "card%zu", i);
        fs.Card(name, cases[i]);
    }
    QF_ADAPTER_INFO a[QF_MAX_ADAPTERS];
    ASSERT_EQ(4u, QfReadDrmAdapters(fs.Root().c_str(), a, QF_MAX_ADAPTERS));
    for (UINT i = 0; i < 4; ++i) {
        SCOPED_TRACE(a[i].CardName);
        EXPECT_EQ(0u, a[i].VendorId);
        EXPECT_EQ(0u, a[i].DeviceId);
        EXPECT_STREQ("", a[i].PnpDeviceId);
        EXPECT_EQ(0u, a[i].VideoMemoryBytes);
    }
}

TEST(AdapterInfo, BootDisplayComesFirstAndFeedsDirect3D)
{
    FakeSysfs fs;
    ASSERT_FALSE(fs.Root().empty());
    fs.Card("card0", {{"vendor", "0x8086\n"}, {"device", "0x3e92\n"}, {"boot_vga", "0\n"}});
    fs.Card("card10", {{"vendor", "0x1002\n"}, {"device", "0x67df\n"}, {"boot_vga", "1\n"},
                       {"mem_info_vram_total", "8589934592\n"}});
    fs.Card("card2", {{"vendor", "0x10de\n"}, {"device", "0x1b80\n"}});
    QF_ADAPTER_INFO a[QF_MAX_ADAPTERS];
    ASSERT_EQ(3u, QfReadDrmAdapters(fs.Root().c_str(), a, QF_MAX_ADAPTERS));
    EXPECT_STREQ("card10", a[0].CardName);
    EXPECT_STREQ("card0", a[1].CardName);  // then by number, not by name
    EXPECT_STREQ("card2", a[2].CardName);

    QfSetSysfsRootForTesting(fs.Root().c_str());
    DWORD total = 1;
    EXPECT_EQ(S_OK, QfGetAvailableVidMem(&total));
    EXPECT_EQ(0xFFFFFFFFu, total);  // 8 GB does not fit DirectDraw's 32 bits

    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(nullptr, d3d);
    D3DADAPTER_IDENTIFIER9 id;
    ASSERT_EQ(D3D_OK, d3d->GetAdapterIdentifier(0, 0, &id));
    EXPECT_EQ(0x1002u, id.VendorId);
    EXPECT_EQ(0x67DFu, id.DeviceId);
    d3d->Release();
}

TEST(AdapterInfo, UnknownMemoryFailsUnlessGlToldIt)
{
    FakeSysfs fs;
    ASSERT_FALSE(fs.Root().empty());
    fs.Card("card0", {{"vendor", "0x10de\n"}, {"device", "0x1b80\n"}});
    QfSetSysfsRootForTesting(fs.Root().c_str());
    DWORD total = 1;
    EXPECT_EQ(E_FAIL, QfGetAvailableVidMem(&total));
    EXPECT_EQ(0u, total);
    QfNoteGlVideoMemory(8ull << 30 >> 2, 0);  // 2 GB from the driver
    EXPECT_EQ(S_OK, QfGetAvailableVidMem(&total));
    EXPECT_EQ(2u << 30, total);

    // No DRM device at all: still only what GL told.
    QfSetSysfsRootForTesting((fs.Root() + "/missing").c_str());
    EXPECT_EQ(E_FAIL, QfGetAvailableVidMem(&total));
    QfNoteGlVideoMemory(256u << 20, 0);
    EXPECT_EQ(S_OK, QfGetAvailableVidMem(&total));
    EXPECT_EQ(256u << 20, total);
}

// What the GL driver tells, as the adapter's memory: dedicated memory where
// told, else Mesa's figure (an integrated adapter's share of system memory
// counts); a software rasteriser has none, whatever it reports.
TEST(AdapterInfo, GlDriversAnswersGiveTheMemory)
{
    const ULONGLONG MB = 1ull << 20;
    const struct {
        QF_GL_RENDERER_FACTS facts;
        bool software;
        ULONGLONG memory;
    } cases[] = {
        {{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", 1, 0, 3072 * MB}, false, 3072 * MB},
        {{"AMD Radeon RX 6800 (radeonsi, navi21, LLVM 15.0.6, DRM 3.49)", 1, 16368 * MB, 32000 * MB}, false,
         16368 * MB},
        {{"NVIDIA GeForce GTX 1080/PCIe/SSE2", -1, 8192 * MB, 0}, false, 8192 * MB},
        {{"NV134", -1, 0, 8192 * MB}, false, 8192 * MB},
        {{"llvmpipe (LLVM 15.0.6, 256 bits)", 0, 0, 15000 * MB}, true, 0},
        {{"llvmpipe (LLVM 15.0.6, 256 bits)", -1, 0, 15000 * MB}, true, 0},
        {{"Gallium 0.4 on softpipe", -1, 0, 0}, true, 0},
        {{"Software Rasterizer", -1, 0, 0}, true, 0},
        {{"Mesa DRI Intel(R) HD Graphics 4000", 0, 0, 1536 * MB}, true, 0},
        {{nullptr, -1, 0, 0}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.facts.Renderer ? c.facts.Renderer : "(no name)");
        EXPECT_EQ(c.software ? TRUE : FALSE, QfIsSoftwareRenderer(&c.facts));
        EXPECT_EQ(c.memory, QfGlVideoMemoryFromFacts(&c.facts));
    }

    // Rendering in software counts no card's memory, not even one that sysfs
    // tells.
    FakeSysfs fs;
    ASSERT_FALSE(fs.Root().empty());
    fs.Card("card0", {{"vendor", "0x1002\n"}, {"device", "0x73bf\n"}, {"mem_info_vram_total", "17163091968\n"}});
    QfSetSysfsRootForTesting(fs.Root().c_str());
    DWORD total = 0;
    EXPECT_EQ(S_OK, QfGetAvailableVidMem(&total));
    QfNoteGlSoftwareRenderer(TRUE);
    EXPECT_EQ(E_FAIL, QfGetAvailableVidMem(&total));
    EXPECT_EQ(0u, total);
    QfSetSysfsRootForTesting(nullptr);
}

// The system report names the adapter and its driver before any device or
// window exists: a fresh Direct3D object asks the driver itself, also where
// sysfs already told the card's memory (nothing else needs the driver then).
TEST(AdapterInfo, IdentifierNamesTheRendererBeforeAnyDevice)
{
    char renderer[256], version[256];
    if (QfGetGlRenderer(renderer, sizeof(renderer), version, sizeof(version)))
        GTEST_SKIP() << "a GL context of this process already named the renderer (run the case alone)";
    FakeSysfs fs;
    ASSERT_FALSE(fs.Root().empty());
    fs.Card("card0", {{"vendor", "0x1002\n"}, {"device", "0x73bf\n"}, {"mem_info_vram_total", "17163091968\n"}});
    QfSetSysfsRootForTesting(fs.Root().c_str());
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(nullptr, d3d);
    D3DADAPTER_IDENTIFIER9 id;
    ASSERT_EQ(D3D_OK, d3d->GetAdapterIdentifier(0, 0, &id));
    d3d->Release();
    // Headless tests render on Mesa's llvmpipe; its GL version names Mesa.
    EXPECT_NE(nullptr, std::strstr(id.Description, "llvmpipe")) << id.Description;
    EXPECT_EQ(0, std::strncmp(id.Driver, "OpenGL ", 7)) << id.Driver;
    EXPECT_NE(nullptr, std::strstr(id.Driver, "Mesa")) << id.Driver;
    // The card's memory stays what sysfs tells.
    DWORD total = 0;
    EXPECT_EQ(S_OK, QfGetAvailableVidMem(&total));
    EXPECT_EQ(0xFFFFFFFFu, total);
}
