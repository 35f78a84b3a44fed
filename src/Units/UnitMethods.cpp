// The "Unit" methods the scripts call. Each reads its arguments from the top
// of the stack, the last one first; a bad argument logs the method's line and
// the unit's name and the method returns its fallback.
#include "Unit.h"

#include "LuaScene.h"
#include "UnitManager.h"

#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Object.h"

#include <windows.h>

#include <cmath>

namespace Units {

namespace {
bool ReadVector(lua_State* L, D3DXVECTOR3& v)
{
    return GetLuaNumber(L, v.z) && GetLuaNumber(L, v.y) && GetLuaNumber(L, v.x);
}

D3DXVECTOR3 PositionOf(Object* object)
{
    const float* p = object->GetPosition();
    return D3DXVECTOR3(p[0], p[1], p[2]);
}

// A "lua_Object" or "lua_GeomObject" handle at the top; null (nothing
// removed) for anything else.
lua_Object* ReadHandle(lua_State* L)
{
    if (lua_gettop(L) == 0)
        return nullptr;
    lua_Object* handle = nullptr;
    if (luaL_testudata(L, -1, "lua_Object"))
        handle = LuaBinding<lua_Object>::Check(L, -1);
    else if (luaL_testudata(L, -1, "lua_GeomObject"))
        handle = LuaBinding<lua_GeomObject>::Check(L, -1);
    if (handle)
        lua_pop(L, 1);
    return handle;
}
}  // namespace

void CUnit::UnitLine() const { LogPrint("\tUnit name: \"%s\"\n", m_sName.c_str()); }

int CUnit::L_SetPosition(lua_State* L)
{
    D3DXVECTOR3 p;
    if (!ReadVector(L, p)) {
        LogPrint("Units Error: bad parameters at function Unit::SetPosition\n");
        UnitLine();
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, SetPositionChecked(p));
    return 1;
}

int CUnit::L_ForceSetPosition(lua_State* L)
{
    D3DXVECTOR3 p;
    if (!ReadVector(L, p)) {
        LogPrint("Units Error: bad parameters at function Unit::ForceSetPosition\n");
        UnitLine();
        return 0;
    }
    ForceSetPosition(p);
    return 0;
}

int CUnit::L_SetRandomPosition(lua_State* L)
{
    float radius = 0;
    D3DXVECTOR3 centre;
    if (!GetLuaNumber(L, radius) || !ReadVector(L, centre)) {
        LogPrint("Units Error: bad parameters at function Unit::SetRandomPosition\n");
        UnitLine();
        lua_pushboolean(L, 0);
        return 1;
    }
    bool placed = false;
    for (int i = 0; i < 10 && !placed; ++i) {
        const float angle = rand() * (6.2831855f / 32767.0f);
        const float r = rand() * (radius / 32767.0f);
        placed = SetPositionChecked(centre + D3DXVECTOR3(r * std::cos(angle), r * std::sin(angle), 0));
    }
    lua_pushboolean(L, placed);
    return 1;
}

int CUnit::L_GetPosition(lua_State* L)
{
    PushVector(L, m_vPosition.x, m_vPosition.y, m_vPosition.z);
    return 1;
}

int CUnit::L_GetDirection(lua_State* L)
{
    PushVector(L, m_vDirection.x, m_vDirection.y, m_vDirection.z);
    return 1;
}

int CUnit::L_GetName(lua_State* L)
{
    lua_pushstring(L, m_sName.c_str());
    return 1;
}

int CUnit::L_AddSkeletalAnimation(lua_State* L)
{
    float end = 0, start = 0;
    std::string mesh, bone, name;
    if (!GetLuaNumber(L, end) || !GetLuaNumber(L, start) || !GetLuaString(L, -1, mesh) ||
        !GetLuaString(L, -1, bone) || !GetLuaString(L, -1, name)) {
        LogPrint("Units Error: bad parameters at function Unit::AddSkeletalAnimation\n");
        UnitLine();
        return 0;
    }
    m_pAnimationController->AddSkeletalAnimation(name, bone, mesh, static_cast<int>(start), static_cast<int>(end),
                                                 m_pScene);
    return 0;
}

int CUnit::L_AddMeshAnimation(lua_State* L)
{
    float end = 0, start = 0;
    std::string name;
    if (!GetLuaNumber(L, end) || !GetLuaNumber(L, start) || !GetLuaString(L, -1, name)) {
        LogPrint("Units Error: bad parameters at function Unit::AddMeshAnimation\n");
        UnitLine();
        return 0;
    }
    m_pAnimationController->AddMeshAnimation(name, m_pGeomObject, static_cast<int>(start), static_cast<int>(end));
    return 0;
}

int CUnit::L_AddMatrixAnimation(lua_State* L)
{
    float end = 0, start = 0;
    std::string name;
    if (!GetLuaNumber(L, end) || !GetLuaNumber(L, start) || !GetLuaString(L, -1, name)) {
        LogPrint("Units Error: bad parameters at function Unit::AddMatrixAnimation\n");
        UnitLine();
        return 0;
    }
    m_pAnimationController->AddMatrixAnimation(name, m_pGeomObject, static_cast<int>(start), static_cast<int>(end));
    return 0;
}

int CUnit::L_StartUnblockedAnimation(lua_State* L)
{
    bool reset = false, children = false;
    float cycles = 0;
    std::string name;
    if (!GetLuaBoolean(L, reset) || !GetLuaBoolean(L, children) || !GetLuaNumber(L, cycles) ||
        !GetLuaString(L, -1, name)) {
        LogPrint("Units Error: bad parameters at function Unit::StartUnblockedAnimation\n");
        UnitLine();
        return 0;
    }
    AnimationStartParams params;
    params.name = name;
    params.numberOfCycles = static_cast<int>(cycles);
    params.startChildAnimation = children;
    params.resetOnEnd = reset;
    if (m_pAnimationController->Start(params))
        m_LastAnimation = params;
    return 0;
}

int CUnit::L_StartUnblockedAnimationBlending(lua_State* L)
{
    bool reset = false, children = false;
    float blend = 0, cycles = 0;
    std::string name;
    if (!GetLuaBoolean(L, reset) || !GetLuaBoolean(L, children) || !GetLuaNumber(L, blend) ||
        !GetLuaNumber(L, cycles) || !GetLuaString(L, -1, name)) {
        LogPrint("Units Error: bad parameters at function Unit::StartUnblockedAnimationBlending\n");
        UnitLine();
        return 0;
    }
    AnimationStartParams params;
    params.name = name;
    params.numberOfCycles = static_cast<int>(cycles);
    params.blendingTime = blend;
    params.startChildAnimation = children;
    params.resetOnEnd = reset;
    if (m_pAnimationController->Start(params))
        m_LastAnimation = params;
    return 0;
}

int CUnit::L_GetAnimationLength(lua_State* L)
{
    std::string name;
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Units Error: bad parameters at function Unit::GetAnimationLength\n");
        UnitLine();
        lua_pushnumber(L, 0);
        return 1;
    }
    lua_pushnumber(L, m_pAnimationController->GetAnimationLength(name));
    return 1;
}

