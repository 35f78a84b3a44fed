/*
 * Keeps the scene's units and the named custom paths that scripts build. A unit is made from a
 * dummy object and a mesh found in the scene, gets the next id, and stays in m_Units in id order;
 * a unit made with a state is a Lua userdata held by a registry reference and by a global of the
 * unit's name. Update steps each unit once per frame over a copy of the list, starting with last
 * frame's first waiting unit, and frees units deleted during their own step. Paths take two steps:
 * AddCustomPathPoint fills m_PendingPoints, then BuildCustomPath or RebuildCustomPath turns them
 * into a CPath of a given type and books its bytes in the scene's budget. Most Lua methods take
 * their arguments from the stack's top, so the last parameter is read first.
 */
#include "UnitManager.h"

#include "LuaScene.h"
#include "LuaState.h"
#include "Unit.h"
#include "WalkSurface.h"

#include "Engine/CDebugInfo.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Mesh.h"
#include "Engine/Object.h"
#include "Engine/Scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

namespace Units {

namespace {
const float kPi = 3.14159265358979f;
// A script cannot pile up more path points than any path needs.
const size_t kMaxPendingPoints = 100000;
// Each pair of a surface path is a search over the whole net.
const size_t kMaxSurfacePathPoints = 1024;
// Named paths and counted unit names are made by scripts: a loop making new
// names must end at a number no landscape needs.
const size_t kMaxCustomPaths = 4096;
const size_t kMaxCountedNames = 65536;
// What a built path keeps per point: its polyline or its curve's control
// points and lengths.
const size_t kPathPointBytes = 64;
}  // namespace

// m_pState is the state used later for scene budgeting (ReserveSceneObjects, ReleaseSceneBytes)
// and for cloning hierarchies.
UnitManager::UnitManager(lua_State* L) : m_pState(L) {}

void UnitManager::SetScene(Scene* scene)
{
    m_pScene = scene;
    // Units already added keep the scene they had: CompleteUnit hands m_pScene to each unit only
    // when it is added.
    SetUnitsScene(m_pState, scene);
}

// True while fewer than m_MaxUnits units exist. m_bUnitsRefused is never cleared here, so only the
// first refusal is logged, even if units are deleted and refused again later.
bool UnitManager::RoomForUnit(const std::string& name)
{
    if (m_Units.size() < m_MaxUnits)
        return true;
    // Said once: a script that keeps trying must not fill the log.
    if (!m_bUnitsRefused)
        LogPrint("Units Error: the scripts have made %u units, the most they may; unit %s is refused.\n",
                 static_cast<unsigned>(m_Units.size()), ShortName(name).c_str());
    m_bUnitsRefused = true;
    return false;
}

UnitManager::~UnitManager()
{
    // Units waiting in m_DeletedUnits have already left m_Units, so they are freed here, each told
    // first that it has no manager.
    for (CUnit* unit : m_DeletedUnits) {
        unit->SetManager(nullptr);
        delete unit;
    }
    m_DeletedUnits.clear();
    // m_Units is emptied before any unit is touched, so nothing walking the manager's list during
    // teardown meets a unit being destroyed.
    std::vector<CUnit*> units;
    units.swap(m_Units);
    for (CUnit* unit : units) {
        unit->SetManager(nullptr);
        // Units made by scripts belong to their userdata.
        if (!unit->IsOwnedByLua())
            delete unit;
    }
    LogPrint("Unit manager deleted. \n");
}

void UnitManager::RemoveUnit(CUnit* unit)
{
    // Cleared so that a unit made later at the same address is not taken as the one whose scripts
    // waited.
    if (unit == m_pFirstWaiting)
        m_pFirstWaiting = nullptr;
    auto it = std::find(m_Units.begin(), m_Units.end(), unit);
    // A unit not in the list is still passed to ForgetUnit on every other unit.
    if (it != m_Units.end())
        m_Units.erase(it);
    // No unit keeps a pointer to one that leaves.
    for (CUnit* other : m_Units)
        other->ForgetUnit(unit);
}

void UnitManager::FreeDeletedUnits()
{
    // The index moves on only past a skipped unit: erasing shifts the next unit into slot i. Units
    // still inside a coroutine step stay until a later call.
    for (size_t i = 0; i < m_DeletedUnits.size();) {
        CUnit* unit = m_DeletedUnits[i];
        if (unit->IsUpdating()) {
            ++i;
            continue;
        }
        m_DeletedUnits.erase(m_DeletedUnits.begin() + static_cast<std::ptrdiff_t>(i));
        delete unit;
    }
}

// Linear search; the first exact match in id order wins, and nullptr is returned when none
// matches.
CUnit* UnitManager::FindUnit(const std::string& name) const
{
    for (CUnit* unit : m_Units)
        if (unit->GetName() == name)
            return unit;
    return nullptr;
}

// Full 3D distance, unlike IsPositionOccupied. On a tie the unit earlier in id order is kept;
// nullptr when the given unit is the only one.
CUnit* UnitManager::FindNearestUnit(const CUnit* unit) const
{
    CUnit* best = nullptr;
    float bestDistance = 0;
    for (CUnit* other : m_Units) {
        if (other == unit)
            continue;
        const D3DXVECTOR3 d = other->GetPosition() - unit->GetPosition();
        const float distance = D3DXVec3Length(&d);
        if (!best || distance < bestDistance) {
            best = other;
            bestDistance = distance;
        }
    }
    return best;
}

bool UnitManager::IsUnitOverlapping(const CUnit* unit) const
{
    // A null unit counts as not overlapping, which keeps IsPositionOccupied from reading its
    // radius.
    return unit && IsPositionOccupied(unit->GetPosition(), unit);
}

D3DXVECTOR3 UnitManager::GetRandomPositionFromCollection(const std::string& name) const
{
    // Falls back to the origin when there is no surface or the collection gives no node, so the
    // caller cannot tell that from a node at the origin.
    NetNode* node = m_pWalkSurface ? m_pWalkSurface->GetNet().GetRandomNodeFromCollection(name) : nullptr;
    return node ? node->GetPosition() : D3DXVECTOR3(0, 0, 0);
}

void UnitManager::SetPathLoop(const std::string& name, bool loop)
{
    if (CPath* path = GetCustomPath(name))
        path->SetLoop(loop);
}

float UnitManager::GetCustomPathLength(const std::string& name) const
{
    // An unknown name is logged and gives a length of 0.
    CPath* path = GetCustomPath(name);
    if (!path)
        LogPrint("Error at function UnitManager::GetCustomPathLength no path with name %s\n", name.c_str());
    return path ? path->GetLength() : 0.0f;
}

void UnitManager::SetUsageFrustumCulling(bool on)
{
    for (CUnit* unit : m_Units)
        unit->SetUsageFrustumCulling(on);
}

void UnitManager::SetBoundingBoxScale(float scale)
{
    for (CUnit* unit : m_Units)
        unit->SetBoundingBoxScale(scale);
}

void UnitManager::SetOutputDebugInfo(bool on)
{
    m_bOutputDebugInfo = on;
    for (CUnit* unit : m_Units)
        unit->SetOutputDebugInfo(on);
}

void UnitManager::ReversePathPoints()
{
    // Only the points still pending are reversed, so the next build walks them from last to first.
    std::reverse(m_PendingPoints.begin(), m_PendingPoints.end());
}

// Distance is measured in x and y only; units overlap when their centres are closer than the sum
// of radii. Radii 1 and 2 at a distance of 2.9 overlap; at 3.0 they do not. The given unit's
// radius is read, so it must not be null.
bool UnitManager::IsPositionOccupied(const D3DXVECTOR3& position, const CUnit* unit) const
{
    for (CUnit* other : m_Units) {
        if (other == unit)
            continue;
        const float dx = other->GetPosition().x - position.x, dy = other->GetPosition().y - position.y;
        if (std::sqrt(dx * dx + dy * dy) < unit->GetRadius() + other->GetRadius())
            return true;
    }
    return false;
}

CPath* UnitManager::GetCustomPath(const std::string& name) const
{
    auto it = m_CustomPaths.find(name);
    return it == m_CustomPaths.end() ? nullptr : it->second.get();
}

void UnitManager::Update(lua_State* L)
{
    const int top = lua_gettop(L);
    // A unit's script may delete units; walk a copy and skip the gone. When
    // the frame's script budget ran out, the walk begins with the first unit
    // whose coroutines had to wait, so every unit gets its turn.
    std::vector<CUnit*> units = m_Units;
    // With units [A, B, C, D] and C waiting last frame, the walk runs C, D, A, B.
    auto start = std::find(units.begin(), units.end(), m_pFirstWaiting);
    if (start != units.end())
        std::rotate(units.begin(), start, units.end());
    // Reset so that only this frame's first waiting unit decides where the next frame starts.
    m_pFirstWaiting = nullptr;
    for (CUnit* unit : units) {
        // A unit removed by an earlier unit's script this frame is skipped.
        if (std::find(m_Units.begin(), m_Units.end(), unit) != m_Units.end()) {
            unit->Update(L);
            if (!m_pFirstWaiting && unit->ScriptsWait())
                m_pFirstWaiting = unit;
        }
        // Runs after each unit, so a unit deleted from its own step is freed as soon as that step
        // has returned.
        FreeDeletedUnits();
    }
    // The units' steps must leave the stack as it was on entry.
    CheckStackSizeFixed(L, "ERROR: Function UnitManager:Update stack size error. \n", top);
    if (m_bOutputDebugInfo)
        DrawCustomPaths();
}

void UnitManager::DrawCustomPaths()
{
    for (auto& entry : m_CustomPaths)
        if (entry.second)
            entry.second->DrawDebug(GetDebugInfo());
}

// ---------------------------------------------------------------- units

CUnit* UnitManager::AddUnitToScene(const std::string& dummyName, const std::string& meshName,
                                   const std::string& name, const std::string& aiFunction, lua_State* L)
{
    // Checks run in order: dummy, mesh, then a free name. Past the dummy check m_pScene is known
    // to be non-null.
    Object* dummy = m_pScene ? m_pScene->GetObject(dummyName) : nullptr;
    if (!dummy) {
        LogPrint("Error while adding unit. Unit dummy name \"%s\" is incorrect\n", dummyName.c_str());
        return nullptr;
    }
    GeomObject* mesh = m_pScene->GetGeomObject(meshName);
    if (!mesh) {
        LogPrint("Error while adding unit. Unit mesh name \"%s\" is incorrect\n", meshName.c_str());
        return nullptr;
    }
    if (FindUnit(name)) {
        LogPrint("Error while adding unit. Unit with name \"%s\" already exist.\n", name.c_str());
        return nullptr;
    }
    if (!L)
        return CompleteUnit(new CUnit, dummy, mesh, name);
    // Calls the script-side Unit constructor; on failure its error message is popped so the stack
    // stays balanced.
    lua_getglobal(L, "Unit");
    if (lua_pcall(L, 0, 1, 0) != 0) {
        LogPrint("LUA: %s\n", LuaValueToString(L, -1).c_str());
        lua_pop(L, 1);
        return nullptr;
    }
    // A unit object refused by the scene's budget (logged) has no native side.
    const LuaBoundObject* made = static_cast<LuaBoundObject*>(luaL_testudata(L, -1, "Unit"));
    if (made && !made->native) {
        lua_pop(L, 1);
        return nullptr;
    }
    CUnit* unit = LuaBinding<CUnit>::Check(L, -1);
    unit->SetOwnedByLua(true);
    // The userdata is stored as the global named after the unit and under a registry reference;
    // luaL_ref pops the last copy, so the stack ends as it began.
    lua_pushvalue(L, -1);
    lua_setglobal(L, name.c_str());
    unit->SetLuaRef(luaL_ref(L, LUA_REGISTRYINDEX));
    CompleteUnit(unit, dummy, mesh, name);
    // The coroutine is made only after CompleteUnit, when the unit has its scene, surface, id and
    // manager.
    unit->CreateCoroutine(L, aiFunction);
    return unit;
}

CUnit* UnitManager::AddUnitToScene(const std::string& dummyName, const std::string& meshName,
                                   const std::string& name)
{
    return AddUnitToScene(dummyName, meshName, name, std::string(), nullptr);
}

CUnit* UnitManager::CompleteUnit(CUnit* unit, Object* dummy, GeomObject* mesh, const std::string& name)
{
    unit->SetRootDummy(dummy);
    unit->SetGeomObject(mesh);
    unit->SetName(name);
    unit->SetScene(m_pScene);
    unit->SetWalkSurface(m_pWalkSurface);
    unit->SetId(m_iNextId++);
    unit->SetManager(this);
    m_Units.push_back(unit);
    // Ids only grow, so push_back already keeps the order; the stable sort keeps m_Units in id
    // order, which Update's walk and FindNearestUnit's ties follow.
    std::stable_sort(m_Units.begin(), m_Units.end(), [](CUnit* a, CUnit* b) { return a->GetId() < b->GetId(); });
    return unit;
}

bool UnitManager::CloneObjectHierarchy(Object* object, const std::string& suffix)
{
    // Sources of type 0 become GeomObject copies, with their meshes copied when m_bCloneUnitMeshes
    // is set; type 3 becomes a plain Object copy; any other type gives nullptr. Each copy is named
    // as its source plus the suffix.
    return CloneHierarchy(m_pState, object, m_pScene, suffix, [&](Object* source) -> Object* {
        if (source->GetType() == 0)
            return new GeomObject(*static_cast<GeomObject*>(source), source->GetName() + suffix, m_bCloneUnitMeshes);
        return source->GetType() == 3 ? new Object(*source, source->GetName() + suffix) : nullptr;
    }, false, true, m_bCloneUnitMeshes);
}

bool UnitManager::CheckCloneNames(const char* function, const std::string& unitName, const std::string& postfix) const
{
    // The source unit must exist, the postfix must be non-empty, and the new name must be free.
    if (!FindUnit(unitName)) {
        LogPrint("Error at function UnitManager::%s no unit with name %s.\n", function, unitName.c_str());
        return false;
    }
    if (postfix.empty()) {
        LogPrint("Error at function UnitManager::%s bad clone name postfix (postfix is empty string).\n", function);
        return false;
    }
    if (FindUnit(unitName + postfix)) {
        LogPrint("Error at function UnitManager::%s bad clone name postfix (unit with name %s already exist).\n",
                 function, (unitName + postfix).c_str());
        return false;
    }
    return true;
}

bool UnitManager::CloneUnitHierarchy(const std::string& unitName, const std::string& postfix)
{
    if (!CheckCloneNames("CloneUnitHierarchy", unitName, postfix))
        return false;
    return CloneObjectHierarchy(FindUnit(unitName)->GetRootDummy(), postfix);
}

CUnit* UnitManager::Clone(const std::string& unitName, const std::string& postfix, const std::string& aiFunction,
                          lua_State* L)
{
    // Checks come before anything is cloned: an AI function and room for another unit are needed
    // only when a state is given.
    if (!FindUnit(unitName)) {
        LogPrint("Error at function UnitManager::Clone no unit with name %s.\n", unitName.c_str());
        return nullptr;
    }
    if (postfix.empty()) {
        LogPrint("Error at function UnitManager::Clone bad clone name postfix (postfix is empty string).\n");
        return nullptr;
    }
    if (L && aiFunction.empty()) {
        LogPrint("Error at function UnitManager::Clone bad AI function name (AI function name is empty string).\n");
        return nullptr;
    }
    if (L && !RoomForUnit(unitName + postfix))
        return nullptr;
    if (!CheckCloneNames("Clone", unitName, postfix) || !CloneUnitHierarchy(unitName, postfix))
        return nullptr;
    CUnit* source = FindUnit(unitName);
    // The hierarchy was cloned with the same postfix, so the names resolve: unit "Guard" with
    // dummy "Root" and mesh "Body" and postfix "_b" gives unit "Guard_b" on "Root_b" and "Body_b".
    CUnit* unit = AddUnitToScene(source->GetRootDummy()->GetName() + postfix,
                                 source->GetGeomObject()->GetName() + postfix, unitName + postfix, aiFunction, L);
    // Settings are copied only when the unit was made; the cloned scene objects are left in place
    // either way.
    if (unit)
        unit->CopySettingsFrom(*source);
    return unit;
}

CUnit* UnitManager::Clone(const std::string& unitName, const std::string& postfix)
{
    return Clone(unitName, postfix, std::string(), nullptr);
}

void UnitManager::DeleteUnit(lua_State* L, const std::string& name)
{
    CUnit* unit = FindUnit(name);
    if (!unit) {
        LogPrint("Error while deleting unit. No unit with name. \"%s\"\n", name.c_str());
        return;
    }
    // Removed first, so no other unit still refers to it once it is freed.
    RemoveUnit(unit);
    if (unit->IsOwnedByLua() && L) {
        // The script must not reach the destroyed unit through its global,
        // its registry reference or any copy of its userdata.
        lua_rawgeti(L, LUA_REGISTRYINDEX, unit->GetLuaRef());
        // Detaching through the userdata cuts off every copy a script holds, not only the global.
        LuaBinding<CUnit>::Detach(L, -1);
        lua_pop(L, 1);
        luaL_unref(L, LUA_REGISTRYINDEX, unit->GetLuaRef());
        unit->SetLuaRef(LUA_NOREF);
        lua_pushnil(L);
        lua_setglobal(L, name.c_str());
    }
    // A unit deleted from its own coroutine is still running: it is freed
    // when its coroutine step has returned.
    if (unit->IsUpdating()) {
        unit->MarkDeletePending();
        m_DeletedUnits.push_back(unit);
        return;
    }
    // Freed here whether native or script-made, since the userdata no longer leads to it.
    delete unit;
}

// ---------------------------------------------------------------- custom paths

// The net's way between each pair of the given points, joined; the loop
// closes when the points do.
bool UnitManager::CollectSurfacePoints(std::vector<D3DXVECTOR3>& points)
{
    std::vector<D3DXVECTOR3> collected;
    // Each pair means one search over the net, so the count is capped before any work.
    if (points.size() > kMaxSurfacePathPoints) {
        LogPrint("Error at function UnitManager::BuildCustomPathPointsSurface failed to build one of paths.\n");
        return false;
    }
    const bool ready = m_pWalkSurface && m_pWalkSurface->IsInitialized();
    // Each consecutive pair is joined by the net's path. A pair whose end has no nearby node, or
    // any pair while the surface is not ready, is skipped with a warning rather than failing the
    // whole path.
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        NetNode* goal = ready ? m_pWalkSurface->GetNodeNear(points[i + 1].x, points[i + 1].y) : nullptr;
        if (!goal) {
            LogPrint("Warning at function UnitManager::BuildCustomPathPointsSurface destination node not found\n");
            continue;
        }
        NetNode* start = m_pWalkSurface->GetNet().FindStartNode(points[i], goal);
        NodeList nodes;
        // When both ends fall on the same node, that single node stands for the segment.
        if (start == goal)
            nodes.push_back(goal);
        else if (!start || !m_pWalkSurface->FindPath(start, goal, nodes, true) || nodes.empty()) {
            LogPrint("Error at function UnitManager::BuildCustomPathPointsSurface failed to build one of paths.\n");
            return false;
        }
        // Segments are appended as found; where one segment ends and the next starts the same node
        // can appear twice.
        for (NetNode* node : nodes)
            collected.push_back(node->GetPosition());
    }
    // Given points A, B, A, the collected path is closed with its first node when it does not
    // already end there. If every pair was skipped, points ends empty and true is still returned.
    if (!collected.empty() && points.front() == points.back() && collected.back() != collected.front())
        collected.push_back(collected.front());
    points = collected;
    return true;
}

