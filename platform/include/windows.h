// The Win32 base types, result codes and calls the engine uses, implemented on
// Linux by the platform layer (platform/src/win32). Only the subset in use.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

// rand() is the layer's generator with the Windows C runtime's sequence
// (platform/src/win32), whose values are 15 bits wide.
#undef RAND_MAX
// Redefined after <cstdlib> so that code scaling rand() by RAND_MAX gets the 15-bit range: for
// example, a draw of 0x4000 divided by RAND_MAX gives about 0.5.
#define RAND_MAX 0x7fff

// ---- calling conventions and decorations (no meaning on Linux) ----
#define WINAPI
#define APIENTRY
#define CALLBACK
#define STDMETHODCALLTYPE
#define __stdcall
#define __cdecl
#define CONST const
#ifndef FAR
#define FAR
#endif
#ifndef NEAR
#define NEAR
#endif
#define IN
#define OUT

// ---- basic types (LP64 Linux: Windows' LONG and DWORD stay 32-bit) ----
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint8_t UCHAR;
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef int32_t LONG;
typedef int16_t SHORT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef uint64_t UINT64;
typedef int64_t INT64;
typedef uint32_t UINT32;
typedef int32_t INT32;
typedef uint16_t UINT16;
typedef uint8_t UINT8;
typedef float FLOAT;
typedef char CHAR;
typedef wchar_t WCHAR;
typedef void VOID;
// These pointer-sized types are 64-bit here, unlike the 32-bit DWORD and LONG, so WPARAM and
// LPARAM below can carry a pointer.
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef DWORD_PTR* PDWORD_PTR;
typedef size_t SIZE_T;
typedef intptr_t SSIZE_T;
typedef int32_t HRESULT;
// BOOLEAN is one byte while BOOL is four, so the two cannot stand in for each other inside a
// structure.
typedef BYTE BOOLEAN;

typedef uint64_t DWORDLONG;
typedef BOOL* LPBOOL;
typedef BOOL* PBOOL;
typedef BYTE* LPBYTE;
typedef BYTE* PBYTE;
typedef WORD* LPWORD;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef LONG* LPLONG;
typedef LONG* PLONG;
typedef UINT* PUINT;
typedef ULONG* PULONG;
typedef void* LPVOID;
typedef void* PVOID;
typedef const void* LPCVOID;
typedef CHAR* LPSTR;
typedef CHAR* PSTR;
typedef const CHAR* LPCSTR;
typedef const CHAR* PCSTR;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
typedef float* PFLOAT;

// The engine is built as a multibyte (ANSI) program.
typedef CHAR TCHAR;
typedef LPSTR LPTSTR;
typedef LPCSTR LPCTSTR;
#ifndef _T
// Since TCHAR is char, _T("a") stays a narrow literal; both macros are skipped if _T already
// exists.
#define _T(x) x
#define TEXT(x) x
#endif

typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#ifndef MAX_PATH
#define MAX_PATH 260
#endif
// The u suffix keeps this unsigned, so it compares equal to a DWORD holding all ones.
#define INFINITE 0xFFFFFFFFu

// ---- handles: opaque pointers, distinct types as on Windows ----
#define QF_DECLARE_HANDLE(name) \
    struct name##__ {           \
        int unused;             \
    };                          \
    typedef struct name##__* name
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
// Each handle points to its own struct type, so passing an HWND where an HDC is expected fails to
// compile. Any of them still converts to the void* HANDLE without a cast.
QF_DECLARE_HANDLE(HWND);
QF_DECLARE_HANDLE(HINSTANCE);
QF_DECLARE_HANDLE(HKEY);
QF_DECLARE_HANDLE(HMONITOR);
QF_DECLARE_HANDLE(HDC);
QF_DECLARE_HANDLE(HICON);
QF_DECLARE_HANDLE(HMENU);
QF_DECLARE_HANDLE(HBITMAP);
QF_DECLARE_HANDLE(HBRUSH);
QF_DECLARE_HANDLE(HFONT);
QF_DECLARE_HANDLE(HRSRC);
QF_DECLARE_HANDLE(HGDIOBJ__);
typedef HINSTANCE HMODULE;
typedef HICON HCURSOR;
typedef HANDLE HGLOBAL;
typedef HKEY* PHKEY;
typedef WORD ATOM;
// An all-ones pointer, so it never equals a null HANDLE; the two must be tested separately.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

