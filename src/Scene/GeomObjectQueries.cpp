// Questions about a geometric object's geometry: boxes, ray hits, the
// screen rectangle it covers and picking.
#include <cfloat>
#include <cmath>

#include "Engine/CRenderStateManager.h"
#include "Engine/Camera.h"
#include "Engine/GeomObject.h"

namespace {

// The largest finite float, used as the starting value for minimum searches; its negation starts
// maximum searches.
const float kFloatMax = 3.4028235e38f;

}  // namespace

// Starts at the largest float on each axis, so the first mesh's corner replaces it. With no meshes
// and no children of type 0, the result stays there and ends up greater than the matching maximum.
// Children of type 0 are cast to GeomObject and included recursively.
D3DXVECTOR3* GeomObject::GetBoundingBoxMin(D3DXVECTOR3* out, bool includeChildren) {
    *out = D3DXVECTOR3(kFloatMax, kFloatMax, kFloatMax);
    for (Mesh* mesh : meshes) {
        D3DXVECTOR3 v = mesh->GetTransformedMin(worldMatrix);
        D3DXVec3Minimize(out, out, &v);
    }
    if (includeChildren)
        for (Object* child : children)
            if (child->GetType() == 0) {
                D3DXVECTOR3 v;
                static_cast<GeomObject*>(child)->GetBoundingBoxMin(&v, true);
                D3DXVec3Minimize(out, out, &v);
            }
    return out;
}

// Mirrors GetBoundingBoxMin. With nothing to measure, the result stays at the most negative value
// on each axis.
D3DXVECTOR3* GeomObject::GetBoundingBoxMax(D3DXVECTOR3* out, bool includeChildren) {
    *out = D3DXVECTOR3(-kFloatMax, -kFloatMax, -kFloatMax);
    for (Mesh* mesh : meshes) {
        D3DXVECTOR3 v = mesh->GetTransformedMax(worldMatrix);
        D3DXVec3Maximize(out, out, &v);
    }
    if (includeChildren)
        for (Object* child : children)
            if (child->GetType() == 0) {
                D3DXVECTOR3 v;
                static_cast<GeomObject*>(child)->GetBoundingBoxMax(&v, true);
                D3DXVec3Maximize(out, out, &v);
            }
    return out;
}

// Uses the identity transform, so the box is in the meshes' own space. Children are ignored.
D3DXVECTOR3* GeomObject::GetLocalBoundingBoxMin(D3DXVECTOR3* out) {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    *out = D3DXVECTOR3(kFloatMax, kFloatMax, kFloatMax);
    for (Mesh* mesh : meshes) {
        D3DXVECTOR3 v = mesh->GetTransformedMin(identity);
        D3DXVec3Minimize(out, out, &v);
    }
    return out;
}

D3DXVECTOR3* GeomObject::GetLocalBoundingBoxMax(D3DXVECTOR3* out) {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    *out = D3DXVECTOR3(-kFloatMax, -kFloatMax, -kFloatMax);
    for (Mesh* mesh : meshes) {
        D3DXVECTOR3 v = mesh->GetTransformedMax(identity);
        D3DXVec3Maximize(out, out, &v);
    }
    return out;
}

// Keeps the hit nearest to origin among all meshes; best only means something once found is true.
// hit is written only when some mesh is hit.
bool GeomObject::IntersectRay(D3DXVECTOR3* hit, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction) {
    bool found = false;
    float best = 0;
    for (Mesh* mesh : meshes) {
        D3DXVECTOR3 point;
        int face;
        if (!mesh->IntersectRay(&point, &face, origin, direction, worldMatrix)) continue;
        D3DXVECTOR3 d = point - origin;
        float distance = D3DXVec3Length(&d);
        if (!found || distance < best) {
            found = true;
            best = distance;
            *hit = point;
        }
    }
    return found;
}

