// Screenshots: what a monitor shows (the device's front buffer) as a JPEG
// file, under the next free numbered name in the user's Pictures folder or
// under a name the caller gives.
#pragma once

#include <d3d9.h>

#include <string>

// The folder screenshots go to, ending in "/": the user's pictures folder
// (the one user-dirs names, else $HOME/Pictures), made when it is missing;
// where it cannot be had, the player's state folder. Never the file system's
// root; empty only when no folder at all can be had.
std::string GetScreenshotFolder();

// The screenshot folder plus base name + " Screenshot NN.jpg" with the first
// number from 1 to 999 whose file does not exist (at least two digits); 999
// when all exist.
std::string MakeScreenshotFileName(const std::string& baseName);

// Copies the front buffer of the adapter's swap chain (swap chain 0 unless
// multiHead) at the size of the adapter's display mode into the file. Throws
// std::invalid_argument for a null device and std::runtime_error when the
// surface, the copy or the file fails. Returns 0.
int TakeScreenshot(DWORD adapter, bool multiHead, IDirect3DDevice9* device, const std::string& baseName,
                   const char* path);
