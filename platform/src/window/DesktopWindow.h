// What the window area's other sources call of the desktop support
// (DesktopWindow.cpp).
#pragma once

struct SDL_Window;

namespace qfwindow {

// On the video thread, about once a second: the desktop windows go back to
// their place next to the icon window when another window took it, and a
// compositing manager that came or went posts WM_DWMCOMPOSITIONCHANGED to
// the top-level windows (only once DwmIsCompositionEnabled was asked).
void PollComposition();
// The window is going: it is no desktop window any more.
void ForgetDesktopWindow(SDL_Window* sdl);

} // namespace qfwindow
