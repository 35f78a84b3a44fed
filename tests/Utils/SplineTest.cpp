/*
 * Tests CSpline, a curve through added points whose parameter is the distance along it. It also
 * tests CBezierPath, which groups its points into Bezier pieces of four control points and
 * resamples them into an inner CSpline. Adding points marks a spline dirty, and the next query or
 * Build recomputes it. GetPoint returns false and leaves its output alone outside [0, length], and
 * GetDirection reports the direction at the point last queried. Too few points log an error on
 * every query, so tests that cause it end the log line and reset the line-start flag.
 */
#include <gtest/gtest.h>

#include "Engine/Log.h"
#include "Engine/Spline.h"

namespace {

// Component-wise comparison; a zero tolerance demands exact equality.
void ExpectNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Log text written after a position taken earlier from GetText().size().
std::string LoggedSince(size_t start) { return g_Log.GetText().substr(start); }

}  // namespace

TEST(Spline, StraightSegmentByDistance) {
    CSpline spline;
    spline.AddPoint(D3DXVECTOR3(0, 0, 0));
    spline.AddPoint(D3DXVECTOR3(10, 0, 0));
    // Two points give one straight segment, so the length equals the chord, 10.
    EXPECT_NEAR(spline.GetLength(), 10.0f, 1e-4f);
    D3DXVECTOR3 point(-1, -1, -1);
    ASSERT_TRUE(spline.GetPoint(5.0f, point));
    ExpectNear(point, D3DXVECTOR3(5, 0, 0), 1e-3f);
    ExpectNear(spline.GetDirection(), D3DXVECTOR3(1, 0, 0), 1e-4f);
    ASSERT_TRUE(spline.GetPoint(0.0f, point));  // the direction looks back before t = 0 too
    ExpectNear(spline.GetDirection(), D3DXVECTOR3(1, 0, 0), 1e-3f);

    D3DXVECTOR3 untouched(7, 7, 7);
    // 10.5 is past the length and -0.1 is below 0, so the point is not written.
    EXPECT_FALSE(spline.GetPoint(10.5f, untouched));
    EXPECT_FALSE(spline.GetPoint(-0.1f, untouched));
    ExpectNear(untouched, D3DXVECTOR3(7, 7, 7), 0.0f);
}

TEST(Spline, ParametersAreDistancesAlongTheCurve) {
    CSpline spline;
    // A right-angle bend in the plane, then a rise in z: three segments.
    D3DXVECTOR3 points[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 5}};
    for (const D3DXVECTOR3& p : points) spline.AddPoint(p);
    spline.Build();
    ASSERT_EQ(spline.GetSegmentCount(), 3u);
    const auto& cps = spline.GetControlPoints();
    EXPECT_EQ(cps[0].parameter, 0.0f);
    float previous = 0.0f;
    for (size_t i = 1; i < cps.size(); ++i) {
        // Each step along the curve is at least the chord between the points.
        D3DXVECTOR3 step = points[i] - points[i - 1];
        float chord = D3DXVec3Length(&step);
        // The curve may bulge between points, but by less than half the chord again.
        EXPECT_GE(cps[i].parameter - previous, chord * 0.999f);
        EXPECT_LT(cps[i].parameter - previous, chord * 1.5f);
        previous = cps[i].parameter;
    }
    // Exact equality: the length is the last control point's parameter.
    EXPECT_EQ(spline.GetLength(), cps.back().parameter);
    // Every control point is reached at its parameter.
    for (size_t i = 0; i < cps.size(); ++i) {
        D3DXVECTOR3 point;
        ASSERT_TRUE(spline.GetPoint(cps[i].parameter, point));
        ExpectNear(point, points[i], 1e-3f);
    }
    // Changing the points marks it dirty; the next query rebuilds.
    spline.AddPoint(D3DXVECTOR3(0, 20, 5));
    EXPECT_TRUE(spline.IsDirty());
    // The new point lies 10 units past the old end, so the rebuilt length grows by at least about
    // that chord.
    EXPECT_GT(spline.GetLength(), previous + 9.0f);
}