// The outputs keep their starting values when the object has no meshes. Corners inside all six
// planes are projected directly. If any corner is outside, the edges are clipped as well.
void GeomObject::GetScreenRect(Camera* camera, float* minX, float* minY, float* maxX, float* maxY) {
    *minX = *minY = kFloatMax;
    *maxX = *maxY = 1.1754944e-38f;
    // With no device the viewport defaults to 1×1.
    D3DVIEWPORT9 viewport = {0, 0, 1, 1, 0, 1};
    IDirect3DDevice9* device = CRenderStateManager::GetInstance()->GetDevice();
    if (device) device->GetViewport(&viewport);
    D3DXMATRIX vp;
    D3DXMatrixMultiply(&vp, &camera->view, &camera->projection);
    D3DXVECTOR3 n, x;
    GetBoundingBoxMin(&n, false);
    GetBoundingBoxMax(&x, false);
    // Min is greater than max only when no mesh widened the box.
    if (n.x > x.x) return;  // no meshes
    D3DXVECTOR3 c[8] = {{n.x, n.y, n.z}, {x.x, n.y, n.z}, {x.x, x.y, n.z}, {n.x, x.y, n.z},
                        {n.x, n.y, x.z}, {x.x, n.y, x.z}, {x.x, x.y, x.z}, {n.x, x.y, x.z}};
    const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                              {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    D3DXVECTOR4 col[4];
    for (int i = 0; i < 4; ++i) col[i] = D3DXVECTOR4(vp.m[0][i], vp.m[1][i], vp.m[2][i], vp.m[3][i]);
    // Planes are taken from the columns of the combined matrix: left w+x, right w−x, top w−y,
    // bottom w+y, near z, far w−z. A value ≥ 0 from distance means the point is on the inner side.
    D3DXVECTOR4 planes[6] = {col[3] + col[0], col[3] - col[0], col[3] - col[1],
                             col[3] + col[1], col[2],          col[3] - col[2]};
    auto distance = [&](int p, const D3DXVECTOR3& v) {
        return planes[p].x * v.x + planes[p].y * v.y + planes[p].z * v.z + planes[p].w;
    };
    auto merge = [&](float sx, float sy) {
        *minX = std::min(*minX, sx);
        *maxX = std::max(*maxX, sx);
        *minY = std::min(*minY, sy);
        *maxY = std::max(*maxY, sy);
    };
    // Divides by w and maps −1..1 to 0..Width, flipping y so the top is 0. NDC x = 0 on an
    // 800-wide viewport gives 400; viewport.X is not added.
    auto project = [&](const D3DXVECTOR3& v, float* sx, float* sy) {
        D3DXVECTOR4 t;
        D3DXVec3Transform(&t, &v, &vp);
        *sx = (t.x / t.w + 1) * 0.5f * viewport.Width;
        *sy = (0.5f - t.y / t.w * 0.5f) * viewport.Height;
    };
    bool outside[8];
    bool anyOutside = false;
    for (int i = 0; i < 8; ++i) {
        outside[i] = false;
        for (int p = 0; p < 6; ++p)
            if (distance(p, c[i]) < 0) outside[i] = true;
        if (outside[i]) {
            anyOutside = true;
            continue;
        }
        float sx, sy;
        project(c[i], &sx, &sy);
        merge(sx, sy);
    }
    // When all eight corners are inside, their projections already bound the object.
    if (!anyOutside) return;
    // Each edge with an outside end is cut against the four side planes only. Crossings are
    // dropped when they are off the segment or not in front of the near plane, and kept ones are
    // clamped to the viewport.
    for (const auto& e : edges) {
        if (!outside[e[0]] && !outside[e[1]]) continue;
        const D3DXVECTOR3& P = c[e[0]];
        const D3DXVECTOR3& Q = c[e[1]];
        for (int p = 0; p < 4; ++p) {
            float den = planes[p].x * (P.x - Q.x) + planes[p].y * (P.y - Q.y) + planes[p].z * (P.z - Q.z);
            // Skips planes nearly parallel to the edge; the negated test also rejects NaN.
            if (!(std::fabs(den) > 1.1920929e-7f)) continue;
            // Solves n·(P − (P−Q)t) + w = 0 for t. If distance(P) = −2 and distance(Q) = 2, then
            // den = −4 and t = 0.5, the midpoint.
            float t = distance(p, P) / den;
            if (t < 0 || t > 1) continue;
            D3DXVECTOR3 point = P - (P - Q) * t;
            if (!(distance(4, point) > 0)) continue;
            float sx, sy;
            project(point, &sx, &sy);
            sx = std::min(std::max(sx, float(viewport.X)), float(viewport.X + viewport.Width));
            sy = std::min(std::max(sy, float(viewport.Y)), float(viewport.Y + viewport.Height));
            merge(sx, sy);
        }
    }
}

// Unprojects the pixel with the inverse of the device's current view×projection, but starts the
// ray at the camera position. It returns on the first mesh hit in list order, not the nearest one.
bool GeomObject::PickTest(unsigned x, unsigned y, float* distanceOut) {
    CRenderStateManager* states = CRenderStateManager::GetInstance();
    IDirect3DDevice9* device = states->GetDevice();
    Camera* camera = Camera::GetCurrent();
    if (!device || !camera) return false;
    D3DVIEWPORT9 viewport;
    // A zero-sized viewport would divide by zero in the NDC step below.
    if (FAILED(device->GetViewport(&viewport)) || viewport.Width == 0 || viewport.Height == 0) return false;
    D3DXMATRIX vp, inverse;
    D3DXMatrixMultiply(&vp, static_cast<const D3DXMATRIX*>(states->GetTransform(D3DTS_VIEW)),
                       static_cast<const D3DXMATRIX*>(states->GetTransform(D3DTS_PROJECTION)));
    if (!D3DXMatrixInverse(&inverse, nullptr, &vp)) return false;
    // Pixel to NDC: viewport.X maps to −1 and X+Width to 1, with y flipped. x = 400 in an 800-wide
    // viewport at X = 0 gives 0.
    float nx = (float(x) - viewport.X) / viewport.Width * 2 - 1;
    float ny = 1 - (float(y) - viewport.Y) / viewport.Height * 2;
    D3DXVECTOR3 nearPoint(nx, ny, 0), farPoint(nx, ny, 1), a, b;
    D3DXVec3TransformCoord(&a, &nearPoint, &inverse);
    D3DXVec3TransformCoord(&b, &farPoint, &inverse);
    D3DXVECTOR3 direction = b - a;
    D3DXVec3Normalize(&direction, &direction);
    D3DXVECTOR3 origin(camera->GetPosition()[0], camera->GetPosition()[1], camera->GetPosition()[2]);
    for (Mesh* mesh : meshes) {
        if (mesh->GetVisibilityTests() && !mesh->GetFrustumResult()) continue;
        D3DXVECTOR3 hit;
        int face;
        if (mesh->IntersectRay(&hit, &face, origin, direction, worldMatrix)) {
            D3DXVECTOR3 d = hit - origin;
            if (distanceOut) *distanceOut = D3DXVec3Length(&d);
            return true;
        }
    }
    return false;
}
