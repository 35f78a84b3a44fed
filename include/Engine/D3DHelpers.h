// Display set-up helpers of the application framework: a Windows cursor as
// the device cursor.
#pragma once

#include <d3d9.h>
#include <windows.h>

// The adapter memory query, GetAdapterRamFromWmi, is in Engine/SystemUtils.h.

// S_OK when the device cursor was set from the icon.
HRESULT SetDeviceCursorFromIcon(IDirect3DDevice9* device, HICON icon);
