// DirectSound 8: the device, its primary buffer and 3D listener, static and
// streaming secondary buffers and their 3D controls, implemented on OpenAL
// Soft by platform/src/dsound. Coordinates are DirectSound's (left-handed,
// y up); volumes are hundredths of a decibel; all mixing is in software.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include "d3d9types.h"

// A plain float, the type of every distance, factor and coordinate argument of the 3D interfaces.
typedef float D3DVALUE;
// A pointer to a device GUID. DirectSoundCreate8 accepts a null one, meaning the default device.
typedef const GUID* LPCGUID;

// ---- results ----
#define _FACDS 0x878
// Errors are built with severity 1 and facility 0x878. For example, MAKE_DSHRESULT(10) is
// 0x88780000 | 10 = 0x8878000A, the value of DSERR_ALLOCATED.
#define MAKE_DSHRESULT(code) MAKE_HRESULT(1, _FACDS, code)
#define DS_OK S_OK
// Severity 0 makes this a success code, 0x0878000A. SUCCEEDED accepts it, yet it does not compare
// equal to DS_OK.
#define DS_NO_VIRTUALIZATION MAKE_HRESULT(0, _FACDS, 10)
#define DSERR_ALLOCATED MAKE_DSHRESULT(10)
#define DSERR_CONTROLUNAVAIL MAKE_DSHRESULT(30)
// Several errors reuse generic COM codes (E_INVALIDARG, E_FAIL, E_OUTOFMEMORY, E_NOTIMPL,
// E_NOINTERFACE). By value alone, they cannot be told apart from the same codes returned
// elsewhere.
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_INVALIDCALL MAKE_DSHRESULT(50)
#define DSERR_GENERIC E_FAIL
#define DSERR_PRIOLEVELNEEDED MAKE_DSHRESULT(70)
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_BADFORMAT MAKE_DSHRESULT(100)
#define DSERR_UNSUPPORTED E_NOTIMPL
#define DSERR_NODRIVER MAKE_DSHRESULT(120)
#define DSERR_ALREADYINITIALIZED MAKE_DSHRESULT(130)
// The same value, 0x80040110, as CLASS_E_NOAGGREGATION in <objbase.h>.
#define DSERR_NOAGGREGATION ((HRESULT)0x80040110L)
#define DSERR_BUFFERLOST MAKE_DSHRESULT(150)
#define DSERR_OTHERAPPHASPRIO MAKE_DSHRESULT(160)
#define DSERR_UNINITIALIZED MAKE_DSHRESULT(170)
#define DSERR_NOINTERFACE E_NOINTERFACE

// ---- capabilities ----
#define DSCAPS_PRIMARYMONO 0x00000001
#define DSCAPS_PRIMARYSTEREO 0x00000002
#define DSCAPS_PRIMARY8BIT 0x00000004
#define DSCAPS_PRIMARY16BIT 0x00000008
#define DSCAPS_CONTINUOUSRATE 0x00000010
#define DSCAPS_EMULDRIVER 0x00000020
#define DSCAPS_CERTIFIED 0x00000040
#define DSCAPS_SECONDARYMONO 0x00000100
#define DSCAPS_SECONDARYSTEREO 0x00000200
#define DSCAPS_SECONDARY8BIT 0x00000400
#define DSCAPS_SECONDARY16BIT 0x00000800

// Cooperative levels are consecutive values, and one is passed at a time. They are not flags:
// EXCLUSIVE (3) has the bits of NORMAL|PRIORITY.
#define DSSCL_NORMAL 0x00000001
#define DSSCL_PRIORITY 0x00000002
#define DSSCL_EXCLUSIVE 0x00000003
#define DSSCL_WRITEPRIMARY 0x00000004

