// One script-driven character of the units scene: a villager, a duck or a
// swan. A unit points at its root dummy (whose local matrix it writes when it
// moves or turns) and its skinned geometric object; it owns its clips, its
// path, its clock and all of its motion state. It moves only inside the
// movement commands that its coroutines call once per frame.
#pragma once

#include "AnimationController.h"
#include "LuaBinding.h"
#include "Path.h"

#include "Engine/Timer.h"

#include <d3dx9math.h>

#include <algorithm>
#include <cfloat>
#include <map>
#include <memory>
#include <string>
#include <vector>

class GeomObject;
class Object;
class Scene;
class WalkSurface;

namespace Units {

class UnitManager;

enum UnitState { Moving = 1, Resolve = 2, Avoid = 3 };

constexpr float kNone = FLT_MAX;
inline D3DXVECTOR3 NoneVector() { return D3DXVECTOR3(kNone, kNone, kNone); }
inline bool IsNone(const D3DXVECTOR3& v) { return v.x == kNone && v.y == kNone && v.z == kNone; }

// The heading of a direction: its polar angle plus pi/2, in [0, 2pi). A
// model faces its local -Y, so the root dummy turns about Z by the heading.
float HeadingOf(const D3DXVECTOR3& direction);

class CUnit {
public:
    // A unit keeps no more coroutines than this.
    static constexpr size_t kMaxCoroutines = 256;

    CUnit();
    ~CUnit();
    CUnit(const CUnit&) = delete;
    CUnit& operator=(const CUnit&) = delete;

    // Completion by the manager.
    void SetGeomObject(GeomObject* object);
    void SetRootDummy(Object* dummy);
    void SetScene(Scene* scene) { m_pScene = scene; }
    void SetManager(UnitManager* manager) { m_pManager = manager; }
    void SetName(const std::string& name) { m_sName = name; }
    void SetId(int id) { m_iId = id; }
    void SetWalkSurface(WalkSurface* surface);
    WalkSurface* GetWalkSurface() const { return m_pWalkSurface; }
    void CreateCoroutine(lua_State* L, const std::string& functionName);

    // Per frame.
    void Update(lua_State* L);
    // True while the unit's own coroutines run: it must not be freed then.
    bool IsUpdating() const { return m_iUpdating > 0; }
    // True when, in the last update, some of its coroutines waited for the
    // next frame (the frame's script budget was spent).
    bool ScriptsWait() const { return m_bScriptsWait; }
    // The unit is deleted but still running its coroutine step; whoever
    // called the step frees it afterwards. Weak references let go now.
    void MarkDeletePending()
    {
        m_bDeletePending = true;
        m_Life.reset();
    }
    bool IsDeletePending() const { return m_bDeletePending; }
    // A token that lives exactly as long as the unit (see UnitRef).
    std::weak_ptr<void> GetLife() const { return m_Life; }
    // Forgets another unit that is going away.
    void ForgetUnit(const CUnit* other);

