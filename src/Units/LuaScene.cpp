/*
 * Exposes scene objects to Lua scripts through two handle types and a scene handle, and holds the
 * geometry helpers they share. lua_Scene::GetHandle finds or builds a handle, stores it as a Lua
 * global named after the object and keeps it in m_Handles. Each handle's destructor removes it
 * from that list through Forget, so the per-frame DrawDebug pass only walks live handles. Script
 * calls arrive as handle methods that read arguments from the top of the Lua stack, last argument
 * first, and change the bound Object's matrices, parent links, animations or materials. Every
 * clone path first asks ReserveSceneObjects for a budget estimated by CloneBytes, then adds each
 * copy to the Scene and frees any copy the scene refuses.
 */
#include "LuaScene.h"

#include "LuaState.h"
#include "Unit.h"

#include "Engine/CDebugInfo.h"
#include "Engine/CRenderStateManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Camera.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/PatternMatch.h"
#include "Engine/Scene.h"

#include <d3dx9.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <map>

namespace Units {

// Moves child under newParent without changing where it sits in the world. frame is the world
// matrix the new local matrix is measured against: Link passes the new parent's world matrix,
// Unlink passes the scene root's local matrix. Returns false, changing nothing, on null or equal
// arguments, on a loop, or on a frame that cannot be inverted.
bool ReparentKeepingWorld(Object* child, Object* newParent, const D3DXMATRIX& frame)
{
    if (!child || !newParent || child == newParent)
        return false;
    // A parent inside the child's own subtree would close a loop.
    for (Object* up = newParent; up; up = up->parent)
        if (up == child)
            return false;
    D3DXMATRIX inverse, parentWorld, m, local;
    // The inverse is taken before anything is touched, so a singular frame leaves the hierarchy as
    // it was.
    if (!D3DXMatrixInverse(&inverse, nullptr, &frame))
        return false;
    D3DXMatrixIdentity(&parentWorld);
    if (child->parent)
        parentWorld = child->parent->worldMatrix;
    // The child's current world matrix is rebuilt from its local matrix and the old parent's
    // cached world matrix; an unparented child counts its local matrix as its world matrix.
    D3DXMatrixMultiply(&m, &child->localMatrix, &parentWorld);
    // Row-vector order as in D3DX: world times inverse(frame) gives the local matrix that,
    // multiplied by frame, reproduces the same world matrix. For example, with a world translation
    // of (5,0,0) and a frame translating by (2,0,0), the new local translation is (3,0,0).
    D3DXMatrixMultiply(&local, &m, &inverse);
    // The new local matrix is set before the links change, because the old parent is only needed
    // for the computation above.
    child->SetLocalMatrix(local);
    if (child->parent)
        child->parent->RemoveChild(child);
    newParent->AddChild(child);
    return true;
}

// Maps a world point to pixel coordinates. Returns false and leaves sx and sy untouched when the
// point falls outside the clip square or has no positive view-space depth.
bool ProjectToScreen(const D3DXVECTOR3& point, const D3DXMATRIX& view, const D3DXMATRIX& projection,
                     const D3DVIEWPORT9& viewport, int& sx, int& sy)
{
    D3DXVECTOR3 eye, clip;
    D3DXVec3TransformCoord(&eye, &point, &view);
    // D3DXVec3TransformCoord divides by w, so clip holds normalized device coordinates in [-1, 1]
    // for visible points.
    D3DXVec3TransformCoord(&clip, &eye, &projection);
    // The bounds are strict, so points exactly on the screen edge count as off screen. eye.z > 0
    // drops points behind the camera, whose projection can otherwise land inside the square.
    if (!(clip.x > -1 && clip.x < 1 && clip.y > -1 && clip.y < 1 && eye.z > 0))
        return false;
    // Example: X=0, Width=800 and clip.x=0 give sx=400. Clip y grows upwards while screen y grows
    // downwards, so with Height=600, clip.y=0.5 gives sy=(1-0.5)*300=150.
    sx = static_cast<int>(viewport.X + (clip.x + 1) * viewport.Width * 0.5f);
    sy = static_cast<int>(viewport.Y + (1 - clip.y) * viewport.Height * 0.5f);
    return true;
}

// Same projection with the device's current viewport and the view and projection transforms held
// by the render-state manager. Fails when there is no device or the viewport cannot be read.
bool ProjectToScreen(const D3DXVECTOR3& point, int& sx, int& sy)
{
    CRenderStateManager* states = CRenderStateManager::GetInstance();
    IDirect3DDevice9* device = states->GetDevice();
    D3DVIEWPORT9 viewport;
    if (!device || FAILED(device->GetViewport(&viewport)))
        return false;
    const D3DXMATRIX view(*states->GetTransform(D3DTS_VIEW)), projection(*states->GetTransform(D3DTS_PROJECTION));
    return ProjectToScreen(point, view, projection, viewport, sx, sy);
}

// Derives two angles in radians from the world matrix alone; the third component is always 0.
D3DXVECTOR3 GetEulerAnglesOf(const Object* object)
{
    const D3DXMATRIX& w = object->worldMatrix;
    // _13 is clamped to [-1, 1] because rounding can push it slightly outside, where asin would
    // return NaN.
    const float x = std::asin(std::max(-1.0f, std::min(1.0f, w._13)));
    // asin never exceeds pi/2, so the sign flip is dropped only in the clamped case: _13 of 1 or
    // more gives x = 1.5707964f, and y is then atan2(_21, _22) unnegated.
    const float y = x < 1.5707964f ? -std::atan2(w._21, w._22) : std::atan2(w._21, w._22);
    return D3DXVECTOR3(x, y, 0);
}

namespace {
// A mesh number from a script: truncated, and only within the object.
bool MeshIndex(float number, size_t count, size_t& index)
{
    // NaN fails !(n >= 0), and trunc moves fractions towards zero. With count 3, 2.7 gives index 2
    // and 3.0 is rejected; -0.5 truncates to -0.0, which passes >= 0 and gives index 0. A count of
    // 0 rejects every number.
    const double n = std::trunc(static_cast<double>(number));
    if (!(n >= 0) || n >= static_cast<double>(count))
        return false;
    index = static_cast<size_t>(n);
    return true;
}
}  // namespace

// ---------------------------------------------------------------- lua_Object

lua_Object::lua_Object(int kind) : m_pAnimationController(new AnimationController), m_iKind(kind) {}

// The derived lua_GeomObject destructor, when there is one, runs first; this one then drops the
// handle from its owner's list and frees the controller it created in the constructor.
lua_Object::~lua_Object()
{
    // A handle collected while its scene handle still lists it leaves the
    // list, so that the per-frame debug drawing never reaches it.
    if (m_pOwner)
        m_pOwner->Forget(this);
    // The extra tab for kinds other than 1 only indents the log line.
    if (m_bOutputDebugInfo && m_pObject)
        LogPrint(m_iKind == 1 ? "\tLuaObject \"%s\" deleted.\n" : "\t\tLuaObject \"%s\" deleted.\n",
                 m_pObject->GetName().c_str());
    delete m_pAnimationController;
}

lua_GeomObject::~lua_GeomObject()
{
    if (m_bOutputDebugInfo && m_pObject)
        LogPrint("\tLuaGeomObject \"%s\" deleted.\n", m_pObject->GetName().c_str());
}

// Draws the object's name at its projected position and a wire cube of edge m_fBoxSize centred on
// its world position, only while debug output is on.
void lua_Object::DrawDebug()
{
    if (!m_bOutputDebugInfo || !m_pObject)
        return;
    const float* p = m_pObject->GetPosition();
    // h is the half edge: a box size of 2 puts the faces one unit from the centre.
    const float h = m_fBoxSize * 0.5f;
    const D3DXVECTOR3 c(p[0], p[1], p[2]);
    const D3DXCOLOR white(255, 255, 255, 255);
    CDebugInfo* debug = GetDebugInfo();
    int sx = 0, sy = 0;
    // The name is skipped for points that do not project onto the screen; the lines are still sent
    // to the debug drawer.
    if (ProjectToScreen(c, sx, sy))
        debug->AddText(static_cast<UINT>(std::max(0, sx)), static_cast<UINT>(std::max(0, sy)),
                       m_pObject->GetName().c_str(), white, false);
    // The twelve edges of the cube round the object: along each axis, the
    // four edges at the corners of the other two.
    for (int axis = 0; axis < 3; ++axis)
        for (int corner = 0; corner < 4; ++corner) {
            // (&a.x)[k] treats the vector's x, y, z as an array, so (axis + 1) % 3 and (axis + 2)
            // % 3 are the other two axes. The two corner bits choose the sign on each: for axis 0
            // and corner 3, y and z both get +h.
            D3DXVECTOR3 a = c;
            (&a.x)[(axis + 1) % 3] += corner & 1 ? h : -h;
            (&a.x)[(axis + 2) % 3] += corner & 2 ? h : -h;
            // b shares a's offsets on the other axes; the two ends then sit at -h and +h along the
            // edge's own axis.
            D3DXVECTOR3 b = a;
            (&a.x)[axis] -= h;
            (&b.x)[axis] += h;
            debug->AddLine(a, b, white);
        }
}

void lua_Object::ObjectLine() const
{
    LogPrint("\tObject name: \"%s\"\n", m_pObject ? m_pObject->GetName().c_str() : "");
}

// Pushes the world position as a vector, or nil when no object is bound.
int lua_Object::GetPosition(lua_State* L)
{
    if (!m_pObject) {
        lua_pushnil(L);
        return 1;
    }
    const float* p = m_pObject->GetPosition();
    PushVector(L, p[0], p[1], p[2]);
    return 1;
}

// Replaces the whole local matrix with a pure translation, dropping any rotation or scale it held,
// and refreshes the world matrix at once.
int lua_Object::SetPosition(lua_State* L)
{
    float x, y, z;
    // Arguments come off the top of the stack, so z, the last one, is read first. Any missing
    // number or an unbound handle logs and does nothing.
    if (!GetLuaNumber(L, z) || !GetLuaNumber(L, y) || !GetLuaNumber(L, x) || !m_pObject) {
        LogPrint("Object Error: bad parameters at function Object::SetPosition\n");
        ObjectLine();
        return 0;
    }
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    m_pObject->SetLocalMatrix(m);
    D3DXMATRIX parentWorld;
    D3DXMatrixIdentity(&parentWorld);
    // World refresh needs the parent's world matrix, or identity for a root object.
    if (m_pObject->parent)
        parentWorld = m_pObject->parent->worldMatrix;
    m_pObject->UpdateWorldTransform(parentWorld);
    return 0;
}

// The three animation calls hand the Lua stack straight to the controller, which reads its own
// arguments.
int lua_Object::AddAnimation(lua_State* L)
{
    m_pAnimationController->LuaAddAnimation(L, m_pObject);
    return 0;
}

int lua_Object::StartAnimation(lua_State* L)
{
    m_pAnimationController->LuaStart(L);
    return 0;
}

int lua_Object::StopAnimation(lua_State* L)
{
    m_pAnimationController->LuaStop(L);
    return 0;
}

int lua_Object::GetName(lua_State* L)
{
    lua_pushstring(L, m_pObject ? m_pObject->GetName().c_str() : "");
    return 1;
}

// Pushes false both for an unknown or stopped animation and for a missing name argument.
int lua_Object::IsAnimationStarted(lua_State* L)
{
    std::string name;
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Object Error: bad parameter(1) at function lua_Object::IsAnimationStarted. expected string\n");
        ObjectLine();
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, m_pAnimationController->IsAnimationStarted(name));
    return 1;
}

