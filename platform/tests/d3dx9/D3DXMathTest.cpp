// The math helpers checked against values worked out independently here:
// hand-derived matrices, algebraic identities and known points.
#include <d3dx9math.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Tolerance for results of a few float operations; checks with longer chains (inverse, far plane,
// unproject, matrix round trips) pass a looser value.
const float kEps = 1e-5f;

// Compares element by element and reports row and column, so a transposed or misplaced term shows
// up by position.
void ExpectNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float eps = kEps) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], eps) << "element " << r << "," << c;
}

void ExpectNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float eps = kEps) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

D3DXMATRIX Identity() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

// A general affine matrix with distinct entries everywhere but the last column.
D3DXMATRIX SampleAffine() { return D3DXMATRIX(2, 1, 0.5f, 0, -1, 3, 0.25f, 0, 0.5f, -2, 4, 0, 7, -3, 5, 1); }

// TransformCoord divides by the resulting w, so projection checks below see normalised device
// coordinates directly.
D3DXVECTOR3 Transform(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
    D3DXVECTOR3 r;
    D3DXVec3TransformCoord(&r, &v, &m);
    return r;
}

}  // namespace

TEST(D3DXMath, TypesKeepTheDirect3DLayout) {
    EXPECT_EQ(sizeof(D3DXMATRIX), 64u);
    EXPECT_EQ(sizeof(D3DXVECTOR3), 12u);
    EXPECT_EQ(sizeof(D3DXVECTOR4), 16u);
    EXPECT_EQ(sizeof(D3DXCOLOR), 16u);
    EXPECT_EQ(alignof(D3DXMATRIXA16), 16u);
    D3DXMATRIX m = SampleAffine();
    EXPECT_EQ(m(3, 0), 7.0f);  // translation lives in the fourth row
    // Row-major storage puts element (3,0) at float index 3 * 4 + 0 = 12.
    EXPECT_EQ(((const float*)m)[12], 7.0f);
    EXPECT_FLOAT_EQ(D3DXToRadian(180.0f), D3DX_PI);
}

TEST(D3DXMath, VectorOperatorsAndBasics) {
    D3DXVECTOR3 a(1, 2, 3), b(4, -5, 6), c;
    EXPECT_EQ(a + b, D3DXVECTOR3(5, -3, 9));
    EXPECT_EQ(2.0f * a - b, D3DXVECTOR3(-2, 9, 0));
    EXPECT_EQ(b / 2.0f, D3DXVECTOR3(2, -2.5f, 3));
    EXPECT_FLOAT_EQ(D3DXVec3Dot(&a, &b), 4 - 10 + 18);
    D3DXVec3Cross(&c, &a, &b);
    EXPECT_EQ(c, D3DXVECTOR3(2 * 6 - 3 * -5, 3 * 4 - 1 * 6, 1 * -5 - 2 * 4));
    D3DXVECTOR3 n(3, 0, 4);
    D3DXVec3Normalize(&n, &n);
    ExpectNear(n, D3DXVECTOR3(0.6f, 0, 0.8f));
    D3DXVECTOR3 zero(0, 0, 0);
    D3DXVec3Normalize(&n, &zero);
    EXPECT_EQ(n, zero);  // no NaN from a zero vector
    D3DXVec3Lerp(&c, &a, &b, 0.25f);
    ExpectNear(c, D3DXVECTOR3(1.75f, 0.25f, 3.75f));
}

// With row vectors p * S * T scales first: (1,1,1) becomes (2,3,4), then (12,23,34); T * S
// translates first to (11,21,31), then scales to (22,63,124).
TEST(D3DXMath, MultiplyAppliesLeftOperandFirst) {
    D3DXMATRIX s, t, st, ts;
    D3DXMatrixScaling(&s, 2, 3, 4);
    D3DXMatrixTranslation(&t, 10, 20, 30);
    D3DXMatrixMultiply(&st, &s, &t);
    ts = t * s;
    D3DXVECTOR3 p(1, 1, 1);
    ExpectNear(Transform(p, st), D3DXVECTOR3(12, 23, 34));
    ExpectNear(Transform(p, ts), D3DXVECTOR3(22, 63, 124));
    // Output aliasing an input.
    D3DXMATRIX a = s;
    D3DXMatrixMultiply(&a, &a, &t);
    ExpectNear(a, st);
}

