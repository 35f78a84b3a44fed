// A world-space copy of a water mesh in the pooled buffers, so that the water
// renderer draws the surface with its own effect and states rather than
// through the scene object (which the scene no longer draws).
#pragma once

#include <d3d9.h>

#include "Engine/CBufferManager.h"

class CRenderStateManager;
class GeomObject;

class WaterSurfaceObject {
public:
    WaterSurfaceObject() = default;
    ~WaterSurfaceObject();
    WaterSurfaceObject(const WaterSurfaceObject&) = delete;
    WaterSurfaceObject& operator=(const WaterSurfaceObject&) = delete;

    // Copies the object's first mesh; E_FAIL without a device or a mesh.
    HRESULT Create(GeomObject* object);
    // Draws the copy as an indexed triangle list; the caller sets effect,
    // states and transforms (the vertices are already in world space).
    void Draw();
    DWORD GetFVF() const { return m_FVF; }
    const float* GetPosition() const { return m_Position; }
    UINT GetVertexCount() const { return m_VertexCount; }
    UINT GetTriangleCount() const { return m_TriangleCount; }
    const CManagedVertexBufferPtr& GetVertices() const { return m_Vertices; }
    const CManagedIndexBufferPtr& GetIndices() const { return m_Indices; }

private:
    CRenderStateManager* m_States = nullptr;
    IDirect3DDevice9* m_Device = nullptr;
    CManagedVertexBufferPtr m_Vertices;
    CManagedIndexBufferPtr m_Indices;
    UINT m_Stride = 0;
    UINT m_VertexCount = 0;
    UINT m_TriangleCount = 0;
    DWORD m_FVF = 0;
    float m_Position[3] = {0, 0, 0};
};
