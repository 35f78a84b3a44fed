// Matrix and quaternion helpers of the D3DX math library. Matrices follow the
// Direct3D row-vector convention: v' = v x M, and A x B applies A first.
#include <d3dx9math.h>

#include <cmath>

namespace {
// Arguments run row by row (_11.._14, then _21...), so the last four form the translation row.
D3DXMATRIX MakeIdentity() { return D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1); }

// The translation row is taken from v; a null v leaves the identity.
D3DXMATRIX Translation(const D3DXVECTOR3* v) {
    D3DXMATRIX m = MakeIdentity();
    if (v) {
        m._41 = v->x;
        m._42 = v->y;
        m._43 = v->z;
    }
    return m;
}
}  // namespace

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* pOut) {
    *pOut = MakeIdentity();
    return pOut;
}

// Element-wise exact comparison, so a matrix off only by rounding is not reported as identity.
BOOL D3DXMatrixIsIdentity(const D3DXMATRIX* pM) { return *pM == MakeIdentity() ? TRUE : FALSE; }

namespace {
// Cofactor expansion in double precision; fills the adjugate when asked.
double Determinant4(const D3DXMATRIX& m, double adj[16]) {
    // The sixteen floats are read row by row starting at _11, so a[4*r+c] is row r, column c.
    const FLOAT* a = &m._11;
    double inv[16];
    // Each entry is a cofactor already placed at its transposed index, so inv ends up as the
    // adjugate; the products are formed in double so the cancellation between the six terms loses
    // less precision.
    inv[0] = (double)a[5] * a[10] * a[15] - (double)a[5] * a[11] * a[14] - (double)a[9] * a[6] * a[15] +
             (double)a[9] * a[7] * a[14] + (double)a[13] * a[6] * a[11] - (double)a[13] * a[7] * a[10];
    inv[4] = -(double)a[4] * a[10] * a[15] + (double)a[4] * a[11] * a[14] + (double)a[8] * a[6] * a[15] -
             (double)a[8] * a[7] * a[14] - (double)a[12] * a[6] * a[11] + (double)a[12] * a[7] * a[10];
    inv[8] = (double)a[4] * a[9] * a[15] - (double)a[4] * a[11] * a[13] - (double)a[8] * a[5] * a[15] +
             (double)a[8] * a[7] * a[13] + (double)a[12] * a[5] * a[11] - (double)a[12] * a[7] * a[9];
    inv[12] = -(double)a[4] * a[9] * a[14] + (double)a[4] * a[10] * a[13] + (double)a[8] * a[5] * a[14] -
              (double)a[8] * a[6] * a[13] - (double)a[12] * a[5] * a[10] + (double)a[12] * a[6] * a[9];
    inv[1] = -(double)a[1] * a[10] * a[15] + (double)a[1] * a[11] * a[14] + (double)a[9] * a[2] * a[15] -
             (double)a[9] * a[3] * a[14] - (double)a[13] * a[2] * a[11] + (double)a[13] * a[3] * a[10];
    inv[5] = (double)a[0] * a[10] * a[15] - (double)a[0] * a[11] * a[14] - (double)a[8] * a[2] * a[15] +
             (double)a[8] * a[3] * a[14] + (double)a[12] * a[2] * a[11] - (double)a[12] * a[3] * a[10];
    inv[9] = -(double)a[0] * a[9] * a[15] + (double)a[0] * a[11] * a[13] + (double)a[8] * a[1] * a[15] -
             (double)a[8] * a[3] * a[13] - (double)a[12] * a[1] * a[11] + (double)a[12] * a[3] * a[9];
    inv[13] = (double)a[0] * a[9] * a[14] - (double)a[0] * a[10] * a[13] - (double)a[8] * a[1] * a[14] +
              (double)a[8] * a[2] * a[13] + (double)a[12] * a[1] * a[10] - (double)a[12] * a[2] * a[9];
    inv[2] = (double)a[1] * a[6] * a[15] - (double)a[1] * a[7] * a[14] - (double)a[5] * a[2] * a[15] +
             (double)a[5] * a[3] * a[14] + (double)a[13] * a[2] * a[7] - (double)a[13] * a[3] * a[6];
    inv[6] = -(double)a[0] * a[6] * a[15] + (double)a[0] * a[7] * a[14] + (double)a[4] * a[2] * a[15] -
             (double)a[4] * a[3] * a[14] - (double)a[12] * a[2] * a[7] + (double)a[12] * a[3] * a[6];
    inv[10] = (double)a[0] * a[5] * a[15] - (double)a[0] * a[7] * a[13] - (double)a[4] * a[1] * a[15] +
              (double)a[4] * a[3] * a[13] + (double)a[12] * a[1] * a[7] - (double)a[12] * a[3] * a[5];
    inv[14] = -(double)a[0] * a[5] * a[14] + (double)a[0] * a[6] * a[13] + (double)a[4] * a[1] * a[14] -
              (double)a[4] * a[2] * a[13] - (double)a[12] * a[1] * a[6] + (double)a[12] * a[2] * a[5];
    inv[3] = -(double)a[1] * a[6] * a[11] + (double)a[1] * a[7] * a[10] + (double)a[5] * a[2] * a[11] -
             (double)a[5] * a[3] * a[10] - (double)a[9] * a[2] * a[7] + (double)a[9] * a[3] * a[6];
    inv[7] = (double)a[0] * a[6] * a[11] - (double)a[0] * a[7] * a[10] - (double)a[4] * a[2] * a[11] +
             (double)a[4] * a[3] * a[10] + (double)a[8] * a[2] * a[7] - (double)a[8] * a[3] * a[6];
    inv[11] = -(double)a[0] * a[5] * a[11] + (double)a[0] * a[7] * a[9] + (double)a[4] * a[1] * a[11] -
              (double)a[4] * a[3] * a[9] - (double)a[8] * a[1] * a[7] + (double)a[8] * a[3] * a[5];
    inv[15] = (double)a[0] * a[5] * a[10] - (double)a[0] * a[6] * a[9] - (double)a[4] * a[1] * a[10] +
              (double)a[4] * a[2] * a[9] + (double)a[8] * a[1] * a[6] - (double)a[8] * a[2] * a[5];
    if (adj) {
        for (int i = 0; i < 16; ++i) adj[i] = inv[i];
    }
    // Row 0 of m dotted with column 0 of the adjugate is the determinant expanded along the first
    // row.
    return a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
}
}  // namespace

