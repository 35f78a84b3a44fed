/*
 * Translates SDL key events into the virtual-key codes that Windows key messages carry, and turns
 * virtual keys back into the characters TranslateMessage makes for a US layout. VirtualKeyOf maps
 * letters and digits by SDL keycode, so they follow the keyboard layout. It maps function keys and
 * keypad digits by scancode ranges, and every other key by a scancode table that also gives the
 * left/right-specific code and the extended flag. CharacterOfKey then takes such a vk, together
 * with the shift, control and caps-lock state, and gives a character code or 0.
 */
#include "window/KeyMap.h"

#include <SDL.h>
#include <windows.h>

#include <cstring>

namespace qfwindow {

// The checks run in order: keycode ranges first, then scancode ranges, then the table. Each range
// relies on both sides being contiguous and in the same order. For example, SDLK_c is SDLK_a + 2,
// which gives 'A' + 2 = 'C', and SDL_SCANCODE_F3 gives VK_F1 + 2.
KeyCodes VirtualKeyOf(int key, int scancode)
{
    // Starts all zero, so a key matched by no range and no table entry comes back with vk 0,
    // specific 0 and not extended.
    KeyCodes k;
    // Letters and digits follow the keyboard layout, as Windows' do.
    if (key >= SDLK_a && key <= SDLK_z)
        k.vk = 'A' + (key - SDLK_a);
    else if (key >= SDLK_0 && key <= SDLK_9)
        k.vk = '0' + (key - SDLK_0);
    else if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12)
        k.vk = VK_F1 + (scancode - SDL_SCANCODE_F1);
    else if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9)
        k.vk = VK_NUMPAD1 + (scancode - SDL_SCANCODE_KP_1);
    else {
        // A specific of 0 means the key has no left/right variant, and the vk is used for it.
        // Extended becomes lParam bit 24 of the key message.
        struct Entry {
            int scancode;
            int vk;
            int specific;
            bool extended;
        };
        // Keypad Enter shares VK_RETURN with the main Return key and differs only in its extended
        // flag. Keypad 0 is listed here because SDL numbers it after KP_9, outside the range
        // checked above.
        static const Entry table[] = {
            {SDL_SCANCODE_RETURN, VK_RETURN, 0, false},
            {SDL_SCANCODE_ESCAPE, VK_ESCAPE, 0, false},
            {SDL_SCANCODE_BACKSPACE, VK_BACK, 0, false},
            {SDL_SCANCODE_TAB, VK_TAB, 0, false},
            {SDL_SCANCODE_SPACE, VK_SPACE, 0, false},
            {SDL_SCANCODE_MINUS, VK_OEM_MINUS, 0, false},
            {SDL_SCANCODE_EQUALS, VK_OEM_PLUS, 0, false},
            {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4, 0, false},
            {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6, 0, false},
            {SDL_SCANCODE_BACKSLASH, VK_OEM_5, 0, false},
            {SDL_SCANCODE_SEMICOLON, VK_OEM_1, 0, false},
            {SDL_SCANCODE_APOSTROPHE, VK_OEM_7, 0, false},
            {SDL_SCANCODE_GRAVE, VK_OEM_3, 0, false},
            {SDL_SCANCODE_COMMA, VK_OEM_COMMA, 0, false},
            {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD, 0, false},
            {SDL_SCANCODE_SLASH, VK_OEM_2, 0, false},
            {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL, 0, false},
            {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT, 0, true},
            {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL, 0, false},
            {SDL_SCANCODE_PAUSE, VK_PAUSE, 0, false},
            {SDL_SCANCODE_INSERT, VK_INSERT, 0, true},
            {SDL_SCANCODE_HOME, VK_HOME, 0, true},
            {SDL_SCANCODE_PAGEUP, VK_PRIOR, 0, true},
            {SDL_SCANCODE_DELETE, VK_DELETE, 0, true},
            {SDL_SCANCODE_END, VK_END, 0, true},
            {SDL_SCANCODE_PAGEDOWN, VK_NEXT, 0, true},
            {SDL_SCANCODE_RIGHT, VK_RIGHT, 0, true},
            {SDL_SCANCODE_LEFT, VK_LEFT, 0, true},
            {SDL_SCANCODE_DOWN, VK_DOWN, 0, true},
            {SDL_SCANCODE_UP, VK_UP, 0, true},
            {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK, 0, true},
            {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE, 0, true},
            {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY, 0, false},
            {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT, 0, false},
            {SDL_SCANCODE_KP_PLUS, VK_ADD, 0, false},
            {SDL_SCANCODE_KP_ENTER, VK_RETURN, 0, true},
            {SDL_SCANCODE_KP_0, VK_NUMPAD0, 0, false},
            {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL, 0, false},
            {SDL_SCANCODE_APPLICATION, VK_APPS, 0, true},
            {SDL_SCANCODE_LCTRL, VK_CONTROL, VK_LCONTROL, false},
            {SDL_SCANCODE_LSHIFT, VK_SHIFT, VK_LSHIFT, false},
            {SDL_SCANCODE_LALT, VK_MENU, VK_LMENU, false},
            {SDL_SCANCODE_LGUI, VK_LWIN, 0, true},
            {SDL_SCANCODE_RCTRL, VK_CONTROL, VK_RCONTROL, true},
            {SDL_SCANCODE_RSHIFT, VK_SHIFT, VK_RSHIFT, false},
            {SDL_SCANCODE_RALT, VK_MENU, VK_RMENU, true},
            {SDL_SCANCODE_RGUI, VK_RWIN, 0, true},
            {SDL_SCANCODE_SLEEP, VK_SLEEP, 0, true},
        };
        // Linear search: the first entry with the scancode wins. A scancode that no entry has
        // leaves k all zero.
        for (const Entry& e : table) {
            if (e.scancode == scancode) {
                k.vk = e.vk;
                k.specific = e.specific;
                k.extended = e.extended;
                break;
            }
        }
    }
    // Keys without a left/right code record their vk, so VK_RETURN gives specific VK_RETURN. An
    // unmatched key keeps both at 0.
    if (!k.specific)
        k.specific = k.vk;
    return k;
}

