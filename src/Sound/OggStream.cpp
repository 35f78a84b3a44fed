/*
 * Streams an Ogg sound through a ring buffer that a worker thread keeps topped up from a reader,
 * while Play, Stop, Pause and Resume drive a shared state value under a recursive lock. Init must
 * run first to allocate the decode chunk, then Open builds the reader and the ring and sizes the
 * chunk and refill threshold. Run fills a chunk whenever the ring has more free space than the
 * threshold. At the end of the data a looped stream rewinds, while a one-shot stream writes
 * silence and turns to DRAINING. Run sets STOPPED once the ring has stopped playing.
 */
#include "Engine/SoundStreams.h"

#include "Engine/Log.h"
#include "Engine/SoundDevice.h"

#include <cstring>
#include <vector>

COggStream::COggStream() = default;

COggStream::~COggStream()
{
    // Marking the stream not ready first sends any further pass of Run down its idle branch
    // instead of filling the ring.
    m_State = STATE_NOT_READY;
    // The decode thread finishes its pass (and gives the lock back) before it ends.
    Terminate();
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // Teardown runs in this order: stop playback, rewind and close the reader, then free the ring
    // and the decode chunk that Init allocated.
    if (m_pRing)
        m_pRing->Stop();
    if (m_pReader) {
        ResetReaderLocked();
        m_pReader->Close();
        delete m_pReader;
        m_pReader = nullptr;
    }
    delete m_pRing;
    m_pRing = nullptr;
    if (m_hDecode)
        LocalFree(m_hDecode);
    m_hDecode = nullptr;
    m_pDecode = nullptr;
}

bool COggStream::Init()
{
    // FillChunk refuses to run until this chunk exists; each Read there writes up to m_ChunkSize
    // bytes into it.
    m_hDecode = LocalAlloc(LMEM_FIXED, kChunkSize);
    if (!m_hDecode) {
        LogPrint(&g_Log, "m_pOggStream->Init FAILED, LocalAlloc returned NULL\n");
        return false;
    }
    // Fixed local memory is its own address.
    m_pDecode = static_cast<BYTE*>(m_hDecode);
    // STOPPED is the idle state that Play moves out of.
    m_State = STATE_STOPPED;
    return true;
}