bool UnitManager::BuildNamedPath(const std::string& name, const std::string& type, bool rebuild)
{
    const char* method = rebuild ? "RebuildCustomPath" : "BuildCustomPath";
    // Works on a copy; m_PendingPoints is cleared before the path is built.
    std::vector<D3DXVECTOR3> points = m_PendingPoints;
    // A rounded rectangle around segment AB: points[0] and [1] are A and B, points[2].x is the
    // radius and points[2].y the arc step count n, clamped to 5..1000.
    if (type == "FilletRect") {
        if (points.size() < 3) {
            LogPrint("Error at function UnitManager::BuildCustomPathFilletRect, failed to build path, number of "
                     "points for fillet rect path must be 3.\n");
            return false;
        }
        const D3DXVECTOR3 A = points[0], B = points[1];
        const float r = points[2].x;
        // The arc count is bounded: a script's number must not size the path.
        const int n = std::max(5, std::min(1000, static_cast<int>(points[2].y)));
        const int h = n / 2;
        D3DXVECTOR3 ab = B - A;
        const float L = D3DXVec3Length(&ab);
        if (!(L > 0)) {
            LogPrint("Error at function UnitManager::BuildCustomPathFilletRect, failed to build path, the two "
                     "points are the same.\n");
            m_PendingPoints.clear();
            return false;
        }
        const D3DXVECTOR3 d = ab / L, M = (A + B) / 2, left(-d.y, d.x, 0), right(d.y, -d.x, 0);
        const float thetaB = PolarAngle(left.x, left.y), thetaA = PolarAngle(right.x, right.y);
        points.clear();
        // From the midpoint on the left side to B, then an arc around B, the right side from B
        // back to A, an arc around A, the left side back to the midpoint, and the first point
        // again. With n = 5 (h = 2) that is 3 + 6 + 6 + 7 + 1 + 1 = 24 points.
        for (int k = 0; k <= h; ++k)
            points.push_back(M + r * left + k * (L / 2 / h) * d);
        for (int i = 1; i <= n + 1; ++i) {
            // Arc angles step clockwise by pi/(n+2) from the left normal.
            const float t = thetaB - i * kPi / (n + 2);
            points.push_back(B + r * D3DXVECTOR3(std::cos(t), std::sin(t), 0));
        }
        for (int k = 0; k <= n; ++k)
            points.push_back(B + r * right - k * (L / n) * d);
        for (int i = 1; i <= n + 2; ++i) {
            const float t = thetaA - i * kPi / (n + 2);
            points.push_back(A + r * D3DXVECTOR3(std::cos(t), std::sin(t), 0));
        }
        for (int k = 1; k <= h - 1; ++k)
            points.push_back(A + r * left + k * (L / 2 / h) * d);
        points.push_back(points.front());
    } else if (type == "PointsSurface") {
        if (points.size() < 2) {
            LogPrint("Error at function UnitManager::BuildCustomPathPointsSurface not enough points.\n");
            return false;
        }
        // The pending points are replaced by the net's path between them.
        m_PendingPoints.clear();
        if (!CollectSurfacePoints(points))
            return false;
    } else if (type != "Points" && type != "Polyline") {
        LogPrint("Error at function UnitManager::%s failed to build new path, bad path type.\n", method);
        return false;
    }
    m_PendingPoints.clear();
    // The path counts in the scene's budget by its points and its name; a
    // rebuilt one by what it adds or gives back.
    const size_t bytes = sizeof(CPath) + kScriptEntryBytes + name.size() + points.size() * kPathPointBytes;
    const auto booked = m_CustomPathBytes.find(name);
    const size_t before = booked == m_CustomPathBytes.end() ? 0 : booked->second;
    if (bytes > before && !ReserveSceneObjects(m_pState, m_pScene, 0, bytes - before, "the path " + ShortName(name)))
        return false;
    if (bytes < before)
        ReleaseSceneBytes(m_pState, m_pScene, before - bytes);
    m_CustomPathBytes[name] = bytes;
    // A rebuild changes the existing CPath in place; a rebuild of an unknown name makes a new one,
    // like a build.
    CPath* existing = rebuild ? GetCustomPath(name) : nullptr;
    std::unique_ptr<CPath> made;
    CPath* path = existing;
    if (!path) {
        made = std::make_unique<CPath>();
        path = made.get();
    }
    path->SetWalkSurface(m_pWalkSurface);
    const bool ok = type == "Polyline" ? path->BuildCustomPathPolyline(points) : path->BuildCustomPath(points);
    if (!ok) {
        LogPrint(type == "Polyline"        ? "Error at function UnitManager::BuildCustomPathPolyline failed to build new path.\n"
                 : type == "PointsSurface" ? "Error at function UnitManager::BuildCustomPathPointsSurface failed to build new path.\n"
                                           : "Error at function UnitManager::BuildCustomPathPoints failed to build new path.\n");
        // A failed rebuild leaves no emptied path under the name; either way
        // the name has no path now.
        if (existing)
            m_CustomPaths.erase(name);
        // The whole amount booked for the name is given back, because the name keeps no path.
        ReleaseSceneBytes(m_pState, m_pScene, bytes);
        m_CustomPathBytes.erase(name);
        return false;
    }
    // A new path is stored only once it has built.
    if (made)
        m_CustomPaths[name] = std::move(made);
    return true;
}