// The double result is narrowed to float only at the end.
FLOAT D3DXMatrixDeterminant(const D3DXMATRIX* pM) { return (FLOAT)Determinant4(*pM, nullptr); }

D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* pOut, FLOAT* pDeterminant, const D3DXMATRIX* pM) {
    double adj[16];
    double det = Determinant4(*pM, adj);
    if (pDeterminant) *pDeterminant = (FLOAT)det;
    // A zero or non-finite determinant returns null and leaves pOut untouched, although
    // pDeterminant has already been written.
    if (det == 0.0 || !std::isfinite(det)) return nullptr;
    double inv = 1.0 / det;
    FLOAT* o = &pOut->_11;
    // Adjugate divided by the determinant; diag(2,2,2,1) has determinant 8 and comes out as
    // diag(0.5,0.5,0.5,1).
    for (int i = 0; i < 16; ++i) o[i] = (FLOAT)(adj[i] * inv);
    return pOut;
}

D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM) {
    // Building into a temporary lets pOut and pM be the same matrix.
    D3DXMATRIX t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t.m[r][c] = pM->m[c][r];
    *pOut = t;
    return pOut;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2) {
    // The temporary lets pOut alias either input, which D3DXMatrixRotationYawPitchRoll and
    // D3DXMatrixMultiplyTranspose rely on.
    D3DXMATRIX t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t.m[r][c] = pM1->m[r][0] * pM2->m[0][c] + pM1->m[r][1] * pM2->m[1][c] +
                        pM1->m[r][2] * pM2->m[2][c] + pM1->m[r][3] * pM2->m[3][c];
    *pOut = t;
    return pOut;
}

