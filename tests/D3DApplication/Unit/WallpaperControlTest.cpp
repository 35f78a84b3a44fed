// The animated wallpaper's control without a device: the start-up entry as
// the menu shows and switches it, stop and start with the sounds that were
// playing, and the tray menu's commands.
#include <gtest/gtest.h>
#include <qf_desktop_api.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Engine/ScreensaverApp.h"

namespace {

class WallpaperApp : public CScreensaverApp {
public:
    explicit WallpaperApp(const std::string& line = "/w") : CScreensaverApp(line)
    {
        m_strApplicationName = "Quillfern";
        m_strWallpaperName = "Quillfern 3D Animated Wallpaper";
        m_bDesktopTargetReady = 1;
        m_bRenderingActive = 1;
    }
    HRESULT UpdateFrame() override { return S_OK; }
    HRESULT LoadScene() override { return S_OK; }
    void DeleteScene() override {}
    void RenderScene() override {}
    bool AreWallpaperSoundsLoaded() override { return true; }
    bool HasWallpaperMusic() override { return true; }
    bool GetSoundsInWallpaper() override { return sounds; }
    bool GetMusicInWallpaper() override { return music; }
    void ToggleSoundsInWallpaper() override { ++soundsSwitched; }
    void ToggleWallpaperSoundsMute() override { soundsMuted = !soundsMuted; }
    void ToggleWallpaperMusicMute() override { musicMuted = !musicMuted; }
    bool sounds = true, music = false;
    bool soundsMuted = false, musicMuted = false;
    int soundsSwitched = 0;
};

std::string EntryFile() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/quillfern-wallpaper.desktop"; }

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(WallpaperStartupEntry, ReadAsOnOnlyForThisProgramInAnyCase)
{
    WallpaperApp app;
    const std::string own = app.GetWallpaperCommandLine();
    ASSERT_EQ(own.front(), '"');
    ASSERT_EQ(own.substr(own.size() - 3), " /w");
    std::string upper = own;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string stored;
        bool expected;
    } cases[] = {{own, true}, {upper, true}, {"\"/elsewhere/quillfern\" /w", false},
                 {own.substr(0, own.size() - 1) + "s", false}, {"", false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(QfWriteStartupEntry("quillfern-wallpaper", "x", c.stored.c_str()));
        app.SetRunAtStartup(!c.expected);
        app.ReadStartupEntry();
        EXPECT_EQ(app.GetRunAtStartup(), c.expected) << c.stored;
    }
    // No entry at all: the flag keeps what it had.
    std::remove(EntryFile().c_str());
    app.SetRunAtStartup(true);
    app.ReadStartupEntry();
    EXPECT_TRUE(app.GetRunAtStartup());
}

TEST(WallpaperStartupEntry, MenuCommandAndStartSwitchWriteTheEntry)
{
    {
        // "/w /a": written before anything else, flags cleared again.
        WallpaperApp autorun("/w /a");
        EXPECT_NE(ReadAll(EntryFile()).find("Hidden=false"), std::string::npos);
        EXPECT_FALSE(autorun.m_bWriteStartupEntry);
    }
    WallpaperApp app;
    app.ReadStartupEntry();
    ASSERT_TRUE(app.GetRunAtStartup());
    LRESULT r = -1;
    // The menu's "Run at startup" switches it off: the entry stays, hidden.
    ASSERT_TRUE(app.HandleWallpaperMessage(nullptr, WM_COMMAND, 1006, 0, &r));
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(app.GetRunAtStartup());
    EXPECT_NE(ReadAll(EntryFile()).find("Hidden=true"), std::string::npos);
    app.ReadStartupEntry();
    EXPECT_FALSE(app.GetRunAtStartup());
}

TEST(WallpaperControl, StopAndStartMuteOnlyWhatPlayed)
{
    WallpaperApp app;
    LRESULT r = -1;
    ASSERT_TRUE(app.HandleWallpaperMessage(nullptr, WM_COMMAND, 1003, 0, &r));  // Stop
    EXPECT_TRUE(app.IsWallpaperStopped());
    EXPECT_TRUE(app.soundsMuted);
    EXPECT_TRUE(*app.SoundsMutedByStop());
    EXPECT_FALSE(app.musicMuted);  // the music does not play in the wallpaper
    EXPECT_FALSE(*app.MusicMutedByStop());
    ASSERT_TRUE(app.HandleWallpaperMessage(nullptr, WM_COMMAND, 1002, 0, &r));  // Start
    EXPECT_FALSE(app.IsWallpaperStopped());
    EXPECT_FALSE(app.soundsMuted);
    EXPECT_FALSE(*app.SoundsMutedByStop());

    // Sounds switched off meanwhile: a start leaves them alone.
    app.HandleWallpaperMessage(nullptr, WM_COMMAND, 1003, 0, &r);
    app.sounds = false;
    *app.SoundsMutedByStop() = false;
    app.HandleWallpaperMessage(nullptr, WM_COMMAND, 1002, 0, &r);
    EXPECT_TRUE(app.soundsMuted);

    // The menu's other commands, a dismissed menu (0) and messages that are
    // not the wallpaper's.
    ASSERT_TRUE(app.HandleWallpaperMessage(nullptr, WM_COMMAND, 1008, 0, &r));
    EXPECT_EQ(app.soundsSwitched, 1);
    EXPECT_FALSE(app.HandleWallpaperMessage(nullptr, WM_COMMAND, 0, 0, &r));
    EXPECT_FALSE(app.HandleWallpaperMessage(nullptr, WM_SETTINGCHANGE, 42, 0, &r));
    app.m_bDesktopTargetReady = 0;
    EXPECT_FALSE(app.HandleWallpaperMessage(nullptr, WM_COMMAND, 1003, 0, &r));
    EXPECT_FALSE(app.IsWallpaperStopped());
}