int UnitManager::BuildOrRebuild(lua_State* L, bool rebuild)
{
    const int top = lua_gettop(L);
    const char* method = rebuild ? "RebuildCustomPath" : "BuildCustomPath";
    std::string type, name;
    // The type, the second parameter, is on top and is read first.
    if (!GetLuaString(L, -1, type)) {
        LogPrint("Error at function UnitManager::%s bad parameter 2, string expected. \n", method);
        return 0;
    }
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Error at function UnitManager::%s bad parameter 1, string expected. \n", method);
        return 0;
    }
    // Both string arguments must be gone from the stack.
    CheckStackSize(L, rebuild ? "UnitManager::RebuildCustomPath" : "UnitManager::BuildCustomPath", top - 2);
    if (name.empty()) {
        LogPrint("Error at function UnitManager::%s failed to build new path, path name is empty string.\n", method);
        m_PendingPoints.clear();
        return 0;
    }
    // A duplicate name or an empty name drops the pending points, so the next build starts fresh.
    if (!rebuild && m_CustomPaths.count(name)) {
        LogPrint("Error at function UnitManager::BuildCustomPath failed to build new path, path with name %s already "
                 "exist.\n",
                 name.c_str());
        m_PendingPoints.clear();
        return 0;
    }
    if (m_PendingPoints.empty()) {
        LogPrint("Error at function UnitManager::%s failed to build new path, no added path points.\n", method);
        return 0;
    }
    // The cap counts only new names; a rebuild of an existing name always passes.
    if (!m_CustomPaths.count(name) && m_CustomPaths.size() >= kMaxCustomPaths) {
        LogPrint("Error at function UnitManager::%s failed to build new path, there are %u paths already.\n", method,
                 static_cast<unsigned>(kMaxCustomPaths));
        m_PendingPoints.clear();
        return 0;
    }
    // Always returns 0: success or failure shows only in the log.
    BuildNamedPath(name, type, rebuild);
    return 0;
}

