// The music: the built-in piece or the user's playlist, one track at a time,
// with fades, looping, moving on to the next track and muting. All control
// goes through a queue of small commands worked off once per frame by
// Update, on the main thread.
#pragma once

#include "Engine/Timer.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

class SoundObject;
class DirectShowObject;
class COggStream;

// The handle of a BASS library stream, kept as a plain DWORD; a track's handle is 0 until
// SetBassStream gives it one.
typedef DWORD HSTREAM;

class CMusicPlayer {
public:
    // What AddTrack is given for one track; the volume bounds default to the full 0 to 100 range.
    struct TrackDesc {
        std::string name;
        UINT resourceNumber = 0;
        int kind = 1;  // 0 in-memory WAV sound, 1 Ogg stream, 2 DirectShow file
        unsigned minVolume = 0;
        unsigned maxVolume = 100;
    };

    // One playable track: pointers to a WAV sound, a DirectShow object and an Ogg stream, plus a
    // BASS stream handle, each null or 0 until its setter stores one.
    class CTrack {
    public:
        void Play(bool loop);
        void Stop();
        bool IsPlaying();
        void SetVolume(unsigned percent);
        unsigned GetVolume() const { return m_Volume; }
        // Stores the bounds as given: it checks neither minimum <= maximum nor the current volume
        // against them.
        void SetVolumeRange(unsigned minimum, unsigned maximum)
        {
            m_MinVolume = minimum;
            m_MaxVolume = maximum;
        }
        void ToggleMute();
        float GetPosition();
        float GetDuration();
        void Release();

        void SetSoundObject(SoundObject* s) { m_pSound = s; }
        void SetDirectShowObject(DirectShowObject* d) { m_pDirectShow = d; }
        void SetOggStream(COggStream* o) { m_pOgg = o; }
        void SetBassStream(HSTREAM s) { m_BassStream = s; }
        SoundObject* GetSoundObject() const { return m_pSound; }
        DirectShowObject* GetDirectShowObject() const { return m_pDirectShow; }
        COggStream* GetOggStream() const { return m_pOgg; }
        unsigned GetMinVolume() const { return m_MinVolume; }
        unsigned GetMaxVolume() const { return m_MaxVolume; }

    private:
        SoundObject* m_pSound = nullptr;
        DirectShowObject* m_pDirectShow = nullptr;
        COggStream* m_pOgg = nullptr;
        HSTREAM m_BassStream = 0;
        DWORD m_SavedBassVolume = 0;
        bool m_Muted = false;
        unsigned m_MinVolume = 0;
        unsigned m_MaxVolume = 100;
        unsigned m_Volume = 100;
    };

    // The command codes that PushCommand queues together with a priority, and that Update works
    // off once per frame through Execute.
    enum {
        CMD_STOP = 0,
        CMD_PLAY_ONCE = 1,
        CMD_PLAY_LOOPED = 2,
        CMD_NOTHING = 3,
        CMD_LOW_VOLUME = 4,
        CMD_VOLUME = 5,
        CMD_FADE_OUT = 6,
        CMD_FADE_IN = 7,
        CMD_NEXT = 8,
        CMD_WAIT_END = 9,
        CMD_WAIT_FADE_POINT = 10,
        CMD_IDLE = 11,
    };

    // The fade timers run on the given clock (the global timer when null).
    explicit CMusicPlayer(CTimer* clock = nullptr);
    ~CMusicPlayer();
    // Copying is deleted: a copy would hold the same raw track pointers and the same module handle
    // as the original.
    CMusicPlayer(const CMusicPlayer&) = delete;
    CMusicPlayer& operator=(const CMusicPlayer&) = delete;

    bool AddTrack(const TrackDesc& desc);
    bool AddTracks(const char* playlistPath, unsigned minVolume, unsigned maxVolume);
    void Play(bool loop, bool fade);
    void Stop(bool fade);
    void Next(bool loop, bool fade);
    void StopNow();
    void Update();
    void SetVolume(unsigned percent);
    void SetFadeInTime(float seconds) { m_FadeInDuration = seconds; }
    void SetFadeOutTime(float seconds) { m_FadeOutDuration = seconds; }
    void ToggleMute();
    void PushCommand(int command, int priority);
    int PopCommand();

    int GetState() const { return m_State; }
    int GetCurrentIndex() const { return m_CurrentIndex; }
    int GetPlayingIndex() const { return m_PlayingIndex; }
    size_t GetQueueSize() const { return m_Queue.size(); }
    std::vector<CTrack*>& GetTracks() { return m_Tracks; }
    bool IsBassInUse() const { return m_BassInUse; }

private:
    CTrack* PlayingTrack();
    void Execute(int command);

    HMODULE m_BassModule = nullptr;
    bool m_BassInUse = false;
    // The queued commands, each paired with the priority it was pushed with; GetQueueSize reports
    // how many wait.
    std::vector<std::pair<int, int>> m_Queue;
    bool m_HeadIsPriority = false;
    int m_State = 0;
    bool m_InUpdate = false;
    std::vector<CTrack*> m_Tracks;
    // -1 while no track has been chosen; GetCurrentIndex and GetPlayingIndex hand these indices
    // out as they stand.
    int m_CurrentIndex = -1;
    int m_PlayingIndex = -1;
    bool m_Loop = false;
    bool m_Fade = false;
    // The fade timers; the constructor takes the clock they run on, which is the global timer when
    // it gets null.
    CAdjustableLocalTimer m_FadeInTimer;
    CAdjustableLocalTimer m_FadeOutTimer;
    // Fade lengths in seconds, one by default in and two out; SetFadeInTime and SetFadeOutTime
    // store any value they get, unchecked.
    float m_FadeInDuration = 1.0f;
    float m_FadeOutDuration = 2.0f;
    unsigned m_Volume = 100;
    unsigned m_LowVolume = 0;
};
