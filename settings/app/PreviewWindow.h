// The still preview: a child window inside the host's window (an X window id)
// showing the built-in picture stretched over it, until the host window goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An RGB picture, 3 bytes a pixel, rows top down.
struct StillPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// The built-in picture (resource "JPEGFILE" 150); empty when it is missing
// or does not decode.
StillPicture LoadPreviewPicture();
// Stretches the picture over width x height (aspect ratio not kept), nearest
// source pixel, as 0x00RRGGBB words.
std::vector<uint32_t> StretchPicture(const StillPicture& picture, int width, int height);

// Runs the preview in the window; 0 when the host window went away (or never
// existed: then with a message on stderr).
int RunPreview(unsigned long hostWindow);
