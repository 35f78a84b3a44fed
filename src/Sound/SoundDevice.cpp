/*
 * Creates the process-wide DirectSound device, its primary buffer and 3D listener, and keeps them
 * in globals that other sound code reads, g_pDS above all. InitDirectSound performs this setup at
 * most once until ReleaseDirectSound undoes it and clears the gate. Device caps, listener
 * parameters and the primary volume are cached in file-scope state. The listener setters and the
 * mute toggle update that cached state. Listener vectors have their y and z swapped, in the same
 * way as buffer positions in the sound objects.
 */
#include "Engine/SoundDevice.h"

#include "Engine/Log.h"

#include <dxerr.h>
#include <objbase.h>

// These stay null until the matching step of InitDevice succeeds; sound objects and streams refuse
// to build buffers without them.
LPDIRECTSOUND8 g_pDS = nullptr;
LPDIRECTSOUNDBUFFER g_pDSBPrimary = nullptr;
LPDIRECTSOUND3DLISTENER8 g_pDSListener = nullptr;

namespace {

// Caps are cached at setup, so GetSoundDeviceCaps, used when clamping frequencies, needs no device
// call.
DSCAPS g_Caps = {};
// A mirror of the listener parameters: filled from the device at setup, then changed by the
// setters below.
DS3DLISTENER g_Listener = {};
// The primary volume as found at setup; unmuting and release restore this value.
LONG g_PrimaryVolume = 0;
bool g_PrimaryMuted = false;
// The step InitDirectSound last ended with: 0 when everything was made.
HRESULT g_InitResult = S_OK;
// Set once InitDirectSound has run; cleared by ReleaseDirectSound.
bool g_InitAttempted = false;

// Only logs each output device; returning TRUE lets the enumeration continue.
BOOL CALLBACK EnumerateDevice(LPGUID, LPCSTR description, LPCSTR module, LPVOID)
{
    LogPrint(&g_Log, " Sound device: %s\n", description ? description : "");
    LogPrint(&g_Log, " Device module: %s\n", module ? module : "");
    return TRUE;
}

// Each step depends on the one before, and the first failure returns its HRESULT. Objects made
// before that failure stay in the globals until ReleaseDirectSound releases them.
HRESULT InitDevice(HWND hWnd)
{
    // Paired with the CoUninitialize in ReleaseDirectSound.
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) {
        LogPrint(&g_Log, "  InitDirectSound error: CoInitialize returned %s\n", DXGetErrorString(hr));
        return hr;
    }
    DirectSoundEnumerateA(EnumerateDevice, nullptr);
    // A null GUID selects the default playback device.
    hr = DirectSoundCreate8(nullptr, &g_pDS, nullptr);
    if (FAILED(hr)) {
        g_pDS = nullptr;
        LogPrint(&g_Log, "  InitDirectSound error: DirectSoundCreate8 returned %s\n", DXGetErrorString(hr));
        return hr;
    }
    g_Caps = GetSoundDeviceBufferCaps();
    LogPrint(&g_Log, " Sound device parameters:\n");
    static const struct {
        DWORD flag;
        const char* text;
    } kFlags[] = {
        {DSCAPS_EMULDRIVER, "  is being emulated through the waveform-audio functions\n"},
        {DSCAPS_PRIMARY16BIT, "  supports primary sound buffers with 16-bit samples\n"},
        {DSCAPS_PRIMARYSTEREO, "  supports stereo primary buffers\n"},
        {DSCAPS_SECONDARY16BIT, "  supports hardware-mixed secondary sound buffers with 16-bit samples\n"},
        {DSCAPS_SECONDARYSTEREO, "  supports hardware-mixed stereo secondary buffers\n"},
    };
    for (const auto& f : kFlags)
        if (g_Caps.dwFlags & f.flag)
            LogPrint(&g_Log, "%s", f.text);
    LogPrint(&g_Log, "  supports sample rates from %u Hz to %u Hz\n", g_Caps.dwMinSecondarySampleRate,
             g_Caps.dwMaxSecondarySampleRate);
    LogPrint(&g_Log, "  number of unallocated static buffers %u\n", g_Caps.dwFreeHwMixingStaticBuffers);
    LogPrint(&g_Log, "  maximum number of static buffers %u\n", g_Caps.dwMaxHwMixingStaticBuffers);
    LogPrint(&g_Log, "  number of unallocated 3-D buffers %u\n", g_Caps.dwFreeHw3DStaticBuffers);
    LogPrint(&g_Log, "  maximum number of static 3-D buffers %u\n", g_Caps.dwMaxHw3DStaticBuffers);
    LogPrint(&g_Log, "%s\n", GetSoundDeviceSpeakerConfig().c_str());