int CUnit::L_StopAnimation(lua_State* L)
{
    std::string name;
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Units Error: bad parameters at function Unit::StopAnimation\n");
        UnitLine();
        return 0;
    }
    m_pAnimationController->Stop(name);
    return 0;
}

int CUnit::L_IsAnimationStarted(lua_State* L)
{
    std::string name;
    if (lua_gettop(L) == 0) {
        const AnimationClip* current = m_LastAnimation.name.empty() ? nullptr
                                                                    : m_pAnimationController->FindAnimation(
                                                                          m_LastAnimation.name);
        lua_pushboolean(L, current && m_pAnimationController->IsAnimationStarted(current->name));
        return 1;
    }
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Units Error: bad parameters at function Unit::IsAnimationStarted\n");
        UnitLine();
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, m_pAnimationController->IsAnimationStarted(name));
    return 1;
}

int CUnit::L_SetAnimationSpeed(lua_State* L)
{
    float speed = 0;
    std::string name;
    if (!GetLuaNumber(L, speed) || !GetLuaString(L, -1, name)) {
        LogPrint("Units Error: bad parameters at function Unit::SetAnimationSpeeed\n");
        UnitLine();
        return 0;
    }
    m_pAnimationController->SetAnimationSpeed(name, speed);
    return 0;
}

int CUnit::L_GetAnimationSpeed(lua_State* L)
{
    std::string name;
    const AnimationClip* clip = GetLuaString(L, -1, name) ? m_pAnimationController->FindAnimation(name) : nullptr;
    lua_pushnumber(L, clip ? clip->speed : 0.0f);
    return 1;
}

