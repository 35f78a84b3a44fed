// The version resource of the running program (RT_VERSION, id 1).
#include <windows.h>
#include <winver.h>

#include <cstring>
#include <string>
#include <cstdlib>

namespace {

// The bytes of this program's version resource, or none when the file named
// is another one or the program carries no version resource.
bool OwnVersionBlock(LPCSTR fileName, const BYTE** data, DWORD* size)
{
    if (!fileName)
        return false;
    char* self = realpath("/proc/self/exe", nullptr);
    char* named = realpath(fileName, nullptr);
    bool same = self && named && std::strcmp(self, named) == 0;
    free(self);
    free(named);
    if (!same)
        return false;
    HRSRC res = FindResourceA(nullptr, MAKEINTRESOURCEA(1), RT_VERSION);
    HGLOBAL h = res ? LoadResource(nullptr, res) : nullptr;
    const BYTE* p = h ? static_cast<const BYTE*>(LockResource(h)) : nullptr;
    DWORD n = res ? SizeofResource(nullptr, res) : 0;
    if (!p || n == 0)
        return false;
    *data = p;
    *size = n;
    return true;
}

}  // namespace

DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle)
{
    if (lpdwHandle)
        *lpdwHandle = 0;
    const BYTE* data = nullptr;
    DWORD size = 0;
    if (!OwnVersionBlock(lptstrFilename, &data, &size)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return 0;
    }
    return size;
}

BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData)
{
    const BYTE* data = nullptr;
    DWORD size = 0;
    if (!lpData || !OwnVersionBlock(lptstrFilename, &data, &size)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    if (dwLen < size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpData, data, size);
    return TRUE;
}

BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen)
{
    if (!pBlock || !lpSubBlock || !lplpBuffer || std::strcmp(lpSubBlock, "\\") != 0)
        return FALSE;
    // VS_VERSION_INFO: WORD length, WORD value length, WORD type, the key
    // "VS_VERSION_INFO" in UTF-16, padding to 4 bytes, then the fixed info.
    const BYTE* p = static_cast<const BYTE*>(pBlock);
    WORD total = 0, valueLength = 0;
    std::memcpy(&total, p, 2);
    std::memcpy(&valueLength, p + 2, 2);
    const size_t keyEnd = 6 + 16 * 2;  // 15 characters and the terminating zero
    const size_t fixed = (keyEnd + 3) & ~static_cast<size_t>(3);
    if (valueLength < sizeof(VS_FIXEDFILEINFO) || total < fixed + sizeof(VS_FIXEDFILEINFO))
        return FALSE;
    DWORD signature = 0;
    std::memcpy(&signature, p + fixed, 4);
    if (signature != VS_FFI_SIGNATURE)
        return FALSE;
    *lplpBuffer = const_cast<BYTE*>(p + fixed);
    if (puLen)
        *puLen = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
}