// ---------------------------------------------------------------- Lua methods

int UnitManager::AddUnit(lua_State* L)
{
    std::string ai, unitName, mesh, dummy;
    // Read from the top, so the parameters arrive in reverse order: AI function, name, mesh,
    // dummy.
    if (!GetLuaString(L, -1, ai) || !GetLuaString(L, -1, unitName) || !GetLuaString(L, -1, mesh) ||
        !GetLuaString(L, -1, dummy)) {
        LogPrint("Units Error: bad parameters at function UnitManager::AddUnit\n");
        return 0;
    }
    if (!RoomForUnit(unitName)) {
        lua_pushnil(L);
        return 1;
    }
    // A name is counted only while fewer than kMaxCountedNames are known and its bytes fit the
    // budget; an uncounted name always gets count 0, so a repeat is then refused by AddUnitToScene
    // as a duplicate.
    auto counted = m_NameCounter.find(unitName);
    if (counted == m_NameCounter.end() && m_NameCounter.size() < kMaxCountedNames &&
        ReserveSceneObjects(L, m_pScene, 0, kScriptEntryBytes + unitName.size(), "the unit name " + ShortName(unitName)))
        counted = m_NameCounter.emplace(unitName, 0).first;
    // The first unit of a name uses the objects as named. A second AddUnit with dummy "Root", mesh
    // "Body" and name "Guard" gets count 1 and suffix "_01": it clones "Root_01" and "Body_01" and
    // is named "_Body_01".
    const int count = counted == m_NameCounter.end() ? 0 : counted->second++;
    if (count >= 1) {
        char suffix[32];
        std::snprintf(suffix, sizeof(suffix), "_%02i", count);
        if (Object* d = m_pScene ? m_pScene->GetObject(dummy) : nullptr)
            CloneObjectHierarchy(d, suffix);
        // The mesh is cloned separately only when the dummy's clone did not already bring a mesh
        // of that name.
        if (m_pScene && !m_pScene->GetGeomObject(mesh + suffix))
            CloneObjectHierarchy(m_pScene->GetGeomObject(mesh), suffix);
        dummy += suffix;
        mesh += suffix;
        unitName = "_" + mesh;
    }
    CUnit* unit = AddUnitToScene(dummy, mesh, unitName, ai, L);
    // Scripts receive the unit's userdata through its registry reference, or nil.
    if (unit)
        lua_rawgeti(L, LUA_REGISTRYINDEX, unit->GetLuaRef());
    else
        lua_pushnil(L);
    return 1;
}

