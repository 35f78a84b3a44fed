// The shell's document opening. Included from <windows.h>.
#pragma once

#include "windows.h"

// Results of ShellExecuteA at or below 32 are errors.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

// Verb null or "open" (any case):
//   - an address with a scheme ("https://...", "mailto:...") or an existing
//     file or folder that is not a program: handed to xdg-open as its one
//     argument (an existing path is made absolute first);
//   - an existing program (executable file): started with lpParameters split
//     into arguments the Windows way, in lpDirectory when given.
// Nothing goes through a shell. The process is not waited for. Other verbs
// give SE_ERR_NOASSOC, a path that does not exist SE_ERR_FNF. Success is a
// value above 32. The window and show arguments have no meaning here.
HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                               LPCSTR lpDirectory, INT nShowCmd);
#define ShellExecute ShellExecuteA