TEST(D3DXMath, InverseTransposeDeterminant) {
    D3DXMATRIX m = SampleAffine(), inv;
    float det = 0;
    ASSERT_NE(D3DXMatrixInverse(&inv, &det, &m), nullptr);
    // det of the upper 3x3 (the last column is 0,0,0,1)
    float expected = 2 * (3 * 4 - 0.25f * -2) - 1 * (-1 * 4 - 0.25f * 0.5f) + 0.5f * (-1 * -2 - 3 * 0.5f);
    // expected works out to 2 * 12.5 + 4.125 + 0.5 * 0.5 = 29.375.
    EXPECT_NEAR(det, expected, 1e-4f);
    EXPECT_NEAR(D3DXMatrixDeterminant(&m), expected, 1e-4f);
    ExpectNear(m * inv, Identity());
    ExpectNear(inv * m, Identity());

    // The third row becomes (4, 2, 1, 0), twice the first row (2, 1, 0.5, 0), so the rows are
    // dependent and the determinant is zero.
    D3DXMATRIX singular = m;
    singular._31 = singular._11 * 2;
    singular._32 = singular._12 * 2;
    singular._33 = singular._13 * 2;
    // Starting from identity lets the test see that a failed inverse leaves its output untouched.
    D3DXMATRIX untouched = Identity();
    EXPECT_EQ(D3DXMatrixInverse(&untouched, nullptr, &singular), nullptr);
    EXPECT_TRUE(D3DXMatrixIsIdentity(&untouched));

    D3DXMATRIX t;
    D3DXMatrixTranspose(&t, &m);
    EXPECT_EQ(t._12, m._21);
    EXPECT_EQ(t._41, m._14);
    // Transposing only moves values, so two transposes, the second in place, must give back m
    // exactly.
    D3DXMatrixTranspose(&t, &t);
    EXPECT_EQ(t, m);
}

TEST(D3DXMath, RotationsTurnAxesTheDirect3DWay) {
    const float h = D3DX_PI / 2;
    struct Case {
        const char* name;
        D3DXMATRIX m;
        D3DXVECTOR3 in, out;
    };
    D3DXMATRIX rx, ry, rz, raxis, rypr;
    D3DXMatrixRotationX(&rx, h);
    D3DXMatrixRotationY(&ry, h);
    D3DXMatrixRotationZ(&rz, h);
    D3DXVECTOR3 axis(0, 0, 5);  // not unit: the helper normalises it
    D3DXMatrixRotationAxis(&raxis, &axis, h);
    D3DXMatrixRotationYawPitchRoll(&rypr, h, 0, 0);
    // Each case turns a basis vector a quarter turn the left-handed way: x takes +y to +z, y takes
    // +z to +x, z takes +x to +y, and yaw alone equals a turn about y.
    const Case cases[] = {
        {"x", rx, {0, 1, 0}, {0, 0, 1}},     {"y", ry, {0, 0, 1}, {1, 0, 0}},
        {"z", rz, {1, 0, 0}, {0, 1, 0}},     {"axis z", raxis, {1, 0, 0}, {0, 1, 0}},
        {"yaw", rypr, {0, 0, 1}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3DXVECTOR3 r;
        // TransformNormal uses only the upper 3x3, the rotation part.
        D3DXVec3TransformNormal(&r, &c.in, &c.m);
        ExpectNear(r, c.out);
    }

    // Yaw-pitch-roll = roll about z, then pitch about x, then yaw about y.
    D3DXMATRIX y, x, z, ypr;
    D3DXMatrixRotationY(&y, 0.3f);
    D3DXMatrixRotationX(&x, -0.7f);
    D3DXMatrixRotationZ(&z, 1.1f);
    D3DXMatrixRotationYawPitchRoll(&ypr, 0.3f, -0.7f, 1.1f);
    ExpectNear(ypr, z * x * y);
    D3DXVECTOR3 xAxis(1, 0, 0);
    // A unit x axis must give exactly RotationX, here with a negative angle.
    D3DXMatrixRotationAxis(&raxis, &xAxis, -0.7f);
    ExpectNear(raxis, x);
}

TEST(D3DXMath, QuaternionsAgreeWithMatrices) {
    D3DXVECTOR3 axis(1, 2, -0.5f);
    D3DXQUATERNION q1, q2, q12, back;
    // The axis (1, 2, -0.5) is not unit length; the matrix built from the quaternion must still
    // match RotationAxis given the same axis.
    D3DXQuaternionRotationAxis(&q1, &axis, 0.8f);
    D3DXQuaternionRotationYawPitchRoll(&q2, 0.3f, -0.7f, 1.1f);

    D3DXMATRIX m1, m2, m12, ax, ypr;
    D3DXMatrixRotationQuaternion(&m1, &q1);
    D3DXMatrixRotationAxis(&ax, &axis, 0.8f);
    ExpectNear(m1, ax);
    D3DXMatrixRotationQuaternion(&m2, &q2);
    D3DXMatrixRotationYawPitchRoll(&ypr, 0.3f, -0.7f, 1.1f);
    ExpectNear(m2, ypr);

    // Multiply(q1, q2) is q1's rotation followed by q2's.
    D3DXQuaternionMultiply(&q12, &q1, &q2);
    D3DXMatrixRotationQuaternion(&m12, &q12);
    // Quaternion order matches matrix order: with row vectors m1 * m2 also applies m1 first.
    ExpectNear(m12, m1 * m2);

    // Back from the matrix, including the branches for small traces.
    const float angles[] = {0.8f, 3.0f, -2.9f};
    // For a = 3.0 the trace of the rotation block is 1 + 2cos(3.0), about -0.98, reaching the
    // small-trace branches; axes along x, y and z each make a different diagonal element the
    // largest.
    const D3DXVECTOR3 axes[] = {{1, 2, -0.5f}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.1f, 0.2f, 1}};
    for (float a : angles)
        for (const D3DXVECTOR3& v : axes) {
            D3DXMATRIX m, m2b;
            D3DXMatrixRotationAxis(&m, &v, a);
            D3DXQuaternionRotationMatrix(&back, &m);
            D3DXMatrixRotationQuaternion(&m2b, &back);
            // q and -q are the same rotation, so the round trip is compared as matrices, not
            // quaternions.
            ExpectNear(m2b, m, 1e-4f);
        }
}