// Letters are checked before control, because Ctrl turns them into control codes. Any other key
// held with Ctrl gives no character.
int CharacterOfKey(int vk, bool shift, bool control, bool capsLock)
{
    if (vk >= 'A' && vk <= 'Z') {
        if (control)
            return vk - 'A' + 1;  // Ctrl+A = 1 ... Ctrl+Z = 26
        // Shift and caps lock cancel each other out. With caps lock on, Shift+A gives 'a', and A
        // alone gives 'A'.
        bool upper = shift != capsLock;
        return upper ? vk : vk + ('a' - 'A');
    }
    if (control)
        return 0;
    if (vk >= '0' && vk <= '9')
        return shift ? ")!@#$%^&*("[vk - '0'] : vk;
    // Keypad digits give their digit whatever the shift state.
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
        return '0' + (vk - VK_NUMPAD0);
    // Backspace, Tab, Return, Escape, Space and the keypad operators give the same character with
    // or without Shift. The OEM punctuation keys give their US-layout shifted form when shift is
    // down. Any vk not listed gives 0.
    switch (vk) {
    case VK_BACK: return 8;
    case VK_TAB: return 9;
    case VK_RETURN: return 13;
    case VK_ESCAPE: return 27;
    case VK_SPACE: return ' ';
    case VK_MULTIPLY: return '*';
    case VK_ADD: return '+';
    case VK_SUBTRACT: return '-';
    case VK_DECIMAL: return '.';
    case VK_DIVIDE: return '/';
    case VK_OEM_MINUS: return shift ? '_' : '-';
    case VK_OEM_PLUS: return shift ? '+' : '=';
    case VK_OEM_4: return shift ? '{' : '[';
    case VK_OEM_6: return shift ? '}' : ']';
    case VK_OEM_5: return shift ? '|' : '\\';
    case VK_OEM_1: return shift ? ':' : ';';
    case VK_OEM_7: return shift ? '"' : '\'';
    case VK_OEM_3: return shift ? '~' : '`';
    case VK_OEM_COMMA: return shift ? '<' : ',';
    case VK_OEM_PERIOD: return shift ? '>' : '.';
    case VK_OEM_2: return shift ? '?' : '/';
    default: return 0;
    }
}

} // namespace qfwindow
