// Screenshots: what a monitor shows (the device's front buffer) as a JPEG
// file, under the next free numbered name in the user's Pictures folder or
// under a name the caller gives.
#pragma once

#include <d3d9.h>

#include <string>

// The Pictures folder plus base name + " Screenshot NN.jpg" with the first
// number from 1 to 999 whose file does not exist (at least two digits); 999
// when all exist.
std::string MakeScreenshotFileName(const std::string& baseName);

// Copies the front buffer of the adapter's swap chain (swap chain 0 unless
// multiHead) at the size of the adapter's display mode into the file. Throws
// std::invalid_argument for a null device and std::runtime_error when the
// surface, the copy or the file fails. Returns 0.
int TakeScreenshot(DWORD adapter, bool multiHead, IDirect3DDevice9* device, const std::string& baseName,
                   const char* path);
