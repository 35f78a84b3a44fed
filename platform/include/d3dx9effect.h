// D3DX 9 effects: .fx text with parameters, techniques and passes, compiled
// through the layer's HLSL path and applied through the public device calls.
#pragma once

#include <windows.h>

#include <d3d9.h>
#include <d3dx9core.h>
#include <d3dx9math.h>
#include <d3dx9shader.h>

// Flags of ID3DXEffect::Begin.
#define D3DXFX_DONOTSAVESTATE (1u << 0)
// Begin still records and End still restores the other states, but not the vertex and pixel shader
// bindings; the flags are single bits and combine with |, so D3DXFX_DONOTSAVESTATE |
// D3DXFX_DONOTSAVESAMPLERSTATE is 5.
#define D3DXFX_DONOTSAVESHADERSTATE (1u << 1)
// Leaves the sampler states out of what Begin records and End puts back.
#define D3DXFX_DONOTSAVESAMPLERSTATE (1u << 2)

// Filled by GetDesc; Parameters and Techniques bound the Index of GetParameter with a null parent
// and of GetTechnique, which run from 0 to the count minus 1.
typedef struct _D3DXEFFECT_DESC {
    LPCSTR Creator;
    UINT Parameters;
    UINT Techniques;
    UINT Functions;
} D3DXEFFECT_DESC;

// Filled by GetParameterDesc; Class, Type, Rows and Columns give the parameter's shape, Elements
// its array length, and Bytes the size SetValue and GetValue move, e.g. 64 for a float4x4.
typedef struct _D3DXPARAMETER_DESC {
    LPCSTR Name;
    LPCSTR Semantic;
    D3DXPARAMETER_CLASS Class;
    D3DXPARAMETER_TYPE Type;
    UINT Rows;
    UINT Columns;
    UINT Elements;
    UINT Annotations;
    UINT StructMembers;
    DWORD Flags;
    UINT Bytes;
} D3DXPARAMETER_DESC;

// Passes is also the count Begin reports for this technique and bounds the Index of GetPass.
typedef struct _D3DXTECHNIQUE_DESC {
    LPCSTR Name;
    UINT Passes;
    UINT Annotations;
} D3DXTECHNIQUE_DESC;

// Filled by GetPassDesc; the two function pointers give the compiled vertex and pixel shader code
// of the pass.
typedef struct _D3DXPASS_DESC {
    LPCSTR Name;
    UINT Annotations;
    const DWORD* pVertexShaderFunction;
    const DWORD* pPixelShaderFunction;
} D3DXPASS_DESC;

// Shared parameter pools are not supported: callers pass null.
struct ID3DXEffectPool : public IUnknown {
};
typedef ID3DXEffectPool* LPD3DXEFFECTPOOL;

// Handles are either what the Get*By* calls return or parameter names.
struct ID3DXBaseEffect : public IUnknown {
    virtual HRESULT GetDesc(D3DXEFFECT_DESC* pDesc) = 0;
    virtual HRESULT GetParameterDesc(D3DXHANDLE hParameter, D3DXPARAMETER_DESC* pDesc) = 0;
    virtual HRESULT GetTechniqueDesc(D3DXHANDLE hTechnique, D3DXTECHNIQUE_DESC* pDesc) = 0;
    virtual HRESULT GetPassDesc(D3DXHANDLE hPass, D3DXPASS_DESC* pDesc) = 0;
    // A null parent handle indexes or searches the top-level parameters; a structure parameter's
    // handle reaches its members instead.
    virtual D3DXHANDLE GetParameter(D3DXHANDLE hParameter, UINT Index) = 0;
    virtual D3DXHANDLE GetParameterByName(D3DXHANDLE hParameter, LPCSTR pName) = 0;
    virtual D3DXHANDLE GetParameterBySemantic(D3DXHANDLE hParameter, LPCSTR pSemantic) = 0;
    // Picks one element of an array parameter, from 0 to its Elements count minus 1.
    virtual D3DXHANDLE GetParameterElement(D3DXHANDLE hParameter, UINT Index) = 0;
    virtual D3DXHANDLE GetTechnique(UINT Index) = 0;
    virtual D3DXHANDLE GetTechniqueByName(LPCSTR pName) = 0;
    virtual D3DXHANDLE GetPass(D3DXHANDLE hTechnique, UINT Index) = 0;
    virtual D3DXHANDLE GetPassByName(D3DXHANDLE hTechnique, LPCSTR pName) = 0;
    // Parameters, techniques and passes can carry annotations; their counts are the Annotations
    // fields of the descriptions above.
    virtual D3DXHANDLE GetAnnotation(D3DXHANDLE hObject, UINT Index) = 0;
    virtual D3DXHANDLE GetAnnotationByName(D3DXHANDLE hObject, LPCSTR pName) = 0;
    // Bytes is the size of the data at pData; compare it with the Bytes that GetParameterDesc
    // reports for the parameter.
    virtual HRESULT SetValue(D3DXHANDLE hParameter, LPCVOID pData, UINT Bytes) = 0;
    virtual HRESULT GetValue(D3DXHANDLE hParameter, LPVOID pData, UINT Bytes) = 0;
    virtual HRESULT SetBool(D3DXHANDLE hParameter, BOOL b) = 0;
    virtual HRESULT GetBool(D3DXHANDLE hParameter, BOOL* pb) = 0;
    virtual HRESULT SetInt(D3DXHANDLE hParameter, INT n) = 0;
    virtual HRESULT GetInt(D3DXHANDLE hParameter, INT* pn) = 0;
    virtual HRESULT SetFloat(D3DXHANDLE hParameter, FLOAT f) = 0;
    virtual HRESULT GetFloat(D3DXHANDLE hParameter, FLOAT* pf) = 0;
    // Count is in floats, so a float4 parameter takes a Count of 4.
    virtual HRESULT SetFloatArray(D3DXHANDLE hParameter, const FLOAT* pf, UINT Count) = 0;
    virtual HRESULT GetFloatArray(D3DXHANDLE hParameter, FLOAT* pf, UINT Count) = 0;
    virtual HRESULT SetVector(D3DXHANDLE hParameter, const D3DXVECTOR4* pVector) = 0;
    virtual HRESULT GetVector(D3DXHANDLE hParameter, D3DXVECTOR4* pVector) = 0;
    virtual HRESULT SetVectorArray(D3DXHANDLE hParameter, const D3DXVECTOR4* pVector, UINT Count) = 0;
    virtual HRESULT SetMatrix(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix) = 0;
    virtual HRESULT GetMatrix(D3DXHANDLE hParameter, D3DXMATRIX* pMatrix) = 0;
    virtual HRESULT SetMatrixArray(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix, UINT Count) = 0;
    // Stores the transpose of the given matrix rather than the matrix itself.
    virtual HRESULT SetMatrixTranspose(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix) = 0;
    virtual HRESULT SetString(D3DXHANDLE hParameter, LPCSTR pString) = 0;
    virtual HRESULT GetString(D3DXHANDLE hParameter, LPCSTR* ppString) = 0;
    virtual HRESULT SetTexture(D3DXHANDLE hParameter, IDirect3DBaseTexture9* pTexture) = 0;
    virtual HRESULT GetTexture(D3DXHANDLE hParameter, IDirect3DBaseTexture9** ppTexture) = 0;
};

