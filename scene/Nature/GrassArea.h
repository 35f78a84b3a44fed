// The grass of one ground object grown from one sample object: copies of the
// sample's mesh scattered over the ground's walk surface where a grey height
// map is bright enough, merged into one vertex and one index range and
// grouped into rectangular sub-areas, each one contiguous run of indices.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Engine/CBufferManager.h"
#include "Engine/Timer.h"

class GeomObject;
class GrassController;
class Material;
class Scene;
class WalkSurface;

struct GrassFogParams {
    D3DCOLOR color = 0;
    int mode = 0;
    DWORD reserved = 0;
    float density = 0.0f;
    float linearStart = 0.0f;
    float linearEnd = 0.0f;
};

struct GrassInstance {
    float x, y, z, scale;
};

struct GrassSubArea {
    int instanceCount = 0;
    std::vector<GrassInstance> instances;
    float minX = 0, minY = 0, minZ = 3.402823466e+38f;
    float maxX = 0, maxY = 0, maxZ = 1.17549435e-38f;
    std::vector<D3DXVECTOR3> corners = std::vector<D3DXVECTOR3>(8, D3DXVECTOR3(0, 0, 0));
    bool visible = true;
    float cameraDistance = 0.0f;
};

struct GrassGenerationParams {
    GeomObject* sample = nullptr;
    GeomObject* surface = nullptr;
    WalkSurface* walkSurface = nullptr;
    int heightCells = 0;
    int widthCells = 0;
    float grassPerCell = 0.0f;
    int heightSubAreas = 1;
    int widthSubAreas = 1;
    int minHeight = 0;
    float totalScale = 0.0f;
    float maxScaleDelta = 0.0f;
    std::string heightMapName;
    // The red channel of the height map, row by row from the top; empty
    // while not loaded.
    std::vector<uint8_t> heightMap;
    int mapWidth = 0;
    int mapHeight = 0;

    bool LoadHeightMap();
    bool Validate();
};

class GrassArea {
public:
    // The grass vertex: position, then (u, v, the blade's scale).
    static const DWORD kVertexFvf = 0x10102;
    static const UINT kVertexSize = 24;
    // The most vertices one area takes, whatever its keys and the device
    // allow (24 MB of vertices): the shipped grass needs a seventh of it,
    // and a mistyped "GrassPerCell" must not ask for hundreds of megabytes.
    static const int kMaxAreaVertices = 1 << 20;

    GrassArea(GrassController* controller, Scene* scene, const D3DCAPS9* caps);
    ~GrassArea();
    GrassArea(const GrassArea&) = delete;
    GrassArea& operator=(const GrassArea&) = delete;

    bool Generate(const GrassGenerationParams& params);
    void Draw();

    // Per-frame state, written by the controller.
    void UpdateDistances(const D3DXVECTOR3& camera);
    bool IsReady() const { return m_Ready; }
    const std::vector<std::unique_ptr<GrassSubArea>>& GetSubAreas() const { return m_SubAreas; }
    const std::vector<D3DXVECTOR3>& GetCorners() const { return m_Corners; }
    GeomObject* GetSurface() const { return m_Params.surface; }
    WalkSurface* GetWalkSurface() const { return m_WalkSurface; }
    int GetVertexCount() const { return m_AreaVertexCount; }
    int GetPrimitiveCount() const { return m_AreaPrimitiveCount; }
    D3DFORMAT GetIndexFormat() const { return m_IndexFormat; }
    const CManagedVertexBufferPtr& GetVertexRange() const { return m_VertexRange; }
    const CManagedIndexBufferPtr& GetIndexRange() const { return m_IndexRange; }
    float GetDistance() const { return m_AreaDistance; }
    double ReadTimer() { return m_Timer.GetTime(); }

    // Drawing values (set by the controller's tuning handlers).
    D3DXVECTOR4 waveConstants[8];  // c11 to c16, c18, c19
    D3DXVECTOR4 ambient = D3DXVECTOR4(0.25f, 0.25f, 0.25f, 1.0f);
    float maxDrawDistance = 3.402823466e+38f;
    bool frustumCulling = false;
    bool useProjectionShadows = false;
    bool doublePass = false;
    bool softGrass = false;
    GrassFogParams fog;
    float waveTime = 0.0f;

    // The shader constants of one draw, registers c0 to c38.
    void FillConstants(D3DXVECTOR4 registers[39]);
    // Whether any of the eight corners lies inside all six planes' positive
    // sides, as the controller and the sub-area draw test it.
    static bool CornersInFrustum(const std::vector<D3DXVECTOR3>& corners, const D3DXPLANE* planes);

private:
    bool Prepare();
    bool PlaceGrass();
    void WriteInstance(int index, const GrassInstance& instance);
    void CreateBuffers();
    void ComputeCorners(std::vector<D3DXVECTOR3>& corners, float x0, float y0, float x1, float y1, float z0,
                        float z1) const;
    void DrawSubAreas(IDirect3DDevice9* device);
    void DrawFixedFunction(IDirect3DDevice9* device);

    GrassController* m_Controller;
    WalkSurface* m_WalkSurface = nullptr;
    const D3DCAPS9* m_Caps;
    GrassGenerationParams m_Params;
    Scene* m_Scene;
    std::vector<BYTE> m_SampleVertices, m_AreaVertices;
    std::vector<WORD> m_SampleIndices;
    std::vector<BYTE> m_AreaIndices;
    CManagedVertexBufferPtr m_VertexRange;
    CManagedIndexBufferPtr m_IndexRange;
    DWORD m_SampleFvf = 0;
    int m_SamplePrimitiveCount = 0, m_AreaPrimitiveCount = 0;
    int m_SampleVertexCount = 0, m_AreaVertexCount = 0;
    int m_SampleIndexCount = 0;
    D3DFORMAT m_IndexFormat = D3DFMT_INDEX16;
    UINT m_AreaIndexSize = 2;
    Material* m_SampleMaterial = nullptr;
    Material* m_SurfaceMaterial = nullptr;
    bool m_Ready = false;
    D3DXVECTOR3 m_AreaPosition = D3DXVECTOR3(0, 0, 0);
    float m_AreaDistance = 0.0f;
    D3DXVECTOR3 m_CameraPosition = D3DXVECTOR3(0, 0, 0);
    CLocalTimer m_Timer;
    std::vector<D3DXVECTOR3> m_Corners = std::vector<D3DXVECTOR3>(8, D3DXVECTOR3(0, 0, 0));
    std::vector<std::unique_ptr<GrassSubArea>> m_SubAreas;
};
