// The filter graph: a file decoded by libsndfile, fed by a pump thread into
// a looping DirectSound buffer of one second, with the end of the stream
// reported through WaitForCompletion.
#include <dshow.h>
#include <dsound.h>

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/WideText.h"

extern "C" const CLSID CLSID_FilterGraph = {0x6a2e07c0u, 0x31d4, 0x4b9a, {0x9e, 0x51, 0x27, 0x3c, 0x10, 0x44, 0x00, 0x01}};
extern "C" const IID IID_IGraphBuilder = {0x6a2e07c1u, 0x31d4, 0x4b9a, {0x9e, 0x51, 0x27, 0x3c, 0x10, 0x44, 0x00, 0x02}};
extern "C" const IID IID_IMediaControl = {0x6a2e07c2u, 0x31d4, 0x4b9a, {0x9e, 0x51, 0x27, 0x3c, 0x10, 0x44, 0x00, 0x03}};
extern "C" const IID IID_IMediaEvent = {0x6a2e07c3u, 0x31d4, 0x4b9a, {0x9e, 0x51, 0x27, 0x3c, 0x10, 0x44, 0x00, 0x04}};
extern "C" const IID IID_IMediaPosition = {0x6a2e07c4u, 0x31d4, 0x4b9a, {0x9e, 0x51, 0x27, 0x3c, 0x10, 0x44, 0x00, 0x05}};
extern "C" const IID IID_IBasicAudio = {0x6a2e07c5u, 0x31d4, 0x4b9a, {0x9e, 0x51, 0x27, 0x3c, 0x10, 0x44, 0x00, 0x06}};
extern "C" const IID IID_IVideoWindow = {0x6a2e07c6u, 0x31d4, 0x4b9a, {0x9e, 0x51, 0x27, 0x3c, 0x10, 0x44, 0x00, 0x07}};

namespace {

// Counts CoInitialize calls; only the first reports S_OK, and CoUninitialize never takes the count
// below zero.
std::atomic<int> g_ComCount{0};

// libsndfile reads through the layer's file API (Windows-style names).
sf_count_t VioSize(void* user)
{
    FILE* f = static_cast<FILE*>(user);
    // The current position is restored after measuring, so libsndfile's reads continue where they
    // were.
    long here = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    long end = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return end;
}
sf_count_t VioSeek(sf_count_t offset, int whence, void* user)
{
    FILE* f = static_cast<FILE*>(user);
    // Returns the new offset as libsndfile expects, or -1 when fseek fails.
    if (std::fseek(f, static_cast<long>(offset), whence) != 0)
        return -1;
    return std::ftell(f);
}
sf_count_t VioRead(void* ptr, sf_count_t count, void* user)
{
    return static_cast<sf_count_t>(std::fread(ptr, 1, static_cast<size_t>(count), static_cast<FILE*>(user)));
}
sf_count_t VioWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t VioTell(void* user) { return std::ftell(static_cast<FILE*>(user)); }

// One object serves all five interfaces. m_Lock guards the decoder, the DirectSound ring and the
// state, which the caller's thread and the pump thread both use.
class FilterGraph : public IGraphBuilder,
                    public IMediaControl,
                    public IMediaEvent,
                    public IMediaPosition,
                    public IBasicAudio {
public:
    ~FilterGraph() override
    {
        {
            // Quit is set under the lock and waiters are woken, so the pump leaves its loop and a
            // blocked WaitForCompletion returns E_ABORT. The pump is joined before the buffer it
            // fills is released.
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Quit = true;
        }
        m_Changed.notify_all();
        if (m_Pump.joinable())
            m_Pump.join();
        if (m_Buffer)
            m_Buffer->Release();
        if (m_Sound)
            m_Sound->Release();
        if (m_File)
            sf_close(m_File);
        if (m_Stream)
            std::fclose(m_Stream);
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // IUnknown maps to the IGraphBuilder base, so every interface yields the same identity
        // pointer.
        if (riid == IID_IGraphBuilder || riid == IID_IUnknown)
            *ppv = static_cast<IGraphBuilder*>(this);
        else if (riid == IID_IMediaControl)
            *ppv = static_cast<IMediaControl*>(this);
        else if (riid == IID_IMediaEvent)
            *ppv = static_cast<IMediaEvent*>(this);
        else if (riid == IID_IMediaPosition)
            *ppv = static_cast<IMediaPosition*>(this);
        else if (riid == IID_IBasicAudio)
            *ppv = static_cast<IBasicAudio*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_Ref; }
    ULONG Release() override
    {
        ULONG r = --m_Ref;
        if (r == 0)
            delete this;
        return r;
    }

    HRESULT RenderFile(LPCWSTR file, LPCWSTR) override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // A graph renders one file for its lifetime; a second call fails while the first file is
        // open.
        if (m_File)
            return VFW_E_WRONG_STATE;
        if (!file)
            return E_POINTER;
        m_Stream = QfFopen(qf::WideToUtf8(file).c_str(), "rb");
        if (!m_Stream)
            return VFW_E_NOT_FOUND;
        SF_VIRTUAL_IO io = {VioSize, VioSeek, VioRead, VioWrite, VioTell};
        SF_INFO info{};
        m_File = sf_open_virtual(&io, SFM_READ, &info, m_Stream);
        // Every failure goes through Close, which releases what was opened so far and leaves the
        // graph as if nothing had been rendered.
        if (!m_File || info.channels < 1 || info.samplerate < DSBFREQUENCY_MIN ||
            info.samplerate > DSBFREQUENCY_MAX || info.frames < 0) {
            Close();
            return VFW_E_UNSUPPORTED_STREAM;
        }
        m_FileChannels = info.channels;
        // Output is at most stereo: a mono file stays mono, and a six-channel file plays its first
        // two channels.
        m_Channels = std::min(info.channels, 2);
        m_Rate = static_cast<DWORD>(info.samplerate);
        m_TotalFrames = info.frames;
        // Samples are 16-bit, so a frame takes two bytes per channel; stereo gives 4.
        m_Align = static_cast<DWORD>(m_Channels * 2);
        if (FAILED(DirectSoundCreate8(nullptr, &m_Sound, nullptr))) {
            Close();
            return VFW_E_NO_AUDIO_HARDWARE;
        }
        m_Sound->SetCooperativeLevel(nullptr, DSSCL_PRIORITY);
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = static_cast<WORD>(m_Channels);
        format.nSamplesPerSec = m_Rate;
        format.wBitsPerSample = 16;
        format.nBlockAlign = static_cast<WORD>(m_Align);
        format.nAvgBytesPerSec = m_Rate * m_Align;
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
        desc.dwBufferBytes = m_Rate * m_Align;  // one second
        desc.lpwfxFormat = &format;
        if (FAILED(m_Sound->CreateSoundBuffer(&desc, &m_Buffer, nullptr))) {
            Close();
            return VFW_E_NO_AUDIO_HARDWARE;
        }
        // Example: 44100 Hz stereo gives 44100 × 4 = 176400 bytes, a ring that Fill keeps half
        // full.
        m_Size = desc.dwBufferBytes;
        m_Buffer->SetVolume(m_Volume);
        // The pump starts last, once the buffer exists. The state is still Stopped, so it fills
        // nothing until Run.
        m_Pump = std::thread([this] { PumpLoop(); });
        return S_OK;
    }

