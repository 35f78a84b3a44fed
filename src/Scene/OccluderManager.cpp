// Occluder quads and their per-frame occlusion volumes.
#include "Engine/OccluderManager.h"

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"

#include <cmath>

namespace {

D3DXPLANE PlaneFrom(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c)
{
    D3DXPLANE plane;
    D3DXPlaneFromPoints(&plane, &a, &b, &c);
    return plane;
}

// A positive result means the point is in front of the plane.
inline float Dot(const D3DXPLANE& p, const D3DXVECTOR3& v)
{
    return p.a * v.x + p.b * v.y + p.c * v.z + p.d;
}

}  // namespace

OccluderManager::OccluderManager() : cameraPosition(0, 0, 0) {}

bool OccluderManager::AddOccluder(GeomObject* object)
{
    if (!object || object->meshes.empty() || !object->meshes[0]) {
        LogPrint("Error: occluder %s has no mesh, it is left out\n", object ? object->GetName().c_str() : "");
        return false;
    }
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // The box is taken in the object's own space; Update applies the world matrix each frame.
    const D3DXVECTOR3 maximum = object->meshes[0]->GetTransformedMax(identity);
    const D3DXVECTOR3 minimum = object->meshes[0]->GetTransformedMin(identity);
    return AddOccluderQuad(object, minimum, maximum);
}

bool OccluderManager::AddOccluderQuad(GeomObject* object, const D3DXVECTOR3& m, const D3DXVECTOR3& M)
{
    OccluderRecord record;
    // The corners go round the rectangle: min x/min y, min x/max y, max x/max y, then max x/min y.
    record.corners[0] = D3DXVECTOR3(m.x, m.y, m.z);
    record.corners[1] = D3DXVECTOR3(m.x, M.y, M.z);
    record.corners[2] = D3DXVECTOR3(M.x, M.y, M.z);
    record.corners[3] = D3DXVECTOR3(M.x, m.y, M.z);
    // The quad spans x and y of its own space. Without extent in both, two
    // of its corners meet, a side plane through them is all zero, and a zero
    // plane counts every point as behind it: such a quad would hide meshes
    // in plain view.
    const float width = M.x - m.x, height = M.y - m.y;
    const float size = std::fabs(width) + std::fabs(height) + std::fabs(M.z - m.z);
    // Example: width 10, height 0 and depth 2 give size 12 and fail the height test. The negated
    // comparisons also reject NaN.
    if (!(width > 1e-6f * size) || !(height > 1e-6f * size)) {
        LogPrint("Error: occluder %s is no quad (its first mesh has no extent in x or y), it is left out\n",
                 object ? object->GetName().c_str() : "");
        return false;
    }
    // Stored quads keep zero planes; only the copies in volumes get real ones.
    for (D3DXPLANE& plane : record.planes)
        plane = D3DXPLANE(0, 0, 0, 0);
    record.object = object;
    occluders.push_back(record);
    // Update does nothing until a quad has been added.
    enabled = true;
    return true;
}

void OccluderManager::Update(Camera* current)
{
    if (!enabled)
        return;
    // Without a camera, last frame's volumes are cleared.
    if (!current) {
        volumes.clear();
        camera = nullptr;
        return;
    }
    const float* p = current->GetPosition();
    Update(D3DXVECTOR3(p[0], p[1], p[2]), current->frustumPlanes, current);
}

void OccluderManager::Update(const D3DXVECTOR3& position, const D3DXPLANE* planes, Camera* current)
{
    if (!enabled)
        return;
    volumes.clear();
    camera = current;
    // Only the pointer to the planes is kept. Null planes skip the frustum rejection.
    frustumPlanes = planes;
    cameraPosition = position;
    const D3DXVECTOR3& P = cameraPosition;
    // The volumes are rebuilt from scratch on each call, one for each quad that passes.
    for (const OccluderRecord& quad : occluders) {
        OccluderRecord volume;
        volume.object = quad.object;
        const D3DXMATRIX& world = quad.object->worldMatrix;
        for (int i = 0; i < 4; ++i)
            D3DXVec3TransformCoord(&volume.corners[i], &quad.corners[i], &world);
        const D3DXVECTOR3* W = volume.corners;
        bool outside = false;
        // A quad is dropped when all four of its corners lie on or behind one frustum plane.
        for (int f = 0; f < 6 && planes && !outside; ++f) {
            bool anyFront = false;
            for (int i = 0; i < 4; ++i)
                anyFront = anyFront || Dot(planes[f], W[i]) > 0;
            outside = !anyFront;
        }
        if (outside)
            continue;
        // Q is the quad's own plane. Both branches build the same five planes, the near face and
        // four sides through the camera, with reversed winding. Their orientation therefore does
        // not depend on which face of the quad the camera sees.
        const D3DXPLANE Q = PlaneFrom(W[0], W[3], W[1]);
        if (Dot(Q, P) > 0) {
            volume.planes[0] = PlaneFrom(W[0], W[3], W[1]);
            volume.planes[1] = PlaneFrom(P, W[1], W[0]);
            volume.planes[2] = PlaneFrom(P, W[3], W[2]);
            volume.planes[3] = PlaneFrom(P, W[2], W[1]);
            volume.planes[4] = PlaneFrom(P, W[0], W[3]);
        } else {
            volume.planes[0] = PlaneFrom(W[0], W[1], W[3]);
            volume.planes[1] = PlaneFrom(P, W[2], W[3]);
            volume.planes[2] = PlaneFrom(P, W[0], W[1]);
            volume.planes[3] = PlaneFrom(P, W[1], W[2]);
            volume.planes[4] = PlaneFrom(P, W[3], W[0]);
        }
        // The camera on the line of an edge gives a side plane without a
        // normal, which would hide everything: no volume this frame.
        bool degenerate = false;
        // The negated test also flags NaN normals.
        for (const D3DXPLANE& plane : volume.planes)
            degenerate = degenerate || !(plane.a * plane.a + plane.b * plane.b + plane.c * plane.c > 0);
        if (!degenerate)
            volumes.push_back(volume);
    }
}
