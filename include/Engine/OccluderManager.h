// Occluders: invisible quads placed by the scene's author. Each frame every
// quad in view becomes a volume of five planes (its own plane and the four
// through the camera and its edges); a mesh whose box lies behind all five
// of one volume is not drawn.
#pragma once

#include "Engine/Mesh.h"

#include <d3dx9math.h>

#include <vector>

class Camera;
class GeomObject;

struct OccluderRecord {
    D3DXVECTOR3 corners[4];
    GeomObject* object = nullptr;
    D3DXPLANE planes[5];
};

class OccluderManager : public IOccluderSet {
public:
    OccluderManager();

    // False (with a log line) for an object without a mesh or whose quad has
    // no area: such a quad would give planes that hide what they should not.
    bool AddOccluder(GeomObject* object);
    // The quad in the object's own space; the same check.
    bool AddOccluderQuad(GeomObject* object, const D3DXVECTOR3& minimum, const D3DXVECTOR3& maximum);
    void Enable() { enabled = true; }
    void Disable() { enabled = false; }
    bool IsActive() const { return enabled && camera != nullptr; }
    void Update(Camera* camera);
    // The same from a camera position and frustum planes.
    void Update(const D3DXVECTOR3& cameraPosition, const D3DXPLANE* frustumPlanes, Camera* camera);

    // IOccluderSet
    size_t GetOccluderPlaneSetCount() override { return IsActive() ? volumes.size() : 0; }
    const D3DXPLANE* GetOccluderPlanes(size_t index) override
    {
        return index < volumes.size() ? volumes[index].planes : nullptr;
    }

    const std::vector<OccluderRecord>& GetOccluders() const { return occluders; }
    const std::vector<OccluderRecord>& GetVolumes() const { return volumes; }

private:
    std::vector<OccluderRecord> occluders;
    std::vector<OccluderRecord> volumes;
    bool enabled = false;
    const D3DXPLANE* frustumPlanes = nullptr;
    D3DXVECTOR3 cameraPosition;
    Camera* camera = nullptr;
};
