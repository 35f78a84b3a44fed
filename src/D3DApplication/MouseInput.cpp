// DirectInput's system mouse and its motion totals.
#include "Engine/MouseInput.h"

#include "Engine/Log.h"

namespace {

// Creates the DirectInput interface and a single system-mouse device lazily, and keeps running
// sums of the mouse's relative motion. SetDirectInputInstance must run before the first
// GetMouseInput, because the instance is read only when DirectInput is first created.
HINSTANCE g_instance = nullptr;
IDirectInput8A* g_directInput = nullptr;
bool g_directInputTried = false;

IDirectInput8A* GetDirectInput()
{
    // Creation is attempted once. After a failure, every later call returns null without retrying.
    if (!g_directInputTried) {
        g_directInputTried = true;
        void* out = nullptr;
        if (FAILED(DirectInput8Create(g_instance, DIRECTINPUT_VERSION, IID_IDirectInput8A, &out, nullptr)) || !out)
            LogPrint("Failed to create DirectInput8\n");
        else
            g_directInput = static_cast<IDirectInput8A*>(out);
    }
    return g_directInput;
}

}  // namespace

void SetDirectInputInstance(HINSTANCE instance) { g_instance = instance; }

MouseInput* GetMouseInput()
{
    static MouseInput* mouse = nullptr;
    if (!mouse) {
        mouse = new MouseInput();
        if (IDirectInput8A* di = GetDirectInput()) {
            if (SUCCEEDED(di->CreateDevice(GUID_SysMouse, &mouse->device, nullptr)) && mouse->device)
                mouse->device->SetDataFormat(&c_dfDIMouse);
        }
    }
    return mouse;
}

const int32_t* MouseInput::PollTotals()
{
    // This array is shared by every caller and overwritten on each poll. A failed read returns the
    // previous totals.
    static int32_t totals[3];
    if (device) {
        DIMOUSESTATE state;
        if (SUCCEEDED(device->GetDeviceState(sizeof(state), &state))) {
            totalX += state.lX;
            totalY += state.lY;
            totalWheel += state.lZ;
        }
    }
    totals[0] = totalX;
    totals[1] = totalY;
    totals[2] = totalWheel;
    return totals;
}
