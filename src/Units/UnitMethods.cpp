// The "Unit" methods the scripts call. Each reads its arguments from the top
// of the stack, the last one first; a bad argument logs the method's line and
// the unit's name and the method returns its fallback.
#include "Unit.h"

#include "LuaScene.h"
#include "LuaState.h"
#include "UnitManager.h"
#include "WalkSurface.h"

#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Object.h"

#include <windows.h>

#include <cmath>
#include <cstring>

namespace Units {

namespace {
// What a unit takes natively beside its userdata: the unit with its clock,
// path and clip controller, and the heap blocks they start with.
const size_t kUnitNativeBytes = sizeof(CUnit) + sizeof(AnimationController) + 256;
// More than a line of the debug overlay shows.
const size_t kMaxDebugText = 1024;

// Reads z, then y, then x, because the last script argument sits on top of the stack. The && chain
// stops at the first value that is not a number, so a failed read can leave v partly filled and
// the remaining coordinates still on the stack.
bool ReadVector(lua_State* L, D3DXVECTOR3& v)
{
    return GetLuaNumber(L, v.z) && GetLuaNumber(L, v.y) && GetLuaNumber(L, v.x);
}

// Divides only when the length is positive, so a zero vector comes back as (0, 0, 0) and not as
// NaNs. For example, (3, 4, 0) has length 5 and becomes (0.6, 0.8, 0).
void NormaliseCopy(D3DXVECTOR3& v)
{
    const float length = D3DXVec3Length(&v);
    if (length > 0)
        v /= length;
}

// Copies the first three floats of the object's position into a vector. The object must not be
// null; each caller tests GetObject() first.
D3DXVECTOR3 PositionOf(Object* object)
{
    const float* p = object->GetPosition();
    return D3DXVECTOR3(p[0], p[1], p[2]);
}

// A "lua_Object" or "lua_GeomObject" handle at the top; null (nothing
// removed) for anything else.
lua_Object* ReadHandle(lua_State* L)
{
    // With an empty stack there is nothing to test, so the function returns null without touching
    // the stack.
    if (lua_gettop(L) == 0)
        return nullptr;
    lua_Object* handle = nullptr;
    // luaL_testudata checks the metatable without raising an error, so a value of any other type
    // stays on the stack. Check runs only after the type is known, and both handle kinds come back
    // as lua_Object.
    if (luaL_testudata(L, -1, "lua_Object"))
        handle = LuaBinding<lua_Object>::Check(L, -1);
    else if (luaL_testudata(L, -1, "lua_GeomObject"))
        handle = LuaBinding<lua_GeomObject>::Check(L, -1);
    // Only a recognised handle is popped, so a caller that gets null must not assume its argument
    // was consumed.
    if (handle)
        lua_pop(L, 1);
    return handle;
}
}  // namespace

// This is the second log line of each refusal; it names the unit whose script made the bad call.
void CUnit::UnitLine() const { LogPrint("\tUnit name: \"%s\"\n", m_sName.c_str()); }

// Returns false so the Read helpers can be written as `Get(...) || Refuse(...)`. The int-returning
// script methods can also `return Refuse(...)`, where false becomes 0 results.
bool CUnit::Refuse(const char* message) const
{
    LogPrint("%s", message);
    UnitLine();
    return false;
}

// Refuse runs only when the read fails, so a false result always means that something was logged
// and the caller should return.
bool CUnit::ReadNumber(lua_State* L, float& value, const char* message) const
{
    return GetLuaNumber(L, value) || Refuse(message);
}

bool CUnit::ReadBoolean(lua_State* L, bool& value, const char* message) const
{
    return GetLuaBoolean(L, value) || Refuse(message);
}

// Reads index -1 like the number and boolean helpers. The string is taken from the top, so the
// arguments are still read last to first.
bool CUnit::ReadString(lua_State* L, std::string& value, const char* message) const
{
    return GetLuaString(L, -1, value) || Refuse(message);
}

// A point takes three stack values; the one message covers any of them.
bool CUnit::ReadPoint(lua_State* L, D3DXVECTOR3& value, const char* message) const
{
    return ReadVector(L, value) || Refuse(message);
}

// This is the shared body of the simple numeric setters; the pointer to member lets one function
// serve each float field. On a bad argument the field keeps its old value and no stack check runs.
int CUnit::SetNumber(lua_State* L, float CUnit::*field, const char* message, const char* label)
{
    const int top = lua_gettop(L);
    float value = 0;
    if (!ReadNumber(L, value, message))
        return 0;
    // Writes the member the caller chose; for example, SetSpeed passes &CUnit::m_fSpeed.
    this->*field = value;
    // Setters that pass no label skip the stack check; with a label, exactly the one argument must
    // have been consumed.
    if (label)
        CheckStackSize(L, label, top - 1);
    return 0;
}

// This is the boolean twin of SetNumber, with the same rules: the old value is kept on failure,
// and the check runs only when a label is given.
int CUnit::SetBoolean(lua_State* L, bool CUnit::*field, const char* message, const char* label)
{
    const int top = lua_gettop(L);
    bool value = false;
    if (!ReadBoolean(L, value, message))
        return 0;
    this->*field = value;
    if (label)
        CheckStackSize(L, label, top - 1);
    return 0;
}

// Packs the start options the same way for every caller. The cycle count goes through FrameNumber
// like the clip ranges, and startTime keeps its default until a successful start fills it in.
AnimationStartParams CUnit::Request(const std::string& name, float cycles, float blend, bool children, bool reset)
{
    AnimationStartParams params;
    params.name = name;
    params.numberOfCycles = FrameNumber(cycles);
    params.blendingTime = blend;
    params.startChildAnimation = children;
    params.resetOnEnd = reset;
    return params;
}

// Returns 1 so that a getter can be written as `return PushNumber(L, x)`.
int CUnit::PushNumber(lua_State* L, float value)
{
    lua_pushnumber(L, value);
    return 1;
}

// The unit argument of the unit-to-unit methods: null (logged) for a value
// that is no userdata; another userdata raises the type error.
CUnit* CUnit::ReadUnit(lua_State* L, const char* message) const
{
    // On this path the value is not popped; only a real unit argument is taken off the stack.
    if (lua_gettop(L) == 0 || !lua_isuserdata(L, -1)) {
        Refuse(message);
        return nullptr;
    }
    CUnit* other = LuaBinding<CUnit>::Check(L, -1);
    // The pop comes only after Check has accepted the value as a unit.
    lua_pop(L, 1);
    return other;
}

// SetPosition, ForceSetPosition and SetRandomPosition all end here, so every placement updates the
// stored position and the pose in the same way.
void CUnit::PlaceAt(const D3DXVECTOR3& position)
{
    // The height is taken as it is, not eased from the old one; path,
    // destination and state stay as they are.
    m_vPosition = position;
    ApplyPose(position.z);
}

// This is the strict placement. It refuses an occupied spot first and a spot off the surface
// second; after either refusal the unit stays where it was and the script gets no result.
int CUnit::L_SetPosition(lua_State* L)
{
    D3DXVECTOR3 p;
    if (!ReadPoint(L, p, "Units Error: bad parameters at function Unit::SetPosition\n"))
        return 0;
    // Without a manager there are no other units to test against, so the occupancy check is
    // skipped.
    if (m_pManager && m_pManager->IsPositionOccupied(p, this)) {
        Refuse("Error in function Unit:SetPosition. Failed to set new position, position already occupied.\n");
        return 0;
    }
    // p is handed to CheckSurfacePosition by reference, so the point placed is whatever p holds
    // after the check. Only a false result refuses the move.
    if (!CheckSurfacePosition(p.x, p.y, p)) {
        Refuse("Error in function Unit:SetPosition. Trying to set incorrect position. Position must be on surface\n");
        return 0;
    }
    PlaceAt(p);
    return 0;
}

// Unlike SetPosition, this skips the occupancy test and ignores the surface result. p still goes
// through CheckSurfacePosition, so any change it makes to p is kept.
int CUnit::L_ForceSetPosition(lua_State* L)
{
    const int top = lua_gettop(L);
    D3DXVECTOR3 p;
    if (!ReadPoint(L, p, "Units Error: bad parameters at function Unit::ForceSetPosition\n"))
        return 0;
    CheckSurfacePosition(p.x, p.y, p);
    PlaceAt(p);
    // Three coordinates consumed and nothing pushed, so three fewer values than at entry.
    CheckStackSize(L, "CUnit::ForceSetPosition", top - 3);
    return 0;
}

// Makes up to ten attempts. Each one takes a random angle and a point at that angle on the circle
// around the centre, at the centre's height. The first point that is free and, when snapping is
// on, acceptable to the walk surface is placed. After ten failures the unit is unmoved and false
// is returned.
bool CUnit::SetRandomPosition(const D3DXVECTOR3& centre, float radius)
{
    // Each rejected point `continue`s to a fresh angle; the count of ten bounds the cost per call.
    // With a radius of 0 every attempt gives the centre itself.
    for (int i = 0; i < 10; ++i) {
        // On the circle, not inside the disc.
        const float angle = rand() * 0.00019175345f;
        D3DXVECTOR3 p(centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle), centre.z);
        if (m_pManager && m_pManager->IsPositionOccupied(p, this))
            continue;
        // Without surface snapping or a ready surface, the circle point is placed at the centre's
        // height with no surface test at all.
        if (m_bGetPositionFromSurface && m_pWalkSurface && m_pWalkSurface->IsInitialized()) {
            D3DXVECTOR3 ground;
            // On the surface only z changes, to the ground height found under x and y.
            if (m_pWalkSurface->GetHeight(p.x, p.y, ground)) {
                p.z = ground.z;
            } else {
                // Off the surface, the point is kept at the centre's height if the nearest net
                // node is close enough. Otherwise the attempt is rejected; that includes a net
                // with no node at all.
                RegularNet& net = m_pWalkSurface->GetNet();
                NetNode* node = net.FindNearestNode(p);
                if (!node)
                    continue;
                const D3DXVECTOR3 d = node->GetPosition() - p;
                // The tolerance is the sum of the two cell sizes. With cells of 1 by 1, a node up
                // to 2 away still lets the point through.
                if (D3DXVec3Length(&d) > net.GetCellSizeX() + net.GetCellSizeY())
                    continue;
            }
        }
        PlaceAt(p);
        return true;
    }
    return false;
}