// CheckStackSize is given top - 1 because reading the boolean consumes the one argument.
int lua_Object::OutputDebugInfo(lua_State* L)
{
    const int top = lua_gettop(L);
    bool on = false;
    if (!GetLuaBoolean(L, on)) {
        LogPrint("Object Error: bad parameters at function lua_Object::OutputDebugInfo\n");
        ObjectLine();
        return 0;
    }
    m_bOutputDebugInfo = on;
    CheckStackSize(L, "lua_Object::OutputDebugInfo", top - 1);
    return 0;
}

int lua_Object::SetBoundingBoxSize(lua_State* L)
{
    const int top = lua_gettop(L);
    float size = 0;
    if (!GetLuaNumber(L, size)) {
        LogPrint("Object Error: bad parameters at function lua_Object::SetBoundingBoxSize\n");
        ObjectLine();
        return 0;
    }
    m_fBoxSize = size;
    CheckStackSize(L, "lua_Object::SetBoundingBoxSize", top - 1);
    return 0;
}

// The script passes enable first and recursive second; the top of the stack is read first, so
// recursive is taken before enable, and the error messages number the parameters in script order.
int lua_Object::SetStartAnimationFromParent(lua_State* L)
{
    const int top = lua_gettop(L);
    bool recursive = false, enable = false;
    if (!GetLuaBoolean(L, recursive)) {
        LogPrint("Error at function lua_Object::SetStartAnimationFromParent bad parameter 2 expected boolean.\n");
        ObjectLine();
        return 0;
    }
    if (!GetLuaBoolean(L, enable)) {
        LogPrint("Error at function lua_Object::SetStartAnimationFromParent bad parameter 1 expected boolean.\n");
        ObjectLine();
        return 0;
    }
    if (m_pObject)
        m_pObject->SetStartAnimationFromParent(enable, recursive);
    CheckStackSize(L, "lua_Object::SetStartAnimationFromParent", top - 2);
    return 0;
}

