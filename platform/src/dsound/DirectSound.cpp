// The DirectSound device object: buffer creation, capabilities, speaker
// configuration and the cooperative level, over the shared OpenAL output.
#include <dsound.h>

#include "AlMixer.h"
#include "SoundBuffer.h"

#include <string>
#include <vector>

extern "C" const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// This layer's own identifiers for the interfaces (only compared, never stored).
extern "C" const IID IID_IDirectSound8 = {0x51f4e1a0u, 0x9c2b, 0x4d1e, {0x8a, 0x41, 0x5d, 0x0c, 0x71, 0x33, 0x01, 0x08}};
extern "C" const IID IID_IDirectSoundBuffer = {0x51f4e1a1u, 0x9c2b, 0x4d1e, {0x8a, 0x41, 0x5d, 0x0c, 0x71, 0x33, 0x01, 0x01}};
extern "C" const IID IID_IDirectSound3DListener = {0x51f4e1a2u, 0x9c2b, 0x4d1e, {0x8a, 0x41, 0x5d, 0x0c, 0x71, 0x33, 0x01, 0x02}};
extern "C" const IID IID_IDirectSound3DBuffer = {0x51f4e1a3u, 0x9c2b, 0x4d1e, {0x8a, 0x41, 0x5d, 0x0c, 0x71, 0x33, 0x01, 0x03}};

namespace qfds {
namespace {

// Each device object holds a reference to the shared mixer, which keeps OpenAL open while the
// object lives. Its cooperative level starts at 0 and must be set before any buffer can be
// created.
class DirectSound8 : public IDirectSound8 {
public:
    explicit DirectSound8(std::shared_ptr<AlMixer> mixer) : m_Mixer(std::move(mixer)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IDirectSound8 || riid == IID_IUnknown) {
            AddRef();
            *ppv = static_cast<IDirectSound8*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_Ref; }
    ULONG Release() override
    {
        ULONG r = --m_Ref;
        if (r == 0)
            delete this;
        return r;
    }

    // Checks run in order: output pointer, aggregation, descriptor size, cooperative level, then
    // format.
    HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* out, LPUNKNOWN outer) override
    {
        if (!out)
            return DSERR_INVALIDPARAM;
        *out = nullptr;
        if (outer)
            return DSERR_NOAGGREGATION;
        if (!desc || desc->dwSize != sizeof(DSBUFFERDESC))
            return DSERR_INVALIDPARAM;
        // Zero means SetCooperativeLevel has not yet succeeded.
        if (m_Level == 0)
            return DSERR_UNINITIALIZED;
        WAVEFORMATEX format{};
        if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
            // A primary buffer takes its size and format from the mixer, so neither may be given,
            // and neither may static, frequency or notification control.
            if (desc->dwBufferBytes || desc->lpwfxFormat ||
                (desc->dwFlags & (DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_STATIC)))
                return DSERR_INVALIDPARAM;
            // The mixer's default output format until SetFormat.
            format.wFormatTag = WAVE_FORMAT_PCM;
            // Two channels of one byte give block align 2, and 22050 frames of 2 bytes give 44100
            // bytes a second.
            format.nChannels = 2;
            format.nSamplesPerSec = 22050;
            format.wBitsPerSample = 8;
            format.nBlockAlign = 2;
            format.nAvgBytesPerSec = 44100;
        } else {
            const WAVEFORMATEX* f = desc->lpwfxFormat;
            if (!f)
                return DSERR_INVALIDPARAM;
            // Only 8- or 16-bit PCM in one or two channels is accepted, with block align equal to
            // channels times bytes per sample, e.g. 2 × 16 / 8 = 4 for 16-bit stereo.
            if (f->wFormatTag != WAVE_FORMAT_PCM || f->nChannels < 1 || f->nChannels > 2 ||
                (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) ||
                f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8 || f->nSamplesPerSec < DSBFREQUENCY_MIN ||
                f->nSamplesPerSec > DSBFREQUENCY_MAX)
                return DSERR_BADFORMAT;
            if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX)
                return DSERR_INVALIDPARAM;
            // DirectSound 8 spatialises mono buffers only.
            if ((desc->dwFlags & DSBCAPS_CTRL3D) && (f->nChannels != 1 || (desc->dwFlags & DSBCAPS_CTRLPAN)))
                return DSERR_INVALIDPARAM;
            // Copied with cbSize cleared, since plain PCM carries no extra bytes.
            format = *f;
            format.cbSize = 0;
        }
        // The buffer is given the address of m_Level, not its value.
        auto* buffer = new SoundBuffer(m_Mixer, *desc, format, &m_Level);
        // A buffer that could not be set up is released through its own count and reported as
        // DSERR_ALLOCATED.
        if (!buffer->Valid()) {
            buffer->Release();
            return DSERR_ALLOCATED;
        }
        *out = buffer;
        return DS_OK;
    }

    HRESULT GetCaps(LPDSCAPS caps) override
    {
        if (!caps || caps->dwSize != sizeof(DSCAPS))
            return DSERR_INVALIDPARAM;
        // Everything but dwSize is reset, so fields not set below read as zero.
        const DWORD size = caps->dwSize;
        *caps = DSCAPS{};
        caps->dwSize = size;
        caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                        DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO |
                        DSCAPS_SECONDARY8BIT | DSCAPS_SECONDARY16BIT;
        caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
        caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
        caps->dwPrimaryBuffers = 1;
        // Everything is mixed in software: no hardware buffers of any kind.
        return DS_OK;
    }

    HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER, LPDIRECTSOUNDBUFFER* out) override
    {
        if (out)
            *out = nullptr;
        return DSERR_UNSUPPORTED;
    }

    HRESULT SetCooperativeLevel(HWND, DWORD level) override
    {
        // The window is ignored; any level from DSSCL_NORMAL to DSSCL_WRITEPRIMARY is accepted and
        // kept.
        if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY)
            return DSERR_INVALIDPARAM;
        m_Level = level;
        return DS_OK;
    }
    HRESULT Compact() override { return DS_OK; }
    HRESULT GetSpeakerConfig(LPDWORD config) override
    {
        if (!config)
            return DSERR_INVALIDPARAM;
        *config = m_Speakers;
        return DS_OK;
    }
    HRESULT SetSpeakerConfig(DWORD config) override
    {
        // DSSPEAKER_CONFIG takes the configuration part without the geometry; anything beyond 7.1
        // is refused.
        if (DSSPEAKER_CONFIG(config) > DSSPEAKER_7POINT1)
            return DSERR_INVALIDPARAM;
        // Recorded and reported; OpenAL keeps the output's own layout.
        m_Speakers = config;
        return DS_OK;
    }
    // Objects from DirectSoundCreate8 are already initialized.
    HRESULT Initialize(LPCGUID) override { return DSERR_ALREADYINITIALIZED; }
    HRESULT VerifyCertification(LPDWORD certified) override
    {
        if (!certified)
            return DSERR_INVALIDPARAM;
        *certified = 1;  // DS_UNCERTIFIED
        return DS_OK;
    }