// ---- results ----
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
// Only the sign bit is tested: E_FAIL (0x80004005) is negative as an int32 and fails, while
// S_FALSE (1) succeeds.
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// MAKE_HRESULT(1, 7, 5) gives 0x80070005, which is E_ACCESSDENIED.
#define MAKE_HRESULT(sev, fac, code) \
    ((HRESULT)(((uint32_t)(sev) << 31) | ((uint32_t)(fac) << 16) | ((uint32_t)(code))))
// HRESULT_CODE(E_OUTOFMEMORY) is 0x000E, i.e. ERROR_OUTOFMEMORY (14).
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
// The facility is 13 bits wide; HRESULT_FACILITY(E_ACCESSDENIED) is 7.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1fff)
#define FACILITY_WIN32 7
// x is evaluated twice. Values of zero or below pass unchanged, so ERROR_SUCCESS becomes S_OK.
// ERROR_INVALID_PARAMETER (87, 0x57) becomes 0x80070057, which is E_INVALIDARG.
#define HRESULT_FROM_WIN32(x) \
    ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x)&0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000)))

#define S_OK ((HRESULT)0L)
#define S_FALSE ((HRESULT)1L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_ABORT ((HRESULT)0x80004004L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#define E_HANDLE ((HRESULT)0x80070006L)

#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_BADKEY 1010L

// ---- small structures ----
typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *LPPOINT, *PPOINT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *LPSIZE;

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *LPRECT, *PRECT;
typedef const RECT* LPCRECT;

// LowPart is declared first, so it overlays the low half of QuadPart only on a little-endian
// target.
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

// The 64-bit value is (dwHighDateTime << 32) | dwLowDateTime; it is split so the struct keeps
// 4-byte alignment.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

// ---- GUIDs and COM base ----
typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef GUID* LPGUID;
// Comparing bytes compares every field, because Data1 through Data4 fill 16 bytes with no padding.
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
#define IsEqualGUID(a, b) ((a) == (b))
#define IsEqualIID(a, b) ((a) == (b))

#define interface struct
#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
#define PURE = 0
#define THIS_
// STDMETHOD(Foo)(THIS) PURE expands to "virtual HRESULT Foo(void) = 0". THIS_ is empty because C++
// passes the object implicitly.
#define THIS void
#define DECLARE_INTERFACE(iface) struct iface
#define DECLARE_INTERFACE_(iface, base) struct iface : public base

extern "C" const IID IID_IUnknown;

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // The virtual destructor lets delete through an IUnknown* run the derived destructor.
    virtual ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

// The do/while(0) makes the macro one statement after an unbraced if. p appears several times, so
// pass a plain variable, not an expression with side effects. Nulling p stops a second use from
// calling Release again.
#define SAFE_RELEASE_QF(p)  \
    do {                    \
        if (p) {            \
            (p)->Release(); \
            (p) = nullptr;  \
        }                   \
    } while (0)

// ---- macros on words ----
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
// HIWORD(0x12345678) is 0x1234; LOWORD of the same value is 0x5678.
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))
// MAKEWORD(0x34, 0x12) is 0x1234; the first argument is the low byte.
#define MAKEWORD(a, b) ((WORD)(((BYTE)(((DWORD_PTR)(a)) & 0xff)) | ((WORD)((BYTE)(((DWORD_PTR)(b)) & 0xff))) << 8))
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
// MAKEINTRESOURCE(101) is the pointer value 0x65. IS_INTRESOURCE is true for it because no bits
// above the low 16 are set, which tells an ID apart from a real string pointer above 64K.
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define ZeroMemory(p, n) std::memset((p), 0, (n))
#define CopyMemory(d, s, n) std::memcpy((d), (s), (n))
// The arguments are ordered (dest, length, value), unlike memset's (dest, value, length).
#define FillMemory(d, n, v) std::memset((d), (v), (n))
// Only valid on a true array: on a pointer it yields sizeof(pointer)/sizeof(element).
#define ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))
#ifndef min
// Windows' min/max macros are not provided: they break the C++ library.
#endif

// The calls themselves are declared in the headers of the areas below
// (kept in one place so a translation unit needs only <windows.h>).
#include "qf_win32_api.h"