// The script passes x, y, z and radius. They are read in reverse, and each message names the
// position of the bad argument.
int CUnit::L_SetRandomPosition(lua_State* L)
{
    const int top = lua_gettop(L);
    float radius = 0;
    D3DXVECTOR3 centre;
    if (!ReadNumber(L, radius, "Units Error: bad parameter(4) at function Unit::SetRandomPosition expected number.\n") ||
        !ReadNumber(L, centre.z, "Units Error: bad parameter(3) at function Unit::SetRandomPosition expected number.\n") ||
        !ReadNumber(L, centre.y, "Units Error: bad parameter(2) at function Unit::SetRandomPosition expected number.\n") ||
        !ReadNumber(L, centre.x, "Units Error: bad parameter(1) at function Unit::SetRandomPosition expected number.\n")) {
        // The script always gets one boolean: false for bad arguments as well as for finding no
        // usable point.
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, SetRandomPosition(centre, radius));
    // Four arguments consumed and one boolean pushed gives top - 3.
    CheckStackSize(L, "Unit::SetRandomPosition", top - 3);
    return 1;
}

// The position is pushed as one vector value, so the script gets a single result.
int CUnit::L_GetPosition(lua_State* L)
{
    PushVector(L, m_vPosition.x, m_vPosition.y, m_vPosition.z);
    return 1;
}

int CUnit::L_GetDirection(lua_State* L)
{
    // A copy made unit length; the field itself stays as it is.
    D3DXVECTOR3 d = m_vDirection;
    NormaliseCopy(d);
    PushVector(L, d.x, d.y, d.z);
    return 1;
}

// The name is the one the unit was made with; the manager looks units up by it.
int CUnit::L_GetName(lua_State* L)
{
    lua_pushstring(L, m_sName.c_str());
    return 1;
}

// The script passes name, bone, mesh, start and end; they are read in reverse. The start and end
// frames go through FrameNumber before the clip is built.
int CUnit::L_AddSkeletalAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    float end = 0, start = 0;
    std::string mesh, bone, name;
    if (!GetLuaNumber(L, end) || !GetLuaNumber(L, start) || !GetLuaString(L, -1, mesh) ||
        !GetLuaString(L, -1, bone) || !GetLuaString(L, -1, name)) {
        Refuse("Units Error: bad parameters at function Unit::AddSkeletalAnimation\n");
        return 0;
    }
    // The clip is booked in the scene's budget, under a label naming the unit, before it is made.
    // When the booking is refused, the method returns and no clip is added.
    if (!ReserveScriptClip(L, m_pScene, name, "unit " + ShortName(m_sName)))
        return 0;
    m_pAnimationController->AddSkeletalAnimation(name, bone, mesh, FrameNumber(start), FrameNumber(end),
                                                 m_pScene);
    // Five arguments consumed and nothing pushed.
    CheckStackSizeFixed(L, "ERROR: Function Unit:InitAnimation stack size error. \n", top - 5);
    return 0;
}

// The script passes name, start and end. The clip drives the unit's own geom object.
int CUnit::L_AddMeshAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    float end = 0, start = 0;
    std::string name;
    if (!GetLuaNumber(L, end) || !GetLuaNumber(L, start) || !GetLuaString(L, -1, name)) {
        Refuse("Units Error: bad parameters at function Unit::AddMeshAnimation\n");
        return 0;
    }
    // Same budget booking as the skeletal form; a refusal leaves the controller unchanged.
    if (!ReserveScriptClip(L, m_pScene, name, "unit " + ShortName(m_sName)))
        return 0;
    m_pAnimationController->AddMeshAnimation(name, m_pGeomObject, FrameNumber(start), FrameNumber(end));
    CheckStackSizeFixed(L, "ERROR: Function Unit:AddMeshAnimation stack size error. \n", top - 3);
    return 0;
}

int CUnit::L_AddMatrixAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    float end = 0, start = 0;
    std::string name;
    if (!GetLuaNumber(L, end) || !GetLuaNumber(L, start) || !GetLuaString(L, -1, name)) {
        Refuse("Units Error: bad parameters at function Unit::AddMatrixAnimation\n");
        return 0;
    }
    if (!ReserveScriptClip(L, m_pScene, name, "unit " + ShortName(m_sName)))
        return 0;
    // The unit's own key frames move its root dummy.
    m_pAnimationController->AddMatrixAnimation(name, m_pRootDummy, FrameNumber(start), FrameNumber(end));
    CheckStackSizeFixed(L, "ERROR: Function Unit:AddMatrixAnimation stack size error. \n", top - 3);
    return 0;
}

// The script passes name, cycles, children and reset. Each argument has its own message, numbered
// by its position in the script call; `return Refuse` yields 0 results.
int CUnit::L_StartUnblockedAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    bool reset = false, children = false;
    float cycles = 0;
    std::string name;
    if (!GetLuaBoolean(L, reset))
        return Refuse("Units Error: bad parameters (4: bResetOnEnd) at function Unit::StartUnblockedAnimation\n");
    if (!GetLuaBoolean(L, children))
        return Refuse(
            "Units Error: bad parameters (3: bStartChildAnimation) at function Unit::StartUnblockedAnimation\n");
    if (!GetLuaNumber(L, cycles))
        return Refuse("Units Error: bad parameters (2: fNumberOfCycles) at function Unit::StartUnblockedAnimation\n");
    if (!GetLuaString(L, -1, name))
        return Refuse("Units Error: bad parameters (1: sAnimationName) at function Unit::StartUnblockedAnimation\n");
    // The blending time is 0 here, and a failed start is only logged. The stack check still runs,
    // because all four arguments were consumed.
    if (!StartUnblockedAnimation(Request(name, cycles, 0, children, reset)))
        LogPrint("\tFailed to start animation \"%s\" for unit \"%s\"\n", name.c_str(), m_sName.c_str());
    CheckStackSizeFixed(L, "ERROR: Function Unit:StartUnblockedAnimation stack size error. \n", top - 4);
    return 0;
}

