// The D3DX shader-assembly calls and the token-stream queries.
#include <d3d9.h>
#include <d3dx9core.h>
#include <d3dx9shader.h>

#include <cstring>
#include <string>
#include <vector>

#include "d3dx9/SourceBytes.h"
#include "shader/ShaderAssembler.h"
#include "shader/ShaderTokens.h"

namespace {

using qf::shader::AsmMacro;

// Hands out a new D3DX buffer holding a copy of size bytes. *out is cleared first, so a failed
// call never leaves a stale pointer behind. A create call that reports success but yields no
// buffer is returned as E_OUTOFMEMORY. A size of zero gives an empty buffer and data is never
// read.
HRESULT MakeBuffer(const void* data, size_t size, LPD3DXBUFFER* out)
{
    *out = nullptr;
    LPD3DXBUFFER buffer = nullptr;
    HRESULT hr = D3DXCreateBuffer(static_cast<DWORD>(size), &buffer);
    if (FAILED(hr) || !buffer)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (size)
        std::memcpy(buffer->GetBufferPointer(), data, size);
    *out = buffer;
    return D3D_OK;
}

// Error text as D3DX hands it back: zero-terminated.
void MakeText(const std::string& text, LPD3DXBUFFER* out)
{
    if (!out)
        return;
    *out = nullptr;
    if (text.empty())
        return;
    // size() + 1 also copies the terminating zero that c_str() supplies, so the text "bad" becomes
    // a four-byte buffer. Empty text leaves *out null rather than making a buffer that holds only
    // the terminator.
    MakeBuffer(text.c_str(), text.size() + 1, out);
}

// Caller's macro list: up to the record with a null name. A list without its
// terminating record is the caller's fault; the bound keeps it from running on.
std::vector<AsmMacro> ReadMacros(const D3DXMACRO* defines)
{
    std::vector<AsmMacro> macros;
    // A null Definition becomes an empty value. The name still counts as defined, so #ifdef in the
    // text sees it.
    for (size_t i = 0; defines && i < 4096 && defines[i].Name; ++i)
        macros.push_back({defines[i].Name, defines[i].Definition ? defines[i].Definition : ""});
    return macros;
}

// Shared body of the three assembly entry points. Both outputs are cleared before any argument
// check, so every failure returns with null buffers. When the assembler rejects the text, its
// messages go to ppErrorMsgs if the caller asked for them, and the result is D3DXERR_INVALIDDATA.
// On success, each 32-bit token becomes four bytes of the ppShader buffer.
HRESULT Assemble(const char* text, size_t length, const D3DXMACRO* defines, LPD3DXBUFFER* ppShader,
                 LPD3DXBUFFER* ppErrorMsgs)
{
    if (ppShader)
        *ppShader = nullptr;
    if (ppErrorMsgs)
        *ppErrorMsgs = nullptr;
    if (!text || !ppShader)
        return D3DERR_INVALIDCALL;
    std::vector<uint32_t> tokens;
    std::string errors;
    if (!qf::shader::AssembleShaderText(text, length, ReadMacros(defines), tokens, errors)) {
        MakeText(errors, ppErrorMsgs);
        return D3DXERR_INVALIDDATA;
    }
    // A failure to create the buffer is returned as MakeBuffer's own code, and *ppShader stays
    // null.
    return MakeBuffer(tokens.data(), tokens.size() * sizeof(uint32_t), ppShader);
}

}  // namespace

HRESULT WINAPI D3DXAssembleShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines,
                                  LPD3DXINCLUDE /*pInclude: #include is refused*/, DWORD /*Flags*/,
                                  LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs)
{
    // SrcDataLen bounds the text, but the assembler also stops at the first zero byte inside it.
    return Assemble(pSrcData, SrcDataLen, pDefines, ppShader, ppErrorMsgs);
}

