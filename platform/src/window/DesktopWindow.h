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
