// Curves for walking paths: a Catmull-Rom spline evaluated by distance along
// it, and a chain of cubic Bezier pieces resampled at even spacing into one.
#pragma once

#include <d3dx9math.h>

#include <memory>
#include <vector>

class CSpline {
public:
    struct TControlPoint {
        float parameter;  // distance along the spline at this point
        D3DXVECTOR3 position;
    };

    struct TSplineSegment {
        static const int kSampleCount = 10;

        float t0 = 0.0f;
        float t1 = 0.0f;
        int sampleCount = kSampleCount;
        D3DXVECTOR3 P0, P1, P2, P3;
        float length = 0.0f;
        float arcTable[kSampleCount + 1] = {};
        D3DXVECTOR3 direction = D3DXVECTOR3(0.0f, 0.0f, 0.0f);

        void Build(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                   const D3DXVECTOR3& p3);
        D3DXVECTOR3 PointAt(float t) const;
        // The point at normalised distance u (0..1) along the segment; sets
        // the direction.
        D3DXVECTOR3 Evaluate(float u);
    };

    CSpline() = default;

    void AddPoint(const D3DXVECTOR3& position);
    void Clear();
    void Build();
    // False, with out untouched, when no segment holds the distance.
    bool GetPoint(float distance, D3DXVECTOR3& out);
    float GetLength();

    bool IsDirty() const { return m_Dirty != 0; }
    void SetDirty() { m_Dirty = 1; }
    const std::vector<TControlPoint>& GetControlPoints() const { return m_Points; }
    size_t GetSegmentCount() const { return m_Segments.size(); }
    // The unit tangent left by the last successful GetPoint.
    const D3DXVECTOR3& GetDirection() const { return m_Direction; }

    std::vector<TControlPoint> m_Points;
    D3DXVECTOR3 m_Direction = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    std::vector<std::shared_ptr<TSplineSegment>> m_Segments;
    unsigned char m_Dirty = 1;
};

class CBezierPath {
public:
    struct TPiece {
        float t0;
        float t1;
        D3DXVECTOR3 B0, B1, B2, B3;
    };

    CBezierPath() = default;

    void AddPoint(const D3DXVECTOR3& position);
    void Clear();
    // Resamples the pieces into the inner spline at even spacing.
    void Build();
    bool GetPoint(float distance, D3DXVECTOR3& out);
    float GetLength();

    bool IsBuilt() const { return m_Built != 0; }
    CSpline& GetSpline() { return m_Spline; }
    const std::vector<TPiece>& GetPieces() const { return m_Pieces; }
    const D3DXVECTOR3& GetDirection() const { return m_Direction; }
    float GetPathLength() const { return m_Length; }

    // The point of the Bezier chain at distance s; the later piece governs
    // where pieces overlap.
    bool EvaluateChain(float s, D3DXVECTOR3& out);

    std::vector<D3DXVECTOR3> m_Points;
    std::vector<TPiece> m_Pieces;
    float m_Length = 0.0f;
    int m_LengthSamples = 20;
    CSpline m_Spline;
    unsigned char m_Built = 0;
    int m_ResampleCount = 3;
    D3DXVECTOR3 m_Direction = D3DXVECTOR3(0.0f, 0.0f, 0.0f);

private:
    D3DXVECTOR3 PiecePoint(const TPiece& piece, float u) const;
    float PieceLength(const TPiece& piece) const;
};
