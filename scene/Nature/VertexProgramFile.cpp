/*
 * Turns a vertex program's text file into a vertex shader on the render device, and stops at the
 * first step that fails, recording that step in the result. The device must support 1.1 vertex
 * programs. The file is read whole from the main storage, assembled, and then created as a shader.
 * A refused size or an assembler error also fills the message.
 */
#include "VertexProgramFile.h"

#include <d3dx9.h>
#include <dxerr.h>

#include <algorithm>
#include <vector>

#include "Engine/CRenderStateManager.h"
#include "Engine/Storage.h"

VertexProgramLoad LoadVertexProgramFile(const char* fileName) {
    VertexProgramLoad result;
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    IDirect3DDevice9* device = rs->GetDevice();
    const D3DCAPS9* caps = rs->GetCaps();
    if (!device || !caps || caps->VertexShaderVersion < D3DVS_VERSION(1, 1)) {
        result.failure = VertexProgramFailure::NoVertexPrograms;
        return result;
    }
    Storage::IStorage* storage = GetMainStorage();
    Storage::IStorageFile* file = storage->Open(fileName);
    if (!file) {
        result.failure = VertexProgramFailure::NoFile;
        return result;
    }
    // A negative size from the storage counts as 0, so an empty file still reaches the assembler
    // as an empty text.
    const int size = std::max(file->Size(), 0);
    if (size > kMaxVertexProgramBytes) {
        storage->Close(file);
        result.failure = VertexProgramFailure::Assemble;
        result.message = "the file is larger than " + std::to_string(kMaxVertexProgramBytes) + " bytes";
        return result;
    }
    // Terminated, for an assembler that reads to the end of the text.
    std::vector<char> text(static_cast<size_t>(size) + 1, '\0');
    const int read = size > 0 ? file->Read(text.data(), size) : 0;
    storage->Close(file);
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    // The length passed is the number of bytes actually read, and the extra zero stays after them.
    HRESULT hr = D3DXAssembleShader(text.data(), static_cast<UINT>(std::max(read, 0)), nullptr, nullptr, 0, &code,
                                    &errors);
    if (FAILED(hr) || !code) {
        result.failure = VertexProgramFailure::Assemble;
        // The message comes from the assembler's error buffer. When there is no buffer, it is the
        // error text for hr.
        result.message = errors ? std::string(static_cast<const char*>(errors->GetBufferPointer()),
                                              errors->GetBufferSize())
                                : std::string(DXGetErrorString(hr));
        if (errors) errors->Release();
        if (code) code->Release();
        return result;
    }
    if (errors) errors->Release();
    hr = device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &result.shader);
    code->Release();
    // A failed create clears the pointer, so a failed load never returns a shader. On success the
    // caller holds the shader's reference.
    if (FAILED(hr) || !result.shader) {
        result.shader = nullptr;
        result.failure = VertexProgramFailure::Create;
    }
    return result;
}
