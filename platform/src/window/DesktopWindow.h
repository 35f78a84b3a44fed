// What the window area's other sources call of the desktop support
// (DesktopWindow.cpp).
#pragma once

#include <cstdint>
#include <vector>

struct SDL_Window;

namespace qfwindow {

// On the video thread, about once a second: the desktop windows go back to
// their place next to the icon window when another window took it, and a
// compositing manager that came or went posts WM_DWMCOMPOSITIONCHANGED to
// the top-level windows (only once DwmIsCompositionEnabled was asked).
void PollComposition();
// The window is going: it is no desktop window any more.
void ForgetDesktopWindow(SDL_Window* sdl);

// Whether our desktop windows (ours) lie in the window manager's stacking
// (bottom first) where they belong: all directly below a transparent icon
// window, or all directly above an opaque one, with nothing between them.
bool DesktopWindowsInPlace(const std::vector<unsigned long>& stacking, unsigned long icons,
                           const std::vector<unsigned long>& ours, bool transparent);

struct MonitorRect {
    int x, y, w, h;
};
// The root background's picture: a screen-sized picture (out) in which each
// monitor shows the frame (width x height pixels) on its own, as the other
// heads of a screensaver get it: the frame's centred part with the
// monitor's aspect ratio, nearest pixel. Monitor parts off the screen are
// cut; what no monitor covers is black.
void DrawFramePerMonitor(const uint32_t* frame, unsigned width, unsigned height, int screenWidth, int screenHeight,
                         const std::vector<MonitorRect>& monitors, std::vector<uint32_t>& out);

} // namespace qfwindow
