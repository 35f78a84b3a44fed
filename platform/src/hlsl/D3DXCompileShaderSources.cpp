// The file and resource forms of D3DXCompileShader. Kept apart from the
// memory form so that programs using only that one need no file API.
#include "hlsl/D3DXShaderCompile.h"

namespace qf {
namespace hlsl {

bool ReadWholeFile(LPCSTR path, std::string& out)
{
    out.clear();
    if (!path)
        return false;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char chunk[65536];
    DWORD got = 0;
    bool ok = true;
    while (true) {
        if (!ReadFile(file, chunk, sizeof(chunk), &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        out.append(chunk, got);
    }
    CloseHandle(file);
    return ok;
}

bool ReadResource(HMODULE module, LPCSTR name, std::string& out)
{
    out.clear();
    if (!name)
        return false;
    HRSRC info = FindResourceA(module, name, RT_RCDATA);
    if (!info)
        return false;
    HGLOBAL data = LoadResource(module, info);
    const void* bytes = data ? LockResource(data) : nullptr;
    if (!bytes)
        return false;
    out.assign(static_cast<const char*>(bytes), SizeofResource(module, info));
    return true;
}

}  // namespace hlsl
}  // namespace qf

HRESULT WINAPI D3DXCompileShaderFromFileA(LPCSTR pSrcFile, const D3DXMACRO* pDefines, LPD3DXINCLUDE,
                                          LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags,
                                          LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs,
                                          LPD3DXCONSTANTTABLE* ppConstantTable)
{
    std::string source;
    if (!qf::hlsl::ReadWholeFile(pSrcFile, source)) {
        if (ppShader)
            *ppShader = nullptr;
        if (ppErrorMsgs)
            *ppErrorMsgs = nullptr;
        return D3DXERR_INVALIDDATA;
    }
    return qf::hlsl::CompileToBuffers(source, pDefines, pFunctionName, pProfile, Flags, ppShader, ppErrorMsgs,
                                      ppConstantTable);
}

HRESULT WINAPI D3DXCompileShaderFromResourceA(HMODULE hSrcModule, LPCSTR pSrcResource, const D3DXMACRO* pDefines,
                                              LPD3DXINCLUDE, LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags,
                                              LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs,
                                              LPD3DXCONSTANTTABLE* ppConstantTable)
{
    std::string source;
    if (!qf::hlsl::ReadResource(hSrcModule, pSrcResource, source)) {
        if (ppShader)
            *ppShader = nullptr;
        if (ppErrorMsgs)
            *ppErrorMsgs = nullptr;
        return D3DXERR_INVALIDDATA;
    }
    return qf::hlsl::CompileToBuffers(source, pDefines, pFunctionName, pProfile, Flags, ppShader, ppErrorMsgs,
                                      ppConstantTable);
}