// Speaker layouts, held in the low byte of a speaker configuration.
#define DSSPEAKER_DIRECTOUT 0x00000000
#define DSSPEAKER_HEADPHONE 0x00000001
#define DSSPEAKER_MONO 0x00000002
#define DSSPEAKER_QUAD 0x00000003
#define DSSPEAKER_STEREO 0x00000004
#define DSSPEAKER_SURROUND 0x00000005
#define DSSPEAKER_5POINT1 0x00000006
#define DSSPEAKER_7POINT1 0x00000007
// Geometry is the arc between the speakers in degrees, from 5 to 180 (0xB4).
#define DSSPEAKER_GEOMETRY_MIN 0x00000005
#define DSSPEAKER_GEOMETRY_NARROW 0x0000000A
#define DSSPEAKER_GEOMETRY_WIDE 0x00000014
#define DSSPEAKER_GEOMETRY_MAX 0x000000B4
// Packs the layout into bits 0 to 7 and the geometry into bits 16 to 23, after cutting each
// argument to a byte. For example, DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE)
// is 4 | (20 << 16) = 0x00140004. DSSPEAKER_CONFIG turns that back into 4, and DSSPEAKER_GEOMETRY
// into 20.
#define DSSPEAKER_COMBINED(c, g) ((DWORD)(((BYTE)(c)) | ((DWORD)((BYTE)(g))) << 16))
#define DSSPEAKER_CONFIG(a) ((BYTE)(a))
#define DSSPEAKER_GEOMETRY(a) ((BYTE)(((DWORD)(a) >> 16) & 0x00FF))

// Single bits, ORed together into DSBUFFERDESC.dwFlags.
#define DSBCAPS_PRIMARYBUFFER 0x00000001
#define DSBCAPS_STATIC 0x00000002
#define DSBCAPS_LOCHARDWARE 0x00000004
#define DSBCAPS_LOCSOFTWARE 0x00000008
// A buffer created with CTRL3D must be mono, as CreateSoundBuffer requires.
#define DSBCAPS_CTRL3D 0x00000010
#define DSBCAPS_CTRLFREQUENCY 0x00000020
#define DSBCAPS_CTRLPAN 0x00000040
#define DSBCAPS_CTRLVOLUME 0x00000080
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100
#define DSBCAPS_CTRLFX 0x00000200
#define DSBCAPS_STICKYFOCUS 0x00004000
#define DSBCAPS_GLOBALFOCUS 0x00008000
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000
#define DSBCAPS_MUTE3DATMAXDISTANCE 0x00020000
#define DSBCAPS_LOCDEFER 0x00040000

// Play's only flag. Without it, the buffer plays once to its end.
#define DSBPLAY_LOOPING 0x00000001
// Bits of the word GetStatus returns. More than one can be set at a time, such as PLAYING with
// LOOPING.
#define DSBSTATUS_PLAYING 0x00000001
#define DSBSTATUS_BUFFERLOST 0x00000002
#define DSBSTATUS_LOOPING 0x00000004
#define DSBSTATUS_LOCHARDWARE 0x00000008
#define DSBSTATUS_LOCSOFTWARE 0x00000010
#define DSBSTATUS_TERMINATED 0x00000020
// FROMWRITECURSOR ignores dwOffset and starts at the write cursor. ENTIREBUFFER ignores dwBytes
// and locks the whole buffer.
#define DSBLOCK_FROMWRITECURSOR 0x00000001
#define DSBLOCK_ENTIREBUFFER 0x00000002

// 0 passed to SetFrequency restores the rate of the buffer's format. Any other value runs from 100
// to 200000 samples per second.
#define DSBFREQUENCY_ORIGINAL 0
#define DSBFREQUENCY_MIN 100
#define DSBFREQUENCY_MAX 200000
// Pan and volume are in hundredths of a decibel. A pan of -10000 attenuates the right side by 100
// dB, and a volume of -10000 attenuates everything by 100 dB. The volume tops out at 0, so it
// never amplifies.
#define DSBPAN_LEFT -10000
#define DSBPAN_CENTER 0
#define DSBPAN_RIGHT 10000
#define DSBVOLUME_MIN -10000
#define DSBVOLUME_MAX 0
// A secondary buffer holds from 4 to 0x0FFFFFFF (268435455) bytes.
#define DSBSIZE_MIN 4
#define DSBSIZE_MAX 0x0FFFFFFF