// The script passes name, cycles, blend, children and reset, read in reverse with one message
// each.
int CUnit::L_StartUnblockedAnimationBlending(lua_State* L)
{
    const int top = lua_gettop(L);
    bool reset = false, children = false;
    float blend = 0, cycles = 0;
    std::string name;
    if (!GetLuaBoolean(L, reset))
        return Refuse("Units Error: bad parameter 5 at function Unit::StartUnblockedAnimationBlending\n");
    if (!GetLuaBoolean(L, children))
        return Refuse("Units Error: bad parameter 4 at function Unit::StartUnblockedAnimationBlending\n");
    if (!GetLuaNumber(L, blend))
        return Refuse("Units Error: bad parameter 3 at function Unit::StartUnblockedAnimationBlending\n");
    if (!GetLuaNumber(L, cycles))
        return Refuse("Units Error: bad parameter 2 at function Unit::StartUnblockedAnimationBlending\n");
    if (!GetLuaString(L, -1, name))
        return Refuse("Units Error: bad parameter 1 at function Unit::StartUnblockedAnimationBlending\n");
    // The check runs once all five arguments are read, before the start is tried, so it holds
    // whether or not the clip starts.
    CheckStackSize(L, "CUnit::StartUnblockedAnimationBlending", top - 5);
    // Always the blended start, also for a blending time of 0: a mesh clip,
    // which cannot blend, is refused here as the blended start says.
    AnimationStartParams params = Request(name, cycles, blend, children, reset);
    if (m_pAnimationController->StartBlended(blend, name, params.numberOfCycles, 0.0f, children, reset)) {
        // Only a successful start replaces m_LastAnimation, stamped with the controller's clock; a
        // failed start leaves the earlier record in place.
        params.startTime = m_pAnimationController->GetTime();
        m_LastAnimation = params;
    } else {
        LogPrint("\tFailed to start animation \"%s\" for unit \"%s\"\n", name.c_str(), m_sName.c_str());
    }
    return 0;
}

// A bad name still pushes 0, so the script always gets a number. This message names the controller
// and has no unit line.
int CUnit::L_GetAnimationLength(lua_State* L)
{
    std::string name;
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Units Error: bad parameters at function AnimationController::GetAnimationLength\n");
        lua_pushnumber(L, 0);
        return 1;
    }
    lua_pushnumber(L, m_pAnimationController->GetAnimationLength(name));
    return 1;
}

int CUnit::L_StopAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    // The flag must be given but the stop always reaches the children.
    bool children = false;
    std::string name;
    if (!GetLuaBoolean(L, children) || !GetLuaString(L, -1, name))
        return Refuse("Units Error: bad parameters at function Unit::StopAnimation\n");
    m_pAnimationController->Stop(name);
    // Two arguments consumed and nothing pushed.
    CheckStackSizeFixed(L, "ERROR: Function Unit:StopAnimation stack size error. \n", top - 2);
    return 0;
}

int CUnit::L_IsAnimationStarted(lua_State* L)
{
    std::string name;
    // Without a name: whether any clip plays (false before the first start).
    // A value that is no string stays where it is.
    if (lua_gettop(L) > 0 && lua_type(L, -1) == LUA_TSTRING && GetLuaString(L, -1, name))
        lua_pushboolean(L, m_pAnimationController->IsAnimationStarted(name));
    else
        lua_pushboolean(L, m_pAnimationController->IsAnyAnimationStarted());
    return 1;
}

// The script passes name and then speed; the speed is read first. The name goes to the controller
// without a lookup here.
int CUnit::L_SetAnimationSpeed(lua_State* L)
{
    float speed = 0;
    std::string name;
    if (!ReadNumber(L, speed, "Units Error: bad parameter(2) at function Unit::SetAnimationSpeeed. expected number\n") ||
        !ReadString(L, name, "Units Error: bad parameter(1) at function Unit::SetAnimationSpeeed. expected string\n"))
        return 0;
    m_pAnimationController->SetAnimationSpeed(name, speed);
    return 0;
}

// An unknown clip reports a speed of 0. One argument consumed and one number pushed leaves the
// stack at its starting height.
int CUnit::L_GetAnimationSpeed(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string name;
    if (!GetLuaString(L, -1, name))
        return Refuse("Error at function CUnit::GetAnimationSpeed bad parameter 1, expected string.\n");
    const AnimationClip* clip = m_pAnimationController->FindAnimation(name);
    lua_pushnumber(L, clip ? clip->speed : 0.0f);
    CheckStackSize(L, "CUnit::GetAnimationSpeed", top);
    return 1;
}

// Hands the point to FollowPathStep and returns nothing. The unit's arrival flag is read
// separately through OnPosition.
int CUnit::L_FollowPath(lua_State* L)
{
    const int top = lua_gettop(L);
    D3DXVECTOR3 p;
    if (!ReadPoint(L, p, "Units Error: bad parameters at function Unit::FollowPath (GoToPath)\n"))
        return 0;
    FollowPathStep(p);
    CheckStackSize(L, "CUnit::FollowPath", top - 3);
    return 0;
}

// Same argument handling as FollowPath; the point goes to MoveToStep instead.
int CUnit::L_MoveTo(lua_State* L)
{
    const int top = lua_gettop(L);
    D3DXVECTOR3 p;
    if (!ReadPoint(L, p, "Units Error: bad parameters at function Unit::MoveTo (GoTo)\n"))
        return 0;
    MoveToStep(p);
    CheckStackSize(L, "CUnit::MoveTo", top - 3);
    return 0;
}

// The script passes a centre handle and an end handle; the end is read first. If the end is bad,
// the function returns before the centre is read, so the centre stays on the stack.
int CUnit::L_FollowRoundPath(lua_State* L)
{
    const int top = lua_gettop(L);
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
    // Only the two objects' positions at this moment are passed; later moves of those objects do
    // not reach this call.
    FollowRoundPathStep(PositionOf(centre->GetObject()), PositionOf(end->GetObject()));
    CheckStackSize(L, "CUnit::FollowRoundPath", top - 2);
    return 0;
}

// Takes six numbers: the centre's x, y and z, then the end's x, y and z.
int CUnit::L_FollowRoundPathPos(lua_State* L)
{
    float v[6];
    // Counting k down from 5 fills v[k] with script argument k + 1, so the message reports the
    // right position; for example, a bad end z is reported as parameter 6.
    for (int k = 5; k >= 0; --k)
        if (!GetLuaNumber(L, v[k])) {
            LogPrint("Units Error: bad parameter(%d) at function Unit::FollowRoundPathPos expected number\n", k + 1);
            UnitLine();
            return 0;
        }
    FollowRoundPathStep(D3DXVECTOR3(v[0], v[1], v[2]), D3DXVECTOR3(v[3], v[4], v[5]));
    return 0;
}

// Takes no arguments; any values the script passes are left on the stack.
int CUnit::L_Move(lua_State*)
{
    MoveStep();
    return 0;
}

// Reports the flag that SetCustomPath clears.
int CUnit::L_OnPosition(lua_State* L)
{
    lua_pushboolean(L, m_bOnPosition);
    return 1;
}

// Pushes the result of turning toward the object's position; a missing or empty handle pushes
// false.
int CUnit::L_TurnToObject(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_Object* handle = ReadHandle(L);
    if (!handle || !handle->GetObject()) {
        LogPrint("Units Error: bad parameters at function Unit::TurnToObject (TurnTo)\n");
        UnitLine();
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, TurnTowardStep(PositionOf(handle->GetObject())));
    // One handle popped and one boolean pushed leaves top unchanged.
    CheckStackSizeFixed(L, "ERROR: Function Unit:TurnTo stack size error. \n", top - 1 + 1);
    return 1;
}

// The target is the other unit's root dummy position, not its m_vPosition. False is pushed when
// there is no unit argument or the unit has no root dummy.
int CUnit::L_TurnToUnit(lua_State* L)
{
    const int top = lua_gettop(L);
    CUnit* other = ReadUnit(L, "Units Error: bad parameters at function Unit::TurnToUnit (TurnTo)\n");
    // The && chain calls TurnTowardStep only when both the other unit and its root dummy exist.
    lua_pushboolean(L, other && other->m_pRootDummy && TurnTowardStep(PositionOf(other->m_pRootDummy)));
    CheckStackSizeFixed(L, "ERROR: Function Unit:TurnToUnit stack size error. \n", top - 1 + 1);
    return 1;
}

