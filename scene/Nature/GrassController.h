// Covers the landscape's grass ground objects ("Grass_Surface%02i") with
// copies of the grass samples ("Grass_Sample%02i"), one area per switched-on
// pair, and draws them far to near every frame with the wind-sway program
// of the current fog mode.
#pragma once

#include <d3d9.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Engine/TuningControl.h"
#include "GrassArea.h"

class GeomObject;
class Scene;
class WalkSurface;

// A vertex program from the main storage, assembled and created; null when
// the device has no 1.1 vertex programs or the text fails.
IDirect3DVertexShader9* LoadGrassVertexShader(const char* name);

class GrassController {
public:
    GrassController(Scene* scene, const D3DCAPS9* caps, TuningControl* tuning, const std::string& prefix,
                    int quality, const std::string& ambientPrefix);
    ~GrassController();
    GrassController(const GrassController&) = delete;
    GrassController& operator=(const GrassController&) = delete;

    void GenerateGrass(int quality);
    void Recreate(int quality);
    void SetFog(const GrassFogParams& fog);
    const GrassFogParams& GetFog() const { return m_Fog; }
    void UpdateDistances();
    WalkSurface* GetSurface(GeomObject* surface, int widthCells, int heightCells);
    void DeclareAreaParameters(const std::string& areaName);
    void GenerateArea(GeomObject* surface, GeomObject* sample, int sampleNumber, const std::string& heightMapName,
                      int quality);
    void BindParameters();

    // The device objects shared by all areas, made on first use.
    IDirect3DVertexShader9* GetVertexShader();
    IDirect3DVertexShader9* GetProjShadowsVertexShader();
    IDirect3DVertexDeclaration9* GetVertexDeclaration();
    // The program files of a fog mode: 1 exponential, 2 squared, else linear.
    static const char* ShaderFileName(int fogMode, bool projectedShadows);

    // Setters bound to the drawing keys; each writes every area.
    void SetWaveDistort(const D3DXVECTOR3& v);
    void SetWaveDirX(const D3DXVECTOR4& v);
    void SetWaveDirY(const D3DXVECTOR4& v);
    void SetWaveSpeed(const D3DXVECTOR4& v);
    void SetLightingWaveScale(const D3DXVECTOR4& v);
    void SetLightingScaleBias(const D3DXVECTOR4& v);
    void SetAmbient(const D3DXVECTOR4& v);
    void SetMaxDrawDistance(float value);
    void SetUseFrustumCulling(float value);
    void SetUseProjectionShadows(float value);
    void SetUseDoublePassRendering(float value);

    const std::vector<std::unique_ptr<GrassArea>>& GetAreas() const { return m_Areas; }
    Scene* GetScene() const { return m_Scene; }
    int GetQuality() const { return m_Quality; }

private:
    struct SurfaceEntry {
        std::unique_ptr<WalkSurface> surface;
        int widthCells, heightCells;
    };
    // The keys whose handlers Recreate runs again, in binding order.
    std::vector<std::string> BoundKeyNames() const;
    void DropShaders();
    template <class F>
    void ForEachArea(F f) {
        for (auto& area : m_Areas) f(*area);
    }

    TuningControl* m_Tuning;
    int m_Quality = 0;
    std::string m_Prefix;
    std::string m_AmbientPrefix;
    Scene* m_Scene;
    GrassFogParams m_Fog;
    const D3DCAPS9* m_Caps;
    std::vector<std::unique_ptr<GrassArea>> m_Areas;
    IDirect3DVertexShader9* m_VertexShader = nullptr;
    IDirect3DVertexShader9* m_ProjShadowsVertexShader = nullptr;
    IDirect3DVertexDeclaration9* m_VertexDeclaration = nullptr;
    // A program that failed for this fog mode is not tried again (and not
    // logged again) until the mode changes.
    bool m_VertexShaderFailed = false;
    bool m_ProjShadowsVertexShaderFailed = false;
    std::map<GeomObject*, SurfaceEntry> m_SurfaceCache;
    std::vector<GeomObject*> m_Surfaces;
    std::vector<GeomObject*> m_Samples;
    // Unregistered when the controller goes: no handler outlives it.
    std::vector<TuningControl::CScopedHandler> m_Handlers;
};