// A quaternion holds half the angle: turns of 0.2 and 1.4 about z give z = sin(0.1) and sin(0.7);
// the midpoint turn of 0.8 gives sin(0.4) and cos(0.4).
TEST(D3DXMath, SlerpEndpointsAndMidpoint) {
    D3DXVECTOR3 z(0, 0, 1);
    D3DXQUATERNION a, b, r;
    D3DXQuaternionRotationAxis(&a, &z, 0.2f);
    D3DXQuaternionRotationAxis(&b, &z, 1.4f);
    D3DXQuaternionSlerp(&r, &a, &b, 0);
    EXPECT_NEAR(r.z, a.z, kEps);
    EXPECT_NEAR(r.w, a.w, kEps);
    D3DXQuaternionSlerp(&r, &a, &b, 1);
    EXPECT_NEAR(r.z, b.z, kEps);
    EXPECT_NEAR(r.w, b.w, kEps);
    D3DXQuaternionSlerp(&r, &a, &b, 0.5f);
    EXPECT_NEAR(r.z, std::sin(0.4f), kEps);
    EXPECT_NEAR(r.w, std::cos(0.4f), kEps);

    // The shorter arc: -b is the same rotation as b.
    D3DXQUATERNION nb = -b;
    D3DXQuaternionSlerp(&r, &a, &nb, 0.5f);
    // The result may come back as the negated quaternion, so only magnitudes are compared.
    EXPECT_NEAR(std::fabs(r.z), std::sin(0.4f), kEps);
    EXPECT_NEAR(std::fabs(r.w), std::cos(0.4f), kEps);
    // Equal inputs do not divide by a zero sine.
    D3DXQuaternionSlerp(&r, &a, &a, 0.3f);
    EXPECT_NEAR(r.z, a.z, kEps);
    EXPECT_NEAR(r.w, a.w, kEps);
}