// Unlike TurnToObject, bad arguments give 0 results rather than false.
int CUnit::L_TurnToPosition(lua_State* L)
{
    const int top = lua_gettop(L);
    D3DXVECTOR3 p;
    if (!ReadPoint(L, p, "Units Error: bad parameters at function Unit::TurnToPosition (GoTo)\n"))
        return 0;
    lua_pushboolean(L, TurnTowardStep(p));
    // Three coordinates consumed and one boolean pushed gives top - 2.
    CheckStackSize(L, "CUnit::TurnToPosition", top - 3 + 1);
    return 1;
}

// Each coordinate has its own message, and none of them adds the unit line.
int CUnit::L_TurnToPositionAtOnce(lua_State* L)
{
    const int top = lua_gettop(L);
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
    CheckStackSize(L, "CUnit::TurnToPositionAtOnce", top - 3);
    return 0;
}

// This is the straight 3-D distance between the two stored positions; for example, (0, 0, 0) and
// (3, 4, 0) give 5.
int CUnit::L_GetDistanceToUnit(lua_State* L)
{
    const int top = lua_gettop(L);
    CUnit* other = ReadUnit(L, "Units Error: bad parameters at function Unit::GetDistanceToUnit()\n");
    if (!other) {
        // A bad argument pushes false, not a number, so a script must test the type before doing
        // arithmetic with the result.
        lua_pushboolean(L, 0);
        return 1;
    }
    const D3DXVECTOR3 d = other->m_vPosition - m_vPosition;
    lua_pushnumber(L, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
    CheckStackSizeFixed(L, "ERROR: Function Unit:GetDistanceToUnit stack size error. \n", top - 1 + 1);
    return 1;
}

// Measures from the unit's stored position to the object's current position. A bad handle pushes
// false.
int CUnit::L_GetDistanceToObject(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_Object* handle = ReadHandle(L);
    if (!handle || !handle->GetObject()) {
        LogPrint("Units Error: bad parameters at function Unit::GetDistanceToObject()\n");
        UnitLine();
        lua_pushboolean(L, 0);
        return 1;
    }
    const D3DXVECTOR3 d = PositionOf(handle->GetObject()) - m_vPosition;
    lua_pushnumber(L, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
    CheckStackSize(L, "CUnit::GetDistanceToObject", top - 1 + 1);
    return 1;
}

// The setters below differ only in field and message. Those that pass a label also check that
// exactly one argument was consumed.
int CUnit::L_SetSpeed(lua_State* L)
{
    return SetNumber(L, &CUnit::m_fSpeed, "Units Error: bad parameters at function Unit::SetSpeed \n");
}
int CUnit::L_SetRadius(lua_State* L)
{
    return SetNumber(L, &CUnit::m_fRadius, "Units Error: bad parameters at function Unit::SetRadius \n");
}
int CUnit::L_SetFOV(lua_State* L)
{
    return SetNumber(L, &CUnit::m_fFOV, "Error at function CUnit::SetFOV bad parameter 1, expected number.\n", "CUnit::SetFOV");
}
int CUnit::L_SetUseSmoothRotation(lua_State* L)
{
    return SetBoolean(L, &CUnit::m_bUseSmoothRotation,
                      "Error at function CUnit::SetUseSmoothRotation bad parameter 1, expected boolean.\n", "CUnit::SetUseSmoothRotation");
}
int CUnit::L_SetAllowPriorityWhileResolving(lua_State* L)
{
    return SetBoolean(L, &CUnit::m_bAllowPriorityWhileResolving,
                      "Units Error: bad parameters at function Unit::SetAllowPriorityWhileResolving \n");
}
// This flag belongs to this unit; the manager keeps its own separate debug flag.
int CUnit::L_OutputDebugInfo(lua_State* L)
{
    return SetBoolean(L, &CUnit::m_bOutputDebugInfo,
                      "Units Error: bad parameter(1) at function Unit::OutputDebugInfo expected boolean \n");
}
int CUnit::L_AllowAvoidingCollisions(lua_State* L)
{
    return SetBoolean(L, &CUnit::m_bAllowAvoidingCollisions,
                      "Units Error: bad parameter(1) at function Unit::AllowAvoidingCollisions expected boolean \n");
}
int CUnit::L_PushLowerPriorityFromPath(lua_State* L)
{
    return SetBoolean(L, &CUnit::m_bPushLowerPriorityFromPath,
                      "Units Error: bad parameter(1) at function Unit::PushLowerPriorityFromPath expected boolean \n", "CUnit::PushLowerPriorityFromPath");
}

// ---------------------------------------------------------------- motion profiles

int CUnit::L_SetMaxSpeed(lua_State* L)
{
    // These profile setters write their field directly through SetNumber; no range check is made
    // here.
    return SetNumber(L, &CUnit::m_fMaxSpeed, "Units Error: bad parameter(1) at function Unit::SetMaxSpeed expected number \n", "CUnit::SetMaxSpeed");
}
int CUnit::L_SetMinSpeed(lua_State* L)
{
    return SetNumber(L, &CUnit::m_fMinSpeed, "Units Error: bad parameter(1) at function Unit::SetMinSpeed expected number \n", "CUnit::SetMinSpeed");
}
// This goes through the member SetAccelerationDist rather than SetNumber, so whatever that member
// does with the value applies.
int CUnit::L_SetAccelerationDist(lua_State* L)
{
    const int top = lua_gettop(L);
    float value = 0;
    if (!ReadNumber(L, value, "Units Error: bad parameter(1) at function Unit::SetAccelerationDist expected number \n"))
        return 0;
    SetAccelerationDist(value);
    CheckStackSize(L, "CUnit::SetAccelerationDist", top - 1);
    return 0;
}
int CUnit::L_SetDecelerationDist(lua_State* L)
{
    const int top = lua_gettop(L);
    float value = 0;
    if (!ReadNumber(L, value, "Units Error: bad parameter(1) at function Unit::SetDecelerationDist expected number \n"))
        return 0;
    SetDecelerationDist(value);
    CheckStackSize(L, "CUnit::SetDecelerationDist", top - 1);
    return 0;
}
int CUnit::L_SetUseAcceleration(lua_State* L)
{
    const int top = lua_gettop(L);
    bool value = false;
    if (!ReadBoolean(L, value, "Units Error: bad parameter(1) at function Unit::SetUseAcceleration expected boolean \n"))
        return 0;
    SetUseAcceleration(value);
    CheckStackSize(L, "CUnit::SetUseAcceleration", top - 1);
    return 0;
}
// An unknown type is logged along with the accepted names. The stack check runs either way,
// because the argument was consumed.
int CUnit::L_SetAccelerationType(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string type;
    if (!ReadString(L, type, "Units Error: bad parameter(1) at function Unit::SetAccelerationType expected string. \n"))
        return 0;
    if (!SetAccelerationType(type))
        LogPrint("Error at function CUnit::SetAccelerationType, bad acceleration type, only valid values are "
                 "(Automatic, Manual).\n");
    CheckStackSize(L, "CUnit::SetAccelerationType", top - 1);
    return 0;
}
int CUnit::L_SetDestSpeed(lua_State* L)
{
    return SetNumber(L, &CUnit::m_fDestSpeed, "Units Error: bad parameter(1) at function Unit::SetDestSpeed expected number. \n", "CUnit::SetDestSpeed");
}
int CUnit::L_SetMaxRotSpeed(lua_State* L)
{
    return SetNumber(L, &CUnit::m_fMaxRotSpeed, "Units Error: bad parameter(1) at function Unit::SetMaxRotSpeed expected number \n", "CUnit::SetMaxRotSpeed");
}
int CUnit::L_SetMinRotSpeed(lua_State* L)
{
    return SetNumber(L, &CUnit::m_fMinRotSpeed, "Units Error: bad parameter(1) at function Unit::SetMinRotSpeed expected number \n", "CUnit::SetMinRotSpeed");
}
int CUnit::L_SetRotAccelerationDist(lua_State* L)
{
    return SetNumber(L, &CUnit::m_fRotAccelerationDist,
                     "Units Error: bad parameter(1) at function Unit::SetRotAccelerationDist expected number \n", "CUnit::SetRotAccelerationDist");
}
int CUnit::L_SetRotDecelerationDist(lua_State* L)
{
    return SetNumber(L, &CUnit::m_fRotDecelerationDist,
                     "Units Error: bad parameter(1) at function Unit::SetRotDecelerationDist expected number \n", "CUnit::SetRotDecelerationDist");
}
int CUnit::L_SetUseRotAcceleration(lua_State* L)
{
    const int top = lua_gettop(L);
    bool value = false;
    if (!ReadBoolean(L, value, "Units Error: bad parameter(1) at function Unit::SetUseRotAcceleration expected boolean \n"))
        return 0;
    SetUseRotAcceleration(value);
    CheckStackSize(L, "CUnit::SetUseRotAcceleration", top - 1);
    return 0;
}
// Returns m_fSpeed, the same field that GetSpeed returns.
int CUnit::L_GetCurrentMoveSpeed(lua_State* L) { return PushNumber(L, m_fSpeed); }

int CUnit::L_GetSpeed(lua_State* L)
{
    lua_pushnumber(L, m_fSpeed);
    return 1;
}

// Scripts give degrees, while the field holds radians.
int CUnit::L_SetRotationSpeed(lua_State* L)
{
    float degrees = 0;
    if (!GetLuaNumber(L, degrees)) {
        LogPrint("Units Error: bad parameters at function Unit::SetRotationSpeed \n");
        UnitLine();
        return 0;
    }
    // Converts degrees to radians; for example, 90 is stored as about 1.5708.
    m_fRotationSpeed = degrees * 0.017453294f;
    return 0;
}

int CUnit::L_GetRotationSpeed(lua_State* L)
{
    // Converts back to degrees, so a value set through SetRotationSpeed reads back as about the
    // same number.
    lua_pushnumber(L, m_fRotationSpeed * 57.295776f);
    return 1;
}

// Zero is accepted and negative values are refused. The negative case has no unit line.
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
    // The path's snapping flag is set along with the unit's, so placement and path building follow
    // the same choice.
    m_Path.SetSnapToSurface(value);
    return 0;
}

// The script passes the name first and the reference number second; they are read in reverse.
int CUnit::L_AddSpeedDependentAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    float reference = 0;
    std::string name;
    if (!ReadNumber(L, reference, "Error at function CUnit::AddSpeedDependentAnimation bad parameter 1, expected number.\n") ||
        !ReadString(L, name, "Error at function CUnit::AddSpeedDependentAnimation bad parameter 2, expected string.\n"))
        return 0;
    AddSpeedDependentAnimation(reference, name);
    CheckStackSize(L, "CUnit::AddSpeedDependentAnimation", top - 2);
    return 0;
}

