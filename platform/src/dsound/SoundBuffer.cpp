/*
 * Emulates DirectSound buffers on top of OpenAL. Each secondary SoundBuffer keeps its whole
 * contents in m_Data, and Lock hands out pointers straight into that memory. Service streams the
 * bytes in blocks of about 20 ms into OpenAL buffers queued on one source, recycling played blocks
 * through m_FreeBuffers, and the play cursor is worked back from the source's byte offset through
 * the m_Queued records. Buffer3D and Listener are companion objects that QueryInterface creates on
 * demand; each holds a reference on its owner and rewrites OpenAL state under the mixer's
 * recursive mutex, which every buffer method here takes before touching OpenAL. Lose and Restore
 * simulate a lost buffer that fails a set number of restores.
 */
#include "SoundBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qfds {

namespace {

// DirectSound is left-handed, OpenAL right-handed: z changes sign.
void AlVector(const D3DVECTOR& v, ALfloat out[3])
{
    out[0] = v.x;
    out[1] = v.y;
    // For example, DirectSound (1, 2, 3) becomes (1, 2, -3) in OpenAL. Positions, velocities,
    // orientations and cone directions all pass through this.
    out[2] = -v.z;
}

D3DVECTOR Vec(float x, float y, float z)
{
    D3DVECTOR v;
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

}  // namespace

// ---- the 3D control of a buffer ----
class Buffer3D : public IDirectSound3DBuffer {
public:
    // Holds a reference on the owner, so the SoundBuffer outlives this object. The destructor
    // calls Forget3D while that reference is still held.
    explicit Buffer3D(SoundBuffer* owner) : m_Owner(owner) { m_Owner->AddRef(); }
    ~Buffer3D() override
    {
        m_Owner->Forget3D();
        m_Owner->Release();
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IDirectSound3DBuffer || riid == IID_IUnknown) {
            AddRef();
            *ppv = static_cast<IDirectSound3DBuffer*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_Ref; }
    ULONG Release() override
    {
        ULONG r = --m_Ref;
        if (r == 0) {
            // The object is deleted under the mixer lock, so its destructor runs without
            // interleaving with other locked buffer calls.
            std::lock_guard<std::recursive_mutex> guard(m_Owner->Mixer()->Lock());
            delete this;
        }
        return r;
    }

    HRESULT GetAllParameters(LPDS3DBUFFER p) override
    {
        // dwSize must equal sizeof(DS3DBUFFER) exactly, and the whole owner state is copied.
        if (!p || p->dwSize != sizeof(DS3DBUFFER))
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::recursive_mutex> guard(Lock());
        *p = m_Owner->m_3D;
        return DS_OK;
    }
    HRESULT GetConeAngles(LPDWORD inside, LPDWORD outside) override
    {
        std::lock_guard<std::recursive_mutex> guard(Lock());
        if (inside)
            *inside = m_Owner->m_3D.dwInsideConeAngle;
        if (outside)
            *outside = m_Owner->m_3D.dwOutsideConeAngle;
        return DS_OK;
    }
    HRESULT GetConeOrientation(D3DVECTOR* v) override { return Get(v, m_Owner->m_3D.vConeOrientation); }
    HRESULT GetConeOutsideVolume(LPLONG v) override
    {
        if (!v)
            return DSERR_INVALIDPARAM;
        *v = m_Owner->m_3D.lConeOutsideVolume;
        return DS_OK;
    }
    HRESULT GetMaxDistance(D3DVALUE* v) override
    {
        if (!v)
            return DSERR_INVALIDPARAM;
        *v = m_Owner->m_3D.flMaxDistance;
        return DS_OK;
    }
    HRESULT GetMinDistance(D3DVALUE* v) override
    {
        if (!v)
            return DSERR_INVALIDPARAM;
        *v = m_Owner->m_3D.flMinDistance;
        return DS_OK;
    }
    HRESULT GetMode(LPDWORD v) override
    {
        if (!v)
            return DSERR_INVALIDPARAM;
        *v = m_Owner->m_3D.dwMode;
        return DS_OK;
    }
    HRESULT GetPosition(D3DVECTOR* v) override { return Get(v, m_Owner->m_3D.vPosition); }
    HRESULT GetVelocity(D3DVECTOR* v) override { return Get(v, m_Owner->m_3D.vVelocity); }

