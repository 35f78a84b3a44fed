// The valley's sounds: an ambient bed, the river and the falls looping at
// their dummies, the axe's chop at its frame, woodpeckers and a cuckoo at
// random times and places, and the built-in music or the user's playlist.
#include "Quillfern.h"

#include "Engine/ApplicationSound.h"
#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/MusicPlayer.h"
#include "Engine/Playlist.h"
#include "Engine/Scene.h"
#include "Engine/SoundDevice.h"
#include "Engine/SoundObject.h"
#include "Engine/SystemUtils.h"

#include <dxerr.h>

class CQuillfern::SoundHost : public IApplicationSoundHost, public SoundObject::CLoadingProgressHandler {
public:
    explicit SoundHost(CQuillfern* app) : m_App(app) {}
    // Hands the sound set-up the main window, the settings tree, the activity state, the registry
    // key and scene positions, all read from the owning application on each call.
    HWND GetSoundWindow() override { return m_App->m_hMainWnd; }
    CSettingsTree& GetSoundSettings() override { return m_App->m_Settings; }
    // A stopped wallpaper is inactive: switching its sounds on then only
    // marks them to be unmuted by the next start.
    bool IsApplicationActive() override { return !m_App->m_bWallpaperMode || m_App->m_bRenderingActive; }
    // The product's registry key under Software, ending in the screensaver's name; the music
    // playlist below is read from the same path.
    std::string GetProductKey() override { return "Software\\Tarvexa\\" + m_App->m_strScreensaverName; }
    // Reads the translation from the fourth row of the object's world matrix; returns false and
    // leaves the output untouched when there is no main scene or no object of that name.
    bool GetSceneObjectTranslation(const char* name, D3DXVECTOR3* translation) override
    {
        Object* o = m_App->m_pMainScene ? m_App->m_pMainScene->GetObject(name) : nullptr;
        if (!o)
            return false;
        *translation = D3DXVECTOR3(o->worldMatrix._41, o->worldMatrix._42, o->worldMatrix._43);
        return true;
    }
    // The counts are ignored: each progress step is only forwarded to the application's own
    // progress handling.
    void OnLoadingProgress(int, int) override { m_App->OnLoadingProgress(); }

private:
    CQuillfern* m_App;
};

namespace {

// The position reader given to every SoundObject: it copies the object's first three position
// components and always reports success.
bool ReadObjectPosition(Object* source, D3DXVECTOR3* position)
{
    const float* p = source->GetPosition();
    *position = D3DXVECTOR3(p[0], p[1], p[2]);
    return true;
}

}  // namespace