// Script order is (name, speed); speed sits on top and is read first.
int lua_Object::SetAnimationSpeed(lua_State* L)
{
    float speed = 0;
    std::string name;
    if (!GetLuaNumber(L, speed)) {
        LogPrint("Error: bad parameter(2) at function lua_Object::SetAnimationSpeeed. expected number\n");
        ObjectLine();
        return 0;
    }
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Error: bad parameter(1) at function lua_Object::SetAnimationSpeeed. expected string\n");
        ObjectLine();
        return 0;
    }
    m_pAnimationController->SetAnimationSpeed(name, speed);
    return 0;
}

// Shared body of the four rotation calls. The angle arrives in degrees. RotateParentZ uses axis 2
// and picks its own name for the log messages.
int lua_Object::Rotate(lua_State* L, int axis, bool parent)
{
    static const char* const names[] = {"RotateX", "RotateY", "RotateZ", "RotateParentZ"};
    const char* name = names[parent ? 3 : axis];
    const int top = lua_gettop(L);
    float degrees = 0;
    if (!GetLuaNumber(L, degrees)) {
        LogPrint("Object Error: bad parameter (1) at function lua_Object::%s expected number\n", name);
        ObjectLine();
        return 0;
    }
    if (!m_pObject)
        return 0;
    const float angle = D3DXToRadian(degrees);
    D3DXMATRIX r, m;
    if (axis == 0)
        D3DXMatrixRotationX(&r, angle);
    else if (axis == 1)
        D3DXMatrixRotationY(&r, angle);
    else
        D3DXMatrixRotationZ(&r, angle);
    // With D3DX row vectors, local * r rotates after the local transform, about the parent's axes,
    // and r * local rotates first, about the object's own axes.
    if (parent)
        D3DXMatrixMultiply(&m, &m_pObject->localMatrix, &r);
    else
        D3DXMatrixMultiply(&m, &r, &m_pObject->localMatrix);
    // Only the local matrix changes here; the world matrix is not refreshed by this call, unlike
    // SetPosition.
    m_pObject->SetLocalMatrix(m);
    char label[64];
    // label is built only for CheckStackSize's report; 64 bytes hold the longest name,
    // "lua_Object::RotateParentZ".
    std::snprintf(label, sizeof(label), "lua_Object::%s", name);
    CheckStackSize(L, label, top - 1);
    return 0;
}

int lua_Object::RotateX(lua_State* L) { return Rotate(L, 0, false); }
int lua_Object::RotateY(lua_State* L) { return Rotate(L, 1, false); }
int lua_Object::RotateZ(lua_State* L) { return Rotate(L, 2, false); }
int lua_Object::RotateParentZ(lua_State* L) { return Rotate(L, 2, true); }

// Multiplies the current local matrix by a uniform scale, so repeated calls compound: 2 then 3
// leaves a factor of 6.
int lua_Object::SetScale(lua_State* L)
{
    const int top = lua_gettop(L);
    float factor = 0;
    if (!GetLuaNumber(L, factor)) {
        LogPrint("Object Error: bad parameter (1) at function lua_Object::SetScale expected number\n");
        ObjectLine();
        return 0;
    }
    if (!m_pObject)
        return 0;
    D3DXMATRIX s, m;
    D3DXMatrixScaling(&s, factor, factor, factor);
    D3DXMatrixMultiply(&m, &s, &m_pObject->localMatrix);
    m_pObject->SetLocalMatrix(m);
    CheckStackSize(L, "lua_Object::SetScale", top - 1);
    return 0;
}

int lua_Object::GetParentName(lua_State* L)
{
    lua_pushstring(L, m_pObject ? m_pObject->parentName.c_str() : "");
    return 1;
}

int lua_Object::IsVisible(lua_State* L)
{
    lua_pushboolean(L, m_pObject && m_pObject->IsVisible());
    return 1;
}

// Acts only for a handle of kind 2. The object's own flag is set directly, and children of type 0
// are updated through GeomObject::SetVisible with true as its second argument.
int lua_Object::SetVisible(lua_State* L)
{
    bool visible = false;
    if (!GetLuaBoolean(L, visible)) {
        LogPrint("Object Error: bad parameters at function lua_GeomObject::SetVisible\n");
        ObjectLine();
        return 0;
    }
    if (!m_pObject || m_iKind != 2)
        return 0;
    GeomObject* geom = static_cast<GeomObject*>(m_pObject);
    geom->visible = visible;
    for (Object* child : geom->children)
        if (child->GetType() == 0)
            static_cast<GeomObject*>(child)->SetVisible(visible, true);
    return 0;
}

void lua_Object::GeomLine() const
{
    LogPrint("\tlua_GeomObject name: \"%s\"\n", m_pObject ? m_pObject->GetName().c_str() : "");
}