    HRESULT SetAllParameters(LPCDS3DBUFFER p, DWORD) override
    {
        // Rejects a mode above DS3DMODE_DISABLE, a distance that is not strictly positive (the
        // negated test also rejects NaN), and any cone angle above 360.
        if (!p || p->dwSize != sizeof(DS3DBUFFER) || p->dwMode > DS3DMODE_DISABLE || !(p->flMinDistance > 0.0f) ||
            !(p->flMaxDistance > 0.0f) || p->dwInsideConeAngle > 360 || p->dwOutsideConeAngle > 360)
            return DSERR_INVALIDPARAM;
        return Change([&](DS3DBUFFER& d) { d = *p; });
    }
    HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD) override
    {
        // The inner angle must not exceed the outer one. For example, (30, 90) is accepted and
        // (90, 30) is rejected.
        if (inside > 360 || outside > 360 || inside > outside)
            return DSERR_INVALIDPARAM;
        return Change([&](DS3DBUFFER& d) {
            d.dwInsideConeAngle = inside;
            d.dwOutsideConeAngle = outside;
        });
    }
    HRESULT SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD) override
    {
        return Change([&](DS3DBUFFER& d) { d.vConeOrientation = Vec(x, y, z); });
    }
    HRESULT SetConeOutsideVolume(LONG v, DWORD) override
    {
        if (v < DSBVOLUME_MIN || v > DSBVOLUME_MAX)
            return DSERR_INVALIDPARAM;
        return Change([&](DS3DBUFFER& d) { d.lConeOutsideVolume = v; });
    }
    HRESULT SetMaxDistance(D3DVALUE v, DWORD) override
    {
        // Zero, negative values and NaN all fail the negated test.
        if (!(v > 0.0f))
            return DSERR_INVALIDPARAM;
        return Change([&](DS3DBUFFER& d) { d.flMaxDistance = v; });
    }
    HRESULT SetMinDistance(D3DVALUE v, DWORD) override
    {
        if (!(v > 0.0f))
            return DSERR_INVALIDPARAM;
        return Change([&](DS3DBUFFER& d) { d.flMinDistance = v; });
    }
    HRESULT SetMode(DWORD v, DWORD) override
    {
        if (v > DS3DMODE_DISABLE)
            return DSERR_INVALIDPARAM;
        return Change([&](DS3DBUFFER& d) { d.dwMode = v; });
    }
    HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD) override
    {
        return Change([&](DS3DBUFFER& d) { d.vPosition = Vec(x, y, z); });
    }
    HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD) override
    {
        return Change([&](DS3DBUFFER& d) { d.vVelocity = Vec(x, y, z); });
    }

private:
    std::recursive_mutex& Lock() { return m_Owner->Mixer()->Lock(); }
    HRESULT Get(D3DVECTOR* out, const D3DVECTOR& v)
    {
        if (!out)
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::recursive_mutex> guard(Lock());
        *out = v;
        return DS_OK;
    }
    // The lambda edits the owner's m_3D under the lock, then Apply3D writes the complete set to
    // the source. Every setter therefore rewrites all of the source's 3D properties.
    template <typename F>
    HRESULT Change(F f)
    {
        // Deferred settings are applied at once: nothing here is costly.
        std::lock_guard<std::recursive_mutex> guard(Lock());
        f(m_Owner->m_3D);
        m_Owner->Apply3D();
        return DS_OK;
    }

    // Starts at 1 for the reference handed out when QueryInterface creates the object.
    std::atomic<ULONG> m_Ref{1};
    SoundBuffer* m_Owner;
};

// ---- the listener of the primary buffer ----
class Listener : public IDirectSound3DListener {
public:
    // Defaults in DirectSound terms are front along +z, top along +y, and the standard factors.
    // Apply pushes them to OpenAL at once, so the OpenAL listener matches from creation on.
    explicit Listener(SoundBuffer* owner) : m_Owner(owner)
    {
        m_Owner->AddRef();
        m_Params.dwSize = sizeof(DS3DLISTENER);
        m_Params.vOrientFront = Vec(0, 0, 1);
        m_Params.vOrientTop = Vec(0, 1, 0);
        m_Params.flDistanceFactor = DS3D_DEFAULTDISTANCEFACTOR;
        m_Params.flRolloffFactor = DS3D_DEFAULTROLLOFFFACTOR;
        m_Params.flDopplerFactor = DS3D_DEFAULTDOPPLERFACTOR;
        Apply();
    }
    ~Listener() override
    {
        m_Owner->ForgetListener();
        m_Owner->Release();
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IDirectSound3DListener || riid == IID_IUnknown) {
            AddRef();
            *ppv = static_cast<IDirectSound3DListener*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_Ref; }
    ULONG Release() override
    {
        ULONG r = --m_Ref;
        if (r == 0) {
            // A copy of the mixer pointer is kept, so the mutex stays alive while the destructor
            // releases the owner.
            std::shared_ptr<AlMixer> mixer = m_Owner->Mixer();
            std::lock_guard<std::recursive_mutex> guard(mixer->Lock());
            delete this;
        }
        return r;
    }

