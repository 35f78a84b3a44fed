/*
 * Implements the scripted unit. Each frame, Update resumes the unit's Lua coroutines, and those
 * call the step commands that move it. A step advances the distance m_fPathPos along m_Path by
 * speed times frame time and asks the manager for overlapping units. It then pushes one aside, or
 * falls back to an arc around it (Resolve) or a sidestep (Avoid), and ends in ApplyPose, which
 * writes scale, heading and position into the root dummy's local matrix. The heading is held as
 * the angle m_fAngle and eased toward the facing vector's heading at a fixed or profiled rate. A
 * none destination means no current target, so the next step command plans afresh.
 */
#include "Unit.h"

#include "LuaScene.h"
#include "LuaState.h"
#include "UnitManager.h"
#include "WalkSurface.h"

#include "Engine/CDebugInfo.h"
#include "Engine/CRenderStateManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Mesh.h"
#include "Engine/Object.h"
#include "Engine/Scene.h"

#include <windows.h>

#include <algorithm>
#include <cmath>

namespace Units {

namespace {
const float kPi = 3.14159265358979f;
const float kTwoPi = 6.2831855f;

// Length in the ground plane only; the overlap test and turn directions ignore height.
float Length2D(const D3DXVECTOR3& v) { return std::sqrt(v.x * v.x + v.y * v.y); }
float Length3D(const D3DXVECTOR3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// atan2 of the cross product's length over the dot product gives the unsigned angle in [0, pi] for
// vectors of any length, without clamping an acos argument; a zero vector gives 0.
float AngleBetween(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    D3DXVECTOR3 c;
    D3DXVec3Cross(&c, &a, &b);
    return std::atan2(Length3D(c), D3DXVec3Dot(&a, &b));
}

// A zero or NaN length fails the test and takes the fallback, so the vector is never divided by
// zero.
void NormaliseOrKeep(D3DXVECTOR3& v, const D3DXVECTOR3& fallback)
{
    const float length = Length3D(v);
    v = length > 0 ? v / length : fallback;
}
}  // namespace

namespace {
// The columns of the units' set blocks, in the order the units first drew
// one.
std::map<const CUnit*, UINT>& SetBlockColumns()
{
    static std::map<const CUnit*, UINT> columns;
    return columns;
}
// The x of the next new column block. Each unit drawing a set block for the first time gets this
// value plus 300, and the value then grows by 330, so the first two units draw at 310 and 640.
UINT g_NextSetBlockColumn = 10;
}  // namespace

// Heading 0 faces -Y: (0, -1) gives -pi/2 + pi/2 = 0, (1, 0) gives pi/2, (0, 1) gives pi, and (-1,
// 0), mirrored to pi, gives 3pi/2.
float HeadingOf(const D3DXVECTOR3& direction)
{
    float h = PolarAngle(direction.x, direction.y) + kPi / 2;
    if (h < 0)
        h += kTwoPi;
    return h;
}

// Both random draws are non-negative, so the starting facing lies between +X and +Y; the first
// draw becomes y and the second x. The timer starts at time 0 with speed 1.
CUnit::CUnit() : m_pAnimationController(new AnimationController)
{
    const int first = rand();
    const int second = rand();
    m_vDirection = D3DXVECTOR3(second * 3.0518509e-05f, first * 3.0518509e-05f, 0);
    // Two zero draws give no direction; the unit then faces +Y.
    NormaliseOrKeep(m_vDirection, D3DXVECTOR3(0, 1, 0));
    m_Timer.SetSpeed(1.0f);
    m_Timer.SetTime(0.0f);
}

CUnit::~CUnit()
{
    m_Life.reset();
    SetBlockColumns().erase(this);
    // Only geometry is hidden, never detached or freed: the dummy itself when it is geometry (type
    // 0), otherwise its direct geometry children.
    if (m_pRootDummy) {
        if (m_pRootDummy->GetType() == 0)
            static_cast<GeomObject*>(m_pRootDummy)->SetVisible(false, true);
        else
            for (Object* child : m_pRootDummy->children)
                if (child->GetType() == 0)
                    static_cast<GeomObject*>(child)->SetVisible(false, true);
    }
    if (m_pManager)
        m_pManager->RemoveUnit(this);
    if (m_bOutputDebugInfo)
        LogPrint("\tUnit \"%s\" deleted.\n", m_sName.c_str());
    ReleaseLua();
    delete m_pAnimationController;
}

void CUnit::ReleaseLua()
{
    // The coroutines' references and globals go with the unit, unless the
    // state itself is being closed (it frees them all); through the main
    // thread, as the thread that added a coroutine may be long collected.
    lua_State* L = m_pLuaState;
    if (!L || (m_pManager && m_pManager->IsClosing()) || !m_pManager)
        return;
    std::vector<int> refs;
    std::vector<std::string> names;
    for (UnitCoroutine& c : m_Coroutines) {
        refs.push_back(c.threadRef);
        names.push_back(c.name);
    }
    // The list is emptied before the references are handed on, so the unit keeps no entry for a
    // released thread.
    m_Coroutines.clear();
    ReleaseScriptReferences(L, refs, names);
}

// The radius is half the larger of the box's x and y extents: a box 2 wide and 4 deep gives 2. A
// null object clears the pointer but keeps the old radius and box corners.
void CUnit::SetGeomObject(GeomObject* object)
{
    m_pGeomObject = object;
    if (!object)
        return;
    D3DXVECTOR3 lo, hi;
    object->GetBoundingBoxMin(&lo, false);
    object->GetBoundingBoxMax(&hi, false);
    m_fRadius = std::max((hi.y - lo.y) / 2, (hi.x - lo.x) / 2);
    UpdateBoxCorners();
}

// Heights may then change at the mean cell size per unit of time: cells of 10 by 20 give 15. A
// null surface keeps the previous rate.
void CUnit::SetWalkSurface(WalkSurface* surface)
{
    m_pWalkSurface = surface;
    m_Path.SetWalkSurface(surface);
    if (surface)
        m_fZPosChangeSpeed = (surface->GetNet().GetCellSizeX() + surface->GetNet().GetCellSizeY()) * 0.5f;
}

// Returns true and leaves the point alone when snapping is off or no initialised surface is set;
// otherwise the surface decides and may rewrite the point.
bool CUnit::CheckSurfacePosition(float x, float y, D3DXVECTOR3& point)
{
    if (!m_bGetPositionFromSurface || !m_pWalkSurface || !m_pWalkSurface->IsInitialized())
        return true;
    return m_pWalkSurface->IsWalkable(x, y, point);
}

void CUnit::SetRootDummy(Object* dummy)
{
    m_pRootDummy = dummy;
    if (dummy) {
        // Only the position is read from the dummy; facing and heading keep their values until the
        // next pose.
        const float* p = dummy->GetPosition();
        m_vPosition = D3DXVECTOR3(p[0], p[1], p[2]);
    }
}

void CUnit::ForgetUnit(const CUnit* other)
{
    m_CollidingUnits.erase(std::remove(m_CollidingUnits.begin(), m_CollidingUnits.end(), other),
                           m_CollidingUnits.end());
}

// A missing name and an empty value both give an empty string.
std::string CUnit::GetVariable(const std::string& name) const
{
    auto it = m_Variables.find(name);
    return it == m_Variables.end() ? std::string() : it->second;
}

// Copies tuning and state only: position, path, destination, name, id and scripts stay this unit's
// own. The box corners are rebuilt from this unit's geometry with the copied scale.
void CUnit::CopySettingsFrom(const CUnit& o)
{
    m_fSpeed = o.m_fSpeed;
    m_fResolveTime = o.m_fResolveTime;
    m_fPauseUntil = o.m_fPauseUntil;
    m_fAngle = o.m_fAngle;
    m_fRotationSpeed = o.m_fRotationSpeed;
    m_fZPosChangeSpeed = o.m_fZPosChangeSpeed;
    m_eState = o.m_eState;
    m_eAvoidSide = o.m_eAvoidSide;
    m_bGetPositionFromSurface = o.m_bGetPositionFromSurface;
    m_bAllowPriorityWhileResolving = o.m_bAllowPriorityWhileResolving;
    m_bOutputDebugInfo = o.m_bOutputDebugInfo;
    m_bAllowAvoidingCollisions = o.m_bAllowAvoidingCollisions;
    m_fAvoidEndTime = o.m_fAvoidEndTime;
    m_bUseAcceleration = o.m_bUseAcceleration;
    m_fMaxSpeed = o.m_fMaxSpeed;
    m_fMinSpeed = o.m_fMinSpeed;
    m_fAccelerationDist = o.m_fAccelerationDist;
    m_fDecelerationDist = o.m_fDecelerationDist;
    m_bUseRotAcceleration = o.m_bUseRotAcceleration;
    m_fMaxRotSpeed = o.m_fMaxRotSpeed;
    m_fMinRotSpeed = o.m_fMinRotSpeed;
    m_fRotAccelerationDist = o.m_fRotAccelerationDist;
    m_fRotDecelerationDist = o.m_fRotDecelerationDist;
    m_bPushLowerPriorityFromPath = o.m_bPushLowerPriorityFromPath;
    m_bUseFrustumCulling = o.m_bUseFrustumCulling;
    m_fBoundingBoxScale = o.m_fBoundingBoxScale;
    m_fScale = o.m_fScale;
    UpdateBoxCorners();
}

// ---------------------------------------------------------------- coroutines

void CUnit::AddCoroutineEntry(lua_State* L, const std::string& function, const std::string& name,
                              const char* failure)
{
    // The main thread is recorded even when the cap below refuses the entry, as ReleaseLua later
    // works through it.
    m_pLuaState = MainThreadOf(L);
    // Every entry keeps a thread and a global for the unit's life: a script
    // adding coroutines in a loop is stopped at a number no behaviour needs.
    if (m_Coroutines.size() >= kMaxCoroutines) {
        LogPrint(failure, m_sName.c_str(), function.c_str());
        LogPrint("LUA: the unit has %u coroutines already\n", static_cast<unsigned>(kMaxCoroutines));
        return;
    }
    const int top = lua_gettop(L);
    PushCoroutineCreate(L);
    // When the global named after the unit is userdata, the function is read from it as a field
    // and the unit value is dropped. Either way the call gets exactly one argument: that field, or
    // else the global itself.
    lua_getglobal(L, m_sName.c_str());
    if (lua_isuserdata(L, -1)) {
        lua_getfield(L, -1, function.c_str());
        lua_remove(L, -2);
    }
    // A failed call leaves its error message on top; since that is no thread, the entry below is
    // stored already dead.
    if (lua_pcall(L, 1, 1, 0) != 0) {
        LogPrint(failure, m_sName.c_str(), function.c_str());
        LogPrint("LUA: %s\n", LuaValueToString(L, -1).c_str());
    }
    const bool dead = !lua_isthread(L, -1);
    // The result is copied so that one copy becomes the global under `name` and the other the
    // registry reference. A dead entry also gets both, and every entry counts toward the cap.
    lua_pushvalue(L, -1);
    lua_setglobal(L, name.c_str());
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    m_Coroutines.push_back({name, ref, dead});
    lua_settop(L, top);
}

void CUnit::CreateCoroutine(lua_State* L, const std::string& functionName)
{
    // Every coroutine of a unit uses this same global name, so each new one replaces the global,
    // while every entry's registry reference stays in the list.
    AddCoroutineEntry(L, functionName, m_sName + "_coroutine",
                      "Error in CUnit::CreateCoroutine (unit: %s, coroutine: %s).\n");
}

// ---------------------------------------------------------------- per frame

void CUnit::Update(lua_State* L)
{
    UpdateAnimationSet();
    // Coroutines: each resumed once with the unit as argument. One that
    // failed or finished is reported once and then left alone, so that a
    // broken script costs one log entry, not two lines every frame.
    //
    // A coroutine may add coroutines (the list grows and moves), fail after
    // doing so, or delete this very unit: nothing of the list is held across
    // a resume, coroutines added in this frame start in the next one, and a
    // unit deleted by its own script is only marked (its manager frees it
    // once this step has returned) and stops here.
    //
    // The frame's script budget may run out on the way: the coroutines not
    // resumed wait, and the next update begins with the first of them and
    // leaves out those before it, which ran after them only a frame ago. So
    // the units' coroutines take turns in one round (the manager begins its
    // walk with the unit that waited first), and no greedy coroutine early
    // in the list keeps the rest from running.
    ++m_iUpdating;
    m_bScriptsWait = false;
    const size_t count = m_Coroutines.size();
    // A saved start past the end of a list that has since shrunk restarts at the first coroutine.
    const size_t first = m_iFirstCoroutine < count ? m_iFirstCoroutine : 0;
    m_iFirstCoroutine = 0;
    for (size_t i = first; i < count && i < m_Coroutines.size() && !m_bDeletePending; ++i) {
        if (m_Coroutines[i].dead)
            continue;
        const int top = lua_gettop(L);
        // A missing global is stored as the nil reference, not LUA_NOREF, so a failed lookup is
        // not repeated every frame.
        if (m_iLuaRef == LUA_NOREF) {
            // Looked up once; a global may run script code.
            int ref = LUA_NOREF;
            CallProtected(L, [&](lua_State* S) {
                lua_getglobal(S, m_sName.c_str());
                ref = luaL_ref(S, LUA_REGISTRYINDEX);
            });
            m_iLuaRef = ref;
        }
        int failed = 0;
        {
            // Only references are pushed: nothing of the script runs outside
            // the protected resume.
            ScriptEntry entry(L, true);
            if (!entry.Allowed()) {
                m_bScriptsWait = true;
                m_iFirstCoroutine = i;
                break;
            }
            PushCoroutineResume(L);
            lua_rawgeti(L, LUA_REGISTRYINDEX, m_Coroutines[i].threadRef);
            lua_rawgeti(L, LUA_REGISTRYINDEX, m_iLuaRef);
            // A raised error leaves its message on top (index -1). A resume that returns exactly
            // false plus a message, as it does for a finished or failing coroutine, leaves the
            // message at top + 2. A normal yield returns true and counts as success.
            if (lua_pcall(L, 2, LUA_MULTRET, 0) != 0)
                failed = -1;
            else if (lua_gettop(L) - top == 2 && lua_type(L, top + 1) == LUA_TBOOLEAN && !lua_toboolean(L, top + 1))
                failed = top + 2;
        }
        if (failed != 0 && i < m_Coroutines.size()) {
            LogPrint("Error while updating units (coroutine %s).\n", m_Coroutines[i].name.c_str());
            LogPrint("LUA: %s\n", LuaValueToString(L, failed).c_str());
            m_Coroutines[i].dead = true;
        }
        // Resetting the stack after each coroutine keeps results from piling up across the loop.
        lua_settop(L, top);
    }
    --m_iUpdating;
    if (m_bDeletePending)
        return;
    if (!m_pGeomObject || !m_pRootDummy)
        return;
    if (m_bUseFrustumCulling) {
        // One culling result drives the visibility of the geometry and its direct geometry
        // children, and the skinning, together.
        m_bInFrustum = IsInFrustum();
        m_pGeomObject->visible = m_bInFrustum;
        for (Object* child : m_pGeomObject->children)
            if (child->GetType() == 0)
                static_cast<GeomObject*>(child)->SetVisible(m_bInFrustum, true);
        m_pAnimationController->SetSkinningEnabled(m_bInFrustum);
    }
    // True only when there is at least one mesh and every mesh skins in hardware; any
    // software-skinned mesh takes the branch below.
    bool allHardware = m_pGeomObject->GetNumMeshes() > 0;
    for (size_t i = 0; i < m_pGeomObject->GetNumMeshes(); ++i)
        allHardware = allHardware && m_pGeomObject->GetMesh(i)->GetHardwareSkinning();
    if (m_pGeomObject->GetNumMeshes() > 0 && !allHardware && m_pGeomObject->IsVisible() && m_bInFrustum) {
        // The bones follow the dummy now, so the scene's own walk skins the
        // mesh with this frame's pose.
        m_pAnimationController->SetSkinningEnabled(false);
        D3DXMATRIX parentWorld;
        D3DXMatrixIdentity(&parentWorld);
        // The dummy's world transform is recomputed from its parent's current world matrix, or
        // from identity at the root.
        if (m_pRootDummy->parent)
            parentWorld = m_pRootDummy->parent->worldMatrix;
        m_pRootDummy->UpdateWorldTransform(parentWorld);
        m_pRootDummy->Update();
        m_pAnimationController->SetSkinningEnabled(true);
    }
    UpdateSpeedDependentAnimations();
    UpdateCollisionAnimation();
    if (m_bOutputDebugInfo)
        DrawDebug();
    m_DebugStrings.clear();
}

// While the unit is blocked by others it plays the script's collision clip;
// once free again, the clip it played before.
void CUnit::UpdateCollisionAnimation()
{
    // m_bUnblocked is a one-shot flag that DetectCollisions or ResolveCollision raises when a
    // blocked unit becomes free; it is cleared here once the earlier clip has been restarted.
    // While the unit is blocked, the collision clip is started again only when it is missing or
    // not playing.
    if (!(m_bBlocked || m_bUnblocked) || !m_bUseCollisionAnimation)
        return;
    if (m_bUnblocked) {
        m_pAnimationController->Start(m_LastAnimation);
        m_bUnblocked = false;
    } else if (!m_pAnimationController->FindAnimation(m_CollisionAnimation.name) ||
               !m_pAnimationController->IsAnimationStarted(m_CollisionAnimation.name)) {
        m_pAnimationController->Start(m_CollisionAnimation);
    }
}

void CUnit::DrawDebug()
{
    CDebugInfo* debug = GetDebugInfo();
    int sx = 0, sy = 0;
    if (ProjectToScreen(m_vPosition, sx, sy)) {
        static const char* states[] = {"", "Moving", "Resolve", "Avoid"};
        std::vector<std::string> rows{m_sName};
        char text[256];
        // The angle is shown in degrees. State names cover 1 to 3 (Moving, Resolve, Avoid); other
        // values print blank.
        std::snprintf(text, sizeof(text), "Angle: %f", m_fAngle * 57.295776f);
        rows.push_back(text);
        std::snprintf(text, sizeof(text), "Speed: %f", m_fSpeed);
        rows.push_back(text);
        std::snprintf(text, sizeof(text), "State: %s", m_eState >= 1 && m_eState <= 3 ? states[m_eState] : "");
        rows.push_back(text);
        std::snprintf(text, sizeof(text), "Position: %.1f, %.1f, %.1f", m_vPosition.x, m_vPosition.y, m_vPosition.z);
        rows.push_back(text);
        rows.insert(rows.end(), m_DebugStrings.begin(), m_DebugStrings.end());
        for (const auto& variable : m_Variables)
            rows.push_back(variable.first + ": " + variable.second);
        const D3DXCOLOR white(255, 255, 255, 255);
        // At most 256 rows are drawn, ten pixels apart.
        for (size_t i = 0; i < rows.size() && i < 256; ++i)
            debug->AddText(static_cast<UINT>(std::max(0, sx)), static_cast<UINT>(std::max(0, sy + 10 * static_cast<int>(i))),
                           rows[i].c_str(), white, false);
    }
    // The marker length is five radii, or 100 when the radius is negative. Each triangle runs from
    // the position along a direction and straight up by half that length.
    const float len = m_fRadius * 5 < 0 ? 100.0f : m_fRadius * 5;
    auto triangle = [&](const D3DXVECTOR3& direction, const D3DXCOLOR& colour) {
        const D3DXVECTOR3 a = m_vPosition + len * direction, b = m_vPosition + D3DXVECTOR3(0, 0, len / 2);
        debug->AddLine(m_vPosition, a, colour);
        debug->AddLine(m_vPosition, b, colour);
        debug->AddLine(a, b, colour);
    };
    triangle(m_vDirection, D3DXCOLOR(255, 0, 0, 255));
    if (!IsNone(m_vTurnStartDirection))
        triangle(m_vTurnStartDirection, D3DXCOLOR(0, 0, 255, 255));
    m_Path.DrawDebug(debug);
    // Where the unit is going (nothing while it has no destination), and its
    // culling box where it stands.
    if (!IsNone(m_vDestination))
        debug->AddDiamond(m_vDestination, 10.0f, D3DXCOLOR(1, 1, 1, 1));
    if (m_pRootDummy) {
        D3DXVECTOR3 corners[8];
        for (int i = 0; i < 8; ++i)
            D3DXVec3TransformCoord(&corners[i], &m_BoxCorners[i], &m_pRootDummy->worldMatrix);
        static const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                         {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
        const D3DXCOLOR white(255, 255, 255, 255);
        for (const auto& edge : edges)
            debug->AddLine(corners[edge[0]], corners[edge[1]], white);
    }
}

void CUnit::AddSpeedDependentAnimation(float referenceSpeed, const std::string& clipName)
{
    // The negated test also refuses NaN.
    if (!(referenceSpeed > 0)) {
        LogPrint("Failed to add speed dependent animation, unit speed must be > 0.\n");
        return;
    }
    referenceSpeed = std::max(referenceSpeed, 0.001f);
    AnimationClip* clip = m_pAnimationController->FindAnimation(clipName);
    if (!clip) {
        LogPrint("Failed to add speed dependent animation, no animation with name %s at unit %s.\n", clipName.c_str(),
                 m_sName.c_str());
        return;
    }
    // A clip already listed only has its reference speed replaced, so each clip appears once.
    for (auto& entry : m_SpeedDependentAnimations)
        if (entry.clip == clip) {
            entry.referenceSpeed = referenceSpeed;
            return;
        }
    m_SpeedDependentAnimations.push_back({clip, referenceSpeed});
}

void CUnit::UpdateSpeedDependentAnimations()
{
    for (auto& entry : m_SpeedDependentAnimations) {
        // The playback rate is speed over reference speed, divided by the scale when that is
        // positive: speed 3, reference 2 and scale 1.5 give 1.0.
        float f = m_fSpeed / entry.referenceSpeed;
        if (m_fScale > 0)
            f /= m_fScale;
        m_pAnimationController->SetAnimationSpeed(entry.clip->name, f);
    }
}

std::string CUnit::GetCurrentSetAnimationName() const
{
    return m_CurrentSetAnimation < m_AnimationSet.size() ? m_AnimationSet[m_CurrentSetAnimation] : std::string();
}

std::string CUnit::AdvanceSetAnimation()
{
    // Looping wraps to the first entry after the last (index 2 of 3 goes to 0). Without looping,
    // the played entry is removed from the front, so the set empties and the name becomes empty.
    if (m_bAnimationSetLoop) {
        if (m_CurrentSetAnimation >= m_AnimationSet.size() || m_CurrentSetAnimation + 1 >= m_AnimationSet.size())
            m_CurrentSetAnimation = 0;
        else
            ++m_CurrentSetAnimation;
    } else {
        if (!m_AnimationSet.empty())
            m_AnimationSet.erase(m_AnimationSet.begin());
        m_CurrentSetAnimation = 0;
    }
    return GetCurrentSetAnimationName();
}

void CUnit::SetUseAnimationSet(bool use)
{
    m_bUseAnimationSet = use;
    if (use)
        m_bUseCollisionAnimation = false;
}

// The index returns to the start even when the size cap drops the name, and the call still reports
// success.
bool CUnit::AddAnimationToSet(const std::string& name)
{
    if (!m_pAnimationController->FindAnimation(name)) {
        LogPrint("Error at CUnit::AddAnimationToSet failed to add animation %s to set,\n", name.c_str());
        LogPrint(" animation with given name was not added to controller\n");
        return false;
    }
    // A script cannot grow a set without bound.
    if (m_AnimationSet.size() < 4096)
        m_AnimationSet.push_back(name);
    m_CurrentSetAnimation = 0;
    return true;
}

void CUnit::SetAnimationSetLoop(bool loop)
{
    m_bAnimationSetLoop = loop;
    m_CurrentSetAnimation = 0;
}

void CUnit::UpdateAnimationSet()
{
    if (!m_bUseAnimationSet || m_AnimationSet.empty())
        return;
    std::string name = GetCurrentSetAnimationName();
    AnimationClip* clip = m_pAnimationController->FindAnimation(name);
    if (!clip)
        return;
    AnimationController& clips = *m_pAnimationController;
    const float dt = FrameTime();
    auto speedOf = [&](const std::string& n) {
        const AnimationClip* c = clips.FindAnimation(n);
        return c ? c->speed : 1.0f;
    };
    bool start = false;
    float offset = 0;
    // Case one: the current clip is playing and this frame would carry it past its end. Its
    // remaining time is length times (1 - progress), and the overshoot, scaled by the next clip's
    // speed, becomes the next clip's start offset. Length 2, progress 0.9 and a frame of 0.5 leave
    // 0.2, so the next clip at speed 1 starts 0.3 in.
    if (clips.HasCurrentClip() && clips.IsPlaying(*clip)) {
        const float length = clips.GetAnimationLength(name);
        const float progress = clips.GetAnimationProgress(name);
        if (dt > length * (1 - progress)) {
            m_bSetAnimationStarted = false;
            name = AdvanceSetAnimation();
            if (name.empty())
                return;
            offset = (dt - length * (1 - progress)) * speedOf(name);
            start = true;
        }
    } else if (m_bSetAnimationStarted) {
        const float length = clips.GetAnimationLength(name);
        const float elapsed = clips.GetTime() - m_SetAnimation.startTime;
        offset = (elapsed - length + dt) * clip->speed;
        m_bSetAnimationStarted = false;
        name = AdvanceSetAnimation();
        if (name.empty())
            return;
        start = true;
    } else {
        // Case three: nothing has started yet, so the current entry starts from its beginning.
        start = true;
    }
    if (start) {
        m_SetAnimation = AnimationStartParams();
        m_SetAnimation.name = name;
        m_SetAnimation.numberOfCycles = 1;
        // A negative overshoot is clamped so that a clip never starts before its beginning.
        m_SetAnimation.startOffset = std::max(0.0f, offset);
        clips.Start(m_SetAnimation);
        m_bSetAnimationStarted = true;
    }
    const float p = clips.GetAnimationProgress(name);
    // operator[] inserts a zero pair for names without parameters, which drives the speed to 0.
    // Otherwise the speed blends from the first value to the second with progress: 2 and 4 at
    // progress 0.25 give 2.5.
    const std::pair<float, float> speeds = m_SetAnimationParameters[name];
    m_fSpeed = std::max(0.0f, (1 - p) * speeds.first + p * speeds.second);
    if (m_bOutputDebugInfo)
        DrawSetBlock(name, p);
}

void CUnit::DrawSetBlock(const std::string& name, float progress)
{
    auto& columns = SetBlockColumns();
    auto it = columns.find(this);
    if (it == columns.end()) {
        it = columns.emplace(this, g_NextSetBlockColumn + 300).first;
        g_NextSetBlockColumn += 330;
    }
    const UINT x = it->second;
    CDebugInfo* debug = GetDebugInfo();
    const D3DXCOLOR colour(1, 1, 1, 1);
    char text[256];
    debug->AddText(x, 90, m_sName.c_str(), colour, false);
    std::snprintf(text, sizeof(text), "Num animations in set: %d", static_cast<int>(m_AnimationSet.size()));
    debug->AddText(x, 100, text, colour, false);
    std::string bar = "[[[";
    // Progress 0 still fills one mark, as every index up to and including the filled count gets a
    // bar.
    const int filled = static_cast<int>(progress * 100);
    for (int i = 0; i < 100; ++i)
        bar += i <= filled ? '|' : ' ';
    bar += "]]]";
    std::snprintf(text, sizeof(text), "%s, progress: %s", name.c_str(), bar.c_str());
    debug->AddText(x, 110, text, colour, false);
    // A set can hold thousands of entries; the rows stop where no screen
    // shows them.
    for (size_t i = 0; i < m_AnimationSet.size() && i < 200; ++i) {
        const AnimationClip* clip = m_pAnimationController->FindAnimation(m_AnimationSet[i]);
        std::snprintf(text, sizeof(text), "%s (%f)", m_AnimationSet[i].c_str(), clip ? clip->speed : 0.0f);
        debug->AddText(x, static_cast<UINT>(130 + 10 * i), text, colour, false);
    }
}

void CUnit::UpdateBoxCorners()
{
    if (!m_pGeomObject)
        return;
    D3DXVECTOR3 lo, hi;
    m_pGeomObject->GetLocalBoundingBoxMin(&lo);
    m_pGeomObject->GetLocalBoundingBoxMax(&hi);
    // The box grows equally on each side by half of (scale - 1) times its size: a box from 0 to 2
    // with scale 1.5 becomes -0.5 to 2.5. Corners 0 to 3 form the low-z face and 4 to 7 the high-z
    // face in the same order, which DrawDebug's edge table follows.
    const D3DXVECTOR3 grow = (hi - lo) * ((m_fBoundingBoxScale - 1) / 2);
    lo -= grow;
    hi += grow;
    const D3DXVECTOR3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                              {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    for (int i = 0; i < 8; ++i)
        m_BoxCorners[i] = c[i];
}

// Culls only when all eight corners lie on the non-positive side of a single plane. A box outside
// the frustum but not wholly behind one plane still counts as inside. Without a dummy or planes,
// the unit counts as visible.
bool CUnit::IsInFrustum()
{
    if (!m_pRootDummy)
        return true;
    const D3DXPLANE* planes = GetCurrentFrustumPlanes();
    if (!planes)
        return true;
    D3DXVECTOR3 corners[8];
    for (int i = 0; i < 8; ++i)
        D3DXVec3TransformCoord(&corners[i], &m_BoxCorners[i], &m_pRootDummy->worldMatrix);
    for (int p = 0; p < 6; ++p) {
        bool passes = false;
        for (int i = 0; i < 8 && !passes; ++i)
            passes = planes[p].a * corners[i].x + planes[p].b * corners[i].y + planes[p].c * corners[i].z +
                         planes[p].d >
                     0;
        if (!passes)
            return false;
    }
    return true;
}

void CUnit::SetUsageFrustumCulling(bool on)
{
    m_bUseFrustumCulling = on;
    // Update stops touching visibility once culling is off, so the geometry is shown and skinning
    // re-enabled here, rather than left as the last cull set them.
    if (!on && m_pGeomObject) {
        m_pGeomObject->SetVisible(true, true);
        m_pAnimationController->SetSkinningEnabled(true);
    }
}

void CUnit::SetBoundingBoxScale(float scale)
{
    m_fBoundingBoxScale = scale;
    UpdateBoxCorners();
}

// ---------------------------------------------------------------- pose and heading

namespace {
// A single shift by one full turn: 7 becomes about 0.717 and -0.5 about 5.78, while angles more
// than one turn out stay out of range.
float WrapOnce(float a)
{
    if (a > kTwoPi)
        return a - kTwoPi;
    if (a < 0)
        return a + kTwoPi;
    return a;
}

// Moves a heading toward its target by one step the shorter way; across the
// 0/2pi seam it runs on without wrapping, as the next call wraps it.
float StepHeading(float angle, float target, float step)
{
    if (angle > target) {
        // Angle 6 and target 0.5 differ by 5.5, which is at least pi, so the shorter way is upward
        // across 2pi. The angle grows past 2pi, and WrapOnce brings it back on the next call.
        if (angle - target >= kPi)
            return angle + step;
        return std::max(target, angle - step);
    }
    if (target - angle >= kPi)
        return angle - step;
    return std::min(target, angle + step);
}
}  // namespace

float CUnit::TurnRate() const
{
    if (!m_bUseAcceleration || !m_bUseRotAcceleration)
        return m_fRotationSpeed;
    // Without a speed range the speed says nothing about the turn: the plain
    // rate is kept rather than dividing by zero.
    const float range = m_fMaxSpeed - m_fMinSpeed;
    if (range == 0)
        return m_fRotationSpeed;
    // The turn rate follows speed linearly between the min and max rotation speeds: with speeds 1
    // to 3, speed 2 gives the midpoint. A speed outside the range extrapolates.
    const float k = (m_fSpeed - m_fMinSpeed) / range;
    return (1 - k) * m_fMinRotSpeed + k * m_fMaxRotSpeed;
}

float CUnit::UpdateHeading(float target)
{
    if (!m_bUseSmoothRotation) {
        m_fAngle = target;
        return target;
    }
    const float rate = TurnRate();
    // A unit's first heading snaps to the target.
    if (m_fAngle == kNone)
        m_fAngle = target;
    m_fAngle = WrapOnce(m_fAngle);
    target = WrapOnce(target);
    const float step = FrameTime() * rate;
    const float d = std::fabs(target - m_fAngle);
    // Snaps when one step covers the gap either directly or across the seam: angle 0.1 and target
    // 6.2 differ by 6.1, but only by about 0.18 across 2pi, so a step of 0.2 lands on the target.
    if (step >= d || step >= std::fabs(kTwoPi - d)) {
        m_fAngle = target;
        return target;
    }
    m_fAngle = StepHeading(m_fAngle, target, step);
    return m_fAngle;
}

float CUnit::TurnProfileRate(float target) const
{
    const float a = m_fAngle;
    const float start = IsNone(m_vTurnStartDirection) ? a : HeadingOf(m_vTurnStartDirection);
    const float whole = std::fabs(target - start);
    // The whole turn is the shorter arc from the heading where the turn began (the current heading
    // when no start is recorded) to the target.
    const float total = whole < kPi ? whole : kTwoPi - whole;
    const bool upward = (target > a && target - a < kPi) || (a > target && a - target >= kPi);
    float turned = upward ? a - start : a - target;
    if (turned < 0)
        turned += kTwoPi;
    else if (turned > kTwoPi)
        turned -= kTwoPi;
    const float ra = m_fRotAccelerationDist, rd = m_fRotDecelerationDist;
    // Ramps of no length leave the plain rate.
    if (ra + rd == 0)
        return m_fRotationSpeed;
    float k, n;
    // The rate ramps up over the first ra radians and down over the last rd. A turn shorter than
    // both shares itself between them in proportion, so ra 1, rd 1 and a turn of 1 give half a
    // radian each. Inside a ramp the rate rises linearly from the minimum: min 1, max 3, ra 1 and
    // 0.25 turned give 1.5.
    if (total > ra + rd) {
        k = ra;
        n = rd;
    } else {
        k = ra * total / (ra + rd);
        n = total - k;
    }
    float w = m_fMaxRotSpeed;
    if (turned < k && ra != 0)
        w = m_fMinRotSpeed + (m_fMaxRotSpeed - m_fMinRotSpeed) * turned / ra;
    if (total - turned < n && rd != 0)
        w = m_fMinRotSpeed + (m_fMaxRotSpeed - m_fMinRotSpeed) * (total - turned) / rd;
    return std::fabs(w);
}

float CUnit::UpdateHeadingAccelerated(float target)
{
    if (!m_bUseRotAcceleration)
        return UpdateHeading(target);
    if (m_fAngle == kNone)
        m_fAngle = target;
    m_fAngle = WrapOnce(m_fAngle);
    target = WrapOnce(target);
    // The snap test uses the plain rotation speed and the direct gap; otherwise the profiled rate
    // sets the step size.
    if (FrameTime() * m_fRotationSpeed >= std::fabs(target - m_fAngle)) {
        m_fAngle = target;
        return target;
    }
    m_fAngle = StepHeading(m_fAngle, target, FrameTime() * TurnProfileRate(target));
    return m_fAngle;
}

void CUnit::UpdateSpeedProfile()
{
    // The flag is cleared at each step, so only this step's DetectCollisions can raise it.
    m_bCollisionDetected = false;
    if (!m_bUseAcceleration)
        return;
    const float vmin = m_fMinSpeed, vmax = m_fMaxSpeed;
    const float a = m_fAccelerationDist, d = m_fDecelerationDist;
    // Automatic type: speed follows the distance along the path, ramping up over the first a and
    // down over the last d. With a 2, d 2, a path of 10, min 1 and max 5, distances 1 and 9 both
    // give 3. A path shorter than a + d splits at g = a * length / (a + d): length 2 gives g 1,
    // and distance 0.5 then gives speed 2.
    if (m_eAccelerationType == 1) {
        const float length = m_Path.GetLength(), s = m_fPathPos;
        bool accelerating, decelerating;
        if (length > a + d) {
            accelerating = s < a;
            decelerating = length - s < d;
        } else {
            const float g = a * length / (a + d);
            accelerating = s < g;
            decelerating = length - s < length - g;
        }
        float speed = vmax;
        if (accelerating)
            speed = vmin + (vmax - vmin) * s / a;
        if (decelerating)
            speed = vmin + (vmax - vmin) * (length - s) / d;
        m_fSpeed = speed;
        return;
    }
    // Manual type: speed moves toward m_fDestSpeed by dt times the range squared over twice the
    // ramp distance, without overshooting it; range 4, a 2 and a frame of 0.1 add 0.4.
    const float dt = FrameTime(), range = vmax - vmin;
    if (m_fSpeed < m_fDestSpeed)
        m_fSpeed = std::min(m_fDestSpeed, m_fSpeed + std::fabs(dt * range * range / (2 * a)));
    else if (m_fSpeed > m_fDestSpeed)
        m_fSpeed = std::max(m_fDestSpeed, m_fSpeed - std::fabs(dt * range * range / (2 * d)));
}

void CUnit::SetUseAcceleration(bool use)
{
    // Turning acceleration off sets the full speed, so the unit does not stay at whatever ramp
    // value it had.
    if (m_bUseAcceleration && !use)
        m_fSpeed = m_fMaxSpeed;
    m_bUseAcceleration = use;
}

void CUnit::SetUseRotAcceleration(bool use)
{
    if (m_bUseRotAcceleration && !use)
        m_fRotationSpeed = m_fMaxRotSpeed;
    m_bUseRotAcceleration = use;
}

// An unknown name returns false and leaves the type as it was.
bool CUnit::SetAccelerationType(const std::string& type)
{
    if (type == "Automatic")
        m_eAccelerationType = 1;
    else if (type == "Manual")
        m_eAccelerationType = 2;
    else
        return false;
    return true;
}

// The order is: snap to the surface, normalise the facing, ease the heading, then build scale *
// (user yaw, pitch, roll * heading about Z) * translation. The height may move at most frame time
// times the height rate from previousHeight: rate 15 and a frame of 0.1 allow 1.5. Passing kNone
// skips the limit.
void CUnit::ApplyPose(float previousHeight)
{
    CheckSurfacePosition(m_vPosition.x, m_vPosition.y, m_vPosition);
    NormaliseOrKeep(m_vDirection, D3DXVECTOR3(0, 1, 0));
    // A facing without horizontal part keeps the heading it had.
    const float h = Length2D(m_vDirection) > 0 ? UpdateHeading(HeadingOf(m_vDirection))
                                              : (m_fAngle == kNone ? 0.0f : m_fAngle);
    D3DXMATRIX user, heading, r;
    D3DXMatrixRotationYawPitchRoll(&user, m_fUserAngleY, m_fUserAngleX, m_fUserAngleZ);
    D3DXMatrixRotationZ(&heading, h);
    D3DXMatrixMultiply(&r, &user, &heading);
    // The height limit needs a rate; without one (no walk surface gives it)
    // the height is taken as the commands set it rather than frozen.
    if (m_bGetPositionFromSurface && m_fZPosChangeSpeed > 0 && previousHeight != kNone) {
        const float limit = FrameTime() * m_fZPosChangeSpeed;
        m_vPosition.z = std::max(previousHeight - limit, std::min(previousHeight + limit, m_vPosition.z));
    }
    D3DXMATRIX s, t, m, pose;
    D3DXMatrixScaling(&s, m_fScale, m_fScale, m_fScale);
    D3DXMatrixTranslation(&t, m_vPosition.x, m_vPosition.y, m_vPosition.z);
    D3DXMatrixMultiply(&m, &s, &r);
    D3DXMatrixMultiply(&pose, &m, &t);
    if (m_pRootDummy)
        m_pRootDummy->SetLocalMatrix(pose);
}

// The same pose without the user rotation, the surface snap or the height limit; the turn commands
// use it so that only the heading changes.
void CUnit::WriteTurnMatrix(float heading)
{
    D3DXMATRIX s, r, t, m, pose;
    D3DXMatrixScaling(&s, m_fScale, m_fScale, m_fScale);
    D3DXMatrixRotationZ(&r, heading);
    D3DXMatrixTranslation(&t, m_vPosition.x, m_vPosition.y, m_vPosition.z);
    D3DXMatrixMultiply(&m, &s, &r);
    D3DXMatrixMultiply(&pose, &m, &t);
    if (m_pRootDummy)
        m_pRootDummy->SetLocalMatrix(pose);
}

// The facing at the start of a turn is recorded, flattened, for the turn profile and cleared once
// the heading reaches the target; the position never changes. A point equal to the position counts
// as already faced.
bool CUnit::TurnTowardStep(const D3DXVECTOR3& p)
{
    if (p == m_vPosition)
        return true;
    if (IsNone(m_vTurnStartDirection)) {
        m_vTurnStartDirection = D3DXVECTOR3(m_vDirection.x, m_vDirection.y, 0);
        NormaliseOrKeep(m_vTurnStartDirection, D3DXVECTOR3(0, 1, 0));
    }
    D3DXVECTOR3 d(p.x - m_vPosition.x, p.y - m_vPosition.y, 0);
    if (Length2D(d) > 0)
        m_vDirection = d / Length2D(d);
    return TurnHeadingStep();
}

bool CUnit::TurnHeadingStep()
{
    const float theta = HeadingOf(m_vDirection);
    const float h = UpdateHeadingAccelerated(theta);
    const bool done = h == theta;
    if (done)
        m_vTurnStartDirection = NoneVector();
    WriteTurnMatrix(h);
    return done;
}

bool CUnit::SetNetDestination(const D3DXVECTOR3& target)
{
    // Success restarts the path at distance 0 in the Moving state; m_bOnPosition is cleared either
    // way.
    m_vDestination = target;
    m_bOnPosition = false;
    if (!m_Path.BuildPath(m_vPosition, target.x, target.y)) {
        // Forgotten, so that the next command searches again.
        m_vDestination = NoneVector();
        return false;
    }
    m_eState = Moving;
    m_fPathPos = 0;
    return true;
}

// The facing comes from the path direction 1 unit along a net path to p. That path is built only
// when p differs from the current destination in x or y.
bool CUnit::TurnToPathDirectionStep(const D3DXVECTOR3& p)
{
    // No way to the point: nothing to turn to, so the turn is over.
    if ((p.x != m_vDestination.x || p.y != m_vDestination.y) && !SetNetDestination(p))
        return true;
    if (IsNone(m_vTurnStartDirection)) {
        m_vTurnStartDirection = D3DXVECTOR3(m_vDirection.x, m_vDirection.y, 0);
        NormaliseOrKeep(m_vTurnStartDirection, D3DXVECTOR3(0, 1, 0));
    }
    // A copy, as GetPointAtDistance may change the distance it is given.
    float scratch = 1.0f;
    D3DXVECTOR3 point = m_vPosition;
    if (m_Path.GetPointAtDistance(scratch, point)) {
        D3DXVECTOR3 d = m_Path.GetDirection();
        d.z = 0;
        NormaliseOrKeep(d, m_vDirection);
        m_vDirection = d;
    }
    return TurnHeadingStep();
}

// Rotates the facing about Z; a result of zero length keeps the old facing.
void CUnit::RotateDirection(float angle)
{
    D3DXMATRIX r;
    D3DXMatrixRotationZ(&r, angle);
    D3DXVECTOR3 d;
    D3DXVec3TransformCoord(&d, &m_vDirection, &r);
    NormaliseOrKeep(d, m_vDirection);
    m_vDirection = d;
}

// Turns at once: direction and heading are set together, and no turn start is recorded.
void CUnit::TurnToPositionAtOnce(const D3DXVECTOR3& p)
{
    if (p == m_vPosition)
        return;
    D3DXVECTOR3 d(p.x - m_vPosition.x, p.y - m_vPosition.y, 0);
    if (Length2D(d) > 0)
        m_vDirection = d / Length2D(d);
    m_fAngle = HeadingOf(m_vDirection);
    WriteTurnMatrix(m_fAngle);
}

// ---------------------------------------------------------------- movement

bool CUnit::Paused()
{
    // 0 means no pause; an expired pause is cleared so that later calls skip the clock.
    if (m_fPauseUntil == 0)
        return false;
    if (Now() < m_fPauseUntil)
        return true;
    m_fPauseUntil = 0;
    return false;
}

// The start of a movement step: the speed profile, the end of an avoid
// (straight moves and round paths know none) and the pause check; false
// while paused.
bool CUnit::BeginStep(bool leaveAvoid)
{
    UpdateSpeedProfile();
    if (leaveAvoid && m_eState == Avoid)
        m_eState = Moving;
    return !Paused();
}

// Keeps the state from before the move so that a collision can undo it; MovingStep treats a false
// return as the end of the path.
bool CUnit::Advance(float& keptPos, D3DXVECTOR3& keptPosition, D3DXVECTOR3& keptDirection)
{
    keptPos = m_fPathPos;
    keptPosition = m_vPosition;
    keptDirection = m_vDirection;
    m_fPathPos += FrameTime() * m_fSpeed;
    const bool ok = m_Path.GetPointAtDistance(m_fPathPos, m_vPosition);
    m_vDirection = m_Path.GetDirection();
    return ok;
}

void CUnit::CollisionCheck(float keptPos, const D3DXVECTOR3& keptPosition, const D3DXVECTOR3& keptDirection,
                           float step)
{
    // DetectCollisions returns true only with a non-empty list, so front() is valid. If the first
    // colliding unit can be pushed aside, this step stands; only when that fails is the step
    // undone and an arc around the unit started.
    if (!DetectCollisions() || PushFromPath(*m_CollidingUnits.front()))
        return;
    m_fPathPos = keptPos;
    m_vPosition = keptPosition;
    m_vDirection = keptDirection;
    ResolveCollision(step);
}

// One step on the current path; at its end the unit stands on `end`.
void CUnit::MovingStep(const D3DXVECTOR3& end)
{
    float keptPos;
    D3DXVECTOR3 keptPosition, keptDirection;
    const float step = FrameTime() * m_fSpeed;
    if (!Advance(keptPos, keptPosition, keptDirection)) {
        // The path position restarts at 0, and the collision check still runs on the end point.
        m_vPosition = end;
        m_bOnPosition = true;
        m_fPathPos = 0;
    }
    CollisionCheck(keptPos, keptPosition, keptDirection, step);
}

template <typename Rebuild, typename Failed, typename TimedOut>
void CUnit::ResolveStep(Rebuild rebuild, Failed failed, TimedOut timedOut)
{
    float keptPos;
    D3DXVECTOR3 keptPosition, keptDirection;
    const float step = FrameTime() * m_fSpeed;
    // When the arc ends, the resolve time is set to 0, so the timeout branch below also runs in
    // the same call and rebuilds once more.
    if (!Advance(keptPos, keptPosition, keptDirection)) {
        // The avoid arc is walked: back onto the way to the target.
        if (!rebuild()) {
            m_eState = Moving;
            m_bOnPosition = false;
            failed();
        }
        m_fPathPos = 0;
        m_fResolveTime = 0;
    }
    CollisionCheck(keptPos, keptPosition, keptDirection, step);
    m_fResolveTime -= FrameTime();
    // On timeout the state returns to Moving whether or not the rebuild worked; timedOut learns
    // which.
    if (m_fResolveTime <= 0) {
        const bool rebuilt = rebuild();
        m_eState = Moving;
        m_fPathPos = 0;
        m_fResolveTime = 0;
        timedOut(rebuilt);
    }
}

void CUnit::AvoidStep()
{
    // While a unit ahead is on a collision course, the facing turns toward the stored side at each
    // step.
    if (CUnit* other = FindUnitToAvoid()) {
        (void)other;
        if (m_eAvoidSide == 1)
            TurnLeftStep();
        else if (m_eAvoidSide == 2)
            TurnRightStep();
    }
    const float keptPos = m_fPathPos;
    const D3DXVECTOR3 keptPosition = m_vPosition, keptDirection = m_vDirection;
    const float step = FrameTime() * m_fSpeed;
    // The path point serves only as a reference, since the unit moves along its own facing.
    // Drifting more than three radii from that point ends the avoid and forgets the destination,
    // so the next FollowPathStep plans afresh from here.
    m_fPathPos += step;
    D3DXVECTOR3 pathPoint = m_vPosition;
    m_Path.GetPointAtDistance(m_fPathPos, pathPoint);
    NormaliseOrKeep(m_vDirection, D3DXVECTOR3(0, 1, 0));
    m_vPosition += m_vDirection * step;
    if (Length3D(m_vPosition - pathPoint) > 3 * m_fRadius) {
        m_vDestination = NoneVector();
        m_eState = Moving;
        m_fPathPos = 0;
        m_fAvoidEndTime = 0;
    }
    CollisionCheck(keptPos, keptPosition, keptDirection, step);
    // The three seconds set when the avoid began end it in the same way.
    if (Now() > m_fAvoidEndTime) {
        m_vDestination = NoneVector();
        m_fAvoidEndTime = 0;
        m_fPathPos = 0;
        m_eState = Moving;
    }
}

void CUnit::FollowPathStep(const D3DXVECTOR3& target)
{
    if (!BeginStep(false))
        return;
    const float previousHeight = m_vPosition.z;
    // A new target only builds the path and poses the unit; movement starts on the next call.
    if (target.x != m_vDestination.x || target.y != m_vDestination.y) {
        if (SetNetDestination(target)) {
            ApplyPose(previousHeight);
        } else if (m_bOutputDebugInfo) {
            // Debug rows are capped per frame; Update clears them.
            if (m_DebugStrings.size() < 64)
                m_DebugStrings.push_back("___Debug_Error: Failed to build path");
            CDebugInfo* debug = GetDebugInfo();
            const D3DXCOLOR red(1, 0, 0, 1);
            debug->AddDiamond(m_vPosition, 1.0f, red);
            debug->AddDiamond(target, 1.0f, red);
            debug->AddLine(m_vPosition, target, red);
        }
        return;
    }
    auto rebuild = [this] { return m_Path.BuildPath(m_vPosition, m_vDestination.x, m_vDestination.y); };
    if (m_eState == Moving) {
        MovingStep(m_vDestination);
        if (CUnit* other = FindUnitToAvoid()) {
            m_eState = Avoid;
            // Only the unit with the higher id picks a side, from its own facing and the other's
            // position; both units then take that side.
            if (m_iId > other->m_iId)
                other->m_eAvoidSide = ChooseAvoidSide(*other);
            m_fAvoidEndTime = Now() + 3.0f;
        }
    } else if (m_eState == Resolve) {
        // When the timeout rebuilt a path, the destination is forgotten, so the next call builds
        // again from the current position.
        ResolveStep(rebuild, [] {}, [this](bool rebuilt) {
            if (rebuilt)
                m_vDestination = NoneVector();
        });
    } else {
        AvoidStep();
    }
    ApplyPose(previousHeight);
}

bool CUnit::BuildPath(const D3DXVECTOR3& target)
{
    // Targets within FLT_EPSILON of the destination in both x and y count as the same and need no
    // rebuild.
    if (!(std::fabs(target.x - m_vDestination.x) > FLT_EPSILON || std::fabs(target.y - m_vDestination.y) > FLT_EPSILON))
        return true;
    return SetNetDestination(target);
}

void CUnit::MoveToStep(const D3DXVECTOR3& target)
{
    // Standing exactly on the target in x and y ends the move before the speed profile or the
    // pause check runs.
    if (target.x == m_vPosition.x && target.y == m_vPosition.y) {
        m_bOnPosition = true;
        return;
    }
    if (!BeginStep(true))
        return;
    const float previousHeight = m_vPosition.z;
    if (target.x != m_vDestination.x || target.y != m_vDestination.y) {
        m_vDestination = target;
        m_bOnPosition = false;
        m_Path.BuildStraightPath(m_vPosition, m_vDestination);
        m_fPathPos = 0;
        m_eState = Moving;
        ApplyPose(previousHeight);
        return;
    }
    if (m_eState == Moving)
        MovingStep(m_vDestination);
    else
        ResolveStep([this] { return m_Path.BuildStraightPath(m_vPosition, m_vDestination); }, [] {},
                    [this](bool rebuilt) {
                        if (rebuilt)
                            m_vDestination = NoneVector();
                    });
    ApplyPose(previousHeight);
}

void CUnit::FollowRoundPathStep(const D3DXVECTOR3& centre, const D3DXVECTOR3& destination)
{
    if (!BeginStep(true))
        return;
    const float previousHeight = m_vPosition.z;
    // The path is keyed by centre and destination; a failed build forgets both, so the next call
    // tries again.
    if (centre != m_vRoundPathCenter || destination != m_vRoundPathDestination) {
        m_vRoundPathCenter = centre;
        m_vRoundPathDestination = destination;
        m_bOnPosition = false;
        if (!m_Path.BuildRoundPath(m_vPosition, centre, destination)) {
            m_vRoundPathCenter = m_vRoundPathDestination = NoneVector();
            return;
        }
        m_fPathPos = 0;
        m_eState = Moving;
        ApplyPose(previousHeight);
        return;
    }
    auto forget = [this] { m_vRoundPathCenter = m_vRoundPathDestination = NoneVector(); };
    if (m_eState == Moving)
        MovingStep(m_vRoundPathDestination);
    else
        ResolveStep([this] { return m_Path.BuildRoundPath(m_vPosition, m_vRoundPathCenter, m_vRoundPathDestination); },
                    forget, [forget](bool rebuilt) {
                        if (!rebuilt)
                            forget();
                    });
    ApplyPose(previousHeight);
}

// Follows whatever path is set, without collision handling, always in the Moving state; the
// distance is stored as GetPointAtDistance left it.
void CUnit::MoveStep()
{
    UpdateSpeedProfile();
    m_eState = Moving;
    float d = m_fPathPos + FrameTime() * m_fSpeed;
    const float previousHeight = m_vPosition.z;
    if (m_Path.GetPointAtDistance(d, m_vPosition)) {
        m_vDirection = m_Path.GetDirection();
        m_bOnPosition = false;
    } else {
        m_bOnPosition = true;
    }
    m_fPathPos = d;
    ApplyPose(previousHeight);
}

bool CUnit::SetPositionOnPath(float distance)
{
    D3DXVECTOR3 point = m_vPosition;
    float d = distance;
    if (!m_Path.GetPointAtDistance(d, point)) {
        LogPrint("Warning unable to set new path position, failed to get position from path.\n");
        UnitLine();
        return false;
    }
    // Refused when another unit stands on the point. m_bOnPosition is set only when the distance
    // equals the path length exactly.
    if (m_pManager && m_pManager->IsPositionOccupied(point, this)) {
        LogPrint("Warning unable to set new path position, collisions detected.\n");
        UnitLine();
        return false;
    }
    m_fPathPos = distance;
    m_vPosition = point;
    m_vDirection = m_Path.GetDirection();
    m_bOnPosition = distance == m_Path.GetLength();
    CheckSurfacePosition(m_vPosition.x, m_vPosition.y, m_vPosition);
    ApplyPose(m_vPosition.z);
    return true;
}

bool CUnit::BuildIntermediatePath(const std::string& name, float blend, float& arrival)
{
    CPath* next = m_pManager ? m_pManager->GetCustomPath(name) : nullptr;
    if (!next) {
        LogPrint("Error at function CUnit::BuildIntermediatePath, no path with name %s.\n", name.c_str());
        UnitLine();
        return false;
    }
    // The transition starts from the current distance, and the unit is then placed at distance 0
    // of the rebuilt path.
    if (!m_Path.BuildIntermediatePath(m_fPathPos, next, arrival, blend)) {
        LogPrint("Error at function CUnit::BuildIntermediatePath failed to build path.\n");
        UnitLine();
        return false;
    }
    SetPositionOnPath(0);
    return true;
}

bool CUnit::SetPositionChecked(const D3DXVECTOR3& position)
{
    if (m_pManager && m_pManager->IsPositionOccupied(position, this))
        return false;
    ForceSetPosition(position);
    return true;
}

// Forgetting the destination makes the next step command plan from the new position; kNone skips
// the height limit in ApplyPose.
void CUnit::ForceSetPosition(const D3DXVECTOR3& position)
{
    m_vPosition = position;
    m_vDestination = NoneVector();
    m_fPathPos = 0;
    ApplyPose(kNone);
}

// ---------------------------------------------------------------- collisions

bool CUnit::DetectCollisions()
{
    // The overlap test works in the ground plane and is strict: radii 1 and 1.5 collide at
    // distance 2.4 but not at 2.5. A blocked unit that finds nobody is marked unblocked once.
    m_CollidingUnits.clear();
    if (m_pManager)
        for (size_t i = 0; i < m_pManager->GetUnitCount(); ++i) {
            CUnit* other = m_pManager->GetUnitByIndex(i);
            if (!other || other == this)
                continue;
            const D3DXVECTOR3 d = other->m_vPosition - m_vPosition;
            if (Length2D(d) < m_fRadius + other->m_fRadius)
                m_CollidingUnits.push_back(other);
        }
    if (m_CollidingUnits.empty() && m_bBlocked) {
        m_bBlocked = false;
        m_bUnblocked = true;
    }
    m_bCollisionDetected = !m_CollidingUnits.empty();
    return m_bCollisionDetected;
}

int CUnit::ChooseAvoidSide(const CUnit& other)
{
    // r is the right-hand perpendicular of the facing, so facing +Y gives +X. A unit within 90
    // degrees of r gives side 1, which AvoidStep turns left for, and any other gives side 2. The
    // side is stored on this unit as well as returned.
    const D3DXVECTOR3 r(m_vDirection.y, -m_vDirection.x, 0);
    const float beta = AngleBetween(r, other.m_vPosition - m_vPosition);
    m_eAvoidSide = beta > 1.5707964f ? 2 : 1;
    return m_eAvoidSide;
}

bool CUnit::StartAvoidArc(const CUnit& other, int side, float step)
{
    m_fPathPos = 0;
    const float alpha = AngleBetween(m_vDirection, other.m_vPosition - m_vPosition);
    // The sweep is pi - 2 * alpha, but at least 0.5, times a random factor of at least 0.8. A unit
    // straight ahead (alpha 0) gives a sweep of at least 0.8 pi; one at 90 degrees or more gets
    // 0.5 times the factor.
    const float sweep = (0.8f + rand() * 1.2207405e-05f) * std::max(kPi - 2 * alpha, 0.5f);
    m_Path.SetArc(m_vPosition, other.m_vPosition, side, sweep);
    // A unit standing still has no time to walk the arc in; it resolves at
    // once instead of waiting forever.
    m_fResolveTime = m_fSpeed > 0 ? m_Path.m_fArcRadius * sweep / m_fSpeed * 0.5f : 0.0f;
    // Half the arc's walking time: radius 2, sweep pi and speed 1 give pi. The first step along
    // the arc is then tried and undone if it fails or lands on another unit.
    const float keptPos = m_fPathPos;
    const D3DXVECTOR3 keptPosition = m_vPosition, keptDirection = m_vDirection;
    m_fPathPos += step;
    if (m_Path.GetPointAtDistance(m_fPathPos, m_vPosition)) {
        m_vDirection = m_Path.GetDirection();
        if (!m_pManager || !m_pManager->IsPositionOccupied(m_vPosition, this))
            return true;
    }
    m_fPathPos = keptPos;
    m_vPosition = keptPosition;
    m_vDirection = keptDirection;
    return false;
}

void CUnit::ResolveCollision(float step)
{
    if (m_CollidingUnits.empty())
        return;
    CUnit* u = m_CollidingUnits.front();
    // A moving unit gets a side from the geometry, which also sets this unit's side; a unit
    // already resolving or avoiding keeps its own side, and this arc then shares it.
    const int side = u->m_eState == Moving ? ChooseAvoidSide(*u) : u->m_eAvoidSide;
    bool ok;
    // With priority allowed, the lower id builds its arc without moving (step 0) and pauses for
    // 0.3 seconds.
    if (m_bAllowPriorityWhileResolving && m_iId < u->m_iId) {
        ok = StartAvoidArc(*u, side, 0);
        m_fPauseUntil = Now() + 0.3f;
    } else {
        ok = StartAvoidArc(*u, side, step);
    }
    // The state becomes Resolve even when the first arc step failed; in that case the unit is
    // marked blocked.
    m_eState = Resolve;
    if (m_bBlocked && ok)
        m_bUnblocked = true;
    m_bBlocked = !ok;
}

bool CUnit::PushFromPath(CUnit& other)
{
    // Only a unit with pushing enabled and an id at least the other's pushes.
    if (!m_bPushLowerPriorityFromPath || m_iId < other.m_iId)
        return false;
    D3DXVECTOR3 d = other.m_vPosition - m_vPosition;
    d.z = 0;
    const float dist = Length3D(d);
    NormaliseOrKeep(d, D3DXVECTOR3(0, 0, 0));
    D3DXVECTOR3 h(m_vDirection.x, m_vDirection.y, 0);
    NormaliseOrKeep(h, D3DXVECTOR3(0, 1, 0));
    const float angle = AngleBetween(d, h);
    D3DXVECTOR3 side(h.y, -h.x, 0);
    if (AngleBetween(d, side) > kPi / 2)
        side = D3DXVECTOR3(-h.y, h.x, 0);
    // The other unit is moved to the same distance along this unit's heading, sideways on the side
    // where it already stands, so it ends 1.01 times the summed radii from this unit. Radii
    // summing to 2 with 1 along give across = 4.0804 - 1 = 3.0804, about 1.755 to the side.
    const float along = std::cos(angle) * dist;
    const float r = other.m_fRadius + m_fRadius;
    // Farther along than the ring reaches, the unit has nowhere on the ring
    // to go beside this one.
    const float across = 1.0201f * r * r - along * along;
    if (!(across >= 0))
        return false;
    D3DXVECTOR3 target = m_vPosition + along * h + std::sqrt(across) * side;
    target.z = m_vPosition.z;
    return other.TrySetPosition(target);
}

bool CUnit::TrySetPosition(D3DXVECTOR3 p)
{
    // The surface may move the point; the occupancy test then runs on the snapped point.
    if (m_bGetPositionFromSurface)
        CheckSurfacePosition(p.x, p.y, p);
    if (m_pManager && m_pManager->IsPositionOccupied(p, this))
        return false;
    m_vPosition = p;
    // The pushed unit pauses for 0.5 seconds and forgets its destination and path position, so it
    // plans afresh from here.
    m_fPauseUntil = Now() + 0.5f;
    m_eState = Moving;
    m_vDestination = NoneVector();
    m_fPathPos = 0;
    m_fResolveTime = 0;
    ApplyPose(p.z);
    return true;
}

bool CUnit::IsOnCollisionCourse(const CUnit& other) const
{
    // The facings must be opposed within 0.349 rad (20 degrees), and the other unit must lie
    // within 0.175 rad (10 degrees) of this facing and no farther than ten radii.
    if (std::fabs(AngleBetween(m_vDirection, other.m_vDirection) - kPi) > 0.34906587f)
        return false;
    D3DXVECTOR3 to = other.m_vPosition - m_vPosition;
    const float distance = Length3D(to);
    NormaliseOrKeep(to, D3DXVECTOR3(0, 0, 0));
    return AngleBetween(m_vDirection, to) <= 0.17453294f && distance <= 10 * m_fRadius;
}

CUnit* CUnit::FindUnitToAvoid()
{
    if (!m_bAllowAvoidingCollisions || !m_pManager)
        return nullptr;
    CUnit* best = nullptr;
    float bestDistance = 0;
    for (size_t i = 0; i < m_pManager->GetUnitCount(); ++i) {
        CUnit* other = m_pManager->GetUnitByIndex(i);
        // The nearest unit by 3D distance counts, among those on a collision course that also
        // avoid collisions.
        if (!other || other == this || !other->m_bAllowAvoidingCollisions || !IsOnCollisionCourse(*other))
            continue;
        const float distance = Length3D(other->m_vPosition - m_vPosition);
        if (!best || distance < bestDistance) {
            best = other;
            bestDistance = distance;
        }
    }
    return best;
}

bool CUnit::IsInFOV(const CUnit* other) const
{
    if (!other || other == this)
        return false;
    D3DXVECTOR3 d = other->m_vPosition - m_vPosition;
    NormaliseOrKeep(d, D3DXVECTOR3(0, 0, 0));
    // m_fFOV is the full cone angle, so half of it lies on each side. A unit at the same position
    // gives a zero vector and angle 0, so it counts as seen.
    return AngleBetween(m_vDirection, d) <= m_fFOV / 2;
}

void CUnit::LinkObject(Object* o)
{
    if (o && m_pRootDummy)
        ReparentKeepingWorld(o, m_pRootDummy, m_pRootDummy->worldMatrix);
}

void CUnit::UnlinkObject(Object* o)
{
    // Only an object hanging from this unit's dummy is moved, and only to the scene root.
    if (o && m_pRootDummy && o->parent == m_pRootDummy && m_pScene && m_pScene->root)
        ReparentKeepingWorld(o, m_pScene->root, m_pScene->root->localMatrix);
}

void CUnit::SetPositionFromObject(Object* object)
{
    const D3DXMATRIX& w = object->worldMatrix;
    // The position is the translation row of the world matrix.
    m_vPosition = D3DXVECTOR3(w._41, w._42, w._43);
    const float phi = GetEulerAnglesOf(object).y;
    // The object's Euler y angle, turned back a quarter turn, becomes the facing, so pi/2 gives
    // (1, 0). Smooth rotation is off for this one pose so that the heading snaps, and is restored
    // afterwards.
    m_vDirection = D3DXVECTOR3(std::cos(phi - kPi / 2), std::sin(phi - kPi / 2), 0);
    const bool smooth = m_bUseSmoothRotation;
    m_bUseSmoothRotation = false;
    ApplyPose(m_vPosition.z);
    m_bUseSmoothRotation = smooth;
}

}  // namespace Units