int CUnit::L_FollowPath(lua_State* L)
{
    D3DXVECTOR3 p;
    if (!ReadVector(L, p)) {
        LogPrint("Units Error: bad parameters at function Unit::FollowPath (GoToPath)\n");
        UnitLine();
        return 0;
    }
    // Net paths need the walk surface, which this program leaves off: the
    // path cannot be built and the unit stays, as a failed search does.
    if (p.x != m_vDestination.x || p.y != m_vDestination.y) {
        m_vDestination = NoneVector();
        m_bOnPosition = false;
    }
    return 0;
}

int CUnit::L_MoveTo(lua_State* L)
{
    D3DXVECTOR3 p;
    if (!ReadVector(L, p)) {
        LogPrint("Units Error: bad parameters at function Unit::MoveTo (GoTo)\n");
        UnitLine();
        return 0;
    }
    MoveToStep(p);
    return 0;
}

int CUnit::L_FollowRoundPath(lua_State* L)
{
    lua_Object* end = ReadHandle(L);
    if (!end || !end->GetObject()) {
        LogPrint("Error at function CUnit::FollowRoundPath bad parameter(2). Expected lua_Object. \n");
        return 0;
    }
    lua_Object* centre = ReadHandle(L);
    if (!centre || !centre->GetObject()) {
        LogPrint("Error at function CUnit::FollowRoundPath bad parameter(1). Expected lua_Object. \n");
        return 0;
    }
    FollowRoundPathStep(PositionOf(centre->GetObject()), PositionOf(end->GetObject()));
    return 0;
}

int CUnit::L_FollowRoundPathPos(lua_State* L)
{
    float v[6];
    for (int k = 5; k >= 0; --k)
        if (!GetLuaNumber(L, v[k])) {
            LogPrint("Units Error: bad parameter(%d) at function Unit::FollowRoundPathPos expected number\n", k + 1);
            UnitLine();
            return 0;
        }
    FollowRoundPathStep(D3DXVECTOR3(v[0], v[1], v[2]), D3DXVECTOR3(v[3], v[4], v[5]));
    return 0;
}

int CUnit::L_Move(lua_State*)
{
    MoveStep();
    return 0;
}

int CUnit::L_OnPosition(lua_State* L)
{
    lua_pushboolean(L, m_bOnPosition);
    return 1;
}

int CUnit::L_TurnToObject(lua_State* L)
{
    lua_Object* handle = ReadHandle(L);
    if (!handle || !handle->GetObject()) {
        LogPrint("Units Error: bad parameters at function Unit::TurnToObject (TurnTo)\n");
        UnitLine();
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, TurnTowardStep(PositionOf(handle->GetObject())));
    return 1;
}

