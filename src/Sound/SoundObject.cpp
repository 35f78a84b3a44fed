/*
 * Wraps one static DirectSound buffer that holds a whole decoded wave or Ogg sound, and keeps a
 * registry of every live instance for the all-sound calls. Create builds the buffer through
 * CreateStaticBuffer, fills it once and closes the reader; RestoreBuffers reopens the reader to
 * refill a lost buffer. Volumes are kept as percentages and converted to hundredths of a decibel,
 * optionally mapped into a min–max range. Update, polled through UpdateAll, follows a position
 * source and replays sounds that have repeats left. 3D vectors have y and z swapped on the way in
 * and out.
 */
#include "Engine/SoundObject.h"

#include "Engine/Log.h"
#include "Engine/SoundDevice.h"
#include "Engine/SoundRead.h"

#include <dxerr.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

namespace {

// The constructor adds each instance and the destructor removes it; the registry holds plain
// pointers and owns none of them.
std::vector<SoundObject*> g_AllSounds;
SoundObject::CLoadingProgressHandler* g_ProgressHandler = nullptr;
SoundObject::PositionReader g_PositionReader = nullptr;

// Each Read asks for at most this many bytes, and the progress handler is called after every one.
const UINT kFillRequest = 100000;
// A lost buffer that cannot be restored within about a second is left lost.
const int kMaxRestoreAttempts = 100;

// Swaps y and z, matching the listener setup in the device code.
D3DVECTOR SwappedD3D(const D3DXVECTOR3& v)
{
    D3DVECTOR r;
    r.x = v.x;
    r.y = v.z;
    r.z = v.y;
    return r;
}

}  // namespace

SoundObject::SoundObject()
{
    // dwSize is set up front so the struct can be passed to the buffer's 3D calls.
    m_3DParams.dwSize = sizeof(DS3DBUFFER);
    g_AllSounds.push_back(this);
}

SoundObject::~SoundObject()
{
    delete m_pReader;
    SAFE_RELEASE_QF(m_p3DBuffer);
    SAFE_RELEASE_QF(m_pDSBuffer);
    g_AllSounds.erase(std::remove(g_AllSounds.begin(), g_AllSounds.end(), this), g_AllSounds.end());
}

const std::vector<SoundObject*>& SoundObject::GetAll() { return g_AllSounds; }

LONG SoundObject::PercentToDSVolume(unsigned percent)
{
    if (percent == 0)
        return DSBVOLUME_MIN;
    // Uses 5000 × log10(p / 100) rounded to the nearest value. Example: 50% gives 5000 ×
    // log10(0.5) = -1505.15, and floor(-1505.15 + 0.5) = -1505; 100% gives 0.
    return static_cast<LONG>(std::floor(5000.0 * std::log10(percent / 100.0) + 0.5));
}

unsigned SoundObject::DSVolumeToPercent(LONG volume)
{
    if (volume <= DSBVOLUME_MIN)
        return 0;
    // The inverse of PercentToDSVolume: -1505 gives 100 × 10^(-0.301) ≈ 50.0, which rounds to 50.
    return static_cast<unsigned>(std::floor(100.0 * std::pow(10.0, volume / 5000.0) + 0.5));
}

unsigned SoundObject::MapVolume(unsigned percent) const
{
    if (m_MinVolume == 0 && m_MaxVolume == 100)
        return percent;
    // Maps 0..100 linearly onto min..max and truncates. Example: min 20, max 80, 50% gives 0.5 ×
    // 60 + 20 = 50. Results below zero become 0.
    float mapped = static_cast<float>(percent) * 0.01f * static_cast<float>(static_cast<int>(m_MaxVolume) -
                                                                             static_cast<int>(m_MinVolume)) +
                   static_cast<float>(m_MinVolume);
    return mapped > 0.0f ? static_cast<unsigned>(mapped) : 0u;
}