// Returns the bound object as a GeomObject only when its type is 0, otherwise null; the geometric
// calls below check this before using meshes.
GeomObject* lua_Object::Geometric() const
{
    return m_pObject && m_pObject->GetType() == 0 ? static_cast<GeomObject*>(m_pObject) : nullptr;
}

// Takes a handle argument off the top of the stack and returns its bound object. wrongArgument is
// logged when the top is not userdata, noObject when the handle has no object; both cases return
// null.
Object* lua_Object::ReadChild(lua_State* L, const char* wrongArgument, const char* noObject)
{
    if (lua_gettop(L) == 0 || !lua_isuserdata(L, -1)) {
        LogPrint("%s", wrongArgument);
        return nullptr;
    }
    // Check is called only after lua_isuserdata passed; the argument is popped before returning.
    lua_Object* child = LuaBinding<lua_Object>::Check(L, -1);
    lua_pop(L, 1);
    if (!child->GetObject())
        LogPrint("%s", noObject);
    return child->GetObject();
}

// Makes the argument's object a child of this one, keeping its world placement.
int lua_Object::Link(lua_State* L)
{
    Object* child = ReadChild(L, "lua_Object::Link wrong argument passed\n",
                              "lua_Object::Link lua_Object does not have attached Object\n");
    if (child && m_pObject)
        ReparentKeepingWorld(child, m_pObject, m_pObject->worldMatrix);
    return 0;
}

// Acts only when the argument's object is currently a child of this object; it is moved under the
// scene root with the root's local matrix as frame.
int lua_Object::Unlink(lua_State* L)
{
    Object* child = ReadChild(L, "lua_Object::Unlink wrong argument passed\n",
                              "lua_Object::Unlink lua_Object does not have attached Object\n");
    if (child && m_pObject && child->parent == m_pObject && m_pScene && m_pScene->root)
        ReparentKeepingWorld(child, m_pScene->root, m_pScene->root->localMatrix);
    return 0;
}

// Clones this one object, without its subtree, as a sibling named with the script's suffix.
int lua_Object::Clone(lua_State* L)
{
    std::string suffix;
    if (!GetLuaString(L, -1, suffix) || !m_pObject || !m_pScene) {
        LogPrint("Object Error: bad parameters at function lua_Object::Clone\n");
        ObjectLine();
        return 0;
    }
    // The budget is checked for one object before anything is allocated; on refusal nothing is
    // created.
    if (!ReserveSceneObjects(L, m_pScene, 1, CloneBytes(m_pObject, false, suffix.size()),
                             "the clone " + ShortName(m_pObject->GetName() + suffix)))
        return 0;
    // A copy without children or modifiers under the source's parent.
    Object* copy = new Object(*m_pObject, m_pObject->GetName() + suffix);
    // The copy drops its children, modifiers and parent link, so it neither shares children with
    // the source nor is linked twice.
    copy->children.clear();
    copy->hasChildren = false;
    copy->modifiers.clear();
    copy->parent = nullptr;
    if (m_pObject->parent)
        m_pObject->parent->AddChild(copy);
    // A scene that refuses the copy, for example because the name is taken, gets nothing: the copy
    // is unlinked from the parent it was just given and freed.
    if (!m_pScene->AddObject(copy)) {
        if (copy->parent)
            copy->parent->RemoveChild(copy);
        delete copy;
    }
    return 0;
}

// Clones this geometric object's whole subtree with copied meshes and links the copy under the
// object named by the script. Script order is (suffix, parentName); parentName is on top and read
// first.
int lua_Object::CloneGeometric(lua_State* L)
{
    std::string parentName, suffix;
    GeomObject* geom = Geometric();
    if (!GetLuaString(L, -1, parentName) || !GetLuaString(L, -1, suffix) || !geom || !m_pScene) {
        LogPrint("Object Error: bad parameters at function lua_GeomObject::Clone\n");
        ObjectLine();
        return 0;
    }
    // The clone takes the whole subtree with copies of its meshes.
    size_t count = 0, bytes = 0;
    std::deque<Object*> queue{geom};
    // Walks breadth first only to size the reservation; at most 4096 objects are counted, so a
    // larger tree is budgeted for its first 4096 objects.
    while (!queue.empty() && count < 4096) {
        Object* o = queue.front();
        queue.pop_front();
        ++count;
        bytes += CloneBytes(o, true, suffix.size());
        for (Object* child : o->children)
            queue.push_back(child);
    }
    if (!ReserveSceneObjects(L, m_pScene, count, bytes, "the clone " + ShortName(geom->GetName() + suffix)))
        return 0;
    // An unknown parent name gives null, which is passed on to Clone as is.
    GeomObject* parent = m_pScene->GetGeomObject(parentName);
    geom->Clone(suffix, m_pScene, parent, true, true, true);
    return 0;
}

// Pushes the distance from this object's world position to the unit, or 0 when the argument is not
// a unit or no object is bound.
int lua_Object::GetDistanceToUnit(lua_State* L)
{
    const int top = lua_gettop(L);
    CUnit* unit = nullptr;
    if (top == 0 || !lua_isuserdata(L, -1)) {
        LogPrint("Error at function lua_Object::GetDistanceToUnit bad parameter 1, expected unit.\n");
        ObjectLine();
    } else {
        unit = LuaBinding<CUnit>::Check(L, -1);
        lua_pop(L, 1);
    }
    float distance = 0;
    if (unit && m_pObject) {
        const float* p = m_pObject->GetPosition();
        const D3DXVECTOR3 d = unit->GetPosition() - D3DXVECTOR3(p[0], p[1], p[2]);
        distance = D3DXVec3Length(&d);
    }
    lua_pushnumber(L, distance);
    // The unit argument was popped and the result pushed, so the expected height equals top.
    CheckStackSize(L, "lua_Object::GetDistanceToUnit", top);
    return 1;
}

// Pushes 0 when there is no object, scene or current camera.
int lua_Object::GetDistanceToCamera(lua_State* L)
{
    float distance = 0;
    if (m_pObject && m_pScene && m_pScene->currentCamera) {
        const float* p = m_pObject->GetPosition();
        const float* c = m_pScene->currentCamera->GetPosition();
        const D3DXVECTOR3 d(c[0] - p[0], c[1] - p[1], c[2] - p[2]);
        distance = D3DXVec3Length(&d);
    }
    lua_pushnumber(L, distance);
    return 1;
}