TEST(Spline, TooFewPointsLogOnEveryQuery) {
    CSpline spline;
    spline.AddPoint(D3DXVECTOR3(1, 2, 3));
    size_t start = g_Log.GetText().size();
    D3DXVECTOR3 point;
    // With one point the query fails, the length is 0 and the spline stays dirty, so every query
    // tries to build again and logs again.
    EXPECT_FALSE(spline.GetPoint(0.0f, point));
    EXPECT_EQ(spline.GetLength(), 0.0f);
    EXPECT_TRUE(spline.IsDirty());
    std::string logged = LoggedSince(start);
    const std::string message = "Error: spline must have more than one point!";
    size_t first = logged.find(message);
    ASSERT_NE(first, std::string::npos);
    // Searching past the first hit proves the message was logged twice.
    EXPECT_NE(logged.find(message, first + 1), std::string::npos);
    // The error leaves the log mid-line; the newline and flag reset keep later log checks aligned.
    g_Log.Write("\n");
    g_Log.SetAtLineStart(true);
}

TEST(Spline, RepeatedPointsGiveNoNaN) {
    CSpline spline;
    // A repeated point gives a zero-length first segment, whose direction must still come out as a
    // number.
    spline.AddPoint(D3DXVECTOR3(3, 3, 3));
    spline.AddPoint(D3DXVECTOR3(3, 3, 3));
    spline.AddPoint(D3DXVECTOR3(4, 3, 3));
    D3DXVECTOR3 point;
    ASSERT_TRUE(spline.GetPoint(0.0f, point));
    ExpectNear(point, D3DXVECTOR3(3, 3, 3), 1e-5f);
    ASSERT_TRUE(spline.GetPoint(spline.GetLength(), point));
    ExpectNear(point, D3DXVECTOR3(4, 3, 3), 1e-4f);
    EXPECT_FALSE(std::isnan(spline.GetDirection().x));
}

TEST(BezierPath, PiecesSplitAndResample) {
    CBezierPath path;
    path.AddPoint(D3DXVECTOR3(0, 0, 0));
    path.AddPoint(D3DXVECTOR3(10, 0, 0));
    path.AddPoint(D3DXVECTOR3(10, 10, 0));
    EXPECT_TRUE(path.GetPieces().empty());
    // Three points: the inner spline gets only the last one.
    size_t start = g_Log.GetText().size();
    D3DXVECTOR3 point;
    EXPECT_FALSE(path.GetPoint(1.0f, point));
    EXPECT_NE(LoggedSince(start).find("Error: spline must have more than one point!"), std::string::npos);
    g_Log.Write("\n");
    g_Log.SetAtLineStart(true);

    path.AddPoint(D3DXVECTOR3(20, 10, 0));
    ASSERT_EQ(path.GetPieces().size(), 1u);
    // One piece needs four points, from (0,0,0) to (20,10,0).
    const CBezierPath::TPiece first = path.GetPieces()[0];
    EXPECT_EQ(first.t0, 0.0f);
    EXPECT_GT(first.t1, 22.36f);  // the curve is longer than its end-to-end chord
    EXPECT_LT(first.t1, 30.0f);
    EXPECT_EQ(path.GetPathLength(), first.t1);

    path.AddPoint(D3DXVECTOR3(30, 0, 0));
    ASSERT_EQ(path.GetPieces().size(), 2u);
    const CBezierPath::TPiece second = path.GetPieces()[1];
    EXPECT_FLOAT_EQ(second.t0, first.t1 / 2.0f);
    // It starts at the middle of the first piece's curve, at the middle of its range.
    ExpectNear(second.B0, D3DXVECTOR3(10.0f, 5.0f, 0.0f), 1e-5f);
    ExpectNear(second.B2, D3DXVECTOR3(20, 10, 0), 0.0f);
    ExpectNear(second.B3, D3DXVECTOR3(30, 0, 0), 0.0f);

    path.Build();
    const auto& samples = path.GetSpline().GetControlPoints();
    // 2 pieces x 3 resamples at even spacing, plus the last point.
    ASSERT_EQ(samples.size(), 7u);
    ExpectNear(samples.front().position, D3DXVECTOR3(0, 0, 0), 1e-5f);
    ExpectNear(samples.back().position, D3DXVECTOR3(30, 0, 0), 0.0f);
    float length = path.GetLength();
    EXPECT_GT(length, 30.0f);
    ASSERT_TRUE(path.GetPoint(length * 0.5f, point));
    // The path's direction is the inner spline's direction.
    EXPECT_FLOAT_EQ(path.GetDirection().x, path.GetSpline().GetDirection().x);
    EXPECT_FALSE(path.GetPoint(length + 1.0f, point));

    // Clear drops the pieces and the built state, so the length reads 0.
    path.Clear();
    EXPECT_FALSE(path.IsBuilt());
    EXPECT_EQ(path.GetLength(), 0.0f);
}
