/*
 * Plays a media file through a DirectShow filter graph, with a worker thread that watches for the
 * end of playback to loop or stop it. Init builds the graph and takes its control, event, position
 * and audio interfaces, any of which may end up null; OpenFile then renders the file, and Play,
 * Pause, Resume and Stop drive the graph. m_State is 0 before Init and after Release, 1 when
 * stopped, 2 when playing and 3 when paused. Play and Resume wake the thread and Stop suspends it,
 * while the thread itself stops a track that does not loop at its end. Muting keeps the last
 * volume in percent so unmuting can restore it.
 */
#include "Engine/SoundStreams.h"

#include "Engine/Log.h"
#include "Engine/SoundObject.h"

#include <string>

namespace {

// The path as UTF-16 (wide characters here), at most 260 characters and the
// terminator, as the graph takes it; false when it does not fit or is not
// valid UTF-8 (the multibyte code page of this system).
bool Widen(const char* path, std::wstring& out)
{
    out.clear();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(path);
    while (*p) {
        uint32_t c = *p++;
        // Counts continuation bytes from the lead byte: 110xxxxx gives 1, 1110xxxx 2, 11110xxx 3,
        // and a stray continuation byte or 0xF8 and above is rejected. For 0xC3 0xA9 the lead
        // keeps its low 5 bits (3), then (3 << 6) | 0x29 gives 0xE9.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0)
            return false;
        if (extra)
            c &= (1u << (6 - extra)) - 1;
        for (int i = 0; i < extra; ++i) {
            if ((*p & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (*p++ & 0x3F);
        }
        out += static_cast<wchar_t>(c);
        // Checked after each character, so 260 characters pass and a 261st fails.
        if (out.size() > 260)
            return false;
    }
    return true;
}

}  // namespace

DirectShowObject::~DirectShowObject() { Release(); }

// Stops a playing graph, ends the wait thread, then releases the interfaces in the reverse of the
// order Init took them, leaving the object as it was before Init. The thread is ended before the
// releases because its loop uses the event, position and control interfaces.
void DirectShowObject::Release()
{
    if (m_State == 2 && m_pMediaControl) {
        HRESULT hr = m_pMediaControl->Stop();
        if (FAILED(hr)) {
            LogPrint(&g_Log, "m_pMediaControl->Stop FAILED: %x\n", static_cast<unsigned>(hr));
        } else {
            Rewind();
            m_State = 1;
        }
    }
    // The wait thread polls and ends at its next look (at most 50 ms).
    Terminate();
    SAFE_RELEASE_QF(m_pBasicAudio);
    SAFE_RELEASE_QF(m_pMediaPosition);
    SAFE_RELEASE_QF(m_pMediaEvent);
    SAFE_RELEASE_QF(m_pMediaControl);
    SAFE_RELEASE_QF(m_pGraphBuilder);
    m_State = 0;
}

bool DirectShowObject::Init()
{
    // A second call on a built graph does nothing and reports success.
    if (m_State != 0)
        return true;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&m_pGraphBuilder));
    if (FAILED(hr)) {
        m_pGraphBuilder = nullptr;
        LogPrint(&g_Log, "CoCreateInstance(CLSID_FilterGraph) FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    // A missing interface is logged and left null instead of failing Init; the methods that use
    // one check it first, apart from ReadVolume, whose callers check for it.
    hr = m_pGraphBuilder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pMediaControl));
    if (FAILED(hr)) {
        m_pMediaControl = nullptr;
        LogPrint(&g_Log, "m_pGraphBuilder->QueryInterface(IID_IMediaControl) FAILED: %x\n", static_cast<unsigned>(hr));
    }
    hr = m_pGraphBuilder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_pMediaEvent));
    if (FAILED(hr)) {
        m_pMediaEvent = nullptr;
        LogPrint(&g_Log, "m_pGraphBuilder->QueryInterface(IID_IMediaEvent) FAILED: %x\n", static_cast<unsigned>(hr));
    }
    hr = m_pGraphBuilder->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&m_pMediaPosition));
    if (FAILED(hr)) {
        m_pMediaPosition = nullptr;
        LogPrint(&g_Log, "m_pGraphBuilder->QueryInterface(IID_IMediaPosition) FAILED: %x\n",
                 static_cast<unsigned>(hr));
    }
    hr = m_pGraphBuilder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&m_pBasicAudio));
    if (FAILED(hr)) {
        m_pBasicAudio = nullptr;
        LogPrint(&g_Log, "m_pGraphBuilder->QueryInterface(IID_IBasicAudio) FAILED: %x\n", static_cast<unsigned>(hr));
    }
    // State 1 is reached even if only the graph itself could be made.
    m_State = 1;
    return true;
}