// The result is the transpose of M1 x M2, not the product of the transposes in the same order.
D3DXMATRIX* D3DXMatrixMultiplyTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2) {
    D3DXMatrixMultiply(pOut, pM1, pM2);
    return D3DXMatrixTranspose(pOut, pOut);
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* pOut, FLOAT sx, FLOAT sy, FLOAT sz) {
    *pOut = D3DXMATRIX(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1);
    return pOut;
}

D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* pOut, FLOAT x, FLOAT y, FLOAT z) {
    *pOut = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1);
    return pOut;
}

// With row vectors, (0,1,0) times the 90-degree matrix picks row two, (0,c,s) = (0,0,1), so +y
// turns to +z.
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* pOut, FLOAT angle) {
    FLOAT s = std::sin(angle), c = std::cos(angle);
    *pOut = D3DXMATRIX(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
    return pOut;
}

D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* pOut, FLOAT angle) {
    FLOAT s = std::sin(angle), c = std::cos(angle);
    *pOut = D3DXMATRIX(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
    return pOut;
}

D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* pOut, FLOAT angle) {
    FLOAT s = std::sin(angle), c = std::cos(angle);
    *pOut = D3DXMATRIX(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return pOut;
}

// Built on a normalized copy of the axis, so the axis length does not scale the result; t = 1 -
// cos weighs the part of each vector along the axis.
D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* pOut, const D3DXVECTOR3* pV, FLOAT angle) {
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, pV);
    FLOAT s = std::sin(angle), c = std::cos(angle), t = 1.0f - c;
    *pOut = D3DXMATRIX(t * n.x * n.x + c, t * n.x * n.y + s * n.z, t * n.x * n.z - s * n.y, 0,
                       t * n.x * n.y - s * n.z, t * n.y * n.y + c, t * n.y * n.z + s * n.x, 0,
                       t * n.x * n.z + s * n.y, t * n.y * n.z - s * n.x, t * n.z * n.z + c, 0, 0, 0, 0, 1);
    return pOut;
}

// The diagonal terms rely on x*x + y*y + z*z + w*w = 1, so a unit quaternion is expected;
// (0,0,0.7071,0.7071) gives first row (0,1,0), turning +x to +y.
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* pOut, const D3DXQUATERNION* pQ) {
    FLOAT x = pQ->x, y = pQ->y, z = pQ->z, w = pQ->w;
    *pOut = D3DXMATRIX(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
                       2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
                       2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0, 0, 0, 0, 1);
    return pOut;
}

// The product Z x X x Y applies roll first, then pitch, then yaw.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* pOut, FLOAT yaw, FLOAT pitch, FLOAT roll) {
    D3DXMATRIX z, x, y;
    D3DXMatrixRotationZ(&z, roll);
    D3DXMatrixRotationX(&x, pitch);
    D3DXMatrixRotationY(&y, yaw);
    D3DXMatrixMultiply(pOut, &z, &x);
    return D3DXMatrixMultiply(pOut, pOut, &y);
}

