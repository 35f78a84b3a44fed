// The application's sound set-up, through a small application that stands
// for the screensaver application class: settings, the metre markers,
// loading, volumes, the wallpaper toggles and the clean-up.
#include "Engine/ApplicationSound.h"
#include "Engine/SystemUtils.h"
#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace soundtest;

namespace {

// What the screensaver application gives its sound set-up.
class SmallApplication : public IApplicationSoundHost {
public:
    // Sound and music enabled, full sounds volume and both wallpaper toggles on. Each test edits
    // this state before InitSound.
    SmallApplication()
    {
        settings.GetItem("DisableSound") = CSettingsItem(0);
        settings.GetItem("DisableMusic") = CSettingsItem(0);
        settings.GetItem("SoundsVolumePercentage") = CSettingsItem(100);
        settings.GetItem("SoundsInWallpaper") = CSettingsItem(1);
        settings.GetItem("MusicInWallpaper") = CSettingsItem(1);
    }
    ~SmallApplication()
    {
        // Sounds are deleted before DirectSound is released.
        sound.DeleteSounds();
        ReleaseDirectSound();
    }
    HWND GetSoundWindow() override { return nullptr; }
    CSettingsTree& GetSoundSettings() override { return settings; }
    bool IsApplicationActive() override { return active; }
    std::string GetProductKey() override { return "Software\\Tarvexa\\Quillfern 3D Screensaver"; }
    // Looks up the named scene object. An unknown name returns false and leaves t untouched, which
    // is how missing metre markers show.
    bool GetSceneObjectTranslation(const char* name, D3DXVECTOR3* t) override
    {
        auto it = objects.find(name);
        if (it == objects.end())
            return false;
        *t = it->second;
        return true;
    }
    int Setting(const char* name) { return settings.GetItem(name).GetInt(); }

    CSettingsTree settings;
    std::map<std::string, D3DXVECTOR3> objects;
    bool active = true;
    // Declared last, so the members it reaches through this are built before it.
    CApplicationSound sound{this};
};

}  // namespace

TEST(ApplicationSound, SettingsDecideWhatStarts)
{
    {
        SmallApplication app;
        app.settings.GetItem("DisableSound") = CSettingsItem(1);
        LogWatch log;
        // With sounds disabled, InitSound sets up only the music, which logs the device parameters
        // once.
        app.sound.InitSound();
        // Only the music asked for the device.
        EXPECT_EQ(1u, log.Count(" Sound device parameters:\n"));
        EXPECT_FALSE(app.sound.m_DirectSoundOn);
        EXPECT_TRUE(app.sound.m_MusicOn);
        ASSERT_NE(nullptr, app.sound.m_pMusicPlayer);
        // With sounds off, LoadSound still returns an object, but without a buffer and without
        // logging.
        SoundObject* s = app.sound.LoadSound("cuckoo01.ogg", true, false);
        EXPECT_EQ(nullptr, s->GetBuffer());
        EXPECT_FALSE(log.Has("Loading sound"));
        // Both parts run once.
        app.sound.InitSound();
        EXPECT_EQ(1u, log.Count(" Sound device parameters:\n"));
    }
    {
        SmallApplication app;
        app.settings.GetItem("DisableMusic") = CSettingsItem(1);
        app.sound.InitSound();
        EXPECT_TRUE(app.sound.m_DirectSoundOn);
        EXPECT_FALSE(app.sound.m_MusicOn);
        EXPECT_NE(nullptr, app.sound.m_pMusicPlayer);  // made whatever the settings say
    }
}

