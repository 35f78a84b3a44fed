// Window classes.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "win32/Win32Internal.h"
#include "window/RemoteWindows.h"
#include "window/WindowState.h"

using namespace qfwindow;

namespace qfwindow {

// Under the lock: a class by name or by atom (MAKEINTATOM).
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name)
{
    // The caller must already hold st.lock. Classes are keyed by their upper-cased name, so
    // "QuillMain" and "QUILLMAIN" find the same entry, while an atom lookup scans every class.
    auto& st = GetState();
    if (!name)
        return nullptr;
    // A "name" whose pointer value fits in 16 bits is an atom rather than text, so it is never
    // dereferenced.
    if (IS_INTRESOURCE(name)) {
        ATOM atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
        for (auto& kv : st.classes)
            if (kv.second->atom == atom)
                return kv.second;
        return nullptr;
    }
    auto it = st.classes.find(qfwin32::Upper(name));
    return it == st.classes.end() ? nullptr : it->second;
}

} // namespace qfwindow

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc)
{
    // The class name must be real, non-empty text. An atom cannot name a new class, because the
    // map key is built from the string.
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpfnWndProc || !wc->lpszClassName ||
        IS_INTRESOURCE(wc->lpszClassName) || !*wc->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Both extra-byte counts must lie in 0..40. cbClsExtra is only range-checked and never stored,
    // which is why GetClassInfoExA reports 0 for it.
    if (wc->cbWndExtra < 0 || wc->cbWndExtra > 40 || wc->cbClsExtra < 0 || wc->cbClsExtra > 40) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    // The duplicate check is case-insensitive, but c->name keeps the caller's spelling for
    // GetClassNameA.
    std::string key = qfwin32::Upper(wc->lpszClassName);
    if (st.classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto c = std::make_shared<WindowClass>();
    c->name = wc->lpszClassName;
    // Each registration takes the next value of st.nextAtom. FindClassLocked and GetClassInfoExA
    // accept this atom in place of the name.
    c->atom = st.nextAtom++;
    c->style = wc->style;
    c->proc = wc->lpfnWndProc;
    c->instance = wc->hInstance;
    c->icon = wc->hIcon;
    c->iconSmall = wc->hIconSm;
    c->cursor = wc->hCursor;
    c->background = wc->hbrBackground;
    c->windowExtra = wc->cbWndExtra;
    st.classes[key] = c;
    return c->atom;
}

ATOM WINAPI RegisterClassA(const WNDCLASSA* wc)
{
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The zero-initialised WNDCLASSEXA leaves hIconSm null. All validation and registration then
    // happen in RegisterClassExA.
    WNDCLASSEXA ex{};
    ex.cbSize = sizeof(ex);
    ex.style = wc->style;
    ex.lpfnWndProc = wc->lpfnWndProc;
    ex.cbClsExtra = wc->cbClsExtra;
    ex.cbWndExtra = wc->cbWndExtra;
    ex.hInstance = wc->hInstance;
    ex.hIcon = wc->hIcon;
    ex.hCursor = wc->hCursor;
    ex.hbrBackground = wc->hbrBackground;
    ex.lpszMenuName = wc->lpszMenuName;
    ex.lpszClassName = wc->lpszClassName;
    return RegisterClassExA(&ex);
}

BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE)
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto c = FindClassLocked(lpClassName);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Windows marked destroyed do not block unregistering. They hold the class through a
    // shared_ptr, so erasing the map entry does not free it under them.
    for (auto& kv : st.windows) {
        if (!kv.second->destroyed && kv.second->cls == c) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    }
    // The key is rebuilt from the stored name, so unregistering by atom erases the right entry
    // too.
    st.classes.erase(qfwin32::Upper(c->name));
    return TRUE;
}

BOOL WINAPI GetClassInfoExA(HINSTANCE, LPCSTR lpszClass, LPWNDCLASSEXA wc)
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto c = FindClassLocked(lpszClass);
    // A missing class is reported before a null output pointer.
    if (!c || !wc) {
        SetLastError(c ? ERROR_INVALID_PARAMETER : ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // The caller's name pointer is handed back, as the API does.
    wc->style = c->style;
    wc->lpfnWndProc = c->proc;
    wc->cbClsExtra = 0;
    wc->cbWndExtra = c->windowExtra;
    wc->hInstance = c->instance;
    wc->hIcon = c->icon;
    wc->hCursor = c->cursor;
    wc->hbrBackground = c->background;
    wc->lpszMenuName = nullptr;
    wc->lpszClassName = lpszClass;
    wc->hIconSm = c->iconSmall;
    // The atom doubles as the success value of the BOOL result.
    return c->atom;
}

int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount)
{
    // Remote windows are answered from a query to their owner, without taking st.lock.
    if (IsRemoteHandle(hWnd)) {
        RemoteWindow r;
        if (!QueryRemoteWindow(hWnd, r))
            return 0;
        if (!lpClassName || nMaxCount <= 0) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        // The copy is truncated to leave room for the zero. For example, "QuillMain" with
        // nMaxCount 5 gives n = 4: "Quil" is copied and 4 is returned.
        size_t n = std::min(r.className.size(), static_cast<size_t>(nMaxCount - 1));
        std::memcpy(lpClassName, r.className.data(), n);
        lpClassName[n] = 0;
        return static_cast<int>(n);
    }
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindLocked(hWnd);
    if (!w || !w->cls) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!lpClassName || nMaxCount <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    size_t n = std::min(w->cls->name.size(), static_cast<size_t>(nMaxCount - 1));
    std::memcpy(lpClassName, w->cls->name.data(), n);
    lpClassName[n] = 0;
    return static_cast<int>(n);
}

// This index is defined locally; the other three come from the Windows headers.
#define GCL_STYLE (-26)

ULONG_PTR WINAPI GetClassLongPtrA(HWND hWnd, int nIndex)
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindLocked(hWnd);
    if (!w || !w->cls) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const WindowClass& c = *w->cls;
    switch (nIndex) {
    // Only these four indexes are readable. Since 0 is also a legitimate value, a failure is
    // marked only by ERROR_INVALID_INDEX.
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(c.cursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(c.icon);
    case GCLP_HICONSM: return reinterpret_cast<ULONG_PTR>(c.iconSmall);
    case GCL_STYLE: return c.style;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
    }
}

// The class object is shared, so a change here reaches every window of the class and every window
// created from it later.
ULONG_PTR WINAPI SetClassLongPtrA(HWND hWnd, int nIndex, LONG_PTR value)
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindLocked(hWnd);
    if (!w || !w->cls) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    WindowClass& c = *w->cls;
    ULONG_PTR old = 0;
    switch (nIndex) {
    case GCLP_HCURSOR:
        old = reinterpret_cast<ULONG_PTR>(c.cursor);
        c.cursor = reinterpret_cast<HCURSOR>(value);
        break;
    case GCLP_HICON:
        old = reinterpret_cast<ULONG_PTR>(c.icon);
        c.icon = reinterpret_cast<HICON>(value);
        break;
    case GCLP_HICONSM:
        old = reinterpret_cast<ULONG_PTR>(c.iconSmall);
        c.iconSmall = reinterpret_cast<HICON>(value);
        break;
    case GCL_STYLE:
        old = c.style;
        // The style is truncated to UINT.
        c.style = static_cast<UINT>(value);
        break;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
    }
    return old;
}
