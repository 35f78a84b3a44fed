/*
 * Plays a list of music tracks, each backed by one of four players: a SoundObject, a DirectShow
 * graph, an Ogg stream, or a stream of the optional BASS library, which is loaded from the
 * program's folder when the player is made. A command queue drives playback: Play, Stop and Next
 * push a priority command that clears the normal ones at the front of the queue, then a sequence
 * of normal commands, and Update works them off, holding while m_State is on a fade or a wait.
 * Update has to be called regularly for fades and waits to advance. The BASS entry points sit in
 * one process-wide table shared by every player.
 */
#include "Engine/MusicPlayer.h"

#include "Engine/Log.h"
#include "Engine/Playlist.h"
#include "Engine/SoundObject.h"
#include "Engine/SoundStreams.h"

#include <algorithm>
#include <cstring>

namespace {

// The optional outside audio library's entry points (one set per process).
typedef BOOL(WINAPI* BassInit)(int, DWORD, DWORD, HWND, const GUID*);
typedef BOOL(WINAPI* BassFree)();
typedef BOOL(WINAPI* BassSetConfig)(DWORD, DWORD);
typedef DWORD(WINAPI* BassGetConfig)(DWORD);
typedef DWORD(WINAPI* BassGetVersion)();
typedef HSTREAM(WINAPI* BassStreamCreateFile)(BOOL, const void*, uint64_t, uint64_t, DWORD);
typedef BOOL(WINAPI* BassStreamFree)(HSTREAM);
typedef BOOL(WINAPI* BassChannelPlay)(DWORD, BOOL);
typedef BOOL(WINAPI* BassChannelStop)(DWORD);
typedef int(WINAPI* BassErrorGetCode)();
typedef DWORD(WINAPI* BassChannelIsActive)(DWORD);
typedef DWORD(WINAPI* BassChannelFlags)(DWORD, DWORD, DWORD);
typedef DWORD(WINAPI* BassPluginLoad)(const char*, DWORD);
typedef uint64_t(WINAPI* BassChannelGetPosition)(DWORD, DWORD);
typedef double(WINAPI* BassChannelBytes2Seconds)(DWORD, uint64_t);
typedef uint64_t(WINAPI* BassChannelGetLength)(DWORD, DWORD);

// Entry points resolved by name in the constructor; the library is used only when all of them are
// found, except PluginLoad and ErrorGetCode, which may be missing.
struct BassApi {
    BassInit Init = nullptr;
    BassFree Free = nullptr;
    BassSetConfig SetConfig = nullptr;
    BassGetConfig GetConfig = nullptr;
    BassGetVersion GetVersion = nullptr;
    BassStreamCreateFile StreamCreateFile = nullptr;
    BassStreamFree StreamFree = nullptr;
    BassChannelPlay ChannelPlay = nullptr;
    BassChannelStop ChannelStop = nullptr;
    BassErrorGetCode ErrorGetCode = nullptr;
    BassChannelIsActive ChannelIsActive = nullptr;
    BassChannelFlags ChannelFlags = nullptr;
    BassPluginLoad PluginLoad = nullptr;
    BassChannelGetPosition ChannelGetPosition = nullptr;
    BassChannelBytes2Seconds ChannelBytes2Seconds = nullptr;
    BassChannelGetLength ChannelGetLength = nullptr;
} g_Bass;

// The library's own constants for the calls made here.
const DWORD BASS_CONFIG_GVOL_STREAM = 5;
const DWORD BASS_SAMPLE_LOOP = 4;
const DWORD BASS_ACTIVE_PLAYING = 1;
const DWORD BASS_POS_BYTE = 0;

// Casts through void* so a function address fits any of the typed pointers; an export that is not
// found gives null.
template <typename T>
void Resolve(HMODULE module, const char* name, T& out)
{
    out = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// -1 when the library gave no error function.
int BassError() { return g_Bass.ErrorGetCode ? g_Bass.ErrorGetCode() : -1; }

// A byte count of a stream in seconds; an unknown count (all bits set) or a
// negative answer gives 0.
float BassSeconds(DWORD stream, uint64_t bytes)
{
    if (bytes == static_cast<uint64_t>(-1))
        return 0.0f;
    double s = g_Bass.ChannelBytes2Seconds(stream, bytes);
    return s > 0 ? static_cast<float>(s) : 0.0f;
}

// The library is only ever taken from the program's own folder, by its full
// path: a bare name would let the search order pick up a planted copy.
HMODULE LoadFromProgramFolder(const char* file)
{
    char path[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // 0 means failure, and MAX_PATH or more means the name may be cut off; both give no library.
    if (n == 0 || n >= MAX_PATH)
        return nullptr;
    std::string full(path, n);
    size_t slash = full.find_last_of("/\\");
    if (slash == std::string::npos)
        return nullptr;
    // The file name replaces everything after the last slash or backslash of the executable's
    // path.
    full = full.substr(0, slash + 1) + file;
    return LoadLibraryA(full.c_str());
}

}  // namespace

// ---- tracks ----

void CMusicPlayer::CTrack::Play(bool loop)
{
    // Dispatches to whichever player the track holds, tested in a fixed order.
    if (m_pSound) {
        m_pSound->PlayBuffer(loop);
    } else if (m_pDirectShow) {
        // A graph without its control interface cannot play, so nothing happens.
        if (!m_pDirectShow->GetMediaControl())
            return;
        m_pDirectShow->Play(loop);
    } else if (m_pOgg) {
        m_pOgg->Play(loop);
    } else if (m_BassStream && g_Bass.ChannelFlags) {
        // The mask limits the change to the loop flag, which is set or cleared before playing;
        // TRUE restarts the stream from the beginning.
        g_Bass.ChannelFlags(m_BassStream, loop ? BASS_SAMPLE_LOOP : 0, BASS_SAMPLE_LOOP);
        g_Bass.ChannelPlay(m_BassStream, TRUE);
    }
}

void CMusicPlayer::CTrack::Stop()
{
    if (m_pSound)
        m_pSound->Stop();
    else if (m_pDirectShow)
        m_pDirectShow->Stop();
    else if (m_pOgg)
        m_pOgg->Stop();
    else if (m_BassStream && g_Bass.ChannelStop)
        g_Bass.ChannelStop(m_BassStream);
}

bool CMusicPlayer::CTrack::IsPlaying()
{
    if (m_pSound)
        return m_pSound->IsPlaying();
    if (m_pDirectShow)
        return m_pDirectShow->IsPlaying();
    if (m_pOgg)
        return m_pOgg->IsPlaying();
    if (m_BassStream && g_Bass.ChannelIsActive)
        return g_Bass.ChannelIsActive(m_BassStream) == BASS_ACTIVE_PLAYING;
    return false;
}

// A range other than 0..100 maps the percent into it: with a range of 20..80, 50 percent gives 60
// * 0.5 + 20 = 50, and 0 percent gives 20. m_Volume keeps the mapped value.
void CMusicPlayer::CTrack::SetVolume(unsigned percent)
{
    if (m_MinVolume != 0 || m_MaxVolume != 100) {
        float mapped = static_cast<float>(static_cast<int>(m_MaxVolume) - static_cast<int>(m_MinVolume)) *
                           (static_cast<float>(percent) * 0.01f) +
                       static_cast<float>(m_MinVolume);
        percent = mapped > 0.0f ? static_cast<unsigned>(mapped) : 0u;
    }
    m_Volume = percent;
    if (m_pSound) {
        m_pSound->SetVolume(percent);
    } else if (m_pDirectShow) {
        m_pDirectShow->SetVolume(percent);
    } else if (m_pOgg) {
        m_pOgg->SetVolume(percent);
    } else if (m_BassStream && g_Bass.SetConfig) {
        if (!m_Muted)
            g_Bass.SetConfig(BASS_CONFIG_GVOL_STREAM, percent * 100);
        else
            m_SavedBassVolume = percent * 100;
    }
}

void CMusicPlayer::CTrack::ToggleMute()
{
    if (m_pSound) {
        m_pSound->ToggleMute();
    } else if (m_pDirectShow) {
        m_pDirectShow->ToggleMute();
    } else if (m_pOgg) {
        m_pOgg->ToggleMute();
    } else if (m_BassStream && g_Bass.SetConfig) {
        // Muting saves the current global value and sets 0; unmuting puts the saved value back,
        // including one set by SetVolume while muted.
        if (!m_Muted) {
            m_SavedBassVolume = g_Bass.GetConfig(BASS_CONFIG_GVOL_STREAM);
            g_Bass.SetConfig(BASS_CONFIG_GVOL_STREAM, 0);
            m_Muted = true;
        } else {
            g_Bass.SetConfig(BASS_CONFIG_GVOL_STREAM, m_SavedBassVolume);
            m_Muted = false;
        }
    }
}

float CMusicPlayer::CTrack::GetPosition()
{
    // A SoundObject track always reports 0, so a fade-point wait on it ends only when it stops or
    // when it is shorter than the fade-out.
    if (m_pSound)
        return 0.0f;
    if (m_pDirectShow)
        return m_pDirectShow->GetPosition();
    if (m_pOgg)
        return m_pOgg->GetPosition();
    if (m_BassStream && g_Bass.ChannelGetPosition) {
        return BassSeconds(m_BassStream, g_Bass.ChannelGetPosition(m_BassStream, BASS_POS_BYTE));
    }
    return 0.0f;
}

float CMusicPlayer::CTrack::GetDuration()
{
    if (m_pSound)
        return m_pSound->GetDuration();
    if (m_pDirectShow)
        return m_pDirectShow->GetDuration();
    if (m_pOgg)
        return m_pOgg->GetDuration();
    if (m_BassStream && g_Bass.ChannelGetLength) {
        return BassSeconds(m_BassStream, g_Bass.ChannelGetLength(m_BassStream, BASS_POS_BYTE));
    }
    return 0.0f;
}

// Stops and frees whichever player the track holds and clears every pointer, so the track is empty
// afterwards.
void CMusicPlayer::CTrack::Release()
{
    Stop();
    delete m_pSound;
    delete m_pDirectShow;
    delete m_pOgg;
    if (m_BassStream && g_Bass.StreamFree)
        g_Bass.StreamFree(m_BassStream);
    m_pSound = nullptr;
    m_pDirectShow = nullptr;
    m_pOgg = nullptr;
    m_BassStream = 0;
}

// ---- player ----

CMusicPlayer::CMusicPlayer(CTimer* clock)
    : m_FadeInTimer(clock ? clock : GetGlobalTimer()), m_FadeOutTimer(clock ? clock : GetGlobalTimer())
{
    // Both fade timers run on the given clock, or on the global timer when none is given. The
    // library is optional: when it cannot be loaded, lacks a needed function or fails to start,
    // m_BassInUse stays false and tracks use the other players.
    m_BassModule = LoadFromProgramFolder("bass.dll");
    if (!m_BassModule) {
        LogPrint(&g_Log, "Loading bass library FAILED!\n");
        return;
    }
    Resolve(m_BassModule, "BASS_Init", g_Bass.Init);
    Resolve(m_BassModule, "BASS_Free", g_Bass.Free);
    Resolve(m_BassModule, "BASS_SetConfig", g_Bass.SetConfig);
    Resolve(m_BassModule, "BASS_GetConfig", g_Bass.GetConfig);
    Resolve(m_BassModule, "BASS_GetVersion", g_Bass.GetVersion);
    Resolve(m_BassModule, "BASS_StreamCreateFile", g_Bass.StreamCreateFile);
    Resolve(m_BassModule, "BASS_StreamFree", g_Bass.StreamFree);
    Resolve(m_BassModule, "BASS_ChannelPlay", g_Bass.ChannelPlay);
    Resolve(m_BassModule, "BASS_ChannelStop", g_Bass.ChannelStop);
    Resolve(m_BassModule, "BASS_ErrorGetCode", g_Bass.ErrorGetCode);
    Resolve(m_BassModule, "BASS_ChannelIsActive", g_Bass.ChannelIsActive);
    Resolve(m_BassModule, "BASS_ChannelFlags", g_Bass.ChannelFlags);
    Resolve(m_BassModule, "BASS_PluginLoad", g_Bass.PluginLoad);
    Resolve(m_BassModule, "BASS_ChannelGetPosition", g_Bass.ChannelGetPosition);
    Resolve(m_BassModule, "BASS_ChannelBytes2Seconds", g_Bass.ChannelBytes2Seconds);
    Resolve(m_BassModule, "BASS_ChannelGetLength", g_Bass.ChannelGetLength);
    // ErrorGetCode and PluginLoad are not required; every other entry point must be there.
    if (!g_Bass.Init || !g_Bass.Free || !g_Bass.SetConfig || !g_Bass.GetConfig || !g_Bass.GetVersion ||
        !g_Bass.StreamCreateFile || !g_Bass.StreamFree || !g_Bass.ChannelPlay || !g_Bass.ChannelStop ||
        !g_Bass.ChannelIsActive || !g_Bass.ChannelFlags || !g_Bass.ChannelGetPosition ||
        !g_Bass.ChannelBytes2Seconds || !g_Bass.ChannelGetLength) {
        if (g_Bass.GetVersion)
            LogPrint(&g_Log, "Can't use bass library %x\n", g_Bass.GetVersion());
        return;
    }
    m_BassInUse = true;
    LogPrint(&g_Log, "Using bass library %x\n", g_Bass.GetVersion());
    // -1 picks the default output device and 44100 is the output rate in Hz; on failure the
    // library is not used.
    if (!g_Bass.Init(-1, 44100, 0, nullptr, nullptr)) {
        LogPrint(&g_Log, "Bass init FAILED with error: %d!\n", BassError());
        m_BassInUse = false;
        return;
    }
    if (!g_Bass.PluginLoad) {
        LogPrint(&g_Log, "Bass: no BASS_PluginLoad function found!\n");
        return;
    }
    // Each plugin is loaded from the program's folder by full path; a failure is logged and the
    // rest are still tried.
    for (const char* plugin : {"basswma.dll", "bassmidi.dll", "bassflac.dll", "bass_aac.dll"}) {
        char path[MAX_PATH + 1] = {};
        DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string full(path, n < MAX_PATH ? n : 0);
        size_t slash = full.find_last_of("/\\");
        full = (slash == std::string::npos ? std::string() : full.substr(0, slash + 1)) + plugin;
        if (!g_Bass.PluginLoad(full.c_str(), 0))
            LogPrint(&g_Log, "Bass: FAILED to load %s with error: %d!\n", plugin, BassError());
    }
}

// Stops playback, frees every track and only then shuts down and unloads the library, because
// freeing a library stream calls into it.
CMusicPlayer::~CMusicPlayer()
{
    Stop(false);
    for (CTrack* t : m_Tracks) {
        t->Release();
        delete t;
    }
    m_Tracks.clear();
    if (m_BassInUse) {
        g_Bass.Free();
        FreeLibrary(m_BassModule);
    }
}

// Makes a track from a description: with the library in use it tries a program resource (by
// number, or by name when the number is 0) and then the file; otherwise, or when that fails, it
// uses the player chosen by kind. A resource that is found but cannot be locked fails at once.
// When no player could be made it frees everything and returns false; a new track starts at volume
// 0.
bool CMusicPlayer::AddTrack(const TrackDesc& d)
{
    CTrack* track = new CTrack();
    bool made = false;
    if (m_BassInUse) {
        LPCSTR id = d.resourceNumber ? MAKEINTRESOURCEA(d.resourceNumber) : d.name.c_str();
        if (HRSRC found = FindResourceA(nullptr, id, RT_RCDATA)) {
            HGLOBAL loaded = LoadResource(nullptr, found);
            DWORD size = SizeofResource(nullptr, found);
            const void* data = LockResource(loaded);
            if (!data) {
                LogPrint(&g_Log, "  CMusicPlayer::AddTrack::LockResource error: returned NULL\n");
                delete track;
                return false;
            }
            // TRUE makes the library read from memory; the resource stays mapped while the program
            // runs, so the stream can keep pointing at it.
            HSTREAM s = g_Bass.StreamCreateFile(TRUE, data, 0, size, 0);
            if (s) {
                track->SetBassStream(s);
                made = true;
            }
        }
        if (!made) {
            HSTREAM s = g_Bass.StreamCreateFile(FALSE, d.name.c_str(), 0, 0, 0);
            if (s) {
                track->SetBassStream(s);
                made = true;
            } else {
                LogPrint(&g_Log, "BASS_StreamCreateFile FAILED with error: %d!\n", BassError());
            }
        }
    }
    if (!made) {
        // A back-end that could not be set up is freed here; it never becomes part of the track.
        if (d.kind == 2) {
            auto* ds = new DirectShowObject();
            if (ds->Init() && ds->OpenFile(d.name.c_str())) {
                track->SetDirectShowObject(ds);
                made = true;
            } else {
                delete ds;
            }
        } else if (d.kind == 1) {
            auto* ogg = new COggStream();
            if (ogg->Init() && ogg->Open(d.resourceNumber, d.name.c_str())) {
                track->SetOggStream(ogg);
                made = true;
            } else {
                delete ogg;
            }
        } else {
            auto* sound = new SoundObject();
            if (SUCCEEDED(sound->Create(d.resourceNumber, d.name.c_str(), d.kind, false, false))) {
                track->SetSoundObject(sound);
                made = true;
            } else {
                delete sound;
            }
        }
    }
    if (!made) {
        track->Release();
        delete track;
        return false;
    }
    track->SetVolumeRange(d.minVolume, d.maxVolume);
    // Starts silent; later commands and fades set the real level.
    track->SetVolume(0);
    m_Tracks.push_back(track);
    return true;
}

// Adds each playlist entry as a file track: names ending in "ogg" become Ogg tracks (kind 1), all
// others DirectShow tracks (kind 2), and the test is case-sensitive, so "a.OGG" goes to
// DirectShow. Entries that fail are skipped, and the result only says whether the playlist loaded.
bool CMusicPlayer::AddTracks(const char* playlistPath, unsigned minVolume, unsigned maxVolume)
{
    CPlaylist list;
    if (!list.LoadFile(playlistPath))
        return false;
    for (int i = 0; i < list.GetCount(); ++i) {
        TrackDesc d;
        d.name = list.GetItem(i);
        d.resourceNumber = 0;
        d.kind = d.name.size() >= 3 && d.name.compare(d.name.size() - 3, 3, "ogg") == 0 ? 1 : 2;
        d.minVolume = minVolume;
        d.maxVolume = maxVolume;
        AddTrack(d);
    }
    return true;
}

// A priority command (1) removes normal commands (0) from the front of the queue until it meets a
// priority one, and marks the head as priority: [a0, b0] plus c1 becomes [c1].
void CMusicPlayer::PushCommand(int command, int priority)
{
    m_Queue.emplace_back(command, priority);
    if (priority == 1) {
        while (!m_Queue.empty() && m_Queue.front().second == 0)
            m_Queue.erase(m_Queue.begin());
        m_HeadIsPriority = true;
    }
}

int CMusicPlayer::PopCommand()
{
    // Takes the front command, or 0 when the queue is empty.
    if (m_Queue.empty())
        return 0;
    int c = m_Queue.front().first;
    m_Queue.erase(m_Queue.begin());
    return c;
}

CMusicPlayer::CTrack* CMusicPlayer::PlayingTrack()
{
    // -1 or an index past the end of the list means no track is playing.
    if (m_PlayingIndex < 0 || m_PlayingIndex >= static_cast<int>(m_Tracks.size()))
        return nullptr;
    return m_Tracks[m_PlayingIndex];
}

// Carries out one command. Most set m_State back to idle so Update takes the next one; commands
// that leave m_State at their own value, such as the fades and waits, hold the queue until Update
// ends them.
void CMusicPlayer::Execute(int command)
{
    CTrack* playing = PlayingTrack();
    switch (command) {
    case CMD_STOP:
        if (playing)
            playing->Stop();
        m_PlayingIndex = -1;
        m_State = CMD_IDLE;
        break;
    case CMD_PLAY_ONCE:
    case CMD_PLAY_LOOPED:
        // Plays the current track, which becomes the playing one.
        m_PlayingIndex = m_CurrentIndex;
        if (CTrack* t = PlayingTrack())
            t->Play(command == CMD_PLAY_LOOPED);
        m_State = CMD_IDLE;
        break;
    case CMD_NOTHING:
        break;
    case CMD_LOW_VOLUME:
        if (playing)
            playing->SetVolume(m_LowVolume);
        m_State = CMD_IDLE;
        break;
    case CMD_VOLUME:
        if (playing)
            playing->SetVolume(m_Volume);
        m_State = CMD_IDLE;
        break;
    case CMD_FADE_OUT:
        m_FadeOutTimer.SetTime(0.0f);
        break;
    case CMD_FADE_IN:
        m_FadeInTimer.SetTime(0.0f);
        break;
    case CMD_NEXT:
        m_State = CMD_IDLE;
        // Advances to the next track, wrapping to the first; Play is called again only when
        // nothing else is queued, and the running Update loop then works off what it pushes.
        if (!m_Tracks.empty())
            m_CurrentIndex = (m_CurrentIndex + 1) % static_cast<int>(m_Tracks.size());
        if (m_Queue.empty())
            Play(m_Loop, m_Fade);
        break;
    case CMD_WAIT_END:
    case CMD_WAIT_FADE_POINT:
        break;
    case CMD_IDLE:
    default:
        m_State = CMD_IDLE;
        break;
    }
}

void CMusicPlayer::Update()
{
    // No track has been chosen yet.
    if (m_CurrentIndex == -1)
        return;
    // The next-track command starts the next track through Play, which
    // updates at once. Inside an update that inner update is left to the
    // running loop, which works off the same queue: otherwise tracks that all
    // fail to start would call each other ever deeper within one frame.
    if (m_InUpdate)
        return;
    // Sets m_InUpdate for the whole call and clears it on every way out.
    struct Running {
        bool& flag;
        explicit Running(bool& f) : flag(f) { flag = true; }
        ~Running() { flag = false; }
    } running(m_InUpdate);
    // Takes commands while the state is idle or a priority command is at the head; any other state
    // holds the queue, and a wait for the end is released here once its track stops.
    for (;;) {
        if (m_HeadIsPriority && !m_Queue.empty()) {
            // falls through to taking the command
        } else if (m_State != CMD_IDLE) {
            if (m_State == CMD_WAIT_END) {
                CTrack* t = PlayingTrack();
                if (!t || !t->IsPlaying())
                    m_State = CMD_IDLE;
            }
            break;
        } else if (m_Queue.empty()) {
            break;
        }
        int command = m_Queue.front().first;
        m_Queue.erase(m_Queue.begin());
        // The head counts as priority again only when the next command is one.
        m_HeadIsPriority = !m_Queue.empty() && m_Queue.front().second == 1;
        m_State = command;
        Execute(command);
    }
    CTrack* t = PlayingTrack();
    // A fade-point wait ends when the track stops or its position passes the start of the
    // fade-out: with a 180 s track and a 5 s fade-out, after 175 s.
    if (m_State == CMD_WAIT_FADE_POINT) {
        if (!t || !t->IsPlaying())
            m_State = CMD_IDLE;
        else if (t->GetPosition() > t->GetDuration() - m_FadeOutDuration)
            m_State = CMD_IDLE;
    } else if (m_State == CMD_FADE_IN && t) {
        // The fade in moves the volume linearly from m_LowVolume to m_Volume: with 20 and 80 over
        // 2 s, at 0.5 s k is 0.25 and the volume 0.75 * 20 + 0.25 * 80 = 35.
        float time = static_cast<float>(m_FadeInTimer.GetTime());
        float k = time / m_FadeInDuration;
        if (time < m_FadeInDuration)
            t->SetVolume(static_cast<unsigned>((1.0f - k) * m_LowVolume + k * m_Volume));
        else
            m_State = CMD_IDLE;
    } else if (m_State == CMD_FADE_OUT && t) {
        float time = static_cast<float>(m_FadeOutTimer.GetTime());
        // The fade out runs the same line backwards, from m_Volume down to m_LowVolume.
        float k = 1.0f - time / m_FadeOutDuration;
        if (time < m_FadeOutDuration)
            t->SetVolume(static_cast<unsigned>((1.0f - k) * m_LowVolume + k * m_Volume));
        else
            m_State = CMD_IDLE;
    }
}

// Without tracks it only runs an update. Otherwise it picks the first track when none is current,
// clears queued normal commands with a priority one, queues one of four fixed command sequences
// chosen by loop and fade, and updates at once.
void CMusicPlayer::Play(bool loop, bool fade)
{
    if (m_Tracks.empty()) {
        Update();
        return;
    }
    if (m_CurrentIndex == -1)
        m_CurrentIndex = 0;
    m_Loop = loop;
    m_Fade = fade;
    PushCommand(CMD_IDLE, 1);
    static const int kFadeLoop[] = {4, 2, 7, 5, 10};
    static const int kFadeOnce[] = {4, 1, 7, 5, 10, 6, 4, 0, 8};
    static const int kLoop[] = {4, 2, 5};
    static const int kOnce[] = {4, 1, 5, 9, 0, 8};
    auto queue = [this](const int* c, size_t n) {
        for (size_t i = 0; i < n; ++i)
            PushCommand(c[i], 0);
    };
    if (fade && loop)
        queue(kFadeLoop, 5);
    else if (fade)
        queue(kFadeOnce, 9);
    else if (loop)
        queue(kLoop, 3);
    else
        queue(kOnce, 6);
    Update();
}

// Queues a stop, preceded by a fade-out and the low volume when fade is set; does nothing when no
// track is waited on or playing while idle.
void CMusicPlayer::Stop(bool fade)
{
    // Besides a track being waited on, a track that plays while the queue is
    // idle (a looped one) is stopped too: otherwise it could never be stopped.
    CTrack* t = PlayingTrack();
    const bool waiting = m_State == CMD_WAIT_END || m_State == CMD_WAIT_FADE_POINT;
    const bool idlePlaying = m_State == CMD_IDLE && t && t->IsPlaying();
    if (!waiting && !idlePlaying)
        return;
    PushCommand(CMD_IDLE, 1);
    if (fade) {
        PushCommand(CMD_FADE_OUT, 0);
        PushCommand(CMD_LOW_VOLUME, 0);
    }
    PushCommand(CMD_STOP, 0);
    Update();
}

// Stops a playing track, with a fade when asked, then queues the move to the next track, which
// CMD_NEXT starts with the given loop and fade.
void CMusicPlayer::Next(bool loop, bool fade)
{
    if (m_Tracks.empty()) {
        Update();
        return;
    }
    if (m_CurrentIndex == -1)
        m_CurrentIndex = 0;
    m_Loop = loop;
    m_Fade = fade;
    PushCommand(CMD_IDLE, 1);
    if (CTrack* t = PlayingTrack())
        if (t->IsPlaying())
            Stop(fade);
    PushCommand(CMD_NEXT, 0);
    Update();
}

void CMusicPlayer::StopNow()
{
    // Bounded: each pass leaves the waiting states through the priority command.
    for (int i = 0; i < 4 && (m_State == CMD_WAIT_END || m_State == CMD_WAIT_FADE_POINT); ++i) {
        PushCommand(CMD_IDLE, 1);
        PushCommand(CMD_STOP, 0);
        Update();
    }
    m_FadeInTimer.SetTime(0.0f);
}

// Sets the level that fades and the volume command aim at, and applies it at once to the playing
// track.
void CMusicPlayer::SetVolume(unsigned percent)
{
    m_Volume = percent;
    if (CTrack* t = PlayingTrack())
        t->SetVolume(percent);
}

// Toggles every track, not only the playing one.
void CMusicPlayer::ToggleMute()
{
    for (CTrack* t : m_Tracks)
        t->ToggleMute();
}
