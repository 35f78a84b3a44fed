// The process's one DirectSound device with its primary buffer and 3D
// listener. Every secondary buffer of the sound objects, streams and the
// music player is made on it. Main thread only.
#pragma once

#include <dsound.h>

#include <string>

extern LPDIRECTSOUND8 g_pDS;
extern LPDIRECTSOUNDBUFFER g_pDSBPrimary;
extern LPDIRECTSOUND3DLISTENER8 g_pDSListener;

// 0 on success, else the failing call's code (what was made so far stays).
// Later calls until ReleaseDirectSound make no second device and try no
// second time: they return the first call's result.
HRESULT InitDirectSound(HWND hWnd);
HRESULT ReleaseDirectSound();

DSCAPS GetSoundDeviceBufferCaps();
// The device capabilities read at initialisation (zero before).
const DSCAPS& GetSoundDeviceCaps();
std::string GetSoundDeviceSpeakerConfig();

HRESULT SetRolloffFactor(float factor);
HRESULT SetDistanceFactor(float factor);
float GetDistanceFactor();
void ToggleMutePrimary();

// The listener record the per-frame update writes (DirectSound axes).
DS3DLISTENER& GetListenerParameters();

// The application's per-frame listener update: the camera's position and
// its front and top vectors in scene axes (z up) become the listener's,
// with y and z exchanged, no velocity and no Doppler shift, written at
// once as one record. E_FAIL without a listener.
HRESULT SetListenerFromCamera(const D3DVECTOR& position, const D3DVECTOR& front, const D3DVECTOR& top);
