// Calls through which other areas of the platform layer feed the Win32 base
// (include as "win32/Win32Hooks.h" with ${QF_PLATFORM_INTERNAL}).
#pragma once

#include <windows.h>

#include <string>

namespace qfwin32 {

// The window area reports every key change it sees (virtual-key code 0..255).
// Left/right variants also update the generic VK_SHIFT/VK_CONTROL/VK_MENU state.
void SetKeyDown(int vk, bool down);
// Any other user input (mouse motion, buttons, wheel) for GetLastInputInfo;
// SetKeyDown counts as input by itself.
void NoteUserInput();
// Forgets every key state (focus lost, window closed).
void ClearKeyStates();
// The tick of the last input seen by the program's own windows
// (GetLastInputInfo, in the power area, also asks the display).
DWORD LastOwnInputTick();

// A presenter for MessageBoxA once a display exists; it returns the button id.
// nullptr restores the default (stderr, IDOK).
typedef int (*MessageBoxPresenter)(HWND hWnd, const char* text, const char* caption, UINT type);
void SetMessageBoxPresenter(MessageBoxPresenter presenter);
// A text of the program's 8-bit code page (GetACP) as UTF-8, for what shows
// text on the display; bytes the code page leaves undefined become "?".
std::string AnsiToUtf8(const char* text);

} // namespace qfwin32

namespace qfwin32 {

// One record of an executable's resource table, as cmake/EmbedResources.cmake
// emits it into the linker section "qf_resources": the type and name as
// written in the content folder ("RCDATA", "CONTROLFILE", "108", "Units.sss").
struct ResourceRecord {
    const char* type;
    const char* name;
    const unsigned char* data;
    uint64_t size;
};

// Adds a resource at run time (tests, generated data). The bytes must stay
// valid for the life of the process. A type and name already present keep
// their first record.
void RegisterResource(const char* type, const char* name, const void* data, uint64_t size);

} // namespace qfwin32
