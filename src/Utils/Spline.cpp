/*
 * Turns a list of control points into positions found by distance along a path, with two path
 * types. CSpline builds one Catmull-Rom segment per pair of neighbouring points. Each segment has
 * a table that maps a fraction of its length to the curve parameter, and the segments are rebuilt
 * lazily after points are added. CBezierPath grows a chain of cubic Bézier pieces as points arrive
 * and, on its first query, resamples that chain at even distances into its own CSpline, which then
 * answers GetPoint and GetLength. Each successful query also stores the unit travel direction at
 * the returned point.
 */
#include "Engine/Spline.h"

#include <cmath>

#include "Engine/Log.h"

namespace {

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    D3DXVECTOR3 d = b - a;
    return D3DXVec3Length(&d);
}

// The unit vector from a to b; false (out untouched) when they coincide, so
// that a degenerate curve keeps its last direction instead of a NaN one.
bool UnitDirection(const D3DXVECTOR3& from, const D3DXVECTOR3& to, D3DXVECTOR3& out) {
    D3DXVECTOR3 d = to - from;
    float length = D3DXVec3Length(&d);
    if (!(length > 0.0f)) return false;
    out = d / length;
    return true;
}

}  // namespace

// ---- CSpline::TSplineSegment ----

D3DXVECTOR3 CSpline::TSplineSegment::PointAt(float t) const {
    D3DXVECTOR3 out;
    // Catmull-Rom runs from P1 at t = 0 to P2 at t = 1; P0 and P3 only shape the tangents.
    D3DXVec3CatmullRom(&out, &P0, &P1, &P2, &P3, t);
    return out;
}

void CSpline::TSplineSegment::Build(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                                    const D3DXVECTOR3& p3) {
    P0 = p0;
    P1 = p1;
    P2 = p2;
    P3 = p3;
    sampleCount = kSampleCount;

    length = 0.0f;
    D3DXVECTOR3 previous = P1;
    // The length is a sum of chords from P1 through samples at t = 0.1, 0.15, ... up to 1; the
    // bound sits just above 1 so float drift in the step still lets the t = 1 sample in.
    for (float t = 0.1f; t < 1.000001f; t += 0.05f) {
        D3DXVECTOR3 point = PointAt(t);
        length += Distance(previous, point);
        previous = point;
    }

    float sum = 0.0f;
    previous = P1;
    arcTable[0] = 0.0f;
    // arcTable[i] is the share of the length covered at t = i / kSampleCount, so it rises from 0
    // and Evaluate can invert it.
    for (int i = 1; i <= kSampleCount; ++i) {
        D3DXVECTOR3 point = PointAt(static_cast<float>(i) / kSampleCount);
        sum += Distance(previous, point);
        previous = point;
        // A segment of no length is walked at even steps of its parameter.
        arcTable[i] = length > 0.0f ? sum / length : static_cast<float>(i) / kSampleCount;
    }
    // Forced to 1 so any u up to 1 finds an entry in Evaluate's search.
    arcTable[kSampleCount] = 1.0f;
}

// Maps a length fraction u to the curve: finds the first table entry not below u and interpolates
// linearly inside that bucket. Example: arcTable[2] = 0.2, arcTable[3] = 0.35 and u = 0.3 give i =
// 3, fraction 0.1 / 0.15 ≈ 0.667 and t = 2.667 / kSampleCount.
D3DXVECTOR3 CSpline::TSplineSegment::Evaluate(float u) {
    for (int i = 1; i <= kSampleCount; ++i) {
        if (u <= arcTable[i]) {
            float span = arcTable[i] - arcTable[i - 1];
            float fraction = span > 0.0f ? (u - arcTable[i - 1]) / span : 0.0f;
            float t = (fraction + static_cast<float>(i - 1)) / kSampleCount;
            D3DXVECTOR3 point = PointAt(t);
            // The direction points from a sample 0.01 earlier in t to the result; if the two
            // coincide, the previous direction is kept.
            UnitDirection(PointAt(t - 0.01f), point, direction);
            return point;
        }
    }
    // Reached only for u above every entry, or NaN; direction is left as it was.
    LogPrint("Error! %f\n", static_cast<double>(u));
    return P2;
}

// ---- CSpline ----

