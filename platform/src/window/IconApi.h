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

}  // namespace qfwindow