HRESULT SoundObject::Create(UINT resourceNumber, const char* name, int readerKind, bool is3D, bool frequencyControl)
{
    if (!g_pDS) {
        LogPrint(&g_Log, "  SoundObject error: No DirectSound interface\n");
        return E_FAIL;
    }
    HRESULT hr = CreateStaticBuffer(resourceNumber, name, readerKind, is3D, frequencyControl);
    if (FAILED(hr))
        return hr;
    FillBuffer();
    GetCaps();
    // The reader is closed once the data is in the buffer; RestoreBuffers reopens it from the
    // stored resource number and name.
    if (m_pReader)
        m_pReader->Close();
    // A null or empty name becomes "Sound id N", replacing the source name CreateStaticBuffer may
    // have set.
    if (!name || !*name) {
        char text[64];
        std::snprintf(text, sizeof(text), "Sound id %u", resourceNumber);
        m_Name = text;
    } else {
        m_Name = name;
    }
    return S_OK;
}

HRESULT SoundObject::CreateStaticBuffer(UINT resourceNumber, const char* name, int readerKind, bool is3D,
                                        bool frequencyControl)
{
    // The listener is required as well as the device. Any earlier reader and buffers are dropped
    // before the new ones are made.
    if (!g_pDS || !g_pDSListener) {
        LogPrint(&g_Log, "  SoundObject::CreateStaticBuffer error: No DirectSoundListener interface\n");
        return E_FAIL;
    }
    delete m_pReader;
    m_pReader = nullptr;
    SAFE_RELEASE_QF(m_p3DBuffer);
    SAFE_RELEASE_QF(m_pDSBuffer);
    // Reader kind 0 is wave and 1 is Ogg; any other value returns E_FAIL with no reader left.
    if (readerKind == 0)
        m_pReader = new CWaveSoundRead();
    else if (readerKind == 1)
        m_pReader = new COggSoundRead();
    else
        return E_FAIL;
    m_ResourceNumber = resourceNumber;
    m_SourceName = name ? name : "";
    m_ReaderKind = readerKind;
    // A name is set this early so the error logs below have one to print.
    if (m_Name.empty())
        m_Name = m_SourceName;
    HRESULT hr = m_pReader->Open(resourceNumber, name);
    if (FAILED(hr))
        return hr;

    WAVEFORMATEX format = m_pReader->GetFormat();
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(DSBUFFERDESC);
    desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS;
    if (is3D)
        desc.dwFlags |= DSBCAPS_CTRL3D;
    if (frequencyControl)
        desc.dwFlags |= DSBCAPS_CTRLFREQUENCY;
    // The buffer is sized to the whole decoded sound, so it is filled once and never streamed.
    desc.dwBufferBytes = m_pReader->GetSize();
    desc.lpwfxFormat = &format;
    desc.guid3DAlgorithm = DS3DALG_DEFAULT;
    hr = g_pDS->CreateSoundBuffer(&desc, &m_pDSBuffer, nullptr);
    if (FAILED(hr)) {
        m_pDSBuffer = nullptr;
        LogPrint(&g_Log, "  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer for %s returned %s\n",
                 m_Name.c_str(), DXGetErrorString(hr));
        return hr;
    }
    m_BufferSize = desc.dwBufferBytes;
    // Example: 176400 bytes of 16-bit stereo at 44100 Hz (176400 bytes/s) give 1.0 s. A zero rate
    // gives 0 rather than a division by zero.
    m_Duration = format.nAvgBytesPerSec ? static_cast<float>(m_BufferSize) / format.nAvgBytesPerSec : 0.0f;
    m_Frequency = format.nSamplesPerSec;
    if (frequencyControl)
        m_pDSBuffer->GetFrequency(&m_Frequency);
    if (is3D) {
        // DS_NO_VIRTUALIZATION is a success code from CreateSoundBuffer, so it is only logged as a
        // warning.
        if (hr == DS_NO_VIRTUALIZATION)
            LogPrint(&g_Log, "  SoundObject::CreateStaticBuffer warning: CreateSoundBuffer returned DS_NO_VIRTUALIZATION\n");
        hr = m_pDSBuffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&m_p3DBuffer));
        if (FAILED(hr)) {
            m_p3DBuffer = nullptr;
            LogPrint(&g_Log, "  SoundObject::CreateStaticBuffer error: QueryInterface for %s returned %s\n",
                     m_Name.c_str(), DXGetErrorString(hr));
            return hr;
        }
        m_3DParams.dwSize = sizeof(DS3DBUFFER);
        hr = m_p3DBuffer->GetAllParameters(&m_3DParams);
        if (FAILED(hr))
            LogPrint(&g_Log, "  SoundObject::CreateStaticBuffer error: GetAllParameters for %s returned %s\n",
                     m_Name.c_str(), DXGetErrorString(hr));
        // The parameters read back from the buffer are written again with the mode forced to
        // normal.
        m_3DParams.dwMode = DS3DMODE_NORMAL;
        hr = m_p3DBuffer->SetAllParameters(&m_3DParams, DS3D_IMMEDIATE);
        if (FAILED(hr))
            LogPrint(&g_Log, "  SoundObject::CreateStaticBuffer error: SetAllParameters for %s returned %s\n",
                     m_Name.c_str(), DXGetErrorString(hr));
    }
    return S_OK;
}