void CQuillfern::InitSounds()
{
    // The host and the sound set-up are made on the first call only, so a later call reuses them
    // and keeps the same position reader.
    if (!m_pSound) {
        m_pSoundHost.reset(new SoundHost(this));
        m_pSound.reset(new CApplicationSound(m_pSoundHost.get()));
        SoundObject::SetPositionReader(ReadObjectPosition);
    }
    // The set-up runs once; the shell's later request finds nothing pending.
    if (!m_bSoundSetupPending && !m_bMusicSetupPending)
        return;
    // The progress handler is set only while the set-up and the sounds load, and is cleared again
    // below.
    SoundObject::SetLoadingProgressHandler(m_pSoundHost.get());
    m_pSound->InitSound();
    m_bSoundSetupPending = 0;
    m_bMusicSetupPending = 0;
    // The on/off state comes from the sound set-up after InitSound, not from the pending flags
    // cleared just above.
    m_bDirectSoundOn = m_pSound->m_DirectSoundOn ? 1 : 0;
    m_bMusicOn = m_pSound->m_MusicOn ? 1 : 0;

    if (m_bDirectSoundOn && m_pMainScene) {
        // Loads one sound; when a source name is given and the scene has a geometry object of that
        // name, the sound follows that object and takes its position at once. An unknown name
        // leaves the sound without a position source.
        auto load = [this](const char* file, bool positional, const char* source) {
            SoundObject* sound = m_pSound->LoadSound(file, positional, false);
            if (source) {
                if (GeomObject* object = m_pMainScene->GetGeomObject(source)) {
                    sound->SetPositionSource(object);
                    sound->Update();
                }
            }
            return sound;
        };
        m_pAmbientSound = load("ambient_3.ogg", false, nullptr);
        // The three river sounds share one file, but each is a separate sound placed at its own
        // dummy, so each can take its own distances below.
        m_pRiverSound[0] = load("river_flow_mono.ogg", true, "Dummy_sound_river01");
        m_pRiverSound[1] = load("river_flow_mono.ogg", true, "Dummy_sound_river02");
        m_pRiverSound[2] = load("river_flow_mono.ogg", true, "Dummy_sound_river03");
        m_pWaterfallSound = load("Waterfall2020.ogg", true, "Dummy_sound_waterfall01");
        m_pWoodcutSound = load("Wood_cut03_mono.ogg", true, "Axe01");

        if (Object* axe = m_pMainScene->GetObject("Axe01")) {
            // The chop sounds at frame 210 of the axe's swing, and only while
            // someone holds the axe (the villagers show and hide it).
            axe->AddAnimationEvent(210.0f * axe->frameTime, [this](void*, Object*, float) {
                GeomObject* held = m_pMainScene ? m_pMainScene->GetGeomObject("Axe01") : nullptr;
                if (held && held->visible && m_pWoodcutSound)
                    m_pWoodcutSound->PlayBuffer(false);
            });
        }

        // The pattern asks for exactly two digits after the prefix: a dummy named like
        // Dummy_sound_woodpecker07 becomes a place the woodpecker player can use.
        for (auto it = Scene::CRegexObjectIterator<Object>(
                 m_pMainScene->GetObjectsByRegex("Dummy_sound_woodpecker[0-9]{2}"));
             !it.AtEnd(); ++it)
            m_WoodpeckerPlayer.AddPosition(*it);
        // Four positional woodpecker sounds for the player to pick from; the cuckoo player gets a
        // single call.
        for (const char* file : {"woodpecker01.ogg", "woodpecker02.ogg", "woodpecker03.ogg", "woodpecker04.ogg"})
            m_WoodpeckerPlayer.AddSound(m_pSound->LoadSound(file, true, false));

        for (auto it =
                 Scene::CRegexObjectIterator<Object>(m_pMainScene->GetObjectsByRegex("Dummy_sound_birds[0-9]{2}"));
             !it.AtEnd(); ++it)
            m_CuckooPlayer.AddPosition(*it);
        m_CuckooPlayer.AddSound(m_pSound->LoadSound("cuckoo01.ogg", true, false));

        // Distances, volumes, timers and the rolloff are applied only after every sound above
        // exists, and only when sounds are on and a scene is present.
        ApplySoundParameters();
    }
    SoundObject::SetLoadingProgressHandler(nullptr);

    CMusicPlayer* music = m_pSound->m_pMusicPlayer;
    if (m_bMusicOn && music) {
        // A UsePlaylist of 0 plays the built-in track; any other value reads the user's playlist
        // instead.
        if (m_Settings.GetItem("UsePlaylist").GetInt() == 0) {
            CMusicPlayer::TrackDesc track;
            track.name = "music01.ogg";
            track.resourceNumber = 0;
            track.kind = 1;
            track.minVolume = 0;
            track.maxVolume = 100;
            music->AddTrack(track);
            // The built-in track then plays at most at half volume; the check guards against
            // AddTrack having added no track.
            if (!music->GetTracks().empty() && music->GetTracks()[0])
                music->GetTracks()[0]->SetVolumeRange(0, 50);
        } else {
            std::string text;
            // The playlist text is read from the machine-wide key and split by CPlaylist; each
            // entry becomes a track whose kind is chosen from its name.
            ReadRegistryString(HKEY_LOCAL_MACHINE, ("Software\\Tarvexa\\" + m_strScreensaverName).c_str(), "PlayList",
                               text, true);
            CPlaylist playlist;
            playlist.SetFromString(text);
            for (int i = 0; i < playlist.GetCount(); ++i) {
                CMusicPlayer::TrackDesc track;
                track.name = playlist.GetItem(i);
                track.resourceNumber = 0;
                track.kind = SceneRules::PlaylistTrackKind(track.name);
                track.minVolume = 0;
                track.maxVolume = 100;
                music->AddTrack(track);
            }
        }
    }
}