// Factors are appended in turn, each applying after those before it: move the scaling center to
// the origin, undo the scaling rotation, scale, redo the rotation, move back, then rotate about
// the rotation center and finally translate. A null argument drops its factors.
D3DXMATRIX* D3DXMatrixTransformation(D3DXMATRIX* pOut, const D3DXVECTOR3* pScalingCenter,
                                     const D3DXQUATERNION* pScalingRotation, const D3DXVECTOR3* pScaling,
                                     const D3DXVECTOR3* pRotationCenter, const D3DXQUATERNION* pRotation,
                                     const D3DXVECTOR3* pTranslation) {
    D3DXMATRIX m = MakeIdentity();
    if (pScalingCenter) {
        D3DXMATRIX t;
        D3DXMatrixTranslation(&t, -pScalingCenter->x, -pScalingCenter->y, -pScalingCenter->z);
        m *= t;
    }
    D3DXMATRIX sr = MakeIdentity(), srInv = MakeIdentity();
    if (pScalingRotation) {
        D3DXMatrixRotationQuaternion(&sr, pScalingRotation);
        // For a unit quaternion the rotation matrix is orthonormal, so its transpose is its
        // inverse.
        D3DXMatrixTranspose(&srInv, &sr);
    }
    // Without a scaling rotation both sr and srInv stay identity, so these products change
    // nothing.
    m *= srInv;
    if (pScaling) {
        D3DXMATRIX s;
        D3DXMatrixScaling(&s, pScaling->x, pScaling->y, pScaling->z);
        m *= s;
    }
    m *= sr;
    if (pScalingCenter) m *= Translation(pScalingCenter);
    if (pRotationCenter) {
        D3DXMATRIX t;
        D3DXMatrixTranslation(&t, -pRotationCenter->x, -pRotationCenter->y, -pRotationCenter->z);
        m *= t;
    }
    if (pRotation) {
        D3DXMATRIX r;
        D3DXMatrixRotationQuaternion(&r, pRotation);
        m *= r;
    }
    if (pRotationCenter) m *= Translation(pRotationCenter);
    if (pTranslation) m *= Translation(pTranslation);
    *pOut = m;
    return pOut;
}

D3DXMATRIX* D3DXMatrixAffineTransformation(D3DXMATRIX* pOut, FLOAT Scaling,
                                           const D3DXVECTOR3* pRotationCenter,
                                           const D3DXQUATERNION* pRotation, const D3DXVECTOR3* pTranslation) {
    D3DXVECTOR3 s(Scaling, Scaling, Scaling);
    // A uniform scale about the origin, with no scaling center or scaling rotation.
    return D3DXMatrixTransformation(pOut, nullptr, nullptr, &s, pRotationCenter, pRotation, pTranslation);
}

// Scale comes from the lengths of the first three rows, translation from the fourth row, and
// rotation from the rows divided by their lengths; rows (2,0,0),(0,3,0),(0,0,4) give scale (2,3,4)
// and the identity quaternion.
HRESULT D3DXMatrixDecompose(D3DXVECTOR3* pOutScale, D3DXQUATERNION* pOutRotation,
                            D3DXVECTOR3* pOutTranslation, const D3DXMATRIX* pM) {
    if (!pOutScale || !pOutRotation || !pOutTranslation || !pM) return D3DERR_INVALIDCALL;
    D3DXVECTOR3 rows[3] = {D3DXVECTOR3(pM->_11, pM->_12, pM->_13), D3DXVECTOR3(pM->_21, pM->_22, pM->_23),
                           D3DXVECTOR3(pM->_31, pM->_32, pM->_33)};
    D3DXVECTOR3 scale(D3DXVec3Length(&rows[0]), D3DXVec3Length(&rows[1]), D3DXVec3Length(&rows[2]));
    *pOutTranslation = D3DXVECTOR3(pM->_41, pM->_42, pM->_43);
    *pOutScale = scale;
    // Scale and translation are already written when a zero-length row fails the call; the
    // rotation is left unwritten.
    if (scale.x == 0.0f || scale.y == 0.0f || scale.z == 0.0f) return D3DERR_INVALIDCALL;
    // Dividing each row by its length leaves the pure rotation D3DXQuaternionRotationMatrix
    // expects.
    D3DXMATRIX r(rows[0].x / scale.x, rows[0].y / scale.x, rows[0].z / scale.x, 0, rows[1].x / scale.y,
                 rows[1].y / scale.y, rows[1].z / scale.y, 0, rows[2].x / scale.z, rows[2].y / scale.z,
                 rows[2].z / scale.z, 0, 0, 0, 0, 1);
    D3DXQuaternionRotationMatrix(pOutRotation, &r);
    return S_OK;
}