// Adds technique choice and the pass loop: SetTechnique, Begin, then BeginPass(i), draw and
// EndPass for each pass, then End; values set inside a pass reach the device through
// CommitChanges.
struct ID3DXEffect : public ID3DXBaseEffect {
    virtual HRESULT GetPool(LPD3DXEFFECTPOOL* ppPool) = 0;
    virtual HRESULT SetTechnique(D3DXHANDLE hTechnique) = 0;
    virtual D3DXHANDLE GetCurrentTechnique() = 0;
    virtual HRESULT ValidateTechnique(D3DXHANDLE hTechnique) = 0;
    // Searches the techniques after hTechnique for one this device can run, starting at the first
    // when hTechnique is null.
    virtual HRESULT FindNextValidTechnique(D3DXHANDLE hTechnique, D3DXHANDLE* pTechnique) = 0;
    virtual BOOL IsParameterUsed(D3DXHANDLE hParameter, D3DXHANDLE hTechnique) = 0;
    // Begin returns the pass count; unless told otherwise it records the
    // device states the technique assigns and End puts them back.
    virtual HRESULT Begin(UINT* pPasses, DWORD Flags) = 0;
    // Pass runs from 0 to the count Begin returned minus 1; a count of 2 gives passes 0 and 1.
    virtual HRESULT BeginPass(UINT Pass) = 0;
    virtual HRESULT CommitChanges() = 0;
    virtual HRESULT EndPass() = 0;
    virtual HRESULT End() = 0;
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    // OnLostDevice goes before the device is reset and OnResetDevice after it, so the effect can
    // let go of and rebuild what depends on the device.
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;
};
typedef ID3DXEffect* LPD3DXEFFECT;

// Compiles effect text. Errors: D3DERR_INVALIDCALL for missing arguments,
// E_FAIL with "(line,col): error X....: text" lines in *ppCompilationErrors
// for text that does not compile, the device's error when it refuses a shader.
HRESULT WINAPI D3DXCreateEffect(IDirect3DDevice9* pDevice, LPCVOID pSrcData, UINT SrcDataLen,
                                const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude, DWORD Flags,
                                LPD3DXEFFECTPOOL pPool, LPD3DXEFFECT* ppEffect, LPD3DXBUFFER* ppCompilationErrors);
// Reads the effect text from the named file and compiles it as D3DXCreateEffect does, with the
// same error reporting.
HRESULT WINAPI D3DXCreateEffectFromFileA(IDirect3DDevice9* pDevice, LPCSTR pSrcFile, const D3DXMACRO* pDefines,
                                         LPD3DXINCLUDE pInclude, DWORD Flags, LPD3DXEFFECTPOOL pPool,
                                         LPD3DXEFFECT* ppEffect, LPD3DXBUFFER* ppCompilationErrors);
// Takes the effect text from a resource of hSrcModule instead of a file.
HRESULT WINAPI D3DXCreateEffectFromResourceA(IDirect3DDevice9* pDevice, HMODULE hSrcModule, LPCSTR pSrcResource,
                                             const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude, DWORD Flags,
                                             LPD3DXEFFECTPOOL pPool, LPD3DXEFFECT* ppEffect,
                                             LPD3DXBUFFER* ppCompilationErrors);
// Only the narrow-character forms are declared, so these names map to them whatever the project's
// character set.
#define D3DXCreateEffectFromFile D3DXCreateEffectFromFileA
#define D3DXCreateEffectFromResource D3DXCreateEffectFromResourceA
