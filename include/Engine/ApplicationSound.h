// The application's sound set-up: DirectSound and the music player started
// as the stored settings say, the scene's sounds loaded and scaled, the
// wallpaper toggles of sounds and music (written to the registry), and the
// clean-up at shut-down. The screensaver application owns one and forwards
// its sound operations to it; what it needs of the application comes
// through the host interface.
#pragma once

#include "Engine/MusicPlayer.h"
#include "Engine/SettingsTree.h"
#include "Engine/SoundObject.h"

#include <windows.h>
#include <d3dx9math.h>

#include <string>
#include <vector>

class IApplicationSoundHost {
public:
    virtual HWND GetSoundWindow() = 0;
    // The application's settings tree ("DisableSound", "SoundsVolumePercentage", ...).
    virtual CSettingsTree& GetSoundSettings() = 0;
    // The framework's active flag.
    virtual bool IsApplicationActive() = 0;
    // "Software\Tarvexa\" followed by the screensaver name.
    virtual std::string GetProductKey() = 0;
    // The translation of the world matrix of the scene object of exactly this
    // name; false without a loaded scene or without the object.
    virtual bool GetSceneObjectTranslation(const char* name, D3DXVECTOR3* translation) = 0;

protected:
    ~IApplicationSoundHost() = default;
};

class CApplicationSound {
public:
    explicit CApplicationSound(IApplicationSoundHost* host) : m_Host(host) {}
    ~CApplicationSound() { DeleteSounds(); }
    CApplicationSound(const CApplicationSound&) = delete;
    CApplicationSound& operator=(const CApplicationSound&) = delete;

    int InitSound();
    SoundObject* LoadSound(const char* name, bool is3D, bool frequencyControl);
    SoundObject* LoadSoundByName(const std::string& name, bool is3D, bool frequencyControl)
    {
        return LoadSound(name.c_str(), is3D, frequencyControl);
    }
    void ApplySoundVolume(unsigned percent, bool only3D);
    void DeleteSounds();
    void ToggleSoundsInWallpaper();
    void ToggleMusicInWallpaper();
    bool GetSoundsInWallpaper();
    bool GetMusicInWallpaper();
    bool IsSoundsToggleOffered() const { return m_SoundsToggleOffered; }
    bool IsMusicToggleOffered() const { return m_MusicToggleOffered; }

    CMusicPlayer* m_pMusicPlayer = nullptr;
    std::vector<SoundObject*> m_Sounds;
    bool m_MusicPending = true;
    bool m_MusicOn = false;
    bool m_SoundsPending = true;
    bool m_DirectSoundOn = false;
    bool m_SoundsMutedWhileInactive = false;
    bool m_MusicMutedWhileInactive = false;

private:
    int SettingInt(const char* name);
    void Toggle(const char* name, bool music);

    IApplicationSoundHost* m_Host;
    bool m_SoundsToggleOffered = true;
    bool m_MusicToggleOffered = true;
};
