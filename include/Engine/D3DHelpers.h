// Display set-up helpers of the application framework: the graphics memory
// of the adapter behind a monitor, and a Windows cursor as the device cursor.
#pragma once

#include <d3d9.h>
#include <windows.h>

// S_OK with the adapter's memory in bytes, or E_FAIL with out = 0.
HRESULT GetAdapterRamFromWmi(HMONITOR monitor, UINT* out);
// S_OK when the device cursor was set from the icon.
HRESULT SetDeviceCursorFromIcon(IDirect3DDevice9* device, HICON icon);

// The pixel rule of the cursor conversion: colour with full alpha where the
// AND mask is 0, transparent where it is set. width x height pixels; the
// rows of both inputs are 32-bit, top row first.
void BuildCursorPixels(const DWORD* andMask, const DWORD* colour, UINT width, UINT height, DWORD* out);