int UnitManager::LuaSetUsageFrustumCulling(lua_State* L)
{
    const int top = lua_gettop(L);
    bool on = false;
    if (!GetLuaBoolean(L, on)) {
        LogPrint("Error at function UnitManager::SetUsageFrustumCulling() bad parameter 1, boolean expected.\n");
        return 0;
    }
    SetUsageFrustumCulling(on);
    CheckStackSize(L, "UnitManager::SetUsageFrustumCulling", top - 1);
    return 0;
}

int UnitManager::LuaSetBoundingBoxScale(lua_State* L)
{
    const int top = lua_gettop(L);
    float scale = 0;
    if (!GetLuaNumber(L, scale)) {
        LogPrint("Error at function UnitManager::SetBoundingBoxScale() bad parameter 1 number expected.\n");
        return 0;
    }
    SetBoundingBoxScale(scale);
    CheckStackSize(L, "UnitManager::SetBoundingBoxScale", top - 1);
    return 0;
}

int UnitManager::OutputDebugInfo(lua_State* L)
{
    const int top = lua_gettop(L);
    bool on = false;
    if (!GetLuaBoolean(L, on)) {
        LogPrint("Error at function UnitManager::OutputDebugInfo() bad parameter 1 boolean expected.\n");
        return 0;
    }
    SetOutputDebugInfo(on);
    CheckStackSize(L, "UnitManager::OutputDebugInfo", top - 1);
    return 0;
}