    // Native forms.
    const std::string& GetName() const { return m_sName; }
    int GetId() const { return m_iId; }
    Object* GetRootDummy() const { return m_pRootDummy; }
    GeomObject* GetGeomObject() const { return m_pGeomObject; }
    AnimationController* GetAnimationController() const { return m_pAnimationController; }
    const D3DXVECTOR3& GetPosition() const { return m_vPosition; }
    const D3DXVECTOR3& GetDirection() const { return m_vDirection; }
    float GetRadius() const { return m_fRadius; }
    float GetSpeed() const { return m_fSpeed; }
    void SetSpeed(float speed) { m_fSpeed = speed; }
    UnitState GetState() const { return m_eState; }
    int GetAvoidSide() const { return m_eAvoidSide; }
    void SetAvoidSide(int side) { m_eAvoidSide = side; }
    bool GetOnPosition() const { return m_bOnPosition; }
    bool IsBlocked() const { return m_bBlocked; }
    // Starts a clip and remembers it as the one to go back to after a
    // collision clip.
    bool StartUnblockedAnimation(AnimationStartParams params)
    {
        if (!m_pAnimationController->Start(params))
            return false;
        m_LastAnimation = params;
        return true;
    }
    void SetCollisionAnimation(const AnimationStartParams& params)
    {
        m_CollisionAnimation = params;
        m_bUseCollisionAnimation = true;
    }
    float GetAngle() const { return m_fAngle; }
    void SetOutputDebugInfo(bool on) { m_bOutputDebugInfo = on; }
    bool GetOutputDebugInfo() const { return m_bOutputDebugInfo; }
    void SetUsageFrustumCulling(bool on);
    void SetBoundingBoxScale(float scale);
    bool HasVariable(const std::string& name) const { return m_Variables.count(name) != 0; }
    std::string GetVariable(const std::string& name) const;
    void SetVariable(const std::string& name, const std::string& value) { m_Variables[name] = value; }
    void AddSpeedDependentAnimation(float referenceSpeed, const std::string& clipName);
    // Animation sets: clips played one after another, each driving the speed.
    void UpdateAnimationSet();
    std::string AdvanceSetAnimation();
    std::string GetCurrentSetAnimationName() const;
    void SetUseAnimationSet(bool use);
    bool AddAnimationToSet(const std::string& name);
    void SetAnimationSetLoop(bool loop);
    void SetSetAnimationParameters(const std::string& name, float startSpeed, float endSpeed)
    {
        m_SetAnimationParameters[name] = {startSpeed, endSpeed};
    }
    size_t GetNumAnimationsInSet() const { return m_AnimationSet.size(); }
    int GetLuaRef() const { return m_iLuaRef; }
    void SetLuaRef(int ref) { m_iLuaRef = ref; }
    void SetOwnedByLua(bool owned) { m_bOwnedByLua = owned; }
    bool IsOwnedByLua() const { return m_bOwnedByLua; }
    void SetPositionNative(const D3DXVECTOR3& position) { m_vPosition = position; }
    void CopySettingsFrom(const CUnit& other);