TEST(ApplicationSoundDeathTest, NoDeviceRunsSilentAndRemembersIt)
{
    // The threadsafe style re-executes the test binary for the child, so the setenv below stays in
    // the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the child, an unknown OpenAL Soft driver name leaves no device. The warning comes once
    // for sounds and once for music, and both settings are turned to 1. Each failed check sets its
    // own bit of the exit code, so a nonzero status shows which check failed.
    EXPECT_EXIT(
        {
            setenv("ALSOFT_DRIVERS", "no-such-backend", 1);
            int code = 0;
            {
                SmallApplication app;
                LogWatch log;
                app.sound.InitSound();
                if (log.Count("Warning: DirectSound init failed!\n") != 2)
                    code |= 1;
                if (log.Count("  InitDirectSound error: DirectSoundCreate8 returned DSERR_NODRIVER\n") != 1)
                    code |= 2;
                if (app.Setting("DisableSound") != 1 || app.Setting("DisableMusic") != 1)
                    code |= 4;
                // Sounds still come back, and do nothing.
                SoundObject* s = app.sound.LoadSound("river_flow_mono.ogg", true, false);
                if (!s || s->GetBuffer() || s->PlayBuffer(true) != E_FAIL)
                    code |= 8;
            }
            std::exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ApplicationSound, MetreMarkersGiveTheDistanceFactor)
{
    // a and b are the two metre markers. set tells whether a factor is applied and logged.
    struct Case {
        D3DXVECTOR3 a, b;
        bool set;
        float factor;
    } cases[] = {
        {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1.5f, 2.0f, 0), true, 0.4f},
        {D3DXVECTOR3(3, 3, 3), D3DXVECTOR3(3, 3, 3), false, 1.0f},  // at one place: no division by zero
    };
    // First case: the markers are sqrt(1.5² + 2²) = 2.5 apart, giving the factor 1 / 2.5 = 0.4.
    // Second case: the distance is 0, the factor stays 1.0 and an error is logged.
    for (const Case& c : cases) {
        SmallApplication app;
        app.objects["Dummy_meter01"] = c.a;
        app.objects["Dummy_meter02"] = c.b;
        LogWatch log;
        app.sound.InitSound();
        EXPECT_FLOAT_EQ(c.factor, GetDistanceFactor());
        EXPECT_EQ(c.set, log.Has(" SetDistanceFactor: 0.400000\n"));
        EXPECT_EQ(!c.set, log.Has("Error in ApplicationSound.cpp, line "));
    }
}

TEST(ApplicationSound, LoadingChoosesTheReaderAndPrimesTheOutput)
{
    SoundFolder folder;
    // The same mono 16-bit sine with amplitude 8000 is written under three spellings of the
    // extension.
    std::vector<int16_t> tone(4410);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(8000 * std::sin(i * 0.1));
    folder.Write("tone.wav", Wave(1, 16, tone));
    folder.Write("TONE2.WAV", Wave(1, 16, tone));
    folder.Write("tone3.Wav", Wave(1, 16, tone));
    SmallApplication app;
    app.settings.GetItem("SoundsVolumePercentage") = CSettingsItem(50);
    // Sounds volume 50 is set before InitSound, so loaded sounds take it.
    app.sound.InitSound();
    LogWatch log;
    // The first load goes through the WAV reader and is logged.
    SoundObject* first = app.sound.LoadSound("tone.wav", false, false);
    EXPECT_TRUE(log.Has("Loading sound tone.wav\n"));
    // Primed silently and stopped at once, then given its volume back.
    EXPECT_FALSE(first->IsPlaying());
    EXPECT_EQ(50u, first->GetVolume());
    // An upper-case .WAV is still read as WAV.
    EXPECT_NE(nullptr, app.sound.LoadSound("TONE2.WAV", false, false)->GetBuffer());
    // ".Wav" is not a WAV name: the Ogg reader fails on it.
    EXPECT_EQ(nullptr, app.sound.LoadSound("tone3.Wav", false, false)->GetBuffer());
    EXPECT_TRUE(log.Has("  CCOggSoundRead::Open error: ov_open_callbacks returned"));
    EXPECT_TRUE(log.Has("Error in ApplicationSound.cpp, line "));
    // The failed load is still kept in the list, which makes three.
    EXPECT_EQ(3u, app.sound.m_Sounds.size());

    SoundObject* placed = app.sound.LoadSound("river_flow_mono.ogg", true, false);
    ASSERT_TRUE(placed->Is3D());
    app.sound.ApplySoundVolume(50, true);  // only the placed one: 50 % of 50 %
    EXPECT_EQ(25u, placed->GetVolume());
    EXPECT_EQ(50u, first->GetVolume());
    // The second call applies the volume to the non-3D sounds, so first drops to 25.
    app.sound.ApplySoundVolume(50, false);
    EXPECT_EQ(25u, first->GetVolume());
    // DeleteSounds also drops the music player.
    app.sound.DeleteSounds();
    EXPECT_TRUE(app.sound.m_Sounds.empty());
    EXPECT_EQ(nullptr, app.sound.m_pMusicPlayer);
}

TEST(ApplicationSound, WallpaperTogglesMuteAndAreStored)
{
    SmallApplication app;
    app.sound.InitSound();
    SoundObject* s = app.sound.LoadSound("cuckoo01.ogg", false, false);
    const std::string key = app.GetProductKey();
    std::string stored;
    // Each toggle flips the flag, mutes or unmutes the loaded sounds, and writes the new value
    // under the product key. The value is read back here without the WOW64 view.
    app.sound.ToggleSoundsInWallpaper();
    EXPECT_FALSE(app.sound.GetSoundsInWallpaper());
    EXPECT_TRUE(s->IsMuted());
    ASSERT_EQ(S_OK, ReadRegistryString(HKEY_LOCAL_MACHINE, key.c_str(), "SoundsInWallpaper", stored, false));
    EXPECT_EQ("2: 0", stored);
    app.sound.ToggleSoundsInWallpaper();
    EXPECT_FALSE(s->IsMuted());
    ASSERT_EQ(S_OK, ReadRegistryString(HKEY_LOCAL_MACHINE, key.c_str(), "SoundsInWallpaper", stored, false));
    EXPECT_EQ("2: 1", stored);

    // While inactive the flag records what reactivation must do.
    app.active = false;
    app.sound.ToggleMusicInWallpaper();
    // Toggling music off while inactive leaves the flag false. Toggling it back on sets the flag,
    // and MusicInWallpaper is stored as 2: 1.
    EXPECT_TRUE(app.sound.m_MusicMutedWhileInactive == false);
    EXPECT_FALSE(app.sound.GetMusicInWallpaper());
    app.sound.ToggleMusicInWallpaper();
    EXPECT_TRUE(app.sound.m_MusicMutedWhileInactive);
    ASSERT_EQ(S_OK, ReadRegistryString(HKEY_LOCAL_MACHINE, key.c_str(), "MusicInWallpaper", stored, false));
    EXPECT_EQ("2: 1", stored);
    // Both toggles are still offered after the toggling, with sound and music enabled.
    EXPECT_TRUE(app.sound.IsSoundsToggleOffered());
    EXPECT_TRUE(app.sound.IsMusicToggleOffered());
}