// Logs the subtree as names indented by one dash per level: a grandchild appears as --"name".
int lua_Object::PrintHierarchyToLog(lua_State*)
{
    if (!m_pObject)
        return 0;
    LogPrint("Hierarchy.\n");
    // Depth first without recursion: a deep tree from a file cannot exhaust
    // the stack.
    std::vector<std::pair<Object*, size_t>> pending{{m_pObject, 0}};
    while (!pending.empty()) {
        const auto [object, depth] = pending.back();
        pending.pop_back();
        LogPrint("%s\"%s\"\n", std::string(depth, '-').c_str(), object->GetName().c_str());
        // Children are pushed in reverse so that the last-in, first-out stack prints them in their
        // stored order.
        for (auto it = object->children.rbegin(); it != object->children.rend(); ++it)
            pending.push_back({*it, depth + 1});
    }
    return 0;
}

// Shared body of the two matrix copies. world picks the source's world matrix, otherwise its local
// matrix; either way it becomes this object's local matrix.
int lua_Object::CopyMatrixFrom(lua_State* L, bool world, const char* label)
{
    const int top = lua_gettop(L);
    lua_Object* source = LuaBinding<lua_Object>::Check(L, -1);
    lua_pop(L, 1);
    if (source->GetObject() && m_pObject)
        m_pObject->SetLocalMatrix(world ? source->GetObject()->worldMatrix : source->GetObject()->localMatrix);
    CheckStackSize(L, label, top - 1);
    return 0;
}

int lua_Object::SetMatrixFromObject(lua_State* L)
{
    return CopyMatrixFrom(L, false, "lua_Object::SetMatrixFromObject");
}

int lua_Object::SetMatrixFromObjectAbs(lua_State* L)
{
    return CopyMatrixFrom(L, true, "lua_Object::SetMatrixFromObjectAbs");
}

// Pushes nil for an unbound handle; otherwise one vector is added, hence the check against top +
// 1.
int lua_Object::GetEulerAngles(lua_State* L)
{
    if (!m_pObject) {
        lua_pushnil(L);
        return 1;
    }
    const int top = lua_gettop(L);
    const D3DXVECTOR3 e = GetEulerAnglesOf(m_pObject);
    PushVector(L, e.x, e.y, e.z);
    CheckStackSize(L, "lua_Object::GetEulerAngles", top + 1);
    return 1;
}

// Script order is (name, start, end), read from the end backwards. Frame numbers pass through
// FrameNumber before reaching the controller.
int lua_Object::AddMeshAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    float end = 0, start = 0;
    std::string name;
    if (!GetLuaNumber(L, end) || !GetLuaNumber(L, start) || !GetLuaString(L, -1, name) || !Geometric()) {
        LogPrint("lua_GeomObject Error: bad parameters at function lua_GeomObject::AddMeshAnimation\n");
        GeomLine();
        return 0;
    }
    // ReserveScriptClip may refuse the new clip for this scene and object; nothing is added then
    // and the stack is left as it is.
    if (!ReserveScriptClip(L, m_pScene, name, m_pObject->GetName()))
        return 0;
    m_pAnimationController->AddMeshAnimation(name, Geometric(), FrameNumber(start), FrameNumber(end));
    CheckStackSize(L, "lua_GeomObject::AddMeshAnimation", top - 3);
    return 0;
}

// Script order is (name, bone, start, end), so four values are consumed. Unlike AddMeshAnimation,
// any bound object is accepted.
int lua_Object::AddSkeletalAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    float end = 0, start = 0;
    std::string bone, name;
    if (!GetLuaNumber(L, end) || !GetLuaNumber(L, start) || !GetLuaString(L, -1, bone) ||
        !GetLuaString(L, -1, name) || !m_pObject) {
        LogPrint("lua_GeomObject Error: bad parameters at function lua_GeomObject::AddSkeletalAnimation\n");
        GeomLine();
        return 0;
    }
    if (!ReserveScriptClip(L, m_pScene, name, m_pObject->GetName()))
        return 0;
    m_pAnimationController->AddSkeletalAnimation(name, bone, m_pObject->GetName(), FrameNumber(start),
                                                 FrameNumber(end), m_pScene);
    CheckStackSize(L, "lua_GeomObject::AddSkeletalAnimation", top - 4);
    return 0;
}

// Script order is (materialName, meshNumber). Each failure is logged, but both arguments count as
// consumed in the stack check.
int lua_Object::SetMaterial(lua_State* L)
{
    const int top = lua_gettop(L);
    float number = 0;
    std::string materialName;
    if (!GetLuaNumber(L, number)) {
        LogPrint("lua_GeomObject Error: bad parameter 2 at function lua_GeomObject::SetMaterial expected number.\n");
        GeomLine();
        return 0;
    }
    if (!GetLuaString(L, -1, materialName)) {
        LogPrint("lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::SetMaterial expected string.\n");
        GeomLine();
        return 0;
    }
    GeomObject* geom = Geometric();
    // Without a scene the iterator stays default-built; the check below tests m_pScene first, so
    // that iterator is never compared or used.
    auto found = m_pScene ? m_pScene->materials.find(materialName) : decltype(m_pScene->materials)::iterator();
    if (!m_pScene || found == m_pScene->materials.end() || !found->second) {
        LogPrint("Error at function lua_GeomObject::SetMaterial, no material with name %s.\n", materialName.c_str());
    } else if (size_t index = 0; !geom || !MeshIndex(number, geom->GetNumMeshes(), index)) {
        LogPrint("Error at function lua_GeomObject::SetMaterial, mesh number must be in range [%d, %d].\n", 0,
                 geom ? static_cast<int>(geom->GetNumMeshes()) - 1 : -1);
    } else {
        geom->GetMesh(index)->SetMaterial(found->second);
    }
    CheckStackSize(L, "lua_GeomObject::SetMaterial", top - 2);
    return 0;
}

