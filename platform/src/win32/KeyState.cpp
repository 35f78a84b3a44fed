// Key states fed by the window area (see Win32Hooks.h).
#include "Win32Hooks.h"

#include <atomic>

namespace {

// Three flags per virtual-key code from 0 to 255, atomic so that the window area and the program's
// threads can read and write them without a lock; toggled flips on each press, and
// pressedSinceQuery stays set until GetAsyncKeyState reads it.
struct KeyStates {
    std::atomic<bool> down[256];
    std::atomic<bool> toggled[256];
    std::atomic<bool> pressedSinceQuery[256];
};

KeyStates& States()
{
    // Built on first use and never freed, with every flag starting false.
    static KeyStates* s = [] {
        auto* k = new KeyStates;
        for (int i = 0; i < 256; ++i) {
            k->down[i] = false;
            k->toggled[i] = false;
            k->pressedSinceQuery[i] = false;
        }
        return k;
    }();
    return *s;
}

void SetOne(int vk, bool down)
{
    KeyStates& s = States();
    bool was = s.down[vk].exchange(down);
    // Only an up-to-down change counts, so auto-repeated downs neither flip toggled again nor
    // re-mark the key: down, down, up leaves toggled true.
    if (down && !was) {
        s.toggled[vk] = !s.toggled[vk];
        s.pressedSinceQuery[vk] = true;
    }
}

int GenericOf(int vk)
{
    switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU: return VK_MENU;
    default: return -1;
    }
}

// Tick of the last input; before any, the program's start (clock_gettime
// needs no set-up, so this is safe during static initialisation).
std::atomic<DWORD> g_lastInputTick{GetTickCount()};

} // namespace

namespace qfwin32 {

void NoteUserInput() { g_lastInputTick = GetTickCount(); }

void SetKeyDown(int vk, bool down)
{
    if (vk < 0 || vk > 255)
        return;
    NoteUserInput();
    SetOne(vk, down);
    int generic = GenericOf(vk);
    if (generic >= 0) {
        // The generic key is down while either side is.
        KeyStates& s = States();
        // Releasing VK_LSHIFT while VK_RSHIFT is held keeps VK_SHIFT down.
        bool any = vk == VK_LSHIFT || vk == VK_RSHIFT ? (s.down[VK_LSHIFT] || s.down[VK_RSHIFT])
                   : vk == VK_LCONTROL || vk == VK_RCONTROL ? (s.down[VK_LCONTROL] || s.down[VK_RCONTROL])
                                                            : (s.down[VK_LMENU] || s.down[VK_RMENU]);
        SetOne(generic, any);
    }
}

void ClearKeyStates()
{
    KeyStates& s = States();
    // The toggled flags are kept, so lock states survive a clear.
    for (int i = 0; i < 256; ++i) {
        s.down[i] = false;
        s.pressedSinceQuery[i] = false;
    }
}

} // namespace qfwin32

SHORT WINAPI GetKeyState(int nVirtKey)
{
    if (nVirtKey < 0 || nVirtKey > 255)
        return 0;
    KeyStates& s = States();
    // Bit 15 is the held state and bit 0 the toggle.
    return (SHORT)((s.down[nVirtKey] ? 0x8000 : 0) | (s.toggled[nVirtKey] ? 1 : 0));
}

SHORT WINAPI GetAsyncKeyState(int vKey)
{
    if (vKey < 0 || vKey > 255)
        return 0;
    KeyStates& s = States();
    // Read and cleared in one step, so a press is reported to one caller only.
    bool pressed = s.pressedSinceQuery[vKey].exchange(false);
    return (SHORT)((s.down[vKey] ? 0x8000 : 0) | (pressed ? 1 : 0));
}

DWORD qfwin32::LastOwnInputTick() { return g_lastInputTick; }