namespace {
// View matrix from the camera's three axes (rows of the rotation's transpose).
D3DXMATRIX ViewFromAxes(const D3DXVECTOR3& xa, const D3DXVECTOR3& ya, const D3DXVECTOR3& za,
                        const D3DXVECTOR3& eye) {
    // The axes go in as columns, so the upper 3x3 is the transpose of the camera's rotation; the
    // last row holds minus each axis dotted with the eye, which sends the eye to the origin.
    return D3DXMATRIX(xa.x, ya.x, za.x, 0, xa.y, ya.y, za.y, 0, xa.z, ya.z, za.z, 0, -D3DXVec3Dot(&xa, &eye),
                      -D3DXVec3Dot(&ya, &eye), -D3DXVec3Dot(&za, &eye), 1);
}
}  // namespace

D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt,
                               const D3DXVECTOR3* pUp) {
    // Forward runs from eye to target, right is up x forward and the true up is forward x right,
    // so the three axes are orthonormal even when pUp is not perpendicular to the view. Eye at the
    // origin, target (0,0,1) and up (0,1,0) give the identity.
    D3DXVECTOR3 za = *pAt - *pEye, xa, ya;
    D3DXVec3Normalize(&za, &za);
    D3DXVec3Cross(&xa, pUp, &za);
    D3DXVec3Normalize(&xa, &xa);
    D3DXVec3Cross(&ya, &za, &xa);
    *pOut = ViewFromAxes(xa, ya, za, *pEye);
    return pOut;
}

D3DXMATRIX* D3DXMatrixLookAtRH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt,
                               const D3DXVECTOR3* pUp) {
    // Forward is reversed to eye minus target, so the camera looks down its own -z.
    D3DXVECTOR3 za = *pEye - *pAt, xa, ya;
    D3DXVec3Normalize(&za, &za);
    D3DXVec3Cross(&xa, pUp, &za);
    D3DXVec3Normalize(&xa, &xa);
    D3DXVec3Cross(&ya, &za, &xa);
    *pOut = ViewFromAxes(xa, ya, za, *pEye);
    return pOut;
}

// w and h are the view volume's size at the near plane; w' takes z, and depth maps zn to 0 and zf
// to 1. With zn 1 and zf 10, z 1 gives 10/9 - 10/9 = 0 and z 10 gives (100/9 - 10/9) / 10 = 1.
D3DXMATRIX* D3DXMatrixPerspectiveLH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
    *pOut = D3DXMATRIX(2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0,
                       zn * zf / (zn - zf), 0);
    return pOut;
}

// w' takes -z, and depth maps z = -zn to 0 and z = -zf to 1.
D3DXMATRIX* D3DXMatrixPerspectiveRH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
    *pOut = D3DXMATRIX(2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0,
                       zn * zf / (zn - zf), 0);
    return pOut;
}

D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, FLOAT fovy, FLOAT Aspect, FLOAT zn, FLOAT zf) {
    // yScale is the cotangent of half the vertical angle: fovy pi/2 gives 1, and an Aspect of 2
    // (width over height) makes xScale 0.5.
    FLOAT yScale = 1.0f / std::tan(fovy * 0.5f);
    FLOAT xScale = yScale / Aspect;
    *pOut =
        D3DXMATRIX(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0);
    return pOut;
}

D3DXMATRIX* D3DXMatrixPerspectiveFovRH(D3DXMATRIX* pOut, FLOAT fovy, FLOAT Aspect, FLOAT zn, FLOAT zf) {
    // Same scales as the LH form; only the depth row and the sign of w' differ.
    FLOAT yScale = 1.0f / std::tan(fovy * 0.5f);
    FLOAT xScale = yScale / Aspect;
    *pOut =
        D3DXMATRIX(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0);
    return pOut;
}

