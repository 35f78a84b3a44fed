// Small helpers over the operating system: the registry view test, typed
// registry reads and a registry write, the graphics adapter's device id and
// memory, a processor clock estimate, the administrator test and the reader
// of built-in text lists.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// True for a 32-bit process on 64-bit Windows; the registry helpers then use
// the 64-bit registry view.
bool IsWow64();

// A REG_DWORD value under HKEY_LOCAL_MACHINE. S_OK or E_FAIL (destination
// untouched).
HRESULT ReadRegistryDword(const char* subKey, const char* valueName, DWORD* destination);

// A REG_SZ value, taken up to its first zero byte and never beyond its stored
// size. An empty value leaves the destination unchanged. S_OK or E_FAIL.
HRESULT ReadRegistryString(HKEY root, const char* subKey, const char* valueName, std::string& destination,
                           bool use64BitView);

// Creates or opens the key and writes the text as REG_SZ without a
// terminating zero. S_OK or E_FAIL.
HRESULT WriteRegistryString(HKEY root, const char* subKey, const char* valueName, const std::string& text,
                            bool use64BitView);

// The device id of the display adapter that drives the monitor (the form
// "PCI\VEN_xxxx&DEV_xxxx&..."), written as a wide string into a buffer of 512
// characters. S_OK, or E_FAIL with the buffer untouched when the monitor is
// unknown or the system tells no id for its adapter.
HRESULT GetDeviceIdFromMonitor(HMONITOR monitor, WCHAR* deviceId);

// The memory of the graphics adapter behind the monitor, in bytes: S_OK, or
// E_FAIL with *out = 0 when it cannot be found. Sizes beyond 32 bits are
// given as 0xFFF00000, the largest whole megabyte that fits.
HRESULT GetAdapterRamFromWmi(HMONITOR monitor, UINT* out);

// Time-stamp counts per microsecond across a 50 ms wait (MHz); near 0 when
// the system has no counter to measure with.
int EstimateCpuClock();

bool IsUserAdmin();

// Reads a text file of the main storage into the list, split at every run of
// "\r" and "\n". A missing or empty file is logged and leaves the list as it was.
void ReadStringList(const char* name, std::vector<std::string>& list);

// Reads a whole file through the platform's file API (Windows names, any
// case). A file larger than maxBytes is not read: false with a log line. False
// too when the file cannot be opened or read.
bool ReadFileBounded(const char* path, size_t maxBytes, std::string& out);

// True when a file of that size may be read whole; false, with a log line
// naming the file, when it is larger than maxBytes (a file a name from data
// leads to must not decide how much memory is taken).
bool FileSizeWithin(const char* name, long long size, size_t maxBytes);

// Splits bytes at every run of "\r" and "\n"; a run at the very start or end
// gives an empty first or last piece.
std::vector<std::string> SplitLines(const char* data, size_t size);