HRESULT WINAPI D3DXAssembleShaderFromFileA(LPCSTR pSrcFile, const D3DXMACRO* pDefines, LPD3DXINCLUDE,
                                           DWORD /*Flags*/, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs)
{
    if (ppShader)
        *ppShader = nullptr;
    if (ppErrorMsgs)
        *ppErrorMsgs = nullptr;
    if (!pSrcFile || !ppShader)
        return D3DERR_INVALIDCALL;
    std::string text;
    if (!qfd3dx::ReadFileBytes(pSrcFile, text))
        return D3DXERR_INVALIDDATA;  // as D3DX reports a file it cannot open
    // The file's bytes are assembled from the local copy, which is freed on return; only the token
    // buffer outlives the call.
    return Assemble(text.data(), text.size(), pDefines, ppShader, ppErrorMsgs);
}

HRESULT WINAPI D3DXAssembleShaderFromResourceA(HMODULE hSrcModule, LPCSTR pSrcResource, const D3DXMACRO* pDefines,
                                               LPD3DXINCLUDE, DWORD /*Flags*/, LPD3DXBUFFER* ppShader,
                                               LPD3DXBUFFER* ppErrorMsgs)
{
    if (ppShader)
        *ppShader = nullptr;
    if (ppErrorMsgs)
        *ppErrorMsgs = nullptr;
    if (!pSrcResource || !ppShader)
        return D3DERR_INVALIDCALL;
    const char* bytes = nullptr;
    DWORD size = 0;
    if (!qfd3dx::FindResourceBytes(hSrcModule, pSrcResource, &bytes, &size))
        return D3DXERR_INVALIDDATA;
    // The resource bytes are passed straight to the assembler with their size, which need not end
    // in a zero byte.
    return Assemble(bytes, size, pDefines, ppShader, ppErrorMsgs);
}

DWORD WINAPI D3DXGetShaderVersion(const DWORD* pFunction)
{
    // The first DWORD of a token stream is its version token, which the assembler writes as it
    // parsed it, for example 0xFFFF0200 for ps_2_0. A null stream gives 0.
    return pFunction ? pFunction[0] : 0;
}

LPCSTR WINAPI D3DXGetVertexShaderProfile(IDirect3DDevice9* pDevice)
{
    D3DCAPS9 caps;
    if (!pDevice || FAILED(pDevice->GetDeviceCaps(&caps)))
        return nullptr;
    // The low 16 bits of the caps version hold major and minor. A device reporting 0xFFFE0300
    // gives 0x300 and "vs_3_0", and 0x201 gives "vs_2_0". Anything from 0x101 up to 0x1FF maps to
    // vs_1_1, and anything lower to no profile.
    DWORD v = caps.VertexShaderVersion & 0xFFFF;
    if (v >= 0x300)
        return "vs_3_0";
    if (v >= 0x200)
        return "vs_2_0";
    if (v >= 0x101)
        return "vs_1_1";
    return nullptr;
}

LPCSTR WINAPI D3DXGetPixelShaderProfile(IDirect3DDevice9* pDevice)
{
    D3DCAPS9 caps;
    if (!pDevice || FAILED(pDevice->GetDeviceCaps(&caps)))
        return nullptr;
    // The same mapping for pixel shaders, with one more step. For example, 0x103 is below 0x104,
    // so it falls to "ps_1_1", while 0x104 through 0x1FF give "ps_1_4".
    DWORD v = caps.PixelShaderVersion & 0xFFFF;
    if (v >= 0x300)
        return "ps_3_0";
    if (v >= 0x200)
        return "ps_2_0";
    if (v >= 0x104)
        return "ps_1_4";
    if (v >= 0x101)
        return "ps_1_1";
    return nullptr;
}

// Reading constant tables is not built yet (nothing in the engine asks for
// one); callers get the failure and no table rather than an empty one.
HRESULT WINAPI D3DXGetShaderConstantTable(const DWORD* pFunction, LPD3DXCONSTANTTABLE* ppConstantTable)
{
    // The output is cleared before the arguments are checked. A well-formed call still ends with
    // E_NOTIMPL and a null table.
    if (ppConstantTable)
        *ppConstantTable = nullptr;
    if (!pFunction || !ppConstantTable)
        return D3DERR_INVALIDCALL;
    return E_NOTIMPL;
}