// The third row shifts x and y by the window's center times depth, so after the divide by w the
// range l..r maps to -1..1: at z = zn and x = l, (2*zn*l - zn*(l+r)) / (r-l) = -zn, and dividing
// by zn gives -1.
D3DXMATRIX* D3DXMatrixPerspectiveOffCenterLH(D3DXMATRIX* pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                             FLOAT zf) {
    *pOut = D3DXMATRIX(2 * zn / (r - l), 0, 0, 0, 0, 2 * zn / (t - b), 0, 0, (l + r) / (l - r),
                       (t + b) / (b - t), zf / (zf - zn), 1, 0, 0, zn * zf / (zn - zf), 0);
    return pOut;
}

// The center terms change sign because w' is -z; at z = -zn and x = l the result is again -1 after
// the divide.
D3DXMATRIX* D3DXMatrixPerspectiveOffCenterRH(D3DXMATRIX* pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                             FLOAT zf) {
    *pOut = D3DXMATRIX(2 * zn / (r - l), 0, 0, 0, 0, 2 * zn / (t - b), 0, 0, (l + r) / (r - l),
                       (t + b) / (t - b), zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0);
    return pOut;
}

// No divide by depth: w stays 1, x and y scale by 2/w and 2/h, and depth maps zn to 0 and zf to 1;
// zn 1 and zf 3 with z 3 give 3/2 - 1/2 = 1.
D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
    *pOut = D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
    return pOut;
}

// Depth maps z = -zn to 0 and z = -zf to 1.
D3DXMATRIX* D3DXMatrixOrthoRH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
    *pOut = D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zn - zf), 0, 0, 0, zn / (zn - zf), 1);
    return pOut;
}

// The fourth row recenters, so x from l to r lands on -1 to 1: at x = l, 2l/(r-l) + (l+r)/(l-r) =
// -1.
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                       FLOAT zf) {
    *pOut = D3DXMATRIX(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zf - zn), 0, (l + r) / (l - r),
                       (t + b) / (b - t), zn / (zn - zf), 1);
    return pOut;
}

// The x and y mapping matches the LH form; only the depth row is flipped for negative z.
D3DXMATRIX* D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                       FLOAT zf) {
    *pOut = D3DXMATRIX(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zn - zf), 0, (l + r) / (l - r),
                       (t + b) / (b - t), zn / (zn - zf), 1);
    return pOut;
}

// M = d*I - plane^T * light with d = plane . light, so a point P on the plane (P . plane = 0) maps
// to d*P and stays put after the divide by w, while other points are pushed along the line from
// the light onto the plane.
D3DXMATRIX* D3DXMatrixShadow(D3DXMATRIX* pOut, const D3DXVECTOR4* pLight, const D3DXPLANE* pPlane) {
    D3DXPLANE p;
    D3DXPlaneNormalize(&p, pPlane);
    FLOAT d = D3DXPlaneDot(&p, pLight);
    const FLOAT pl[4] = {p.a, p.b, p.c, p.d};
    const FLOAT li[4] = {pLight->x, pLight->y, pLight->z, pLight->w};
    D3DXMATRIX m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.m[r][c] = (r == c ? d : 0.0f) - pl[r] * li[c];
    *pOut = m;
    return pOut;
}

// Reflects through the normalized plane as I - 2nn^T with translation row -2dn; the plane y = 0,
// (0,1,0,0), gives diag(1,-1,1,1).
D3DXMATRIX* D3DXMatrixReflect(D3DXMATRIX* pOut, const D3DXPLANE* pPlane) {
    D3DXPLANE p;
    D3DXPlaneNormalize(&p, pPlane);
    FLOAT a = p.a, b = p.b, c = p.c, d = p.d;
    *pOut = D3DXMATRIX(1 - 2 * a * a, -2 * b * a, -2 * c * a, 0, -2 * a * b, 1 - 2 * b * b, -2 * c * b, 0,
                       -2 * a * c, -2 * b * c, 1 - 2 * c * c, 0, -2 * a * d, -2 * b * d, -2 * c * d, 1);
    return pOut;
}

