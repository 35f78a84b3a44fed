// Script handles of a scene and its objects. A scene handle makes object
// handles on request and keeps them as Lua globals named like their objects;
// object handles move, turn, scale and animate their objects.
#pragma once

#include "AnimationController.h"
#include "LuaBinding.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <functional>
#include <string>
#include <vector>

class GeomObject;
class Object;
class Scene;

namespace Units {

class lua_Scene;
class CUnit;

// Moves an object under a new parent so that it keeps its place in the
// world: its local matrix becomes local x old parent's world x inverse of
// `frame` (the new parent's world matrix, or the root's local matrix).
bool ReparentKeepingWorld(Object* child, Object* newParent, const D3DXMATRIX& frame);

// Clones an object and its descendants (breadth first, at most 4096) into
// the scene with the suffix: `make` makes one object's clone (null: passed
// over); each clone hangs under the clone of its source's parent, or under
// that parent itself. With `renameBones` a "<x>_Dummy01" or "<x>_Bip01"
// becomes "<x><suffix>_Dummy01"; with `reportTaken` a taken name is logged.
// Clones the scene refuses are freed; the geometric clones' meshes carry the
// suffix in their names.
// The clones count against the scene's budget for objects made by the
// scripts of L (copiesMeshes: the clones get their own vertex data); a tree
// past it is not cloned at all and the result is false.
bool CloneHierarchy(lua_State* L, Object* root, Scene* scene, const std::string& suffix,
                    const std::function<Object*(Object*)>& make, bool renameBones, bool reportTaken,
                    bool copiesMeshes);
// About the bytes a clone of the object takes: the object, its name with the
// suffix, its meshes' bone names and their vertex and index data when they
// are copied.
size_t CloneBytes(Object* object, bool copiesMeshes, size_t suffixLength);

// Where a world point shows on the screen, for the debug labels: through
// the view (whose depth must be positive) and the projection into the
// viewport, sx = X + (x + 1) W / 2, sy = Y + (1 - y) H / 2. False outside
// the view.
bool ProjectToScreen(const D3DXVECTOR3& point, const D3DXMATRIX& view, const D3DXMATRIX& projection,
                     const D3DVIEWPORT9& viewport, int& sx, int& sy);
// The same with the current transforms and the device's viewport; false
// without a device.
bool ProjectToScreen(const D3DXVECTOR3& point, int& sx, int& sy);

// The Euler angles the scripts see for an object, from its world matrix:
// x = asin(m13), y = -atan2(m21, m22) (its sign flips at the pole), z = 0.
D3DXVECTOR3 GetEulerAnglesOf(const Object* object);

class lua_Object {
public:
    explicit lua_Object(int kind = 1);
    virtual ~lua_Object();
    virtual void DrawDebug();

    Object* GetObject() const { return m_pObject; }
    Scene* GetScene() const { return m_pScene; }
    int GetKind() const { return m_iKind; }
    void Bind(Object* object, Scene* scene, lua_Scene* owner)
    {
        m_pObject = object;
        m_pScene = scene;
        m_pOwner = owner;
    }
    void Unlist() { m_pOwner = nullptr; }

    int GetPosition(lua_State* L);
    int SetPosition(lua_State* L);
    int AddAnimation(lua_State* L);
    int StartAnimation(lua_State* L);
    int StopAnimation(lua_State* L);
    int GetName(lua_State* L);
    int IsAnimationStarted(lua_State* L);
    int OutputDebugInfo(lua_State* L);
    int SetBoundingBoxSize(lua_State* L);
    int SetStartAnimationFromParent(lua_State* L);
    int SetAnimationSpeed(lua_State* L);
    int RotateX(lua_State* L);
    int RotateY(lua_State* L);
    int RotateZ(lua_State* L);
    int RotateParentZ(lua_State* L);
    int SetScale(lua_State* L);
    int GetParentName(lua_State* L);
    int IsVisible(lua_State* L);
    int SetVisible(lua_State* L);
    int Link(lua_State* L);
    int Unlink(lua_State* L);
    int Clone(lua_State* L);
    int GetDistanceToUnit(lua_State* L);
    int GetDistanceToCamera(lua_State* L);
    int PrintHierarchyToLog(lua_State* L);
    int SetMatrixFromObject(lua_State* L);
    int SetMatrixFromObjectAbs(lua_State* L);
    int GetEulerAngles(lua_State* L);
    int CloneGeometric(lua_State* L);
    int AddMeshAnimation(lua_State* L);
    int AddSkeletalAnimation(lua_State* L);
    int SetMaterial(lua_State* L);
    int GetMaterialName(lua_State* L);

protected:
    bool m_bOutputDebugInfo = false;
    float m_fBoxSize = 50.0f;
    Object* m_pObject = nullptr;
    Scene* m_pScene = nullptr;
    AnimationController* m_pAnimationController;
    int m_iKind;
    lua_Scene* m_pOwner = nullptr;

    void ObjectLine() const;
    void GeomLine() const;
    int Rotate(lua_State* L, int axis, bool parent);
    // The object of the handle argument of Link and Unlink, or null (logged).
    Object* ReadChild(lua_State* L, const char* wrongArgument, const char* noObject);
    int CopyMatrixFrom(lua_State* L, bool world, const char* label);
    GeomObject* Geometric() const;
};

class lua_GeomObject : public lua_Object {
public:
    lua_GeomObject() : lua_Object(2) {}
    ~lua_GeomObject() override;
};

class lua_Scene {
public:
    lua_Scene() = default;
    ~lua_Scene();
    void SetScene(Scene* scene) { m_pScene = scene; }
    Scene* GetScene() const { return m_pScene; }
    std::vector<lua_Object*>& GetHandles() { return m_Handles; }
    void Forget(lua_Object* handle);
    void DrawDebug();

    int GetObject(lua_State* L);
    int GetGeomObject(lua_State* L);
    int FillTableWithObjectNames(lua_State* L);
    int FillTableWithGeomObjectNames(lua_State* L);
    int HasObject(lua_State* L);
    int CloneUnitObject(lua_State* L);

private:
    int FillTable(lua_State* L, bool geometricOnly);
    int GetHandle(lua_State* L, bool geometric);
    void CloneUnitHierarchy(lua_State* L, Object* root, const std::string& suffix, bool ownCopies);
    lua_Object* MakeHandle(lua_State* L, Object* object, bool geometric);

    Scene* m_pScene = nullptr;
    std::vector<lua_Object*> m_Handles;
};

template <>
struct LuaType<lua_Scene> {
    static constexpr const char* Name = "lua_Scene";
    static const LuaMethod<lua_Scene>* Methods();
    static lua_Scene* Create(lua_State*) { return new lua_Scene; }
    static void Destroy(lua_Scene* p) { delete p; }
};
template <>
struct LuaType<lua_Object> {
    static constexpr const char* Name = "lua_Object";
    static const LuaMethod<lua_Object>* Methods();
    static lua_Object* Create(lua_State*) { return new lua_Object(1); }
    static void Destroy(lua_Object* p) { delete p; }
};
template <>
struct LuaType<lua_GeomObject> {
    static constexpr const char* Name = "lua_GeomObject";
    static const LuaMethod<lua_GeomObject>* Methods();
    static lua_GeomObject* Create(lua_State*) { return new lua_GeomObject; }
    static void Destroy(lua_GeomObject* p) { delete p; }
};

}  // namespace Units
