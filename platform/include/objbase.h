// The COM calls the engine makes: library start and end, and the creation of
// the few classes this layer offers (the DirectShow filter graph).
// Implemented by platform/src/dshow.
#pragma once

#include <windows.h>

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)

// S_OK for the first call, S_FALSE for later ones (counted per process: COM
// apartments have no meaning here).
HRESULT WINAPI CoInitialize(LPVOID pvReserved);
VOID WINAPI CoUninitialize(void);
// REGDB_E_CLASSNOTREG for every class but CLSID_FilterGraph (<dshow.h>).
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// A random (version 4) GUID from the system's random source; E_FAIL when
// none can be had (platform/src/net).
HRESULT WINAPI CoCreateGuid(GUID* pguid);
