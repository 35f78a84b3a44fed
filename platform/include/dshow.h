// DirectShow playback of an audio file: the filter graph and the interfaces
// the engine uses to render, run, stop, seek and wait for the end of a file.
// Implemented by platform/src/dshow on libsndfile (WAV, FLAC, Ogg Vorbis,
// MP3 and the other formats it reads), played through the layer's DirectSound.
// Files with pictures are played as sound only: no interface offers video.
#pragma once

#include <windows.h>
#include <objbase.h>

typedef double REFTIME;
typedef LONG OAFilterState;
#define State_Stopped 0
#define State_Paused 1
#define State_Running 2

#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03

#define VFW_E_NOT_CONNECTED ((HRESULT)0x80040209L)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227L)
#define VFW_E_UNSUPPORTED_STREAM ((HRESULT)0x80040265L)
#define VFW_E_NO_AUDIO_HARDWARE ((HRESULT)0x80040256L)
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216L)

extern "C" const CLSID CLSID_FilterGraph;
extern "C" const IID IID_IGraphBuilder;
extern "C" const IID IID_IMediaControl;
extern "C" const IID IID_IMediaEvent;
extern "C" const IID IID_IMediaPosition;
extern "C" const IID IID_IBasicAudio;
extern "C" const IID IID_IVideoWindow;

struct IGraphBuilder : public IUnknown {
    // Opens the file and builds the playback chain. A graph renders one file;
    // a second call fails with VFW_E_WRONG_STATE. VFW_E_NOT_FOUND for a file
    // that cannot be opened, VFW_E_UNSUPPORTED_STREAM for one that is not a
    // sound file, VFW_E_NO_AUDIO_HARDWARE without a sound device.
    virtual HRESULT RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) = 0;
};

struct IMediaControl : public IUnknown {
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(LONG msTimeout, OAFilterState* pfs) = 0;
};

struct IMediaEvent : public IUnknown {
    // Waits for the end of the stream: S_OK with EC_COMPLETE once the last
    // sample has been played (each end is reported once), E_ABORT when the
    // time runs out first.
    virtual HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) = 0;
};
typedef IMediaEvent IMediaEventEx;

struct IMediaPosition : public IUnknown {
    virtual HRESULT get_Duration(REFTIME* plength) = 0;
    virtual HRESULT put_CurrentPosition(REFTIME llTime) = 0;
    virtual HRESULT get_CurrentPosition(REFTIME* pllTime) = 0;
};

struct IBasicAudio : public IUnknown {
    // Hundredths of a decibel, -10000 to 0.
    virtual HRESULT put_Volume(LONG lVolume) = 0;
    virtual HRESULT get_Volume(LONG* plVolume) = 0;
};

struct IVideoWindow : public IUnknown {
    virtual HRESULT put_AutoShow(LONG AutoShow) = 0;
};