HRESULT SoundObject::FillBuffer()
{
    if (!m_pDSBuffer || !m_pReader)
        return E_FAIL;
    const UINT size = m_BufferSize;
    // The array is zero-initialized, so a short read leaves silence. A size of 0 still allocates
    // one byte.
    std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[size ? size : 1]());
    if (!data)
        return E_OUTOFMEMORY;
    UINT total = 0;
    while (total < size) {
        UINT got = 0;
        HRESULT hr = m_pReader->Read(std::min(kFillRequest, size - total), data.get() + total, &got);
        if (g_ProgressHandler)
            g_ProgressHandler->OnLoadingProgress(0, 0);
        if (FAILED(hr))
            return hr;
        // A reader that ends before its announced size leaves silence behind.
        if (got == 0)
            break;
        total += got;
    }
    // The reader is rewound so a later fill starts from the beginning.
    m_pReader->Reset();
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD b1 = 0, b2 = 0;
    HRESULT hr = m_pDSBuffer->Lock(0, size, &p1, &b1, &p2, &b2, 0);
    if (FAILED(hr)) {
        LogPrint(&g_Log, "  SoundObject::FillBuffer error: m_pDSBuffer->Lock for %s returned %s\n", m_Name.c_str(),
                 DXGetErrorString(hr));
        return hr;
    }
    // Both parts returned by Lock are copied in order, so the data fits whether the locked region
    // comes back as one piece or two.
    std::memcpy(p1, data.get(), b1);
    if (p2 && b2)
        std::memcpy(p2, data.get() + b1, b2);
    m_pDSBuffer->Unlock(p1, b1, p2, b2);
    return S_OK;
}

// Returns 0 when there is no buffer or it is not lost. Restore is retried every 10 ms while it
// reports DSERR_BUFFERLOST, up to kMaxRestoreAttempts; any other error returns at once. After a
// restore the reader is reopened and the whole buffer is filled again.
HRESULT SoundObject::RestoreBuffers()
{
    if (!m_pDSBuffer)
        return 0;
    DWORD status = 0;
    HRESULT hr = m_pDSBuffer->GetStatus(&status);
    if (FAILED(hr)) {
        LogPrint(&g_Log, "  SoundObject::RestoreBuffers error: m_pDSBuffer->GetStatus for %s returned %s\n",
                 m_Name.c_str(), DXGetErrorString(hr));
        return hr;
    }
    if (!(status & DSBSTATUS_BUFFERLOST))
        return 0;
    int attempts = 0;
    for (;;) {
        hr = m_pDSBuffer->Restore();
        if (SUCCEEDED(hr))
            break;
        if (hr != DSERR_BUFFERLOST || ++attempts >= kMaxRestoreAttempts)
            return hr;
        Sleep(10);
    }
    // The reader was closed after the first fill: open it again for the refill.
    if (!m_pReader)
        return E_FAIL;
    hr = m_pReader->Open(m_ResourceNumber, m_SourceName.c_str());
    if (FAILED(hr))
        return hr;
    hr = FillBuffer();
    m_pReader->Close();
    return FAILED(hr) ? hr : 0;
}

