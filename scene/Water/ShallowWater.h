// One water surface of the landscape: it renders a mirrored reflection of the
// scene above it and a clipped refraction of what lies under it into render
// targets, smooths the reflection, and has its pond draw the water mesh with
// both. Objects are registered as above-water (reflected) or under-water
// (refracted) ones and drawn there with plain "Basic.*" copies of their
// materials. Without render targets the surface falls back to simple water:
// its own diffuse texture mixed and scrolled.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/CManagedTexture.h"
#include "Engine/CRenderToTexture.h"
#include "Engine/TuningControl.h"
#include "WaterCulling.h"
#include "WaterfallPond.h"

class Camera;
class CRandomBlur;
class DiffuseMap;
class GeomObject;
class Light;
class Material;
class RenderQueueObject;
class RenderQueueObjectPart;
class TextureMixer;

// The plain copies of one object's materials: slot i holds the clone of mesh
// i (null where the mesh needs none) and the material to give back after
// drawing. The surface owns the clones; the record only points at them.
class CBasicMaterialSwap {
public:
    // Builds a clone for each mesh whose material uses a bump, environment,
    // environment-alpha, projection or specular map; the new clones are
    // appended to owned.
    CBasicMaterialSwap(GeomObject* object, std::vector<std::unique_ptr<Material>>* owned);

    bool HasClones() const { return !clones.empty(); }
    // Gives each mesh with a clone its clone (noting the material it had).
    void SwapIn();
    // Gives the noted materials back.
    void SwapOut();
    // The same for one mesh, as the refraction draws mesh by mesh.
    void SwapIn(size_t mesh);
    void SwapOut(size_t mesh);

    GeomObject* object = nullptr;
    std::vector<Material*> saved;
    std::vector<Material*> clones;
};

// Whether any mesh of the object lies in the view of the camera (applied
// here): a surface out of view covers no pixel, so its passes can wait.
bool WaterObjectInView(GeomObject* object, Camera* camera, IDirect3DDevice9* device);

// Water modes: 2 renders its own textures at the ".Hi." sizes, 1 the same at
// the ".Low." sizes with the pond's low-quality keys, 0 is simple water.
class ShallowWater {
public:
    ShallowWater();
    ~ShallowWater();
    ShallowWater(const ShallowWater&) = delete;
    ShallowWater& operator=(const ShallowWater&) = delete;

    void SetWaterMode(int mode) { m_WaterMode = mode; }
    int GetWaterMode() const { return m_WaterMode; }
    void SetWaterObject(GeomObject* object);
    GeomObject* GetWaterObject() const { return m_pWaterObject; }
    void SetEnvironmentTexture(IDirect3DBaseTexture9* texture);
    void SetBumpTexture(IDirect3DBaseTexture9* texture);
    void SetLightSystem(std::vector<Light*>* lights);
    void SetEffectFileName(const std::string& name) { m_Pond.SetEffectFileName(name); }
    void Setup(TuningControl* tuning);

    HRESULT RenderTextures(Camera* camera);
    HRESULT BlurAndRender();
    void UpdateClipPlanes();

    void AddUnderwaterObject(GeomObject* object);
    void AddAbovewaterObject(GeomObject* object);
    void AddToReflectionList(RenderQueueObject* object);

    void SetClipPlaneShift(float shift);
    void SetUseTextureSpaceOptimization(bool on);
    void SetupSimpleWater(TuningControl* tuning, const std::string& name);

    // For the owner's tests and checks.
    CWaterfallPond& GetPond() { return m_Pond; }
    const D3DXPLANE& GetWaterPlane() const { return m_WaterPlane; }
    const D3DXPLANE& GetReflectionClipPlane() const { return m_ReflectionClipPlane; }
    const D3DXPLANE& GetRefractionClipPlane() const { return m_RefractionClipPlane; }
    const std::vector<CBasicMaterialSwap>& GetUnderwaterRecords() const { return m_UnderwaterRecords; }
    const std::vector<CBasicMaterialSwap>& GetAbovewaterRecords() const { return m_AbovewaterRecords; }
    const std::vector<RenderQueueObjectPart*>& GetReflectionList() const { return m_ReflectionList; }
    CRenderToTexture& GetReflectionTarget() { return m_ReflectionTarget; }
    CRenderToTexture& GetRefractionTarget() { return m_RefractionTarget; }
    CRandomBlur* GetReflectionBlur() const { return m_pReflectionBlur.get(); }
    TextureMixer* GetTextureMixer() const { return m_pTextureMixer.get(); }
    CManagedTexture* GetSimpleWaterTexture() const { return m_SimpleWaterTexture.Get(); }
    DiffuseMap* GetSimpleWaterMap() const { return m_pSimpleWaterMap; }
    bool GetUseTextureSpaceOptimization() const { return m_bTextureSpaceOptimization; }
    const int* GetReflectionSize() const { return m_ReflectionSize; }
    const int* GetRefractionSize() const { return m_RefractionSize; }
    const int* GetDepthSize() const { return m_DepthSize; }
    const WaterViewRect& GetViewRect() const { return m_ViewRect; }

private:
    void ReadTextureSizes(TuningControl* tuning);
    HRESULT CreateTargets();
    void SetupReflectionSmoothing(TuningControl* tuning);
    IDirect3DTexture9* ReflectionResult();
    IDirect3DBaseTexture9* FindDiffuseTexture(DiffuseMap** map) const;
    void RenderReflection(Camera* camera);
    void RenderRefraction(Camera* camera);
    void UpdateSimpleWater();
    void DrawSimpleWater();
    void Hold(TuningControl* tuning, TuningControl::HandlerId id);

    int m_WaterMode = 2;
    IDirect3DDevice9* m_pDevice = nullptr;
    IDirect3DBaseTexture9* m_pEnvironmentTexture = nullptr;
    IDirect3DBaseTexture9* m_pBumpTexture = nullptr;
    CWaterfallPond m_Pond;
    GeomObject* m_pWaterObject = nullptr;
    CRenderToTexture m_ReflectionTarget;
    bool m_bReflectionMade = false;
    std::vector<CBasicMaterialSwap> m_AbovewaterRecords;
    std::vector<RenderQueueObjectPart*> m_ReflectionList;
    std::vector<RenderQueueObjectPart*> m_SortedReflection;
    std::unique_ptr<CRandomBlur> m_pReflectionBlur;
    IDirect3DTexture9* m_pReflectionResult = nullptr;
    int m_ReflectionSize[2] = {0, 0};
    CRenderToTexture m_RefractionTarget;
    bool m_bRefractionMade = false;
    int m_RefractionSize[2] = {0, 0};
    int m_DepthSize[2] = {0, 0};
    DiffuseMap* m_pSimpleWaterMap = nullptr;
    CManagedTexturePtr m_SimpleWaterTexture;
    std::unique_ptr<TextureMixer> m_pTextureMixer;
    IDirect3DTexture9* m_pMixerTarget = nullptr;
    std::vector<CBasicMaterialSwap> m_UnderwaterRecords;
    D3DXPLANE m_ReflectionClipPlane;
    D3DXPLANE m_RefractionClipPlane;
    D3DXPLANE m_WaterPlane;
    float m_ClipPlaneShift = 0;
    bool m_bTextureSpaceOptimization = true;
    bool m_bInView = true;
    // Where on the screen the water is this frame: the passes draw only what
    // can show there.
    WaterViewRect m_ViewRect;
    std::vector<std::unique_ptr<Material>> m_Clones;
    std::vector<TuningControl::CScopedHandler> m_TuningHandlers;
};
