// Names and descriptions of result codes for log lines: the Win32, COM,
// Direct3D 9, D3DX 9 and DirectSound codes the engine meets.
#pragma once

#include "windows.h"

// The code's symbolic name ("D3DERR_INVALIDCALL"); "Unknown" when not known.
const CHAR* WINAPI DXGetErrorStringA(HRESULT hr);
// A one-line description; "n/a" when not known.
const CHAR* WINAPI DXGetErrorDescriptionA(HRESULT hr);
#define DXGetErrorString DXGetErrorStringA
#define DXGetErrorDescription DXGetErrorDescriptionA