bool COggStream::Open(UINT resourceNumber, const char* name)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // A second Open replaces the earlier reader and ring. If the reader fails to open, the new
    // reader stays in place and the old ring is kept.
    delete m_pReader;
    m_pReader = new COggSoundRead();
    HRESULT hr = m_pReader->Open(resourceNumber, name);
    if (FAILED(hr)) {
        LogPrint(&g_Log, "m_pOggStream->Open FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    WAVEFORMATEX format = m_pReader->GetFormat();
    delete m_pRing;
    m_pRing = new DirectSoundStream();
    if (!g_pDS)
        return false;
    if (!m_pRing->Create(g_pDS, format))
        return false;
    // Three seconds of low-rate sound (11025 Hz mono and below) hold less
    // than the usual margin and block: the ring would never have that much
    // free, so it would never be refilled and the music would stop for
    // good. Such rings refill a third at a time whenever a third is free;
    // a refill then always leaves more than the margin queued, so a
    // stalled ring can start again.
    const DWORD ring = m_pRing->GetBufferSize();
    m_ChunkSize = kChunkSize;
    m_RefillThreshold = kRefillThreshold;
    // Example: a 33075-byte ring with nBlockAlign 2 gives 33075 / 3 = 11025, rounded down to a
    // multiple of 2 as 11024 bytes. That is both the chunk size and the refill threshold. An
    // nBlockAlign of zero is treated as 1 so the division cannot fail.
    if (ring <= 2 * kRefillThreshold) {
        const DWORD align = format.nBlockAlign ? format.nBlockAlign : 1;
        m_ChunkSize = ring / 3 / align * align;
        m_RefillThreshold = m_ChunkSize;
    }
    // Open fails when the ring is smaller than three blocks, because the chunk would round down to
    // zero.
    return m_ChunkSize > 0;
}

// The caller must already hold m_Lock; a failed rewind is only logged.
void COggStream::ResetReaderLocked()
{
    if (!m_pReader)
        return;
    HRESULT hr = m_pReader->Reset();
    if (FAILED(hr))
        LogPrint(&g_Log, "m_pOggStream->Reset FAILED: %x\n", static_cast<unsigned>(hr));
}

bool COggStream::Reset()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (!m_pReader)
        return false;
    HRESULT hr = m_pReader->Reset();
    if (FAILED(hr)) {
        LogPrint(&g_Log, "m_pOggStream->Reset FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

// Returns false when the ring has no room for a whole chunk, the read fails or yields nothing; Run
// counts every false as a failure. At the end of a one-shot stream it instead returns the result
// of AddSilence.
bool COggStream::FillChunk()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (!m_pReader || !m_pRing || !m_pDecode)
        return false;
    if (m_pRing->GetAvailableSize() < m_ChunkSize)
        return false;
    if (m_pReader->GetSamplesLeft() <= 0) {
        if (m_State != STATE_PLAYING_LOOPED) {
            bool ok = m_pRing->AddSilence();
            m_State = STATE_DRAINING;
            return ok;
        }
        // Looped: the music continues from its start without a gap.
        ResetReaderLocked();
    }
    UINT read = 0;
    HRESULT hr = m_pReader->Read(m_ChunkSize, m_pDecode, &read);
    if (FAILED(hr)) {
        LogPrint(&g_Log, "m_pOggStream->Read FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    if (read && m_pRing->GetBuffer())
        return m_pRing->AddSoundData(m_pDecode, read);
    return false;
}

DWORD COggStream::Run()
{
    // After ten failed fills the loop ends; the ring is then stopped, the reader rewound and the
    // state set to STOPPED.
    while (m_Failures < 10) {
        if (StopRequested())
            return 0;
        const int state = m_State;
        // Idle states suspend the thread until Play or Resume wakes it again.
        if (state == STATE_STOPPED || state == STATE_PAUSED_ONCE || state == STATE_PAUSED_LOOPED ||
            state == STATE_NOT_READY) {
            Suspend();
            continue;
        }
        if (state == STATE_DRAINING) {
            // While draining, nothing more is written; the thread only waits 10 ms. A false Wait
            // ends the thread.
            if (!Wait(10))
                return 0;
        } else if (m_pRing->GetAvailableSize() > m_RefillThreshold) {
            while (m_pRing->GetAvailableSize() > m_RefillThreshold && m_Failures <= 9 && !StopRequested()) {
                const int before = m_State;
                // The state is read again before each chunk because Stop or Pause on another
                // thread may change it between fills.
                if (before != STATE_PLAYING_ONCE && before != STATE_PLAYING_LOOPED)
                    break;
                if (!FillChunk())
                    ++m_Failures;
                // Once the end and its short silence are written, nothing more goes in.
                if (m_State == STATE_DRAINING)
                    break;
            }
            std::lock_guard<std::recursive_mutex> guard(m_Lock);
            // The ring's own lock is held too, so the buffer size and the free size are read as
            // one consistent pair.
            std::lock_guard<std::recursive_mutex> ring(m_pRing->GetLock());
            const DWORD queued = m_pRing->GetBufferSize() - m_pRing->GetAvailableSize();
            // A stalled ring restarts only when more than the threshold is queued, the margin
            // Open's note relies on.
            if (m_pRing->IsStalled() && queued > m_RefillThreshold)
                m_pRing->Play();
        } else if (!Wait(10)) {
            return 0;
        }
        const int now = m_State;
        // This is end-of-play detection. A ring still playing, or one stalled while the reader
        // still has samples, keeps its state; otherwise the stream becomes STOPPED. The m_State ==
        // now check stops this from overwriting a Play or Stop that ran in between.
        if (now == STATE_PLAYING_ONCE || now == STATE_DRAINING || now == STATE_PLAYING_LOOPED) {
            std::lock_guard<std::recursive_mutex> guard(m_Lock);
            if (m_pRing->IsPlaying())
                continue;
            if (m_pReader->GetSamplesLeft() > 0 && m_pRing->IsStalled())
                continue;
            if (m_State == now)
                m_State = STATE_STOPPED;
        }
    }
    LogPrint(&g_Log, "OggStream::Run NumFails >= 10\n");
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_pRing->Stop();
    ResetReaderLocked();
    m_State = STATE_STOPPED;
    return 0;
}

bool COggStream::Play(bool loop)
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        if (!m_pReader || !m_pRing)
            return false;
        const int state = m_State;
        if (state == STATE_PLAYING_ONCE || state == STATE_DRAINING || state == STATE_PLAYING_LOOPED ||
            state == STATE_PAUSED_ONCE || state == STATE_PAUSED_LOOPED) {
            // An active or paused stream is stopped first, so its old queued data is not heard
            // after the restart.
            m_pRing->Stop();
            ResetReaderLocked();
            m_State = STATE_STOPPED;
        }
        ResetReaderLocked();
        m_State = loop ? STATE_PLAYING_LOOPED : STATE_PLAYING_ONCE;
        // Two chunks are queued before the ring starts so it has data from its first moment; their
        // results are not checked.
        FillChunk();
        FillChunk();
        m_pRing->Play();
    }
    // The thread is woken only after the lock is released, so its first pass does not block on it.
    CThreadT<1>::Resume();
    return true;
}

bool COggStream::Stop()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (m_pRing)
        m_pRing->Stop();
    ResetReaderLocked();
    m_State = STATE_STOPPED;
    return true;
}

bool COggStream::Pause()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    const int state = m_State;
    if (state != STATE_PLAYING_ONCE && state != STATE_DRAINING && state != STATE_PLAYING_LOOPED)
        return true;
    // The ring keeps what it has queued, so nothing is lost or replayed.
    if (m_pRing)
        m_pRing->Pause();
    // A draining stream pauses as PAUSED_ONCE and resumes as PLAYING_ONCE. With no samples left,
    // its next FillChunk sends it straight back to DRAINING.
    m_State = state == STATE_PLAYING_LOOPED ? STATE_PAUSED_LOOPED : STATE_PAUSED_ONCE;
    return true;
}