int CUnit::L_SetUsageFrustumCulling(lua_State* L)
{
    const int top = lua_gettop(L);
    bool on = false;
    if (!GetLuaBoolean(L, on)) {
        LogPrint("Units Error: bad parameter(1) at function Unit::SetUsageFrustumCulling expected boolean \n");
        UnitLine();
        return 0;
    }
    SetUsageFrustumCulling(on);
    CheckStackSize(L, "CUnit::SetUsageFrustumCulling", top - 1);
    return 0;
}

// With culling on, the cached flag m_bInFrustum is returned; with it off, IsInFrustum is worked
// out at this call.
int CUnit::L_LyingInFrustum(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_pushboolean(L, m_bUseFrustumCulling ? m_bInFrustum : IsInFrustum());
    CheckStackSize(L, "CUnit::LyingInFrustum", top + 1);
    return 1;
}

int CUnit::L_SetBoundingBoxScale(lua_State* L)
{
    const int top = lua_gettop(L);
    float scale = 0;
    if (!GetLuaNumber(L, scale)) {
        LogPrint("Units Error: bad parameter(1) at function Unit::SetBoundingBoxScale expected number \n");
        UnitLine();
        return 0;
    }
    SetBoundingBoxScale(scale);
    CheckStackSize(L, "CUnit::SetBoundingBoxScale", top - 1);
    return 0;
}

// Registers a further coroutine for the unit, named from the unit's name and the next ordinal.
int CUnit::L_AddCoroutine(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string function;
    if (!GetLuaString(L, -1, function)) {
        LogPrint("Error at function CUnit::AddCoroutine bad parameter 1, expected string.\n");
        UnitLine();
        return 0;
    }
    char name[512];
    // The ordinal is the count so far plus 1. A unit named "Guard" with two coroutines gets
    // "Guard_coroutine3"; a name longer than the buffer is cut to 511 characters.
    std::snprintf(name, sizeof(name), "%s_coroutine%d", m_sName.c_str(), static_cast<int>(m_Coroutines.size()) + 1);
    AddCoroutineEntry(L, function, name, "Error in CUnit::AddCoroutine (unit: %s, coroutine: %s).\n");
    CheckStackSize(L, "CUnit::AddCoroutine", top - 1);
    return 0;
}

// Numbers are accepted as well as strings, because lua_tostring turns a number into its text.
int CUnit::L_AddDebugString(lua_State* L)
{
    const int top = lua_gettop(L);
    const int type = top > 0 ? lua_type(L, -1) : LUA_TNONE;
    if (type != LUA_TSTRING && type != LUA_TNUMBER) {
        Refuse("Error at function CUnit::AddDebugString bad parameter 1, expected string.\n");
        return 0;
    }
    // The overlay shows a short line: only what it can show is read, so a
    // script that passes megabytes every frame costs no copy of them.
    if (m_DebugStrings.size() < 64) {
        const char* text = lua_tostring(L, -1);
        m_DebugStrings.emplace_back(text ? text : "", text ? strnlen(text, kMaxDebugText) : 0);
    }
    // The argument is popped whether or not it was stored.
    lua_pop(L, 1);
    CheckStackSize(L, "CUnit::AddDebugString", top - 1);
    return 0;
}

// Does nothing after reading the flag when the unit has no geom object. The root's flag is written
// directly, and each child whose GetType() is 0 is set through SetVisible with true as the second
// argument.
int CUnit::L_SetVisible(lua_State* L)
{
    bool visible = false;
    if (!ReadBoolean(L, visible, "Units Error: bad parameter(1) at function Unit::SetVisible expected boolean \n") ||
        !m_pGeomObject)
        return 0;
    m_pGeomObject->visible = visible;
    for (Object* child : m_pGeomObject->children)
        if (child->GetType() == 0)
            static_cast<GeomObject*>(child)->SetVisible(visible, true);
    return 0;
}

int CUnit::L_GetPathLength(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_pushnumber(L, m_Path.GetLength());
    CheckStackSize(L, "CUnit::GetPathLength", top + 1);
    return 1;
}

int CUnit::L_GetPositionOnPath(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_pushnumber(L, m_fPathPos);
    CheckStackSize(L, "CUnit::GetPositionOnPath", top + 1);
    return 1;
}

// Pushes the boolean that the member SetPositionOnPath returns for the given distance.
int CUnit::L_SetPositionOnPath(lua_State* L)
{
    const int top = lua_gettop(L);
    float d = 0;
    if (!ReadNumber(L, d, "Error at function CUnit::SetPositionOnPath bad parameter 1, expected number.\n"))
        return 0;
    lua_pushboolean(L, SetPositionOnPath(d));
    CheckStackSize(L, "CUnit::SetPositionOnPath", top - 1 + 1);
    return 1;
}

// Looks the name up among the manager's custom paths. The name is consumed even when the path does
// not exist, and that case is logged without the unit line.
int CUnit::L_SetCustomPath(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string name;
    if (!ReadString(L, name, "Error at function CUnit::SetCustomPath bad parameter 1, expected string.\n"))
        return 0;
    CPath* path = m_pManager ? m_pManager->GetCustomPath(name) : nullptr;
    if (!path) {
        LogPrint("Failed to set custom path '%s' (doesn't exist)\n", name.c_str());
        return 0;
    }
    // m_bOnPosition is cleared along with the new path, so OnPosition does not report an arrival
    // from an earlier walk.
    m_Path = *path;
    m_bOnPosition = false;
    CheckStackSize(L, "CUnit::SetCustomPath", top - 1);
    return 0;
}

