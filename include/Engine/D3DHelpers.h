// Display set-up helpers of the application framework: the graphics memory
// of the adapter behind a monitor, and a Windows cursor as the device cursor.
#pragma once

#include <d3d9.h>
#include <windows.h>

// S_OK with the adapter's memory in bytes, or E_FAIL with out = 0.
HRESULT GetAdapterRamFromWmi(HMONITOR monitor, UINT* out);
// S_OK when the device cursor was set from the icon.
HRESULT SetDeviceCursorFromIcon(IDirect3DDevice9* device, HICON icon);