// Pushes the named mesh's material name, or an empty string for a bad mesh number or a mesh
// without material.
int lua_Object::GetMaterialName(lua_State* L)
{
    const int top = lua_gettop(L);
    float number = 0;
    if (!GetLuaNumber(L, number)) {
        LogPrint("lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::GetMaterialName expected number.\n");
        GeomLine();
        return 0;
    }
    GeomObject* geom = Geometric();
    size_t index = 0;
    std::string name;
    if (!geom || !MeshIndex(number, geom->GetNumMeshes(), index))
        LogPrint("Error at function lua_GeomObject::GetMaterialName, mesh number must be in range [%d, %d].\n", 0,
                 geom ? static_cast<int>(geom->GetNumMeshes()) - 1 : -1);
    else if (Material* material = geom->GetMesh(index)->GetMaterial())
        name = material->GetName();
    lua_pushstring(L, name.c_str());
    CheckStackSize(L, "lua_GeomObject::GetMaterialName", top);
    return 1;
}

// ---------------------------------------------------------------- lua_Scene

lua_Scene::~lua_Scene()
{
    for (lua_Object* handle : m_Handles)
        handle->Unlist();
}

// The erase-remove pair drops every copy of handle and does nothing when it is not listed.
void lua_Scene::Forget(lua_Object* handle)
{
    m_Handles.erase(std::remove(m_Handles.begin(), m_Handles.end(), handle), m_Handles.end());
}

// Walks by index over the live list; every handle removed by its destructor has already left it.
void lua_Scene::DrawDebug()
{
    for (size_t i = 0; i < m_Handles.size(); ++i)
        m_Handles[i]->DrawDebug();
}

// Builds a handle by calling the Lua global constructor named after the handle type, publishes it
// as a global named after the object, binds it and lists it. On success the handle is left on the
// stack as the call's result; on failure the error message is popped and null returned.
lua_Object* lua_Scene::MakeHandle(lua_State* L, Object* object, bool geometric)
{
    const char* type = geometric ? "lua_GeomObject" : "lua_Object";
    lua_getglobal(L, type);
    if (lua_pcall(L, 0, 1, 0) != 0) {
        lua_pop(L, 1);
        return nullptr;
    }
    lua_Object* handle = geometric ? static_cast<lua_Object*>(LuaBinding<lua_GeomObject>::Check(L, -1))
                                   : LuaBinding<lua_Object>::Check(L, -1);
    // lua_setglobal pops the new handle; the global is read back below so that exactly one value
    // is left for the caller to return.
    lua_setglobal(L, object->GetName().c_str());
    handle->Bind(object, m_pScene, this);
    // A handle is listed once, even if Lua hands back one already listed.
    if (std::find(m_Handles.begin(), m_Handles.end(), handle) == m_Handles.end())
        m_Handles.push_back(handle);
    lua_getglobal(L, object->GetName().c_str());
    return handle;
}

int lua_Scene::GetObject(lua_State* L) { return GetHandle(L, false); }
int lua_Scene::GetGeomObject(lua_State* L) { return GetHandle(L, true); }

// The handle of the named object as its global: the one already made, or a
// new one. A geometric handle replaces a plain one of the same name.
int lua_Scene::GetHandle(lua_State* L, bool geometric)
{
    // An existing handle is reused through its global when it fits the request. A plain handle is
    // found but a geometric one is asked for: the clash is logged and the search goes on, so a new
    // geometric handle replaces the global.
    std::string name;
    if (!GetLuaString(L, -1, name) || !m_pScene) {
        LogPrint("Error in function Scene:GetObject bad parameters\n");
        lua_pushnil(L);
        return 1;
    }
    for (lua_Object* handle : m_Handles)
        if (handle->GetObject() && handle->GetObject()->GetName() == name) {
            if (!geometric || handle->GetKind() == 2) {
                lua_getglobal(L, name.c_str());
                return 1;
            }
            LogPrint("Warning. There is object and GeomObject in scene with name \"%s\"\n", name.c_str());
        }
    // Only objects of type 0 may get a geometric handle; anything else is reported as not found.
    Object* object = m_pScene->GetObject(name);
    if (object && (!geometric || object->GetType() == 0)) {
        if (MakeHandle(L, object, geometric))
            return 1;
    } else {
        LogPrint(geometric ? "Error in function Scene:GetGeomObject() no object with name \"%s\"\n"
                           : "Error in function Scene:GetObject() no object with name \"%s\"\n",
                 name.c_str());
    }
    lua_pushnil(L);
    return 1;
}

int lua_Scene::HasObject(lua_State* L)
{
    std::string name;
    if (!GetLuaString(L, -1, name) || !m_pScene) {
        LogPrint("Error in function Scene:GetObject bad parameters\n");
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, m_pScene->GetObject(name) != nullptr);
    return 1;
}

// Script order is (name, suffix[, ownCopies]); the optional boolean sits on top, so it is read
// only when the top value really is a boolean, and defaults to true.
int lua_Scene::CloneUnitObject(lua_State* L)
{
    bool ownCopies = true;
    if (lua_gettop(L) > 0 && lua_type(L, -1) == LUA_TBOOLEAN)
        GetLuaBoolean(L, ownCopies);
    std::string suffix, name;
    if (!GetLuaString(L, -1, suffix)) {
        LogPrint("Error at function Scene::CloneUnitObject bad parameter 2, expected string.\n");
        return 0;
    }
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Error at function Scene::CloneUnitObject bad parameter 1, expected string.\n");
        return 0;
    }
    GeomObject* unitObject = m_pScene ? m_pScene->GetGeomObject(name) : nullptr;
    if (!unitObject) {
        LogPrint("Error at function Scene::CloneUnitObject. Failed to find unit object %s in scene.\n", name.c_str());
        return 0;
    }
    // Cloning starts at the unit object's parent when it has one, so the object's siblings and the
    // parent itself are copied too.
    Object* root = unitObject->parent ? unitObject->parent : unitObject;
    CloneUnitHierarchy(L, root, suffix, ownCopies);
    // The expected name of the clone is pushed whatever CloneUnitHierarchy returned.
    lua_pushstring(L, (name + suffix).c_str());
    return 1;
}

