// The process-wide DirectInput object and the system mouse with running
// totals of its motion; the steered camera polls them once per frame.
#pragma once

#include <windows.h>
#include <dinput.h>

struct MouseInput {
    IDirectInputDevice8A* device = nullptr;
    int32_t totalX = 0;
    int32_t totalY = 0;
    int32_t totalWheel = 0;

    // Reads the device state and adds its motion; returns the three totals
    // (x, y, wheel) in every case.
    const int32_t* PollTotals();
};

// The record, made with the DirectInput object on the first call. Without
// DirectInput or a mouse the totals stay 0.
MouseInput* GetMouseInput();
// The instance DirectInput is created with (stored by CreateApplication).
void SetDirectInputInstance(HINSTANCE instance);