int CUnit::L_TurnToUnit(lua_State* L)
{
    CUnit* other = luaL_testudata(L, -1, "Unit") ? LuaBinding<CUnit>::Check(L, -1) : nullptr;
    if (!other || !other->m_pRootDummy) {
        LogPrint("Units Error: bad parameters at function Unit::TurnToUnit (TurnTo)\n");
        UnitLine();
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pop(L, 1);
    lua_pushboolean(L, TurnTowardStep(PositionOf(other->m_pRootDummy)));
    return 1;
}

int CUnit::L_TurnToPosition(lua_State* L)
{
    D3DXVECTOR3 p;
    if (!ReadVector(L, p)) {
        LogPrint("Units Error: bad parameters at function Unit::TurnToPosition (GoTo)\n");
        UnitLine();
        return 0;
    }
    lua_pushboolean(L, TurnTowardStep(p));
    return 1;
}

int CUnit::L_TurnToPositionAtOnce(lua_State* L)
{
    D3DXVECTOR3 p;
    if (!GetLuaNumber(L, p.z)) {
        LogPrint("Error: At function CUnit::TurnToPositionAtOnce wrong parameter(3) expected number(Z position.)\n");
        return 0;
    }
    if (!GetLuaNumber(L, p.y)) {
        LogPrint("Error: At function CUnit::TurnToPositionAtOnce wrong parameter(2) expected number(Y position.)\n");
        return 0;
    }
    if (!GetLuaNumber(L, p.x)) {
        LogPrint("Error: At function CUnit::TurnToPositionAtOnce wrong parameter(1) expected number(X position.)\n");
        return 0;
    }
    TurnToPositionAtOnce(p);
    return 0;
}

int CUnit::L_GetDistanceToUnit(lua_State* L)
{
    CUnit* other = luaL_testudata(L, -1, "Unit") ? LuaBinding<CUnit>::Check(L, -1) : nullptr;
    if (!other) {
        LogPrint("Units Error: bad parameters at function Unit::GetDistanceToUnit()\n");
        UnitLine();
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pop(L, 1);
    const D3DXVECTOR3 d = other->m_vPosition - m_vPosition;
    lua_pushnumber(L, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
    return 1;
}

int CUnit::L_GetDistanceToObject(lua_State* L)
{
    lua_Object* handle = ReadHandle(L);
    if (!handle || !handle->GetObject()) {
        LogPrint("Units Error: bad parameters at function Unit::GetDistanceToObject()\n");
        UnitLine();
        lua_pushboolean(L, 0);
        return 1;
    }
    const D3DXVECTOR3 d = PositionOf(handle->GetObject()) - m_vPosition;
    lua_pushnumber(L, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
    return 1;
}

#define QF_UNIT_NUMBER_SETTER(method, message, field)                                                           \
    int CUnit::method(lua_State* L)                                                                               \
    {                                                                                                             \
        float value = 0;                                                                                          \
        if (!GetLuaNumber(L, value)) {                                                                            \
            LogPrint(message);                                                                                    \
            UnitLine();                                                                                           \
            return 0;                                                                                             \
        }                                                                                                         \
        field = value;                                                                                            \
        return 0;                                                                                                 \
    }
#define QF_UNIT_BOOL_SETTER(method, message, field)                                                             \
    int CUnit::method(lua_State* L)                                                                               \
    {                                                                                                             \
        bool value = false;                                                                                       \
        if (!GetLuaBoolean(L, value)) {                                                                           \
            LogPrint(message);                                                                                    \
            UnitLine();                                                                                           \
            return 0;                                                                                             \
        }                                                                                                         \
        field = value;                                                                                            \
        return 0;                                                                                                 \
    }

QF_UNIT_NUMBER_SETTER(L_SetSpeed, "Units Error: bad parameters at function Unit::SetSpeed \n", m_fSpeed)
QF_UNIT_NUMBER_SETTER(L_SetRadius, "Units Error: bad parameters at function Unit::SetRadius \n", m_fRadius)
QF_UNIT_NUMBER_SETTER(L_SetFOV, "Units Error: bad parameters at function Unit::SetFOV \n", m_fFOV)
QF_UNIT_BOOL_SETTER(L_SetUseSmoothRotation,
                    "Error at function CUnit::SetUseSmoothRotation bad parameter 1, expected boolean.\n",
                    m_bUseSmoothRotation)
QF_UNIT_BOOL_SETTER(L_SetAllowPriorityWhileResolving,
                    "Units Error: bad parameters at function Unit::SetAllowPriorityWhileResolving \n",
                    m_bAllowPriorityWhileResolving)
QF_UNIT_BOOL_SETTER(L_OutputDebugInfo, "Units Error: bad parameters at function Unit::OutputDebugInfo \n",
                    m_bOutputDebugInfo)
QF_UNIT_BOOL_SETTER(L_AllowAvoidingCollisions,
                    "Units Error: bad parameters at function Unit::AllowAvoidingCollisions \n",
                    m_bAllowAvoidingCollisions)

int CUnit::L_GetSpeed(lua_State* L)
{
    lua_pushnumber(L, m_fSpeed);
    return 1;
}

int CUnit::L_SetRotationSpeed(lua_State* L)
{
    float degrees = 0;
    if (!GetLuaNumber(L, degrees)) {
        LogPrint("Units Error: bad parameters at function Unit::SetRotationSpeed \n");
        UnitLine();
        return 0;
    }
    m_fRotationSpeed = degrees * 0.017453294f;
    return 0;
}

int CUnit::L_GetRotationSpeed(lua_State* L)
{
    lua_pushnumber(L, m_fRotationSpeed * 57.295776f);
    return 1;
}

int CUnit::L_SetZPosChangeSpeed(lua_State* L)
{
    float value = 0;
    if (!GetLuaNumber(L, value)) {
        LogPrint("Units Error: bad parameter(1) at function Unit::SetZPosChangeSpeed expected number \n");
        UnitLine();
        return 0;
    }
    if (value < 0) {
        LogPrint("Units Error: Unable to set ZPosChangeSpeed as negative value. \n");
        return 0;
    }
    m_fZPosChangeSpeed = value;
    return 0;
}

int CUnit::L_GetZPosChangeSpeed(lua_State* L)
{
    lua_pushnumber(L, m_fZPosChangeSpeed);
    return 1;
}

int CUnit::L_GetRadius(lua_State* L)
{
    lua_pushnumber(L, m_fRadius);
    return 1;
}

int CUnit::L_SetGetPositionFromSurface(lua_State* L)
{
    bool value = false;
    if (!GetLuaBoolean(L, value)) {
        LogPrint("Units Error: bad parameters at function Unit::SetGetPositionFromSurface \n");
        UnitLine();
        return 0;
    }
    m_bGetPositionFromSurface = value;
    m_Path.SetSnapToSurface(value);
    return 0;
}

int CUnit::L_AddSpeedDependentAnimation(lua_State* L)
{
    float reference = 0;
    std::string name;
    if (!GetLuaNumber(L, reference) || !GetLuaString(L, -1, name)) {
        LogPrint("Units Error: bad parameters at function Unit::AddSpeedDependentAnimation\n");
        UnitLine();
        return 0;
    }
    AddSpeedDependentAnimation(reference, name);
    return 0;
}

int CUnit::L_SetUsageFrustumCulling(lua_State* L)
{
    bool on = false;
    if (!GetLuaBoolean(L, on)) {
        LogPrint("Units Error: bad parameter(1) at function Unit::SetUsageFrustumCulling expected boolean \n");
        UnitLine();
        return 0;
    }
    SetUsageFrustumCulling(on);
    return 0;
}

int CUnit::L_LyingInFrustum(lua_State* L)
{
    lua_pushboolean(L, m_bUseFrustumCulling ? m_bInFrustum : IsInFrustum());
    return 1;
}

int CUnit::L_SetBoundingBoxScale(lua_State* L)
{
    float scale = 0;
    if (!GetLuaNumber(L, scale)) {
        LogPrint("Units Error: bad parameter(1) at function Unit::SetBoundingBoxScale expected number \n");
        UnitLine();
        return 0;
    }
    SetBoundingBoxScale(scale);
    return 0;
}

int CUnit::L_AddCoroutine(lua_State* L)
{
    std::string function;
    if (!GetLuaString(L, -1, function)) {
        LogPrint("Error at function CUnit::AddCoroutine bad parameter 1, expected string.\n");
        UnitLine();
        return 0;
    }
    char name[512];
    std::snprintf(name, sizeof(name), "%s_coroutine%d", m_sName.c_str(), static_cast<int>(m_Coroutines.size()) + 1);
    AddCoroutineEntry(L, function, name, "Error in CUnit::AddCoroutine (unit: %s, coroutine: %s).\n");
    return 0;
}

int CUnit::L_AddDebugString(lua_State* L)
{
    std::string text;
    if (GetLuaString(L, -1, text) && m_DebugStrings.size() < 64)
        m_DebugStrings.push_back(text);
    return 0;
}

int CUnit::L_SetVisible(lua_State* L)
{
    bool visible = false;
    if (!GetLuaBoolean(L, visible)) {
        LogPrint("Units Error: bad parameters at function Unit::SetVisible\n");
        UnitLine();
        return 0;
    }
    if (m_pRootDummy && m_pRootDummy->GetType() == 0)
        static_cast<GeomObject*>(m_pRootDummy)->SetVisible(visible, true);
    if (m_pGeomObject)
        m_pGeomObject->SetVisible(visible, true);
    return 0;
}

int CUnit::L_GetPathLength(lua_State* L)
{
    lua_pushnumber(L, m_Path.GetLength());
    return 1;
}

int CUnit::L_GetPositionOnPath(lua_State* L)
{
    lua_pushnumber(L, m_fPathPos);
    return 1;
}

int CUnit::L_SetPositionOnPath(lua_State* L)
{
    float d = 0;
    if (!GetLuaNumber(L, d)) {
        UnitLine();
        return 0;
    }
    m_fPathPos = d;
    const float previousHeight = m_vPosition.z;
    if (m_Path.GetPointAtDistance(m_fPathPos, m_vPosition))
        m_vDirection = m_Path.GetDirection();
    ApplyPose(previousHeight);
    return 0;
}

int CUnit::L_SetCustomPath(lua_State* L)
{
    std::string name;
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Error at function CUnit::SetCustomPath bad parameter 1, expected string.\n");
        UnitLine();
        lua_pushboolean(L, 0);
        return 1;
    }
    CPath* path = m_pManager ? m_pManager->GetCustomPath(name) : nullptr;
    if (!path) {
        LogPrint("Error at function CUnit::SetCustomPath no path with name %s.\n", name.c_str());
        lua_pushboolean(L, 0);
        return 1;
    }
    m_Path = *path;
    m_fPathPos = 0;
    m_vDestination = NoneVector();
    lua_pushboolean(L, 1);
    return 1;
}

int CUnit::L_SetPathLoop(lua_State* L)
{
    bool loop = false;
    if (!GetLuaBoolean(L, loop)) {
        UnitLine();
        return 0;
    }
    m_Path.SetLoop(loop);
    return 0;
}

int CUnit::L_GetNearestUnit(lua_State* L)
{
    CUnit* nearest = m_pManager ? m_pManager->FindNearestUnit(this) : nullptr;
    if (!nearest || nearest->m_iLuaRef == LUA_NOREF)
        lua_pushnil(L);
    else
        lua_rawgeti(L, LUA_REGISTRYINDEX, nearest->m_iLuaRef);
    return 1;
}

int CUnit::L_IsInFOV(lua_State* L)
{
    D3DXVECTOR3 p;
    if (!ReadVector(L, p)) {
        LogPrint("Units Error: bad parameters at function CUnit::IsInfront\n");
        UnitLine();
        lua_pushboolean(L, 0);
        return 1;
    }
    D3DXVECTOR3 d(p.x - m_vPosition.x, p.y - m_vPosition.y, 0);
    const float length = std::sqrt(d.x * d.x + d.y * d.y);
    if (!(length > 0)) {
        lua_pushboolean(L, 1);
        return 1;
    }
    const float cosine = (d.x * m_vDirection.x + d.y * m_vDirection.y) / length;
    lua_pushboolean(L, std::acos(std::max(-1.0f, std::min(1.0f, cosine))) <= m_fFOV / 2);
    return 1;
}

int CUnit::L_GetGeomObjectName(lua_State* L)
{
    lua_pushstring(L, m_pGeomObject ? m_pGeomObject->GetName().c_str() : "");
    return 1;
}

int CUnit::L_GetRootDummyName(lua_State* L)
{
    lua_pushstring(L, m_pRootDummy ? m_pRootDummy->GetName().c_str() : "");
    return 1;
}

int CUnit::L_SetVariable(lua_State* L)
{
    std::string value, name;
    if (!GetLuaString(L, -1, value) || !GetLuaString(L, -1, name)) {
        LogPrint("Units Error: bad parameters at function Unit::SetVariable\n");
        UnitLine();
        return 0;
    }
    // Scripts may keep a few values per unit, not fill the memory.
    if (m_Variables.size() < 1024 || m_Variables.count(name))
        m_Variables[name] = value;
    return 0;
}

int CUnit::L_GetVariable(lua_State* L)
{
    std::string name;
    if (!GetLuaString(L, -1, name) || !m_Variables.count(name)) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushstring(L, m_Variables[name].c_str());
    return 1;
}

int CUnit::L_SetScale(lua_State* L)
{
    float scale = 0;
    if (!GetLuaNumber(L, scale)) {
        UnitLine();
        return 0;
    }
    m_fScale = scale;
    return 0;
}

int CUnit::L_GetScale(lua_State* L)
{
    lua_pushnumber(L, m_fScale);
    return 1;
}

int CUnit::L_GetUnitState(lua_State* L)
{
    static const char* names[] = {"", "Moving", "Resolve", "Avoid"};
    lua_pushstring(L, m_eState >= 1 && m_eState <= 3 ? names[m_eState] : "");
    return 1;
}

int CUnit::L_WasCollisionDetected(lua_State* L)
{
    lua_pushboolean(L, m_bCollisionDetected);
    return 1;
}

int CUnit::L_SetUserAngles(lua_State* L)
{
    D3DXVECTOR3 v;
    if (!ReadVector(L, v)) {
        UnitLine();
        return 0;
    }
    m_fUserAngleX = D3DXToRadian(v.x);
    m_fUserAngleY = D3DXToRadian(v.y);
    m_fUserAngleZ = D3DXToRadian(v.z);
    return 0;
}

int CUnit::L_TurnByAngle(lua_State* L)
{
    float degrees = 0;
    if (!GetLuaNumber(L, degrees)) {
        UnitLine();
        return 0;
    }
    D3DXMATRIX r;
    D3DXMatrixRotationZ(&r, D3DXToRadian(degrees));
    D3DXVECTOR3 d;
    D3DXVec3TransformNormal(&d, &m_vDirection, &r);
    m_vDirection = d;
    ApplyPose(m_vPosition.z);
    return 0;
}

int CUnit::L_SetUseAnimationSet(lua_State* L)
{
    bool use = false;
    if (!GetLuaBoolean(L, use)) {
        LogPrint("Error at function CUnit::SetUseAnimationSet bad parameter 1, expected boolean.\n");
        UnitLine();
        return 0;
    }
    SetUseAnimationSet(use);
    return 0;
}

int CUnit::L_AddAnimationToSet(lua_State* L)
{
    std::string name;
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Error at function CUnit::AddAnimationToSet bad parameter 1, expected string.\n");
        UnitLine();
        return 0;
    }
    AddAnimationToSet(name);
    return 0;
}

int CUnit::L_ClearAnimationSet(lua_State*)
{
    m_AnimationSet.clear();
    m_CurrentSetAnimation = 0;
    return 0;
}

int CUnit::L_AddSetAnimationParameters(lua_State* L)
{
    float end = 0, start = 0;
    std::string name;
    if (!GetLuaNumber(L, end)) {
        LogPrint("Error at function CUnit::AddSetAnimationParameters bad parameter 3, expected number.\n");
        UnitLine();
        return 0;
    }
    if (!GetLuaNumber(L, start)) {
        LogPrint("Error at function CUnit::AddSetAnimationParameters bad parameter 2, expected number.\n");
        UnitLine();
        return 0;
    }
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Error at function CUnit::AddSetAnimationParameters bad parameter 1, expected string.\n");
        UnitLine();
        return 0;
    }
    SetSetAnimationParameters(name, start, end);
    return 0;
}

int CUnit::L_SetAnimationSetLoop(lua_State* L)
{
    bool loop = false;
    if (!GetLuaBoolean(L, loop)) {
        LogPrint("Error at function CUnit::SetAnimationSetLoop bad parameter 1, expected boolean.\n");
        UnitLine();
        return 0;
    }
    SetAnimationSetLoop(loop);
    return 0;
}

int CUnit::L_GetNumAnimationsInSet(lua_State* L)
{
    lua_pushnumber(L, static_cast<double>(m_AnimationSet.size()));
    return 1;
}

int CUnit::L_GetNumAnimationsInSetName(lua_State* L)
{
    std::string name;
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Error at function CUnit::GetNumAnimationsInSetName bad parameter 1, expected string.\n");
        UnitLine();
        return 0;
    }
    int count = 0;
    for (size_t i = m_CurrentSetAnimation; i < m_AnimationSet.size() && m_AnimationSet[i] == name; ++i)
        ++count;
    lua_pushnumber(L, count);
    return 1;
}

