// The landscape application object without a device: identity, the settings
// it declares over the shell's, and the quality step on stored values.
#include <gtest/gtest.h>

#include "../Utils/FakeSysfs.h"
#include "Engine/Log.h"
#include "Quillfern.h"

TEST(QuillfernClass, IdentitySettingsAndQualityStep)
{
    CQuillfern app("");
    EXPECT_EQ("Quillfern", app.GetApplicationName());
    EXPECT_EQ("Quillfern 3D Screensaver", app.m_strScreensaverName);
    EXPECT_EQ("Quillfern 3D Animated Wallpaper", app.m_strWallpaperName);
    EXPECT_EQ("quillfern", app.GetSceneName());
    EXPECT_EQ("1.0", app.GetVersionText());

    // Before the framework lists adapters the application asks the layer
    // itself: a software rasteriser has no video memory and gets the modest
    // defaults in a 32-bit mode, over the shell's own.
    CFakeSysfs noCards;
    const QF_GL_RENDERER_FACTS llvmpipe = {"llvmpipe (LLVM 15.0.6, 256 bits)", 0, 0, 15000ull << 20};
    QfSetGlProbeFactsForTesting(&llvmpipe);
    app.DeclareSettings();
    QfSetGlProbeFactsForTesting(nullptr);
    auto value = [&](const char* name) { return app.m_Settings.GetItem(name).GetInt(); };
    EXPECT_EQ(0, value("GraphicsQuality"));
    EXPECT_EQ(22, value("ModeFormat"));
    EXPECT_EQ(1024, value("ModeWidth"));
    EXPECT_EQ(30, value("MusicVolumePercentage"));
    EXPECT_EQ(1, value("ShowPeople"));
    EXPECT_EQ(50, value("GammaControl")) << "the shell's own defaults stay";

    // A stored quality of 2 without people.
    app.m_Settings.GetItem("GraphicsQuality") = CSettingsItem(2);
    app.m_Settings.GetItem("ShowPeople") = CSettingsItem(0);
    app.ApplyQualityFlags();
    EXPECT_TRUE(app.m_bSunRays);
    EXPECT_TRUE(app.m_bMediumQuality);
    EXPECT_FALSE(app.m_bUnits);
    EXPECT_FALSE(app.m_bProjectionShadows);
    EXPECT_FALSE(app.m_bHighQuality);
    EXPECT_EQ(1, app.m_iHighQualityTextures);
    UINT w = 512, h = 256;
    app.ModifyTextureSize(w, h);
    EXPECT_EQ(512u, w) << "full-size textures from quality 2";

    // A stored quality of 1 loads textures at half size; a text where an
    // integer belongs counts as 0.
    app.m_Settings.GetItem("GraphicsQuality") = CSettingsItem(1);
    app.m_Settings.GetItem("ShowPeople") = CSettingsItem("1");
    app.ApplyQualityFlags();
    app.ModifyTextureSize(w, h);
    EXPECT_EQ(256u, w);
    EXPECT_EQ(128u, h);
    EXPECT_FALSE(app.m_bUnits);
}

TEST(QuillfernClass, DefaultsFollowTheFrameworksVideoMemory)
{
    // A capable adapter (vendor 0x10DE, pixel shader 2.0). Its memory comes
    // from the framework's answer, where 4 GB and more reads as 0xFFF00000:
    // negative as the signed member, but a large card all the same.
    struct Case {
        int adapterRam;
        int quality, format;
    } cases[] = {
        {static_cast<int>(0xFFF00000u), 4, 22},
        {512 << 20, 4, 22},
        {8 << 20, 0, 23},  // below 16 MB: 16-bit mode
    };
    for (const Case& c : cases) {
        CQuillfern app("");
        app.m_dwAdapterCount = 1;
        app.m_Adapters[0].identifier.VendorId = 0x10DE;
        app.m_Adapters[0].deviceCount = 1;
        app.m_Adapters[0].devices[0].caps.PixelShaderVersion = D3DPS_VERSION(2, 0);
        app.m_iAdapterRam = c.adapterRam;
        app.DeclareSettings();
        SCOPED_TRACE(testing::Message() << "adapter memory " << static_cast<unsigned>(c.adapterRam));
        EXPECT_EQ(c.quality, app.m_Settings.GetItem("GraphicsQuality").GetInt());
        EXPECT_EQ(c.format, app.m_Settings.GetItem("ModeFormat").GetInt());
    }
}