TEST(D3DXMath, ProjectionMatricesMapTheFrustumCorners) {
    // Near and far plane centres go to depth 0 and 1; the top of the field of
    // view at the near plane goes to y = 1.
    const float fov = D3DX_PI / 3, aspect = 1.5f, zn = 0.5f, zf = 100;
    D3DXMATRIX p;
    D3DXMatrixPerspectiveFovLH(&p, fov, aspect, zn, zf);
    ExpectNear(Transform({0, 0, zn}, p), {0, 0, 0});
    ExpectNear(Transform({0, 0, zf}, p), {0, 0, 1}, 1e-4f);
    float top = zn * std::tan(fov / 2);
    // top is 0.5 * tan(30 degrees), about 0.289; scaled by the aspect it reaches x = 1.
    ExpectNear(Transform({top * aspect, top, zn}, p), {1, 1, 0});

    D3DXMATRIX pw;
    // PerspectiveLH takes the near-plane width and height; these describe the same frustum as the
    // field-of-view form.
    D3DXMatrixPerspectiveLH(&pw, 2 * top * aspect, 2 * top, zn, zf);
    ExpectNear(pw, p);

    D3DXMATRIX rh;
    D3DXMatrixPerspectiveFovRH(&rh, fov, aspect, zn, zf);
    // The right-handed projection looks down -z, so the same planes sit at negative z.
    ExpectNear(Transform({0, 0, -zn}, rh), {0, 0, 0});
    ExpectNear(Transform({0, 0, -zf}, rh), {0, 0, 1}, 1e-4f);

    D3DXMATRIX o;
    // An 8 by 4 box from z 1 to 11 maps x / 4, y / 2 and (z - 1) / 10.
    D3DXMatrixOrthoLH(&o, 8, 4, 1, 11);
    ExpectNear(Transform({4, -2, 1}, o), {1, -1, 0});
    ExpectNear(Transform({-4, 2, 11}, o), {-1, 1, 1});

    D3DXMATRIX oc;
    // x 10..30 and y -5..15 map to -1..1 and z 2..4 to 0..1; the right-handed form below takes z
    // from -2 to -4.
    D3DXMatrixOrthoOffCenterLH(&oc, 10, 30, -5, 15, 2, 4);
    ExpectNear(Transform({10, -5, 2}, oc), {-1, -1, 0});
    ExpectNear(Transform({30, 15, 4}, oc), {1, 1, 1});
    D3DXMatrixOrthoOffCenterRH(&oc, 10, 30, -5, 15, 2, 4);
    ExpectNear(Transform({30, 15, -4}, oc), {1, 1, 1});
}

TEST(D3DXMath, LookAtPutsTheTargetOnThePositiveZAxis) {
    D3DXVECTOR3 eye(10, 5, 3), at(10, 15, 3), up(0, 0, 1);
    D3DXMATRIX v;
    // Looking along +y with +z up: view z is world y - 5 and view y is world z - 3, so the target
    // 10 ahead lands at (0, 0, 10).
    D3DXMatrixLookAtLH(&v, &eye, &at, &up);
    ExpectNear(Transform(eye, v), {0, 0, 0});
    ExpectNear(Transform(at, v), {0, 0, 10});
    ExpectNear(Transform({10, 5, 4}, v), {0, 1, 0});  // up stays up
    ExpectNear(Transform({11, 5, 3}, v),
               {-1, 0, 0});  // left-handed: +x of the world is to the left looking +y

    D3DXMatrixLookAtRH(&v, &eye, &at, &up);
    // Right-handed view space looks down -z, so the target sits at -10.
    ExpectNear(Transform(at, v), {0, 0, -10});
}

TEST(D3DXMath, ProjectAndUnprojectRoundTrip) {
    // Viewport at (100, 50), 640 by 480: its centre is (420, 290).
    D3DVIEWPORT9 vp = {100, 50, 640, 480, 0.0f, 1.0f};
    D3DXMATRIX proj, view, world;
    D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 4, 640.0f / 480.0f, 1, 1000);
    D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixTranslation(&world, 1, 2, 3);

    // (-1, -2, -3) cancels the world translation (1, 2, 3), giving the world origin.
    D3DXVECTOR3 s, origin(-1, -2, -3), back;
    D3DXVec3Project(&s, &origin, &vp, &proj, &view, &world);
    // The world origin lies on the view axis: the viewport's centre.
    EXPECT_NEAR(s.x, 100 + 320, 1e-3f);
    EXPECT_NEAR(s.y, 50 + 240, 1e-3f);

    D3DXVECTOR3 p(0.5f, -1.5f, 2);
    D3DXVec3Project(&s, &p, &vp, &proj, &view, &world);
    // World (1.5, 0.5, 5) is (1.5, 0.5, 15) seen from the eye; y grows downwards on screen.
    const float yScale = 1 / std::tan(D3DX_PI / 8), xScale = yScale * 480 / 640;
    EXPECT_NEAR(s.x, 100 + (1 + 1.5f * xScale / 15) * 320, 1e-3f);
    EXPECT_NEAR(s.y, 50 + (1 - 0.5f * yScale / 15) * 240, 1e-3f);
    ASSERT_NE(D3DXVec3Unproject(&back, &s, &vp, &proj, &view, &world), nullptr);
    ExpectNear(back, p, 1e-3f);

    D3DXMATRIX zero(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // An all-zero projection cannot be inverted, so Unproject is expected to return null.
    EXPECT_EQ(D3DXVec3Unproject(&back, &s, &vp, &zero, nullptr, nullptr), nullptr);
}

