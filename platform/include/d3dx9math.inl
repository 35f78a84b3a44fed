// Inline operators of the D3DX math types (included by d3dx9math.h).
#pragma once

// ---- D3DXVECTOR2 ----
inline D3DXVECTOR2& D3DXVECTOR2::operator+=(const D3DXVECTOR2& v) {
    x += v.x;
    y += v.y;
    return *this;
}
inline D3DXVECTOR2& D3DXVECTOR2::operator-=(const D3DXVECTOR2& v) {
    x -= v.x;
    y -= v.y;
    return *this;
}
inline D3DXVECTOR2& D3DXVECTOR2::operator*=(FLOAT f) {
    x *= f;
    y *= f;
    return *this;
}
inline D3DXVECTOR2& D3DXVECTOR2::operator/=(FLOAT f) {
    FLOAT inv = 1.0f / f;
    x *= inv;
    y *= inv;
    return *this;
}
inline D3DXVECTOR2 D3DXVECTOR2::operator+() const { return *this; }
inline D3DXVECTOR2 D3DXVECTOR2::operator-() const { return D3DXVECTOR2(-x, -y); }
inline D3DXVECTOR2 D3DXVECTOR2::operator+(const D3DXVECTOR2& v) const {
    return D3DXVECTOR2(x + v.x, y + v.y);
}
inline D3DXVECTOR2 D3DXVECTOR2::operator-(const D3DXVECTOR2& v) const {
    return D3DXVECTOR2(x - v.x, y - v.y);
}
inline D3DXVECTOR2 D3DXVECTOR2::operator*(FLOAT f) const { return D3DXVECTOR2(x * f, y * f); }
inline D3DXVECTOR2 D3DXVECTOR2::operator/(FLOAT f) const {
    FLOAT inv = 1.0f / f;
    return D3DXVECTOR2(x * inv, y * inv);
}
inline D3DXVECTOR2 operator*(FLOAT f, const D3DXVECTOR2& v) { return D3DXVECTOR2(f * v.x, f * v.y); }
inline bool D3DXVECTOR2::operator==(const D3DXVECTOR2& v) const { return x == v.x && y == v.y; }
inline bool D3DXVECTOR2::operator!=(const D3DXVECTOR2& v) const { return !(*this == v); }

// ---- D3DXVECTOR3 ----
inline D3DXVECTOR3::D3DXVECTOR3(const FLOAT* f) {
    x = f[0];
    y = f[1];
    z = f[2];
}
inline D3DXVECTOR3::D3DXVECTOR3(const D3DVECTOR& v) {
    x = v.x;
    y = v.y;
    z = v.z;
}
inline D3DXVECTOR3::D3DXVECTOR3(FLOAT fx, FLOAT fy, FLOAT fz) {
    x = fx;
    y = fy;
    z = fz;
}
inline D3DXVECTOR3& D3DXVECTOR3::operator+=(const D3DXVECTOR3& v) {
    x += v.x;
    y += v.y;
    z += v.z;
    return *this;
}
inline D3DXVECTOR3& D3DXVECTOR3::operator-=(const D3DXVECTOR3& v) {
    x -= v.x;
    y -= v.y;
    z -= v.z;
    return *this;
}
inline D3DXVECTOR3& D3DXVECTOR3::operator*=(FLOAT f) {
    x *= f;
    y *= f;
    z *= f;
    return *this;
}
inline D3DXVECTOR3& D3DXVECTOR3::operator/=(FLOAT f) {
    FLOAT inv = 1.0f / f;
    x *= inv;
    y *= inv;
    z *= inv;
    return *this;
}
inline D3DXVECTOR3 D3DXVECTOR3::operator+() const { return *this; }
inline D3DXVECTOR3 D3DXVECTOR3::operator-() const { return D3DXVECTOR3(-x, -y, -z); }
inline D3DXVECTOR3 D3DXVECTOR3::operator+(const D3DXVECTOR3& v) const {
    return D3DXVECTOR3(x + v.x, y + v.y, z + v.z);
}
inline D3DXVECTOR3 D3DXVECTOR3::operator-(const D3DXVECTOR3& v) const {
    return D3DXVECTOR3(x - v.x, y - v.y, z - v.z);
}
inline D3DXVECTOR3 D3DXVECTOR3::operator*(FLOAT f) const { return D3DXVECTOR3(x * f, y * f, z * f); }
inline D3DXVECTOR3 D3DXVECTOR3::operator/(FLOAT f) const {
    FLOAT inv = 1.0f / f;
    return D3DXVECTOR3(x * inv, y * inv, z * inv);
}
inline D3DXVECTOR3 operator*(FLOAT f, const D3DXVECTOR3& v) { return D3DXVECTOR3(f * v.x, f * v.y, f * v.z); }
inline bool D3DXVECTOR3::operator==(const D3DXVECTOR3& v) const { return x == v.x && y == v.y && z == v.z; }
inline bool D3DXVECTOR3::operator!=(const D3DXVECTOR3& v) const { return !(*this == v); }