    // Priority level is required before the primary buffer's format can be set below.
    hr = g_pDS->SetCooperativeLevel(hWnd, DSSCL_PRIORITY);
    if (FAILED(hr)) {
        LogPrint(&g_Log, "  InitDirectSound error: SetCooperativeLevel returned %s\n", DXGetErrorString(hr));
        return hr;
    }
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(DSBUFFERDESC);
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
    // The first try asks for volume control too. The fallback drops only that flag, so a device
    // that refuses it still gets a primary buffer with 3D control and therefore a listener.
    hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
    if (FAILED(hr)) {
        LogPrint(&g_Log, "  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned %s\n",
                 DXGetErrorString(hr));
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
        hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
        if (FAILED(hr)) {
            g_pDSBPrimary = nullptr;
            LogPrint(&g_Log, "  InitDirectSound error: CreateSoundBuffer returned %s\n", DXGetErrorString(hr));
            return hr;
        }
    }
    // The listener is obtained from the primary buffer, which is why both attempts request
    // DSBCAPS_CTRL3D.
    hr = g_pDSBPrimary->QueryInterface(IID_IDirectSound3DListener8, reinterpret_cast<void**>(&g_pDSListener));
    if (FAILED(hr)) {
        g_pDSListener = nullptr;
        LogPrint(&g_Log, "  InitDirectSound error: QueryInterface( IID_IDirectSound3DListener8 ) returned %s\n",
                 DXGetErrorString(hr));
        return hr;
    }
    g_Listener.dwSize = sizeof(DS3DLISTENER);
    g_pDSListener->GetAllParameters(&g_Listener);

    // 16-bit stereo at 44100 Hz: block align 2 channels × 2 bytes = 4, and 44100 × 4 = 176400
    // bytes per second.
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.nAvgBytesPerSec = 176400;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    hr = g_pDSBPrimary->SetFormat(&format);
    if (FAILED(hr)) {
        LogPrint(&g_Log, "  InitDirectSound error: SetFormat returned %s\n", DXGetErrorString(hr));
        return hr;
    }
    g_pDSBPrimary->GetVolume(&g_PrimaryVolume);
    return S_OK;
}

}  // namespace

HRESULT InitDirectSound(HWND hWnd)
{
    // The application may ask again for the music after the scene sounds'
    // attempt; a device that exists already is never made twice (that would
    // leak the first and orphan every buffer made on it).
    // A machine without an output device is not asked again either: the
    // failure is logged once and the program stays silent.
    if (g_pDS || g_InitAttempted)
        return g_InitResult;
    g_InitAttempted = true;
    g_InitResult = InitDevice(hWnd);
    return g_InitResult;
}

// Restores the primary volume if it is muted, releases the buffer, the listener and the device,
// then closes COM. It clears the cached caps and the gate so a later InitDirectSound tries again,
// and always returns 0.
HRESULT ReleaseDirectSound()
{
    if (g_PrimaryMuted && g_pDSBPrimary) {
        g_pDSBPrimary->SetVolume(g_PrimaryVolume);
        g_PrimaryMuted = false;
    }
    LogPrint(&g_Log, " Release g_pDSBPrimary\n");
    SAFE_RELEASE_QF(g_pDSBPrimary);
    LogPrint(&g_Log, " Release g_pDSListener\n");
    SAFE_RELEASE_QF(g_pDSListener);
    LogPrint(&g_Log, " Release g_pDS\n");
    SAFE_RELEASE_QF(g_pDS);
    CoUninitialize();
    g_Caps = DSCAPS{};
    g_InitResult = S_OK;
    g_InitAttempted = false;
    return 0;
}

// Queries the live device rather than the cache; with no device, or on failure, the result is a
// zeroed struct with only dwSize set.
DSCAPS GetSoundDeviceBufferCaps()
{
    DSCAPS caps = {};
    caps.dwSize = sizeof(DSCAPS);
    if (!g_pDS)
        return caps;
    HRESULT hr = g_pDS->GetCaps(&caps);
    if (FAILED(hr))
        LogPrint(&g_Log, "  GetSoundDeviceBufferCaps error: GetCaps returned %s\n", DXGetErrorString(hr));
    return caps;
}

const DSCAPS& GetSoundDeviceCaps() { return g_Caps; }