// Values for dwApply. IMMEDIATE takes effect on the call, while DEFERRED waits for the listener's
// CommitDeferredSettings.
#define DS3D_IMMEDIATE 0x00000000
#define DS3D_DEFERRED 0x00000001
// HEADRELATIVE reads the buffer's position and velocity relative to the listener. DISABLE turns
// off 3D processing for the buffer.
#define DS3DMODE_NORMAL 0x00000000
#define DS3DMODE_HEADRELATIVE 0x00000001
#define DS3DMODE_DISABLE 0x00000002
// The distance factor is in metres per unit. Its bounds are the smallest positive normal float and
// the largest finite float.
#define DS3D_MINDISTANCEFACTOR 1.17549435e-38f
#define DS3D_MAXDISTANCEFACTOR 3.40282347e+38f
#define DS3D_DEFAULTDISTANCEFACTOR 1.0f
// A rolloff factor of 0 turns off attenuation with distance. At 1, attenuation follows real-world
// falloff.
#define DS3D_MINROLLOFFFACTOR 0.0f
#define DS3D_MAXROLLOFFFACTOR 10.0f
#define DS3D_DEFAULTROLLOFFFACTOR 1.0f
#define DS3D_MINDOPPLERFACTOR 0.0f
#define DS3D_MAXDOPPLERFACTOR 10.0f
#define DS3D_DEFAULTDOPPLERFACTOR 1.0f
// Inside the minimum distance a sound plays at full volume. Beyond the maximum distance it is
// attenuated no further.
#define DS3D_DEFAULTMINDISTANCE 1.0f
#define DS3D_DEFAULTMAXDISTANCE 1000000000.0f
// Cone angles are in degrees. The default of 360 on both angles is a full sphere, so direction
// does not change the volume.
#define DS3D_MINCONEANGLE 0
#define DS3D_MAXCONEANGLE 360
#define DS3D_DEFAULTCONEANGLE 360
#define DS3D_DEFAULTCONEOUTSIDEVOLUME DSBVOLUME_MAX

// ---- records ----
typedef struct _DSCAPS {
    // The caller sets this to sizeof(DSCAPS) before GetCaps.
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwMinSecondarySampleRate;
    DWORD dwMaxSecondarySampleRate;
    DWORD dwPrimaryBuffers;
    DWORD dwMaxHwMixingAllBuffers;
    DWORD dwMaxHwMixingStaticBuffers;
    DWORD dwMaxHwMixingStreamingBuffers;
    DWORD dwFreeHwMixingAllBuffers;
    DWORD dwFreeHwMixingStaticBuffers;
    DWORD dwFreeHwMixingStreamingBuffers;
    DWORD dwMaxHw3DAllBuffers;
    DWORD dwMaxHw3DStaticBuffers;
    DWORD dwMaxHw3DStreamingBuffers;
    DWORD dwFreeHw3DAllBuffers;
    DWORD dwFreeHw3DStaticBuffers;
    DWORD dwFreeHw3DStreamingBuffers;
    DWORD dwTotalHwMemBytes;
    DWORD dwFreeHwMemBytes;
    DWORD dwMaxContigFreeHwMemBytes;
    DWORD dwUnlockTransferRateHwBuffers;
    DWORD dwPlayCpuOverheadSwBuffers;
    DWORD dwReserved1;
    DWORD dwReserved2;
} DSCAPS, *LPDSCAPS;
typedef const DSCAPS* LPCDSCAPS;
// Twenty-four DWORDs make 96 bytes. The assert pins the layout that dwSize describes.
static_assert(sizeof(DSCAPS) == 96, "DSCAPS is 96 bytes");

typedef struct _DSBCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    // The size of the buffer's data in bytes.
    DWORD dwBufferBytes;
    DWORD dwUnlockTransferRate;
    DWORD dwPlayCpuOverhead;
} DSBCAPS, *LPDSBCAPS;
// Five DWORDs make 20 bytes.
static_assert(sizeof(DSBCAPS) == 20, "DSBCAPS is 20 bytes");

// dwSize is sizeof(DSBUFFERDESC) (the 32-bit build's 36 bytes hold a 4-byte pointer).
typedef struct _DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    // 0 for the primary buffer. Otherwise the size is from DSBSIZE_MIN to DSBSIZE_MAX.
    DWORD dwBufferBytes;
    DWORD dwReserved;
    // Null for the primary buffer. Secondary buffers take 8- or 16-bit PCM with one or two
    // channels.
    LPWAVEFORMATEX lpwfxFormat;
    // Read only with DSBCAPS_CTRL3D. DS3DALG_DEFAULT picks the default algorithm.
    GUID guid3DAlgorithm;
} DSBUFFERDESC, *LPDSBUFFERDESC;
typedef const DSBUFFERDESC* LPCDSBUFFERDESC;

