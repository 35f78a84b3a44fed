// Virtual-key codes of SDL keys and the characters of virtual keys.
#pragma once

namespace qfwindow {

struct KeyCodes {
    int vk = 0;        // what WM_KEYDOWN carries (VK_SHIFT for either shift)
    int specific = 0;  // what the key-state table records (VK_LSHIFT, ...)
    bool extended = false;  // lParam bit 24 (right-hand Ctrl/Alt, arrows, ...)
};

// SDL keycode and scancode to virtual-key codes; vk 0 for keys without one.
KeyCodes VirtualKeyOf(int sdlKeycode, int sdlScancode);
// The character TranslateMessage makes of a key (US layout), 0 for none.
int CharacterOfKey(int vk, bool shift, bool control, bool capsLock);

} // namespace qfwindow
