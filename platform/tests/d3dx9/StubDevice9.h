// Generated stand-ins: every method of the Direct3D 9 interfaces the tests
// fake, answering "not implemented"; the fakes override what they need.
#pragma once

#include <d3d9.h>

// Every method that IDirect3DDevice9 itself declares gets a body here. Each HRESULT method fails
// with E_NOTIMPL, each value-returning method gives zero or FALSE, and each void method does
// nothing, so a fake derived from this struct writes only the calls its test uses. QueryInterface,
// AddRef and Release from IUnknown are not defined in this struct and are left to the derived
// fake.
struct StubDevice9 : public IDirect3DDevice9 {
    // E_NOTIMPL has its severity bit set, so FAILED() is true for it; a caller that checks with
    // FAILED or SUCCEEDED sees this call fail rather than quietly succeed.
    HRESULT TestCooperativeLevel() override { return E_NOTIMPL; }
    // Zero bytes of texture memory, so any positive amount a caller compares against it is larger.
    UINT GetAvailableTextureMem() override { return (UINT)0; }
    // override makes the build stop if a signature here drifts from its declaration in d3d9.h, so
    // each one matches the header exactly.
    HRESULT EvictManagedResources() override { return E_NOTIMPL; }
    // No stub in this struct writes through an out-parameter, so *ppD3D9 keeps whatever the caller
    // stored; a caller that reads it after a failure needs it preset to null.
    HRESULT GetDirect3D(IDirect3D9** /*ppD3D9*/) override { return E_NOTIMPL; }
    // pCaps is not filled, so zero-initialising the D3DCAPS9 before the call keeps any later reads
    // predictable.
    HRESULT GetDeviceCaps(D3DCAPS9* /*pCaps*/) override { return E_NOTIMPL; }
    // Parameter names stay inside comments, so each signature reads like its d3d9.h declaration
    // while the unused parameters go unnamed.
    HRESULT GetDisplayMode(UINT /*iSwapChain*/, D3DDISPLAYMODE* /*pMode*/) override { return E_NOTIMPL; }
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* /*pParameters*/) override {
        return E_NOTIMPL;
    }
    HRESULT SetCursorProperties(UINT /*XHotSpot*/, UINT /*YHotSpot*/,
                                IDirect3DSurface9* /*pCursorBitmap*/) override {
        return E_NOTIMPL;
    }
    // The cursor and gamma methods that return void have no result to report, so they return
    // without touching their arguments.
    void SetCursorPosition(int /*X*/, int /*Y*/, DWORD /*Flags*/) override {}
    // ShowCursor reports the previous visibility; zero is FALSE, as if the cursor had been hidden.
    BOOL ShowCursor(BOOL /*bShow*/) override { return (BOOL)0; }
    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* /*pPresentationParameters*/,
                                      IDirect3DSwapChain9** /*pSwapChain*/) override {
        return E_NOTIMPL;
    }
    // No swap chain is handed back; *pSwapChain is left as the caller set it.
    HRESULT GetSwapChain(UINT /*iSwapChain*/, IDirect3DSwapChain9** /*pSwapChain*/) override {
        return E_NOTIMPL;
    }
    // Zero swap chains, so a loop bounded by this count runs no times and never reaches
    // GetSwapChain.
    UINT GetNumberOfSwapChains() override { return (UINT)0; }
    // Reset and Present fail like the other HRESULT methods here, so a test that presents frames
    // must override Present before any frame reports success.
    HRESULT Reset(D3DPRESENT_PARAMETERS* /*pPresentationParameters*/) override { return E_NOTIMPL; }
    HRESULT Present(const RECT* /*pSourceRect*/, const RECT* /*pDestRect*/, HWND /*hDestWindowOverride*/,
                    const struct _RGNDATA* /*pDirtyRegion*/) override {
        return E_NOTIMPL;
    }
    // *ppBackBuffer is not set, so no surface is returned and there is nothing to Release.
    HRESULT GetBackBuffer(UINT /*iSwapChain*/, UINT /*iBackBuffer*/, D3DBACKBUFFER_TYPE /*Type*/,
                          IDirect3DSurface9** /*ppBackBuffer*/) override {
        return E_NOTIMPL;
    }
    HRESULT GetRasterStatus(UINT /*iSwapChain*/, D3DRASTER_STATUS* /*pRasterStatus*/) override {
        return E_NOTIMPL;
    }
    HRESULT SetDialogBoxMode(BOOL /*bEnableDialogs*/) override { return E_NOTIMPL; }
    void SetGammaRamp(UINT /*iSwapChain*/, DWORD /*Flags*/, const D3DGAMMARAMP* /*pRamp*/) override {}
    // *pRamp is left unwritten, so a caller sees only the values it put there.
    void GetGammaRamp(UINT /*iSwapChain*/, D3DGAMMARAMP* /*pRamp*/) override {}
    // None of the Create methods below stores an object through its last interface pointer, so
    // nothing is created and nothing needs Release. A fake that returns success here must also
    // store a usable object through ppTexture, or the caller goes on with whatever pointer it
    // preset.
    HRESULT CreateTexture(UINT /*Width*/, UINT /*Height*/, UINT /*Levels*/, DWORD /*Usage*/,
                          D3DFORMAT /*Format*/, D3DPOOL /*Pool*/, IDirect3DTexture9** /*ppTexture*/,
                          HANDLE* /*pSharedHandle*/) override {
        return E_NOTIMPL;
    }
    HRESULT CreateVolumeTexture(UINT /*Width*/, UINT /*Height*/, UINT /*Depth*/, UINT /*Levels*/,
                                DWORD /*Usage*/, D3DFORMAT /*Format*/, D3DPOOL /*Pool*/,
                                IDirect3DVolumeTexture9** /*ppVolumeTexture*/,
                                HANDLE* /*pSharedHandle*/) override {
        return E_NOTIMPL;
    }
    HRESULT CreateCubeTexture(UINT /*EdgeLength*/, UINT /*Levels*/, DWORD /*Usage*/, D3DFORMAT /*Format*/,
                              D3DPOOL /*Pool*/, IDirect3DCubeTexture9** /*ppCubeTexture*/,
                              HANDLE* /*pSharedHandle*/) override {
        return E_NOTIMPL;
    }
    HRESULT CreateVertexBuffer(UINT /*Length*/, DWORD /*Usage*/, DWORD /*FVF*/, D3DPOOL /*Pool*/,
                               IDirect3DVertexBuffer9** /*ppVertexBuffer*/,
                               HANDLE* /*pSharedHandle*/) override {
        return E_NOTIMPL;
    }
    HRESULT CreateIndexBuffer(UINT /*Length*/, DWORD /*Usage*/, D3DFORMAT /*Format*/, D3DPOOL /*Pool*/,
                              IDirect3DIndexBuffer9** /*ppIndexBuffer*/, HANDLE* /*pSharedHandle*/) override {
        return E_NOTIMPL;
    }
    // The render-target and depth-stencil creators follow the same rule: *ppSurface stays
    // untouched and pSharedHandle is never read.
    HRESULT CreateRenderTarget(UINT /*Width*/, UINT /*Height*/, D3DFORMAT /*Format*/,
                               D3DMULTISAMPLE_TYPE /*MultiSample*/, DWORD /*MultisampleQuality*/,
                               BOOL /*Lockable*/, IDirect3DSurface9** /*ppSurface*/,
                               HANDLE* /*pSharedHandle*/) override {
        return E_NOTIMPL;
    }
    HRESULT CreateDepthStencilSurface(UINT /*Width*/, UINT /*Height*/, D3DFORMAT /*Format*/,
                                      D3DMULTISAMPLE_TYPE /*MultiSample*/, DWORD /*MultisampleQuality*/,
                                      BOOL /*Discard*/, IDirect3DSurface9** /*ppSurface*/,
                                      HANDLE* /*pSharedHandle*/) override {
        return E_NOTIMPL;
    }
    // The copy methods, from UpdateSurface through StretchRect, fail without reading the source or
    // writing the destination, so destination contents stay as they were.
    HRESULT UpdateSurface(IDirect3DSurface9* /*pSourceSurface*/, const RECT* /*pSourceRect*/,
                          IDirect3DSurface9* /*pDestinationSurface*/, const POINT* /*pDestPoint*/) override {
        return E_NOTIMPL;
    }
    HRESULT UpdateTexture(IDirect3DBaseTexture9* /*pSourceTexture*/,
                          IDirect3DBaseTexture9* /*pDestinationTexture*/) override {
        return E_NOTIMPL;
    }
    HRESULT GetRenderTargetData(IDirect3DSurface9* /*pRenderTarget*/,
                                IDirect3DSurface9* /*pDestSurface*/) override {
        return E_NOTIMPL;
    }
    HRESULT GetFrontBufferData(UINT /*iSwapChain*/, IDirect3DSurface9* /*pDestSurface*/) override {
        return E_NOTIMPL;
    }
    HRESULT StretchRect(IDirect3DSurface9* /*pSourceSurface*/, const RECT* /*pSourceRect*/,
                        IDirect3DSurface9* /*pDestSurface*/, const RECT* /*pDestRect*/,
                        D3DTEXTUREFILTERTYPE /*Filter*/) override {
        return E_NOTIMPL;
    }
    // ColorFill leaves the surface unchanged, whatever the rectangle and colour.
    HRESULT ColorFill(IDirect3DSurface9* /*pSurface*/, const RECT* /*pRect*/, D3DCOLOR /*color*/) override {
        return E_NOTIMPL;
    }
    HRESULT CreateOffscreenPlainSurface(UINT /*Width*/, UINT /*Height*/, D3DFORMAT /*Format*/,
                                        D3DPOOL /*Pool*/, IDirect3DSurface9** /*ppSurface*/,
                                        HANDLE* /*pSharedHandle*/) override {
        return E_NOTIMPL;
    }
    // The struct has no fields, so a target passed to SetRenderTarget is not what GetRenderTarget
    // returns; GetRenderTarget leaves *ppRenderTarget untouched.
    HRESULT SetRenderTarget(DWORD /*RenderTargetIndex*/, IDirect3DSurface9* /*pRenderTarget*/) override {
        return E_NOTIMPL;
    }
    HRESULT GetRenderTarget(DWORD /*RenderTargetIndex*/, IDirect3DSurface9** /*ppRenderTarget*/) override {
        return E_NOTIMPL;
    }
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* /*pNewZStencil*/) override { return E_NOTIMPL; }
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** /*ppZStencilSurface*/) override { return E_NOTIMPL; }
    // BeginScene and EndScene both fail, so code that pairs them stops at the first failure unless
    // a fake overrides both.
    HRESULT BeginScene() override { return E_NOTIMPL; }
    HRESULT EndScene() override { return E_NOTIMPL; }
    // Clear ignores Count, pRects and every value, so an odd rectangle count is never checked
    // here.
    HRESULT Clear(DWORD /*Count*/, const D3DRECT* /*pRects*/, DWORD /*Flags*/, D3DCOLOR /*Color*/,
                  float /*Z*/, DWORD /*Stencil*/) override {
        return E_NOTIMPL;
    }
    // With no stored state, every call stands alone: GetTransform cannot give back what
    // SetTransform received and leaves *pMatrix as it was.
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE /*State*/, const D3DMATRIX* /*pMatrix*/) override {
        return E_NOTIMPL;
    }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE /*State*/, D3DMATRIX* /*pMatrix*/) override {
        return E_NOTIMPL;
    }
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE /*State*/, const D3DMATRIX* /*pMatrix*/) override {
        return E_NOTIMPL;
    }
    // The viewport, material, light and clip-plane pairs behave the same way: setters keep nothing
    // and getters write nothing.
    HRESULT SetViewport(const D3DVIEWPORT9* /*pViewport*/) override { return E_NOTIMPL; }
    HRESULT GetViewport(D3DVIEWPORT9* /*pViewport*/) override { return E_NOTIMPL; }
    HRESULT SetMaterial(const D3DMATERIAL9* /*pMaterial*/) override { return E_NOTIMPL; }
    HRESULT GetMaterial(D3DMATERIAL9* /*pMaterial*/) override { return E_NOTIMPL; }
    HRESULT SetLight(DWORD /*Index*/, const D3DLIGHT9* /*pLight*/) override { return E_NOTIMPL; }
    HRESULT GetLight(DWORD /*Index*/, D3DLIGHT9* /*pLight*/) override { return E_NOTIMPL; }
    HRESULT LightEnable(DWORD /*Index*/, BOOL /*Enable*/) override { return E_NOTIMPL; }
    HRESULT GetLightEnable(DWORD /*Index*/, BOOL* /*pEnable*/) override { return E_NOTIMPL; }
    HRESULT SetClipPlane(DWORD /*Index*/, const float* /*pPlane*/) override { return E_NOTIMPL; }
    HRESULT GetClipPlane(DWORD /*Index*/, float* /*pPlane*/) override { return E_NOTIMPL; }
    // A render state set here is not remembered, and GetRenderState leaves *pValue untouched, so a
    // test that checks state changes must record them in its own override.
    HRESULT SetRenderState(D3DRENDERSTATETYPE /*State*/, DWORD /*Value*/) override { return E_NOTIMPL; }
    HRESULT GetRenderState(D3DRENDERSTATETYPE /*State*/, DWORD* /*pValue*/) override { return E_NOTIMPL; }
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE /*Type*/, IDirect3DStateBlock9** /*ppSB*/) override {
        return E_NOTIMPL;
    }
    // BeginStateBlock and EndStateBlock fail and *ppSB is not set, so no state block exists to
    // Apply or Release.
    HRESULT BeginStateBlock() override { return E_NOTIMPL; }
    HRESULT EndStateBlock(IDirect3DStateBlock9** /*ppSB*/) override { return E_NOTIMPL; }
    HRESULT SetClipStatus(const D3DCLIPSTATUS9* /*pClipStatus*/) override { return E_NOTIMPL; }
    HRESULT GetClipStatus(D3DCLIPSTATUS9* /*pClipStatus*/) override { return E_NOTIMPL; }
    HRESULT GetTexture(DWORD /*Stage*/, IDirect3DBaseTexture9** /*ppTexture*/) override { return E_NOTIMPL; }
    HRESULT SetTexture(DWORD /*Stage*/, IDirect3DBaseTexture9* /*pTexture*/) override { return E_NOTIMPL; }
    // Texture stage and sampler states are neither stored nor reported; *pValue keeps the caller's
    // value.
    HRESULT GetTextureStageState(DWORD /*Stage*/, D3DTEXTURESTAGESTATETYPE /*Type*/,
                                 DWORD* /*pValue*/) override {
        return E_NOTIMPL;
    }
    HRESULT SetTextureStageState(DWORD /*Stage*/, D3DTEXTURESTAGESTATETYPE /*Type*/,
                                 DWORD /*Value*/) override {
        return E_NOTIMPL;
    }
    HRESULT GetSamplerState(DWORD /*Sampler*/, D3DSAMPLERSTATETYPE /*Type*/, DWORD* /*pValue*/) override {
        return E_NOTIMPL;
    }
    HRESULT SetSamplerState(DWORD /*Sampler*/, D3DSAMPLERSTATETYPE /*Type*/, DWORD /*Value*/) override {
        return E_NOTIMPL;
    }
    // *pNumPasses is not written, so a pass count read after this call is the caller's own.
    HRESULT ValidateDevice(DWORD* /*pNumPasses*/) override { return E_NOTIMPL; }
    // Palette entries are not copied in either direction; pEntries is not read or written.
    HRESULT SetPaletteEntries(UINT /*PaletteNumber*/, const struct tagPALETTEENTRY* /*pEntries*/) override {
        return E_NOTIMPL;
    }
    HRESULT GetPaletteEntries(UINT /*PaletteNumber*/, struct tagPALETTEENTRY* /*pEntries*/) override {
        return E_NOTIMPL;
    }
    HRESULT SetCurrentTexturePalette(UINT /*PaletteNumber*/) override { return E_NOTIMPL; }
    HRESULT GetCurrentTexturePalette(UINT* /*PaletteNumber*/) override { return E_NOTIMPL; }
    HRESULT SetScissorRect(const RECT* /*pRect*/) override { return E_NOTIMPL; }
    HRESULT GetScissorRect(RECT* /*pRect*/) override { return E_NOTIMPL; }
    HRESULT SetSoftwareVertexProcessing(BOOL /*bSoftware*/) override { return E_NOTIMPL; }
    // FALSE, the value for hardware vertex processing, and unchanged by
    // SetSoftwareVertexProcessing.
    BOOL GetSoftwareVertexProcessing() override { return (BOOL)0; }
    HRESULT SetNPatchMode(float /*nSegments*/) override { return E_NOTIMPL; }
    // Zero segments, regardless of any earlier SetNPatchMode call.
    float GetNPatchMode() override { return 0.0f; }
    // The draw methods fail and draw nothing; a test that counts draws or inspects vertices
    // overrides the ones it needs.
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE /*PrimitiveType*/, UINT /*StartVertex*/,
                          UINT /*PrimitiveCount*/) override {
        return E_NOTIMPL;
    }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE /*PrimitiveType*/, INT /*BaseVertexIndex*/,
                                 UINT /*MinVertexIndex*/, UINT /*NumVertices*/, UINT /*startIndex*/,
                                 UINT /*primCount*/) override {
        return E_NOTIMPL;
    }
    // The user-pointer forms never read pVertexStreamZeroData or pIndexData, so any pointer, even
    // null, is accepted without a fault.
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE /*PrimitiveType*/, UINT /*PrimitiveCount*/,
                            const void* /*pVertexStreamZeroData*/, UINT /*VertexStreamZeroStride*/) override {
        return E_NOTIMPL;
    }
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE /*PrimitiveType*/, UINT /*MinVertexIndex*/,
                                   UINT /*NumVertices*/, UINT /*PrimitiveCount*/, const void* /*pIndexData*/,
                                   D3DFORMAT /*IndexDataFormat*/, const void* /*pVertexStreamZeroData*/,
                                   UINT /*VertexStreamZeroStride*/) override {
        return E_NOTIMPL;
    }
    // ProcessVertices writes nothing into pDestBuffer.
    HRESULT ProcessVertices(UINT /*SrcStartIndex*/, UINT /*DestIndex*/, UINT /*VertexCount*/,
                            IDirect3DVertexBuffer9* /*pDestBuffer*/,
                            IDirect3DVertexDeclaration9* /*pVertexDecl*/, DWORD /*Flags*/) override {
        return E_NOTIMPL;
    }
    // *ppDecl is not set, so no declaration exists that a caller could later pass to
    // SetVertexDeclaration.
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* /*pVertexElements*/,
                                    IDirect3DVertexDeclaration9** /*ppDecl*/) override {
        return E_NOTIMPL;
    }
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* /*pDecl*/) override { return E_NOTIMPL; }
    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** /*ppDecl*/) override { return E_NOTIMPL; }
    HRESULT SetFVF(DWORD /*FVF*/) override { return E_NOTIMPL; }
    HRESULT GetFVF(DWORD* /*pFVF*/) override { return E_NOTIMPL; }
    // Shader creation never reads pFunction, so a bytecode stream of any form fails the same way.
    HRESULT CreateVertexShader(const DWORD* /*pFunction*/, IDirect3DVertexShader9** /*ppShader*/) override {
        return E_NOTIMPL;
    }
    HRESULT SetVertexShader(IDirect3DVertexShader9* /*pShader*/) override { return E_NOTIMPL; }
    HRESULT GetVertexShader(IDirect3DVertexShader9** /*ppShader*/) override { return E_NOTIMPL; }
    // The shader-constant methods neither read nor write pConstantData and never check the
    // register range against the count.
    HRESULT SetVertexShaderConstantF(UINT /*StartRegister*/, const float* /*pConstantData*/,
                                     UINT /*Vector4fCount*/) override {
        return E_NOTIMPL;
    }
    HRESULT GetVertexShaderConstantF(UINT /*StartRegister*/, float* /*pConstantData*/,
                                     UINT /*Vector4fCount*/) override {
        return E_NOTIMPL;
    }
    HRESULT SetVertexShaderConstantI(UINT /*StartRegister*/, const int* /*pConstantData*/,
                                     UINT /*Vector4iCount*/) override {
        return E_NOTIMPL;
    }
    HRESULT GetVertexShaderConstantI(UINT /*StartRegister*/, int* /*pConstantData*/,
                                     UINT /*Vector4iCount*/) override {
        return E_NOTIMPL;
    }
    HRESULT SetVertexShaderConstantB(UINT /*StartRegister*/, const BOOL* /*pConstantData*/,
                                     UINT /*BoolCount*/) override {
        return E_NOTIMPL;
    }
    HRESULT GetVertexShaderConstantB(UINT /*StartRegister*/, BOOL* /*pConstantData*/,
                                     UINT /*BoolCount*/) override {
        return E_NOTIMPL;
    }
    // Stream bindings are not stored; GetStreamSource leaves all three out-parameters untouched.
    HRESULT SetStreamSource(UINT /*StreamNumber*/, IDirect3DVertexBuffer9* /*pStreamData*/,
                            UINT /*OffsetInBytes*/, UINT /*Stride*/) override {
        return E_NOTIMPL;
    }
    HRESULT GetStreamSource(UINT /*StreamNumber*/, IDirect3DVertexBuffer9** /*ppStreamData*/,
                            UINT* /*pOffsetInBytes*/, UINT* /*pStride*/) override {
        return E_NOTIMPL;
    }
    // The frequency divider is neither stored nor reported; *pSetting keeps the caller's value.
    HRESULT SetStreamSourceFreq(UINT /*StreamNumber*/, UINT /*Setting*/) override { return E_NOTIMPL; }
    HRESULT GetStreamSourceFreq(UINT /*StreamNumber*/, UINT* /*pSetting*/) override { return E_NOTIMPL; }
    HRESULT SetIndices(IDirect3DIndexBuffer9* /*pIndexData*/) override { return E_NOTIMPL; }
    HRESULT GetIndices(IDirect3DIndexBuffer9** /*ppIndexData*/) override { return E_NOTIMPL; }
    HRESULT CreatePixelShader(const DWORD* /*pFunction*/, IDirect3DPixelShader9** /*ppShader*/) override {
        return E_NOTIMPL;
    }
    HRESULT SetPixelShader(IDirect3DPixelShader9* /*pShader*/) override { return E_NOTIMPL; }
    HRESULT GetPixelShader(IDirect3DPixelShader9** /*ppShader*/) override { return E_NOTIMPL; }
    HRESULT SetPixelShaderConstantF(UINT /*StartRegister*/, const float* /*pConstantData*/,
                                    UINT /*Vector4fCount*/) override {
        return E_NOTIMPL;
    }
    HRESULT GetPixelShaderConstantF(UINT /*StartRegister*/, float* /*pConstantData*/,
                                    UINT /*Vector4fCount*/) override {
        return E_NOTIMPL;
    }
    HRESULT SetPixelShaderConstantI(UINT /*StartRegister*/, const int* /*pConstantData*/,
                                    UINT /*Vector4iCount*/) override {
        return E_NOTIMPL;
    }
    HRESULT GetPixelShaderConstantI(UINT /*StartRegister*/, int* /*pConstantData*/,
                                    UINT /*Vector4iCount*/) override {
        return E_NOTIMPL;
    }
    HRESULT SetPixelShaderConstantB(UINT /*StartRegister*/, const BOOL* /*pConstantData*/,
                                    UINT /*BoolCount*/) override {
        return E_NOTIMPL;
    }
    HRESULT GetPixelShaderConstantB(UINT /*StartRegister*/, BOOL* /*pConstantData*/,
                                    UINT /*BoolCount*/) override {
        return E_NOTIMPL;
    }
    // The patch calls never read pNumSegs or the patch info, and DeletePatch accepts any handle.
    HRESULT DrawRectPatch(UINT /*Handle*/, const float* /*pNumSegs*/,
                          const void* /*pRectPatchInfo*/) override {
        return E_NOTIMPL;
    }
    HRESULT DrawTriPatch(UINT /*Handle*/, const float* /*pNumSegs*/, const void* /*pTriPatchInfo*/) override {
        return E_NOTIMPL;
    }
    HRESULT DeletePatch(UINT /*Handle*/) override { return E_NOTIMPL; }
    // *ppQuery is not set, so no query object exists to issue or poll.
    HRESULT CreateQuery(D3DQUERYTYPE /*Type*/, IDirect3DQuery9** /*ppQuery*/) override { return E_NOTIMPL; }
};