bool DirectShowObject::OpenFile(const char* path)
{
    if (!m_pGraphBuilder)
        return false;
    // A null path is treated as empty; a path that cannot be widened fails with an
    // insufficient-buffer code, logged like a render failure.
    std::wstring wide;
    HRESULT hr = Widen(path ? path : "", wide) ? m_pGraphBuilder->RenderFile(wide.c_str(), nullptr)
                                              : HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    if (FAILED(hr)) {
        LogPrint(&g_Log, "m_pGraphBuilder->RenderFile FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    // If the file has video, its window is kept from showing on its own; a file without video
    // gives no video interface and skips this.
    IVideoWindow* video = nullptr;
    if (SUCCEEDED(m_pGraphBuilder->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&video))) && video) {
        video->put_AutoShow(0);
        video->Release();
    }
    return true;
}

bool DirectShowObject::Play(bool loop)
{
    if (!m_pMediaControl)
        return false;
    // Play on a playing graph stops and rewinds it first, so it starts again from the beginning;
    // from the paused state it runs on from where it was.
    if (m_State == 2)
        Stop();
    HRESULT hr = m_pMediaControl->Run();
    if (FAILED(hr)) {
        LogPrint(&g_Log, "m_pMediaControl->Run FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    // m_Loop and m_State are set only after Run succeeds; the thread reads them to choose between
    // looping and stopping.
    m_Loop = loop;
    m_State = 2;
    // Qualified so that it wakes the thread rather than calling this class's own Resume.
    CThreadT<1>::Resume();
    return true;
}

bool DirectShowObject::Stop()
{
    if (!m_pMediaControl)
        return false;
    // An already stopped graph reports success without being touched.
    if (m_State == 1)
        return true;
    HRESULT hr = m_pMediaControl->Stop();
    if (FAILED(hr)) {
        LogPrint(&g_Log, "m_pMediaControl->Stop FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    Rewind();
    m_State = 1;
    // Parks the wait thread until the next Play or Resume.
    Suspend();
    return true;
}

bool DirectShowObject::Pause()
{
    if (!m_pMediaControl)
        return false;
    HRESULT hr = m_pMediaControl->Pause();
    if (FAILED(hr)) {
        LogPrint(&g_Log, "m_pMediaControl->Pause FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    // The wait thread is not suspended here; its waits keep timing out until play goes on or the
    // thread is ended.
    m_State = 3;
    return true;
}

bool DirectShowObject::Resume()
{
    if (!m_pMediaControl)
        return false;
    HRESULT hr = m_pMediaControl->Run();
    if (FAILED(hr)) {
        LogPrint(&g_Log, "m_pMediaControl->Run FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    m_State = 2;
    CThreadT<1>::Resume();
    return true;
}

bool DirectShowObject::Rewind()
{
    // Returns true whenever the interface exists; a failed seek is only logged.
    if (!m_pMediaPosition)
        return false;
    HRESULT hr = m_pMediaPosition->put_CurrentPosition(0);
    if (FAILED(hr))
        LogPrint(&g_Log, "m_pMediaPosition->put_CurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
    return true;
}

float DirectShowObject::GetPosition()
{
    // Seconds as a REFTIME double, narrowed to float; 0 when the interface is missing.
    if (!m_pMediaPosition)
        return 0.0f;
    REFTIME t = 0;
    HRESULT hr = m_pMediaPosition->get_CurrentPosition(&t);
    if (FAILED(hr))
        LogPrint(&g_Log, "m_pMediaPosition->get_CurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
    return static_cast<float>(t);
}

float DirectShowObject::GetDuration()
{
    if (!m_pMediaPosition)
        return 0.0f;
    REFTIME t = 0;
    HRESULT hr = m_pMediaPosition->get_Duration(&t);
    if (FAILED(hr))
        LogPrint(&g_Log, "m_pMediaPosition->get_Duration FAILED: %x\n", static_cast<unsigned>(hr));
    return static_cast<float>(t);
}

bool DirectShowObject::SetVolume(unsigned percent)
{
    if (!m_pBasicAudio)
        return false;
    // While muted, the new volume is only saved, so unmuting applies it instead of the muted
    // level.
    if (m_Muted) {
        m_SavedVolume = percent;
        return true;
    }
    HRESULT hr = m_pBasicAudio->put_Volume(SoundObject::PercentToDSVolume(percent));
    if (FAILED(hr)) {
        LogPrint(&g_Log, "m_pBasicAudio->put_Volume FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

bool DirectShowObject::ReadVolume(LONG* volume)
{
    HRESULT hr = m_pBasicAudio->get_Volume(volume);
    if (FAILED(hr)) {
        LogPrint(&g_Log, "m_pBasicAudio->get_Volume FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

unsigned DirectShowObject::GetVolume()
{
    if (!m_pBasicAudio)
        return 0;
    LONG v = 0;
    // A failed read is no volume at all, never full volume.
    if (!ReadVolume(&v))
        return 0;
    return SoundObject::DSVolumeToPercent(v);
}

void DirectShowObject::ToggleMute()
{
    if (!m_pBasicAudio)
        return;
    if (!m_Muted) {
        LONG v = 0;
        // When the volume cannot be read, unmuting gives back the last known one.
        if (ReadVolume(&v))
            m_SavedVolume = SoundObject::DSVolumeToPercent(v);
        HRESULT hr = m_pBasicAudio->put_Volume(DSBVOLUME_MIN);
        if (FAILED(hr))
            LogPrint(&g_Log, "m_pBasicAudio->put_Volume FAILED: %x\n", static_cast<unsigned>(hr));
        m_Muted = true;
    } else {
        m_Muted = false;
        m_pBasicAudio->put_Volume(SoundObject::PercentToDSVolume(m_SavedVolume));
    }
}

// Thread body: returns 0 when asked to end or when playback is over, and 1 when there is no event
// interface or a wait fails. Any event other than completion also ends the thread with 0.
DWORD DirectShowObject::Run()
{
    if (!m_pMediaEvent)
        return 1;
    for (;;) {
        LONG code = 0;
        // A short wait instead of an endless one, so that the thread can be
        // asked to end (and to suspend) between waits.
        HRESULT hr = m_pMediaEvent->WaitForCompletion(50, &code);
        if (hr == E_ABORT) {
            // A timeout checks the thread's own signal without waiting; when it reports false the
            // thread ends.
            if (!Wait(0))
                return 0;
            continue;
        }
        if (FAILED(hr)) {
            LogPrint(&g_Log, "m_pMediaEvent->WaitForCompletion FAILED: %x\n", static_cast<unsigned>(hr));
            return 1;
        }
        if (code != EC_COMPLETE)
            return 0;
        // At completion the position goes back to the start, so a looping track plays on from the
        // beginning.
        if (m_pMediaPosition) {
            hr = m_pMediaPosition->put_CurrentPosition(0);
            if (FAILED(hr))
                LogPrint(&g_Log, "m_pMediaPosition->put_CurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
        }
        if (m_Loop)
            continue;
        // A track that does not loop is stopped and rewound unless Stop already put it in state 1;
        // a successful stop also suspends the thread.
        if (m_pMediaControl && m_State != 1) {
            hr = m_pMediaControl->Stop();
            if (FAILED(hr)) {
                LogPrint(&g_Log, "m_pMediaControl->Stop FAILED: %x\n", static_cast<unsigned>(hr));
            } else {
                Rewind();
                m_State = 1;
                Suspend();
            }
        }
        // After a successful stop the state is 1 and the thread ends; a failed stop leaves state
        // 2, so it waits again.
        if (StopRequested() || m_State != 2)
            return 0;
    }
}