// The defaults are declared first thing at start-up, before the framework
// has listed adapters or made a window or device. An NVIDIA card that sysfs
// tells no memory for is known by then from the early GL query.
TEST(QuillfernClass, DefaultsInStartUpOrderKnowTheAdaptersMemory)
{
    CFakeSysfs fs;
    ASSERT_TRUE(fs.Ok());
    fs.Card("card0", {{"vendor", "0x10de"}, {"device", "0x1b80"}, {"boot_vga", "1"}});
    const ULONGLONG twoGigabytes = 2048ull << 20;
    QfSetGlProbeAnswerForTesting(&twoGigabytes);
    CQuillfern app("");
    const size_t mark = g_Log.GetText().size();
    app.LoadStoredSettings();
    EXPECT_EQ(4, app.m_Settings.GetItem("GraphicsQuality").GetInt());
    EXPECT_EQ(1, app.m_Settings.GetItem("UseDesktopRes").GetInt());
    EXPECT_NE(std::string::npos, g_Log.GetText().find("Autodetected graphics quality: 4", mark));
    app.ApplyQualityFlags();
    EXPECT_EQ(1, app.m_iHighQualityTextures) << "full-size textures";
    QfSetGlProbeAnswerForTesting(nullptr);
}

// The defaults on the machines people have, with the driver's answers faked:
// the card's ids from sysfs, what the GL driver tells of acceleration and
// memory. Mesa reports an integrated adapter's share of system memory, which
// counts; a software rasteriser has none, whatever it reports.
TEST(QuillfernClass, DefaultsForTheAdaptersOfMesaAndOthers)
{
    const ULONGLONG MB = 1ull << 20;
    struct Case {
        const char* what;
        const char* vendor;  // null: no DRM card at all
        const char* device;
        const char* vram;    // sysfs's dedicated memory (amdgpu), null when not told
        QF_GL_RENDERER_FACTS facts;
        int quality, useDesktopRes, modeWidth;
    } cases[] = {
        {"Intel iGPU, unified memory", "0x8086", "0x5917", nullptr,
         {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", 1, 0, 3072 * MB}, 4, 1, 1024},
        {"Intel iGPU, accelerated flag not told", "0x8086", "0x9a49", nullptr,
         {"Mesa Intel(R) Xe Graphics (TGL GT2)", -1, 0, 7800 * MB}, 4, 1, 1024},
        {"nouveau", "0x10de", "0x1b80", nullptr, {"NV134", 1, 0, 8192 * MB}, 4, 1, 1024},
        {"NVIDIA's driver", "0x10de", "0x2484", nullptr, {"NVIDIA GeForce RTX 3070/PCIe/SSE2", -1, 8192 * MB, 0}, 4,
         1, 1024},
        {"amdgpu, memory from sysfs", "0x1002", "0x73bf", "17163091968", {"AMD Radeon RX 6800 (radeonsi)", 1, 0, 0},
         4, 1, 1024},
        {"Intel with 256 MB: quality 3, which only 4 survives", "0x8086", "0x0166", nullptr,
         {"Mesa DRI Intel(R) Ivybridge Mobile", 1, 0, 256 * MB}, 0, 1, 1024},
        {"llvmpipe on a machine without cards", nullptr, nullptr, nullptr,
         {"llvmpipe (LLVM 15.0.6, 256 bits)", 0, 0, 15000 * MB}, 0, 0, 1024},
        {"softpipe beside an Intel card", "0x8086", "0x5917", nullptr, {"softpipe", -1, 0, 4096 * MB}, 0, 0, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFakeSysfs fs;
        ASSERT_TRUE(fs.Ok());
        if (c.vendor) {
            std::vector<std::pair<std::string, std::string>> attributes = {
                {"vendor", c.vendor}, {"device", c.device}, {"boot_vga", "1"}};
            if (c.vram)
                attributes.push_back({"mem_info_vram_total", c.vram});
            fs.Card("card0", attributes);
        }
        QfSetGlProbeFactsForTesting(&c.facts);
        {
            CQuillfern app("");
            app.DeclareSettings();
            EXPECT_EQ(c.quality, app.m_Settings.GetItem("GraphicsQuality").GetInt());
            EXPECT_EQ(c.useDesktopRes, app.m_Settings.GetItem("UseDesktopRes").GetInt());
            EXPECT_EQ(c.modeWidth, app.m_Settings.GetItem("ModeWidth").GetInt());
            EXPECT_EQ(22, app.m_Settings.GetItem("ModeFormat").GetInt());
        }
        QfSetGlProbeFactsForTesting(nullptr);
    }
}