TEST(D3DXMath, SplinesPassThroughTheirControlPoints) {
    D3DXVECTOR3 p0(0, 0, 0), p1(1, 2, 0), p2(3, 3, 1), p3(4, 0, 2), r;
    D3DXVec3CatmullRom(&r, &p0, &p1, &p2, &p3, 0);
    ExpectNear(r, p1);
    D3DXVec3CatmullRom(&r, &p0, &p1, &p2, &p3, 1);
    ExpectNear(r, p2);
    // Midpoint: (-p0 + 9 p1 + 9 p2 - p3) / 16.
    D3DXVec3CatmullRom(&r, &p0, &p1, &p2, &p3, 0.5f);
    ExpectNear(r, (-1.0f * p0 + 9.0f * p1 + 9.0f * p2 - p3) / 16.0f);

    D3DXVECTOR3 t1(1, 0, 0), t2(0, 1, 0);
    D3DXVec3Hermite(&r, &p1, &t1, &p2, &t2, 0);
    ExpectNear(r, p1);
    D3DXVec3Hermite(&r, &p1, &t1, &p2, &t2, 1);
    ExpectNear(r, p2);
    // Midpoint: (p1 + p2) / 2 + (t1 - t2) / 8.
    D3DXVec3Hermite(&r, &p1, &t1, &p2, &t2, 0.5f);
    ExpectNear(r, (p1 + p2) * 0.5f + (t1 - t2) * 0.125f);
}

TEST(D3DXMath, PlanesFromPointsTransformAndIntersect) {
    D3DXPLANE p;
    D3DXVECTOR3 a(0, 0, 2), b(1, 0, 2), c(0, 1, 2);
    // (b - a) x (c - a) = (1,0,0) x (0,1,0) = (0,0,1), and d = -n . a = -2.
    D3DXPlaneFromPoints(&p, &a, &b, &c);
    EXPECT_NEAR(p.a, 0, kEps);
    EXPECT_NEAR(p.b, 0, kEps);
    EXPECT_NEAR(p.c, 1, kEps);
    EXPECT_NEAR(p.d, -2, kEps);

    D3DXVECTOR3 n(0, 0, -4), pt(1, 1, 3);
    // d = -n . pt = -(-4 * 3) = 12; normalising divides by |n| = 4, giving (0, 0, -1, 3), and q
    // then scores -1 + 3 = 2.
    D3DXPlaneFromPointNormal(&p, &pt, &n);
    EXPECT_FLOAT_EQ(p.d, 12);
    D3DXPlaneNormalize(&p, &p);
    EXPECT_NEAR(p.c, -1, kEps);
    EXPECT_NEAR(p.d, 3, kEps);
    D3DXVECTOR3 q(5, 5, 1);
    EXPECT_NEAR(D3DXPlaneDotCoord(&p, &q), 2, kEps);

    // A plane moves with the inverse transpose of the point transform.
    D3DXPLANE zplane(0, 0, 1, -2), moved;
    D3DXMATRIX m, inv;
    D3DXMatrixRotationX(&m, 0.6f);
    m._41 = 3;
    m._42 = -1;
    m._43 = 4;
    D3DXMatrixInverse(&inv, nullptr, &m);
    D3DXMatrixTranspose(&inv, &inv);
    D3DXPlaneTransform(&moved, &zplane, &inv);
    // (7, 9, 2) lies on z = 2 and (0, 0, 3) is one unit above it; a rotation keeps lengths, so
    // after m they stay at distance 0 and 1.
    D3DXVECTOR3 on = Transform({7, 9, 2}, m), above = Transform({0, 0, 3}, m);
    EXPECT_NEAR(D3DXPlaneDotCoord(&moved, &on), 0, 1e-4f);
    EXPECT_NEAR(D3DXPlaneDotCoord(&moved, &above), 1, 1e-4f);

    D3DXVECTOR3 hit, l1(1, 1, 0), l2(1, 1, 1), l3(5, 1, 0);
    // The line from l1 along (0, 0, 1) meets z = 2 at (1, 1, 2); l1 to l3 runs parallel to the
    // plane, so no hit is expected.
    ASSERT_NE(D3DXPlaneIntersectLine(&hit, &zplane, &l1, &l2), nullptr);
    ExpectNear(hit, {1, 1, 2});  // beyond the segment: the line is infinite
    EXPECT_EQ(D3DXPlaneIntersectLine(&hit, &zplane, &l1, &l3), nullptr);
}