HRESULT SoundObject::PlayBuffer(bool loop)
{
    return StartBuffer(loop ? DSBPLAY_LOOPING : 0, 1);
}

HRESULT SoundObject::PlayBufferRepeat(unsigned count)
{
    return StartBuffer(0, count);
}

// Plays from the start: a buffer already playing is rewound and keeps its
// flags and repeat count; a stopped one starts with the ones given.
HRESULT SoundObject::StartBuffer(DWORD playFlags, unsigned repeatCount)
{
    if (!m_pDSBuffer)
        return E_FAIL;
    // A lost buffer is restored and refilled before playing; otherwise Play would fail.
    HRESULT hr = RestoreBuffers();
    if (FAILED(hr))
        return hr;
    DWORD status = 0;
    hr = m_pDSBuffer->GetStatus(&status);
    if (FAILED(hr)) {
        LogPrint(&g_Log, "  SoundObject::PlayBuffer error: m_pDSBuffer->GetStatus for %s returned %s\n",
                 m_Name.c_str(), DXGetErrorString(hr));
        return hr;
    }
    if (status & DSBSTATUS_PLAYING) {
        m_pDSBuffer->SetCurrentPosition(0);
    } else {
        hr = m_pDSBuffer->Play(0, 0, playFlags);
        if (FAILED(hr))
            return hr;
        // The repeat count is stored only on a fresh start, and Update then uses it.
        m_RepeatCount = repeatCount;
    }
    m_Playing = true;
    return 0;
}

HRESULT SoundObject::Stop()
{
    if (!m_pDSBuffer)
        return E_FAIL;
    HRESULT hr = m_pDSBuffer->Stop();
    if (FAILED(hr))
        return hr;
    m_Playing = false;
    return m_pDSBuffer->SetCurrentPosition(0);
}

bool SoundObject::IsPlaying()
{
    if (!m_pDSBuffer)
        return false;
    DWORD status = 0;
    if (FAILED(m_pDSBuffer->GetStatus(&status)))
        return false;
    return (status & DSBSTATUS_PLAYING) != 0;
}

void SoundObject::Update()
{
    // When the position reader reports success, the sound takes its source's position, sent to the
    // 3D buffer with y and z swapped.
    if (m_PositionSource && g_PositionReader) {
        D3DXVECTOR3 p;
        if (g_PositionReader(m_PositionSource, &p)) {
            m_Position = p;
            if (m_p3DBuffer)
                m_p3DBuffer->SetPosition(p.x, p.z, p.y, DS3D_IMMEDIATE);
        }
    }
    // Repeats are handled only after the buffer stops. Example: count 3 plays, replays with 2,
    // replays with 1, then drops to 0 and stops, for three plays in all.
    if (m_RepeatCount == 0 || IsPlaying())
        return;
    unsigned was = m_RepeatCount--;
    if (was == 1)
        return;
    PlayBufferRepeat(m_RepeatCount);
}

void SoundObject::UpdateAll()
{
    // Polls every registered sound in the order it was created.
    for (size_t i = 0; i < g_AllSounds.size(); ++i)
        g_AllSounds[i]->Update();
}

HRESULT SoundObject::SetVolume(unsigned percent)
{
    // m_Volume is stored before any check, so unmuting and SetMaxVolume can apply it again. While
    // muted, E_FAIL is returned and the buffer keeps its minimum level.
    m_Volume = percent;
    if (!m_pDSBuffer)
        return E_FAIL;
    unsigned mapped = MapVolume(percent);
    if (m_Muted)
        return E_FAIL;
    HRESULT hr = m_pDSBuffer->SetVolume(PercentToDSVolume(mapped));
    if (FAILED(hr))
        LogPrint(&g_Log, "  SoundObject::SetVolume error: SetVolume for %s returned %s\n", m_Name.c_str(),
                 DXGetErrorString(hr));
    return hr;
}

