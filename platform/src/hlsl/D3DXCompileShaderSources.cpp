// The file and resource forms of D3DXCompileShader. Kept apart from the
// memory form so that programs using only that one need no file API.
#include "d3dx9/SourceBytes.h"
#include "hlsl/D3DXShaderCompile.h"

// Reads the named file whole and compiles it through CompileToBuffers, just like the memory form;
// the include handler parameter is unnamed and so takes no part.
HRESULT WINAPI D3DXCompileShaderFromFileA(LPCSTR pSrcFile, const D3DXMACRO* pDefines, LPD3DXINCLUDE,
                                          LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags,
                                          LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs,
                                          LPD3DXCONSTANTTABLE* ppConstantTable)
{
    std::string source;
    // An unreadable file returns D3DXERR_INVALIDDATA with the shader and message pointers nulled
    // and no error text; the constant table pointer is not touched on this path.
    if (!qfd3dx::ReadFileBytes(pSrcFile, source)) {
        if (ppShader)
            *ppShader = nullptr;
        if (ppErrorMsgs)
            *ppErrorMsgs = nullptr;
        return D3DXERR_INVALIDDATA;
    }
    return qf::hlsl::CompileToBuffers(source, pDefines, pFunctionName, pProfile, Flags, ppShader, ppErrorMsgs,
                                      ppConstantTable);
}

// Same as the file form, but the source is the resource's bytes in hSrcModule.
HRESULT WINAPI D3DXCompileShaderFromResourceA(HMODULE hSrcModule, LPCSTR pSrcResource, const D3DXMACRO* pDefines,
                                              LPD3DXINCLUDE, LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags,
                                              LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs,
                                              LPD3DXCONSTANTTABLE* ppConstantTable)
{
    const char* bytes = nullptr;
    DWORD size = 0;
    if (!qfd3dx::FindResourceBytes(hSrcModule, pSrcResource, &bytes, &size)) {
        if (ppShader)
            *ppShader = nullptr;
        if (ppErrorMsgs)
            *ppErrorMsgs = nullptr;
        return D3DXERR_INVALIDDATA;
    }
    // The text is copied by its explicit size, so it need not end in a zero and is not cut at an
    // embedded zero as the memory form's text is.
    return qf::hlsl::CompileToBuffers(std::string(bytes, size), pDefines, pFunctionName, pProfile, Flags, ppShader,
                                      ppErrorMsgs, ppConstantTable);
}