// Holds the methods of IDirect3DResource9, GetDevice through GetType, then those of
// IDirect3DBaseTexture9, SetLOD through GenerateMipSubLevels, then the texture's own, all with the
// same fail-or-zero rule as the device struct. The IUnknown methods are again left to the derived
// fake.
struct StubTexture9 : public IDirect3DTexture9 {
    // *ppDevice is not set, so the texture reports no owning device.
    HRESULT GetDevice(IDirect3DDevice9** /*ppDevice*/) override { return E_NOTIMPL; }
    // Private data is not kept: GetPrivateData leaves pData and *pSizeOfData untouched after
    // SetPrivateData, and FreePrivateData has nothing to free.
    HRESULT SetPrivateData(REFGUID /*refguid*/, const void* /*pData*/, DWORD /*SizeOfData*/,
                           DWORD /*Flags*/) override {
        return E_NOTIMPL;
    }
    HRESULT GetPrivateData(REFGUID /*refguid*/, void* /*pData*/, DWORD* /*pSizeOfData*/) override {
        return E_NOTIMPL;
    }
    HRESULT FreePrivateData(REFGUID /*refguid*/) override { return E_NOTIMPL; }
    // SetPriority and SetLOD return the previous value, which is always zero here because nothing
    // is stored.
    DWORD SetPriority(DWORD /*PriorityNew*/) override { return (DWORD)0; }
    DWORD GetPriority() override { return (DWORD)0; }
    void PreLoad() override {}
    // Zero matches none of the D3DRTYPE_ values, which begin at 1, so a caller branching on the
    // type takes none of the resource branches.
    D3DRESOURCETYPE GetType() override { return (D3DRESOURCETYPE)0; }
    DWORD SetLOD(DWORD /*LODNew*/) override { return (DWORD)0; }
    DWORD GetLOD() override { return (DWORD)0; }
    // Zero levels, so a loop over the mip chain runs no times and never reaches GetLevelDesc or
    // LockRect.
    DWORD GetLevelCount() override { return (DWORD)0; }
    HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE /*FilterType*/) override { return E_NOTIMPL; }
    // Zero is D3DTEXF_NONE, whatever SetAutoGenFilterType was given.
    D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return (D3DTEXTUREFILTERTYPE)0; }
    void GenerateMipSubLevels() override {}
    HRESULT GetLevelDesc(UINT /*Level*/, D3DSURFACE_DESC* /*pDesc*/) override { return E_NOTIMPL; }
    HRESULT GetSurfaceLevel(UINT /*Level*/, IDirect3DSurface9** /*ppSurfaceLevel*/) override {
        return E_NOTIMPL;
    }
    // pLockedRect is not filled, so Pitch and pBits keep the caller's values; a fake that hands
    // out pixels must set both.
    HRESULT LockRect(UINT /*Level*/, D3DLOCKED_RECT* /*pLockedRect*/, const RECT* /*pRect*/,
                     DWORD /*Flags*/) override {
        return E_NOTIMPL;
    }
    // UnlockRect fails even after LockRect, since there is no lock state to undo.
    HRESULT UnlockRect(UINT /*Level*/) override { return E_NOTIMPL; }
    HRESULT AddDirtyRect(const RECT* /*pDirtyRect*/) override { return E_NOTIMPL; }
};

