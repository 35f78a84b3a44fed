// Win32 calls implemented by platform/src/win32, gathered the way <windows.h>
// gathers them on Windows, plus the few helpers of this layer that have no
// Win32 name (prefixed Qf).
#pragma once

#include "winbase.h"
#include "winreg.h"
#include "winuser.h"
#include "mmsystem.h"
#include "wingdi.h"
#include "shellapi.h"

#include <cstdio>
#include <string>

// ---- Windows-style paths ----
// The native path for a Windows-style one: "\" becomes "/", a drive prefix
// "X:\" becomes "/", and each component that does not exist with the given
// case is replaced by the folder's entry that matches it without regard to case
// (the first in byte order when several do). Components from the first one that
// matches nothing on are kept as given, so the result also names files still
// to be created. Returns the length; when it does not fit (including the
// terminating zero) the buffer is left alone and the needed size is returned,
// as GetFullPathNameA does.
DWORD QfResolvePathA(LPCSTR lpPath, LPSTR lpBuffer, DWORD nBufferLength);
std::string QfNativePath(const std::string& path);
// fopen for Windows-style names: the C runtime's fopen does not resolve them.
// A "t" in the mode is dropped (text and binary are the same here). Opened
// for reading only, anything but a regular file (a FIFO, a device, a
// folder) fails at once with EACCES instead of blocking.
FILE* QfFopen(const char* path, const char* mode);

// ---- 8-bit texts ----
// Names the code page of the program's 8-bit texts (as the system locale does
// on Windows), which the ANSI calls that show text (MessageBoxA, window
// titles) convert from. Code pages iconv does not know are ignored.
void QfSetAnsiCodePage(UINT codePage);

// ---- C runtime names of the Windows build ----
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t n);
// As the Windows runtime: no terminating zero when the text fills the buffer,
// and -1 when it did not fit.
int _snprintf(char* buffer, size_t count, const char* format, ...) __attribute__((format(printf, 3, 4)));
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);

// Windows, messages, monitors and the cursor (platform/src/window).
#if __has_include("qf_window_api.h")
#include "qf_window_api.h"
#endif