// Changes only this unit's path; the manager's SetPathLoop works on its named paths instead.
int CUnit::L_SetPathLoop(lua_State* L)
{
    const int top = lua_gettop(L);
    bool loop = false;
    if (!ReadBoolean(L, loop, "Error at function CUnit::SetPathLoop bad parameter 1 expected boolean.\n"))
        return 0;
    m_Path.SetLoop(loop);
    CheckStackSize(L, "CUnit::SetPathLoop", top - 1);
    return 0;
}

int CUnit::L_SetUseSmoothPath(lua_State* L)
{
    const int top = lua_gettop(L);
    bool smooth = false;
    if (!ReadBoolean(L, smooth, "Error at function CUnit::SetUseSmoothPath bad parameter 1, expected boolean.\n"))
        return 0;
    // The smoothing choice is stored on the path as SetThinNetPaths.
    m_Path.SetThinNetPaths(smooth);
    CheckStackSize(L, "CUnit::SetUseSmoothPath", top - 1);
    return 0;
}

// The script passes a path name and a number. arrival is filled by the member call, and its value
// is pushed only when the build succeeds; otherwise nil is pushed.
int CUnit::L_BuildIntermediatePath(lua_State* L)
{
    const int top = lua_gettop(L);
    float blend = 0, arrival = 0;
    std::string name;
    if (!ReadNumber(L, blend, "Error at function CUnit::BuildIntermediatePath bad parameter 2, expected number.\n") ||
        !ReadString(L, name, "Error at function CUnit::BuildIntermediatePath bad parameter 1, expected string.\n"))
        return 0;
    if (BuildIntermediatePath(name, blend, arrival))
        lua_pushnumber(L, arrival);
    else
        lua_pushnil(L);
    // Two arguments consumed and one value pushed gives top - 1.
    CheckStackSize(L, "CUnit::BuildIntermediatePath", top - 2 + 1);
    return 1;
}

int CUnit::L_BuildPath(lua_State* L)
{
    const int top = lua_gettop(L);
    D3DXVECTOR3 p;
    if (!ReadPoint(L, p, "Units Error: bad parameters at function Unit::BuildPath\n"))
        return 0;
    // Three coordinates consumed and one boolean pushed.
    lua_pushboolean(L, BuildPath(p));
    CheckStackSize(L, "CUnit::BuildPath", top - 3 + 1);
    return 1;
}

// The && chain skips TurnToPathDirectionStep when the point cannot be read; false is pushed and
// the stack check still runs.
int CUnit::L_TurnToPathDirection(lua_State* L)
{
    const int top = lua_gettop(L);
    D3DXVECTOR3 p;
    lua_pushboolean(L, ReadPoint(L, p, "Units Error: bad parameters at function Unit::TurnToPathDirection (GoTo)\n") &&
                           TurnToPathDirectionStep(p));
    CheckStackSize(L, "CUnit::TurnToPathDirection", top - 3 + 1);
    return 1;
}

// ---------------------------------------------------------------- walk surface queries

namespace {
// Null and not-yet-initialised surfaces both count as not ready, so each query below has one test.
bool SurfaceReady(WalkSurface* surface) { return surface && surface->IsInitialized(); }

// A node's position, or nil when none was found: a made-up (0, 0, 0) would
// send the unit to a place that is no answer.
int PushNode(lua_State* L, NetNode* node)
{
    if (node)
        PushVector(L, node->x, node->y, node->z);
    else
        lua_pushnil(L);
    return 1;
}
}  // namespace

// Without a ready surface every position counts as valid. With one, x and y decide, through
// whether GetHeight finds ground there.
int CUnit::L_IsValidSurfacePosition(lua_State* L)
{
    const int top = lua_gettop(L);
    float v[3];
    for (int k = 2; k >= 0; --k)
        if (!GetLuaNumber(L, v[k])) {
            LogPrint("Units Error: bad parameter(%d) at function Unit::IsValidSurfacePosition\n", k + 1);
            UnitLine();
            lua_pushboolean(L, 0);
            return 1;
        }
    D3DXVECTOR3 ground;
    lua_pushboolean(L, !SurfaceReady(m_pWalkSurface) || m_pWalkSurface->GetHeight(v[0], v[1], ground));
    CheckStackSize(L, "CUnit::IsValidSurfacePosition", top - 3 + 1);
    return 1;
}

// The argument is optional: absent or nil is accepted, and anything else must be a number or the
// script gets 0 results. The result is a random node of the whole surface, or nil.
int CUnit::L_GetRandomSurfacePosition(lua_State* L)
{
    float ignored = 0;
    if (lua_gettop(L) > 0 && !lua_isnil(L, -1) &&
        !ReadNumber(L, ignored, "Units Error: bad parameter(1) at function Unit::GetRandomSurfacePosition expected number \n"))
        return 0;
    return PushNode(L, SurfaceReady(m_pWalkSurface) ? m_pWalkSurface->GetRandomNode() : nullptr);
}

// Takes five numbers: a centre's x, y and z and two ring values v[3] and v[4]. When the ring holds
// no node, any random node of the surface is used instead.
int CUnit::L_GetRandomSurfacePositionEx(lua_State* L)
{
    const int top = lua_gettop(L);
    float v[5];
    for (int k = 4; k >= 0; --k)
        if (!GetLuaNumber(L, v[k])) {
            LogPrint("Units Error: bad parameter(%d) at function Unit::GetRandomSurfacePositionEx expected number \n",
                     k + 1);
            UnitLine();
            return 0;
        }
    NetNode* node = nullptr;
    if (SurfaceReady(m_pWalkSurface)) {
        node = m_pWalkSurface->GetRandomNodeInRing(v[3], v[4], D3DXVECTOR3(v[0], v[1], v[2]));
        if (!node)
            node = m_pWalkSurface->GetRandomNode();
    }
    const int pushed = PushNode(L, node);
    // The check uses the count actually pushed, which is always 1 from PushNode.
    CheckStackSize(L, "CUnit::GetRandomSurfacePositionEx", top - 5 + pushed);
    return pushed;
}

// A missing collection, an empty one or an unready surface all give nil. Otherwise rand() modulo
// the node count picks the node.
int CUnit::L_GetRandomSurfacePositionCollection(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string name;
    if (!ReadString(L, name, "Error at function CUnit::GetRandomSurfacePositionCollection bad parameter 1, expected string.\n"))
        return 0;
    NetNode* node = nullptr;
    if (SurfaceReady(m_pWalkSurface))
        if (NodeCollection* collection = m_pWalkSurface->GetNet().FindNodeCollection(name))
            node = collection->GetNodes().empty() ? nullptr
                                                  : collection->GetNodes()[rand() % collection->GetNodes().size()];
    const int pushed = PushNode(L, node);
    CheckStackSize(L, "CUnit::GetRandomSurfacePositionCollection", top - 1 + pushed);
    return pushed;
}

// Pushes the nearest unit's own Lua object from the registry. A unit without one, such as a native
// unit, gives nil just as no unit does.
int CUnit::L_GetNearestUnit(lua_State* L)
{
    const int top = lua_gettop(L);
    CUnit* nearest = m_pManager ? m_pManager->FindNearestUnit(this) : nullptr;
    if (!nearest || nearest->m_iLuaRef == LUA_NOREF)
        lua_pushnil(L);
    else
        lua_rawgeti(L, LUA_REGISTRYINDEX, nearest->m_iLuaRef);
    CheckStackSize(L, "CUnit::GetNearestUnit", top + 1);
    return 1;
}

// The other unit comes from ReadUnit and goes to IsInFOV even when ReadUnit returned null.
int CUnit::L_IsInFOV(lua_State* L)
{
    const int top = lua_gettop(L);
    const CUnit* other = ReadUnit(L, "Error at function CUnit::IsInfront bad parameter 1, expected unit.\n");
    lua_pushboolean(L, IsInFOV(other));
    CheckStackSize(L, "CUnit::IsInfront", top - 1 + 1);
    return 1;
}