    HRESULT GetAllParameters(LPDS3DLISTENER p) override
    {
        if (!p || p->dwSize != sizeof(DS3DLISTENER))
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::recursive_mutex> guard(Lock());
        *p = m_Params;
        return DS_OK;
    }
    HRESULT GetDistanceFactor(D3DVALUE* v) override { return GetF(v, m_Params.flDistanceFactor); }
    HRESULT GetDopplerFactor(D3DVALUE* v) override { return GetF(v, m_Params.flDopplerFactor); }
    HRESULT GetRolloffFactor(D3DVALUE* v) override { return GetF(v, m_Params.flRolloffFactor); }
    HRESULT GetOrientation(D3DVECTOR* front, D3DVECTOR* top) override
    {
        if (!front || !top)
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::recursive_mutex> guard(Lock());
        *front = m_Params.vOrientFront;
        *top = m_Params.vOrientTop;
        return DS_OK;
    }
    HRESULT GetPosition(D3DVECTOR* v) override
    {
        if (!v)
            return DSERR_INVALIDPARAM;
        *v = m_Params.vPosition;
        return DS_OK;
    }
    HRESULT GetVelocity(D3DVECTOR* v) override
    {
        if (!v)
            return DSERR_INVALIDPARAM;
        *v = m_Params.vVelocity;
        return DS_OK;
    }
    HRESULT SetAllParameters(LPCDS3DLISTENER p, DWORD) override
    {
        if (!p || p->dwSize != sizeof(DS3DLISTENER) || !ValidFactors(*p))
            return DSERR_INVALIDPARAM;
        return Change([&](DS3DLISTENER& d) { d = *p; });
    }
    HRESULT SetDistanceFactor(D3DVALUE v, DWORD) override
    {
        // The distance factor must be at least the minimum and finite. The negated comparison also
        // rejects NaN.
        if (!(v >= DS3D_MINDISTANCEFACTOR) || !std::isfinite(v))
            return DSERR_INVALIDPARAM;
        return Change([&](DS3DLISTENER& d) { d.flDistanceFactor = v; });
    }
    HRESULT SetDopplerFactor(D3DVALUE v, DWORD) override
    {
        if (!(v >= DS3D_MINDOPPLERFACTOR && v <= DS3D_MAXDOPPLERFACTOR))
            return DSERR_INVALIDPARAM;
        return Change([&](DS3DLISTENER& d) { d.flDopplerFactor = v; });
    }
    HRESULT SetRolloffFactor(D3DVALUE v, DWORD) override
    {
        if (!(v >= DS3D_MINROLLOFFFACTOR && v <= DS3D_MAXROLLOFFFACTOR))
            return DSERR_INVALIDPARAM;
        return Change([&](DS3DLISTENER& d) { d.flRolloffFactor = v; });
    }
    HRESULT SetOrientation(D3DVALUE xf, D3DVALUE yf, D3DVALUE zf, D3DVALUE xt, D3DVALUE yt, D3DVALUE zt,
                           DWORD) override
    {
        return Change([&](DS3DLISTENER& d) {
            d.vOrientFront = Vec(xf, yf, zf);
            d.vOrientTop = Vec(xt, yt, zt);
        });
    }
    HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD) override
    {
        return Change([&](DS3DLISTENER& d) { d.vPosition = Vec(x, y, z); });
    }
    HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD) override
    {
        return Change([&](DS3DLISTENER& d) { d.vVelocity = Vec(x, y, z); });
    }
    // There is nothing to commit, since Change applies every setting immediately.
    HRESULT CommitDeferredSettings() override { return DS_OK; }

private:
    static bool ValidFactors(const DS3DLISTENER& p)
    {
        return p.flDistanceFactor >= DS3D_MINDISTANCEFACTOR && std::isfinite(p.flDistanceFactor) &&
               p.flRolloffFactor >= DS3D_MINROLLOFFFACTOR && p.flRolloffFactor <= DS3D_MAXROLLOFFFACTOR &&
               p.flDopplerFactor >= DS3D_MINDOPPLERFACTOR && p.flDopplerFactor <= DS3D_MAXDOPPLERFACTOR;
    }
    std::recursive_mutex& Lock() { return m_Owner->Mixer()->Lock(); }
    HRESULT GetF(D3DVALUE* out, const float& v)
    {
        if (!out)
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::recursive_mutex> guard(Lock());
        *out = v;
        return DS_OK;
    }
    template <typename F>
    HRESULT Change(F f)
    {
        std::lock_guard<std::recursive_mutex> guard(Lock());
        f(m_Params);
        Apply();
        return DS_OK;
    }
    // Writes the whole listener state each time. The lock is recursive, so calling this from
    // Change, which already holds it, is allowed.
    void Apply()
    {
        std::lock_guard<std::recursive_mutex> guard(Lock());
        ALfloat v[3];
        AlVector(m_Params.vPosition, v);
        alListenerfv(AL_POSITION, v);
        AlVector(m_Params.vVelocity, v);
        alListenerfv(AL_VELOCITY, v);
        ALfloat orientation[6];
        AlVector(m_Params.vOrientFront, orientation);
        AlVector(m_Params.vOrientTop, orientation + 3);
        alListenerfv(AL_ORIENTATION, orientation);
        alDopplerFactor(m_Params.flDopplerFactor);
        // The distance factor is metres per unit: it only scales the speed of
        // sound used for Doppler shifts.
        alSpeedOfSound(343.3f / m_Params.flDistanceFactor);
        // The rolloff is kept in the mixer rather than on the OpenAL listener. Sources read it
        // back through GetRolloff in Apply3D and ApplyRolloff.
        m_Owner->Mixer()->SetRolloff(m_Params.flRolloffFactor);
    }

    std::atomic<ULONG> m_Ref{1};
    SoundBuffer* m_Owner;
    // Listener parameters live only in this object, so a Listener created again starts from the
    // defaults and pushes them to OpenAL.
    DS3DLISTENER m_Params{};
};