int UnitManager::LuaClone(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string ai, postfix, name;
    if (!GetLuaString(L, -1, ai)) {
        LogPrint("Error at function UnitManager::Clone() bad parameter 3 string expected.\n");
        lua_pushboolean(L, 0);
        return 1;
    }
    if (!GetLuaString(L, -1, postfix)) {
        LogPrint("Error at function UnitManager::Clone() bad parameter 2 string expected.\n");
        lua_pushboolean(L, 0);
        return 1;
    }
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Error at function UnitManager::Clone() bad parameter 1 string expected.\n");
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, Clone(name, postfix, ai, L) != nullptr);
    // Three arguments taken, one boolean pushed.
    CheckStackSize(L, "UnitManager::Clone", top - 3 + 1);
    return 1;
}

int UnitManager::GetUnit(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string name;
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Error at function UnitManager::GetUnit bad parameter 1 expected string.\n");
        lua_pushnil(L);
        return 1;
    }
    CUnit* unit = FindUnit(name);
    if (!unit) {
        LogPrint("Error at function UnitManager::GetUnit no unit with name %s.\n", name.c_str());
        lua_pushnil(L);
    } else {
        // The global of that name, whatever the script has put there since.
        lua_pushlstring(L, name.data(), name.size());
        // The lookup may run _G's metamethods and returns whatever the global holds now.
        lua_gettable(L, LUA_GLOBALSINDEX);
    }
    CheckStackSize(L, "UnitManager::GetUnit", top);
    return 1;
}