    HRESULT Run() override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (!m_Buffer)
            return VFW_E_NOT_CONNECTED;
        if (m_State == State_Running)
            return S_OK;
        m_State = State_Running;
        // The ring is filled before Play so playback starts on decoded data. If Fill finds the
        // stream already over, the buffer is not started.
        Fill();
        if (!m_Ended)
            m_Buffer->Play(0, 0, DSBPLAY_LOOPING);
        m_Changed.notify_all();
        return S_OK;
    }
    HRESULT Pause() override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (!m_Buffer)
            return VFW_E_NOT_CONNECTED;
        // Played bytes are counted before Stop. The queued audio stays in the ring, so the next
        // Run continues from it.
        Account();
        m_Buffer->Stop();
        m_State = State_Paused;
        return S_OK;
    }
    HRESULT Stop() override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (!m_Buffer)
            return VFW_E_NOT_CONNECTED;
        Account();
        // What was queued but not played is decoded again from the position
        // reached at the next Run.
        SeekFrames(m_PlayedFrames);
        m_State = State_Stopped;
        return S_OK;
    }
    // The timeout is ignored; the state changes only on Run, Pause and Stop.
    HRESULT GetState(LONG, OAFilterState* state) override
    {
        if (!state)
            return E_POINTER;
        *state = m_State;
        return S_OK;
    }

    HRESULT WaitForCompletion(LONG timeout, LONG* code) override
    {
        if (!code)
            return E_POINTER;
        *code = 0;
        std::unique_lock<std::mutex> guard(m_Lock);
        // Waits until Fill reports the end or the graph is being destroyed; a negative timeout
        // waits without limit.
        auto done = [this] { return m_CompletePending || m_Quit; };
        if (timeout < 0)
            m_Changed.wait(guard, done);
        else if (!m_Changed.wait_for(guard, std::chrono::milliseconds(timeout), done))
            return E_ABORT;
        if (!m_CompletePending)
            return E_ABORT;
        // Clearing the flag here reports each end of stream once; a seek also clears it.
        m_CompletePending = false;
        *code = EC_COMPLETE;
        return S_OK;
    }

    // Length in seconds from the file's frame count: 88200 frames at 44100 Hz give 2.0.
    HRESULT get_Duration(REFTIME* length) override
    {
        if (!length)
            return E_POINTER;
        if (!m_File)
            return VFW_E_NOT_CONNECTED;
        *length = static_cast<double>(m_TotalFrames) / m_Rate;
        return S_OK;
    }
    HRESULT put_CurrentPosition(REFTIME time) override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (!m_File)
            return VFW_E_NOT_CONNECTED;
        // Negative times and NaN, which fails every comparison, both become zero.
        if (!(time >= 0.0))
            time = 0.0;
        // Example: 1.5 s at 44100 Hz is frame 66150. A time past the end is clamped to the total
        // frame count, and seeking there ends the stream at the next Fill.
        sf_count_t frame = std::min<sf_count_t>(static_cast<sf_count_t>(time * m_Rate), m_TotalFrames);
        SeekFrames(frame);
        // SeekFrames stopped the buffer, so a running graph is refilled and restarted at once.
        if (m_State == State_Running) {
            Fill();
            m_Buffer->Play(0, 0, DSBPLAY_LOOPING);
        }
        return S_OK;
    }
    HRESULT get_CurrentPosition(REFTIME* time) override
    {
        if (!time)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_Lock);
        if (!m_File)
            return VFW_E_NOT_CONNECTED;
        // Brings m_PlayedFrames up to the play cursor, so the reported time counts only decoded
        // audio already heard.
        Account();
        *time = static_cast<double>(m_PlayedFrames) / m_Rate;
        return S_OK;
    }

    HRESULT put_Volume(LONG volume) override
    {
        // Volume is in hundredths of a decibel, with 0 as full level. It is stored even without a
        // buffer and applied when RenderFile creates one.
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Volume = volume;
        if (m_Buffer)
            m_Buffer->SetVolume(volume);
        return S_OK;
    }
    HRESULT get_Volume(LONG* volume) override
    {
        if (!volume)
            return E_POINTER;
        *volume = m_Volume;
        return S_OK;
    }

