#include "LuaScene.h"

#include "Engine/CDebugInfo.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/PatternMatch.h"
#include "Engine/Scene.h"

#include <d3dx9.h>

#include <algorithm>

namespace Units {

// ---------------------------------------------------------------- lua_Object

lua_Object::lua_Object(int kind) : m_pAnimationController(new AnimationController), m_iKind(kind) {}

lua_Object::~lua_Object()
{
    // A handle collected while its scene handle still lists it leaves the
    // list, so that the per-frame debug drawing never reaches it.
    if (m_pOwner)
        m_pOwner->Forget(this);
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

void lua_Object::DrawDebug()
{
    if (!m_bOutputDebugInfo || !m_pObject)
        return;
    const float* p = m_pObject->GetPosition();
    const float h = m_fBoxSize * 0.5f;
    const D3DXVECTOR3 c(p[0], p[1], p[2]);
    const D3DXCOLOR colour(1, 1, 0, 1);
    for (int axis = 0; axis < 3; ++axis) {
        D3DXVECTOR3 a = c, b = c;
        (&a.x)[axis] -= h;
        (&b.x)[axis] += h;
        GetDebugInfo()->AddLine(a, b, colour);
    }
}

void lua_Object::ObjectLine() const
{
    LogPrint("\tObject name: \"%s\"\n", m_pObject ? m_pObject->GetName().c_str() : "");
}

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

int lua_Object::SetPosition(lua_State* L)
{
    float x, y, z;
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
    if (m_pObject->parent)
        parentWorld = m_pObject->parent->worldMatrix;
    m_pObject->UpdateWorldTransform(parentWorld);
    return 0;
}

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

int lua_Object::IsAnimationStarted(lua_State* L)
{
    std::string name;
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Object Error: bad parameters at function lua_Object::IsAnimationStarted\n");
        ObjectLine();
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, m_pAnimationController->IsAnimationStarted(name));
    return 1;
}

int lua_Object::OutputDebugInfo(lua_State* L)
{
    bool on = false;
    if (!GetLuaBoolean(L, on)) {
        LogPrint("Object Error: bad parameters at function lua_Object::OutputDebugInfo\n");
        ObjectLine();
        return 0;
    }
    m_bOutputDebugInfo = on;
    return 0;
}

int lua_Object::SetBoundingBoxSize(lua_State* L)
{
    float size = 0;
    if (!GetLuaNumber(L, size)) {
        ObjectLine();
        return 0;
    }
    m_fBoxSize = size;
    return 0;
}

int lua_Object::SetStartAnimationFromParent(lua_State* L)
{
    bool recursive = false, enable = false;
    if (!GetLuaBoolean(L, recursive) || !GetLuaBoolean(L, enable) || !m_pObject) {
        LogPrint("Object Error: bad parameters at function lua_Object::SetStartAnimationFromParent\n");
        ObjectLine();
        return 0;
    }
    m_pObject->SetStartAnimationFromParent(enable, recursive);
    return 0;
}

int lua_Object::SetAnimationSpeed(lua_State* L)
{
    float speed = 0;
    std::string name;
    if (!GetLuaNumber(L, speed) || !GetLuaString(L, -1, name)) {
        LogPrint("Object Error: bad parameters at function lua_Object::SetAnimationSpeed\n");
        ObjectLine();
        return 0;
    }
    m_pAnimationController->SetAnimationSpeed(name, speed);
    return 0;
}

int lua_Object::Rotate(lua_State* L, int axis, bool parent)
{
    float degrees = 0;
    if (!GetLuaNumber(L, degrees) || !m_pObject) {
        ObjectLine();
        return 0;
    }
    const float angle = D3DXToRadian(degrees);
    D3DXMATRIX r, m;
    if (axis == 0)
        D3DXMatrixRotationX(&r, angle);
    else if (axis == 1)
        D3DXMatrixRotationY(&r, angle);
    else
        D3DXMatrixRotationZ(&r, angle);
    if (parent)
        D3DXMatrixMultiply(&m, &m_pObject->localMatrix, &r);
    else
        D3DXMatrixMultiply(&m, &r, &m_pObject->localMatrix);
    m_pObject->SetLocalMatrix(m);
    return 0;
}

int lua_Object::RotateX(lua_State* L) { return Rotate(L, 0, false); }
int lua_Object::RotateY(lua_State* L) { return Rotate(L, 1, false); }
int lua_Object::RotateZ(lua_State* L) { return Rotate(L, 2, false); }
int lua_Object::RotateParentZ(lua_State* L) { return Rotate(L, 2, true); }

int lua_Object::SetScale(lua_State* L)
{
    float factor = 0;
    if (!GetLuaNumber(L, factor) || !m_pObject) {
        ObjectLine();
        return 0;
    }
    D3DXMATRIX s, m;
    D3DXMatrixScaling(&s, factor, factor, factor);
    D3DXMatrixMultiply(&m, &s, &m_pObject->localMatrix);
    m_pObject->SetLocalMatrix(m);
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

int lua_Object::SetVisible(lua_State* L)
{
    bool visible = false;
    if (!GetLuaBoolean(L, visible) || !m_pObject || m_iKind != 2) {
        ObjectLine();
        return 0;
    }
    GeomObject* geom = static_cast<GeomObject*>(m_pObject);
    geom->visible = visible;
    for (Object* child : geom->children)
        if (child->GetType() == 0)
            static_cast<GeomObject*>(child)->SetVisible(visible, true);
    return 0;
}

// ---------------------------------------------------------------- lua_Scene

lua_Scene::~lua_Scene()
{
    for (lua_Object* handle : m_Handles)
        handle->Unlist();
}

void lua_Scene::Forget(lua_Object* handle)
{
    m_Handles.erase(std::remove(m_Handles.begin(), m_Handles.end(), handle), m_Handles.end());
}

void lua_Scene::DrawDebug()
{
    for (size_t i = 0; i < m_Handles.size(); ++i)
        m_Handles[i]->DrawDebug();
}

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
    lua_setglobal(L, object->GetName().c_str());
    handle->Bind(object, m_pScene, this);
    if (std::find(m_Handles.begin(), m_Handles.end(), handle) == m_Handles.end())
        m_Handles.push_back(handle);
    lua_getglobal(L, object->GetName().c_str());
    return handle;
}

int lua_Scene::GetObject(lua_State* L)
{
    std::string name;
    if (!GetLuaString(L, -1, name) || !m_pScene) {
        LogPrint("Error in function Scene:GetObject bad parameters\n");
        lua_pushnil(L);
        return 1;
    }
    for (lua_Object* handle : m_Handles)
        if (handle->GetObject() && handle->GetObject()->GetName() == name) {
            lua_getglobal(L, name.c_str());
            return 1;
        }
    if (Object* object = m_pScene->GetObject(name)) {
        if (MakeHandle(L, object, false))
            return 1;
    } else {
        LogPrint("Error in function Scene:GetObject() no object with name \"%s\"\n", name.c_str());
    }
    lua_pushnil(L);
    return 1;
}

int lua_Scene::GetGeomObject(lua_State* L)
{
    std::string name;
    if (!GetLuaString(L, -1, name) || !m_pScene) {
        LogPrint("Error in function Scene:GetObject bad parameters\n");
        lua_pushnil(L);
        return 1;
    }
    for (lua_Object* handle : m_Handles)
        if (handle->GetObject() && handle->GetObject()->GetName() == name) {
            if (handle->GetKind() == 2) {
                lua_getglobal(L, name.c_str());
                return 1;
            }
            LogPrint("Warning. There is object and GeomObject in scene with name \"%s\"\n", name.c_str());
        }
    Object* object = m_pScene->GetObject(name);
    if (object && object->GetType() == 0) {
        if (MakeHandle(L, object, true))
            return 1;
    } else {
        LogPrint("Error in function Scene:GetGeomObject() no object with name \"%s\"\n", name.c_str());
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
    if (lua_gettop(L) != 1 || !lua_istable(L, 1) || !m_pScene) {
        lua_settop(L, 0);
        LogPrint(geometricOnly
                     ? "Error at function Scene::FillTableWithGeomObjectNames invalid parameter count.\n"
                     : "Error at function CUnit::FillTableWithObjects invalid parameter count.\n");
        return 0;
    }
    Utils::CPatternMatcher matcher(pattern);
    int count = 0;
    if (matcher.IsValid()) {
        for (auto& entry : m_pScene->objects) {
            Object* object = entry.second;
            if (!object || (geometricOnly && object->GetType() != 0) || !matcher.Matches(entry.first))
                continue;
            lua_pushstring(L, entry.first.c_str());
            lua_rawseti(L, 1, ++count);
        }
    }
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
    static const LuaMethod<lua_Scene> methods[] = {
        {"GetObject", &lua_Scene::GetObject},
        {"GetGeomObject", &lua_Scene::GetGeomObject},
        {"FillTableWithObjectNames", &lua_Scene::FillTableWithObjectNames},
        {"FillTableWithGeomObjectNames", &lua_Scene::FillTableWithGeomObjectNames},
        {"HasObject", &lua_Scene::HasObject},
        {nullptr, nullptr}};
    return methods;
}

#define QF_OBJECT_METHODS(T)                                                                                    \
    {"GetPosition", &T::GetPosition}, {"SetPosition", &T::SetPosition}, {"AddAnimation", &T::AddAnimation},     \
        {"StartAnimation", &T::StartAnimation}, {"StopAnimation", &T::StopAnimation}, {"GetName", &T::GetName}, \
        {"IsAnimationStarted", &T::IsAnimationStarted}, {"StartUnblockedAnimation", &T::StartAnimation},         \
        {"SetStartAnimationFromParent", &T::SetStartAnimationFromParent}, {"GetParentName", &T::GetParentName}

const LuaMethod<lua_Object>* LuaType<lua_Object>::Methods()
{
    static const LuaMethod<lua_Object> methods[] = {QF_OBJECT_METHODS(lua_Object),
                                                    {"OutputDebugInfo", &lua_Object::OutputDebugInfo},
                                                    {"SetBoundingBoxSize", &lua_Object::SetBoundingBoxSize},
                                                    {"SetAnimationSpeed", &lua_Object::SetAnimationSpeed},
                                                    {"RotateX", &lua_Object::RotateX},
                                                    {"RotateY", &lua_Object::RotateY},
                                                    {"RotateZ", &lua_Object::RotateZ},
                                                    {"RotateParentZ", &lua_Object::RotateParentZ},
                                                    {"SetScale", &lua_Object::SetScale},
                                                    {nullptr, nullptr}};
    return methods;
}

const LuaMethod<lua_GeomObject>* LuaType<lua_GeomObject>::Methods()
{
    static const LuaMethod<lua_GeomObject> methods[] = {QF_OBJECT_METHODS(lua_GeomObject),
                                                        {"IsVisible", &lua_GeomObject::IsVisible},
                                                        {"SetVisible", &lua_GeomObject::SetVisible},
                                                        {nullptr, nullptr}};
    return methods;
}

}  // namespace Units