// ---- D3DXVECTOR4 ----
inline D3DXVECTOR4& D3DXVECTOR4::operator+=(const D3DXVECTOR4& v) {
    x += v.x;
    y += v.y;
    z += v.z;
    w += v.w;
    return *this;
}
inline D3DXVECTOR4& D3DXVECTOR4::operator-=(const D3DXVECTOR4& v) {
    x -= v.x;
    y -= v.y;
    z -= v.z;
    w -= v.w;
    return *this;
}
inline D3DXVECTOR4& D3DXVECTOR4::operator*=(FLOAT f) {
    x *= f;
    y *= f;
    z *= f;
    w *= f;
    return *this;
}
inline D3DXVECTOR4& D3DXVECTOR4::operator/=(FLOAT f) {
    FLOAT inv = 1.0f / f;
    x *= inv;
    y *= inv;
    z *= inv;
    w *= inv;
    return *this;
}
inline D3DXVECTOR4 D3DXVECTOR4::operator+() const { return *this; }
inline D3DXVECTOR4 D3DXVECTOR4::operator-() const { return D3DXVECTOR4(-x, -y, -z, -w); }
inline D3DXVECTOR4 D3DXVECTOR4::operator+(const D3DXVECTOR4& v) const {
    return D3DXVECTOR4(x + v.x, y + v.y, z + v.z, w + v.w);
}
inline D3DXVECTOR4 D3DXVECTOR4::operator-(const D3DXVECTOR4& v) const {
    return D3DXVECTOR4(x - v.x, y - v.y, z - v.z, w - v.w);
}
inline D3DXVECTOR4 D3DXVECTOR4::operator*(FLOAT f) const { return D3DXVECTOR4(x * f, y * f, z * f, w * f); }
inline D3DXVECTOR4 D3DXVECTOR4::operator/(FLOAT f) const {
    FLOAT inv = 1.0f / f;
    return D3DXVECTOR4(x * inv, y * inv, z * inv, w * inv);
}
inline D3DXVECTOR4 operator*(FLOAT f, const D3DXVECTOR4& v) {
    return D3DXVECTOR4(f * v.x, f * v.y, f * v.z, f * v.w);
}
inline bool D3DXVECTOR4::operator==(const D3DXVECTOR4& v) const {
    return x == v.x && y == v.y && z == v.z && w == v.w;
}
inline bool D3DXVECTOR4::operator!=(const D3DXVECTOR4& v) const { return !(*this == v); }

// ---- D3DXQUATERNION ----
inline D3DXQUATERNION& D3DXQUATERNION::operator+=(const D3DXQUATERNION& v) {
    x += v.x;
    y += v.y;
    z += v.z;
    w += v.w;
    return *this;
}
inline D3DXQUATERNION& D3DXQUATERNION::operator-=(const D3DXQUATERNION& v) {
    x -= v.x;
    y -= v.y;
    z -= v.z;
    w -= v.w;
    return *this;
}
inline D3DXQUATERNION& D3DXQUATERNION::operator*=(FLOAT f) {
    x *= f;
    y *= f;
    z *= f;
    w *= f;
    return *this;
}
inline D3DXQUATERNION& D3DXQUATERNION::operator/=(FLOAT f) {
    FLOAT inv = 1.0f / f;
    x *= inv;
    y *= inv;
    z *= inv;
    w *= inv;
    return *this;
}
inline D3DXQUATERNION D3DXQUATERNION::operator+() const { return *this; }
inline D3DXQUATERNION D3DXQUATERNION::operator-() const { return D3DXQUATERNION(-x, -y, -z, -w); }
inline D3DXQUATERNION D3DXQUATERNION::operator+(const D3DXQUATERNION& v) const {
    return D3DXQUATERNION(x + v.x, y + v.y, z + v.z, w + v.w);
}
inline D3DXQUATERNION D3DXQUATERNION::operator-(const D3DXQUATERNION& v) const {
    return D3DXQUATERNION(x - v.x, y - v.y, z - v.z, w - v.w);
}
inline D3DXQUATERNION D3DXQUATERNION::operator*(FLOAT f) const {
    return D3DXQUATERNION(x * f, y * f, z * f, w * f);
}
inline D3DXQUATERNION D3DXQUATERNION::operator/(FLOAT f) const {
    FLOAT inv = 1.0f / f;
    return D3DXQUATERNION(x * inv, y * inv, z * inv, w * inv);
}
inline D3DXQUATERNION operator*(FLOAT f, const D3DXQUATERNION& v) {
    return D3DXQUATERNION(f * v.x, f * v.y, f * v.z, f * v.w);
}
inline bool D3DXQUATERNION::operator==(const D3DXQUATERNION& v) const {
    return x == v.x && y == v.y && z == v.z && w == v.w;
}
inline bool D3DXQUATERNION::operator!=(const D3DXQUATERNION& v) const { return !(*this == v); }