// ---- quaternions ----
FLOAT D3DXQuaternionLength(const D3DXQUATERNION* pQ) { return std::sqrt(D3DXQuaternionLengthSq(pQ)); }
// D3DXQuaternionLength takes the square root of this.
FLOAT D3DXQuaternionLengthSq(const D3DXQUATERNION* pQ) { return D3DXQuaternionDot(pQ, pQ); }
FLOAT D3DXQuaternionDot(const D3DXQUATERNION* pQ1, const D3DXQUATERNION* pQ2) {
    return pQ1->x * pQ2->x + pQ1->y * pQ2->y + pQ1->z * pQ2->z + pQ1->w * pQ2->w;
}

D3DXQUATERNION* D3DXQuaternionIdentity(D3DXQUATERNION* pOut) {
    *pOut = D3DXQUATERNION(0, 0, 0, 1);
    return pOut;
}

BOOL D3DXQuaternionIsIdentity(const D3DXQUATERNION* pQ) {
    // Exact comparison, so a quaternion off only by rounding is not reported as identity.
    return (pQ->x == 0 && pQ->y == 0 && pQ->z == 0 && pQ->w == 1) ? TRUE : FALSE;
}

D3DXQUATERNION* D3DXQuaternionConjugate(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ) {
    *pOut = D3DXQUATERNION(-pQ->x, -pQ->y, -pQ->z, pQ->w);
    return pOut;
}

// The axis is the vector part as it stands (not normalised).
void D3DXQuaternionToAxisAngle(const D3DXQUATERNION* pQ, D3DXVECTOR3* pAxis, FLOAT* pAngle) {
    if (pAxis) *pAxis = D3DXVECTOR3(pQ->x, pQ->y, pQ->z);
    if (pAngle) {
        // Clamping w to -1..1 keeps acos from returning NaN when rounding pushes w just past 1;
        // the angle falls in 0..2pi.
        FLOAT w = pQ->w < -1.0f ? -1.0f : (pQ->w > 1.0f ? 1.0f : pQ->w);
        *pAngle = 2.0f * std::acos(w);
    }
}

// Reads a pure rotation in the row-vector layout; each branch divides by an s built from the
// largest of the trace and the diagonal elements, which keeps s well away from zero. The identity
// gives trace 3, s 4 and (0,0,0,1).
D3DXQUATERNION* D3DXQuaternionRotationMatrix(D3DXQUATERNION* pOut, const D3DXMATRIX* pM) {
    const D3DXMATRIX& m = *pM;
    FLOAT trace = m._11 + m._22 + m._33;
    D3DXQUATERNION q;
    if (trace > 0.0f) {
        FLOAT s = std::sqrt(trace + 1.0f) * 2.0f;
        q = D3DXQUATERNION((m._23 - m._32) / s, (m._31 - m._13) / s, (m._12 - m._21) / s, 0.25f * s);
    } else if (m._11 >= m._22 && m._11 >= m._33) {
        FLOAT s = std::sqrt(1.0f + m._11 - m._22 - m._33) * 2.0f;
        q = D3DXQUATERNION(0.25f * s, (m._12 + m._21) / s, (m._13 + m._31) / s, (m._23 - m._32) / s);
    } else if (m._22 >= m._33) {
        FLOAT s = std::sqrt(1.0f + m._22 - m._11 - m._33) * 2.0f;
        q = D3DXQUATERNION((m._12 + m._21) / s, 0.25f * s, (m._23 + m._32) / s, (m._31 - m._13) / s);
    } else {
        FLOAT s = std::sqrt(1.0f + m._33 - m._11 - m._22) * 2.0f;
        q = D3DXQUATERNION((m._13 + m._31) / s, (m._23 + m._32) / s, 0.25f * s, (m._12 - m._21) / s);
    }
    *pOut = q;
    return pOut;
}