    bool SetPositionChecked(const D3DXVECTOR3& position);
    // Puts the unit at the point as the placement commands do.
    void PlaceAt(const D3DXVECTOR3& position);
    void ForceSetPosition(const D3DXVECTOR3& position);
    // Up to 10 tries on the circle of the radius around the centre; false
    // when every try was taken or off the surface (UnitMethods.cpp).
    bool SetRandomPosition(const D3DXVECTOR3& centre, float radius);
    void FollowPathStep(const D3DXVECTOR3& target);
    bool BuildPath(const D3DXVECTOR3& target);
    bool TurnToPathDirectionStep(const D3DXVECTOR3& target);
    bool SetPositionOnPath(float distance);
    // The join distance on the named custom path, or a negative value.
    bool BuildIntermediatePath(const std::string& name, float blend, float& arrival);
    bool CheckSurfacePosition(float x, float y, D3DXVECTOR3& point);
    bool PushFromPath(CUnit& other);
    bool TrySetPosition(D3DXVECTOR3 p);
    CUnit* FindUnitToAvoid();
    bool IsOnCollisionCourse(const CUnit& other) const;
    bool IsInFOV(const CUnit* other) const;
    void RotateDirection(float angle);
    void TurnLeftStep() { RotateDirection(FrameTime() * m_fRotationSpeed); }
    void TurnRightStep() { RotateDirection(-FrameTime() * m_fRotationSpeed); }
    void UpdateSpeedProfile();
    float UpdateHeadingAccelerated(float target);
    void LinkObject(Object* object);
    void UnlinkObject(Object* object);
    void SetPositionFromObject(Object* object);
    // Motion profile settings (native forms of the script setters).
    void SetUseAcceleration(bool use);
    void SetUseRotAcceleration(bool use);
    bool SetAccelerationType(const std::string& type);
    void SetAccelerationDist(float d) { m_fAccelerationDist = std::max(d, 0.1f); }
    void SetDecelerationDist(float d) { m_fDecelerationDist = std::max(d, 0.1f); }
    void SetSpeedRange(float minSpeed, float maxSpeed) { m_fMinSpeed = minSpeed; m_fMaxSpeed = maxSpeed; }
    void SetRotSpeedRange(float minSpeed, float maxSpeed) { m_fMinRotSpeed = minSpeed; m_fMaxRotSpeed = maxSpeed; }
    void SetRotDists(float a, float d) { m_fRotAccelerationDist = a; m_fRotDecelerationDist = d; }
    void SetDestSpeed(float v) { m_fDestSpeed = v; }
    void SetPathPos(float d) { m_fPathPos = d; }
    void SetRotationSpeedRadians(float w) { m_fRotationSpeed = w; }
    void SetUseSmoothRotation(bool on) { m_bUseSmoothRotation = on; }
    void SetAllowAvoidingCollisions(bool on) { m_bAllowAvoidingCollisions = on; }
    void SetPushLowerPriorityFromPath(bool on) { m_bPushLowerPriorityFromPath = on; }
    void SetRadius(float r) { m_fRadius = r; }
    void SetDirection(const D3DXVECTOR3& d) { m_vDirection = d; }
    void SetZPosChangeSpeed(float v) { m_fZPosChangeSpeed = v; }
    void SetGetPositionFromSurface(bool on) { m_bGetPositionFromSurface = on; m_Path.SetSnapToSurface(on); }
    void SetPauseUntil(float t) { m_fPauseUntil = t; }
    float GetPauseUntil() const { return m_fPauseUntil; }
    const D3DXVECTOR3& GetDestination() const { return m_vDestination; }
    void SetClockTime(float t) { m_Timer.SetTime(t); }
    void MoveToStep(const D3DXVECTOR3& target);
    void FollowRoundPathStep(const D3DXVECTOR3& centre, const D3DXVECTOR3& destination);
    void MoveStep();
    bool TurnTowardStep(const D3DXVECTOR3& point);
    void TurnToPositionAtOnce(const D3DXVECTOR3& point);
    void ApplyPose(float previousHeight);
    float UpdateHeading(float target);
    bool DetectCollisions();
    void ResolveCollision(float step);
    int ChooseAvoidSide(const CUnit& other);
    bool StartAvoidArc(const CUnit& other, int side, float step);
    bool IsInFrustum();
    float Now() { return static_cast<float>(m_Timer.GetTime()); }
    float FrameTime() { return static_cast<float>(m_Timer.GetFrameTime()); }
    CPath& GetPath() { return m_Path; }
    float GetPathPos() const { return m_fPathPos; }

