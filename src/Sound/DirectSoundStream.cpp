/*
 * Streams sound data through one looping DirectSound buffer that holds three seconds of the given
 * format, with a worker thread that stops playback once the written data has been played. Create
 * makes the buffer; callers feed it with AddSoundData or AddSilence, which write at
 * m_WritePosition and add to m_BytesWritten, and Play, Pause, Resume and Stop drive it. The thread
 * compares the bytes played, estimated from the time since the start, with the bytes written. A
 * recursive mutex guards the buffer and the state, so locked methods can call each other, as
 * AddSoundData does with GetAvailableSize and ToggleMute with GetVolume. m_Status is 1 when ready
 * or stopped and 2 while playing.
 */
#include "Engine/SoundThreads.h"

#include "Engine/Log.h"
#include "Engine/SoundObject.h"

#include <mmsystem.h>

#include <cstdlib>
#include <cstring>
#include <vector>

DirectSoundStream::DirectSoundStream() = default;

DirectSoundStream::~DirectSoundStream()
{
    // The watch thread ends first, so it never touches a released buffer.
    Terminate();
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (m_pSoundBuffer) {
        m_pSoundBuffer->Stop();
        m_pSoundBuffer->Release();
        m_pSoundBuffer = nullptr;
    }
}

bool DirectSoundStream::Create(IDirectSound8* device, const WAVEFORMATEX& format)
{
    if (!device)
        return false;
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_Format = format;
    m_Desc = {};
    m_Desc.dwSize = sizeof(DSBUFFERDESC);
    // GETCURRENTPOSITION2 gives the accurate play cursor that GetAvailableSize reads, and
    // CTRLVOLUME allows the volume and mute calls.
    m_Desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME | DSBCAPS_STATIC;
    // Three seconds: at 44100 Hz, 16-bit stereo (176400 bytes per second) that is 529200 bytes.
    m_Desc.dwBufferBytes = 3 * format.nAvgBytesPerSec;
    // The descriptor points at the member copy of the format, which lives as long as the stream.
    m_Desc.lpwfxFormat = &m_Format;
    m_Desc.guid3DAlgorithm = GUID_NULL;
    HRESULT hr = device->CreateSoundBuffer(&m_Desc, &m_pSoundBuffer, nullptr);
    if (FAILED(hr)) {
        m_pSoundBuffer = nullptr;
        LogPrint(&g_Log, "pDirectSound->CreateSoundBuffer FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    m_Caps = {};
    m_Caps.dwSize = sizeof(DSBCAPS);
    // All wrap-around arithmetic uses the buffer size reported here.
    hr = m_pSoundBuffer->GetCaps(&m_Caps);
    if (FAILED(hr)) {
        LogPrint(&g_Log, "m_pSoundBuffer->GetCaps FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    m_Status = 1;
    return true;
}

// Reads the size from the caps without taking the lock.
DWORD DirectSoundStream::GetBufferSize() { return m_Caps.dwBufferBytes; }

// Free bytes from the write position forward to the play cursor, going round the end of the
// buffer. With a 1000-byte buffer, play at 200 and write at 700, 1000 + 200 - 700 = 500 bytes are
// free. Equal positions count as an empty buffer, so the whole size is free.
DWORD DirectSoundStream::GetAvailableSize()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (!m_pSoundBuffer)
        return 0;
    DWORD play = 0;
    HRESULT hr = m_pSoundBuffer->GetCurrentPosition(&play, nullptr);
    if (FAILED(hr)) {
        LogPrint(&g_Log, "m_pSoundBuffer->GetCurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
        return 0;
    }
    const DWORD size = m_Caps.dwBufferBytes;
    if (play < m_WritePosition)
        return size + play - m_WritePosition;
    if (m_WritePosition < play)
        return play - m_WritePosition;
    return size;
}

bool DirectSoundStream::AddSoundData(const void* data, DWORD size)
{
    if (!data || !size)
        return false;
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (!m_pSoundBuffer)
        return false;
    // Data larger than the free space is refused whole rather than written in part.
    if (GetAvailableSize() < size) {
        LogPrint(&g_Log, "DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n");
        return false;
    }
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD b1 = 0, b2 = 0;
    // Lock gives up to two pieces when the write runs past the end of the buffer: the first up to
    // the end, the second from the start.
    HRESULT hr = m_pSoundBuffer->Lock(m_WritePosition, size, &p1, &b1, &p2, &b2, 0);
    // A lost buffer is restored and locked again at the device's write cursor, which ignores the
    // offset argument.
    if (hr == DSERR_BUFFERLOST) {
        m_pSoundBuffer->Restore();
        hr = m_pSoundBuffer->Lock(0, size, &p1, &b1, &p2, &b2, DSBLOCK_FROMWRITECURSOR);
    }
    if (FAILED(hr)) {
        LogPrint(&g_Log, "m_pSoundBuffer->Lock FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    std::memcpy(p1, data, b1);
    if (p2 && b2)
        std::memcpy(p2, static_cast<const BYTE*>(data) + b1, b2);
    hr = m_pSoundBuffer->Unlock(p1, b1, p2, b2);
    if (FAILED(hr)) {
        LogPrint(&g_Log, "m_pSoundBuffer->Unlock FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    m_BytesWritten += size;
    // The position wraps modulo the buffer size: 900 plus 300 in a 1000-byte buffer gives 200.
    // m_BytesWritten keeps growing for the drain test.
    m_WritePosition = (m_WritePosition + size) % m_Caps.dwBufferBytes;
    return true;
}

bool DirectSoundStream::AddSilence()
{
    // A tenth of a second of zero bytes, cut down to whole blocks: at 176400 bytes per second and
    // 4-byte blocks that is 17640 bytes.
    DWORD bytes = static_cast<DWORD>(m_Format.nAvgBytesPerSec * 0.1);
    bytes -= bytes % (m_Format.nBlockAlign ? m_Format.nBlockAlign : 1);
    void* silence = std::calloc(bytes ? bytes : 1, 1);
    if (!silence) {
        LogPrint(&g_Log, "AddSilence::malloc FAILED\n");
        return false;
    }
    // Returns true even when the buffer had no room; only a failed allocation gives false.
    AddSoundData(silence, bytes);
    std::free(silence);
    return true;
}

bool DirectSoundStream::Play()
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        if (!m_pSoundBuffer) {
            LogPrint(&g_Log, "DirectSoundStream == Can't play!\n");
            return false;
        }
        // The buffer always plays looping; the thread, not the buffer, decides when the stream
        // ends.
        HRESULT hr = m_pSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
        if (FAILED(hr)) {
            LogPrint(&g_Log, "m_pSoundBuffer->Play FAILED: %x\n", static_cast<unsigned>(hr));
            return false;
        }
        m_Drained = false;
        m_Paused = false;
        // Marks the start; the thread turns the time since then into bytes played.
        m_StartTime = timeGetTime();
        m_Status = 2;
    }
    // Runs after the lock is dropped, and is qualified so that it wakes the thread rather than
    // calling this class's own Resume.
    CThreadT<1>::Resume();
    return true;
}

// Callers must hold m_Lock. Works on a playing or a paused stream: it rewinds the buffer and drops
// all written data, so feeding starts over at offset 0.
bool DirectSoundStream::StopLocked()
{
    if (!m_pSoundBuffer || (m_Status != 2 && !m_Paused))
        return false;
    HRESULT hr = m_pSoundBuffer->Stop();
    if (FAILED(hr)) {
        LogPrint(&g_Log, "m_pSoundBuffer->Stop FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    hr = m_pSoundBuffer->SetCurrentPosition(0);
    if (FAILED(hr)) {
        LogPrint(&g_Log, "m_pSoundBuffer->SetCurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    m_WritePosition = 0;
    m_BytesWritten = 0;
    m_Status = 1;
    m_Paused = false;
    return true;
}

bool DirectSoundStream::Stop()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return StopLocked();
}

bool DirectSoundStream::Pause()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (!m_pSoundBuffer || m_Status != 2)
        return false;
    HRESULT hr = m_pSoundBuffer->Stop();
    if (FAILED(hr)) {
        LogPrint(&g_Log, "m_pSoundBuffer->Stop FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    // Keeps the milliseconds played so far; the buffer cursor stays where it is, and m_Paused lets
    // Resume and Stop tell a pause from a plain stop.
    m_PausedElapsed = timeGetTime() - m_StartTime;
    m_Paused = true;
    m_Status = 1;
    return true;
}

bool DirectSoundStream::Resume()
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        // Only a paused stream resumes; Pause sets m_Paused only when a buffer exists.
        if (!m_Paused)
            return false;
        HRESULT hr = m_pSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
        if (FAILED(hr)) {
            LogPrint(&g_Log, "m_pSoundBuffer->Play FAILED: %x\n", static_cast<unsigned>(hr));
            return false;
        }
        // The time already played counts on, so the drain test stays exact.
        m_StartTime = timeGetTime() - m_PausedElapsed;
        m_Paused = false;
        m_Status = 2;
    }
    CThreadT<1>::Resume();
    return true;
}

bool DirectSoundStream::SetVolume(unsigned percent)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (!m_pSoundBuffer)
        return false;
    if (m_Muted) {
        m_SavedVolume = percent;
        return true;
    }
    HRESULT hr = m_pSoundBuffer->SetVolume(SoundObject::PercentToDSVolume(percent));
    if (FAILED(hr)) {
        LogPrint(&g_Log, "m_pSoundBuffer->SetVolume FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

unsigned DirectSoundStream::GetVolume()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (!m_pSoundBuffer)
        return 0;
    LONG v = 0;
    HRESULT hr = m_pSoundBuffer->GetVolume(&v);
    if (FAILED(hr)) {
        LogPrint(&g_Log, "m_pSoundBuffer->GetVolume FAILED: %x\n", static_cast<unsigned>(hr));
        return 0;
    }
    return SoundObject::DSVolumeToPercent(v);
}

void DirectSoundStream::ToggleMute()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (!m_pSoundBuffer)
        return;
    if (!m_Muted) {
        // GetVolume takes the same lock again, which works because the mutex is recursive.
        m_SavedVolume = GetVolume();
        HRESULT hr = m_pSoundBuffer->SetVolume(DSBVOLUME_MIN);
        if (FAILED(hr))
            LogPrint(&g_Log, "m_pSoundBuffer->SetVolume FAILED: %x\n", static_cast<unsigned>(hr));
        m_Muted = true;
    } else {
        m_Muted = false;
        m_pSoundBuffer->SetVolume(SoundObject::PercentToDSVolume(m_SavedVolume));
    }
}

bool DirectSoundStream::IsPlaying()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_pSoundBuffer && m_Status == 2;
}

bool DirectSoundStream::IsStalled()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // True once the thread has stopped the stream at the end of its data, until Play starts it
    // again.
    return m_Drained && m_Status != 2;
}

WAVEFORMATEX DirectSoundStream::GetFormat()
{
    WAVEFORMATEX f = {};
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (!m_pSoundBuffer)
        return f;
    // Gives a zeroed format without a buffer, otherwise whatever the call wrote.
    HRESULT hr = m_pSoundBuffer->GetFormat(&f, sizeof(f), nullptr);
    if (FAILED(hr))
        LogPrint(&g_Log, "m_pSoundBuffer->GetFormat FAILED: %x\n", static_cast<unsigned>(hr));
    return f;
}

// Thread body: every 50 ms it checks whether the bytes played have reached the bytes written. At
// 176400 bytes per second, 2000 ms counts as 352800 bytes played, so a stream fed 300000 bytes has
// drained by then. While not playing it suspends itself until Play or Resume, and it ends when
// Wait reports false or the buffer is gone.
DWORD DirectSoundStream::Run()
{
    if (!m_pSoundBuffer)
        return 1;
    for (;;) {
        bool playing;
        {
            std::lock_guard<std::recursive_mutex> guard(m_Lock);
            if (!m_pSoundBuffer)
                break;
            playing = m_Status == 2;
            if (playing) {
                DWORD elapsed = timeGetTime() - m_StartTime;
                DWORD played = static_cast<DWORD>(static_cast<float>(m_Format.nAvgBytesPerSec) *
                                                  static_cast<float>(elapsed) * 0.001f);
                // The end of the data (or an underrun): stop before the
                // looping buffer plays stale bytes again.
                if (!m_Drained && played >= m_BytesWritten) {
                    m_Drained = true;
                    StopLocked();
                    playing = false;
                }
            }
        }
        if (!playing)
            Suspend();
        if (!Wait(50))
            break;
    }
    return 0;
}
