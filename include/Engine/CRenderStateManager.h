// The one gateway to the Direct3D device for device state: shadow copies of the
// render, texture-stage and sampler states that filter redundant changes, a
// push/pop bracket that restores what a caller changed, the transforms and
// lights, the user clip plane in world and clip space, the device-memory
// counters and the list of device objects told before a device reset.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>
#include <d3dx9tex.h>

#include <vector>

class CDeviceObject;
class LightManager;

// Bytes of all levels of a texture (a cube texture counts as one face); 0 for
// a null texture or a format without a known size.
UINT GetTextureMemorySize(IDirect3DBaseTexture9* texture);
// The same rule for one surface description.
UINT GetSurfaceMemorySize(const D3DSURFACE_DESC& desc);

class CRenderStateManager {
public:
    static const int kRenderStateCount = 210;
    static const int kStageCount = 8;
    static const int kStageTypeCount = 33;
    static const int kSamplerTypeCount = 14;
    static const int kTextureStageStateCount = kStageCount * kStageTypeCount;
    static const int kSamplerStateCount = kStageCount * kSamplerTypeCount;
    // Frame 0 is the base frame; ten frames can be pushed above it.
    static const int kFrameCount = 11;

    static CRenderStateManager* GetInstance();
    // Deletes the instance (the program's exit step); the next GetInstance
    // makes a fresh one.
    static void DestroyInstance();
    // The instance when it exists, without making one.
    static CRenderStateManager* PeekInstance();

    CRenderStateManager();
    ~CRenderStateManager();
    CRenderStateManager(const CRenderStateManager&) = delete;
    CRenderStateManager& operator=(const CRenderStateManager&) = delete;

    void SetDevice(IDirect3DDevice9* device);
    IDirect3DDevice9* GetDevice() const { return m_Device; }
    const D3DCAPS9* GetCaps();

    void SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
    void SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
    void SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
    DWORD GetRenderState(D3DRENDERSTATETYPE state) const { return m_RenderStates[state]; }
    DWORD GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const {
        return m_StageStates[stage * kStageTypeCount + type];
    }
    DWORD GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const {
        return m_SamplerStates[sampler * kSamplerTypeCount + type];
    }

    void PushStates();
    void PopStates();
    // Number of frames pushed above the base frame.
    int GetPushDepth() const { return m_Frame; }

    const D3DMATRIX* GetTransform(D3DTRANSFORMSTATETYPE type) const;
    void SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix);

    HRESULT LightEnable(DWORD index, BOOL enable);
    HRESULT SetLight(DWORD index, const D3DLIGHT9* light);
    HRESULT GetLight(DWORD index, D3DLIGHT9* out) const;
    bool IsLightEnabled(DWORD index) const { return index < 8 && m_Lights[index].enabled != 0; }
    int GetEnabledLightCount() const { return m_EnabledLightCount; }
    void SetLightManager(LightManager* manager) { m_LightManager = manager; }
    LightManager* GetLightManager() const { return m_LightManager; }

    bool IsClipPlaneEnabled() const { return (m_RenderStates[D3DRS_CLIPPLANEENABLE] & 1) != 0; }
    bool UpdateClipPlane();
    void ApplyClipSpaceClipPlane();
    void ApplyWorldSpaceClipPlane();
    const D3DXPLANE& GetClipSpacePlane() const { return m_ClipSpacePlane; }

    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer9** out);
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9** out);
    static void OnVertexBufferReleased(UINT length);
    static void OnIndexBufferReleased(UINT length);
    HRESULT CreateTextureFromFile(LPCSTR file, UINT width, UINT height, UINT mipLevels, DWORD usage,
                                  D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                  D3DCOLOR colorKey, D3DXIMAGE_INFO* info, struct tagPALETTEENTRY* palette,
                                  IDirect3DTexture9** out);
    HRESULT CreateTextureFromResource(LPCSTR resource, UINT width, UINT height, UINT mipLevels, DWORD usage,
                                      D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                      D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                      struct tagPALETTEENTRY* palette, IDirect3DTexture9** out);
    // Multisampling, discard and the shared handle are not passed on: depth
    // surfaces of this program are never multisampled and always discardable.
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                      D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL discard,
                                      IDirect3DSurface9** out, HANDLE* shared);
    void AddLoadedTextureBytes(UINT bytes);
    void AddCreatedTextureBytes(UINT bytes);

    UINT GetTotalBytes() const { return TotalBytes; }
    UINT GetVertexBufferBytes() const { return VertexBufferBytes; }
    UINT GetIndexBufferBytes() const { return IndexBufferBytes; }
    UINT GetLoadedTextureBytes() const { return LoadedTextureBytes; }
    UINT GetCreatedTextureBytes() const { return CreatedTextureBytes; }

    void AddDeviceObject(CDeviceObject* object);
    void RemoveDeviceObject(CDeviceObject* object);
    const std::vector<CDeviceObject*>& GetDeviceObjects() const { return m_DeviceObjects; }
    bool ResetDevice(D3DPRESENT_PARAMETERS* presentParameters);

    // Device memory counters; plain sums, never clamped.
    UINT TotalBytes = 0;
    UINT VertexBufferBytes = 0;
    UINT IndexBufferBytes = 0;
    UINT LoadedTextureBytes = 0;
    UINT CreatedTextureBytes = 0;

private:
    struct StageChange {
        DWORD stage, type, old;
    };
    struct RenderChange {
        DWORD state, old;
    };
    struct LightEntry {
        BOOL enabled;
        D3DLIGHT9 light;
    };

    void SeedStates();
    static int TransformSlot(D3DTRANSFORMSTATETYPE type);

    IDirect3DDevice9* m_Device = nullptr;

    DWORD m_StageStates[kTextureStageStateCount];
    BYTE m_StageTouched[kFrameCount][kTextureStageStateCount];
    StageChange m_StageChanges[kFrameCount][kTextureStageStateCount + 1];
    int m_StageCursor[kFrameCount];

    DWORD m_SamplerStates[kSamplerStateCount];
    BYTE m_SamplerTouched[kFrameCount][kSamplerStateCount];
    StageChange m_SamplerChanges[kFrameCount][kSamplerStateCount + 1];
    int m_SamplerCursor[kFrameCount];

    DWORD m_RenderStates[kRenderStateCount];
    BYTE m_RenderTouched[kFrameCount][kRenderStateCount];
    RenderChange m_RenderChanges[kFrameCount][kRenderStateCount + 1];
    int m_RenderCursor[kFrameCount];

    int m_Frame = 0;
    int m_Overflow = 0;

    D3DMATRIX m_Transforms[15];

    LightEntry m_Lights[8];
    int m_EnabledLightCount = 0;
    std::vector<CDeviceObject*> m_DeviceObjects;
    LightManager* m_LightManager = nullptr;

    D3DXPLANE m_ClipSpacePlane;
    D3DXPLANE m_WorldSpacePlane;
    bool m_PlaneChanged = true;
    bool m_ViewProjChanged = true;
    bool m_WorldPlaneOnDevice = false;
};
