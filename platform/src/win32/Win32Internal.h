// Helpers shared by the Win32 base's sources (not part of the public API).
#pragma once

#include <windows.h>

#include <string>

namespace qfwin32 {

// The Win32 error code closest to a POSIX errno value.
DWORD ErrorFromErrno(int err);
// SetLastError(ErrorFromErrno(err)).
void SetErrorFromErrno(int err);

// "$VAR" when set to an absolute path, else $HOME + fallback (HOME from the
// password database when unset). No trailing "/".
std::string XdgDir(const char* var, const char* homeFallback);
// $XDG_CONFIG_HOME/quillfern, $XDG_STATE_HOME/quillfern (not created here).
std::string ConfigFolder();
std::string StateFolder();
// $XDG_RUNTIME_DIR when it names an existing folder, else the private folder
// /tmp/quillfern-runtime-<uid> (made with mode 0700; refused unless it is a
// real folder owned by this user). Empty when neither can be had.
std::string RuntimeFolder();
// mkdir -p; true when the folder exists afterwards.
bool MakeFolders(const std::string& path);
// Replaces a file so that readers see the old or the new text, never a part:
// a temporary file beside it, written and synced, renamed over it, and the
// folder synced. False (nothing changed) when any step fails.
bool WriteFileAtomically(const std::string& path, const std::string& text, unsigned mode);

// Copies text into a Win32 out-buffer of nSize characters. Returns the length
// when it fits, else the needed size including the terminating zero (the
// buffer then holds nothing useful), the convention of GetTempPathA and friends.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size);

// ASCII upper case, the case folding used for names throughout the layer.
std::string Upper(const std::string& s);
bool EqualNoCase(const std::string& a, const std::string& b);

// Unix seconds + nanoseconds to a FILETIME count (100 ns since 1601).
ULONGLONG UnixToFileTime(int64_t seconds, int64_t nanoseconds);

} // namespace qfwin32