int CUnit::L_GetGeomObjectName(lua_State* L)
{
    const int top = lua_gettop(L);
    // A missing geom object gives an empty string rather than nil.
    lua_pushstring(L, m_pGeomObject ? m_pGeomObject->GetName().c_str() : "");
    CheckStackSize(L, "CUnit::GetGeomObjectName", top + 1);
    return 1;
}

int CUnit::L_GetRootDummyName(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_pushstring(L, m_pRootDummy ? m_pRootDummy->GetName().c_str() : "");
    CheckStackSize(L, "CUnit::GetRootDummyName", top + 1);
    return 1;
}

// The script passes name and then value; the value is read first.
int CUnit::L_SetVariable(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string value, name;
    if (!ReadString(L, value, "Error at function CUnit::SetVariable bad parameter 2, expected string.\n") ||
        !ReadString(L, name, "Error at function CUnit::SetVariable bad parameter 1, expected string.\n"))
        return 0;
    // Scripts may keep a few values per unit, not fill the memory: the
    // names and values count in the scene's budget, a replaced value by what
    // it adds or gives back.
    auto it = m_Variables.find(name);
    const std::string what = "the value of \"" + ShortName(name) + "\" of unit " + ShortName(m_sName);
    // A new name is stored only while fewer than 1024 are held and the booking succeeds. The
    // booking is the entry overhead plus both lengths; name "hp" with value "100" books
    // kScriptEntryBytes + 5.
    if (it == m_Variables.end()) {
        if (m_Variables.size() < 1024 &&
            ReserveSceneObjects(L, m_pScene, 0, kScriptEntryBytes + name.size() + value.size(), what))
            m_Variables.emplace(name, value);
    } else if (value.size() <= it->second.size()) {
        ReleaseSceneBytes(L, m_pScene, it->second.size() - value.size());
        it->second = value;
    } else if (ReserveSceneObjects(L, m_pScene, 0, value.size() - it->second.size(), what)) {
        it->second = value;
    }
    CheckStackSize(L, "CUnit::SetVariable", top - 2);
    return 0;
}

int CUnit::L_GetVariable(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string name;
    // An unknown name or a bad argument both push nil, so a script cannot tell the two apart.
    if (!ReadString(L, name, "Error at function CUnit::GetVariable bad parameter 1, expected string.\n") ||
        !m_Variables.count(name)) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushstring(L, m_Variables[name].c_str());
    CheckStackSize(L, "CUnit::GetVariable", top - 1 + 1);
    return 1;
}

// Any number is stored. The pose is applied again at the current height so the new scale shows
// without a move.
int CUnit::L_SetScale(lua_State* L)
{
    const int top = lua_gettop(L);
    float scale = 0;
    if (!ReadNumber(L, scale, "Error at function CUnit::SetScale bad parameter 1, expected float.\n"))
        return 0;
    m_fScale = scale;
    ApplyPose(m_vPosition.z);
    CheckStackSize(L, "CUnit::SetScale", top - 1);
    return 0;
}

int CUnit::L_GetScale(lua_State* L)
{
    lua_pushnumber(L, m_fScale);
    return 1;
}

int CUnit::L_GetUnitState(lua_State* L)
{
    const int top = lua_gettop(L);
    static const char* names[] = {"", "Moving", "Resolve", "Avoid"};
    // State 0 and any value outside 1 to 3 both give an empty string.
    lua_pushstring(L, m_eState >= 1 && m_eState <= 3 ? names[m_eState] : "");
    CheckStackSize(L, "CUnit::GetUnitState", top + 1);
    return 1;
}

int CUnit::L_WasCollisionDetected(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_pushboolean(L, m_bCollisionDetected);
    CheckStackSize(L, "CUnit::WasCollisiontDetected", top + 1);
    return 1;
}

// The script passes three angles in degrees, and each is stored in radians; (90, 0, 0) sets X to
// about 1.5708.
int CUnit::L_SetUserAngles(lua_State* L)
{
    const int top = lua_gettop(L);
    D3DXVECTOR3 v;
    if (!ReadPoint(L, v, "Units Error: bad parameters at function Unit::SetUserAngles\n"))
        return 0;
    m_fUserAngleX = v.x * 0.017453294f;
    m_fUserAngleY = v.y * 0.017453294f;
    m_fUserAngleZ = v.z * 0.017453294f;
    CheckStackSize(L, "CUnit::SetUserAngles", top - 3);
    return 0;
}

// This is the shared body of the one-axis angle setters. pi times 1/180 is the same
// degree-to-radian factor as in SetUserAngles, so 180 becomes pi.
int CUnit::SetUserAngle(lua_State* L, float CUnit::*field, const char* message, const char* label)
{
    const int top = lua_gettop(L);
    float degrees = 0;
    if (!ReadNumber(L, degrees, message))
        return 0;
    this->*field = degrees * 3.1415927f * 0.0055555557f;
    CheckStackSize(L, label, top - 1);
    return 0;
}

int CUnit::L_SetUserAngleX(lua_State* L)
{
    return SetUserAngle(L, &CUnit::m_fUserAngleX, "Units Error: bad parameters at function Unit::SetUserAngleX \n", "CUnit::SetUserAngleX");
}
int CUnit::L_SetUserAngleY(lua_State* L)
{
    return SetUserAngle(L, &CUnit::m_fUserAngleY, "Units Error: bad parameters at function Unit::SetUserAngleY \n", "CUnit::SetUserAngleY");
}
int CUnit::L_SetUserAngleZ(lua_State* L)
{
    return SetUserAngle(L, &CUnit::m_fUserAngleZ, "Units Error: bad parameters at function Unit::SetUserAngleZ \n", "CUnit::SetUserAngleZ");
}

// Takes radians, unlike the user angle setters, which take degrees. The pose is applied again so
// the new direction shows at once.
int CUnit::L_TurnByAngle(lua_State* L)
{
    const int top = lua_gettop(L);
    float radians = 0;
    if (!ReadNumber(L, radians, "Error at function CUnit::TurnByAngle bad parameter 1, expected float.\n"))
        return 0;
    RotateDirection(radians);
    ApplyPose(m_vPosition.z);
    CheckStackSize(L, "CUnit::TurnByAngle", top - 1);
    return 0;
}

// Check raises the Lua type error for an argument that is not an object handle. A handle without
// an object is consumed and does nothing.
int CUnit::L_SetPositionFromObject(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_Object* handle = LuaBinding<lua_Object>::Check(L, -1);
    lua_pop(L, 1);
    if (handle->GetObject())
        SetPositionFromObject(handle->GetObject());
    CheckStackSize(L, "lua_Object::SetPositionFromObject", top - 1);
    return 0;
}

// The script passes name, cycles, blend, children and reset; they are packed through Request like
// an animation start.
int CUnit::L_SetCollisionExternalAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    bool reset = false, children = false;
    float blend = 0, cycles = 0;
    std::string name;
    if (!ReadBoolean(L, reset, "Units Error: bad parameter 5 at function Unit::SetCollisionExternalAnimation\n") ||
        !ReadBoolean(L, children, "Units Error: bad parameter 4 at function Unit::SetCollisionExternalAnimation\n") ||
        !ReadNumber(L, blend, "Units Error: bad parameter 3 at function Unit::SetCollisionExternalAnimation\n") ||
        !ReadNumber(L, cycles, "Units Error: bad parameter 2 at function Unit::SetCollisionExternalAnimation\n") ||
        !ReadString(L, name, "Units Error: bad parameter 1 at function Unit::SetCollisionExternalAnimation\n"))
        return 0;
    SetCollisionAnimation(Request(name, cycles, blend, children, reset));
    CheckStackSize(L, "CUnit::SetCollisionExternalAnimation", top - 5);
    return 0;
}

int CUnit::L_EnableCollisionExtarnalAnimation(lua_State* L)
{
    return SetBoolean(L, &CUnit::m_bUseCollisionAnimation,
                      "Error at function CUnit::EnableCollisionExtarnalAnimation bad parameter 1, expected boolean.\n", "CUnit::EnableCollisionExtarnalAnimation");
}