// ---- the buffer ----
SoundBuffer::SoundBuffer(std::shared_ptr<AlMixer> mixer, const DSBUFFERDESC& desc, const WAVEFORMATEX& format,
                         DWORD* cooperativeLevel)
    : m_Mixer(std::move(mixer)),
      m_Flags(desc.dwFlags),
      m_Primary((desc.dwFlags & DSBCAPS_PRIMARYBUFFER) != 0),
      m_CooperativeLevel(cooperativeLevel),
      m_Format(format)
{
    // The 3D defaults are set for every buffer, including the primary, before the primary returns
    // early.
    m_3D.dwSize = sizeof(DS3DBUFFER);
    m_3D.dwInsideConeAngle = DS3D_DEFAULTCONEANGLE;
    m_3D.dwOutsideConeAngle = DS3D_DEFAULTCONEANGLE;
    m_3D.vConeOrientation = Vec(0, 0, 1);
    m_3D.lConeOutsideVolume = DS3D_DEFAULTCONEOUTSIDEVOLUME;
    m_3D.flMinDistance = DS3D_DEFAULTMINDISTANCE;
    m_3D.flMaxDistance = DS3D_DEFAULTMAXDISTANCE;
    m_3D.dwMode = DS3DMODE_NORMAL;
    // The primary buffer has no data and no OpenAL source; it only carries format, volume and the
    // listener.
    if (m_Primary)
        return;
    // The buffer starts as silence: 0x80 is the midpoint for unsigned 8-bit PCM, and 0 for signed
    // 16-bit.
    m_Data.assign(desc.dwBufferBytes, format.wBitsPerSample == 8 ? 0x80 : 0);
    m_Frequency = format.nSamplesPerSec;
    std::lock_guard<std::recursive_mutex> guard(m_Mixer->Lock());
    // Clears any pending error, so the check below reflects only alGenSources.
    alGetError();
    alGenSources(1, &m_Source);
    // Without a source, the buffer still exists but is never registered. Service, Apply3D and
    // ApplyRolloff return early for it.
    if (alGetError() != AL_NO_ERROR) {
        m_Source = 0;
        return;
    }
    if (m_Flags & DSBCAPS_CTRL3D)
        Apply3D();
    else
        ApplyPan();
    // Only buffers that got a source are registered with the mixer.
    m_Mixer->Register(this);
}

SoundBuffer::~SoundBuffer()
{
    std::lock_guard<std::recursive_mutex> guard(m_Mixer->Lock());
    if (m_Source) {
        // The buffer is unregistered first. StopSource then moves every queued block ID onto
        // m_FreeBuffers, so the delete below frees all OpenAL buffers this object made.
        m_Mixer->Unregister(this);
        StopSource();
        alDeleteSources(1, &m_Source);
        if (!m_FreeBuffers.empty())
            alDeleteBuffers(static_cast<ALsizei>(m_FreeBuffers.size()), m_FreeBuffers.data());
    }
}