    // Lua methods.
    int L_SetPosition(lua_State* L);
    int L_ForceSetPosition(lua_State* L);
    int L_SetRandomPosition(lua_State* L);
    int L_GetPosition(lua_State* L);
    int L_GetDirection(lua_State* L);
    int L_GetName(lua_State* L);
    int L_AddSkeletalAnimation(lua_State* L);
    int L_AddMeshAnimation(lua_State* L);
    int L_AddMatrixAnimation(lua_State* L);
    int L_StartUnblockedAnimation(lua_State* L);
    int L_StartUnblockedAnimationBlending(lua_State* L);
    int L_GetAnimationLength(lua_State* L);
    int L_StopAnimation(lua_State* L);
    int L_IsAnimationStarted(lua_State* L);
    int L_SetAnimationSpeed(lua_State* L);
    int L_GetAnimationSpeed(lua_State* L);
    int L_FollowPath(lua_State* L);
    int L_MoveTo(lua_State* L);
    int L_FollowRoundPath(lua_State* L);
    int L_FollowRoundPathPos(lua_State* L);
    int L_Move(lua_State* L);
    int L_OnPosition(lua_State* L);
    int L_TurnToObject(lua_State* L);
    int L_TurnToUnit(lua_State* L);
    int L_TurnToPosition(lua_State* L);
    int L_TurnToPositionAtOnce(lua_State* L);
    int L_GetDistanceToUnit(lua_State* L);
    int L_GetDistanceToObject(lua_State* L);
    int L_SetSpeed(lua_State* L);
    int L_GetSpeed(lua_State* L);
    int L_SetUseSmoothRotation(lua_State* L);
    int L_SetRotationSpeed(lua_State* L);
    int L_GetRotationSpeed(lua_State* L);
    int L_SetZPosChangeSpeed(lua_State* L);
    int L_GetZPosChangeSpeed(lua_State* L);
    int L_GetRadius(lua_State* L);
    int L_SetRadius(lua_State* L);
    int L_SetGetPositionFromSurface(lua_State* L);
    int L_SetAllowPriorityWhileResolving(lua_State* L);
    int L_AddSpeedDependentAnimation(lua_State* L);
    int L_SetUsageFrustumCulling(lua_State* L);
    int L_LyingInFrustum(lua_State* L);
    int L_SetBoundingBoxScale(lua_State* L);
    int L_AddCoroutine(lua_State* L);
    int L_OutputDebugInfo(lua_State* L);
    int L_AddDebugString(lua_State* L);
    int L_AllowAvoidingCollisions(lua_State* L);
    int L_SetVisible(lua_State* L);
    int L_GetPathLength(lua_State* L);
    int L_GetPositionOnPath(lua_State* L);
    int L_SetPositionOnPath(lua_State* L);
    int L_SetCustomPath(lua_State* L);
    int L_SetPathLoop(lua_State* L);
    int L_GetNearestUnit(lua_State* L);
    int L_IsInFOV(lua_State* L);
    int L_SetFOV(lua_State* L);
    int L_GetGeomObjectName(lua_State* L);
    int L_GetRootDummyName(lua_State* L);
    int L_SetVariable(lua_State* L);
    int L_GetVariable(lua_State* L);
    int L_SetScale(lua_State* L);
    int L_GetScale(lua_State* L);
    int L_GetUnitState(lua_State* L);
    int L_WasCollisionDetected(lua_State* L);
    int L_SetUserAngles(lua_State* L);
    int L_TurnByAngle(lua_State* L);
    int L_SetUseAnimationSet(lua_State* L);
    int L_AddAnimationToSet(lua_State* L);
    int L_ClearAnimationSet(lua_State* L);
    int L_AddSetAnimationParameters(lua_State* L);
    int L_SetAnimationSetLoop(lua_State* L);
    int L_GetNumAnimationsInSet(lua_State* L);
    int L_GetNumAnimationsInSetName(lua_State* L);
    int L_GetCurrentSetAnimation(lua_State* L);
    int L_BuildPath(lua_State* L);
    int L_TurnToPathDirection(lua_State* L);
    int L_Link(lua_State* L);
    int L_Unlink(lua_State* L);
    int L_SetMaxSpeed(lua_State* L);
    int L_SetMinSpeed(lua_State* L);
    int L_SetAccelerationDist(lua_State* L);
    int L_SetDecelerationDist(lua_State* L);
    int L_SetUseAcceleration(lua_State* L);
    int L_SetAccelerationType(lua_State* L);
    int L_SetDestSpeed(lua_State* L);
    int L_SetMaxRotSpeed(lua_State* L);
    int L_SetMinRotSpeed(lua_State* L);
    int L_SetRotAccelerationDist(lua_State* L);
    int L_SetRotDecelerationDist(lua_State* L);
    int L_SetUseRotAcceleration(lua_State* L);
    int L_GetCurrentMoveSpeed(lua_State* L);
    int L_PushLowerPriorityFromPath(lua_State* L);
    int L_IsValidSurfacePosition(lua_State* L);
    int L_GetRandomSurfacePosition(lua_State* L);
    int L_GetRandomSurfacePositionEx(lua_State* L);
    int L_GetRandomSurfacePositionCollection(lua_State* L);
    int L_SetUseSmoothPath(lua_State* L);
    int L_BuildIntermediatePath(lua_State* L);
    int L_SetUserAngleX(lua_State* L);
    int L_SetUserAngleY(lua_State* L);
    int L_SetUserAngleZ(lua_State* L);
    int L_SetPositionFromObject(lua_State* L);
    int L_SetCollisionExternalAnimation(lua_State* L);
    int L_EnableCollisionExtarnalAnimation(lua_State* L);

private:
    struct UnitCoroutine {
        std::string name;
        int threadRef;
        bool dead;
    };
    struct SpeedDependentAnimation {
        AnimationClip* clip;
        float referenceSpeed;
    };
    bool Advance(float& keptPos, D3DXVECTOR3& keptPosition, D3DXVECTOR3& keptDirection);
    void CollisionCheck(float keptPos, const D3DXVECTOR3& keptPosition, const D3DXVECTOR3& keptDirection,
                        float step);
    bool Paused();
    void DrawDebug();
    void UpdateCollisionAnimation();
    bool BeginStep(bool leaveAvoid);
    // The step shared by the movement commands while resolving: advance on
    // the arc, rebuild with `rebuild` when it ends or the time runs out.
    template <typename Rebuild, typename Failed, typename TimedOut>
    void ResolveStep(Rebuild rebuild, Failed failed, TimedOut timedOut);
    void MovingStep(const D3DXVECTOR3& end);
    void AvoidStep();
    float TurnRate() const;
    float TurnProfileRate(float target) const;
    bool TurnHeadingStep();
    // Accepts a new destination and builds the net path to it; on failure
    // the destination is forgotten.
    bool SetNetDestination(const D3DXVECTOR3& target);
    void WriteTurnMatrix(float heading);
    void UpdateBoxCorners();
    // The animation-set rows of the debug overlay.
    void DrawSetBlock(const std::string& name, float progress);
    void UpdateSpeedDependentAnimations();
    void UnitLine() const;
    // Argument readers that log the method's line and the unit's name on a
    // bad argument.
    bool Refuse(const char* message) const;
    bool ReadNumber(lua_State* L, float& value, const char* message) const;
    bool ReadBoolean(lua_State* L, bool& value, const char* message) const;
    bool ReadString(lua_State* L, std::string& value, const char* message) const;
    bool ReadPoint(lua_State* L, D3DXVECTOR3& value, const char* message) const;
    CUnit* ReadUnit(lua_State* L, const char* message) const;
    Object* ReadLinkedObject(lua_State* L, const char* badArgument, const char* noHandle, const char* noObject);
    // Setters of one field; with a label, the stack check of that name.
    int SetNumber(lua_State* L, float CUnit::*field, const char* message, const char* label = nullptr);
    int SetBoolean(lua_State* L, bool CUnit::*field, const char* message, const char* label = nullptr);
    int SetUserAngle(lua_State* L, float CUnit::*field, const char* message, const char* label);
    static int PushNumber(lua_State* L, float value);
    static AnimationStartParams Request(const std::string& name, float cycles, float blend, bool children,
                                        bool reset);
    void ReleaseLua();
    void AddCoroutineEntry(lua_State* L, const std::string& function, const std::string& name, const char* failure);