void lua_Scene::CloneUnitHierarchy(lua_State* L, Object* root, const std::string& suffix, bool ownCopies)
{
    // This program's skeletons are plain nodes: they are cloned with the
    // geometry, or a cloned skin would follow the model's bones.
    CloneHierarchy(L, root, m_pScene, suffix, [&](Object* source) -> Object* {
        // Type 0 objects clone themselves without parent, and type 3 objects are copied as plain
        // nodes; for any other type no clone is made and CloneHierarchy skips the source.
        if (source->GetType() == 0)
            return static_cast<GeomObject*>(source)->Clone(suffix, m_pScene, nullptr, ownCopies, false, false);
        return source->GetType() == 3 ? new Object(*source, source->GetName() + suffix) : nullptr;
    }, true, false, ownCopies);
}

// Estimates the memory one clone will take, for ReserveSceneObjects. Example: a non-geometric
// object named "Box" with a two-letter suffix costs 3 + 2 + sizeof(Object).
size_t CloneBytes(Object* object, bool copiesMeshes, size_t suffixLength)
{
    // A clone also carries its new name, and each of its meshes the names of
    // its bones with the suffix: a long suffix costs as much as the geometry.
    size_t bytes = object->GetName().size() + suffixLength;
    if (object->GetType() != 0)
        return bytes + sizeof(Object);
    GeomObject* geom = static_cast<GeomObject*>(object);
    bytes += sizeof(GeomObject);
    for (const Mesh* mesh : geom->meshes) {
        bytes += sizeof(Mesh);
        if (!mesh)
            continue;
        // Vertex data is counted in bytes and each 16-bit index as sizeof(WORD): 100 indices add
        // 200 bytes. Meshes are counted only when the clone copies them rather than sharing them.
        if (copiesMeshes)
            bytes += mesh->GetVertexData().size() + mesh->GetIndexData().size() * sizeof(WORD);
        for (size_t i = 0; i < mesh->GetBoneCount(); ++i)
            bytes += sizeof(BoneReference) + mesh->GetBone(i).name.size() + suffixLength;
    }
    return bytes;
}

// Clones a subtree object by object through make, relinks the copies in the source's shape,
// renames bones and adds every copy to the scene. Returns false only for null input or a refused
// reservation; copies the scene refuses are dropped and the call still returns true.
bool CloneHierarchy(lua_State* L, Object* root, Scene* scene, const std::string& suffix,
                    const std::function<Object*(Object*)>& make, bool renameBones, bool reportTaken,
                    bool copiesMeshes)
{
    if (!root || !scene)
        return false;
    std::vector<Object*> sources;
    std::deque<Object*> queue{root};
    // A hierarchy is walked once per object however the data links it.
    while (!queue.empty() && sources.size() < 4096) {
        Object* o = queue.front();
        queue.pop_front();
        sources.push_back(o);
        for (Object* child : o->children)
            queue.push_back(child);
    }
    size_t count = 0, bytes = 0;
    // Only types 0 and 3 are budgeted, the two types the unit clone maker turns into copies.
    for (Object* source : sources)
        if (source->GetType() == 0 || source->GetType() == 3) {
            ++count;
            bytes += CloneBytes(source, copiesMeshes, suffix.size());
        }
    if (!ReserveSceneObjects(L, scene, count, bytes, "the clone " + ShortName(root->GetName() + suffix)))
        return false;
    Utils::CPatternMatcher boneName("(.+)(_Dummy01|_Bip01)");
    std::map<Object*, Object*> clones;
    std::vector<GeomObject*> geometric;
    for (Object* source : sources) {
        Object* clone = make(source);
        if (!clone)
            continue;
        // A child of a cloned source goes under that clone; a source whose parent was not cloned,
        // such as the root, is linked under the original parent.
        Object* parent = clones.count(source->parent) ? clones[source->parent] : source->parent;
        // Whatever parent the clone arrived with is dropped first, so it ends up linked exactly
        // once under the parent chosen above.
        if (clone->parent)
            clone->parent->RemoveChild(clone);
        std::vector<std::string> groups;
        // groups holds the whole match and the two captured parts. With suffix "_2", "Hero_Bip01"
        // becomes "Hero_2_Bip01": the suffix goes before the bone tag instead of at the end.
        if (renameBones && boneName.Matches(source->GetName(), groups) && groups.size() == 3)
            clone->name = groups[1] + suffix + groups[2];
        if (parent)
            parent->AddChild(clone);
        if (reportTaken && scene->GetObject(clone->GetName()))
            LogPrint("[Clone] ERROR: Scene already contains object with name %s\n", clone->GetName().c_str());
        // A clone the scene refuses (its name is taken) is unlinked again and
        // freed, never left drawn in the hierarchy without a name in the scene.
        if (!scene->AddObject(clone)) {
            if (clone->parent)
                clone->parent->RemoveChild(clone);
            delete clone;
            continue;
        }
        // Only copies the scene accepted are recorded, so a refused parent's children fall back to
        // the source's own parent.
        clones[source] = clone;
        if (clone->GetType() == 0)
            geometric.push_back(static_cast<GeomObject*>(clone));
    }
    // Mesh names get the suffix only after every copy exists and has its final name.
    for (GeomObject* geom : geometric)
        for (size_t i = 0; i < geom->GetNumMeshes(); ++i)
            geom->GetMesh(i)->AppendNameSuffix(suffix);
    return true;
}

