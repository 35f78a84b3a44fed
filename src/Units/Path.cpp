/*
 * Builds and samples the paths units follow: a route over the walk surface's node net, a caller's
 * own points, a straight segment, a circular arc, a turn about a centre, or a blend from this path
 * onto another. Each builder sets m_eKind, and that kind picks which store GetLength and
 * GetPointAtDistance read: the spline, the polyline with its running distances, or the segment and
 * arc fields. GetPointAtDistance is the one sampler the other methods build on. It also moves the
 * path's current position and direction, and on a looping path it may wrap the distance it is
 * given by reference. Nearest-point search, the blocking check, resampling and debug drawing all
 * sample through it.
 */
#include "Path.h"

#include "WalkSurface.h"

#include "Engine/CDebugInfo.h"
#include "Engine/Log.h"
#include "Engine/Object.h"

#include <algorithm>
#include <cmath>

namespace Units {

namespace {
const float kPi = 3.14159265358979f;

float Length(const D3DXVECTOR3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Normalises v, or returns the fallback when v has no length (or is NaN), so a direction never
// becomes NaN.
D3DXVECTOR3 UnitOr(const D3DXVECTOR3& v, const D3DXVECTOR3& fallback)
{
    const float length = Length(v);
    return length > 0 ? v / length : fallback;
}
}  // namespace

// Angle of (x, y) in radians, in [-pi/2, 3pi/2): asin gives the right half-plane and x < 0 mirrors
// it, e.g. (-1, -1) gives pi + pi/4. The clamp absorbs rounding past 1, and a zero or NaN radius
// gives 0.
float PolarAngle(float x, float y)
{
    const float r = std::sqrt(x * x + y * y);
    if (!(r > 0))
        return 0.0f;
    float a = std::asin(std::max(-1.0f, std::min(1.0f, y / r)));
    if (x < 0)
        a = kPi - a;
    return a;
}

// Leaves m_bLoop and the current position and direction as they are; only the shape is dropped.
void CPath::Clear()
{
    m_eKind = None;
    m_NetPath.clear();
    m_Polyline.clear();
    m_Spline.Clear();
}

bool CPath::SurfaceReady() const { return m_pSurface && m_pSurface->IsInitialized(); }

// Without snapping or a ready surface every point counts as on it and position is untouched;
// otherwise the surface decides and may rewrite position.
bool CPath::IsOnSurface(float x, float y, D3DXVECTOR3& position)
{
    if (!m_bSnapToSurface || !SurfaceReady())
        return true;
    return m_pSurface->IsWalkable(x, y, position);
}

bool CPath::BuildNetPath(NetNode* start, NetNode* goal)
{
    // The kind is reset first, so every early false leaves a path of kind None.
    m_bLoop = false;
    m_eKind = None;
    if (!start || !goal || start == goal || !SurfaceReady())
        return false;
    m_NetPath.clear();
    m_pSurface->FindPath(start, goal, m_NetPath, m_bThinNetPaths);
    if (m_NetPath.size() < 2)
        return false;
    std::vector<D3DXVECTOR3> points;
    for (NetNode* node : m_NetPath)
        points.push_back(node->GetPosition());
    // A route of five or more nodes becomes a curve through them; two to four nodes become
    // straight pieces.
    if (m_NetPath.size() >= 5)
        BuildSpline(points);
    else
        BuildPolyline(points);
    return true;
}

// Returns the node count, which is 0 without a goal or a ready surface, with the net path cleared
// either way.
size_t CPath::SearchFrom(const D3DXVECTOR3& position, NetNode* goal)
{
    m_bLoop = false;
    m_eKind = None;
    m_NetPath.clear();
    if (goal && SurfaceReady())
        m_pSurface->FindPathFromPosition(position, goal, m_NetPath, m_bThinNetPaths);
    return m_NetPath.size();
}

bool CPath::BuildNetPathFromPosition(const D3DXVECTOR3& position, NetNode* goal)
{
    const size_t n = SearchFrom(position, goal);
    if (n == 0)
        return false;
    std::vector<D3DXVECTOR3> points{position};
    // A curve starts at the exact position in place of the first node; a
    // polyline keeps every node after it.
    for (size_t i = n >= 6 ? 1 : 0; i < n; ++i)
        points.push_back(m_NetPath[i]->GetPosition());
    if (n >= 6)
        BuildSpline(points);
    else
        BuildPolyline(points);
    return true;
}

bool CPath::BuildPath(const D3DXVECTOR3& position, float targetX, float targetY)
{
    // A null goal makes SearchFrom return 0, so goal is only read below once a route exists.
    NetNode* goal = SurfaceReady() ? m_pSurface->GetNodeNear(targetX, targetY) : nullptr;
    const size_t n = SearchFrom(position, goal);
    if (n == 0)
        return false;
    // The target takes its height from the goal node.
    const D3DXVECTOR3 target(targetX, targetY, goal->z);
    std::vector<D3DXVECTOR3> points{position};
    // The curve puts the exact position and target in place of the first and last nodes, n points
    // in all; the polyline keeps every node between them, n + 2 points.
    if (n >= 6) {
        for (size_t i = 1; i + 1 < n; ++i)
            points.push_back(m_NetPath[i]->GetPosition());
        points.push_back(target);
        BuildSpline(points);
    } else {
        for (NetNode* node : m_NetPath)
            points.push_back(node->GetPosition());
        points.push_back(target);
        BuildPolyline(points);
    }
    return true;
}

// Only gathers the points; GetPointAtDistance builds the spline when it is first sampled.
void CPath::BuildSpline(const std::vector<D3DXVECTOR3>& points)
{
    m_Spline.Clear();
    for (const D3DXVECTOR3& p : points)
        m_Spline.AddPoint(p);
    m_eKind = Spline;
}

bool CPath::BuildStraightPath(const D3DXVECTOR3& from, const D3DXVECTOR3& to)
{
    m_bLoop = false;
    m_eKind = Segment;
    m_vSegmentStart = from;
    m_vSegmentEnd = to;
    // A zero-length segment keeps the previous direction.
    if (from != to)
        m_vDirection = UnitOr(to - from, m_vDirection);
    return true;
}

bool CPath::SetArc(const D3DXVECTOR3& start, const D3DXVECTOR3& centre, int side, float sweep)
{
    m_bLoop = false;
    m_eKind = Arc;
    m_vArcCentre = centre;
    m_vSegmentStart = start;
    m_fArcSweep = sweep;
    m_iArcSide = side;
    const D3DXVECTOR3 d = start - centre;
    m_fArcStartAngle = PolarAngle(d.x, d.y);
    // The radius is 1% larger than the start's distance from the centre, so the arc runs just
    // outside the start point. Only x and y set the start angle, and the sweep is in radians, so
    // the length is sweep times radius.
    m_fArcRadius = 1.01f * Length(d);
    return m_fArcRadius > 0;
}

bool CPath::BuildRoundPath(const D3DXVECTOR3& start, const D3DXVECTOR3& centre, const D3DXVECTOR3& end)
{
    m_bLoop = false;
    m_eKind = None;
    D3DXVECTOR3 u = start - centre, w = end - centre;
    const float ru = Length(u), rw = Length(w);
    // A start or end on the centre has no direction to turn about: the
    // path is the straight line between the two, never a NaN curve.
    if (!(ru > 0) || !(rw > 0)) {
        std::vector<D3DXVECTOR3> points{start, end};
        BuildPolyline(points);
        return true;
    }
    u /= ru;
    w /= rw;
    D3DXVECTOR3 cross;
    D3DXVec3Cross(&cross, &u, &w);
    // Unsigned angle from u to w, in [0, pi].
    const float angle = std::atan2(Length(cross), D3DXVec3Dot(&u, &w));
    // w turned a quarter clockwise in the x-y plane. When u leans toward it, u lies clockwise of
    // w, so sense +1 turns u anticlockwise onto w. For example u = (0, -1) and w = (1, 0) give
    // sense +1 and a quarter turn.
    const D3DXVECTOR3 wPerp(w.y, -w.x, 0);
    const float towardPerp = std::acos(std::max(-1.0f, std::min(1.0f, D3DXVec3Dot(&u, &wPerp))));
    const float sense = towardPerp < kPi / 2 ? 1.0f : -1.0f;
    m_Spline.Clear();
    m_Spline.AddPoint(start);
    // Nine points between the two ends, at tenths of the turn, with the radius blended linearly
    // from ru to rw; the turn is about z, so each point keeps u's z scaled by its radius.
    for (int i = 1; i <= 9; ++i) {
        const float t = i / 10.0f;
        const float a = sense * i * angle / 10.0f;
        const D3DXVECTOR3 rotated(u.x * std::cos(a) - u.y * std::sin(a), u.x * std::sin(a) + u.y * std::cos(a), u.z);
        m_Spline.AddPoint(centre + ((1 - t) * ru + t * rw) * rotated);
    }
    m_Spline.AddPoint(end);
    m_eKind = Spline;
    return true;
}

bool CPath::BuildRoundPathBetweenObjects(const D3DXVECTOR3& start, Object* centre, Object* end)
{
    if (!centre || !end || centre == end)
        return false;
    const float* c = centre->GetPosition();
    const float* e = end->GetPosition();
    // GetPosition is read as three floats, x, y and z.
    return BuildRoundPath(start, D3DXVECTOR3(c[0], c[1], c[2]), D3DXVECTOR3(e[0], e[1], e[2]));
}

// Each point keeps the running distance to it. For example (0,0,0), (3,4,0), (3,4,2) give 0, 5 and
// 7, so the last entry is the length.
void CPath::BuildPolyline(const std::vector<D3DXVECTOR3>& points)
{
    m_Polyline.clear();
    float distance = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        if (i > 0)
            distance += Length(points[i] - points[i - 1]);
        m_Polyline.push_back({distance, points[i]});
    }
    m_eKind = Polyline;
}

bool CPath::BuildCustomPath(const std::vector<D3DXVECTOR3>& points)
{
    Clear();
    m_bLoop = false;
    if (points.size() < 2) {
        LogPrint("Error at function CPath::BuildCustomPath not enough points, must be at least 2.\n");
        return false;
    }
    // Two or three points are joined straight; four or more make a curve.
    if (points.size() < 4)
        BuildPolyline(points);
    else
        BuildSpline(points);
    return true;
}

bool CPath::BuildCustomPathPolyline(const std::vector<D3DXVECTOR3>& points)
{
    Clear();
    m_bLoop = false;
    if (points.size() < 2) {
        LogPrint("Error at function CPath::BuildCustomPathPolyline not enough points, must be at least 2.\n");
        return false;
    }
    BuildPolyline(points);
    return true;
}

// Samples count points evenly from 0 to the source's length inclusive. For example count 5 on
// length 8 gives 0, 2, 4, 6 and 8. A looping source gets its first point repeated to close the
// shape, and the loop flag is set again after BuildCustomPath clears it.
bool CPath::ResampleFrom(CPath& source, int count)
{
    if (count <= 2)
        return false;
    const float length = source.GetLength();
    std::vector<D3DXVECTOR3> points;
    for (int i = 0; i < count; ++i) {
        float d = i * (length / (count - 1));
        D3DXVECTOR3 p;
        source.GetPointAtDistance(d, p);
        points.push_back(p);
    }
    if (source.m_bLoop)
        points.push_back(points.front());
    const bool built = BuildCustomPath(points);
    m_bLoop = source.m_bLoop;
    return built;
}

bool CPath::BuildIntermediatePath(float distance, CPath* next, float& arrival, float transitionLength)
{
    if (!next) {
        LogPrint("Error at function CPath::BuildIntermediatePath, new path is null.\n");
        return false;
    }
    // The start is this path's current position unless sampling succeeds; the heading is the
    // direction that sample left.
    D3DXVECTOR3 from = m_vPosition;
    if (!GetPointAtDistance(distance, from)) {
        LogPrint("Error at function CPath::BuildIntermediatePath, failed to get initial position on this path.\n");
        return false;
    }
    const D3DXVECTOR3 heading = m_vDirection;
    D3DXVECTOR3 nearest;
    float at = 0;
    if (!next->FindNearestPosition(from, nearest, at)) {
        LogPrint("Error at function CPath::BuildIntermediatePath, failed to get nearest position on new path.\n");
        return false;
    }
    // With no transition length the bridge is a straight line to the nearest point, and arrival is
    // that point's distance on next.
    if (transitionLength == 0) {
        Clear();
        arrival = at;
        return BuildStraightPath(from, nearest);
    }
    float end = at + transitionLength;
    D3DXVECTOR3 to = nearest;
    if (!next->GetPointAtDistance(end, to)) {
        LogPrint("Error at function CPath::BuildIntermediatePath, failed to get additional position on new path.\n");
        Clear();
        return false;
    }
    // The direction next holds after sampling `to`. The four points make a curve that leaves along
    // this path's heading and arrives along next's direction, with its inner points a third of the
    // transition length out. This path is left untouched on the early failures and cleared on the
    // later one.
    const D3DXVECTOR3 toHeading = next->GetDirection();
    Clear();
    m_bLoop = false;
    BuildSpline({from, from + heading * (transitionLength / 3), to - toHeading * (transitionLength / 3), to});
    arrival = end;
    return true;
}

float CPath::GetLength()
{
    switch (m_eKind) {
    case Spline:
        return m_Spline.GetLength();
    case Polyline:
        return m_Polyline.empty() ? 0.0f : m_Polyline.back().distance;
    case Segment:
        return Length(m_vSegmentEnd - m_vSegmentStart);
    case Arc:
        return m_fArcSweep * m_fArcRadius;
    default:
        return 0.0f;
    }
}

bool CPath::GetPointAtDistance(float& distance, D3DXVECTOR3& out)
{
    // Only distances past the end wrap; for example 10 on a loop of length 4 becomes 2. Negative
    // distances are left as they are.
    if (m_eKind != None && m_bLoop) {
        const float length = GetLength();
        // A looping path of no length has nowhere to wrap to.
        if (length > 0 && distance > length)
            distance = std::fmod(distance, length);
    }
    switch (m_eKind) {
    case Spline: {
        if (!m_Spline.IsBuilt())
            m_Spline.Build();
        // A negative distance is sampled at the start. Past the end, the end point is given, the
        // direction is kept and the result is false.
        if (distance <= m_Spline.GetLength() && m_Spline.GetPoint(std::max(0.0f, distance), m_vPosition)) {
            m_vDirection = UnitOr(m_Spline.GetDirection(), m_vDirection);
            out = m_vPosition;
            return true;
        }
        m_Spline.GetPoint(m_Spline.GetLength(), m_vPosition);
        out = m_vPosition;
        return false;
    }
    case Polyline: {
        if (m_Polyline.size() < 2)
            return false;
        if (distance > m_Polyline.back().distance) {
            m_vPosition = m_Polyline.back().position;
            const size_t n = m_Polyline.size();
            m_vDirection = UnitOr(m_Polyline[n - 1].position - m_Polyline[n - 2].position, m_vDirection);
            out = m_vPosition;
            return false;
        }
        size_t i = 1;
        // Finds the first point whose running distance reaches the given distance, stopping at the
        // last point. For example, on distances 0, 5 and 7, a distance of 6 stops at the third
        // point, giving t = 0.5. A repeated point (span 0) gives t = 0.
        while (i + 1 < m_Polyline.size() && m_Polyline[i].distance < distance)
            ++i;
        const PolylinePoint& a = m_Polyline[i - 1];
        const PolylinePoint& b = m_Polyline[i];
        const float span = b.distance - a.distance;
        const float t = span > 0 ? std::max(0.0f, std::min(1.0f, (distance - a.distance) / span)) : 0.0f;
        m_vPosition = a.position + t * (b.position - a.position);
        m_vDirection = UnitOr(b.position - a.position, m_vDirection);
        out = m_vPosition;
        return true;
    }
    case Segment: {
        if (m_vSegmentStart == m_vSegmentEnd) {
            m_vPosition = m_vSegmentStart;
            out = m_vPosition;
            return false;
        }
        const D3DXVECTOR3 d = m_vSegmentEnd - m_vSegmentStart;
        const float length = Length(d);
        const D3DXVECTOR3 unit = d / length;
        // Past the end the position stops at the end and the result is false. The snap to the
        // surface adjusts the point, but its result is not used.
        const bool on = distance < length;
        m_vPosition = m_vSegmentStart + (on ? distance : length) * unit;
        IsOnSurface(m_vPosition.x, m_vPosition.y, m_vPosition);
        m_vDirection = unit;
        out = m_vPosition;
        return on;
    }
    case Arc: {
        if (!(m_fArcRadius > 0))
            return false;
        // b is the angle travelled. Side 1 runs clockwise (the angle shrinks) and any other side
        // anticlockwise. The height comes from out's incoming z, and an off-surface point or one
        // past the sweep leaves the position unchanged.
        const float b = distance / m_fArcRadius;
        if (!(b < m_fArcSweep))
            return false;
        const float angle = m_iArcSide == 1 ? m_fArcStartAngle - b : m_fArcStartAngle + b;
        D3DXVECTOR3 p(m_vArcCentre.x + m_fArcRadius * std::cos(angle),
                      m_vArcCentre.y + m_fArcRadius * std::sin(angle), out.z);
        if (!IsOnSurface(p.x, p.y, p))
            return false;
        m_vPosition = p;
        // (dy, -dx) is the tangent for clockwise travel, flipped for the other side.
        D3DXVECTOR3 dir(p.y - m_vArcCentre.y, -(p.x - m_vArcCentre.x), 0);
        if (m_iArcSide != 1)
            dir = -dir;
        m_vDirection = UnitOr(dir, m_vDirection);
        out = m_vPosition;
        return true;
    }
    default:
        return false;
    }
}

bool CPath::FindNearestPosition(const D3DXVECTOR3& target, D3DXVECTOR3& position, float& distance)
{
    const float length = GetLength();
    float best = 0;
    bool found = false;
    // Tries 31 evenly spaced distances and keeps the closest, with the earliest winning a tie. A
    // failed sample ends the search with false, except the last sample of a polyline. p starts as
    // target so an arc sample takes target's height.
    for (int i = 0; i <= 30; ++i) {
        float d = length * i / 30.0f;
        D3DXVECTOR3 p = target;
        if (!GetPointAtDistance(d, p) && !(i == 30 && m_eKind == Polyline))
            return false;
        const float gap = Length(p - target);
        if (!found || gap < best) {
            found = true;
            best = gap;
            position = p;
            distance = d;
        }
    }
    return found;
}

bool CPath::IsBlockedAhead(float lookAhead, int samples)
{
    if (lookAhead < 0)
        return true;
    if (samples < 1)
        return false;
    // The loop is off while sampling, so a sample past the end fails instead of wrapping. For
    // example, lookAhead 10 on length 4 with 4 samples tries 1, 2, 3 and 4. Sampling also moves
    // the current position and direction.
    const bool loop = m_bLoop;
    m_bLoop = false;
    const float step = std::min(GetLength(), lookAhead) / samples;
    bool blocked = false;
    for (int i = 1; i <= samples && !blocked; ++i) {
        float d = i * step;
        D3DXVECTOR3 p;
        blocked = !GetPointAtDistance(d, p);
    }
    m_bLoop = loop;
    return blocked;
}

void CPath::DrawDebug(CDebugInfo* debug)
{
    if (!debug)
        return;
    // The loop is off so samples stay on the drawn shape; sampling moves the current position and
    // direction.
    const bool loop = m_bLoop;
    m_bLoop = false;
    const D3DXCOLOR blue(0, 0, 255, 255), red(255, 0, 0, 255), green(0, 255, 0, 255);
    if (m_eKind == Polyline && m_Polyline.size() >= 2) {
        debug->AddDiamond(m_Polyline.front().position, 1.0f, red);
        // Odd-numbered pieces are blue and even ones red, so neighbours differ.
        for (size_t i = 1; i < m_Polyline.size(); ++i)
            debug->AddLine(m_Polyline[i - 1].position, m_Polyline[i].position, i % 2 ? blue : red);
        debug->AddDiamond(m_Polyline.back().position, 1.0f, red);
    } else if (m_eKind == Spline) {
        // Arrows along the curve show its direction; diamonds mark its ends.
        const float length = GetLength();
        D3DXVECTOR3 previous;
        float d = 0;
        GetPointAtDistance(d, previous);
        const D3DXVECTOR3 first = previous;
        for (int i = 0; i < 1000; ++i) {
            float s = i * 0.001f * length;
            D3DXVECTOR3 p;
            GetPointAtDistance(s, p);
            debug->AddArrow(previous, p, 0.05f, 0.02f, blue);
            previous = p;
        }
        D3DXVECTOR3 last;
        float end = std::max(0.0f, length - 0.01f);
        GetPointAtDistance(end, last);
        debug->AddDiamond(first, 1.0f, red);
        debug->AddDiamond(last, 1.0f, red);
    } else if (m_eKind == Segment) {
        debug->AddLine(m_vSegmentStart, m_vSegmentEnd, blue);
    } else if (m_eKind == Arc) {
        const float step = m_fArcSweep * m_fArcRadius * 0.1f;
        for (int i = 1; i <= 9; ++i) {
            float a = (i - 1) * step, b = i * step;
            // Starting from the centre gives each arc sample the centre's height.
            D3DXVECTOR3 p = m_vArcCentre, q = m_vArcCentre;
            GetPointAtDistance(a, p);
            GetPointAtDistance(b, q);
            debug->AddLine(p, q, green);
        }
    }
    m_bLoop = loop;
}

}  // namespace Units
