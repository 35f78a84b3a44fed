// Message boxes on the display: SDL's simple message box with the icon's
// kind, once video runs. Without a display MessageBoxA writes to stderr.
#include <SDL.h>

#include <cstdio>

#include "win32/Win32Hooks.h"
#include "window/WindowHooks.h"

namespace qfwindow {

int PresentMessageBox(HWND owner, const char* text, const char* caption, UINT type)
{
    Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
    const UINT icon = type & 0xF0;
    if (icon == MB_ICONHAND)
        flags = SDL_MESSAGEBOX_ERROR;
    else if (icon == MB_ICONEXCLAMATION)
        flags = SDL_MESSAGEBOX_WARNING;
    // The text also goes to stderr, so a box nobody sees leaves a trace.
    std::fprintf(stderr, "[%s] %s\n", caption, text);
    if (SDL_ShowSimpleMessageBox(flags, caption, text, SdlWindowOf(owner)) != 0)
        return IDOK;
    // Only the OK button exists; every box is answered as its default.
    const UINT buttons = type & 0x0F;
    return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDYES : IDOK;
}

}  // namespace qfwindow
