/*
 * Copies the first mesh of a scene object into a pooled vertex buffer and a 16-bit index buffer,
 * baking the object's world matrix into each vertex position, and draws that copy as one indexed
 * triangle list. Draw does nothing until Create has made both buffers. Whichever of the two runs
 * first fetches the render state manager and the device.
 */
#include "WaterSurfaceObject.h"

#include <d3dx9.h>

#include <algorithm>
#include <cstring>

#include "Engine/CRenderStateManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Mesh.h"

WaterSurfaceObject::~WaterSurfaceObject()
{
    m_Indices.reset();
    m_Vertices.reset();
}

HRESULT WaterSurfaceObject::Create(GeomObject* object)
{
    if (!object)
        return E_FAIL;
    const float* p = object->GetPosition();
    std::memcpy(m_Position, p, sizeof(m_Position));
    if (!m_States)
        m_States = CRenderStateManager::GetInstance();
    if (!m_Device)
        m_Device = m_States->GetDevice();
    if (!m_Device)
        return E_FAIL;
    // A water object without geometry has nothing to copy; the pond then
    // draws nothing rather than reading a mesh that is not there.
    Mesh* mesh = object->GetMesh(0);
    // Each vertex must hold at least the 12 bytes of a three-float position, because the loop
    // below rewrites those bytes in place.
    if (!mesh || mesh->GetFullVertexCount() == 0 || mesh->GetStride() < 12 || mesh->GetFaceCount() == 0)
        return E_FAIL;
    m_VertexCount = mesh->GetFullVertexCount();
    m_Stride = mesh->GetStride();
    m_TriangleCount = mesh->GetFaceCount();
    m_FVF = mesh->GetVertexFormat();

    m_Vertices = CVertexBufferManager::GetInstance()->CreateBuffer(
        m_Stride * m_VertexCount, m_FVF, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "WaterSurfaceObject_Vertices");
    // Six bytes per triangle, for three 16-bit indices: 100 triangles take 600 bytes.
    m_Indices = CIndexBufferManager::GetInstance()->CreateBuffer(m_TriangleCount * 6, D3DFMT_INDEX16,
                                                                 D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
                                                                 "WaterSurfaceObject_Indices");
    if (m_Vertices) {
        BYTE* data = static_cast<BYTE*>(m_Vertices->GetData(true));
        const std::vector<BYTE>& source = mesh->GetVertexData();
        if (data) {
            const size_t bytes = std::min<size_t>(m_Vertices->GetSize(), source.size());
            std::memcpy(data, source.data(), bytes);
            // Only whole vertices are transformed: 100 bytes at a stride of 32 give 3 vertices,
            // and the last 4 bytes are copied as they are.
            const UINT whole = static_cast<UINT>(bytes / m_Stride);
            for (UINT i = 0; i < whole; ++i) {
                // The first 12 bytes of each vertex are taken as its position and replaced by the
                // world-space point, so Draw needs no world transform.
                D3DXVECTOR3* position = reinterpret_cast<D3DXVECTOR3*>(data + static_cast<size_t>(i) * m_Stride);
                D3DXVECTOR3 local = *position;
                D3DXVec3TransformCoord(position, &local, &object->worldMatrix);
            }
        }
    }
    if (m_Indices) {
        BYTE* data = static_cast<BYTE*>(m_Indices->GetData(true));
        const std::vector<WORD>& source = mesh->GetIndexData();
        if (data) {
            // Rounded down to an even byte count, so that only whole 16-bit indices are copied.
            const size_t bytes = std::min<size_t>(m_Indices->GetSize(), source.size() * 2) & ~static_cast<size_t>(1);
            std::memcpy(data, source.data(), bytes);
        }
    }
    return S_OK;
}

void WaterSurfaceObject::Draw()
{
    if (!m_States)
        m_States = CRenderStateManager::GetInstance();
    if (!m_Device)
        m_Device = m_States->GetDevice();
    if (!m_Device || !m_Vertices || !m_Indices)
        return;
    m_Vertices->Update();
    // The stream offset and the start index both come from the managed buffers rather than being
    // taken as zero.
    m_Device->SetStreamSource(0, m_Vertices->GetBuffer(), m_Vertices->GetOffset(), m_Stride);
    m_Indices->Update();
    m_Device->SetIndices(m_Indices->GetBuffer());
    m_Device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_VertexCount, m_Indices->GetStartIndex(),
                                   m_TriangleCount);
}