void CQuillfern::ApplySoundParameters()
{
    auto value = [this](const char* name, float missing) {
        // Reads a tuning value; a key missing from the tuning is created with the given default,
        // so a later edit of the tuning text can find it. The lambda returns the value, not a
        // reference.
        float& v = m_Tuning.FindLeaf(name) ? m_Tuning.GetValueRef(name) : m_Tuning.GetValueRefWithDefault(name, missing);
        return v;
    };
    const float ambientMax = value("Sounds.Ambient.MaxVolume", 100.0f);
    // The new range applies at once to the sound's present percentage.
    if (m_pAmbientSound)
        m_pAmbientSound->SetMaxVolume(ambientMax > 0.0f ? static_cast<unsigned>(std::min(ambientMax, 100.0f)) : 0u);
    struct Distances {
        const char* minName;
        const char* maxName;
        SoundObject* sound;
    };
    // One row per placed sound; a missing key gives a distance of 0, and a sound that failed to
    // load is skipped.
    const Distances rows[] = {
        {"Sounds.River1.MinDistance", "Sounds.River1.MaxDistance", m_pRiverSound[0]},
        {"Sounds.River2.MinDistance", "Sounds.River2.MaxDistance", m_pRiverSound[1]},
        {"Sounds.River3.MinDistance", "Sounds.River3.MaxDistance", m_pRiverSound[2]},
        {"Sounds.Waterfall.MinDistance", "Sounds.Waterfall.MaxDistance", m_pWaterfallSound},
        {"Sounds.Woodcut.MinDistance", "Sounds.Woodcut.MaxDistance", m_pWoodcutSound},
    };
    for (const Distances& row : rows) {
        const float minimum = value(row.minName, 0.0f), maximum = value(row.maxName, 0.0f);
        if (row.sound)
            row.sound->SetObjectProperties(minimum, maximum);
    }

    auto applyPlayer = [&](CRandomSoundPlayer& player, const std::string& prefix) {
        const float minDistance = value((prefix + "MinDistance").c_str(), 0.0f);
        // Only the near distance comes from the tuning; the far distance is fixed at one million
        // so the random calls are cut off by distance only very far away.
        for (SoundObject* s : player.sounds.entries)
            if (s)
                s->SetObjectProperties(minDistance, 1000000.0f);
        player.minTime = value((prefix + "MinTime").c_str(), 0.0f);
        player.maxTime = value((prefix + "MaxTime").c_str(), 0.0f);
        const float count = value((prefix + "NumSimultaneousSounds").c_str(), 0.0f);
        // Example: 2.7 simultaneous sounds gives 2 timers; 0, a negative value or 1000 and above
        // gives none.
        player.SetTimerCount(count > 0.0f && count < 1000.0f ? static_cast<int>(count) : 0);
    };
    applyPlayer(m_WoodpeckerPlayer, "Sounds.Woodpecker.");
    applyPlayer(m_CuckooPlayer, "Sounds.Cuckoo.");
    const float loops = value("Sounds.Cuckoo.MaxLoopRange", 0.0f);
    m_CuckooPlayer.minRepeats = 1;
    // A range below one call (0 when the value is missing) plays one call:
    // the repeat count never divides by an empty range.
    m_CuckooPlayer.maxRepeats = loops >= 1.0f && loops < 1000.0f ? static_cast<int>(loops) : 1;

    // The rolloff defaults to 1 and is applied only when a DirectSound listener exists; a failure
    // is logged with its DirectX error text.
    const float rolloff = value("Sounds.RolloffFactor", 1.0f);
    if (g_pDSListener) {
        const HRESULT hr = SetRolloffFactor(rolloff);
        if (FAILED(hr))
            LogPrint("  SetRolloffFactor error: SetRolloffFactor returned %s\n", DXGetErrorStringA(hr));
    }
}

void CQuillfern::StartLoopingSounds()
{
    // Returns at once when DirectSound is off. The loops are started only on the first call; the
    // two random players are updated on every call.
    if (!m_bDirectSoundOn)
        return;
    if (!m_bLoopsStarted) {
        m_bLoopsStarted = true;
        for (SoundObject* s : {m_pAmbientSound, m_pRiverSound[0], m_pRiverSound[1], m_pRiverSound[2], m_pWaterfallSound})
            if (s)
                s->PlayBuffer(true);
    }
    m_WoodpeckerPlayer.Update();
    m_CuckooPlayer.Update();
}

void CQuillfern::ApplySoundVolume(int percent)
{
    // A negative percentage is treated as 0 before it is passed to the sound set-up.
    if (m_pSound)
        m_pSound->ApplySoundVolume(static_cast<unsigned>(std::max(0, percent)), false);
}

HRESULT CQuillfern::DeleteResources()
{
    // The music stops at once, before the shell deletes the scene and the
    // sounds it plays from.
    if (m_pSound && m_pSound->m_pMusicPlayer)
        m_pSound->m_pMusicPlayer->Stop(false);
    // The base class then deletes the remaining resources.
    return CScreensaverApp::DeleteResources();
}

bool CQuillfern::OnUserMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The framework switched the monitor off (1) or on again (0): the music
    // falls silent with the sounds and comes back at its stored volume.
    CScreensaverApp::OnUserMessage(window, message, wParam, lParam);
    // The base class handles the message first; this part only adjusts the music, and the whole
    // method always returns false.
    if (CMusicPlayer* music = m_pSound ? m_pSound->m_pMusicPlayer : nullptr) {
        // A nonzero wParam silences the music; otherwise the stored MusicVolumePercentage is used,
        // with a negative setting taken as 0.
        const unsigned volume =
            wParam ? 0u : static_cast<unsigned>(std::max(0, m_Settings.GetItem("MusicVolumePercentage").GetInt()));
        music->SetVolume(volume);
        std::vector<CMusicPlayer::CTrack*>& tracks = music->GetTracks();
        const int current = music->GetCurrentIndex();
        // The current track gets the volume too, but only when the index names a track in the
        // list.
        if (current >= 0 && static_cast<size_t>(current) < tracks.size())
            tracks[current]->SetVolume(volume);
    }
    return false;
}

