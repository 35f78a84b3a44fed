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
    // itself: a shader model 3 device of unknown vendor and memory gets the
    // modest defaults in a 32-bit mode, over the shell's own.
    CFakeSysfs noCards;
    app.DeclareSettings();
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