// The same rules as StubTexture9, with a face argument added to the per-level calls.
struct StubCubeTexture9 : public IDirect3DCubeTexture9 {
    HRESULT GetDevice(IDirect3DDevice9** /*ppDevice*/) override { return E_NOTIMPL; }
    HRESULT SetPrivateData(REFGUID /*refguid*/, const void* /*pData*/, DWORD /*SizeOfData*/,
                           DWORD /*Flags*/) override {
        return E_NOTIMPL;
    }
    HRESULT GetPrivateData(REFGUID /*refguid*/, void* /*pData*/, DWORD* /*pSizeOfData*/) override {
        return E_NOTIMPL;
    }
    HRESULT FreePrivateData(REFGUID /*refguid*/) override { return E_NOTIMPL; }
    DWORD SetPriority(DWORD /*PriorityNew*/) override { return (DWORD)0; }
    DWORD GetPriority() override { return (DWORD)0; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return (D3DRESOURCETYPE)0; }
    DWORD SetLOD(DWORD /*LODNew*/) override { return (DWORD)0; }
    DWORD GetLOD() override { return (DWORD)0; }
    DWORD GetLevelCount() override { return (DWORD)0; }
    HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE /*FilterType*/) override { return E_NOTIMPL; }
    D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return (D3DTEXTUREFILTERTYPE)0; }
    void GenerateMipSubLevels() override {}
    HRESULT GetLevelDesc(UINT /*Level*/, D3DSURFACE_DESC* /*pDesc*/) override { return E_NOTIMPL; }
    // *ppCubeMapSurface is not set for any face or level.
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES /*FaceType*/, UINT /*Level*/,
                              IDirect3DSurface9** /*ppCubeMapSurface*/) override {
        return E_NOTIMPL;
    }
    // As with the 2D texture, the locked-rect pointer and pitch are left as the caller set them
    // for every face.
    HRESULT LockRect(D3DCUBEMAP_FACES /*FaceType*/, UINT /*Level*/, D3DLOCKED_RECT* /*pLockedRect*/,
                     const RECT* /*pRect*/, DWORD /*Flags*/) override {
        return E_NOTIMPL;
    }
    HRESULT UnlockRect(D3DCUBEMAP_FACES /*FaceType*/, UINT /*Level*/) override { return E_NOTIMPL; }
    HRESULT AddDirtyRect(D3DCUBEMAP_FACES /*FaceType*/, const RECT* /*pDirtyRect*/) override {
        return E_NOTIMPL;
    }
};