TEST(D3DXMath, ReflectAndShadowMatrices) {
    // Mirror about z = 1, given unnormalised.
    D3DXPLANE plane(0, 0, 3, -3);
    D3DXMATRIX r;
    D3DXMatrixReflect(&r, &plane);
    ExpectNear(Transform({2, 3, 4}, r), {2, 3, -2});
    ExpectNear(r * r, Identity());

    // A directional light straight down flattens onto z = 0.
    D3DXVECTOR4 light(0, 0, 1, 0);
    D3DXPLANE ground(0, 0, 1, 0);
    D3DXMATRIX s;
    D3DXMatrixShadow(&s, &light, &ground);
    ExpectNear(Transform({2, 3, 4}, s), {2, 3, 0});
}

TEST(D3DXMath, TransformationAndDecompose) {
    D3DXVECTOR3 scaling(2, 3, 4), centre(1, 1, 0), trans(5, 6, 7), z(0, 0, 1);
    D3DXQUATERNION rot;
    D3DXQuaternionRotationAxis(&rot, &z, D3DX_PI / 2);
    D3DXMATRIX m;
    D3DXMatrixTransformation(&m, nullptr, nullptr, &scaling, &centre, &rot, &trans);
    // (1,0,0) scales to (2,0,0), turns about (1,1) to (2,2), then moves.
    ExpectNear(Transform({1, 0, 0}, m), {7, 8, 7});

    D3DXMATRIX a;
    // Uniform scaling 2 treats (1, 0, 0) like scaling (2, 3, 4) does, since y and z are zero.
    D3DXMatrixAffineTransformation(&a, 2, &centre, &rot, &trans);
    ExpectNear(Transform({1, 0, 0}, a), {7, 8, 7});

    D3DXVECTOR3 outS, outT;
    D3DXQUATERNION outR;
    D3DXMATRIX plain;
    // No rotation centre, so Decompose can hand back the same scaling, rotation and translation.
    D3DXMatrixTransformation(&plain, nullptr, nullptr, &scaling, nullptr, &rot, &trans);
    ASSERT_EQ(D3DXMatrixDecompose(&outS, &outR, &outT, &plain), S_OK);
    ExpectNear(outS, scaling);
    ExpectNear(outT, trans);
    // The recovered quaternion may be -rot, so only the dot product's magnitude must be 1.
    EXPECT_NEAR(std::fabs(D3DXQuaternionDot(&outR, &rot)), 1, kEps);

    D3DXMATRIX flat;
    D3DXMatrixScaling(&flat, 1, 0, 1);
    // A zero y scale leaves no rotation to recover; the call is expected to fail.
    EXPECT_EQ(D3DXMatrixDecompose(&outS, &outR, &outT, &flat), D3DERR_INVALIDCALL);
}