HRESULT SoundBuffer::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IDirectSoundBuffer || riid == IID_IUnknown) {
        AddRef();
        *ppv = static_cast<IDirectSoundBuffer*>(this);
        return S_OK;
    }
    std::lock_guard<std::recursive_mutex> guard(m_Mixer->Lock());
    // The 3D interface exists only for secondary buffers created with DSBCAPS_CTRL3D, and the
    // listener only for a 3D primary. A repeat query reuses the existing companion object and adds
    // a reference to it.
    if (riid == IID_IDirectSound3DBuffer && !m_Primary && (m_Flags & DSBCAPS_CTRL3D)) {
        if (m_3DObject)
            m_3DObject->AddRef();
        else
            m_3DObject = new Buffer3D(this);
        *ppv = static_cast<IDirectSound3DBuffer*>(m_3DObject);
        return S_OK;
    }
    if (riid == IID_IDirectSound3DListener && m_Primary && (m_Flags & DSBCAPS_CTRL3D)) {
        if (m_ListenerObject)
            m_ListenerObject->AddRef();
        else
            m_ListenerObject = new Listener(this);
        *ppv = static_cast<IDirectSound3DListener*>(m_ListenerObject);
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG SoundBuffer::AddRef() { return ++m_Ref; }

ULONG SoundBuffer::Release()
{
    ULONG r = --m_Ref;
    if (r == 0)
        delete this;
    return r;
}

// Only 8-bit and 16-bit mono or stereo are mapped. Any channel count other than 1 is treated as
// stereo, and any depth other than 8 as 16-bit.
ALenum SoundBuffer::AlFormat() const
{
    if (m_Format.wBitsPerSample == 8)
        return m_Format.nChannels == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8;
    return m_Format.nChannels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
}

HRESULT SoundBuffer::GetCaps(LPDSBCAPS caps)
{
    if (!caps || caps->dwSize != sizeof(DSBCAPS))
        return DSERR_INVALIDPARAM;
    // Hardware and deferred location flags are replaced by DSBCAPS_LOCSOFTWARE.
    caps->dwFlags = (m_Flags & ~(DSBCAPS_LOCHARDWARE | DSBCAPS_LOCDEFER)) | DSBCAPS_LOCSOFTWARE;
    caps->dwBufferBytes = static_cast<DWORD>(m_Data.size());
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
}

// Walks the queued blocks in order, subtracting each length from the source's byte offset until
// the offset lands inside one. For example, blocks of 1764 bytes starting at 9000 and 764 with
// offset 2000 land 236 bytes into the second, giving 1000. The modulo maps a looping block that
// ran past the end back to the start. With 1500 bytes into a block starting at 9000 in a
// 10000-byte buffer, 10500 % 10000 gives 500.
DWORD SoundBuffer::PlayCursor()
{
    if (m_Queued.empty())
        return m_FeedPos;
    ALint offset = 0;
    alGetSourcei(m_Source, AL_BYTE_OFFSET, &offset);
    DWORD rest = offset > 0 ? static_cast<DWORD>(offset) : 0;
    for (const Chunk& c : m_Queued) {
        if (rest < c.bytes)
            return m_Data.empty() ? 0 : static_cast<DWORD>((c.start + rest) % m_Data.size());
        rest -= c.bytes;
    }
    // An offset beyond every queued block is reported as the feed position.
    return m_FeedPos;
}

HRESULT SoundBuffer::GetCurrentPosition(LPDWORD play, LPDWORD write)
{
    if (m_Primary) {
        if (play)
            *play = 0;
        if (write)
            *write = 0;
        return DS_OK;
    }
    std::lock_guard<std::recursive_mutex> guard(m_Mixer->Lock());
    // Service runs first, so played blocks are dropped and the queue is refilled before measuring.
    // The write cursor is the next byte not yet copied into OpenAL. Bytes between the two cursors
    // are already queued, so changing them is not heard on this pass.
    Service();
    if (play)
        *play = PlayCursor();
    if (write)
        *write = m_FeedPos;
    return DS_OK;
}

HRESULT SoundBuffer::GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written)
{
    // Passing a null format with written set only reports the size needed.
    if (!format) {
        if (!written)
            return DSERR_INVALIDPARAM;
        *written = sizeof(WAVEFORMATEX);
        return DS_OK;
    }
    if (size < sizeof(WAVEFORMATEX))
        return DSERR_INVALIDPARAM;
    *format = m_Format;
    if (written)
        *written = sizeof(WAVEFORMATEX);
    return DS_OK;
}

HRESULT SoundBuffer::GetVolume(LPLONG volume)
{
    if (!volume)
        return DSERR_INVALIDPARAM;
    if (!(m_Flags & DSBCAPS_CTRLVOLUME))
        return DSERR_CONTROLUNAVAIL;
    *volume = m_Volume;
    return DS_OK;
}

HRESULT SoundBuffer::GetPan(LPLONG pan)
{
    if (!pan)
        return DSERR_INVALIDPARAM;
    if (!(m_Flags & DSBCAPS_CTRLPAN))
        return DSERR_CONTROLUNAVAIL;
    *pan = m_Pan;
    return DS_OK;
}

HRESULT SoundBuffer::GetFrequency(LPDWORD frequency)
{
    if (!frequency)
        return DSERR_INVALIDPARAM;
    // The primary reports its format rate without checking DSBCAPS_CTRLFREQUENCY.
    if (m_Primary)
        *frequency = m_Format.nSamplesPerSec;
    else if (!(m_Flags & DSBCAPS_CTRLFREQUENCY))
        return DSERR_CONTROLUNAVAIL;
    else
        *frequency = m_Frequency;
    return DS_OK;
}

HRESULT SoundBuffer::GetStatus(LPDWORD status)
{
    if (!status)
        return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> guard(m_Mixer->Lock());
    // The primary always reports that it is playing and looping.
    if (m_Primary) {
        *status = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING;
        return DS_OK;
    }
    Service();
    DWORD s = 0;
    if (m_Lost)
        s |= DSBSTATUS_BUFFERLOST;
    if (m_Playing) {
        s |= DSBSTATUS_PLAYING | DSBSTATUS_LOCSOFTWARE;
        if (m_Looping)
            s |= DSBSTATUS_LOOPING;
    }
    *status = s;
    return DS_OK;
}

