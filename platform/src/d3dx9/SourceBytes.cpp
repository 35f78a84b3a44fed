#include "SourceBytes.h"

namespace qfd3dx {

bool ReadFileBytes(LPCSTR path, std::string& out, size_t limit)
{
    out.clear();
    if (!path)
        return false;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER total = {};
    bool ok = GetFileSizeEx(file, &total) && total.QuadPart >= 0 && static_cast<uint64_t>(total.QuadPart) <= limit;
    if (ok)
        out.reserve(static_cast<size_t>(total.QuadPart));
    // Read to the end rather than to the size asked for above: the file may
    // grow or shrink in between, and the limit still bounds what is kept.
    char chunk[65536];
    while (ok) {
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof(chunk), &got, nullptr)) {
            ok = false;
        } else if (got == 0) {
            break;
        } else if (got > limit - out.size()) {
            ok = false;
        } else {
            out.append(chunk, got);
        }
    }
    CloseHandle(file);
    if (!ok)
        out.clear();
    return ok;
}

bool FindResourceBytes(HMODULE module, LPCSTR name, const char** data, DWORD* size)
{
    *data = nullptr;
    *size = 0;
    if (!name)
        return false;
    HRSRC info = FindResourceA(module, name, RT_RCDATA);
    if (!info)
        return false;
    HGLOBAL loaded = LoadResource(module, info);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes)
        return false;
    *data = static_cast<const char*>(bytes);
    *size = SizeofResource(module, info);
    return true;
}

}  // namespace qfd3dx