unsigned SoundObject::GetVolume()
{
    if (!m_pDSBuffer)
        return 0;
    LONG v = 0;
    HRESULT hr = m_pDSBuffer->GetVolume(&v);
    if (FAILED(hr)) {
        LogPrint(&g_Log, "  SoundObject::GetVolume error: GetVolume for %s returned %s\n", m_Name.c_str(),
                 DXGetErrorString(hr));
        return 0;
    }
    // Reads the buffer's actual level, so the result reflects the mapping and muting, not m_Volume
    // itself; a muted sound reads 0.
    return DSVolumeToPercent(v);
}

void SoundObject::SetMaxVolume(unsigned percent)
{
    // Setting a maximum also resets the minimum to 0 and applies the stored volume again through
    // the new range.
    m_MinVolume = 0;
    m_MaxVolume = percent;
    SetVolume(m_Volume);
}

HRESULT SoundObject::ToggleMute()
{
    // Unmuting applies the stored volume again through SetVolume; muting sets the minimum level
    // directly.
    if (m_Muted) {
        m_Muted = false;
        return SetVolume(m_Volume);
    }
    HRESULT hr = S_OK;
    if (m_pDSBuffer)
        hr = m_pDSBuffer->SetVolume(DSBVOLUME_MIN);
    m_Muted = true;
    return hr;
}

size_t SoundObject::ToggleMuteAll()
{
    // Each sound flips its own mute state, so sounds that were in different states stay in
    // different states.
    for (SoundObject* s : g_AllSounds)
        s->ToggleMute();
    return g_AllSounds.size();
}

HRESULT SoundObject::SetObjectProperties(const D3DXVECTOR3& position, const D3DXVECTOR3& velocity, float minDistance,
                                         float maxDistance)
{
    m_Position = position;
    m_3DParams.vPosition = SwappedD3D(position);
    m_3DParams.vVelocity = SwappedD3D(velocity);
    // The minimum distance is kept at least FLT_EPSILON so it is never zero or negative. The
    // values are stored even without a 3D buffer.
    m_3DParams.flMinDistance = std::max(minDistance, FLT_EPSILON);
    m_3DParams.flMaxDistance = maxDistance;
    if (!m_p3DBuffer)
        return E_FAIL;
    HRESULT hr = m_p3DBuffer->SetAllParameters(&m_3DParams, DS3D_IMMEDIATE);
    if (FAILED(hr))
        LogPrint(&g_Log, "  SoundObject::SetObjectProperties error: SetAllParameters for %s returned %s\n",
                 m_Name.c_str(), DXGetErrorString(hr));
    return hr;
}

HRESULT SoundObject::SetObjectProperties(float minDistance, float maxDistance)
{
    // This overload keeps the buffer's current position and velocity and changes only the
    // distances.
    if (m_p3DBuffer) {
        m_p3DBuffer->GetPosition(&m_3DParams.vPosition);
        m_p3DBuffer->GetVelocity(&m_3DParams.vVelocity);
    }
    m_3DParams.flMinDistance = std::max(minDistance, FLT_EPSILON);
    m_3DParams.flMaxDistance = maxDistance;
    if (!m_p3DBuffer)
        return E_FAIL;
    HRESULT hr = m_p3DBuffer->SetAllParameters(&m_3DParams, DS3D_IMMEDIATE);
    if (FAILED(hr))
        LogPrint(&g_Log, "  SoundObject::SetObjectProperties error: SetAllParameters for %s returned %s\n",
                 m_Name.c_str(), DXGetErrorString(hr));
    return hr;
}

void SoundObject::SetPositionSource(Object* source)
{
    // A null source is ignored; otherwise Update runs at once so the position applies before the
    // next poll.
    if (!source)
        return;
    m_PositionSource = source;
    Update();
}

SoundObject* SoundObject::FindByPositionSource(Object* source)
{
    // Returns the first registered sound that follows the given source.
    for (SoundObject* s : g_AllSounds)
        if (s->m_PositionSource == source)
            return s;
    return nullptr;
}