typedef struct _DS3DBUFFER {
    DWORD dwSize;
    D3DVECTOR vPosition;
    D3DVECTOR vVelocity;
    // Angles in degrees. The inside angle is not larger than the outside one.
    DWORD dwInsideConeAngle;
    DWORD dwOutsideConeAngle;
    D3DVECTOR vConeOrientation;
    LONG lConeOutsideVolume;
    D3DVALUE flMinDistance;
    D3DVALUE flMaxDistance;
    DWORD dwMode;
} DS3DBUFFER, *LPDS3DBUFFER;
typedef const DS3DBUFFER* LPCDS3DBUFFER;
// dwSize, three 12-byte vectors and six 4-byte fields: 4 + 36 + 24 = 64.
static_assert(sizeof(DS3DBUFFER) == 64, "DS3DBUFFER is 64 bytes");

typedef struct _DS3DLISTENER {
    DWORD dwSize;
    D3DVECTOR vPosition;
    D3DVECTOR vVelocity;
    // The facing direction and the up direction of the listener's head. The two vectors must not
    // be parallel.
    D3DVECTOR vOrientFront;
    D3DVECTOR vOrientTop;
    D3DVALUE flDistanceFactor;
    D3DVALUE flRolloffFactor;
    D3DVALUE flDopplerFactor;
} DS3DLISTENER, *LPDS3DLISTENER;
typedef const DS3DLISTENER* LPCDS3DLISTENER;
// dwSize, four 12-byte vectors and three floats: 4 + 48 + 12 = 64.
static_assert(sizeof(DS3DLISTENER) == 64, "DS3DLISTENER is 64 bytes");

// ---- interfaces ----
extern "C" const IID IID_IDirectSound8;
// For QueryInterface: the listener is obtained from the primary buffer, and the 3D buffer from a
// secondary buffer made with DSBCAPS_CTRL3D.
extern "C" const IID IID_IDirectSoundBuffer;
extern "C" const IID IID_IDirectSound3DListener;
extern "C" const IID IID_IDirectSound3DBuffer;
// The 8 names are the same IIDs, so a query with either returns the same interface.
#define IID_IDirectSound3DListener8 IID_IDirectSound3DListener
#define IID_IDirectSound3DBuffer8 IID_IDirectSound3DBuffer
extern "C" const GUID GUID_NULL;
#define DS3DALG_DEFAULT GUID_NULL

// A primary buffer, or a secondary buffer whose PCM bytes the mixer reads as a ring.
struct IDirectSoundBuffer : public IUnknown {
    virtual HRESULT GetCaps(LPDSBCAPS pDSBufferCaps) = 0;
    // The play cursor, and the write cursor: the first byte not yet handed to
    // the mixer, where writing is safe.
    virtual HRESULT GetCurrentPosition(LPDWORD pdwCurrentPlayCursor, LPDWORD pdwCurrentWriteCursor) = 0;
    virtual HRESULT GetFormat(LPWAVEFORMATEX pwfxFormat, DWORD dwSizeAllocated, LPDWORD pdwSizeWritten) = 0;
    virtual HRESULT GetVolume(LPLONG plVolume) = 0;
    virtual HRESULT GetPan(LPLONG plPan) = 0;
    virtual HRESULT GetFrequency(LPDWORD pdwFrequency) = 0;
    virtual HRESULT GetStatus(LPDWORD pdwStatus) = 0;
    // Returns up to two regions, because a range can wrap past the end of the buffer. In a
    // 1000-byte buffer, Lock(800, 400, ...) gives 200 bytes at offset 800 and 200 bytes at offset
    // 0. When the range does not wrap, the second pointer is null.
    virtual HRESULT Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppvAudioPtr1, LPDWORD pdwAudioBytes1,
                         LPVOID* ppvAudioPtr2, LPDWORD pdwAudioBytes2, DWORD dwFlags) = 0;
    // dwReserved1 must be 0. dwFlags is 0 or DSBPLAY_LOOPING.
    virtual HRESULT Play(DWORD dwReserved1, DWORD dwPriority, DWORD dwFlags) = 0;
    // A byte offset within the buffer for the play cursor.
    virtual HRESULT SetCurrentPosition(DWORD dwNewPosition) = 0;
    virtual HRESULT SetFormat(LPCWAVEFORMATEX pcfxFormat) = 0;
    virtual HRESULT SetVolume(LONG lVolume) = 0;
    virtual HRESULT SetPan(LONG lPan) = 0;
    virtual HRESULT SetFrequency(DWORD dwFrequency) = 0;
    virtual HRESULT Stop() = 0;
    // Takes back the pointers that Lock returned, with the number of bytes written to each.
    virtual HRESULT Unlock(LPVOID pvAudioPtr1, DWORD dwAudioBytes1, LPVOID pvAudioPtr2, DWORD dwAudioBytes2) = 0;
    virtual HRESULT Restore() = 0;
};
// The 8 names are the same type, so a buffer pointer passes as the DirectSound 8 type without a
// cast.
typedef IDirectSoundBuffer* LPDIRECTSOUNDBUFFER;
typedef IDirectSoundBuffer IDirectSoundBuffer8;
typedef IDirectSoundBuffer* LPDIRECTSOUNDBUFFER8;