// Half angles: angle pi about (0,0,2) gives (0,0,1,cos(pi/2)), whose w is about zero.
D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* pOut, const D3DXVECTOR3* pV, FLOAT angle) {
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, pV);
    FLOAT s = std::sin(angle * 0.5f);
    *pOut = D3DXQUATERNION(n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5f));
    return pOut;
}

D3DXQUATERNION* D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* pOut, FLOAT yaw, FLOAT pitch, FLOAT roll) {
    // Same order as the matrix form: roll, then pitch, then yaw.
    D3DXQUATERNION qr(0, 0, std::sin(roll * 0.5f), std::cos(roll * 0.5f));
    D3DXQUATERNION qp(std::sin(pitch * 0.5f), 0, 0, std::cos(pitch * 0.5f));
    D3DXQUATERNION qy(0, std::sin(yaw * 0.5f), 0, std::cos(yaw * 0.5f));
    D3DXQUATERNION t;
    // Multiply(Q1,Q2) applies Q1 first, so t is roll then pitch, and the second call adds yaw
    // last.
    D3DXQuaternionMultiply(&t, &qr, &qp);
    return D3DXQuaternionMultiply(pOut, &t, &qy);
}

// The result rotates by Q1 then Q2, the same order D3DXMatrixMultiply gives for the matching
// rotation matrices.
D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1,
                                       const D3DXQUATERNION* pQ2) {
    // Hamilton product a b with a = Q2 and b = Q1.
    const D3DXQUATERNION a = *pQ2, b = *pQ1;
    *pOut = D3DXQUATERNION(
        a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
    return pOut;
}

D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ) {
    FLOAT len = D3DXQuaternionLength(pQ);
    // A zero quaternion comes back as all zeros, not as the identity.
    if (len == 0.0f)
        *pOut = D3DXQUATERNION(0, 0, 0, 0);
    else
        *pOut = *pQ / len;
    return pOut;
}

// For a unit quaternion this equals the conjugate; a zero quaternion yields all zeros.
D3DXQUATERNION* D3DXQuaternionInverse(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ) {
    FLOAT lenSq = D3DXQuaternionLengthSq(pQ);
    if (lenSq == 0.0f) {
        *pOut = D3DXQUATERNION(0, 0, 0, 0);
        return pOut;
    }
    D3DXQUATERNION c;
    D3DXQuaternionConjugate(&c, pQ);
    *pOut = c / lenSq;
    return pOut;
}

D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1,
                                    const D3DXQUATERNION* pQ2, FLOAT t) {
    D3DXQUATERNION q2 = *pQ2;
    FLOAT cosom = D3DXQuaternionDot(pQ1, &q2);
    // q and -q are the same rotation, so flipping q2 when the dot is negative takes the shorter
    // arc.
    if (cosom < 0.0f) {
        cosom = -cosom;
        q2 = -q2;
    }
    // These plain linear weights stay in place when cosom is at least 0.9999, and the result is
    // not renormalized then.
    FLOAT k1 = 1.0f - t, k2 = t;
    // Nearly equal rotations: the sine below vanishes, linear is exact enough.
    if (cosom < 0.9999f) {
        FLOAT omega = std::acos(cosom);
        FLOAT sinom = std::sin(omega);
        // These weights keep the result on the unit sphere: halfway from the identity to
        // (0,0,0.7071,0.7071), 90 degrees about z, omega is pi/4, both weights are 0.5412 and the
        // result (0,0,0.3827,0.9239) is 45 degrees about z.
        k1 = std::sin((1.0f - t) * omega) / sinom;
        k2 = std::sin(t * omega) / sinom;
    }
    *pOut = *pQ1 * k1 + q2 * k2;
    return pOut;
}
