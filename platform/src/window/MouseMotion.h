// Relative mouse motion as SDL reports it, summed for the whole process
// (include as "window/MouseMotion.h" with ${QF_PLATFORM_INTERNAL}).
#pragma once

#include <cstdint>

namespace qfwindow {

struct MouseMotionTotals {
    int64_t x = 0;
    int64_t y = 0;
    // Wheel motion in WHEEL_DELTA units (120 per notch).
    int64_t wheel = 0;
    uint8_t buttons = 0;  // bit 0 left, 1 right, 2 middle
};

void AddMouseMotion(int dx, int dy);
void AddMouseWheel(int delta);
void SetMouseButtons(uint8_t buttons);
MouseMotionTotals ReadMouseMotion();

}  // namespace qfwindow
