// Small vector and matrix helpers for the valley generator. Matrices follow the
// scene files' convention: row-major 4x4, applied to row vectors (v * M), the
// translation in the last row.
#pragma once

#include <cmath>

namespace valley {

// A vector of length up to 1e-20 has no direction; the result is then the up axis (0, 0, 1) rather
// than a division by zero.
constexpr float kPi = 3.14159265358979f;

struct Vec3 {
    float x = 0, y = 0, z = 0;
    Vec3() = default;
    Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    Vec3 operator-() const { return {-x, -y, -z}; }
    Vec3& operator+=(const Vec3& o) { x += o.x; y += o.y; z += o.z; return *this; }
};

inline float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(const Vec3& a) { return std::sqrt(Dot(a, a)); }
inline Vec3 Normalize(const Vec3& a) {
    float l = Length(a);
    return l > 1e-20f ? a * (1.0f / l) : Vec3(0, 0, 1);
}
inline Vec3 Lerp(const Vec3& a, const Vec3& b, float t) { return a + (b - a) * t; }
inline float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline float Saturate(float v) { return Clamp(v, 0.0f, 1.0f); }
// Cubic ease from 0 at e0 to 1 at e1, clamped outside that range: Smoothstep(0, 10, 2.5) has t =
// 0.25 and gives 0.0625 * 2.5 = 0.15625.
inline float Smoothstep(float e0, float e1, float x) {
    float t = Saturate((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
inline float Mix(float a, float b, float t) { return a + (b - a) * t; }

struct Mat4 {
    // Starts as the identity, so a default-constructed matrix and Identity() are the same.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static Mat4 Identity() { return Mat4(); }
    static Mat4 Translation(const Vec3& t) {
        Mat4 r;
        r.m[12] = t.x; r.m[13] = t.y; r.m[14] = t.z;
        return r;
    }
    // Rows are the images of the local axes, then the position.
    static Mat4 FromAxes(const Vec3& x, const Vec3& y, const Vec3& z, const Vec3& p) {
        Mat4 r;
        r.m[0] = x.x; r.m[1] = x.y; r.m[2] = x.z; r.m[3] = 0;
        r.m[4] = y.x; r.m[5] = y.y; r.m[6] = y.z; r.m[7] = 0;
        r.m[8] = z.x; r.m[9] = z.y; r.m[10] = z.z; r.m[11] = 0;
        r.m[12] = p.x; r.m[13] = p.y; r.m[14] = p.z; r.m[15] = 1;
        return r;
    }
    static Mat4 RotationZ(float a) {
        // With row vectors the first row is where local x goes: a = kPi / 2 sends x to (0, 1, 0)
        // and y to (-1, 0, 0), a counterclockwise turn seen from +z.
        float c = std::cos(a), s = std::sin(a);
        return FromAxes({c, s, 0}, {-s, c, 0}, {0, 0, 1}, {0, 0, 0});
    }
    static Mat4 Scale(float s) { return FromAxes({s, 0, 0}, {0, s, 0}, {0, 0, s}, {0, 0, 0}); }

    // Plain row-by-column product; since points are multiplied on the left, (A * B) applies A
    // first and B second.
    Mat4 operator*(const Mat4& b) const {
        Mat4 r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                float s = 0;
                for (int k = 0; k < 4; ++k) s += m[i * 4 + k] * b.m[k * 4 + j];
                r.m[i * 4 + j] = s;
            }
        return r;
    }
    Vec3 TransformPoint(const Vec3& v) const {
        // Treats the matrix as affine: the fourth column is never read, so there is no perspective
        // divide.
        return {v.x * m[0] + v.y * m[4] + v.z * m[8] + m[12], v.x * m[1] + v.y * m[5] + v.z * m[9] + m[13],
                v.x * m[2] + v.y * m[6] + v.z * m[10] + m[14]};
    }
    // Same as TransformPoint without the last row, for directions and offsets.
    Vec3 TransformVector(const Vec3& v) const {
        return {v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
                v.x * m[2] + v.y * m[6] + v.z * m[10]};
    }
    Vec3 Row(int i) const { return {m[i * 4], m[i * 4 + 1], m[i * 4 + 2]}; }
    Vec3 Position() const { return Row(3); }
};

// Rigid inverse (rotation + translation, also works for mirrored bases).
inline Mat4 InverseRigid(const Mat4& a) {
    Vec3 x = a.Row(0), y = a.Row(1), z = a.Row(2), p = a.Row(3);
    // The inverse of an orthonormal 3x3 block is its transpose.
    Mat4 r = Mat4::FromAxes({x.x, y.x, z.x}, {x.y, y.y, z.y}, {x.z, y.z, z.z}, {0, 0, 0});
    // Dotting p with each axis gives the old position in local coordinates, and negating it undoes
    // the move; for a = Translation(5, 0, 0) this gives r.m[12] = -5.
    Vec3 t = r.TransformVector(p);
    r.m[12] = -t.x; r.m[13] = -t.y; r.m[14] = -t.z;
    return r;
}

// Object placement: local z up, turned by `yaw` about world z, uniformly scaled.
inline Mat4 Placement(const Vec3& pos, float yaw, float scale = 1.0f) {
    // Scale comes first, then the turn; both leave the last row zero, so the position written
    // there afterwards is the whole translation. With yaw kPi / 2 and scale 2, local x maps to (0,
    // 2, 0) before the offset.
    Mat4 r = Mat4::Scale(scale) * Mat4::RotationZ(yaw);
    r.m[12] = pos.x; r.m[13] = pos.y; r.m[14] = pos.z;
    return r;
}

}  // namespace valley