int UnitManager::AddCustomPathPoint(lua_State* L)
{
    const int top = lua_gettop(L);
    float z = 0, y = 0, x = 0;
    // z, y and x are taken from the top in that order; the pair's int only numbers the parameter
    // for the message.
    for (auto [value, index] : {std::pair<float*, int>{&z, 3}, {&y, 2}, {&x, 1}})
        if (!GetLuaNumber(L, *value)) {
            LogPrint("Error at function UnitManager::AddCustomPathPoint bad parameter %d expected number.\n", index);
            return 0;
        }
    // Past kMaxPendingPoints a point is dropped without a message, while its arguments are still
    // taken from the stack.
    if (m_PendingPoints.size() < kMaxPendingPoints)
        m_PendingPoints.push_back(D3DXVECTOR3(x, y, z));
    CheckStackSize(L, "UnitManager::AddCustomPathPoint", top - 3);
    return 0;
}

int UnitManager::BuildCustomPath(lua_State* L) { return BuildOrRebuild(L, false); }
int UnitManager::RebuildCustomPath(lua_State* L) { return BuildOrRebuild(L, true); }

int UnitManager::LuaSetPathLoop(lua_State* L)
{
    const int top = lua_gettop(L);
    bool loop = false;
    std::string name;
    // The boolean, parameter 2, is on top. An unknown path name is ignored without a message.
    if (!GetLuaBoolean(L, loop)) {
        LogPrint("Error at function UnitManager::SetPathLoop bad parameter 2, boolean expected. \n");
        return 0;
    }
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Error at function UnitManager::SetPathLoop bad parameter 1, string expected. \n");
        return 0;
    }
    SetPathLoop(name, loop);
    CheckStackSize(L, "UnitManager::SetPathLoop", top - 2);
    return 0;
}