void SoundObject::UpdatePosition()
{
    if (m_PositionSource && g_PositionReader) {
        D3DXVECTOR3 p;
        if (g_PositionReader(m_PositionSource, &p))
            m_Position = p;
    }
    // m_Position is pushed even when the position reader fails, so the last known position is
    // kept.
    if (m_p3DBuffer)
        m_p3DBuffer->SetPosition(m_Position.x, m_Position.z, m_Position.y, DS3D_IMMEDIATE);
}

void SoundObject::SetLoadingProgressHandler(CLoadingProgressHandler* handler) { g_ProgressHandler = handler; }
void SoundObject::SetPositionReader(PositionReader reader) { g_PositionReader = reader; }

DSBCAPS SoundObject::GetCaps()
{
    DSBCAPS caps = {};
    caps.dwSize = sizeof(DSBCAPS);
    if (m_pDSBuffer)
        m_pDSBuffer->GetCaps(&caps);
    return caps;
}

bool SoundObject::IsSoftwareBuffer()
{
    if (!m_pDSBuffer)
        return false;
    // A buffer that is not located in hardware counts as software.
    return !(GetCaps().dwFlags & DSBCAPS_LOCHARDWARE);
}

DWORD SoundObject::GetFrequency()
{
    DWORD f = 0;
    if (m_pDSBuffer)
        m_pDSBuffer->GetFrequency(&f);
    return f;
}

HRESULT SoundObject::SetFrequency(DWORD frequency)
{
    if (!m_pDSBuffer)
        return E_FAIL;
    const DSCAPS& caps = GetSoundDeviceCaps();
    // Frequencies are clamped to the device's range from the cached caps; without cached caps (no
    // device setup) no clamp applies.
    if (caps.dwMaxSecondarySampleRate) {
        frequency = std::max(frequency, caps.dwMinSecondarySampleRate);
        frequency = std::min(frequency, caps.dwMaxSecondarySampleRate);
    }
    return m_pDSBuffer->SetFrequency(frequency);
}

void SoundObject::SetPosition(const D3DXVECTOR3& v)
{
    m_Position = v;
    if (m_p3DBuffer)
        m_p3DBuffer->SetPosition(v.x, v.z, v.y, DS3D_IMMEDIATE);
}

D3DXVECTOR3 SoundObject::GetPosition()
{
    D3DVECTOR v = {};
    if (!m_p3DBuffer || FAILED(m_p3DBuffer->GetPosition(&v)))
        return D3DXVECTOR3(0, 0, 0);
    // y and z are swapped back into engine order; the result is zero with no 3D buffer or when the
    // call fails.
    return D3DXVECTOR3(v.x, v.z, v.y);
}

D3DXVECTOR3 SoundObject::GetVelocity()
{
    D3DVECTOR v = {};
    if (!m_p3DBuffer || FAILED(m_p3DBuffer->GetVelocity(&v)))
        return D3DXVECTOR3(0, 0, 0);
    return D3DXVECTOR3(v.x, v.z, v.y);
}

void SoundObject::SetVelocity(const D3DXVECTOR3& v)
{
    if (m_p3DBuffer)
        m_p3DBuffer->SetVelocity(v.x, v.z, v.y, DS3D_IMMEDIATE);
}

void SoundObject::SetConeAngles(DWORD inside, DWORD outside)
{
    if (m_p3DBuffer)
        m_p3DBuffer->SetConeAngles(inside, outside, DS3D_IMMEDIATE);
}

DS3DBUFFER SoundObject::Get3DParameters()
{
    DS3DBUFFER p = {};
    p.dwSize = sizeof(DS3DBUFFER);
    if (m_p3DBuffer)
        m_p3DBuffer->GetAllParameters(&p);
    return p;
}

void SoundObject::SetDistances(const DS3DBUFFER& params)
{
    // Only the two distances are taken from params; its other fields are ignored.
    if (!m_p3DBuffer)
        return;
    m_p3DBuffer->SetMinDistance(params.flMinDistance, DS3D_IMMEDIATE);
    m_p3DBuffer->SetMaxDistance(params.flMaxDistance, DS3D_IMMEDIATE);
}
