// Shared by the memory, file and resource forms of D3DXCompileShader.
#pragma once

#include <windows.h>

#include <d3dx9core.h>
#include <d3dx9shader.h>

#include <string>
#include <vector>

#include "hlsl/HlslCompiler.h"

namespace qf {
namespace hlsl {

// A zero-terminated copy of text in a new buffer (null for empty text).
HRESULT MakeTextBuffer(const std::string& text, LPD3DXBUFFER* out);

// The D3DXMACRO list up to its terminating record.
std::vector<Macro> ReadMacros(const D3DXMACRO* defines);

HRESULT CompileToBuffers(const std::string& source, const D3DXMACRO* defines, LPCSTR entry, LPCSTR profile,
                         DWORD flags, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs,
                         LPD3DXCONSTANTTABLE* ppConstantTable);

}  // namespace hlsl
}  // namespace qf
