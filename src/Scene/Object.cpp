/*
 * A scene-graph node with local and world matrices, parent and child links, modifiers and
 * camera-facing billboards. Update runs this node's debug drawing and modifiers. Then, for each
 * child, it steps the animation, recomputes the world matrix from the parent's and recurses, so a
 * parent's world matrix is final before its children read it. Static nodes skip recomputation, and
 * writing either matrix clears the static flag through the whole subtree. Billboards turn toward
 * one camera that all nodes share and that SetCamera sets.
 */
#include "Engine/Object.h"

#include <algorithm>
#include <cmath>

#include "Engine/Camera.h"
#include "ScenePack/Scene.pb.h"

namespace {

// While this is null, billboards stay unturned.
Camera* g_BillboardCamera = nullptr;

D3DXMATRIX IdentityMatrix() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
}

}  // namespace

Object::Object(const std::string& objectName)
    : localMatrix(IdentityMatrix()), worldMatrix(IdentityMatrix()), name(objectName) {}

Object::Object(const ScenePack::ObjectProperties& record)
    : localMatrix(IdentityMatrix()), worldMatrix(IdentityMatrix()) {
    name = record.name();
    parentName = record.parentname();
    // The frame time is one thirtieth of a second.
    frameTime = 0.033333335f;
    billboardCylindrical = true;
    lastEventTime = 0;
    // Names starting with "bb3" become view-aligned billboards; names shorter than three
    // characters simply fail the compare.
    if (name.compare(0, 3, "bb3") == 0) {
        billboard = true;
        billboardViewAligned = true;
    }
    LayOutKeyFrames(record);
}

// Children and modifiers are dropped, so the copy shares neither with the source. AddChild then
// makes the copy a sibling of the source.
Object::Object(const Object& source, const std::string& newName) : Object(source) {
    children.clear();
    hasChildren = false;
    modifiers.clear();
    name = newName;
    parent = nullptr;
    // Copying a parentless object leaves the copy unattached.
    if (source.parent) source.parent->AddChild(this);
}

void Object::AddChild(Object* child) {
    if (!child) return;
    // Detaching first keeps a child in one list only. Re-adding a child to the same parent moves
    // it to the end instead of listing it twice.
    if (child->parent) child->parent->RemoveChild(child);
    hasChildren = true;
    child->parent = this;
    child->parentName = name;
    children.push_back(child);
}

// The child's parent pointer is left as it is.
void Object::RemoveChild(Object* child) {
    auto it = std::find(children.begin(), children.end(), child);
    if (it != children.end()) children.erase(it);
    hasChildren = !children.empty();
}

int Object::GetDepth() const {
    int depth = 0;
    // The cap ends the walk on cyclic links, where the depth stops at 2 * kMaxDepth + 1.
    for (const Object* node = parent; node && depth <= 2 * kMaxDepth; node = node->parent) ++depth;
    return depth;
}

void Object::ClearStatic() {
    isStatic = false;
    for (Object* child : children) child->ClearStatic();
}

void Object::SetLocalMatrix(const D3DXMATRIX& matrix) {
    localMatrix = matrix;
    if (isStatic) ClearStatic();
}

void Object::SetWorldMatrix(const D3DXMATRIX& matrix) {
    worldMatrix = matrix;
    if (isStatic) ClearStatic();
}

void Object::SetCamera(Camera* camera) {
    g_BillboardCamera = camera;
}

Camera* Object::GetCamera() {
    return g_BillboardCamera;
}

void Object::DrawDebugInfo() {}

void Object::Update() {
    if (showDebugInfo) DrawDebugInfo();
    // Modifiers change the world matrix that the parent's pass just computed, and the children
    // read the modified one.
    for (ObjectModifier* modifier : modifiers) modifier->Apply(this);
    if (!hasChildren) return;
    // A modifier or animation event may change the child list; walk by index.
    for (size_t i = 0; i < children.size(); ++i) {
        Object* child = children[i];
        child->UpdateAnimation();
        child->UpdateWorldTransform(worldMatrix);
        child->Update();
    }
}

void Object::UpdateWorldTransform(const D3DXMATRIX& parentWorld) {
    // Static nodes also skip the animation step and keep their world matrix.
    if (isStatic) return;
    StepMatrixAnimation();
    D3DXMatrixMultiply(&worldMatrix, &localMatrix, &parentWorld);
    if (billboard && g_BillboardCamera) {
        // A camera on the turning axis (or at the object) leaves no direction
        // to turn to: the object keeps its unturned transform then.
        D3DXMATRIX unturned = worldMatrix;
        TurnBillboard();
        for (int i = 0; i < 16; ++i)
            if (!std::isfinite((&worldMatrix._11)[i])) {
                worldMatrix = unturned;
                break;
            }
    }
}