private:
    std::atomic<ULONG> m_Ref{1};
    std::shared_ptr<AlMixer> m_Mixer;
    DWORD m_Level = 0;
    // Reported by GetSpeakerConfig until SetSpeakerConfig replaces it.
    DWORD m_Speakers = DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE);
};

}  // namespace
}  // namespace qfds

HRESULT WINAPI DirectSoundCreate8(LPCGUID device, LPDIRECTSOUND8* out, LPUNKNOWN outer)
{
    if (!out)
        return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (outer)
        return DSERR_NOAGGREGATION;
    // Only the default device is served: a null pointer or GUID_NULL.
    if (device && *device != GUID_NULL)
        return DSERR_NODRIVER;
    // Fails when OpenAL has no device, which Acquire reports as null.
    std::shared_ptr<qfds::AlMixer> mixer = qfds::AlMixer::Acquire();
    if (!mixer)
        return DSERR_NODRIVER;
    *out = new qfds::DirectSound8(std::move(mixer));
    return DS_OK;
}

HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context)
{
    if (!callback)
        return DSERR_INVALIDPARAM;
    // The default entry comes first with a null GUID; a callback returning FALSE ends the listing.
    if (!callback(nullptr, "Primary Sound Driver", "", context))
        return DS_OK;
    const ALCchar* list = nullptr;
    {
        // The extension checks and the device list run with stderr silenced.
        qfds::QuietTerminal quiet;
        if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT"))
            list = alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER);
        else if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATION_EXT"))
            list = alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
    }
    // Each device gets a GUID of its own from its place in the list.
    GUID guid = {0x51f4e1b0u, 0x9c2b, 0x4d1e, {0x8a, 0x41, 0x5d, 0x0c, 0x71, 0x33, 0x02, 0x00}};
    // The list holds names separated by single NULs and ends at an empty name.
    for (const ALCchar* p = list; p && *p; p += std::strlen(p) + 1) {
        // The last byte is raised before each callback, so the first device gets the base plus
        // one.
        ++guid.Data4[7];
        if (!callback(&guid, p, "openal", context))
            break;
    }
    return DS_OK;
}
