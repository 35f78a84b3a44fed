// What the window area's other sources call of the host window support
// (HostWindow.cpp).
#pragma once

#include <windows.h>

struct SDL_Window;

namespace qfwindow {

// A host window was set and no window has taken it yet.
bool HostPending();
// Puts the new top-level window inside the host; rect receives its place in
// the host. False when the host window does not exist (the caller closes it).
bool AttachHostedWindow(HWND hwnd, SDL_Window* sdl, RECT& rect);
// The window drawing inside a host: its place and size are the host's.
bool IsHostedWindow(HWND hwnd);
// On the video thread: follows the host's size, notices when it is gone.
void PollHost();
void ForgetHostedWindow(HWND hwnd);
// Hides the hosted window without waiting for the server's answer; false for
// any other window. (SDL waits for the unmap event with no time bound, and a
// window whose host has vanished never gets one.)
bool HideHostedWindow(HWND hwnd);
// X errors are logged (once per kind) instead of ending the process.
void InstallXErrorHandler();
// Posts WM_CLOSE to the top-level windows after SIGTERM, SIGINT or SIGHUP.
void DeliverSignalClose();

} // namespace qfwindow