int UnitManager::LuaGetCustomPathLength(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string name;
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Error at function UnitManager::GetCustomPathLength bad parameter 1, string expected. \n");
        return 0;
    }
    lua_pushnumber(L, GetCustomPathLength(name));
    CheckStackSize(L, "UnitManager::GetCustomPathLength", top);
    return 1;
}

int UnitManager::AddNodesToCollectionByPosition(lua_State* L)
{
    const int top = lua_gettop(L);
    float radius = 0, z = 0, y = 0, x = 0;
    std::string name;
    // Radius, z, y, x and name are taken from the top; a bad argument returns with no message.
    // Collections named here are what GetRandomPositionFromCollection draws from.
    if (!GetLuaNumber(L, radius) || !GetLuaNumber(L, z) || !GetLuaNumber(L, y) || !GetLuaNumber(L, x) ||
        !GetLuaString(L, -1, name))
        return 0;
    CheckStackSize(L, "UnitManager::AddNodesToCollectionByPosition", top - 5);
    if (m_pWalkSurface)
        m_pWalkSurface->GetNet().AddNodesToCollectionByPosition(name, D3DXVECTOR3(x, y, z), radius);
    return 0;
}

int UnitManager::AddNodesToCollectionByBoundingBox(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string objectName, name;
    if (!GetLuaString(L, -1, objectName) || !GetLuaString(L, -1, name))
        return 0;
    CheckStackSize(L, "UnitManager::AddNodesToCollectionByBoundingBox", top - 2);
    GeomObject* object = m_pScene ? m_pScene->GetGeomObject(objectName) : nullptr;
    if (!object) {
        LogPrint("Error at UnitManager::AddNodesToCollectionByBoundingBox, no geom object with name %s.\n",
                 objectName.c_str());
        return 0;
    }
    if (m_pWalkSurface)
        m_pWalkSurface->GetNet().AddNodesToCollectionByBoundingBox(name, object);
    return 0;
}

int UnitManager::LuaReversePathPoints(lua_State*)
{
    ReversePathPoints();
    return 0;
}

int UnitManager::LuaSetCloneUnitMeshes(lua_State* L)
{
    bool on = false;
    if (!GetLuaBoolean(L, on)) {
        LogPrint("Error at function UnitManager::SetCloneUnitMeshes bad parameter 1, boolean expected. \n");
        return 0;
    }
    m_bCloneUnitMeshes = on;
    return 0;
}

int UnitManager::LuaDeleteUnit(lua_State* L)
{
    std::string name;
    // Unlike the other methods, the name is read from stack index 1.
    if (GetLuaString(L, 1, name))
        DeleteUnit(L, name);
    return 0;
}

const LuaMethod<UnitManager>* LuaType<UnitManager>::Methods()
{
    // Maps each name scripts call on the manager to its member; the null entry ends the table.
    static const LuaMethod<UnitManager> methods[] = {
        {"AddUnit", &UnitManager::AddUnit},
        {"SetUsageFrustumCulling", &UnitManager::LuaSetUsageFrustumCulling},
        {"SetBoundingBoxScale", &UnitManager::LuaSetBoundingBoxScale},
        {"OutputDebugInfo", &UnitManager::OutputDebugInfo},
        {"Clone", &UnitManager::LuaClone},
        {"GetUnit", &UnitManager::GetUnit},
        {"AddCustomPathPoint", &UnitManager::AddCustomPathPoint},
        {"BuildCustomPath", &UnitManager::BuildCustomPath},
        {"RebuildCustomPath", &UnitManager::RebuildCustomPath},
        {"SetPathLoop", &UnitManager::LuaSetPathLoop},
        {"GetCustomPathLength", &UnitManager::LuaGetCustomPathLength},
        {"AddNodesToCollectionByPosition", &UnitManager::AddNodesToCollectionByPosition},
        {"AddNodesToCollectionByBoundingBox", &UnitManager::AddNodesToCollectionByBoundingBox},
        {"ReversePathPoints", &UnitManager::LuaReversePathPoints},
        {"SetCloneUnitMeshes", &UnitManager::LuaSetCloneUnitMeshes},
        {"DeleteUnit", &UnitManager::LuaDeleteUnit},
        {nullptr, nullptr}};
    return methods;
}

}  // namespace Units