bool COggStream::Resume()
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        const int state = m_State;
        if (state != STATE_PAUSED_ONCE && state != STATE_PAUSED_LOOPED)
            return true;
        // When the ring cannot resume, it is started with Play instead.
        if (m_pRing && !m_pRing->Resume())
            m_pRing->Play();
        m_State = state == STATE_PAUSED_LOOPED ? STATE_PLAYING_LOOPED : STATE_PLAYING_ONCE;
    }
    CThreadT<1>::Resume();
    return true;
}

bool COggStream::IsPlaying() const
{
    // Reads the state without the lock; a draining stream still counts as playing.
    const int s = m_State;
    return s == STATE_PLAYING_ONCE || s == STATE_DRAINING || s == STATE_PLAYING_LOOPED;
}

float COggStream::GetPosition()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // Returns 0 when no reader is open.
    return m_pReader ? static_cast<float>(m_pReader->GetTime()) : 0.0f;
}

float COggStream::GetDuration()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_pReader ? static_cast<float>(m_pReader->GetTotalTime()) : 0.0f;
}

// Volume calls go straight to the ring without taking m_Lock.
bool COggStream::SetVolume(unsigned percent) { return m_pRing ? m_pRing->SetVolume(percent) : false; }
unsigned COggStream::GetVolume() { return m_pRing ? m_pRing->GetVolume() : 0; }
void COggStream::ToggleMute()
{
    if (m_pRing)
        m_pRing->ToggleMute();
}
