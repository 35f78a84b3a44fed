// The pixels behind an icon handle (include as "window/IconApi.h").
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace qfwindow {

struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

// False for a null or unknown handle.
bool GetIconImage(HICON icon, IconImage& out);

// The drawn standard arrow as a monochrome cursor: 32 x 64 pixels, the AND
// mask (1 = transparent) above the XOR mask (1 = white), rows top-down, with
// the hot spot at its tip.
void ArrowCursorMasks(std::vector<uint8_t>& masks, int& width, int& height, int& hotX, int& hotY);

}  // namespace qfwindow