inline D3DXQUATERNION& D3DXQUATERNION::operator*=(const D3DXQUATERNION& q) {
    D3DXQuaternionMultiply(this, this, &q);
    return *this;
}
inline D3DXQUATERNION D3DXQUATERNION::operator*(const D3DXQUATERNION& q) const {
    D3DXQUATERNION r;
    D3DXQuaternionMultiply(&r, this, &q);
    return r;
}

// ---- D3DXPLANE ----
inline D3DXPLANE& D3DXPLANE::operator*=(FLOAT f) {
    a *= f;
    b *= f;
    c *= f;
    d *= f;
    return *this;
}
inline D3DXPLANE& D3DXPLANE::operator/=(FLOAT f) {
    FLOAT inv = 1.0f / f;
    a *= inv;
    b *= inv;
    c *= inv;
    d *= inv;
    return *this;
}
inline D3DXPLANE D3DXPLANE::operator+() const { return *this; }
inline D3DXPLANE D3DXPLANE::operator-() const { return D3DXPLANE(-a, -b, -c, -d); }
inline D3DXPLANE D3DXPLANE::operator*(FLOAT f) const { return D3DXPLANE(a * f, b * f, c * f, d * f); }
inline D3DXPLANE D3DXPLANE::operator/(FLOAT f) const {
    FLOAT inv = 1.0f / f;
    return D3DXPLANE(a * inv, b * inv, c * inv, d * inv);
}
inline D3DXPLANE operator*(FLOAT f, const D3DXPLANE& v) {
    return D3DXPLANE(f * v.a, f * v.b, f * v.c, f * v.d);
}
inline bool D3DXPLANE::operator==(const D3DXPLANE& v) const {
    return a == v.a && b == v.b && c == v.c && d == v.d;
}
inline bool D3DXPLANE::operator!=(const D3DXPLANE& v) const { return !(*this == v); }

// ---- D3DXCOLOR ----
inline D3DXCOLOR& D3DXCOLOR::operator+=(const D3DXCOLOR& v) {
    r += v.r;
    g += v.g;
    b += v.b;
    a += v.a;
    return *this;
}
inline D3DXCOLOR& D3DXCOLOR::operator-=(const D3DXCOLOR& v) {
    r -= v.r;
    g -= v.g;
    b -= v.b;
    a -= v.a;
    return *this;
}
inline D3DXCOLOR& D3DXCOLOR::operator*=(FLOAT f) {
    r *= f;
    g *= f;
    b *= f;
    a *= f;
    return *this;
}
inline D3DXCOLOR& D3DXCOLOR::operator/=(FLOAT f) {
    FLOAT inv = 1.0f / f;
    r *= inv;
    g *= inv;
    b *= inv;
    a *= inv;
    return *this;
}
inline D3DXCOLOR D3DXCOLOR::operator+() const { return *this; }
inline D3DXCOLOR D3DXCOLOR::operator-() const { return D3DXCOLOR(-r, -g, -b, -a); }
inline D3DXCOLOR D3DXCOLOR::operator+(const D3DXCOLOR& v) const {
    return D3DXCOLOR(r + v.r, g + v.g, b + v.b, a + v.a);
}
inline D3DXCOLOR D3DXCOLOR::operator-(const D3DXCOLOR& v) const {
    return D3DXCOLOR(r - v.r, g - v.g, b - v.b, a - v.a);
}
inline D3DXCOLOR D3DXCOLOR::operator*(FLOAT f) const { return D3DXCOLOR(r * f, g * f, b * f, a * f); }
inline D3DXCOLOR D3DXCOLOR::operator/(FLOAT f) const {
    FLOAT inv = 1.0f / f;
    return D3DXCOLOR(r * inv, g * inv, b * inv, a * inv);
}
inline D3DXCOLOR operator*(FLOAT f, const D3DXCOLOR& v) {
    return D3DXCOLOR(f * v.r, f * v.g, f * v.b, f * v.a);
}
inline bool D3DXCOLOR::operator==(const D3DXCOLOR& v) const {
    return r == v.r && g == v.g && b == v.b && a == v.a;
}
inline bool D3DXCOLOR::operator!=(const D3DXCOLOR& v) const { return !(*this == v); }