// Holds the IDirect3DResource9 methods and then those of IDirect3DSurface9, with the same rules as
// the texture structs; GetType again returns zero rather than a D3DRTYPE_ value.
struct StubSurface9 : public IDirect3DSurface9 {
    HRESULT GetDevice(IDirect3DDevice9** /*ppDevice*/) override { return E_NOTIMPL; }
    HRESULT SetPrivateData(REFGUID /*refguid*/, const void* /*pData*/, DWORD /*SizeOfData*/,
                           DWORD /*Flags*/) override {
        return E_NOTIMPL;
    }
    HRESULT GetPrivateData(REFGUID /*refguid*/, void* /*pData*/, DWORD* /*pSizeOfData*/) override {
        return E_NOTIMPL;
    }
    HRESULT FreePrivateData(REFGUID /*refguid*/) override { return E_NOTIMPL; }
    DWORD SetPriority(DWORD /*PriorityNew*/) override { return (DWORD)0; }
    DWORD GetPriority() override { return (DWORD)0; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return (D3DRESOURCETYPE)0; }
    // *ppContainer is not set and riid is not examined, so no container is found for any interface
    // id.
    HRESULT GetContainer(REFIID /*riid*/, void** /*ppContainer*/) override { return E_NOTIMPL; }
    // *pDesc is not filled, so Width, Height and Format read afterwards are whatever the caller
    // put there.
    HRESULT GetDesc(D3DSURFACE_DESC* /*pDesc*/) override { return E_NOTIMPL; }
    HRESULT LockRect(D3DLOCKED_RECT* /*pLockedRect*/, const RECT* /*pRect*/, DWORD /*Flags*/) override {
        return E_NOTIMPL;
    }
    HRESULT UnlockRect() override { return E_NOTIMPL; }
    // No device context is handed out; *phdc stays untouched and ReleaseDC accepts any handle.
    HRESULT GetDC(HDC* /*phdc*/) override { return E_NOTIMPL; }
    HRESULT ReleaseDC(HDC /*hdc*/) override { return E_NOTIMPL; }
};