void CSpline::AddPoint(const D3DXVECTOR3& position) {
    // New points start at parameter 0; Build fills in cumulative distances for every point but the
    // first.
    m_Points.push_back(TControlPoint{0.0f, position});
    m_Dirty = 1;
}

void CSpline::Clear() {
    m_Points.clear();
    m_Segments.clear();
}

void CSpline::Build() {
    m_Segments.clear();
    const size_t n = m_Points.size();
    // With fewer than two points nothing is built and m_Dirty stays set, so each later query
    // retries and logs again.
    if (n < 2) {
        LogPrint("Error: spline must have more than one point!");
        return;
    }
    m_Dirty = 0;
    // Indices are clamped to the point range, so the first and last segments reuse their end point
    // as the missing outer control point.
    auto at = [this, n](long index) -> const D3DXVECTOR3& {
        if (index < 0) index = 0;
        if (index > static_cast<long>(n) - 1) index = static_cast<long>(n) - 1;
        return m_Points[static_cast<size_t>(index)].position;
    };
    float t0 = 0.0f;
    // Segment k runs from point k to point k + 1; t0 and t1 are its start and end distance along
    // the whole spline, chained so each starts where the previous one ended.
    for (size_t k = 0; k + 1 < n; ++k) {
        long i = static_cast<long>(k);
        auto segment = std::make_shared<TSplineSegment>();
        segment->Build(at(i - 1), at(i), at(i + 1), at(i + 2));
        segment->t0 = t0;
        segment->t1 = t0 + segment->length;
        m_Points[k + 1].parameter = segment->t1;
        t0 = segment->t1;
        m_Segments.push_back(segment);
    }
}

// Returns false, leaving out and m_Direction as they were, when distance lies outside every
// segment; at a shared boundary the earlier segment answers.
bool CSpline::GetPoint(float distance, D3DXVECTOR3& out) {
    if (m_Dirty) Build();
    for (const auto& segment : m_Segments) {
        if (segment->t0 <= distance && distance <= segment->t1) {
            float span = segment->t1 - segment->t0;
            float u = span > 0.0f ? (distance - segment->t0) / span : 0.0f;
            out = segment->Evaluate(u);
            m_Direction = segment->direction;
            return true;
        }
    }
    return false;
}

float CSpline::GetLength() {
    if (m_Dirty) Build();
    // The last point's parameter equals the last segment's t1, the total length.
    return m_Points.empty() ? 0.0f : m_Points.back().parameter;
}

// ---- CBezierPath ----

D3DXVECTOR3 CBezierPath::PiecePoint(const TPiece& piece, float u) const {
    // Cubic Bernstein weights in double; at u = 0.5 they are 0.125, 0.375, 0.375 and 0.125.
    double uu = u;
    double v = 1.0 - uu;
    double w0 = v * v * v;
    double w1 = 3.0 * uu * v * v;
    double w2 = 3.0 * uu * uu * v;
    double w3 = uu * uu * uu;
    return D3DXVECTOR3(
        static_cast<float>(piece.B0.x * w0 + piece.B1.x * w1 + piece.B2.x * w2 + piece.B3.x * w3),
        static_cast<float>(piece.B0.y * w0 + piece.B1.y * w1 + piece.B2.y * w2 + piece.B3.y * w3),
        static_cast<float>(piece.B0.z * w0 + piece.B1.z * w1 + piece.B2.z * w2 + piece.B3.z * w3));
}

float CBezierPath::PieceLength(const TPiece& piece) const {
    float length = 0.0f;
    D3DXVECTOR3 previous = piece.B0;
    // Chord sum over m_LengthSamples equal steps of u, closing exactly on B3.
    for (int k = 1; k < m_LengthSamples; ++k) {
        D3DXVECTOR3 point = PiecePoint(piece, static_cast<float>(k) / m_LengthSamples);
        length += Distance(previous, point);
        previous = point;
    }
    return length + Distance(previous, piece.B3);
}

