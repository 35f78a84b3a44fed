// Music that is not held in memory whole: an Ogg Vorbis file decoded on its
// own thread into a streaming buffer, and any other file played through a
// DirectShow filter graph whose end a thread of its own waits for.
#pragma once

#include "Engine/SoundRead.h"
#include "Engine/SoundThreads.h"

#include <dshow.h>

#include <atomic>
#include <mutex>

class COggStream final : public CThreadImpl<COggStream, CThreadT<1>> {
public:
    enum {
        STATE_NOT_READY = 0,
        STATE_STOPPED = 1,
        STATE_PLAYING_ONCE = 2,
        STATE_DRAINING = 3,
        STATE_PLAYING_LOOPED = 4,
        STATE_PAUSED_ONCE = 5,
        STATE_PAUSED_LOOPED = 6,
    };
    static const DWORD kChunkSize = 40960;
    static const DWORD kRefillThreshold = 81920;

    COggStream();
    ~COggStream();

    bool Init();
    bool Open(UINT resourceNumber, const char* name);
    bool Play(bool loop);
    bool Stop();
    bool Pause();
    bool Resume();
    bool FillChunk();
    DWORD Run();
    bool IsPlaying() const;
    float GetPosition();
    float GetDuration();
    bool Reset();
    bool SetVolume(unsigned percent);
    unsigned GetVolume();
    void ToggleMute();

    int GetState() const { return m_State; }
    DirectSoundStream* GetRing() const { return m_pRing; }

private:
    void ResetReaderLocked();

    COggSoundRead* m_pReader = nullptr;
    DirectSoundStream* m_pRing = nullptr;
    BYTE* m_pDecode = nullptr;
    HLOCAL m_hDecode = nullptr;
    std::recursive_mutex m_Lock;
    std::atomic<int> m_State{STATE_NOT_READY};
    int m_Failures = 0;
    // The refill block and margin of this stream's ring: kChunkSize and
    // kRefillThreshold, or a third of a ring too small for them (Open).
    DWORD m_ChunkSize = kChunkSize;
    DWORD m_RefillThreshold = kRefillThreshold;
};

class DirectShowObject final : public CThreadImpl<DirectShowObject, CThreadT<1>> {
public:
    ~DirectShowObject();

    bool Init();
    bool OpenFile(const char* path);
    bool Play(bool loop);
    bool Stop();
    bool Pause();
    bool Resume();
    bool Rewind();
    float GetPosition();
    float GetDuration();
    bool SetVolume(unsigned percent);
    unsigned GetVolume();
    void ToggleMute();
    bool IsPlaying() const { return m_State == 2; }
    void SetState(int state) { m_State = state; }
    int GetState() const { return m_State; }
    void Release();
    DWORD Run();

    IMediaControl* GetMediaControl() const { return m_pMediaControl; }
    void SetLoop(bool loop) { m_Loop = loop; }

private:
    bool ReadVolume(LONG* volume);

    IGraphBuilder* m_pGraphBuilder = nullptr;
    IMediaControl* m_pMediaControl = nullptr;
    IMediaPosition* m_pMediaPosition = nullptr;
    IMediaEvent* m_pMediaEvent = nullptr;
    IBasicAudio* m_pBasicAudio = nullptr;
    unsigned m_SavedVolume = 100;
    bool m_Muted = false;
    std::atomic<bool> m_Loop{false};
    std::atomic<int> m_State{0};
};