// Shared body of the two name-listing calls. Script order is (table, pattern); names in the scene
// matching pattern are stored in the table at 1..count and count is returned. geometricOnly keeps
// objects of type 0 only.
int lua_Scene::FillTable(lua_State* L, bool geometricOnly)
{
    const int top = lua_gettop(L);
    const char* label = geometricOnly ? "Scene::FillTableWithGeomObjectNames" : "Scene::FillTableWithObjects";
    std::string pattern;
    if (!GetLuaString(L, -1, pattern)) {
        LogPrint(geometricOnly
                     ? "Error at function Scene::FillTableWithGeomObjectNames bad parameter 1, expected string.\n"
                     : "Error at function CUnit::FillTableWithObjects bad parameter 1, expected string.\n");
        return 0;
    }
    // After the pattern is consumed, the table must be the only value left and at index 1, since
    // lua_rawseti below writes to index 1. Otherwise the stack is cleared.
    if (lua_gettop(L) != 1 || !lua_istable(L, 1) || !m_pScene) {
        lua_settop(L, 0);
        LogPrint(geometricOnly
                     ? "Error at function Scene::FillTableWithGeomObjectNames invalid parameter count.\n"
                     : "Error at function CUnit::FillTableWithObjects invalid parameter count.\n");
        return 0;
    }
    Utils::CPatternMatcher matcher(pattern);
    int count = 0;
    // An invalid pattern leaves the table as it was and returns 0.
    if (matcher.IsValid()) {
        for (auto& entry : m_pScene->objects) {
            Object* object = entry.second;
            if (!object || (geometricOnly && object->GetType() != 0) || !matcher.Matches(entry.first))
                continue;
            lua_pushstring(L, entry.first.c_str());
            // Raw writes skip metamethods; entries above count that were already in the table
            // stay.
            lua_rawseti(L, 1, ++count);
        }
    }
    // The table is popped and replaced by the count, so the script gets the count and reads the
    // names from its own table.
    lua_pop(L, 1);
    lua_pushnumber(L, count);
    CheckStackSize(L, label, top - 1);
    return 1;
}

int lua_Scene::FillTableWithObjectNames(lua_State* L) { return FillTable(L, false); }
int lua_Scene::FillTableWithGeomObjectNames(lua_State* L) { return FillTable(L, true); }

// ---------------------------------------------------------------- method arrays

const LuaMethod<lua_Scene>* LuaType<lua_Scene>::Methods()
{
    // Names scripts call on the scene handle; the null pair ends the array.
    static const LuaMethod<lua_Scene> methods[] = {
        {"GetObject", &lua_Scene::GetObject},
        {"GetGeomObject", &lua_Scene::GetGeomObject},
        {"FillTableWithObjectNames", &lua_Scene::FillTableWithObjectNames},
        {"FillTableWithGeomObjectNames", &lua_Scene::FillTableWithGeomObjectNames},
        {"CloneUnitObject", &lua_Scene::CloneUnitObject},
        {"HasObject", &lua_Scene::HasObject},
        {nullptr, nullptr}};
    return methods;
}

const LuaMethod<lua_Object>* LuaType<lua_Object>::Methods()
{
    // StartUnblockedAnimation is an alias bound to the same StartAnimation method.
    static const LuaMethod<lua_Object> methods[] = {
        {"GetPosition", &lua_Object::GetPosition},
        {"SetPosition", &lua_Object::SetPosition},
        {"AddAnimation", &lua_Object::AddAnimation},
        {"StartAnimation", &lua_Object::StartAnimation},
        {"StopAnimation", &lua_Object::StopAnimation},
        {"Link", &lua_Object::Link},
        {"Unlink", &lua_Object::Unlink},
        {"Clone", &lua_Object::Clone},
        {"GetName", &lua_Object::GetName},
        {"IsAnimationStarted", &lua_Object::IsAnimationStarted},
        {"StartUnblockedAnimation", &lua_Object::StartAnimation},
        {"OutputDebugInfo", &lua_Object::OutputDebugInfo},
        {"SetBoundingBoxSize", &lua_Object::SetBoundingBoxSize},
        {"SetStartAnimationFromParent", &lua_Object::SetStartAnimationFromParent},
        {"GetDistanceToUnit", &lua_Object::GetDistanceToUnit},
        {"GetDistanceToCamera", &lua_Object::GetDistanceToCamera},
        {"SetAnimationSpeed", &lua_Object::SetAnimationSpeed},
        {"PrintHierarchyToLog", &lua_Object::PrintHierarchyToLog},
        {"SetMatrixFromObject", &lua_Object::SetMatrixFromObject},
        {"SetMatrixFromObjectAbs", &lua_Object::SetMatrixFromObjectAbs},
        {"RotateX", &lua_Object::RotateX},
        {"RotateY", &lua_Object::RotateY},
        {"RotateZ", &lua_Object::RotateZ},
        {"RotateParentZ", &lua_Object::RotateParentZ},
        {"SetScale", &lua_Object::SetScale},
        {"GetEulerAngles", &lua_Object::GetEulerAngles},
        {"GetParentName", &lua_Object::GetParentName},
        {nullptr, nullptr}};
    return methods;
}

// The geometric handle's own array: inherited entries reach the base
// methods through the derived type.
const LuaMethod<lua_GeomObject>* LuaType<lua_GeomObject>::Methods()
{
    using G = lua_GeomObject;
    // Geometric handles find only the names listed here, so rotation, scaling, matrix copying and
    // debug-box settings are not reachable through them, and "Clone" runs CloneGeometric instead
    // of Clone.
    static const LuaMethod<G> methods[] = {
        {"GetPosition", &G::GetPosition},
        {"SetPosition", &G::SetPosition},
        {"AddAnimation", &G::AddAnimation},
        {"StartAnimation", &G::StartAnimation},
        {"StopAnimation", &G::StopAnimation},
        {"Link", &G::Link},
        {"Unlink", &G::Unlink},
        {"Clone", &G::CloneGeometric},
        {"IsVisible", &G::IsVisible},
        {"SetVisible", &G::SetVisible},
        {"AddMeshAnimation", &G::AddMeshAnimation},
        {"AddSkeletalAnimation", &G::AddSkeletalAnimation},
        {"GetName", &G::GetName},
        {"IsAnimationStarted", &G::IsAnimationStarted},
        {"StartUnblockedAnimation", &G::StartAnimation},
        {"SetStartAnimationFromParent", &G::SetStartAnimationFromParent},
        {"SetMaterial", &G::SetMaterial},
        {"GetMaterialName", &G::GetMaterialName},
        {"GetDistanceToUnit", &G::GetDistanceToUnit},
        {"GetEulerAngles", &G::GetEulerAngles},
        {"GetParentName", &G::GetParentName},
        {nullptr, nullptr}};
    return methods;
}

}  // namespace Units