void CBezierPath::AddPoint(const D3DXVECTOR3& position) {
    m_Points.push_back(position);
    m_Built = 0;
    const size_t n = m_Points.size();
    // Fewer than four points give no piece yet; the fourth point completes the first piece, which
    // starts at distance 0.
    if (n < 4) return;
    if (n == 4) {
        TPiece piece{0.0f, 0.0f, m_Points[0], m_Points[1], m_Points[2], m_Points[3]};
        piece.t1 = PieceLength(piece);
        m_Pieces.push_back(piece);
        m_Length = piece.t1;
        return;
    }
    // Split the last curve at its middle; the new piece starts there with the
    // same tangent, so the chain stays smooth.
    const TPiece& last = m_Pieces.back();
    // m1 to s are the de Casteljau midpoints of the last piece at u = 0.5: s is the curve point
    // there and n2 its control point toward B3.
    D3DXVECTOR3 m1 = (last.B0 + last.B1) * 0.5f;
    D3DXVECTOR3 m2 = (last.B1 + last.B2) * 0.5f;
    D3DXVECTOR3 m3 = (last.B2 + last.B3) * 0.5f;
    D3DXVECTOR3 n1 = (m1 + m2) * 0.5f;
    D3DXVECTOR3 n2 = (m2 + m3) * 0.5f;
    D3DXVECTOR3 s = (n1 + n2) * 0.5f;
    TPiece piece{0.0f, 0.0f, s, n2, last.B3, position};
    // The new piece starts halfway through the last piece's distance range, so neighbouring pieces
    // overlap from there on.
    piece.t0 = last.t1 - (last.t1 - last.t0) / 2.0f;
    piece.t1 = piece.t0 + PieceLength(piece);
    m_Pieces.push_back(piece);
    m_Length = piece.t1;
}

void CBezierPath::Clear() {
    m_Points.clear();
    m_Pieces.clear();
    m_Spline.Clear();
    m_Built = 0;
}

bool CBezierPath::EvaluateChain(float s, D3DXVECTOR3& out) {
    if (m_Points.size() < 4 || !(s >= 0.0f && s <= m_Length)) return false;
    // Searched newest first, so where pieces overlap the newer piece answers.
    for (auto it = m_Pieces.rbegin(); it != m_Pieces.rend(); ++it) {
        if (it->t0 <= s && s <= it->t1) {
            float span = it->t1 - it->t0;
            float u = span > 0.0f ? (s - it->t0) / span : 0.0f;
            out = PiecePoint(*it, u);
            // The direction looks 0.01 ahead in u along the same piece.
            UnitDirection(out, PiecePoint(*it, u + 0.01f), m_Direction);
            return true;
        }
    }
    return false;
}

void CBezierPath::Build() {
    m_Spline.Clear();
    // Example: 2 pieces, m_ResampleCount 10 and m_Length 40 give 20 samples with step 2; points
    // are taken at s = 0, 2, ..., 38, and the loop stops there because 40 - 38 is not above 2.002.
    const float samples = static_cast<float>(m_Pieces.size()) * static_cast<float>(m_ResampleCount);
    const float step = samples > 0.0f ? m_Length / samples : 0.0f;
    if (step > 0.0f && m_Length > step) {
        // Samples at k x step, not at a running sum, and a remainder within
        // a thousandth of a step counts as one step: float rounding must not
        // add a sample right at the end, next to the path's last point (a
        // spline segment of almost no length).
        const long limit = static_cast<long>(samples) + 2;
        // The limit of samples + 2 bounds the loop even if the break test never fires.
        for (long count = 0; count < limit; ++count) {
            const float s = static_cast<float>(count) * step;
            D3DXVECTOR3 point;
            if (EvaluateChain(s, point)) m_Spline.AddPoint(point);
            if (!(m_Length - s > step * 1.001f)) break;
        }
    }
    // The chain's end point closes the spline. With no pieces it is the only point, so the
    // spline's own Build logs and builds nothing.
    if (!m_Points.empty()) m_Spline.AddPoint(m_Points.back());
    // Marks the spline for a lazy rebuild on its next query.
    m_Spline.SetDirty();
    m_Built = 1;
}

bool CBezierPath::GetPoint(float distance, D3DXVECTOR3& out) {
    if (!m_Built) Build();
    // Distances are measured along the resampled spline, whose length can differ slightly from
    // m_Length.
    if (!m_Spline.GetPoint(distance, out)) return false;
    m_Direction = m_Spline.GetDirection();
    return true;
}

float CBezierPath::GetLength() {
    if (!m_Built) Build();
    if (m_Spline.IsDirty()) m_Spline.Build();
    return m_Spline.m_Points.empty() ? 0.0f : m_Spline.m_Points.back().parameter;
}
