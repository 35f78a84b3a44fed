// The worker threads of the music (one template for the Ogg decoder, the
// streaming buffer's watch and the DirectShow wait) and the streaming buffer:
// a looping DirectSound buffer of three seconds that a writer keeps filled
// ahead of the play cursor, stopped by its watch thread when everything
// written has been played.
#pragma once

#include <windows.h>
#include <dsound.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A worker thread created suspended. Suspending and ending are cooperative:
// the thread suspends itself (or honours a request at its next wait), and
// Terminate asks it to end and waits for it, so it never dies holding a lock.
template <int N>
class CThreadT {
public:
    virtual HANDLE GetHandle() { return m_Thread.joinable() ? reinterpret_cast<HANDLE>(this) : nullptr; }
    ~CThreadT() { Terminate(); }

    // On the worker itself: waits until resumed (or asked to end). From another
    // thread: the worker suspends at its next wait.
    void Suspend()
    {
        std::unique_lock<std::mutex> lock(m_ControlLock);
        if (std::this_thread::get_id() != m_Thread.get_id()) {
            m_SuspendRequested = true;
            return;
        }
        SuspendLocked(lock);
    }
    void Resume()
    {
        {
            std::lock_guard<std::mutex> lock(m_ControlLock);
            m_Resumed = true;
            m_SuspendRequested = false;
        }
        m_Control.notify_all();
    }
    // Asks the worker to end and waits for it (from any other thread).
    void Terminate()
    {
        {
            std::lock_guard<std::mutex> lock(m_ControlLock);
            m_Stop = true;
        }
        m_Control.notify_all();
        if (m_Thread.joinable() && std::this_thread::get_id() != m_Thread.get_id())
            m_Thread.join();
    }
    bool StopRequested()
    {
        std::lock_guard<std::mutex> lock(m_ControlLock);
        return m_Stop;
    }
    // Sleeps up to ms (suspending first when that was asked for); false when
    // the thread is to end.
    bool Wait(DWORD ms)
    {
        std::unique_lock<std::mutex> lock(m_ControlLock);
        if (m_SuspendRequested) {
            m_SuspendRequested = false;
            SuspendLocked(lock);
        }
        if (!m_Stop)
            m_Control.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_Stop || m_SuspendRequested; });
        return !m_Stop;
    }
    bool IsOwnThread() const { return std::this_thread::get_id() == m_Thread.get_id(); }

    DWORD m_ThreadId = 0;

protected:
    void Start(std::function<DWORD()> run)
    {
        m_Thread = std::thread([this, run] {
            {
                std::unique_lock<std::mutex> lock(m_ControlLock);
                SuspendLocked(lock);
                if (m_Stop)
                    return;
            }
            m_ExitCode = run();
        });
    }
    DWORD m_ExitCode = STILL_ACTIVE;

private:
    void SuspendLocked(std::unique_lock<std::mutex>& lock)
    {
        m_Control.wait(lock, [this] { return m_Resumed || m_Stop; });
        m_Resumed = false;
    }

    std::thread m_Thread;
    std::mutex m_ControlLock;
    std::condition_variable m_Control;
    bool m_Resumed = false;
    bool m_SuspendRequested = false;
    bool m_Stop = false;
};

template <class T, class TBase>
class CThreadImpl : public TBase {
public:
    CThreadImpl()
    {
        this->Start([this] { return static_cast<T*>(this)->Run(); });
    }
};

class DirectSoundStream final : public CThreadImpl<DirectSoundStream, CThreadT<1>> {
public:
    DirectSoundStream();
    ~DirectSoundStream();

    bool Create(IDirectSound8* device, const WAVEFORMATEX& format);
    DWORD GetAvailableSize();
    DWORD GetBufferSize();
    bool AddSoundData(const void* data, DWORD size);
    bool AddSilence();
    bool Play();
    bool Stop();
    // Stops the buffer where it is, keeping what is queued; Resume plays on.
    bool Pause();
    bool Resume();
    bool SetVolume(unsigned percent);
    unsigned GetVolume();
    void ToggleMute();
    bool IsPlaying();
    bool IsStalled();
    WAVEFORMATEX GetFormat();
    DWORD Run();

    // Every write, stop and restart of the ring is made under this lock.
    std::recursive_mutex& GetLock() { return m_Lock; }
    DWORD GetBytesWritten() const { return m_BytesWritten; }
    DWORD GetWritePosition() const { return m_WritePosition; }
    int GetStatus() const { return m_Status; }
    IDirectSoundBuffer* GetBuffer() const { return m_pSoundBuffer; }

private:
    bool StopLocked();

    IDirectSoundBuffer* m_pSoundBuffer = nullptr;
    DSBCAPS m_Caps = {};
    DSBUFFERDESC m_Desc = {};
    WAVEFORMATEX m_Format = {};
    DWORD m_WritePosition = 0;
    unsigned m_SavedVolume = 100;
    bool m_Muted = false;
    bool m_Drained = false;
    DWORD m_BytesWritten = 0;
    DWORD m_StartTime = 0;
    int m_Status = 0;
    bool m_Paused = false;
    DWORD m_PausedElapsed = 0;
    std::recursive_mutex m_Lock;
};