int CUnit::L_GetCurrentSetAnimation(lua_State* L)
{
    lua_pushstring(L, GetCurrentSetAnimationName().c_str());
    return 1;
}

const LuaMethod<CUnit>* LuaType<CUnit>::Methods()
{
    static const LuaMethod<CUnit> methods[] = {
        {"SetPosition", &CUnit::L_SetPosition},
        {"ForceSetPosition", &CUnit::L_ForceSetPosition},
        {"SetRandomPosition", &CUnit::L_SetRandomPosition},
        {"GetPosition", &CUnit::L_GetPosition},
        {"GetDirection", &CUnit::L_GetDirection},
        {"GetName", &CUnit::L_GetName},
        {"AddSkeletalAnimation", &CUnit::L_AddSkeletalAnimation},
        {"AddMeshAnimation", &CUnit::L_AddMeshAnimation},
        {"AddMatrixAnimation", &CUnit::L_AddMatrixAnimation},
        {"StartUnblockedAnimation", &CUnit::L_StartUnblockedAnimation},
        {"StartUnblockedAnimationBlending", &CUnit::L_StartUnblockedAnimationBlending},
        {"GetAnimationLength", &CUnit::L_GetAnimationLength},
        {"StopAnimation", &CUnit::L_StopAnimation},
        {"IsAnimationStarted", &CUnit::L_IsAnimationStarted},
        {"SetAnimationSpeed", &CUnit::L_SetAnimationSpeed},
        {"GetAnimationSpeed", &CUnit::L_GetAnimationSpeed},
        {"FollowPath", &CUnit::L_FollowPath},
        {"MoveTo", &CUnit::L_MoveTo},
        {"FollowRoundPath", &CUnit::L_FollowRoundPath},
        {"FollowRoundPathPos", &CUnit::L_FollowRoundPathPos},
        {"Move", &CUnit::L_Move},
        {"OnPosition", &CUnit::L_OnPosition},
        {"TurnToObject", &CUnit::L_TurnToObject},
        {"c_TurnToUnit", &CUnit::L_TurnToUnit},
        {"TurnToPosition", &CUnit::L_TurnToPosition},
        {"TurnToPositionAtOnce", &CUnit::L_TurnToPositionAtOnce},
        {"GetDistanceToUnit", &CUnit::L_GetDistanceToUnit},
        {"GetDistanceToObject", &CUnit::L_GetDistanceToObject},
        {"SetSpeed", &CUnit::L_SetSpeed},
        {"GetSpeed", &CUnit::L_GetSpeed},
        {"SetUseSmoothRotation", &CUnit::L_SetUseSmoothRotation},
        {"SetRotationSpeed", &CUnit::L_SetRotationSpeed},
        {"GetRotationSpeed", &CUnit::L_GetRotationSpeed},
        {"SetZPosChangeSpeed", &CUnit::L_SetZPosChangeSpeed},
        {"GetZPosChangeSpeed", &CUnit::L_GetZPosChangeSpeed},
        {"GetRadius", &CUnit::L_GetRadius},
        {"SetRadius", &CUnit::L_SetRadius},
        {"SetGetPositionFromSurface", &CUnit::L_SetGetPositionFromSurface},
        {"SetAllowPriorityWhileResolving", &CUnit::L_SetAllowPriorityWhileResolving},
        {"AddSpeedDependentAnimation", &CUnit::L_AddSpeedDependentAnimation},
        {"SetUsageFrustumCulling", &CUnit::L_SetUsageFrustumCulling},
        {"LyingInFrustum", &CUnit::L_LyingInFrustum},
        {"SetBoundingBoxScale", &CUnit::L_SetBoundingBoxScale},
        {"AddCoroutine", &CUnit::L_AddCoroutine},
        {"OutputDebugInfo", &CUnit::L_OutputDebugInfo},
        {"AddDebugString", &CUnit::L_AddDebugString},
        {"AllowAvoidingCollisions", &CUnit::L_AllowAvoidingCollisions},
        {"SetVisible", &CUnit::L_SetVisible},
        {"GetPathLength", &CUnit::L_GetPathLength},
        {"GetPositionOnPath", &CUnit::L_GetPositionOnPath},
        {"SetPositionOnPath", &CUnit::L_SetPositionOnPath},
        {"SetCustomPath", &CUnit::L_SetCustomPath},
        {"SetPathLoop", &CUnit::L_SetPathLoop},
        {"GetNearestUnit", &CUnit::L_GetNearestUnit},
        {"IsInFOV", &CUnit::L_IsInFOV},
        {"SetFOV", &CUnit::L_SetFOV},
        {"GetGeomObjectName", &CUnit::L_GetGeomObjectName},
        {"GetRootDummyName", &CUnit::L_GetRootDummyName},
        {"SetVariable", &CUnit::L_SetVariable},
        {"GetVariable", &CUnit::L_GetVariable},
        {"SetScale", &CUnit::L_SetScale},
        {"GetScale", &CUnit::L_GetScale},
        {"GetUnitState", &CUnit::L_GetUnitState},
        {"WasCollisionDetected", &CUnit::L_WasCollisionDetected},
        {"SetUserAngles", &CUnit::L_SetUserAngles},
        {"TurnByAngle", &CUnit::L_TurnByAngle},
        {"SetUseAnimationSet", &CUnit::L_SetUseAnimationSet},
        {"AddAnimationToSet", &CUnit::L_AddAnimationToSet},
        {"ClearAnimationSet", &CUnit::L_ClearAnimationSet},
        {"AddSetAnimationParameters", &CUnit::L_AddSetAnimationParameters},
        {"SetAnimationSetLoop", &CUnit::L_SetAnimationSetLoop},
        {"GetNumAnimationsInSet", &CUnit::L_GetNumAnimationsInSet},
        {"GetNumAnimationsInSetName", &CUnit::L_GetNumAnimationsInSetName},
        {"GetCurrentSetAnimation", &CUnit::L_GetCurrentSetAnimation},
        {nullptr, nullptr}};
    return methods;
}

}  // namespace Units