HRESULT SoundBuffer::Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD b1, LPVOID* p2, LPDWORD b2,
                          DWORD flags)
{
    if (m_Primary)
        return DSERR_PRIOLEVELNEEDED;  // the primary buffer is never written directly here
    if (!p1 || !b1)
        return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> guard(m_Mixer->Lock());
    if (m_Lost)
        return DSERR_BUFFERLOST;
    const DWORD size = static_cast<DWORD>(m_Data.size());
    // The write cursor is taken after Service, so it matches what GetCurrentPosition would return.
    if (flags & DSBLOCK_FROMWRITECURSOR) {
        Service();
        offset = m_FeedPos;
    }
    if (flags & DSBLOCK_ENTIREBUFFER)
        bytes = size;
    // The offset must lie inside the buffer, and the length must be non-zero and no larger than
    // the buffer.
    if (offset >= size || bytes == 0 || bytes > size)
        return DSERR_INVALIDPARAM;
    // A region that runs past the end is split in two. For example, with size 8000, offset 6000
    // and 3000 bytes, the first part is 2000 bytes at 6000 and the second is 1000 bytes at the
    // start.
    const DWORD first = std::min(bytes, size - offset);
    *p1 = m_Data.data() + offset;
    *b1 = first;
    if (p2)
        *p2 = bytes > first ? m_Data.data() : nullptr;
    if (b2)
        *b2 = bytes > first ? bytes - first : 0;
    return DS_OK;
}

// Lock gives direct pointers into m_Data and Service copies from there when it queues blocks, so
// unlocking has no work to do.
HRESULT SoundBuffer::Unlock(LPVOID, DWORD, LPVOID, DWORD) { return m_Primary ? DSERR_INVALIDCALL : DS_OK; }

HRESULT SoundBuffer::Play(DWORD, DWORD, DWORD flags)
{
    if (m_Primary)
        return DS_OK;
    std::lock_guard<std::recursive_mutex> guard(m_Mixer->Lock());
    if (m_Lost)
        return DSERR_BUFFERLOST;
    // The looping flag is updated even while the buffer is playing, so a second Play call can
    // switch a running buffer between looping and one-shot.
    m_Looping = (flags & DSBPLAY_LOOPING) != 0;
    if (!m_Playing) {
        // A buffer whose feed position reached the end starts again from 0.
        if (m_FeedPos >= m_Data.size())
            m_FeedPos = 0;
        m_Playing = true;
    }
    Service();
    return DS_OK;
}

// Detaching AL_BUFFER empties the source queue, and every queued ID goes back to the free list for
// reuse. The feed position is left as it was, and callers set it themselves.
void SoundBuffer::StopSource()
{
    alSourceStop(m_Source);
    alSourcei(m_Source, AL_BUFFER, 0);
    for (const Chunk& c : m_Queued)
        m_FreeBuffers.push_back(c.buffer);
    m_Queued.clear();
}

HRESULT SoundBuffer::Stop()
{
    if (m_Primary)
        return DS_OK;
    std::lock_guard<std::recursive_mutex> guard(m_Mixer->Lock());
    if (m_Playing) {
        // The cursor is read before StopSource empties m_Queued, so the next Play resumes from the
        // point that was being heard rather than from the feed position.
        const DWORD cursor = PlayCursor();
        StopSource();
        m_FeedPos = cursor;
        m_Playing = false;
    }
    return DS_OK;
}

HRESULT SoundBuffer::SetCurrentPosition(DWORD position)
{
    if (m_Primary)
        return DSERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> guard(m_Mixer->Lock());
    if (position >= m_Data.size())
        return DSERR_INVALIDPARAM;
    // Rounds down to a whole sample frame. For example, with nBlockAlign 4, position 1002 becomes
    // 1000. max guards against a zero block alignment.
    position -= position % std::max<DWORD>(1, m_Format.nBlockAlign);
    // Queued audio is discarded, so playback continues from the new position. Service refills only
    // if the buffer is playing.
    StopSource();
    m_FeedPos = position;
    Service();
    return DS_OK;
}

HRESULT SoundBuffer::SetFormat(LPCWAVEFORMATEX format)
{
    if (!m_Primary)
        return DSERR_INVALIDCALL;
    if (!format)
        return DSERR_INVALIDPARAM;
    // The cooperative level is read through a pointer at call time, so later changes to it take
    // effect here.
    if (*m_CooperativeLevel < DSSCL_PRIORITY)
        return DSERR_PRIOLEVELNEEDED;
    if (format->wFormatTag != WAVE_FORMAT_PCM || format->nChannels < 1 || format->nChannels > 2 ||
        (format->wBitsPerSample != 8 && format->wBitsPerSample != 16) || format->nSamplesPerSec < DSBFREQUENCY_MIN ||
        format->nSamplesPerSec > DSBFREQUENCY_MAX)
        return DSERR_BADFORMAT;
    m_Format = *format;
    // Only plain PCM is accepted, which has no extra bytes.
    m_Format.cbSize = 0;
    return DS_OK;
}

