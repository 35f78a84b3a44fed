// A DirectSound buffer on an OpenAL source. The buffer's bytes live here;
// the mixer's feeder copies them in small blocks into the source's queue,
// so writes, loops, cursor moves and lost buffers behave as in DirectSound.
#pragma once

#include <dsound.h>

#include "AlMixer.h"

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

namespace qfds {

class Buffer3D;
class Listener;

class SoundBuffer : public IDirectSoundBuffer {
public:
    // The cooperative level is kept as a pointer, not a value, so the level its owner holds at the
    // time of each later call is what the buffer sees.
    SoundBuffer(std::shared_ptr<AlMixer> mixer, const DSBUFFERDESC& desc, const WAVEFORMATEX& format,
                DWORD* cooperativeLevel);
    ~SoundBuffer() override;
    // A primary buffer counts as valid with no OpenAL source; any other buffer needs a nonzero
    // source name.
    bool Valid() const { return m_Primary || m_Source != 0; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetCaps(LPDSBCAPS caps) override;
    HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override;
    HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override;
    HRESULT GetVolume(LPLONG volume) override;
    HRESULT GetPan(LPLONG pan) override;
    HRESULT GetFrequency(LPDWORD frequency) override;
    HRESULT GetStatus(LPDWORD status) override;
    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD b1, LPVOID* p2, LPDWORD b2, DWORD flags) override;
    HRESULT Play(DWORD, DWORD, DWORD flags) override;
    HRESULT SetCurrentPosition(DWORD position) override;
    HRESULT SetFormat(LPCWAVEFORMATEX format) override;
    HRESULT SetVolume(LONG volume) override;
    HRESULT SetPan(LONG pan) override;
    HRESULT SetFrequency(DWORD frequency) override;
    HRESULT Stop() override;
    HRESULT Unlock(LPVOID, DWORD, LPVOID, DWORD) override;
    HRESULT Restore() override;

    // Under the mixer's lock.
    void Service();
    void ApplyRolloff();
    void Apply3D();
    HRESULT Lose(UINT restoreFailures);

    // The buffer's 3D parameters, public so that the 3D and listener objects can read and write
    // them directly.
    DS3DBUFFER m_3D{};
    // Forget3D and ForgetListener only null the raw pointers; nothing in this header deletes those
    // objects or clears the pointers otherwise.
    void Forget3D() { m_3DObject = nullptr; }
    void ForgetListener() { m_ListenerObject = nullptr; }
    std::shared_ptr<AlMixer> Mixer() const { return m_Mixer; }

private:
    // One OpenAL buffer in the source's queue, with the byte range of m_Data it was filled from:
    // start is the offset and bytes the length.
    struct Chunk {
        ALuint buffer;
        DWORD start;
        DWORD bytes;
    };
    void StopSource();
    DWORD PlayCursor();
    void ApplyPan();
    ALenum AlFormat() const;

    std::atomic<ULONG> m_Ref{1};
    std::shared_ptr<AlMixer> m_Mixer;
    DWORD m_Flags;
    bool m_Primary;
    DWORD* m_CooperativeLevel;
    WAVEFORMATEX m_Format{};
    std::vector<BYTE> m_Data;
    ALuint m_Source = 0;
    // Chunks in the order they were queued on the source, so the oldest finished block is at the
    // front.
    std::deque<Chunk> m_Queued;
    // Buffer names not queued now, kept for reuse by the next block instead of making new ones.
    std::vector<ALuint> m_FreeBuffers;
    std::vector<BYTE> m_Staging;
    // Byte offset in m_Data of the next block to copy into the queue.
    DWORD m_FeedPos = 0;
    bool m_Playing = false;
    bool m_Looping = false;
    LONG m_Volume = 0;
    LONG m_Pan = 0;
    DWORD m_Frequency = 0;
    bool m_Lost = false;
    UINT m_RestoreFailures = 0;
    Buffer3D* m_3DObject = nullptr;
    Listener* m_ListenerObject = nullptr;
};

}  // namespace qfds
