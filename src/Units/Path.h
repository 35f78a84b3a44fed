// A route that a unit follows by distance: nothing, a smooth curve through
// control points, a polyline, a straight segment or a circular arc. Asked
// for the point at a distance from its start, it answers the position and
// the direction of travel there.
#pragma once

#include "Engine/Spline.h"

#include <d3dx9math.h>

#include <algorithm>
#include <vector>

class CDebugInfo;
class Object;
class WalkSurface;
struct NetNode;

namespace Units {

class CPath {
public:
    enum Kind { None = 0, Spline = 1, Polyline = 2, Segment = 3, Arc = 4 };

    CPath() = default;

    // Net paths over the walk surface; false without an initialised surface.
    bool BuildNetPath(NetNode* start, NetNode* goal);
    bool BuildNetPathFromPosition(const D3DXVECTOR3& position, NetNode* goal);
    bool BuildPath(const D3DXVECTOR3& position, float targetX, float targetY);
    bool BuildStraightPath(const D3DXVECTOR3& from, const D3DXVECTOR3& to);
    bool SetArc(const D3DXVECTOR3& start, const D3DXVECTOR3& centre, int side, float sweep);
    bool BuildRoundPath(const D3DXVECTOR3& start, const D3DXVECTOR3& centre, const D3DXVECTOR3& end);
    bool BuildRoundPathBetweenObjects(const D3DXVECTOR3& start, Object* centre, Object* end);
    bool BuildCustomPath(const std::vector<D3DXVECTOR3>& points);
    bool BuildCustomPathPolyline(const std::vector<D3DXVECTOR3>& points);
    bool ResampleFrom(CPath& source, int count);
    // Turns this path into a transition from the point at `distance` onto
    // `next`; `arrival` receives where on `next` the transition ends.
    bool BuildIntermediatePath(float distance, CPath* next, float& arrival, float transitionLength);

    bool GetPointAtDistance(float& distance, D3DXVECTOR3& out);
    float GetLength();
    const D3DXVECTOR3& GetDirection() const { return m_vDirection; }
    const D3DXVECTOR3& GetCurrentPosition() const { return m_vPosition; }
    bool FindNearestPosition(const D3DXVECTOR3& target, D3DXVECTOR3& position, float& distance);
    bool IsBlockedAhead(float lookAhead, int samples);
    // Whether some other unit stands on the next stretch of the path; `ask`
    // answers whether a position is taken for the unit.
    template <typename Occupied>
    bool IsBlockedByUnits(float lookAhead, int samples, Occupied ask);
    bool IsOnSurface(float x, float y, D3DXVECTOR3& position);
    void Clear();
    void DrawDebug(CDebugInfo* debug);

    Kind GetKind() const { return m_eKind; }
    bool GetLoop() const { return m_bLoop; }
    void SetLoop(bool loop) { m_bLoop = loop; }
    void DisableLoop() { m_bLoop = false; }
    void SetSnapToSurface(bool snap) { m_bSnapToSurface = snap; }
    void SetThinNetPaths(bool thin) { m_bThinNetPaths = thin; }
    bool GetThinNetPaths() const { return m_bThinNetPaths; }
    void SetWalkSurface(WalkSurface* surface) { m_pSurface = surface; }
    WalkSurface* GetWalkSurface() const { return m_pSurface; }
    size_t GetNetPathSize() const { return m_NetPath.size(); }

    // Arc members, filled directly by the collision resolution.
    D3DXVECTOR3 m_vArcCentre{0, 0, 0};
    float m_fArcRadius = 0;
    float m_fArcStartAngle = 0;
    float m_fArcSweep = 0;
    int m_iArcSide = 1;
    D3DXVECTOR3 m_vSegmentStart{0, 0, 0};
    Kind m_eKind = None;

private:
    struct PolylinePoint {
        float distance;
        D3DXVECTOR3 position;
    };
    void BuildPolyline(const std::vector<D3DXVECTOR3>& points);
    void BuildSpline(const std::vector<D3DXVECTOR3>& points);

    bool SurfaceReady() const;
    // The net search from a position to a goal node into the node list
    // (empty without a goal or a surface); the path is left of kind none.
    size_t SearchFrom(const D3DXVECTOR3& position, NetNode* goal);

    WalkSurface* m_pSurface = nullptr;
    std::vector<NetNode*> m_NetPath;
    CBezierPath m_Spline;
    std::vector<PolylinePoint> m_Polyline;
    D3DXVECTOR3 m_vSegmentEnd{0, 0, 0};
    D3DXVECTOR3 m_vPosition{0, 0, 0};
    D3DXVECTOR3 m_vDirection{0, 1, 0};
    bool m_bSnapToSurface = true;
    bool m_bLoop = false;
    bool m_bThinNetPaths = true;
};

template <typename Occupied>
bool CPath::IsBlockedByUnits(float lookAhead, int samples, Occupied ask)
{
    if (lookAhead < 0)
        return true;
    if (samples < 1)
        return false;
    const float step = std::min(GetLength(), lookAhead) / samples;
    for (int i = 1; i <= samples; ++i) {
        float d = i * step;
        D3DXVECTOR3 p = m_vPosition;
        if (!GetPointAtDistance(d, p) || ask(p))
            return true;
    }
    return false;
}

// Heading helpers shared by paths, units and the manager: the polar angle of
// (x, y), asin(y / |(x, y)|), mirrored to pi minus itself for x < 0; 0 for
// the zero vector (which has no angle).
float PolarAngle(float x, float y);

}  // namespace Units