HRESULT SoundBuffer::SetVolume(LONG volume)
{
    if (!(m_Flags & DSBCAPS_CTRLVOLUME))
        return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX)
        return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> guard(m_Mixer->Lock());
    m_Volume = volume;
    // The primary's volume sets the listener gain, which scales every source, while a secondary
    // sets only its own source's gain.
    if (m_Primary)
        alListenerf(AL_GAIN, GainFromVolume(volume));
    else
        alSourcef(m_Source, AL_GAIN, GainFromVolume(volume));
    return DS_OK;
}

void SoundBuffer::ApplyPan()
{
    // A buffer without 3D stays at the listener; a pan moves it on a half
    // circle in front, so the louder side gets up to the full level.
    const float p = static_cast<float>(m_Pan) / 10000.0f;
    const float angle = p * 1.5707964f;
    alSourcei(m_Source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcef(m_Source, AL_ROLLOFF_FACTOR, 0.0f);
    alSource3f(m_Source, AL_POSITION, std::sin(angle), 0.0f, -std::cos(angle));
}

HRESULT SoundBuffer::SetPan(LONG pan)
{
    if (!(m_Flags & DSBCAPS_CTRLPAN) || m_Primary)
        return DSERR_CONTROLUNAVAIL;
    if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT)
        return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> guard(m_Mixer->Lock());
    m_Pan = pan;
    // A 3D buffer stores the pan but does not apply it, because its 3D position places the source.
    if (!(m_Flags & DSBCAPS_CTRL3D))
        ApplyPan();
    return DS_OK;
}

HRESULT SoundBuffer::SetFrequency(DWORD frequency)
{
    if (!(m_Flags & DSBCAPS_CTRLFREQUENCY) || m_Primary)
        return DSERR_CONTROLUNAVAIL;
    if (frequency == DSBFREQUENCY_ORIGINAL)
        frequency = m_Format.nSamplesPerSec;
    if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX)
        return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> guard(m_Mixer->Lock());
    m_Frequency = frequency;
    // The pitch is the ratio of the new rate to the format rate. For example, 44100 on a 22050 Hz
    // buffer gives 2.0.
    alSourcef(m_Source, AL_PITCH, static_cast<float>(frequency) / static_cast<float>(m_Format.nSamplesPerSec));
    return DS_OK;
}

HRESULT SoundBuffer::Restore()
{
    std::lock_guard<std::recursive_mutex> guard(m_Mixer->Lock());
    if (!m_Lost)
        return DS_OK;
    // Each failing call uses up one of the failures set by Lose. For example, after Lose(2), two
    // calls return DSERR_BUFFERLOST and the third succeeds.
    if (m_RestoreFailures > 0) {
        --m_RestoreFailures;
        return DSERR_BUFFERLOST;
    }
    m_Lost = false;
    return DS_OK;
}

// Stops playback, rewinds, and overwrites the contents with silence, then marks the buffer lost.
// Lock and Play return DSERR_BUFFERLOST until Restore succeeds, and the caller must then write the
// data again.
HRESULT SoundBuffer::Lose(UINT restoreFailures)
{
    if (m_Primary)
        return DSERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> guard(m_Mixer->Lock());
    StopSource();
    m_Playing = false;
    m_FeedPos = 0;
    std::fill(m_Data.begin(), m_Data.end(), m_Format.wBitsPerSample == 8 ? 0x80 : 0);
    m_Lost = true;
    m_RestoreFailures = restoreFailures;
    return DS_OK;
}

void SoundBuffer::ApplyRolloff()
{
    // Only 3D sources not in disabled mode take the mixer's rolloff. Pan-placed and disabled
    // sources keep a rolloff of 0.
    if (m_Source && (m_Flags & DSBCAPS_CTRL3D) && m_3D.dwMode != DS3DMODE_DISABLE)
        alSourcef(m_Source, AL_ROLLOFF_FACTOR, m_Mixer->GetRolloff());
}