// Link and Unlink: the argument must be an object handle holding an object.
Object* CUnit::ReadLinkedObject(lua_State* L, const char* badArgument, const char* noHandle, const char* noObject)
{
    if (lua_gettop(L) == 0 || !lua_isuserdata(L, -1)) {
        Refuse(badArgument);
        return nullptr;
    }
    lua_Object* handle = LuaBinding<lua_Object>::Check(L, -1);
    lua_pop(L, 1);
    if (!handle) {
        LogPrint("%s", noHandle);
        return nullptr;
    }
    if (!handle->GetObject())
        LogPrint("%s", noObject);
    return handle->GetObject();
}

int CUnit::L_Link(lua_State* L)
{
    // Both Link and Unlink consume the one argument on every path that reaches Check.
    LinkObject(ReadLinkedObject(L, "Units Error: bad parameters at function Unit::Link\n",
                                "CUnit::Link wrong argument passed\n",
                                "CUnit::Link lua_Object does not have attached Object\n"));
    return 0;
}

int CUnit::L_Unlink(lua_State* L)
{
    UnlinkObject(ReadLinkedObject(L, "Units Error: bad parameters at function Unit::UnLink\n",
                                  "CUnit::Unlink wrong argument passed\n",
                                  "CUnit::Unlink lua_Object does not have attached Object\n"));
    return 0;
}

int CUnit::L_SetUseAnimationSet(lua_State* L)
{
    const int top = lua_gettop(L);
    bool use = false;
    if (!GetLuaBoolean(L, use)) {
        LogPrint("Error at function CUnit::SetUseAnimationSet bad parameter 1, expected boolean.\n");
        UnitLine();
        return 0;
    }
    SetUseAnimationSet(use);
    CheckStackSize(L, "CUnit::SetUseAnimationSet", top - 1);
    return 0;
}

// A booking is tried only when the clip exists and the set has fewer than 4096 entries. Only a
// refused booking stops the add; an unknown name or a full set goes on to AddAnimationToSet
// without a booking.
int CUnit::L_AddAnimationToSet(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string name;
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Error at function CUnit::AddAnimationToSet bad parameter 1, expected string.\n");
        UnitLine();
        return 0;
    }
    // Each entry holds its own copy of the name: it counts in the scene's
    // budget (given back when the set is cleared).
    if (m_pAnimationController->FindAnimation(name) && GetNumAnimationsInSet() < 4096 &&
        !ReserveSceneObjects(L, m_pScene, 0, kScriptEntryBytes + name.size(),
                             "the set entry \"" + ShortName(name) + "\" of unit " + ShortName(m_sName)))
        return 0;
    AddAnimationToSet(name);
    CheckStackSize(L, "CUnit::AddAnimationToSet", top - 1);
    return 0;
}

// Gives back the same sum that each entry was booked at. Entries "run" and "walk" release 2 ×
// kScriptEntryBytes + 7.
int CUnit::L_ClearAnimationSet(lua_State* L)
{
    size_t bytes = 0;
    for (const std::string& entry : m_AnimationSet)
        bytes += kScriptEntryBytes + entry.size();
    ReleaseSceneBytes(L, m_pScene, bytes);
    m_AnimationSet.clear();
    // The current index goes back to the start, so a new set plays from its first entry.
    m_CurrentSetAnimation = 0;
    return 0;
}

// The script passes name, start and end; they are read in reverse.
int CUnit::L_AddSetAnimationParameters(lua_State* L)
{
    const int top = lua_gettop(L);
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
    // A new name counts in the scene's budget; an old one only takes the
    // new speeds.
    if (!m_SetAnimationParameters.count(name) &&
        !ReserveSceneObjects(L, m_pScene, 0, kScriptEntryBytes + name.size(),
                             "the set parameters of \"" + ShortName(name) + "\" of unit " + ShortName(m_sName)))
        return 0;
    // This also runs for a name already held; that case books nothing and only takes the new
    // values.
    SetSetAnimationParameters(name, start, end);
    CheckStackSize(L, "CUnit::AddSetAnimationParameters", top - 3);
    return 0;
}

int CUnit::L_SetAnimationSetLoop(lua_State* L)
{
    const int top = lua_gettop(L);
    bool loop = false;
    if (!GetLuaBoolean(L, loop)) {
        LogPrint("Error at function CUnit::SetAnimationSetLoop bad parameter 1, expected boolean.\n");
        UnitLine();
        return 0;
    }
    SetAnimationSetLoop(loop);
    CheckStackSize(L, "CUnit::SetAnimationSetLoop", top - 1);
    return 0;
}

int CUnit::L_GetNumAnimationsInSet(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_pushnumber(L, static_cast<double>(m_AnimationSet.size()));
    CheckStackSize(L, "CUnit::GetNumAnimationsInSet", top + 1);
    return 1;
}

// Counts the entries equal to the name in an unbroken run from the current index; it stops at the
// first different one. With the set [walk, run, run, walk] at index 1, "run" gives 2 and "walk"
// gives 0.
int CUnit::L_GetNumAnimationsInSetName(lua_State* L)
{
    const int top = lua_gettop(L);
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
    CheckStackSize(L, "CUnit::GetNumAnimationsInSetName", top - 1 + 1);
    return 1;
}

int CUnit::L_GetCurrentSetAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_pushstring(L, GetCurrentSetAnimationName().c_str());
    CheckStackSize(L, "CUnit::GetCurrentSetAnimation", top + 1);
    return 1;
}

// Books one object and kUnitNativeBytes. No scene is passed, unlike the clip and variable
// bookings.
bool ReserveUnitObject(lua_State* L)
{
    // Lua counts only the userdata of a unit made by Unit(); its native side
    // is many times that.
    return ReserveSceneObjects(L, nullptr, 1, kUnitNativeBytes, "a new Unit object");
}

// The table maps script names to member functions and ends with a null pair. It is a
// function-local static, built on the first call. The script names match the member names except
// "c_TurnToUnit".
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
        {"BuildPath", &CUnit::L_BuildPath},
        {"TurnToPathDirection", &CUnit::L_TurnToPathDirection},
        {"Link", &CUnit::L_Link},
        {"Unlink", &CUnit::L_Unlink},
        {"SetMaxSpeed", &CUnit::L_SetMaxSpeed},
        {"SetMinSpeed", &CUnit::L_SetMinSpeed},
        {"SetAccelerationDist", &CUnit::L_SetAccelerationDist},
        {"SetDecelerationDist", &CUnit::L_SetDecelerationDist},
        {"SetUseAcceleration", &CUnit::L_SetUseAcceleration},
        {"SetAccelerationType", &CUnit::L_SetAccelerationType},
        {"SetDestSpeed", &CUnit::L_SetDestSpeed},
        {"SetMaxRotSpeed", &CUnit::L_SetMaxRotSpeed},
        {"SetMinRotSpeed", &CUnit::L_SetMinRotSpeed},
        {"SetRotAccelerationDist", &CUnit::L_SetRotAccelerationDist},
        {"SetRotDecelerationDist", &CUnit::L_SetRotDecelerationDist},
        {"SetUseRotAcceleration", &CUnit::L_SetUseRotAcceleration},
        {"GetCurrentMoveSpeed", &CUnit::L_GetCurrentMoveSpeed},
        {"PushLowerPriorityFromPath", &CUnit::L_PushLowerPriorityFromPath},
        {"IsValidSurfacePosition", &CUnit::L_IsValidSurfacePosition},
        {"GetRandomSurfacePosition", &CUnit::L_GetRandomSurfacePosition},
        {"GetRandomSurfacePositionEx", &CUnit::L_GetRandomSurfacePositionEx},
        {"GetRandomSurfacePositionCollection", &CUnit::L_GetRandomSurfacePositionCollection},
        {"SetUseSmoothPath", &CUnit::L_SetUseSmoothPath},
        {"BuildIntermediatePath", &CUnit::L_BuildIntermediatePath},
        {"SetUserAngleX", &CUnit::L_SetUserAngleX},
        {"SetUserAngleY", &CUnit::L_SetUserAngleY},
        {"SetUserAngleZ", &CUnit::L_SetUserAngleZ},
        {"SetPositionFromObject", &CUnit::L_SetPositionFromObject},
        {"SetCollisionExternalAnimation", &CUnit::L_SetCollisionExternalAnimation},
        {"EnableCollisionExtarnalAnimation", &CUnit::L_EnableCollisionExtarnalAnimation},
        {nullptr, nullptr}};
    return methods;
}

}  // namespace Units