private:
    // Releases in reverse order of creation and nulls every pointer, so the destructor releases
    // nothing twice.
    void Close()
    {
        if (m_Buffer)
            m_Buffer->Release();
        if (m_Sound)
            m_Sound->Release();
        if (m_File)
            sf_close(m_File);
        if (m_Stream)
            std::fclose(m_Stream);
        m_Buffer = nullptr;
        m_Sound = nullptr;
        m_File = nullptr;
        m_Stream = nullptr;
    }

    // Moves the decoder and forgets everything queued (under the lock).
    void SeekFrames(sf_count_t frame)
    {
        m_Buffer->Stop();
        m_Buffer->SetCurrentPosition(0);
        // The decoder, write cursor and play cursor all restart together, at frame and ring offset
        // 0, so the counters below stay consistent.
        sf_seek(m_File, frame, SEEK_SET);
        m_DecodedFrames = frame;
        m_PlayedFrames = frame;
        m_WritePos = 0;
        m_LastPlay = 0;
        m_Queued = 0;
        m_RealQueued = 0;
        m_Ended = false;
        // A seek to the end leaves nothing to decode, so the next Fill writes silence and reports
        // completion.
        m_Eof = frame >= m_TotalFrames;
        m_CompletePending = false;
    }

    // Counts what the buffer has played since the last look (under the lock).
    void Account()
    {
        if (!m_Buffer)
            return;
        DWORD play = 0;
        m_Buffer->GetCurrentPosition(&play, nullptr);
        // Distance the play cursor moved around the ring. With size 176400, last 170000 and now
        // 6400, it is (6400 + 176400 − 170000) % 176400 = 12800 bytes.
        DWORD played = (play + m_Size - m_LastPlay) % m_Size;
        m_LastPlay = play;
        // Progress past what was written, into stale bytes, is not counted.
        played = std::min(played, m_Queued);
        m_Queued -= played;
        // Decoded bytes were queued before any trailing silence, so played bytes are charged to
        // them first; only those advance the position.
        DWORD real = std::min(played, m_RealQueued);
        m_RealQueued -= real;
        m_PlayedFrames += real / m_Align;
    }

    // Tops the ring up to half a second ahead (under the lock).
    void Fill()
    {
        Account();
        const DWORD target = m_Size / 2;
        // Example: ring 176400, align 4, nothing queued gives target 88200, and the first chunk is
        // min(22050, 4096) = 4096 frames.
        while (m_Queued + m_Align <= target) {
            DWORD frames = std::min<DWORD>((target - m_Queued) / m_Align, 4096);
            if (frames == 0)
                break;
            // Zeroed first, so a chunk the decoder cannot fill stays silent.
            m_Pcm.assign(static_cast<size_t>(frames) * m_Channels, 0);
            DWORD got = 0;
            if (!m_Eof) {
                m_Decode.resize(static_cast<size_t>(frames) * m_FileChannels);
                sf_count_t n = sf_readf_short(m_File, m_Decode.data(), frames);
                if (n <= 0) {
                    m_Eof = true;
                } else {
                    got = static_cast<DWORD>(n);
                    // Keeps the first m_Channels samples of each decoded frame and drops the rest.
                    for (DWORD i = 0; i < got; ++i)
                        for (int c = 0; c < m_Channels; ++c)
                            m_Pcm[i * m_Channels + c] = m_Decode[i * m_FileChannels + c];
                    m_DecodedFrames += got;
                }
            }
            // After the end, silence keeps the looping buffer from replaying old data.
            const DWORD bytes = (got ? got : frames) * m_Align;
            LPVOID p1 = nullptr, p2 = nullptr;
            DWORD b1 = 0, b2 = 0;
            // Lock returns two regions when the write wraps past the ring's end; the first holds
            // the start of the chunk and the second the rest.
            if (FAILED(m_Buffer->Lock(m_WritePos, bytes, &p1, &b1, &p2, &b2, 0)))
                break;
            const BYTE* src = reinterpret_cast<const BYTE*>(m_Pcm.data());
            std::memcpy(p1, src, b1);
            if (p2)
                std::memcpy(p2, src + b1, b2);
            m_Buffer->Unlock(p1, b1, p2, b2);
            m_WritePos = (m_WritePos + bytes) % m_Size;
            m_Queued += bytes;
            if (got)
                m_RealQueued += bytes;
            if (!got)
                break;
        }
        // The end counts only once every decoded byte has played. Then the buffer stops, the
        // pending flag is set and WaitForCompletion is woken.
        if (m_Eof && m_RealQueued == 0 && !m_Ended) {
            m_Ended = true;
            m_Buffer->Stop();
            m_CompletePending = true;
            m_Changed.notify_all();
        }
    }

    void PumpLoop()
    {
        // The lock is held except while waiting, so Fill never runs alongside a caller's method.
        // The loop passes every 20 ms or when notified.
        std::unique_lock<std::mutex> guard(m_Lock);
        while (!m_Quit) {
            if (m_State == State_Running && !m_Ended)
                Fill();
            m_Changed.wait_for(guard, std::chrono::milliseconds(20));
        }
    }

    std::atomic<ULONG> m_Ref{1};
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::thread m_Pump;
    bool m_Quit = false;

    FILE* m_Stream = nullptr;
    SNDFILE* m_File = nullptr;
    int m_FileChannels = 0;
    int m_Channels = 0;
    DWORD m_Rate = 0;
    DWORD m_Align = 0;
    sf_count_t m_TotalFrames = 0;
    sf_count_t m_DecodedFrames = 0;
    sf_count_t m_PlayedFrames = 0;
    std::vector<short> m_Decode;
    std::vector<short> m_Pcm;

    IDirectSound8* m_Sound = nullptr;
    IDirectSoundBuffer* m_Buffer = nullptr;
    DWORD m_Size = 0;
    DWORD m_WritePos = 0;
    DWORD m_LastPlay = 0;
    // Bytes written ahead of the play cursor, silence included.
    DWORD m_Queued = 0;
    // The part of m_Queued that is decoded audio rather than silence.
    DWORD m_RealQueued = 0;
    bool m_Eof = false;
    // Set when completion has fired; the pump stops filling until a seek clears it.
    bool m_Ended = false;
    bool m_CompletePending = false;
    LONG m_State = State_Stopped;
    LONG m_Volume = 0;
};

}  // namespace

HRESULT WINAPI CoInitialize(LPVOID) { return g_ComCount++ == 0 ? S_OK : S_FALSE; }

VOID WINAPI CoUninitialize(void)
{
    int n = g_ComCount.load();
    // Compare-exchange decrements only a positive count, so extra CoUninitialize calls leave it at
    // zero even when threads race.
    while (n > 0 && !g_ComCount.compare_exchange_weak(n, n - 1)) {
    }
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    if (clsid != CLSID_FilterGraph)
        return REGDB_E_CLASSNOTREG;
    auto* graph = new FilterGraph();
    // The new graph starts with one reference, and a successful QueryInterface adds the caller's.
    // The Release drops the first, so on failure the graph is deleted.
    HRESULT hr = static_cast<IGraphBuilder*>(graph)->QueryInterface(riid, ppv);
    static_cast<IGraphBuilder*>(graph)->Release();
    return hr;
}
