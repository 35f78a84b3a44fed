// DirectInput 8 with the system mouse. The device reports the motion since
// its previous read, taken from the window area's sums of SDL's relative
// motion events.
#include <windows.h>
#include <dinput.h>

#include <atomic>
#include <cstring>

#include "window/MouseMotion.h"

// {BF798030-483A-4DA2-AA99-5D64ED369700}
extern "C" const IID IID_IDirectInput8A = {0xBF798030u, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
// {6F1D2B60-D5A0-11CF-BFC7-444553540000}
extern "C" const GUID GUID_SysMouse = {0x6F1D2B60u, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// SetDataFormat checks only dwDataSize, which in this format is sizeof(DIMOUSESTATE), so the
// format is accepted; it lists no object descriptions.
extern "C" const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT), 16, 2 /* DIDF_RELAXIS */, sizeof(DIMOUSESTATE), 7,
                                              nullptr};

namespace {

// Gives a COM interface a thread-safe reference count that starts at 1 for the creator and deletes
// the object when the count drops to zero.
template <class T>
class RefCounted : public T {
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The returned count comes from the decrement itself rather than a second read, because
        // after delete the member no longer exists.
        ULONG r = --m_refs;
        if (r == 0)
            delete this;
        return r;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

// The system mouse device. Acquire records a baseline of the shared motion totals, and each
// GetDeviceState reports the difference from that baseline and then moves it. Two reads in a row
// therefore split the motion between them instead of repeating it.
class MouseDevice final : public RefCounted<IDirectInputDevice8A> {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (riid == IID_IUnknown) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    HRESULT SetDataFormat(LPCDIDATAFORMAT format) override
    {
        if (!format || format->dwDataSize != sizeof(DIMOUSESTATE))
            return DIERR_INVALIDPARAM;
        if (m_acquired)
            return static_cast<HRESULT>(0x80070005L);  // DIERR_ACQUIRED
        m_formatSet = true;
        return DI_OK;
    }
    HRESULT SetCooperativeLevel(HWND, DWORD flags) override
    {
        // Exclusive and foreground access change nothing here: every window
        // of the process sees the same motion.
        if ((flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE)) == (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE) ||
            (flags & (DISCL_FOREGROUND | DISCL_BACKGROUND)) == (DISCL_FOREGROUND | DISCL_BACKGROUND))
            return DIERR_INVALIDPARAM;
        return DI_OK;
    }
    // A second Acquire while already acquired keeps the old baseline. After Unacquire, the next
    // Acquire takes a new one, so motion during the unacquired time is never reported.
    HRESULT Acquire() override
    {
        if (!m_formatSet)
            return DIERR_INVALIDPARAM;
        if (!m_acquired) {
            m_last = qfwindow::ReadMouseMotion();
            m_acquired = true;
        }
        return DI_OK;
    }
    HRESULT Unacquire() override
    {
        m_acquired = false;
        return DI_OK;
    }
    // Example: with baseline x 100 and totals now x 130, lX is 30 and the baseline becomes 130, so
    // an immediate second call gives 0.
    HRESULT GetDeviceState(DWORD size, LPVOID data) override
    {
        if (!data || size != sizeof(DIMOUSESTATE))
            return DIERR_INVALIDPARAM;
        if (!m_acquired)
            return DIERR_NOTACQUIRED;
        qfwindow::MouseMotionTotals now = qfwindow::ReadMouseMotion();
        DIMOUSESTATE state;
        state.lX = static_cast<LONG>(now.x - m_last.x);
        state.lY = static_cast<LONG>(now.y - m_last.y);
        state.lZ = static_cast<LONG>(now.wheel - m_last.wheel);
        // Bit i of the totals' buttons sets rgbButtons[i] to 0x80 for the first three buttons; the
        // fourth slot is always 0.
        for (int i = 0; i < 4; ++i)
            state.rgbButtons[i] = (i < 3 && (now.buttons & (1 << i))) ? 0x80 : 0;
        m_last = now;
        std::memcpy(data, &state, sizeof(state));
        return DI_OK;
    }

private:
    bool m_formatSet = false;
    bool m_acquired = false;
    // Meaningful only while acquired: Acquire sets it before any GetDeviceState can pass the
    // acquired check.
    qfwindow::MouseMotionTotals m_last;
};

class DirectInput final : public RefCounted<IDirectInput8A> {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (riid == IID_IUnknown || riid == IID_IDirectInput8A) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // Only the system mouse GUID is served. Each call makes a new device whose single reference
    // belongs to the caller.
    HRESULT CreateDevice(REFGUID guid, LPDIRECTINPUTDEVICE8A* out, LPUNKNOWN outer) override
    {
        if (!out)
            return DIERR_INVALIDPARAM;
        *out = nullptr;
        if (outer)
            return static_cast<HRESULT>(0x80040110L);  // CLASS_E_NOAGGREGATION
        if (!(guid == GUID_SysMouse))
            return DIERR_DEVICENOTREG;
        *out = new MouseDevice();
        return DI_OK;
    }
};

}  // namespace

HRESULT WINAPI DirectInput8Create(HINSTANCE, DWORD version, REFIID riid, LPVOID* out, LPUNKNOWN outer)
{
    if (!out)
        return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (outer)
        return static_cast<HRESULT>(0x80040110L);  // CLASS_E_NOAGGREGATION
    // Versions below 0x0800 are refused; any later version gets the same object.
    if (version < 0x0800)
        return DIERR_OLDDIRECTINPUTVERSION;
    if (!(riid == IID_IDirectInput8A))
        return E_NOINTERFACE;
    *out = static_cast<IDirectInput8A*>(new DirectInput());
    return DI_OK;
}