void Object::TurnBillboard() {
    Camera* camera = g_BillboardCamera;
    const D3DXMATRIX& c = camera->worldMatrix;
    D3DXVECTOR3 p(c._41, c._42, c._43);
    // View-aligned: the camera's up is moved into object space and projected on the local xy
    // plane. The object is spun about its local z to match it; an up along local z leaves the
    // object unturned.
    if (billboardViewAligned) {
        const D3DXMATRIX& v = camera->view;
        D3DXMATRIX invW;
        D3DXMatrixInverse(&invW, nullptr, &worldMatrix);
        D3DXVECTOR3 camUp(v._12, v._22, v._32);
        D3DXVECTOR3 q = p + camUp * D3DXVec3Length(&p);
        D3DXVECTOR3 qo, po;
        D3DXVec3TransformCoord(&qo, &q, &invW);
        D3DXVec3TransformCoord(&po, &p, &invW);
        D3DXVECTOR3 du = qo - po;
        if (du.x * du.x + du.y * du.y < 1e-20f) return;
        D3DXVECTOR3 u = Normalized(du);
        D3DXVECTOR3 vv = Normalized(D3DXVECTOR3(-u.y, u.x, 0));
        D3DXVECTOR3 w = Normalized(D3DXVECTOR3(-vv.y, vv.x, 0));
        D3DXMATRIX r(vv.x, w.x, 0, 0, vv.y, w.y, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
        D3DXMATRIX invR;
        D3DXMatrixInverse(&invR, nullptr, &r);
        D3DXMatrixMultiply(&worldMatrix, &invR, &worldMatrix);
    } else if (billboardCylindrical) {
        // Cylindrical: the translation of t is the camera position in object space, and local +y
        // is turned about local z toward it.
        D3DXMATRIX invW, t;
        D3DXMatrixInverse(&invW, nullptr, &worldMatrix);
        D3DXMatrixMultiply(&t, &c, &invW);
        if (t._41 * t._41 + t._42 * t._42 < 1e-20f) return;
        D3DXVECTOR3 a = Normalized(D3DXVECTOR3(t._41, t._42, 0));
        D3DXVECTOR3 b(0, 0, 1);
        D3DXVECTOR3 cc = Normalized(D3DXVECTOR3(t._42, -t._41, 0));
        D3DXMATRIX m(cc.x, a.x, b.x, 0, cc.y, a.y, b.y, 0, cc.z, a.z, b.z, 0, 0, 0, 0, 1);
        D3DXMATRIX invM;
        D3DXMatrixInverse(&invM, nullptr, &m);
        D3DXMatrixMultiply(&worldMatrix, &invM, &worldMatrix);
    } else {
        // Here local +y faces the camera and local z follows the camera's up, made perpendicular
        // to the view line. The lengths of the first three columns become a scale and the
        // translation is kept, so any earlier rotation is replaced.
        D3DXVECTOR3 pos(worldMatrix._41, worldMatrix._42, worldMatrix._43);
        D3DXVECTOR3 toCamera = p - pos;
        if (D3DXVec3LengthSq(&toCamera) < 1e-20f) return;
        D3DXVECTOR3 d = Normalized(toCamera);
        D3DXVECTOR3 e = camera->GetUp();
        D3DXVECTOR3 g, e2;
        D3DXVec3Cross(&g, &d, &e);
        if (D3DXVec3LengthSq(&g) < 1e-20f) return;
        g = Normalized(g);
        D3DXVec3Cross(&e2, &g, &d);
        e2 = Normalized(e2);
        D3DXMATRIX m(g.x, d.x, e2.x, 0, g.y, d.y, e2.y, 0, g.z, d.z, e2.z, 0, 0, 0, 0, 1);
        float s[3];
        for (int i = 0; i < 3; ++i)
            s[i] = std::sqrt(worldMatrix.m[0][i] * worldMatrix.m[0][i] + worldMatrix.m[1][i] * worldMatrix.m[1][i] +
                             worldMatrix.m[2][i] * worldMatrix.m[2][i]);
        D3DXMATRIX scale, translate, invM, t;
        D3DXMatrixScaling(&scale, s[0], s[1], s[2]);
        D3DXMatrixTranslation(&translate, worldMatrix._41, worldMatrix._42, worldMatrix._43);
        D3DXMatrixInverse(&invM, nullptr, &m);
        D3DXMatrixMultiply(&t, &invM, &scale);
        D3DXMatrixMultiply(&worldMatrix, &t, &translate);
    }
}