TEST(D3DXMath, ColourConversion) {
    struct Case {
        D3DXCOLOR c;
        DWORD argb;
    };
    const Case cases[] = {
        {{1, 0, 0, 1}, 0xffff0000u},
        {{0.5f, 0.25f, 2.0f, -1.0f}, 0x0080ffffu - 0x0000bf00u},  // 0.5->128, 0.25->64, clamps
        {{0.999f, 0.001f, 0.002f, 0.5f}, 0x80ff0001u},
    };
    EXPECT_EQ(cases[1].argb, 0x008040ffu);
    // Conversion rounds to nearest: 0.999 * 255 = 254.7 gives ff, 0.002 * 255 = 0.51 gives 01, and
    // 0.5 * 255 = 127.5 gives 80.
    for (const Case& c : cases) EXPECT_EQ((DWORD)c.c, c.argb) << std::hex << c.argb;

    // Each byte is divided by 255, so converting back gives the same DWORD.
    D3DXCOLOR from(0x80ff4000u);
    EXPECT_FLOAT_EQ(from.a, 128 / 255.0f);
    EXPECT_FLOAT_EQ(from.r, 1.0f);
    EXPECT_FLOAT_EQ(from.g, 64 / 255.0f);
    EXPECT_EQ((DWORD)from, 0x80ff4000u);

    D3DXCOLOR l, c1(0, 0, 0, 0), c2(1, 0.5f, 0.25f, 1);
    D3DXColorLerp(&l, &c1, &c2, 0.5f);
    EXPECT_EQ(l, D3DXCOLOR(0.5f, 0.25f, 0.125f, 0.5f));
}

TEST(D3DXMath, RayTriangleAndBounds) {
    D3DXVECTOR3 p0(0, 0, 0), p1(4, 0, 0), p2(0, 4, 0), pos(1, 2, 5), dir(0, 0, -2);
    float u = -1, v = -1, dist = -1;
    // The ray from (1, 2, 5) along -z meets z = 0 at (1, 2, 0), 5 units away, which is 2.5
    // direction lengths.
    ASSERT_TRUE(D3DXIntersectTri(&p0, &p1, &p2, &pos, &dir, &u, &v, &dist));
    EXPECT_NEAR(u, 0.25f, kEps);    // weight of p1
    EXPECT_NEAR(v, 0.5f, kEps);     // weight of p2
    EXPECT_NEAR(dist, 2.5f, kEps);  // in units of the direction's length
    D3DXVECTOR3 away(0, 0, 1), outside(3, 3, 5);
    // away points along +z, away from the triangle; outside at (3, 3) has weights 0.75 + 0.75 > 1.
    EXPECT_FALSE(D3DXIntersectTri(&p0, &p1, &p2, &pos, &away, &u, &v, &dist));
    EXPECT_FALSE(D3DXIntersectTri(&p0, &p1, &p2, &outside, &dir, &u, &v, &dist));

    // Positions inside 20-byte vertices.
    struct Vertex {
        D3DXVECTOR3 p;
        float uv[2];
    };
    const Vertex verts[] = {{{-1, 0, 0}, {}}, {{3, 0, 0}, {}}, {{1, 2, -2}, {}}, {{1, -2, 2}, {}}};
    D3DXVECTOR3 c, lo, hi;
    float radius = 0;
    // The stride lets the helper skip each vertex's two texture floats.
    ASSERT_EQ(D3DXComputeBoundingSphere(&verts[0].p, 4, sizeof(Vertex), &c, &radius), S_OK);
    ExpectNear(c, {1, 0, 0});
    // (1, 0, 0) is both the average of the four positions and the box centre; the farthest points
    // (1, 2, -2) and (1, -2, 2) lie sqrt(8) from it.
    EXPECT_NEAR(radius, 2 * std::sqrt(2.0f), kEps);
    ASSERT_EQ(D3DXComputeBoundingBox(&verts[0].p, 4, sizeof(Vertex), &lo, &hi), S_OK);
    ExpectNear(lo, {-1, -2, -2});
    ExpectNear(hi, {3, 2, 2});
    // A null position pointer is expected to be refused.
    EXPECT_EQ(D3DXComputeBoundingBox(nullptr, 4, sizeof(Vertex), &lo, &hi), D3DERR_INVALIDCALL);

    EXPECT_TRUE(D3DXSphereBoundProbe(&c, radius, &pos, &dir));
    // pos is sqrt(29), about 5.4, from the centre, outside the radius of 2.83, and away points off
    // from the sphere.
    EXPECT_FALSE(D3DXSphereBoundProbe(&c, radius, &pos, &away));
    EXPECT_TRUE(D3DXBoxBoundProbe(&lo, &hi, &pos, &dir));
    EXPECT_FALSE(D3DXBoxBoundProbe(&lo, &hi, &outside, &away));
}
