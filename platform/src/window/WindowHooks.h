// What other areas of the platform layer share with the window area (include
// as "window/WindowHooks.h" with ${QF_PLATFORM_INTERNAL}).
#pragma once

#include <windows.h>

#include <cstdint>

struct SDL_Window;

namespace qfwindow {

// The monitor handle of SDL display i (0 = primary) is i + 1, so a null handle
// never names a display. IDirect3D9::GetAdapterMonitor(i) must agree.
inline HMONITOR MonitorFromDisplayIndex(int displayIndex)
{
    return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(displayIndex + 1));
}
// -1 for null or a handle of no display (the display count is not checked).
inline int DisplayIndexFromMonitor(HMONITOR monitor)
{
    uintptr_t v = reinterpret_cast<uintptr_t>(monitor);
    return (v == 0 || v > 0x7fffffff) ? -1 : static_cast<int>(v - 1);
}

// The SDL window that stands for a window of this process (null for child,
// message-only and unknown windows).
SDL_Window* SdlWindowOf(HWND hwnd);

} // namespace qfwindow
