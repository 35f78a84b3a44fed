/*
 * Brings up sound and music for the host, loads sound objects into a list it owns, and applies or
 * toggles their volume and mute settings. InitSound acts only on its pending flags, so sound setup
 * and music setup each run at most once; a failed DirectSound start writes a disable setting back
 * so later runs skip it. LoadSound relies on InitSound having run first, since a sound loaded
 * while DirectSound is off is never created from its file. DeleteSounds frees every loaded sound
 * and the music player together.
 */
#include "Engine/ApplicationSound.h"

#include "Engine/Log.h"
#include "Engine/SoundDevice.h"
#include "Engine/SystemUtils.h"

#include <cmath>
#include <cstring>

namespace {

// Returns the part of a path after the last forward slash, or the whole path when there is none; a
// backslash is not a separator here, so "a\b.cpp" stays whole.
const char* BaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

// Logs the base name of this source file and the current line, for sound calls that fail without a
// message of their own.
#define QF_LOG_ERROR_HERE() LogPrint(&g_Log, "Error in %s, line %u\n", BaseName(__FILE__), static_cast<unsigned>(__LINE__))

// An item of any kind other than integer reads as 0, so a missing or mistyped setting counts as
// off.
int CApplicationSound::SettingInt(const char* name)
{
    CSettingsItem& item = m_Host->GetSoundSettings().GetItem(name);
    return item.GetKind() == CSettingsItem::KIND_INT ? item.GetInt() : 0;
}

int CApplicationSound::InitSound()
{
    CSettingsTree& settings = m_Host->GetSoundSettings();
    if (m_SoundsPending) {
        m_SoundsPending = false;
        const bool disabled = SettingInt("DisableSound") != 0;
        bool available = false;
        if (!disabled)
            available = SUCCEEDED(InitDirectSound(m_Host->GetSoundWindow()));
        if (available) {
            m_DirectSoundOn = true;
            D3DXVECTOR3 a, b;
            // The distance between the two scene markers sets the world scale: markers 2.0 units
            // apart give a factor of 0.5.
            if (m_Host->GetSceneObjectTranslation("Dummy_meter01", &a) &&
                m_Host->GetSceneObjectTranslation("Dummy_meter02", &b)) {
                const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
                const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
                // Markers at one place (or unusable numbers) give no factor:
                // DirectSound keeps its own instead of a division by zero.
                const float factor = distance > 1e-6f && std::isfinite(distance) ? 1.0f / distance : 0.0f;
                if (factor > 0.0f && SUCCEEDED(SetDistanceFactor(factor)))
                    LogPrint(&g_Log, " SetDistanceFactor: %f\n", factor);
                else
                    QF_LOG_ERROR_HERE();
            }
        } else if (!disabled) {
            LogPrint(&g_Log, "Warning: DirectSound init failed!\n");
            // Turns sound off in the settings so a later run does not try again.
            settings.GetItem("DisableSound") = CSettingsItem(1);
        }
    }
    if (m_MusicPending) {
        m_MusicPending = false;
        // The player exists from here on even when music is disabled, so DeleteSounds and the mute
        // toggles can reach it.
        if (!m_pMusicPlayer)
            m_pMusicPlayer = new CMusicPlayer();
        if (SettingInt("DisableMusic") != 0)
            return 0;
        // Music needs DirectSound too; it is started here only when sound setup did not already
        // turn it on, and a failure disables music in the settings.
        if (!m_DirectSoundOn && FAILED(InitDirectSound(m_Host->GetSoundWindow()))) {
            if (SettingInt("DisableMusic") == 0) {
                LogPrint(&g_Log, "Warning: DirectSound init failed!\n");
                settings.GetItem("DisableMusic") = CSettingsItem(1);
            }
            return 0;
        }
        m_MusicOn = true;
    }
    return 0;
}

SoundObject* CApplicationSound::LoadSound(const char* name, bool is3D, bool frequencyControl)
{
    SoundObject* sound = new SoundObject();
    if (m_DirectSoundOn) {
        LogPrint(&g_Log, "Loading sound %s\n", name);
        const size_t n = std::strlen(name);
        // Only a name ending in exactly ".wav" or ".WAV" counts as a wave file (kind 0); any other
        // name, including a mixed-case ending, is created as kind 1.
        const bool wav = n > 4 && (std::strcmp(name + n - 4, ".wav") == 0 || std::strcmp(name + n - 4, ".WAV") == 0);
        if (FAILED(sound->Create(0, name, wav ? 0 : 1, is3D, frequencyControl)))
            QF_LOG_ERROR_HERE();
        else if (FAILED(sound->SetVolume(static_cast<unsigned>(SettingInt("SoundsVolumePercentage")))))
            QF_LOG_ERROR_HERE();
    }
    if (m_Sounds.empty()) {
        // Plays the first sound once, silently, so that the output is
        // running before anything is meant to be heard.
        unsigned volume = sound->GetVolume();
        sound->SetVolume(0);
        sound->PlayBuffer(false);
        sound->Stop();
        sound->SetVolume(volume);
    }
    // Every sound is kept even when Create failed, so the list owns it and DeleteSounds frees it;
    // the caller gets a non-null pointer either way.
    m_Sounds.push_back(sound);
    return sound;
}

// Scales each sound by percent of the configured sounds volume: 50 percent of a setting of 80
// gives 0.5 * 80 = 40. With only3D set, sounds that are not 3D keep their volume.
void CApplicationSound::ApplySoundVolume(unsigned percent, bool only3D)
{
    const float base = static_cast<float>(SettingInt("SoundsVolumePercentage"));
    for (SoundObject* s : m_Sounds) {
        if (only3D && !s->Is3D())
            continue;
        float v = static_cast<float>(percent) * 0.01f * base;
        s->SetVolume(v > 0.0f ? static_cast<unsigned>(v) : 0u);
    }
}

// Stops and frees every loaded sound, then the music player; the list is left empty and the player
// pointer null, so a second call does nothing.
void CApplicationSound::DeleteSounds()
{
    for (SoundObject* s : m_Sounds) {
        s->Stop();
        delete s;
    }
    m_Sounds.clear();
    if (m_pMusicPlayer) {
        m_pMusicPlayer->Stop(false);
        delete m_pMusicPlayer;  // releases its tracks and the outside library
        m_pMusicPlayer = nullptr;
    }
}

// Any setting above 0 counts as on; 0, a negative value or a non-integer item counts as off.
bool CApplicationSound::GetSoundsInWallpaper() { return SettingInt("SoundsInWallpaper") > 0; }
bool CApplicationSound::GetMusicInWallpaper() { return SettingInt("MusicInWallpaper") > 0; }

// Flips a setting between 0 and 1: while the application is active the mute is toggled at once,
// otherwise the new value is only remembered for the inactive state. The value is then stored in
// the registry under the product key as text such as "2: 1".
void CApplicationSound::Toggle(const char* name, bool music)
{
    CSettingsTree& settings = m_Host->GetSoundSettings();
    const unsigned value = SettingInt(name) > 0 ? 0u : 1u;
    settings.GetItem(name) = CSettingsItem(static_cast<int>(value));
    if (m_Host->IsApplicationActive()) {
        // The music branch uses the player directly, so it must exist before this call, as
        // ToggleMusicInWallpaper checks.
        if (music)
            m_pMusicPlayer->ToggleMute();
        else
            SoundObject::ToggleMuteAll();
    } else if (music) {
        m_MusicMutedWhileInactive = value != 0;
    } else {
        m_SoundsMutedWhileInactive = value != 0;
    }
    char text[32];
    std::snprintf(text, sizeof(text), "2: %u", value);
    WriteRegistryString(HKEY_LOCAL_MACHINE, m_Host->GetProductKey().c_str(), name, text,
                        settings.Uses64BitView());
}

void CApplicationSound::ToggleSoundsInWallpaper() { Toggle("SoundsInWallpaper", false); }

// Does nothing when no music player has been made, since the toggle needs one.
void CApplicationSound::ToggleMusicInWallpaper()
{
    if (m_pMusicPlayer)
        Toggle("MusicInWallpaper", true);
}