    std::shared_ptr<void> m_Life = std::make_shared<char>(0);
    int m_iUpdating = 0;
    bool m_bDeletePending = false;
    std::string m_sName;
    Object* m_pRootDummy = nullptr;
    GeomObject* m_pGeomObject = nullptr;
    Scene* m_pScene = nullptr;
    AnimationController* m_pAnimationController;
    UnitManager* m_pManager = nullptr;
    WalkSurface* m_pWalkSurface = nullptr;
    float m_fRadius = 0;
    CPath m_Path;
    float m_fSpeed = 10.0f;
    float m_fPathPos = 0;
    int m_iId = 0;
    float m_fResolveTime = 0;
    D3DXVECTOR3 m_vPosition{0, 0, 0};
    D3DXVECTOR3 m_vDestination = NoneVector();
    D3DXVECTOR3 m_vDirection{0, 1, 0};
    CLocalTimer m_Timer;
    std::vector<UnitCoroutine> m_Coroutines;
    float m_fPauseUntil = 0;
    bool m_bOnPosition = true;
    bool m_bUseSmoothRotation = true;
    float m_fAngle = kNone;
    float m_fRotationSpeed = 1.5707964f;
    float m_fZPosChangeSpeed = 0;
    UnitState m_eState = Moving;
    int m_eAvoidSide = 1;
    std::vector<CUnit*> m_CollidingUnits;
    bool m_bGetPositionFromSurface = true;
    bool m_bAllowPriorityWhileResolving = false;
    D3DXVECTOR3 m_vRoundPathCenter = NoneVector();
    D3DXVECTOR3 m_vRoundPathDestination = NoneVector();
    bool m_bOutputDebugInfo = false;
    bool m_bAllowAvoidingCollisions = false;
    D3DXVECTOR3 m_vTurnStartDirection = NoneVector();
    bool m_bCollisionDetected = false;
    bool m_bUseFrustumCulling = false;
    bool m_bInFrustum = true;
    float m_fBoundingBoxScale = 1.0f;
    D3DXVECTOR3 m_BoxCorners[8];
    std::vector<SpeedDependentAnimation> m_SpeedDependentAnimations;
    float m_fFOV = 1.5707964f;
    std::map<std::string, std::string> m_Variables;
    AnimationStartParams m_LastAnimation;
    float m_fScale = 1.0f;
    std::vector<std::string> m_AnimationSet;
    size_t m_CurrentSetAnimation = 0;
    std::map<std::string, std::pair<float, float>> m_SetAnimationParameters;
    AnimationStartParams m_SetAnimation;
    bool m_bUseAnimationSet = false;
    bool m_bSetAnimationStarted = false;
    bool m_bAnimationSetLoop = false;
    bool m_bUseCollisionAnimation = false;
    std::vector<std::string> m_DebugStrings;
    float m_fUserAngleX = 0, m_fUserAngleY = 0, m_fUserAngleZ = 0;
    int m_iLuaRef = LUA_NOREF;
    // The main thread of the units' state (never a coroutine's thread, which
    // the collector may free before the unit).
    lua_State* m_pLuaState = nullptr;
    size_t m_iFirstCoroutine = 0;
    bool m_bScriptsWait = false;
    bool m_bOwnedByLua = false;
    float m_fAvoidEndTime = 0;
    bool m_bBlocked = false;
    bool m_bUnblocked = false;
    AnimationStartParams m_CollisionAnimation;
    bool m_bPushLowerPriorityFromPath = false;
    bool m_bUseAcceleration = false;
    int m_eAccelerationType = 1;
    float m_fDestSpeed = 10.0f;
    float m_fMaxSpeed = 10.0f;
    float m_fMinSpeed = 1.0f;
    float m_fAccelerationDist = 10.0f;
    float m_fDecelerationDist = 10.0f;
    bool m_bUseRotAcceleration = false;
    float m_fMaxRotSpeed = 1.5707964f;
    float m_fMinRotSpeed = 0.15707964f;
    float m_fRotAccelerationDist = 0.7853982f;
    float m_fRotDecelerationDist = 0.7853982f;
};

// A weak reference to a unit, for whatever may outlive it (tuning handlers of
// the application, the records of other parts): null once the unit is
// deleted, whoever deleted it.
class UnitRef {
public:
    UnitRef() = default;
    explicit UnitRef(CUnit* unit) : m_pUnit(unit), m_Life(unit ? unit->GetLife() : std::weak_ptr<void>()) {}
    CUnit* Get() const { return m_Life.expired() ? nullptr : m_pUnit; }

private:
    CUnit* m_pUnit = nullptr;
    std::weak_ptr<void> m_Life;
};

// Books a unit object the scripts make in the budget of the units' scene;
// false (logged) past it (UnitMethods.cpp).
bool ReserveUnitObject(lua_State* L);

template <>
struct LuaType<CUnit> {
    static constexpr const char* Name = "Unit";
    static const LuaMethod<CUnit>* Methods();
    // Past the budget the object has no native side: its methods raise.
    static CUnit* Create(lua_State* L) { return ReserveUnitObject(L) ? new CUnit : nullptr; }
    static void Destroy(CUnit* p) { delete p; }
};

}  // namespace Units
