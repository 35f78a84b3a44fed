// The file and resource forms of D3DXCreateEffect.
#include <windows.h>

#include <d3dx9effect.h>

#include <string>

#include "d3dx9/SourceBytes.h"

// Reads the whole file with qfd3dx::ReadFileBytes and passes the bytes to D3DXCreateEffect with
// the same defines, include handler, flags and pool. If the read fails, both out-pointers are
// cleared when non-null and D3DXERR_INVALIDDATA is returned, and no effect is created.
HRESULT WINAPI D3DXCreateEffectFromFileA(IDirect3DDevice9* pDevice, LPCSTR pSrcFile, const D3DXMACRO* pDefines,
                                         LPD3DXINCLUDE pInclude, DWORD Flags, LPD3DXEFFECTPOOL pPool,
                                         LPD3DXEFFECT* ppEffect, LPD3DXBUFFER* ppCompilationErrors)
{
    std::string text;
    if (!qfd3dx::ReadFileBytes(pSrcFile, text)) {
        if (ppEffect)
            *ppEffect = nullptr;
        if (ppCompilationErrors)
            *ppCompilationErrors = nullptr;
        return D3DXERR_INVALIDDATA;
    }
    return D3DXCreateEffect(pDevice, text.data(), static_cast<UINT>(text.size()), pDefines, pInclude, Flags, pPool,
                            ppEffect, ppCompilationErrors);
}

HRESULT WINAPI D3DXCreateEffectFromResourceA(IDirect3DDevice9* pDevice, HMODULE hSrcModule, LPCSTR pSrcResource,
                                             const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude, DWORD Flags,
                                             LPD3DXEFFECTPOOL pPool, LPD3DXEFFECT* ppEffect,
                                             LPD3DXBUFFER* ppCompilationErrors)
{
    const char* bytes = nullptr;
    DWORD size = 0;
    // The resource bytes and the size the lookup reports go straight to D3DXCreateEffect. A failed
    // lookup is handled the same way as a failed file read.
    if (!qfd3dx::FindResourceBytes(hSrcModule, pSrcResource, &bytes, &size)) {
        if (ppEffect)
            *ppEffect = nullptr;
        if (ppCompilationErrors)
            *ppCompilationErrors = nullptr;
        return D3DXERR_INVALIDDATA;
    }
    return D3DXCreateEffect(pDevice, bytes, size, pDefines, pInclude, Flags, pPool, ppEffect, ppCompilationErrors);
}