void CQuillfern::DeleteSounds()
{
    // Fresh players drop the positions and sound pointers gathered in InitSounds before the sound
    // set-up deletes the sounds themselves.
    m_WoodpeckerPlayer = CRandomSoundPlayer();
    m_CuckooPlayer = CRandomSoundPlayer();
    m_pAmbientSound = m_pWaterfallSound = m_pWoodcutSound = nullptr;
    m_pRiverSound[0] = m_pRiverSound[1] = m_pRiverSound[2] = nullptr;
    if (m_pSound)
        m_pSound->DeleteSounds();
}

void CQuillfern::UpdateSounds()
{
    // Every sound object updates first; the listener is then moved only when the scene has a
    // current camera.
    for (SoundObject* s : SoundObject::GetAll())
        s->Update();
    Camera* camera = m_pMainScene ? m_pMainScene->currentCamera : nullptr;
    if (!camera)
        return;
    // The scene's axes are Z-up, DirectSound's Y-up: the second and third
    // components change places.
    DS3DLISTENER& l = GetListenerParameters();
    const float* p = camera->GetPosition();
    // Example: a camera at (10, 20, 5) puts the listener at (10, 5, 20).
    l.vPosition = {p[0], p[2], p[1]};
    l.vVelocity = {0, 0, 0};
    camera->UpdateViewMatrix();
    // The facing direction is the view matrix's third column, with its second and third components
    // swapped in the same way.
    l.vOrientFront = {camera->view._13, camera->view._33, camera->view._23};
    camera->UpdateViewMatrix();
    const D3DXVECTOR3& up = camera->GetUp();
    l.vOrientTop = {up.x, up.z, up.y};
    // With the velocity held at zero and the Doppler factor at 0, moving the camera never shifts
    // the pitch.
    l.flDopplerFactor = 0.0f;
    if (g_pDSListener) {
        l.dwSize = sizeof(DS3DLISTENER);
        g_pDSListener->SetAllParameters(&l, DS3D_IMMEDIATE);
    }
}

void CQuillfern::ToggleMute()
{
    // Sound objects and music are toggled together, while the two wallpaper toggles below switch
    // them one at a time.
    SoundObject::ToggleMuteAll();
    if (m_pSound && m_pSound->m_pMusicPlayer)
        m_pSound->m_pMusicPlayer->ToggleMute();
}

// ---- the animated wallpaper's view of the sounds ----

bool CQuillfern::AreWallpaperSoundsLoaded() { return m_pSound && !m_pSound->m_Sounds.empty(); }
// Each query returns false when there is no sound set-up.
bool CQuillfern::HasWallpaperMusic() { return m_pSound && m_pSound->m_pMusicPlayer; }
bool CQuillfern::GetSoundsInWallpaper() { return m_pSound && m_pSound->GetSoundsInWallpaper(); }
bool CQuillfern::GetMusicInWallpaper() { return m_pSound && m_pSound->GetMusicInWallpaper(); }

void CQuillfern::ToggleSoundsInWallpaper()
{
    if (m_pSound)
        m_pSound->ToggleSoundsInWallpaper();
}

void CQuillfern::ToggleMusicInWallpaper()
{
    if (m_pSound)
        m_pSound->ToggleMusicInWallpaper();
}

// Toggles the sound objects only; the music has its own toggle below.
void CQuillfern::ToggleWallpaperSoundsMute() { SoundObject::ToggleMuteAll(); }

void CQuillfern::ToggleWallpaperMusicMute()
{
    if (m_pSound && m_pSound->m_pMusicPlayer)
        m_pSound->m_pMusicPlayer->ToggleMute();
}

// The sound set-up's "muted while inactive" flags are the wallpaper's
// "muted because stopped" flags.
bool* CQuillfern::SoundsMutedByStop()
{
    // Without a sound set-up the base class supplies the flag.
    return m_pSound ? &m_pSound->m_SoundsMutedWhileInactive : CScreensaverApp::SoundsMutedByStop();
}

bool* CQuillfern::MusicMutedByStop()
{
    return m_pSound ? &m_pSound->m_MusicMutedWhileInactive : CScreensaverApp::MusicMutedByStop();
}