struct IDirectSound3DListener : public IUnknown {
    virtual HRESULT GetAllParameters(LPDS3DLISTENER pListener) = 0;
    virtual HRESULT GetDistanceFactor(D3DVALUE* pflDistanceFactor) = 0;
    virtual HRESULT GetDopplerFactor(D3DVALUE* pflDopplerFactor) = 0;
    virtual HRESULT GetOrientation(D3DVECTOR* pvOrientFront, D3DVECTOR* pvOrientTop) = 0;
    virtual HRESULT GetPosition(D3DVECTOR* pvPosition) = 0;
    virtual HRESULT GetRolloffFactor(D3DVALUE* pflRolloffFactor) = 0;
    virtual HRESULT GetVelocity(D3DVECTOR* pvVelocity) = 0;
    // Every setter takes dwApply, either DS3D_IMMEDIATE or DS3D_DEFERRED.
    virtual HRESULT SetAllParameters(LPCDS3DLISTENER pcListener, DWORD dwApply) = 0;
    virtual HRESULT SetDistanceFactor(D3DVALUE flDistanceFactor, DWORD dwApply) = 0;
    virtual HRESULT SetDopplerFactor(D3DVALUE flDopplerFactor, DWORD dwApply) = 0;
    virtual HRESULT SetOrientation(D3DVALUE xFront, D3DVALUE yFront, D3DVALUE zFront, D3DVALUE xTop, D3DVALUE yTop,
                                   D3DVALUE zTop, DWORD dwApply) = 0;
    virtual HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) = 0;
    virtual HRESULT SetRolloffFactor(D3DVALUE flRolloffFactor, DWORD dwApply) = 0;
    virtual HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) = 0;
    // Applies together every setting made with DS3D_DEFERRED since the last commit.
    virtual HRESULT CommitDeferredSettings() = 0;
};
typedef IDirectSound3DListener* LPDIRECTSOUND3DLISTENER;
typedef IDirectSound3DListener IDirectSound3DListener8;
typedef IDirectSound3DListener* LPDIRECTSOUND3DLISTENER8;

