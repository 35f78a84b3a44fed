// D3DXCompileShader: HLSL to a token stream that carries the finished GLSL
// stage (see shader/ShaderBlob.h), so CreateVertexShader/CreatePixelShader
// take it like assembled code.
#include <windows.h>

#include <d3dx9core.h>
#include <d3dx9shader.h>

#include <cstring>
#include <string>

#include "hlsl/D3DXShaderCompile.h"
#include "hlsl/HlslCompiler.h"
#include "shader/ShaderBlob.h"

namespace qf {
namespace hlsl {

HRESULT MakeTextBuffer(const std::string& text, LPD3DXBUFFER* out)
{
    if (!out)
        return D3D_OK;
    *out = nullptr;
    if (text.empty())
        return D3D_OK;
    LPD3DXBUFFER buffer = nullptr;
    HRESULT hr = D3DXCreateBuffer(static_cast<DWORD>(text.size() + 1), &buffer);
    if (FAILED(hr) || !buffer)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    std::memcpy(buffer->GetBufferPointer(), text.c_str(), text.size() + 1);
    *out = buffer;
    return D3D_OK;
}

std::vector<Macro> ReadMacros(const D3DXMACRO* defines)
{
    std::vector<Macro> macros;
    // The list ends with a record whose name is null; a bound keeps a list
    // without its end record from running through memory forever.
    for (size_t i = 0; defines && i < 4096 && defines[i].Name; ++i)
        macros.push_back({defines[i].Name, defines[i].Definition ? defines[i].Definition : ""});
    return macros;
}

HRESULT CompileToBuffers(const std::string& source, const D3DXMACRO* defines, LPCSTR entry, LPCSTR profile,
                         DWORD flags, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs,
                         LPD3DXCONSTANTTABLE* ppConstantTable)
{
    if (ppShader)
        *ppShader = nullptr;
    if (ppErrorMsgs)
        *ppErrorMsgs = nullptr;
    if (ppConstantTable)
        *ppConstantTable = nullptr;
    if (!profile || !ppShader)
        return D3DERR_INVALIDCALL;
    CompileRequest request;
    request.source = source;
    request.profile = profile;
    request.entry = entry ? entry : "main";
    request.macros = ReadMacros(defines);
    request.packRowMajor = (flags & D3DXSHADER_PACKMATRIX_ROWMAJOR) != 0;
    std::shared_ptr<const CompileResult> result = Compile(request);
    if (!result->ok) {
        MakeTextBuffer(result->messages.empty() ? std::string("(1,1): error X3000: compilation failed\n")
                                                : result->messages,
                       ppErrorMsgs);
        return E_FAIL;
    }
    shader::TranslatedStage stage;
    stage.pixel = result->pixel;
    stage.version = result->version;
    stage.glsl = result->glsl;
    stage.iface = result->iface;
    std::string bytes = shader::PackTranslatedStage(stage);
    if (bytes.empty()) {
        MakeTextBuffer("(1,1): error X3000: the compiled stage could not be packed\n", ppErrorMsgs);
        return E_FAIL;
    }
    LPD3DXBUFFER code = nullptr;
    HRESULT hr = D3DXCreateBuffer(static_cast<DWORD>(bytes.size()), &code);
    if (FAILED(hr) || !code)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    std::memcpy(code->GetBufferPointer(), bytes.data(), bytes.size());
    *ppShader = code;
    MakeTextBuffer(result->messages, ppErrorMsgs);  // warnings, as the Direct3D compiler returns them
    return D3D_OK;
}

}  // namespace hlsl
}  // namespace qf

HRESULT WINAPI D3DXCompileShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines,
                                 LPD3DXINCLUDE /*pInclude: #include is refused*/, LPCSTR pFunctionName,
                                 LPCSTR pProfile, DWORD Flags, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs,
                                 LPD3DXCONSTANTTABLE* ppConstantTable)
{
    if (!pSrcData) {
        if (ppShader)
            *ppShader = nullptr;
        return D3DERR_INVALIDCALL;
    }
    // The text ends at its length or at its first zero, whichever comes first.
    std::string source(pSrcData, ::strnlen(pSrcData, SrcDataLen));
    return qf::hlsl::CompileToBuffers(source, pDefines, pFunctionName, pProfile, Flags, ppShader, ppErrorMsgs,
                                      ppConstantTable);
}