std::string GetSoundDeviceSpeakerConfig()
{
    static const char* const kUnknown = "unknown speaker config";
    if (!g_pDS)
        return kUnknown;
    DWORD config = 0;
    HRESULT hr = g_pDS->GetSpeakerConfig(&config);
    if (FAILED(hr)) {
        LogPrint(&g_Log, "  GetSoundDeviceSpeakerConfig error: GetSpeakerConfig returned %s\n",
                 DXGetErrorString(hr));
        return kUnknown;
    }
    // DSSPEAKER_CONFIG extracts the arrangement; the geometry part is examined only for stereo,
    // the one case that appends a second line.
    switch (DSSPEAKER_CONFIG(config)) {
    case DSSPEAKER_DIRECTOUT:
        return "The audio is passed through directly, without being configured for speakers.";
    case DSSPEAKER_HEADPHONE:
        return "The audio is played through headphones.";
    case DSSPEAKER_MONO:
        return "The audio is played through a single speaker.";
    case DSSPEAKER_QUAD:
        return "The audio is played through quadraphonic speakers.";
    case DSSPEAKER_STEREO: {
        std::string text = "The audio is played through stereo speakers.\n";
        switch (DSSPEAKER_GEOMETRY(config)) {
        case DSSPEAKER_GEOMETRY_MIN:
            text += "The speakers are directed over an arc of 5 degrees.";
            break;
        case DSSPEAKER_GEOMETRY_NARROW:
            text += "The speakers are directed over an arc of 10 degrees.";
            break;
        case DSSPEAKER_GEOMETRY_WIDE:
            text += "The speakers are directed over an arc of 20 degrees.";
            break;
        case DSSPEAKER_GEOMETRY_MAX:
            text += "The speakers are directed over an arc of 180 degrees.";
            break;
        default:
            break;
        }
        return text;
    }
    case DSSPEAKER_SURROUND:
        return "The audio is played through surround speakers.";
    case DSSPEAKER_5POINT1:
        return "The audio is played through a speaker arrangement of five surround speakers with a subwoofer.";
    case DSSPEAKER_7POINT1:
        return "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer.";
    default:
        return kUnknown;
    }
}

HRESULT SetRolloffFactor(float factor)
{
    if (!g_pDSListener)
        return E_FAIL;
    HRESULT hr = g_pDSListener->SetRolloffFactor(factor, DS3D_IMMEDIATE);
    if (FAILED(hr))
        LogPrint(&g_Log, "  SetRolloffFactor error: SetRolloffFactor returned %s\n", DXGetErrorString(hr));
    // The mirror takes the new factor even when the device call failed.
    g_Listener.flRolloffFactor = factor;
    return hr;
}

HRESULT SetDistanceFactor(float factor)
{
    if (!g_pDSListener)
        return E_FAIL;
    HRESULT hr = g_pDSListener->SetDistanceFactor(factor, DS3D_IMMEDIATE);
    if (FAILED(hr))
        LogPrint(&g_Log, "  SetDistanceFactor error: SetDistanceFactor returned %s\n", DXGetErrorString(hr));
    g_Listener.flDistanceFactor = factor;
    return hr;
}

float GetDistanceFactor()
{
    // Reads from the device, not from the mirror, and returns 0 when there is no listener or the
    // call fails.
    if (!g_pDSListener)
        return 0.0f;
    float factor = 0.0f;
    HRESULT hr = g_pDSListener->GetDistanceFactor(&factor);
    if (FAILED(hr)) {
        LogPrint(&g_Log, "  GetDistanceFactor error: GetDistanceFactor returned %s\n", DXGetErrorString(hr));
        return 0.0f;
    }
    return factor;
}

void ToggleMutePrimary()
{
    // Alternates between the minimum level and the volume saved at setup; only the flag records
    // which one is set.
    if (!g_pDSBPrimary)
        return;
    if (!g_PrimaryMuted) {
        g_pDSBPrimary->SetVolume(DSBVOLUME_MIN);
        g_PrimaryMuted = true;
    } else {
        g_pDSBPrimary->SetVolume(g_PrimaryVolume);
        g_PrimaryMuted = false;
    }
}

DS3DLISTENER& GetListenerParameters() { return g_Listener; }

HRESULT SetListenerFromCamera(const D3DVECTOR& position, const D3DVECTOR& front, const D3DVECTOR& top)
{
    if (!g_pDSListener)
        return E_FAIL;
    // Swaps y and z of each vector, the same way the sound objects do for buffer positions.
    auto swap = [](const D3DVECTOR& v) {
        D3DVECTOR r;
        r.x = v.x;
        r.y = v.z;
        r.z = v.y;
        return r;
    };
    g_Listener.dwSize = sizeof(DS3DLISTENER);
    g_Listener.vPosition = swap(position);
    // Zero velocity and a Doppler factor of 0 leave listener movement without any Doppler shift.
    g_Listener.vVelocity = D3DVECTOR{0, 0, 0};
    g_Listener.vOrientFront = swap(front);
    g_Listener.vOrientTop = swap(top);
    g_Listener.flDopplerFactor = 0.0f;
    return g_pDSListener->SetAllParameters(&g_Listener, DS3D_IMMEDIATE);
}