struct IDirectSound3DBuffer : public IUnknown {
    virtual HRESULT GetAllParameters(LPDS3DBUFFER pDs3dBuffer) = 0;
    virtual HRESULT GetConeAngles(LPDWORD pdwInsideConeAngle, LPDWORD pdwOutsideConeAngle) = 0;
    virtual HRESULT GetConeOrientation(D3DVECTOR* pvOrientation) = 0;
    virtual HRESULT GetConeOutsideVolume(LPLONG plConeOutsideVolume) = 0;
    virtual HRESULT GetMaxDistance(D3DVALUE* pflMaxDistance) = 0;
    virtual HRESULT GetMinDistance(D3DVALUE* pflMinDistance) = 0;
    virtual HRESULT GetMode(LPDWORD pdwMode) = 0;
    virtual HRESULT GetPosition(D3DVECTOR* pvPosition) = 0;
    virtual HRESULT GetVelocity(D3DVECTOR* pvVelocity) = 0;
    virtual HRESULT SetAllParameters(LPCDS3DBUFFER pcDs3dBuffer, DWORD dwApply) = 0;
    // Both angles are in degrees, from DS3D_MINCONEANGLE to DS3D_MAXCONEANGLE.
    virtual HRESULT SetConeAngles(DWORD dwInsideConeAngle, DWORD dwOutsideConeAngle, DWORD dwApply) = 0;
    virtual HRESULT SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) = 0;
    virtual HRESULT SetConeOutsideVolume(LONG lConeOutsideVolume, DWORD dwApply) = 0;
    virtual HRESULT SetMaxDistance(D3DVALUE flMaxDistance, DWORD dwApply) = 0;
    virtual HRESULT SetMinDistance(D3DVALUE flMinDistance, DWORD dwApply) = 0;
    // dwMode is one of the DS3DMODE_ values.
    virtual HRESULT SetMode(DWORD dwMode, DWORD dwApply) = 0;
    virtual HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) = 0;
    virtual HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) = 0;
};
typedef IDirectSound3DBuffer* LPDIRECTSOUND3DBUFFER;
typedef IDirectSound3DBuffer IDirectSound3DBuffer8;
typedef IDirectSound3DBuffer* LPDIRECTSOUND3DBUFFER8;

struct IDirectSound8 : public IUnknown {
    // 3D buffers must be mono (DSERR_INVALIDPARAM otherwise, as DirectSound 8
    // answers); formats are 8- or 16-bit PCM with one or two channels.
    virtual HRESULT CreateSoundBuffer(LPCDSBUFFERDESC pcDSBufferDesc, LPDIRECTSOUNDBUFFER* ppDSBuffer,
                                      LPUNKNOWN pUnkOuter) = 0;
    virtual HRESULT GetCaps(LPDSCAPS pDSCaps) = 0;
    // Creates a second buffer that shares the original's data but has its own play position,
    // volume and state.
    virtual HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER pDSBufferOriginal,
                                         LPDIRECTSOUNDBUFFER* ppDSBufferDuplicate) = 0;
    // hwnd together with exactly one DSSCL_ level.
    virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD dwLevel) = 0;
    virtual HRESULT Compact() = 0;
    // The value comes packed as DSSPEAKER_COMBINED packs it. Read its parts with DSSPEAKER_CONFIG
    // and DSSPEAKER_GEOMETRY.
    virtual HRESULT GetSpeakerConfig(LPDWORD pdwSpeakerConfig) = 0;
    virtual HRESULT SetSpeakerConfig(DWORD dwSpeakerConfig) = 0;
    virtual HRESULT Initialize(LPCGUID pcGuidDevice) = 0;
    virtual HRESULT VerifyCertification(LPDWORD pdwCertified) = 0;
};
typedef IDirectSound8* LPDIRECTSOUND8;
typedef IDirectSound8 IDirectSound;
typedef IDirectSound8* LPDIRECTSOUND;

// Called once for each device. Return TRUE to be called for the next device, or FALSE to stop.
typedef BOOL(CALLBACK* LPDSENUMCALLBACKA)(LPGUID lpGuid, LPCSTR lpcstrDescription, LPCSTR lpcstrModule,
                                          LPVOID lpContext);
// The default device first (null GUID, "Primary Sound Driver"), then every
// output device OpenAL lists.
HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA pDSEnumCallback, LPVOID pContext);
// Only the A form is declared, so the generic name always maps to it.
#define DirectSoundEnumerate DirectSoundEnumerateA
// Only the default device (a null GUID) exists. DSERR_NODRIVER when OpenAL
// cannot open an output device. Several device objects share one output.
HRESULT WINAPI DirectSoundCreate8(LPCGUID pcGuidDevice, LPDIRECTSOUND8* ppDS8, LPUNKNOWN pUnkOuter);

// ---- helpers of this layer (no DirectSound name) ----
// Marks a secondary buffer lost, as DirectSound does when another program
// takes the device: its data is cleared, it stops, and Lock and Play fail
// with DSERR_BUFFERLOST until Restore succeeds; Restore itself fails with
// DSERR_BUFFERLOST restoreFailures times first. Linux never loses buffers;
// this is how the engine's recovery path is exercised.
HRESULT QfDirectSoundLoseBuffer(LPDIRECTSOUNDBUFFER buffer, UINT restoreFailures);