void SoundBuffer::Apply3D()
{
    if (!m_Source)
        return;
    ALfloat v[3];
    // Disabled mode places the source on the listener with no distance attenuation.
    if (m_3D.dwMode == DS3DMODE_DISABLE) {
        alSourcei(m_Source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(m_Source, AL_POSITION, 0, 0, 0);
        alSourcef(m_Source, AL_ROLLOFF_FACTOR, 0.0f);
        return;
    }
    // In head-relative mode the position is measured from the listener rather than in world space.
    alSourcei(m_Source, AL_SOURCE_RELATIVE, m_3D.dwMode == DS3DMODE_HEADRELATIVE ? AL_TRUE : AL_FALSE);
    AlVector(m_3D.vPosition, v);
    alSourcefv(m_Source, AL_POSITION, v);
    AlVector(m_3D.vVelocity, v);
    alSourcefv(m_Source, AL_VELOCITY, v);
    alSourcef(m_Source, AL_REFERENCE_DISTANCE, m_3D.flMinDistance);
    alSourcef(m_Source, AL_MAX_DISTANCE, m_3D.flMaxDistance);
    alSourcef(m_Source, AL_ROLLOFF_FACTOR, m_Mixer->GetRolloff());
    alSourcef(m_Source, AL_CONE_INNER_ANGLE, static_cast<float>(m_3D.dwInsideConeAngle));
    alSourcef(m_Source, AL_CONE_OUTER_ANGLE, static_cast<float>(m_3D.dwOutsideConeAngle));
    alSourcef(m_Source, AL_CONE_OUTER_GAIN, GainFromVolume(m_3D.lConeOutsideVolume));
    AlVector(m_3D.vConeOrientation, v);
    alSourcefv(m_Source, AL_DIRECTION, v);
}

// Keeps the source fed: it unqueues played blocks, queues new ones from m_FeedPos until five are
// waiting, and restarts the source if it stopped. Every caller shown holds the mixer lock.
void SoundBuffer::Service()
{
    if (!m_Source || !m_Playing)
        return;
    ALint processed = 0;
    alGetSourcei(m_Source, AL_BUFFERS_PROCESSED, &processed);
    // OpenAL returns played buffers in queue order, which matches the front of m_Queued.
    while (processed-- > 0 && !m_Queued.empty()) {
        ALuint id = m_Queued.front().buffer;
        alSourceUnqueueBuffers(m_Source, 1, &id);
        m_FreeBuffers.push_back(id);
        m_Queued.pop_front();
    }
    const DWORD size = static_cast<DWORD>(m_Data.size());
    const DWORD align = std::max<DWORD>(1, m_Format.nBlockAlign);
    // About 20 ms per block and five blocks queued.
    DWORD chunk = std::max<DWORD>(256, m_Format.nSamplesPerSec / 50) * align;
    bool ended = false;
    while (m_Queued.size() < 5) {
        if (m_FeedPos >= size) {
            if (!m_Looping) {
                ended = true;
                break;
            }
            m_FeedPos = 0;
        }
        // The last block before the end of the buffer may be shorter than chunk.
        DWORD n = std::min(chunk, size - m_FeedPos);
        // A looping buffer continues at its start within the same block, so
        // the join is sample-exact.
        m_Staging.assign(m_Data.begin() + m_FeedPos, m_Data.begin() + m_FeedPos + n);
        DWORD start = m_FeedPos;
        m_FeedPos += n;
        // For example, with size 10000, feed 9000 and chunk 1764, n is 1000, so 764 bytes from the
        // start are appended and the feed moves to 764. more is capped at size, so a buffer
        // shorter than the gap wraps only once per block.
        if (m_Looping && m_FeedPos >= size && n < chunk) {
            DWORD more = std::min(chunk - n, size);
            m_Staging.insert(m_Staging.end(), m_Data.begin(), m_Data.begin() + more);
            m_FeedPos = more;
        }
        ALuint id;
        // Freed IDs are reused before new OpenAL buffers are generated.
        if (!m_FreeBuffers.empty()) {
            id = m_FreeBuffers.back();
            m_FreeBuffers.pop_back();
        } else {
            alGetError();
            alGenBuffers(1, &id);
            if (alGetError() != AL_NO_ERROR)
                break;
        }
        alBufferData(id, AlFormat(), m_Staging.data(), static_cast<ALsizei>(m_Staging.size()),
                     static_cast<ALsizei>(m_Format.nSamplesPerSec));
        alSourceQueueBuffers(m_Source, 1, &id);
        // Positions of a block that wrapped map back through the modulo below.
        m_Queued.push_back(Chunk{id, start, static_cast<DWORD>(m_Staging.size())});
    }
    ALint state = AL_STOPPED;
    alGetSourcei(m_Source, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING) {
        if (!m_Queued.empty()) {
            // The first start, or a restart after the feeder fell behind.
            alSourcePlay(m_Source);
        } else if (ended) {
            // A buffer played once stops at its end and plays from the start next time.
            m_Playing = false;
            // A one-shot buffer counts as stopped only once its whole queue has played out and
            // nothing is left to feed.
            m_FeedPos = 0;
        }
    }
}

HRESULT SoundBufferLose(IDirectSoundBuffer* buffer, UINT restoreFailures)
{
    if (!buffer)
        return DSERR_INVALIDPARAM;
    // The pointer must be a buffer created as a SoundBuffer, because the cast does not check its
    // type.
    return static_cast<SoundBuffer*>(buffer)->Lose(restoreFailures);
}

}  // namespace qfds

// A global entry point that forwards to SoundBufferLose.
HRESULT QfDirectSoundLoseBuffer(LPDIRECTSOUNDBUFFER buffer, UINT restoreFailures)
{
    return qfds::SoundBufferLose(buffer, restoreFailures);
}
