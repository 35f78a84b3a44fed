// The units of one units scene and the named paths they walk; the global
// Manager of the unit scripts.
#pragma once

#include "LuaBinding.h"
#include "LuaState.h"
#include "Path.h"

#include <d3dx9math.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class GeomObject;
class Object;
class Scene;
class WalkSurface;

namespace Units {

class CUnit;

class UnitManager {
public:
    // A few times the units of the shipped scripts (24): every unit costs
    // its coroutine and update each frame.
    static constexpr size_t kMaxScriptUnits = 128;

    explicit UnitManager(lua_State* L);
    ~UnitManager();
    UnitManager(const UnitManager&) = delete;
    UnitManager& operator=(const UnitManager&) = delete;

    // The units' scene; what the scripts make for the units is booked in its
    // budget.
    void SetScene(Scene* scene);
    Scene* GetScene() const { return m_pScene; }
    void SetWalkSurface(WalkSurface* surface) { m_pWalkSurface = surface; }
    WalkSurface* GetWalkSurface() const { return m_pWalkSurface; }
    void Update(lua_State* L);
    void DrawCustomPaths();
    bool GetOutputDebugInfo() const { return m_bOutputDebugInfo; }
    size_t GetUnitCount() const { return m_Units.size(); }
    CUnit* GetUnitByIndex(size_t index) const { return index < m_Units.size() ? m_Units[index] : nullptr; }
    CUnit* FindUnit(const std::string& name) const;
    CUnit* FindNearestUnit(const CUnit* unit) const;
    bool IsPositionOccupied(const D3DXVECTOR3& position, const CUnit* unit) const;
    bool IsUnitOverlapping(const CUnit* unit) const;
    D3DXVECTOR3 GetRandomPositionFromCollection(const std::string& name) const;
    CPath* GetCustomPath(const std::string& name) const;
    void SetPathLoop(const std::string& name, bool loop);
    float GetCustomPathLength(const std::string& name) const;
    void RemoveUnit(CUnit* unit);
    // Script units are owned by their userdata; while the state closes they
    // must not reach into it.
    void SetClosing(bool closing) { m_bClosing = closing; }
    bool IsClosing() const { return m_bClosing; }

    CUnit* AddUnitToScene(const std::string& dummy, const std::string& mesh, const std::string& name,
                          const std::string& aiFunction, lua_State* L);
    // The native forms: units without a Lua object or coroutine.
    CUnit* AddUnitToScene(const std::string& dummy, const std::string& mesh, const std::string& name);
    CUnit* Clone(const std::string& unitName, const std::string& postfix, const std::string& aiFunction,
                 lua_State* L);
    CUnit* Clone(const std::string& unitName, const std::string& postfix);
    bool CloneUnitHierarchy(const std::string& unitName, const std::string& postfix);
    void DeleteUnit(lua_State* L, const std::string& name);
    void DeleteUnit(const std::string& name) { DeleteUnit(m_pState, name); }
    // False (logged) when the scene's budget for objects made by scripts
    // would be passed.
    bool CloneObjectHierarchy(Object* object, const std::string& suffix);
    // Native forms of the script setters.
    void SetUsageFrustumCulling(bool on);
    void SetBoundingBoxScale(float scale);
    void SetOutputDebugInfo(bool on);
    void SetCloneUnitMeshes(bool on) { m_bCloneUnitMeshes = on; }
    // The most units the scripts may have at once (tests make it small).
    void SetMaxUnits(size_t count) { m_MaxUnits = count; }
    void ReversePathPoints();

    int AddUnit(lua_State* L);
    int LuaSetUsageFrustumCulling(lua_State* L);
    int LuaSetBoundingBoxScale(lua_State* L);
    int OutputDebugInfo(lua_State* L);
    int LuaClone(lua_State* L);
    int GetUnit(lua_State* L);
    int AddCustomPathPoint(lua_State* L);
    int BuildCustomPath(lua_State* L);
    int RebuildCustomPath(lua_State* L);
    int LuaSetPathLoop(lua_State* L);
    int LuaGetCustomPathLength(lua_State* L);
    int AddNodesToCollectionByPosition(lua_State* L);
    int AddNodesToCollectionByBoundingBox(lua_State* L);
    int LuaSetCloneUnitMeshes(lua_State* L);
    int LuaDeleteUnit(lua_State* L);
    int LuaReversePathPoints(lua_State* L);

    // Builds the named path from the pending points ("Points", "Polyline",
    // "FilletRect"); rebuild reuses an existing path in place.
    bool BuildNamedPath(const std::string& name, const std::string& type, bool rebuild);
    void AddPathPoint(const D3DXVECTOR3& p) { m_PendingPoints.push_back(p); }

private:
    int BuildOrRebuild(lua_State* L, bool rebuild);
    // Completes a unit made by either form of AddUnitToScene.
    CUnit* CompleteUnit(CUnit* unit, Object* dummy, GeomObject* mesh, const std::string& name);
    bool CheckCloneNames(const char* function, const std::string& unitName, const std::string& postfix) const;
    // Frees the deleted units whose own coroutine step has ended.
    void FreeDeletedUnits();
    bool CollectSurfacePoints(std::vector<D3DXVECTOR3>& points);
    // False, logged once, when the scripts have the most units they may.
    bool RoomForUnit(const std::string& name);

    std::vector<CUnit*> m_Units;
    // Where the next frame's walk begins (see Update); null for the start.
    CUnit* m_pFirstWaiting = nullptr;
    // Units deleted from their own coroutines, freed once those return.
    std::vector<CUnit*> m_DeletedUnits;
    Scene* m_pScene = nullptr;
    WalkSurface* m_pWalkSurface = nullptr;
    int m_iNextId = 1;
    lua_State* m_pState;
    std::map<std::string, std::unique_ptr<CPath>> m_CustomPaths;
    // What each custom path is booked at in the scene's budget.
    std::map<std::string, size_t> m_CustomPathBytes;
    std::vector<D3DXVECTOR3> m_PendingPoints;
    bool m_bOutputDebugInfo = false;
    bool m_bCloneUnitMeshes = true;
    bool m_bClosing = false;
    size_t m_MaxUnits = kMaxScriptUnits;
    bool m_bUnitsRefused = false;
    // How often AddUnit saw each unit name: repeats clone the model. Kept per
    // manager, so a second set-up in one run starts afresh.
    std::unordered_map<std::string, int> m_NameCounter;
};

template <>
struct LuaType<UnitManager> {
    static constexpr const char* Name = "UnitManager";
    static const LuaMethod<UnitManager>* Methods();
    // The main thread: a manager made in a coroutine outlives its thread.
    static UnitManager* Create(lua_State* L) { return new UnitManager(MainThreadOf(L)); }
    static void Destroy(UnitManager* p) { delete p; }
};

}  // namespace Units