inline D3DXCOLOR::D3DXCOLOR(DWORD argb) {
    const FLOAT k = 1.0f / 255.0f;
    r = k * (FLOAT)((argb >> 16) & 0xff);
    g = k * (FLOAT)((argb >> 8) & 0xff);
    b = k * (FLOAT)(argb & 0xff);
    a = k * (FLOAT)((argb >> 24) & 0xff);
}

namespace qf_d3dx_detail {
// One channel to a byte: saturate at the ends, round to nearest in between.
inline DWORD ColorChannelToByte(FLOAT v) {
    if (v >= 1.0f) return 0xff;
    if (v <= 0.0f) return 0;
    return (DWORD)(v * 255.0f + 0.5f);
}
}  // namespace qf_d3dx_detail

inline D3DXCOLOR::operator DWORD() const {
    using qf_d3dx_detail::ColorChannelToByte;
    return (ColorChannelToByte(a) << 24) | (ColorChannelToByte(r) << 16) | (ColorChannelToByte(g) << 8) |
           ColorChannelToByte(b);
}

// ---- D3DXMATRIX ----
inline D3DXMATRIX::D3DXMATRIX(const FLOAT* f) {
    for (int i = 0; i < 16; ++i) (&_11)[i] = f[i];
}
inline D3DXMATRIX::D3DXMATRIX(const D3DMATRIX& mat) : D3DMATRIX(mat) {}
inline D3DXMATRIX::D3DXMATRIX(FLOAT f11, FLOAT f12, FLOAT f13, FLOAT f14, FLOAT f21, FLOAT f22, FLOAT f23,
                              FLOAT f24, FLOAT f31, FLOAT f32, FLOAT f33, FLOAT f34, FLOAT f41, FLOAT f42,
                              FLOAT f43, FLOAT f44) {
    _11 = f11;
    _12 = f12;
    _13 = f13;
    _14 = f14;
    _21 = f21;
    _22 = f22;
    _23 = f23;
    _24 = f24;
    _31 = f31;
    _32 = f32;
    _33 = f33;
    _34 = f34;
    _41 = f41;
    _42 = f42;
    _43 = f43;
    _44 = f44;
}
inline D3DXMATRIX& D3DXMATRIX::operator*=(const D3DXMATRIX& mat) {
    D3DXMatrixMultiply(this, this, &mat);
    return *this;
}
inline D3DXMATRIX& D3DXMATRIX::operator+=(const D3DXMATRIX& mat) {
    for (int i = 0; i < 16; ++i) (&_11)[i] += (&mat._11)[i];
    return *this;
}
inline D3DXMATRIX& D3DXMATRIX::operator-=(const D3DXMATRIX& mat) {
    for (int i = 0; i < 16; ++i) (&_11)[i] -= (&mat._11)[i];
    return *this;
}
inline D3DXMATRIX& D3DXMATRIX::operator*=(FLOAT f) {
    for (int i = 0; i < 16; ++i) (&_11)[i] *= f;
    return *this;
}
inline D3DXMATRIX& D3DXMATRIX::operator/=(FLOAT f) {
    FLOAT inv = 1.0f / f;
    return *this *= inv;
}
inline D3DXMATRIX D3DXMATRIX::operator+() const { return *this; }
inline D3DXMATRIX D3DXMATRIX::operator-() const {
    D3DXMATRIX r(*this);
    return r *= -1.0f;
}
inline D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& mat) const {
    D3DXMATRIX r;
    D3DXMatrixMultiply(&r, this, &mat);
    return r;
}
inline D3DXMATRIX D3DXMATRIX::operator+(const D3DXMATRIX& mat) const {
    D3DXMATRIX r(*this);
    return r += mat;
}
inline D3DXMATRIX D3DXMATRIX::operator-(const D3DXMATRIX& mat) const {
    D3DXMATRIX r(*this);
    return r -= mat;
}
inline D3DXMATRIX D3DXMATRIX::operator*(FLOAT f) const {
    D3DXMATRIX r(*this);
    return r *= f;
}
inline D3DXMATRIX D3DXMATRIX::operator/(FLOAT f) const {
    D3DXMATRIX r(*this);
    return r /= f;
}
inline D3DXMATRIX operator*(FLOAT f, const D3DXMATRIX& mat) { return mat * f; }
inline bool D3DXMATRIX::operator==(const D3DXMATRIX& mat) const {
    for (int i = 0; i < 16; ++i)
        if ((&_11)[i] != (&mat._11)[i]) return false;
    return true;
}
inline bool D3DXMATRIX::operator!=(const D3DXMATRIX& mat) const { return !(*this == mat); }
