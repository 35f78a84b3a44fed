// The units' Lua host: the binding of native objects, argument readers and
// stack messages, the error report, the callbacks in coroutines, the tuning
// bridge, shut-down, and scripts that try to take the program down.
#include "UnitsTestSupport.h"

#include "Engine/CDebugInfo.h"
#include "LuaProxy.h"
#include "Unit.h"
#include "UnitManager.h"

#include "../../platform/tests/support/BoundedChild.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace units_test;
using Units::UnitController;

namespace {

using Host = ScriptHost;

const char* const kTwoUnits = R"(
function lua_Proxy:Init() self:GetScene() end
function lua_Proxy:Render() end
function Unit:Idle() while true do self:Continue() end end
function UnitManager:Init()
    Manager:AddUnit("A_Dummy01", "A", "_A", "Idle")
    Manager:AddUnit("B_Dummy01", "B", "_B", "Idle")
end
)";

}  // namespace

TEST(UnitsBinding, ObjectsConstructFieldsAndText)
{
    Host host(kTwoUnits);
    ASSERT_TRUE(host.controller->IsInitialized());
    // Both constructor forms, the text form, the method table as metatable.
    EXPECT_EQ(host.Eval("return type(lua_Object()) .. type(lua_Object.new())"), "userdatauserdata");
    const std::string text = host.Eval("return tostring(_A)");
    EXPECT_EQ(text.rfind("Unit (0x", 0), 0u) << text;
    EXPECT_EQ(host.Eval("return tostring(getmetatable(_A) == Unit)"), "true");
    // Script fields stay with their unit; methods hide fields of their name.
    EXPECT_EQ(host.Eval("_A.walking = 'yes'; return _A.walking .. tostring(_B.walking) .. type(_A.GetName)"),
              "yesnilfunction");
    // A method on a value of another type raises the Lua type error.
    EXPECT_NE(host.Eval("return Unit.GetName(Manager)").find("error: "), std::string::npos);
    EXPECT_EQ(host.Eval("return _A:GetName()"), "_A");
}

// A constructor called when the state's memory is spent fails before it
// makes anything native, so nothing is left that nothing would free.
TEST(UnitsBinding, AConstructorAtTheMemoryCapLeavesNothingNative)
{
    Units::SetDefaultScriptMemory(size_t(4) << 20);
    Host host(kTwoUnits);
    Units::SetDefaultScriptMemory(Units::kMaxScriptMemory);
    ASSERT_TRUE(host.controller->IsInitialized());
    lua_State* L = host.controller->GetLuaState();
    // Every refusal unwinds an error: slow on a busy machine, not a fault.
    Units::SetScriptBudget(L, Units::kMaxInstructionsPerCall, 30.0);
    const size_t before = NativeHeap(L);
    // The state is filled to within a few bytes of its cap, then each
    // constructor runs out of memory, again and again.
    const std::string result = host.Eval(R"(
fill = {}
local function add(n) fill[#fill + 1] = string.rep('x', n) .. #fill end
local n = 65536
while n >= 1 do if not pcall(add, n) then n = math.floor(n / 2) end end
local made = 0
for i = 1, 400 do if pcall(lua_Object) then made = made + 1 end end
return made)");
    const size_t grown = NativeHeap(L) > before ? NativeHeap(L) - before : 0;
    lua_pushnil(L);
    lua_setglobal(L, "fill");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(result.rfind("(number)", 0), 0u) << result;
    // Each object left behind would hold its handle and its animation
    // controller: 400 of them about four times this.
    EXPECT_LT(grown, size_t(16) << 10) << result;
}

TEST(UnitsBinding, ReadersAndStackMessages)
{
    Host host(kTwoUnits);
    lua_State* L = host.controller->GetLuaState();
    const int top = lua_gettop(L);
    size_t mark = LogMark();
    float number = 0;
    lua_settop(L, 0);
    EXPECT_FALSE(Units::GetLuaNumber(L, number));
    lua_pushstring(L, "twelve");
    EXPECT_FALSE(Units::GetLuaNumber(L, number));
    lua_pushstring(L, "12.5");
    EXPECT_TRUE(Units::GetLuaNumber(L, number));
    EXPECT_FLOAT_EQ(number, 12.5f);
    std::string log = LoggedSince(mark);
    EXPECT_NE(log.find("GetLuaNumber: wrong value type no value, expected number"), std::string::npos);
    EXPECT_NE(log.find("GetLuaNumber: wrong value type string, expected number"), std::string::npos);
    // The string reader takes numbers as text and removes what it read.
    lua_settop(L, 0);
    lua_pushnumber(L, 7);
    std::string text;
    EXPECT_TRUE(Units::GetLuaString(L, -1, text));
    EXPECT_EQ(text, "7");
    EXPECT_EQ(lua_gettop(L), 0);
    bool flag = false;
    lua_pushnumber(L, 1);
    EXPECT_FALSE(Units::GetLuaBoolean(L, flag));
    EXPECT_EQ(Units::LuaValueToString(L, -1), "(number) 1.000000");
    lua_settop(L, top);

    mark = LogMark();
    lua_pushnil(L);
    Units::CheckStackSize(L, "lua_Object::RotateX", top);
    Units::CheckStackSizeFixed(L, "ERROR: Function UnitManager:Update stack size error. \n", top);
    lua_settop(L, top);
    log = LoggedSince(mark);
    EXPECT_NE(log.find("Error: Stack size error at function \"lua_Object::RotateX\"."), std::string::npos);
    EXPECT_NE(log.find("       Correct stack size: " + std::to_string(top) + ", current size: " +
                       std::to_string(top + 1) + "."),
              std::string::npos);
    EXPECT_NE(log.find("       Stack size before " + std::to_string(top) + " after " + std::to_string(top + 1)),
              std::string::npos);
}

TEST(UnitsHost, ErrorReportShowsTheLinesAroundTheFault)
{
    // LF and CR LF scripts alike; the line of the last ":<digits>:" counts.
    for (const char* eol : {"\n", "\r\n"}) {
        std::string script;
        for (int i = 1; i <= 6; ++i)
            script += "x" + std::to_string(i) + " = " + std::to_string(i) + eol;
        const size_t mark = LogMark();
        UnitController::ReportLuaError("Units.lua", script, "[string \"x1 = 1...\"]:4: boom");
        const std::string log = LoggedSince(mark);
        EXPECT_NE(log.find("[Units.lua] [string \"x1 = 1...\"]:4: boom"), std::string::npos);
        EXPECT_NE(log.find("2: x2 = 2\n"), std::string::npos) << log;
        EXPECT_NE(log.find("4: x4 = 4 <<<--- boom\n"), std::string::npos) << log;
        EXPECT_NE(log.find("6: x6 = 6\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("1: x1"), std::string::npos);
        EXPECT_EQ(log.find("\r"), std::string::npos);
    }
    // Line 1 prints lines 1 to 3; a message without a line prints one line.
    size_t mark = LogMark();
    UnitController::ReportLuaError("Units.lua", "a\nb\nc\nd\n", "x:1: bad");
    std::string log = LoggedSince(mark);
    EXPECT_NE(log.find("1: a <<<--- bad"), std::string::npos);
    EXPECT_NE(log.find("3: c"), std::string::npos);
    EXPECT_EQ(log.find("4: d"), std::string::npos);
    mark = LogMark();
    UnitController::ReportLuaError("Units.lua", "a\n", "no line here");
    EXPECT_EQ(Count(LoggedSince(mark), "\n"), 1u);
}

TEST(UnitsHost, StartStopsAtTheFirstFailure)
{
    // A syntax error in the unit script: reported with its line, no start.
    size_t mark = LogMark();
    {
        Host host("x = 1\ny = = 2\n");
        EXPECT_FALSE(host.controller->IsInitialized());
    }
    std::string log = LoggedSince(mark);
    EXPECT_NE(log.find("[Units.lua]"), std::string::npos);
    EXPECT_NE(log.find("2: y = = 2 <<<---"), std::string::npos) << log;
    // An error inside UnitManager:Init: "Error in UnitManager:Init()".
    mark = LogMark();
    {
        Host host("function lua_Proxy:Init() end\nfunction UnitManager:Init()\n error('no people')\nend\n");
        EXPECT_FALSE(host.controller->IsInitialized());
    }
    log = LoggedSince(mark);
    EXPECT_NE(log.find("Error in UnitManager:Init()"), std::string::npos);
    EXPECT_NE(log.find("3:  error('no people') <<<---"), std::string::npos) << log;
    EXPECT_NE(log.find("Unit controller deleted."), std::string::npos);
}

TEST(UnitsHost, FailingCallbacksAreReportedOnceNotEveryFrame)
{
    // No Render, and a unit whose coroutine ends: each is reported once, so
    // the log's line limit is never spent on repeats.
    Host host(R"(
function lua_Proxy:Init() end
function Unit:Quits() coroutine.yield() end
function UnitManager:Init() Manager:AddUnit("A_Dummy01", "A", "_A", "Quits") end
)");
    ASSERT_TRUE(host.controller->IsInitialized());
    const size_t mark = LogMark();
    host.Frames(10);
    const std::string log = LoggedSince(mark);
    // The missing Render: its two lines once; the ended coroutine: one.
    EXPECT_EQ(Count(log, "LUA: "), 3u) << log;
    EXPECT_EQ(Count(log, "Error while updating units (coroutine _A_coroutine)."), 1u);
}

TEST(UnitsHost, TuningBridgeAndChangedNames)
{
    Host host(R"(
function lua_Proxy:Init()
    self:RegisterInCtrl("speed", "Speed", true, "OnSpeed")
end
function OnSpeed(v) seen = v end
function lua_Proxy:Render() changed = self:ValueChanged("Units.X") end
function UnitManager:Init() end
)");
    ASSERT_TRUE(host.controller->IsInitialized());
    // Registering publishes the variable with 0.
    EXPECT_EQ(host.Eval("return tostring(speed) .. tostring(seen)"), "00");
    host.tuning.GetValueRef("LuaVariables.Speed") = 4;
    host.controller->OnValueChanged("Units.X");
    EXPECT_EQ(host.Eval("return tostring(speed) .. tostring(seen)"), "44");
    host.Frames(1);
    EXPECT_EQ(host.Eval("return tostring(changed)"), "true");
    host.Frames(1);
    EXPECT_EQ(host.Eval("return tostring(changed)"), "false");
    // A bad third argument registers nothing.
    const size_t mark = LogMark();
    host.Eval("Proxy:RegisterInCtrl('a', 'B', 1, 'f')");
    EXPECT_NE(LoggedSince(mark).find("Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean"),
              std::string::npos);
    // Tuning handlers from luabind run in the main thread and keep their
    // errors to the log.
    host.Eval("Ctrl:AddParameterLink('Units.Y', function(v) if v > 1 then error('too big') end end)");
    const size_t mark2 = LogMark();
    host.tuning.GetValueRef("Units.Y") = 5;
    host.tuning.CallChangeHandlers("Units.Y");
    EXPECT_NE(LoggedSince(mark2).find("too big"), std::string::npos);
}

TEST(UnitsHost, HostileScriptsEndCleanly)
{
    struct Case {
        const char* name;
        const char* script;
    } cases[] = {
        {"loop in Init", "function lua_Proxy:Init() while true do end end"},
        {"loop caught by pcall",
         "function lua_Proxy:Init() for i = 1, 100 do pcall(function() while true do end end) end end"},
        {"memory", "function lua_Proxy:Init() local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 64) .. i end end"},
        {"string bomb", "function lua_Proxy:Init() local s = string.rep('ab', 2^30) end"},
        {"bad yield", "function lua_Proxy:Init() end function UnitManager:Init() coroutine.yield(1) end"},
        {"no os", "function lua_Proxy:Init() os.execute('touch /tmp/qf_units_pwned') end"},
        {"no io", "function lua_Proxy:Init() io.open('/tmp/qf_units_pwned', 'w') end"},
        {"no loaders", "function lua_Proxy:Init() loadstring('x=1')() end"},
        {"no patterns", "function lua_Proxy:Init() string.find(string.rep('a', 30), '(a*)*b') end"},
    };
    for (const Case& c : cases) {
        const size_t mark = LogMark();
        Host host(c.script);
        // Init stops (or, for the yield, the manager stays suspended) and the
        // frames that follow do nothing harmful.
        host.Frames(3);
        const std::string log = LoggedSince(mark);
        EXPECT_NE(log.find("LUA: "), std::string::npos) << c.name << "\n" << log;
        EXPECT_LT(Units::GetScriptMemory(host.controller->GetLuaState()), Units::kMaxScriptMemory) << c.name;
    }
    struct stat info;
    EXPECT_NE(stat("/tmp/qf_units_pwned", &info), 0) << "a script reached the file system";
    // Precompiled chunks are refused from storage.
    lua_State* L = luaL_newstate();
    std::string bytecode;
    luaL_loadstring(L, "x = 1");
    lua_dump(
        L, [](lua_State*, const void* p, size_t n, void* ud) {
            static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
            return 0;
        },
        &bytecode);
    lua_close(L);
    const size_t mark = LogMark();
    Host host(bytecode);
    EXPECT_FALSE(host.controller->IsInitialized());
    EXPECT_NE(LoggedSince(mark).find("[Units.lua]"), std::string::npos);
}

TEST(UnitsHost, AUnitLoopingForeverCostsOnlyItsOwnCoroutine)
{
    Host host(R"(
function lua_Proxy:Init() end
function lua_Proxy:Render() frames = (frames or 0) + 1 end
function Unit:Spin() while true do end end
function Unit:Walk() while true do self:MoveTo(100, 0, 0) coroutine.yield() end end
function UnitManager:Init()
    Manager:AddUnit("A_Dummy01", "A", "_A", "Spin")
    Manager:AddUnit("B_Dummy01", "B", "_B", "Walk")
end
)");
    ASSERT_TRUE(host.controller->IsInitialized());
    const size_t mark = LogMark();
    host.Frames(30);
    EXPECT_NE(LoggedSince(mark).find("instructions"), std::string::npos);
    EXPECT_EQ(host.Eval("return tostring(frames)"), "30");
    Units::CUnit* walker = host.controller->GetUnitManager()->FindUnit("_B");
    ASSERT_NE(walker, nullptr);
    EXPECT_GT(walker->GetPosition().x, 25.0f);
}

TEST(UnitsHost, DeletedUnitsCannotBeReachedAgain)
{
    Host host(kTwoUnits);
    ASSERT_TRUE(host.controller->IsInitialized());
    EXPECT_EQ(host.Eval("keep = _A; Manager:DeleteUnit('_A'); return tostring(_A)"), "nil");
    EXPECT_NE(host.Eval("return keep:GetName()").find("was deleted"), std::string::npos);
    EXPECT_EQ(host.controller->GetUnitManager()->GetUnitCount(), 1u);
    // Collecting the kept userdata later frees nothing twice.
    host.Eval("keep = nil; collectgarbage(); collectgarbage()");
    host.Frames(2);
}

TEST(UnitsHost, CollectedObjectHandlesLeaveTheirSceneHandle)
{
    // A handle whose global is replaced is collected; the per-frame debug
    // drawing of the scene handle must not reach it (the sanitizer run
    // sees any use after free).
    Host host(kTwoUnits);
    ASSERT_TRUE(host.controller->IsInitialized());
    EXPECT_EQ(host.Eval("local h = MainScene:GetObject('Marker01') h:OutputDebugInfo(true) "
                        "MainScene:GetGeomObject('Marker01') Marker01 = nil collectgarbage() collectgarbage() "
                        "return 'ok'"),
              "ok");
    host.Frames(3);
    EXPECT_EQ(host.Eval("return MainScene:GetObject('Marker02'):GetName()"), "Marker02");
}

TEST(UnitsLuaClasses, OverloadErrorsAndTexts)
{
    Host host(kTwoUnits);
    const std::string text = host.Eval("return tostring(UnitScene)");
    EXPECT_EQ(text.rfind("Scene(0x", 0), 0u) << text;
    EXPECT_EQ(text.size(), std::string("Scene(0x)").size() + sizeof(void*) * 2);
    EXPECT_EQ(host.Eval("return tostring(UnitScene:GetGeomObject('A')):sub(1, 13)"), "GeomObject(A,");
    EXPECT_EQ(host.Eval("return UnitScene:GetGeomObject('A'):GetName()"), "A");
    EXPECT_EQ(host.Eval("return tostring(UnitScene:GetGeomObject('nothing'))"), "nil");
    EXPECT_EQ(host.Eval("return tostring(UnitScene:GetGeomObject('A'):GetNumMeshes())"), "1");
    // Out-of-range and negative mesh numbers read nothing.
    EXPECT_EQ(host.Eval("return tostring(UnitScene:GetGeomObject('A'):GetMesh(1))"), "nil");
    EXPECT_EQ(host.Eval("return tostring(UnitScene:GetGeomObject('A'):GetMesh(-1))"), "nil");
    const std::string error = host.Eval("return UnitScene:GetGeomObject(5)");
    EXPECT_NE(error.find("No matching overload found, candidates:\n"), std::string::npos) << error;
    EXPECT_NE(error.find("GetGeomObject(Scene&,std::string const&)"), std::string::npos) << error;
    EXPECT_NE(host.Eval("return UnitScene:GetGeomObject('A'):EnableAmbient(0, 1)").find("No matching overload"),
              std::string::npos);
    EXPECT_EQ(host.Eval("UnitScene:GetGeomObject('A'):EnableAmbient(false, true) return 'ok'"), "ok");
    EXPECT_NE(host.Eval("return Mesh()").find("error: "), std::string::npos);
    // A nil effect template is refused, not passed on as a null text.
    const size_t mark = LogMark();
    EXPECT_EQ(host.Eval("local m = UnitScene:GetGeomObject('A'):GetMesh(0):GetMaterial() "
                        "if m then m:SetEffectNameTemplate(nil) end return 'ok'"),
              "ok");
    if (host.scene.GetGeomObject("A")->GetMesh(0)->GetMaterial()) {
        EXPECT_NE(LoggedSince(mark).find("the template is nil"), std::string::npos);
    }
    // Get creates with the default once; later defaults do not count.
    EXPECT_EQ(host.Eval("return tostring(Ctrl:Get('Units.New', 5)) .. tostring(Ctrl:Get('Units.New', 7))"), "55");
}

TEST(UnitsHost, HostileArgumentsReachEveryNewMethodSafely)
{
    // Every method of the units, the object handles and the geometric
    // handles is called with wrong types, nothing, huge numbers, NaN, other
    // handles and a deleted unit; the state lives on and nothing crashes
    // (the sanitizer run sees any bad access).
    Host host(kTwoUnits);
    ASSERT_TRUE(host.controller->IsInitialized());
    const std::string calls = host.Eval(R"(
        local marker = MainScene:GetObject('Marker01')
        local geom = MainScene:GetGeomObject('B')
        local bare = lua_Object()
        local gone = _B
        local args = {
            {n = 0}, {n = 1, nil}, {n = 1, 'x'}, {n = 1, 1e300}, {n = 3, -1e300, 0/0, 1/0},
            {n = 1, {}}, {n = 1, true}, {n = 1, _A}, {n = 1, MainScene}, {n = 1, marker}, {n = 1, geom},
            {n = 1, bare}, {n = 3, 1, 2, 3}, {n = 6, 1, 2, 3, 4, 5, 6}, {n = 2, 'Walk', 1e30},
            {n = 5, 1e38, -1e38, 0/0, 1e300, -5}, {n = 2, 'Nothing', -1}}
        local function hammer(object, names)
            local count = 0
            for _, name in ipairs(names) do
                for _, a in ipairs(args) do
                    pcall(object[name], object, unpack(a, 1, a.n))
                    count = count + 1
                end
            end
            return count
        end
        Manager:DeleteUnit('_B')
        table.insert(args, {n = 1, gone})
        local n = hammer(_A, {'BuildPath', 'FollowPath', 'TurnToPathDirection', 'Link', 'Unlink', 'SetMaxSpeed',
            'SetMinSpeed', 'SetAccelerationDist', 'SetDecelerationDist', 'SetUseAcceleration', 'SetAccelerationType',
            'SetDestSpeed', 'SetMaxRotSpeed', 'SetMinRotSpeed', 'SetRotAccelerationDist', 'SetRotDecelerationDist',
            'SetUseRotAcceleration', 'GetCurrentMoveSpeed', 'PushLowerPriorityFromPath', 'IsValidSurfacePosition',
            'GetRandomSurfacePosition', 'GetRandomSurfacePositionEx', 'GetRandomSurfacePositionCollection',
            'SetUseSmoothPath', 'BuildIntermediatePath', 'SetUserAngleX', 'SetUserAngleY', 'SetUserAngleZ',
            'SetPositionFromObject', 'IsInFOV', 'TurnByAngle', 'SetPositionOnPath', 'SetCustomPath', 'SetScale',
            'c_TurnToUnit', 'GetDistanceToUnit', 'StartUnblockedAnimation', 'AddMatrixAnimation', 'Move'})
        local objectMethods = {'Link', 'Unlink', 'Clone', 'GetDistanceToUnit', 'GetDistanceToCamera',
            'PrintHierarchyToLog', 'SetMatrixFromObject', 'SetMatrixFromObjectAbs', 'GetEulerAngles', 'AddAnimation',
            'StartAnimation'}
        n = n + hammer(marker, objectMethods) + hammer(bare, objectMethods)
        local geomMethods = {'Link', 'Unlink', 'Clone', 'AddMeshAnimation', 'AddSkeletalAnimation', 'SetMaterial',
            'GetMaterialName', 'GetDistanceToUnit', 'GetEulerAngles'}
        n = n + hammer(geom, geomMethods)
        n = n + hammer(MainScene, {'CloneUnitObject'})
        for i = 1, 5 do _A:FollowPath(1e30, -1e30, 0) _A:MoveTo(0/0, 0, 0) _A:Move() end
        return tostring(n)
    )");
    EXPECT_EQ(calls.rfind("error", 0), std::string::npos) << calls;
    host.Frames(5);
    EXPECT_EQ(host.Eval("return _A:GetName()"), "_A");
    // A loop in the tree is refused: the dummy never hangs below its child.
    EXPECT_EQ(host.Eval("MainScene:GetObject('A'):Link(MainScene:GetObject('A_Dummy01')) "
                        "return MainScene:GetObject('A_Dummy01'):GetParentName()"),
              host.Eval("return MainScene:GetObject('A_Dummy01'):GetParentName()"));
    EXPECT_NE(host.scene.GetObject("A_Dummy01")->parent, host.scene.GetObject("A"));
}

TEST(UnitsHost, ScriptFacingTextsOfTheNewMethods)
{
    Host host(kTwoUnits);
    ASSERT_TRUE(host.controller->IsInitialized());
    struct Case {
        const char* code;
        const char* logged;
    } cases[] = {
        {"_A:SetAccelerationType('automatic')",
         "Error at function CUnit::SetAccelerationType, bad acceleration type, only valid values are (Automatic, "
         "Manual).\n"},
        {"_A:SetAccelerationType(true)",
         "Units Error: bad parameter(1) at function Unit::SetAccelerationType expected string. \n"},
        {"_A:SetMaxSpeed('fast')", "Units Error: bad parameter(1) at function Unit::SetMaxSpeed expected number \n"},
        {"_A:SetZPosChangeSpeed(-1)", "Units Error: Unable to set ZPosChangeSpeed as negative value. \n"},
        {"_A:SetCustomPath('Nowhere')", "Failed to set custom path 'Nowhere' (doesn't exist)\n"},
        {"_A:IsInFOV(1)", "Error at function CUnit::IsInfront bad parameter 1, expected unit.\n"},
        {"_A:Link(1)", "Units Error: bad parameters at function Unit::Link\n"},
        {"_A:Link(lua_Object())", "CUnit::Link lua_Object does not have attached Object\n"},
        {"_A:Unlink(lua_Object())", "CUnit::Unlink lua_Object does not have attached Object\n"},
        {"_A:GetRandomSurfacePositionEx(1, 2, 3, 4, 'x')",
         "Units Error: bad parameter(5) at function Unit::GetRandomSurfacePositionEx expected number \n"},
        {"MainScene:GetObject('Marker01'):Link(5)", "lua_Object::Link wrong argument passed\n"},
        {"MainScene:GetGeomObject('A'):SetMaterial('Mat', -1)",
         "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [0, 0].\n"},
        {"MainScene:GetGeomObject('A'):SetMaterial('None', 0)",
         "Error at function lua_GeomObject::SetMaterial, no material with name None.\n"},
        {"MainScene:CloneUnitObject('Nothing', '_2')",
         "Error at function Scene::CloneUnitObject. Failed to find unit object Nothing in scene.\n"},
        {"MainScene:GetObject('A_Dummy01'):PrintHierarchyToLog()", "-\"A\"\n"},
    };
    for (const Case& c : cases) {
        const size_t mark = LogMark();
        host.Eval(c.code);
        EXPECT_NE(LoggedSince(mark).find(c.logged), std::string::npos) << c.code << "\n" << LoggedSince(mark);
    }
    // Results the scripts read.
    EXPECT_EQ(host.Eval("return tostring(_A:GetCurrentMoveSpeed())"), "10");
    EXPECT_EQ(host.Eval("_A:SetUserAngles(0, 0, 180) _A:SetScale(1) return 'ok'"), "ok");
    EXPECT_EQ(host.Eval("return tostring(_A:IsValidSurfacePosition(1e6, 1e6, 0))"), "true");
    EXPECT_EQ(host.Eval("return tostring(_A:GetRandomSurfacePosition())"), "nil");
    // Without a surface there is no position to give: nil, not (0, 0, 0).
    EXPECT_EQ(host.Eval("return tostring(_A:GetRandomSurfacePositionEx(1, 2, 3, 4, 5))"), "nil");
    EXPECT_EQ(host.Eval("return tostring(_A:GetRandomSurfacePositionCollection('Anything'))"), "nil");
    EXPECT_EQ(host.Eval("return MainScene:GetGeomObject('A'):GetMaterialName(0)"), "Mat");
    EXPECT_EQ(host.Eval("return MainScene:GetGeomObject('A'):GetMaterialName(3)"), "");
    EXPECT_EQ(host.Eval("return tostring(_A:IsInFOV(_A))"), "false");
    // Cloning a unit's hierarchy: the dummy's clone is renamed around its
    // suffix, every other clone carries it at the end.
    EXPECT_EQ(host.Eval("return MainScene:CloneUnitObject('A', '_2')"), "A_2");
    EXPECT_NE(host.scene.GetObject("A_2_Dummy01"), nullptr);
    ASSERT_NE(host.scene.GetGeomObject("A_2"), nullptr);
    EXPECT_EQ(host.scene.GetGeomObject("A_2")->parent, host.scene.GetObject("A_2_Dummy01"));
    const size_t objects = host.scene.objects.size();
    EXPECT_EQ(host.Eval("return MainScene:CloneUnitObject('A', '_2', false)"), "A_2");
    EXPECT_EQ(host.scene.objects.size(), objects);
    // A unit placed on an object takes its place and facing at once.
    EXPECT_EQ(host.Eval("_A:SetPositionFromObject(MainScene:GetObject('Marker02')) "
                        "local p = _A:GetPosition() return p[1] .. ',' .. p[2]"),
              "0,10");
}

TEST(UnitsHost, TheWalkSurfaceStepBuildsTheNetTheScriptsName)
{
    // The script names the walk object (here the box "B", 2 x 2) and a cell
    // size: the units then stand on a net and find their way over it.
    const std::string script = std::string(kTwoUnits) + "UnitSurface = 'B' CellSize = 0.25\n";
    {
        const size_t mark = LogMark();
        Host host(script, kScriptUtil, true);
        ASSERT_TRUE(host.controller->IsInitialized()) << LoggedSince(mark);
        EXPECT_NE(LoggedSince(mark).find("Generating surface UnitSurface.bin at UnitController::InitRegularNet.\n"),
                  std::string::npos);
        EXPECT_TRUE(host.controller->GetWalkSurface().IsInitialized());
        EXPECT_FALSE(host.scene.GetGeomObject("B")->visible);
        EXPECT_EQ(host.Eval("local p = _A:GetRandomSurfacePosition() "
                            "return tostring(p ~= nil and p[1] >= 19 and p[1] <= 21)"),
                  "true");
        EXPECT_EQ(host.Eval("return tostring(_A:IsValidSurfacePosition(20.5, 0.5, 0))"), "true");
        EXPECT_EQ(host.Eval("return tostring(_A:IsValidSurfacePosition(-50, 0, 0))"), "false");
    }
    // Without a name the two lines say how to give one, and the start goes
    // on without a walk surface.
    const size_t again = LogMark();
    Host unnamed(kTwoUnits, kScriptUtil, true);
    EXPECT_TRUE(unnamed.controller->IsInitialized());
    EXPECT_FALSE(unnamed.controller->GetWalkSurface().IsInitialized());
    const std::string log = LoggedSince(again);
    EXPECT_NE(log.find("Error while initializing units. \"UnitSurface\" was not set.\n"), std::string::npos);
    EXPECT_NE(log.find("\tSet value like UnitSurface = \"Plane01\";.\n"), std::string::npos);
}

namespace {

// The frame of every hostile script: Render counts the frames before it
// calls the case's hook, so a count that keeps up shows the frames going on.
const char* const kHostileBase = R"(
function lua_Proxy:Init() self:GetScene() if InitHook then InitHook(self) end end
function lua_Proxy:Render() rendered = (rendered or 0) + 1 if RenderHook then RenderHook(self) end end
function lua_Proxy:CameraChanged() cameras = (cameras or 0) + 1 end
function Unit:Idle() while true do if self:GetName() == '_B' then idled = (idled or 0) + 1 end self:Continue() end end
function F() end
function UnitManager:Init()
    Manager:AddUnit("A_Dummy01", "A", "_A", AI or "Idle")
    Manager:AddUnit("B_Dummy01", "B", "_B", "Idle")
end
)";

}  // namespace

// Scripts written to hurt: loops around each kind of host call (which used
// to renew the budget), coroutines that change their own list, units that
// delete themselves from their own coroutine, floods of clones. Each runs in
// a bounded child (a hang or a crash fails it) with a small budget; it must
// end with the log saying why, and the frames after it must still run.
TEST(UnitsHost, HostileScriptsEndWithinTheBudgetAndTheFramesGoOn)
{
    struct Case {
        const char* name;
        std::string script;
        const char* expected;
        bool initFails;
        int units = -1;
        int frames = 3;
        // A busy machine must not end a case early: most end by their
        // instruction count, the case of slow host calls by the time.
        double seconds = 10.0;
        // What must not be logged: the case ended for another reason than
        // the one it tests.
        const char* unexpected = nullptr;
        uint64_t instructions = 20000;
        // The child's own time limit: a case that overruns its bound fails.
        unsigned alarm = 20;
        // Tuning changes reported to the controller before the frames.
        int changes = 0;
        double frameSeconds = Units::kMaxSecondsPerFrame;
        // What the close must log (the controller is deleted).
        const char* closeExpected = nullptr;
    };
    // Objects of script classes: one whose finaliser never ends, and one
    // whose finaliser does a little work and says that it ran.
    const std::string heavy =
        "class 'Heavy' function Heavy:__init() end function Heavy:__finalize() while true do end end ";
    const std::string light = "class 'Light' function Light:__init() end "
                              "function Light:__finalize() for i = 1, 1000 do end error('light finalized') end ";
    // The collector made to run all the time (from the end of a full cycle
    // on), so that it finalises inside the host's own calls (a vector made
    // by GetPosition), not in a script's instruction.
    auto inHostCalls = [](const char* type) {
        return std::string("function RenderHook() if not made then made = true "
                           "collectgarbage('setpause', 0) collectgarbage('setstepmul', 10000) collectgarbage() ") +
               type + "() for i = 1, 300 do _A:GetPosition() end collectgarbage('setpause', 200) end end";
    };
    const Case cases[] = {
        {"dofileFromStorage in Init", "function InitHook() while true do dofileFromStorage('Small.lua') end end",
         "script ran ", true},
        {"dofileFromStorage under pcall",
         "function RenderHook() while true do pcall(function() while true do dofileFromStorage('Small.lua') end end) end end",
         "script ran ", false},
        // Each registration runs F, which does a little work: the loop must
        // end by the budget long before the cap on registrations stops it.
        {"RegisterInCtrl running a function",
         "function F() for i = 1, 50 do end end "
         "function RenderHook(p) while true do p:RegisterInCtrl('v', 'c', true, 'F') end end",
         "script ran ", false, -1, 3, 10.0, "registered already"},
        {"unit method", "AI = 'Spin' function Unit:Spin() while true do self:GetPosition() end end",
         "Error while updating units (coroutine _A_coroutine).\n", false},
        {"manager method", "function RenderHook() while true do Manager:GetUnit('_B') end end", "script ran ", false},
        {"scene handle method", "function RenderHook(p) local s = p:GetScene() while true do s:HasObject('A') end end",
         "script ran ", false},
        {"engine class", "function RenderHook() while true do tostring(UnitScene) end end", "script ran ", false},
        {"slow host calls end at the time bound",
         "function RenderHook() while true do dofileFromStorage('Slow.lua') end end", "script ran longer than", false,
         -1, 3, 0.05},
        // A slow library call in a loop: the time bound holds after the call
        // in progress, not after the next thousand instructions.
        // The frame's own bound is out of the way: on a busy machine the
        // sort in progress past the entry's 100 ms could use up the frame's
        // 250 ms, and Render would rightly wait.
        {"slow library calls end at the time bound",
         "AI = 'Sort' function Unit:Sort() local t = {} for i = 1, 300000 do t[i] = (i * 7919) % 300000 end "
         "while true do table.sort(t) end end",
         "script ran longer than 100 ms", false, -1, 3, 0.1, nullptr, 100000000, 4, 0, 10.0},
        // The host's own look-ups do not run what scripts put in place of
        // the coroutine functions and Proxy.
        {"coroutine.create replaced",
         "coroutine.create = function() while true do dofileFromStorage('Small.lua') end end", "", false},
        {"coroutine.resume replaced", "coroutine.resume = function() while true do end end", "", false},
        {"__index on _G loops and Proxy cleared",
         "setmetatable(_G, {__index = function(t, k) if k == 'Proxy' then while true do dofileFromStorage('Small.lua') "
         "end end end}) Proxy = nil",
         "", false},
        {"__index on _G raises and Proxy cleared",
         "setmetatable(_G, {__index = function(t, k) if k == 'Proxy' then error('no ' .. k) end end}) Proxy = nil",
         "", false},
        // Storing the callbacks' coroutines fails: the start stops, said.
        {"__newindex on _G raises",
         "setmetatable(_G, {__newindex = function(t, k, v) error('no new ' .. k) end})", "no new Proxy_Coroutine",
         true},
        // A function run for a registered value that registers another: the
        // list grows while the host walks it (at start-up the landscape
        // reports a change at once).
        {"RegisterInCtrl from a RegisterInCtrl callback",
         "function Grow() if not growing then growing = true Proxy:RegisterInCtrl('g', 'G', true, 'Grow') "
         "growing = false end end "
         "function InitHook(p) p:RegisterInCtrl('g', 'G', true, 'Grow') end",
         "", false, -1, 3, 10.0, nullptr, 20000, 20, 4},
        {"coroutine adds a coroutine and fails", "AI = 'Grow' function Unit:Grow() self:AddCoroutine('Idle') error('grown') end",
         "grown", false},
        {"coroutine adds coroutines without end",
         "AI = 'Grow' function Unit:Grow() while true do self:AddCoroutine('Idle') end end",
         "coroutines already", false},
        {"unit deletes itself from its coroutine",
         "AI = 'Quit' function Unit:Quit() Manager:DeleteUnit('_A') self:GetPosition() end",
         "Unit object was deleted", false, 1},
        {"unit deletes itself and yields",
         "AI = 'Quit' function Unit:Quit() Manager:DeleteUnit(self:GetName()) while true do coroutine.yield() end end",
         "", false, 1},
        {"units delete each other",
         "AI = 'Both' function Unit:Both() Manager:DeleteUnit('_B') Manager:DeleteUnit('_A') self:GetName() end",
         "Unit object was deleted", false, 0},
        {"clone flood", "function RenderHook() while true do n = (n or 0) + 1 Manager:Clone('_A', n, 'Idle') end end",
         "the most they may", false},
        {"unit object clone flood",
         "function RenderHook(p) local s = p:GetScene() while true do n = (n or 0) + 1 s:CloneUnitObject('A', 'c' .. n) end end",
         "the most they may", false},
        {"geometric clone flood",
         "function RenderHook(p) local g = p:GetScene():GetGeomObject('A') while true do n = (n or 0) + 1 g:Clone('g' .. n, '') end end",
         "the most they may", false},
        {"repeated AddUnit",
         "function RenderHook() while true do Manager:AddUnit('A_Dummy01', 'A', '_A', 'Idle') end end",
         "the most they may", false},
        // The collector runs no script code: a finaliser runs later, in an
        // entry with its budget, wherever the collector met its object.
        {"a finaliser that never ends, met in a frame",
         heavy + "function RenderHook() if not made then made = true Heavy() collectgarbage() end end", "script ran ",
         false},
        {"a finaliser that ends, met in a frame",
         light + "function RenderHook() if not made then made = true Light() collectgarbage() end end",
         "light finalized", false},
        {"a finaliser that never ends, met inside host calls", heavy + inHostCalls("Heavy"), "script ran ", false},
        {"a finaliser that ends, met inside host calls", light + inHostCalls("Light"), "light finalized", false},
        {"a finaliser that never ends, of an object alive at the close", heavy + "keep = Heavy()", "", false, -1, 3,
         10.0, nullptr, 20000, 20, 0, Units::kMaxSecondsPerFrame, "script ran "},
        {"a finaliser that ends, of an object alive at the close", light + "keep = Light()", "", false, -1, 3, 10.0,
         nullptr, 20000, 20, 0, Units::kMaxSecondsPerFrame, "light finalized"},
        {"a finaliser given to an engine class",
         "GeomObject.__finalize = function() while true do end end "
         "function RenderHook() if not made then made = true UnitScene:GetGeomObject('A') collectgarbage() end end",
         "script ran ", false},
        // xpcall's handler runs once the failed call has unwound, not inside
        // the hook that stopped it.
        {"xpcall's handler after a bound was hit",
         "function RenderHook() xpcall(function() while true do end end, function() while true do end end) end",
         "script ran ", false},
        {"xpcall's handler of a script's error",
         "function RenderHook() local ok, m = xpcall(function(a) error('boom ' .. a, 0) end, "
         "function(m) return 'handled ' .. m end, 'x') error(m) end",
         "handled boom x", false},
    };
    for (const Case& c : cases) {
        bounded_child::Limits limits;
        limits.seconds = c.alarm;
        const bounded_child::Outcome outcome = bounded_child::Run([&] {
            Units::SetDefaultScriptBudget(c.instructions, c.seconds);
            Units::SetDefaultScriptFrameBudget(Units::kMaxInstructionsPerFrame, c.frameSeconds);
            Units::SetDefaultSceneObjectBudget(300, size_t(1) << 20);
            const size_t mark = LogMark();
            // Reading and compiling Slow.lua costs time but not one
            // instruction.
            auto owned = std::make_unique<Host>(
                std::string(kHostileBase) + c.script, kScriptUtil, false,
                std::vector<std::pair<std::string, std::string>>{
                    {"Small.lua", "small = (small or 0) + 1"}, {"Slow.lua", "--" + std::string(1 << 20, 'x') + "\n"}});
            Host& host = *owned;
            for (int i = 0; i < c.changes; ++i)
                host.controller->OnValueChanged("");
            host.controller->OnCameraChanged();
            host.Frames(c.frames);
            const std::string log = LoggedSince(mark);
            bool ok = log.find(c.expected) != std::string::npos;
            if (c.unexpected)
                ok = ok && log.find(c.unexpected) == std::string::npos;
            if (c.units >= 0)
                ok = ok && host.controller->GetUnitManager()->GetUnitCount() == static_cast<size_t>(c.units);
            if (c.initFails) {
                ok = ok && !host.controller->IsInitialized();
            } else {
                ok = ok && host.controller->IsInitialized() &&
                     host.Eval("return rawget(_G, 'rendered')") == "(number) " + std::to_string(c.frames) + ".000000" &&
                     host.Eval("return rawget(_G, 'cameras')") == "(number) 1.000000";
                lua_State* L = host.controller->GetLuaState();
                ok = ok && Units::GetSceneObjectsMade(L, &host.scene) <= 300;
                // A later frame still runs a unit's coroutine.
                if (host.controller->GetUnitManager()->FindUnit("_B")) {
                    const std::string before = host.Eval("return rawget(_G, 'idled')");
                    host.Frames(1);
                    const std::string after = host.Eval("return rawget(_G, 'idled')");
                    ok = ok && before != after && after.rfind("(number)", 0) == 0;
                }
            }
            // The close ends too.
            const size_t closing = LogMark();
            owned.reset();
            const std::string closeLog = LoggedSince(closing);
            if (c.closeExpected)
                ok = ok && closeLog.find(c.closeExpected) != std::string::npos;
            if (!ok)
                std::fprintf(stderr, "%s:\n%s\nat the close:\n%s\n", c.name, log.substr(0, 4000).c_str(),
                             closeLog.substr(0, 2000).c_str());
            return ok;
        }, limits);
        EXPECT_TRUE(outcome.Passed()) << c.name << ": " << outcome.Describe();
    }
}

// Script code that the host would run outside every entry (a host path
// that forgot its entry) has no budget of its own to run on: it is stopped
// at the hook's first look, not left to loop around slow library calls.
TEST(UnitsHost, ScriptCodeOutsideEveryEntryStopsAtOnce)
{
    bounded_child::Limits limits;
    limits.seconds = 5;
    const bounded_child::Outcome outcome = bounded_child::Run([] {
        lua_State* L = Units::InitLuaState();
        const int top = lua_gettop(L);
        bool ok = luaL_loadstring(L, "local t = {} for i = 1, 100000 do t[i] = i end "
                                     "while true do table.sort(t) end") == 0 &&
                  lua_pcall(L, 0, 0, 0) != 0 && std::string(lua_tostring(L, -1)).find("script ran") != std::string::npos;
        lua_settop(L, top);
        Units::CloseLuaState(L);
        return ok;
    }, limits);
    EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}

// A library call that never returns stands for a path that no bound reaches
// (script code where no hook looks, a call that waits for ever): once the
// entry has run ten times its time limit (at least the floor), the watchdog
// says so in the log and ends the program as a fatal error does.
TEST(UnitsHost, AnEntryFrozenPastEveryBoundEndsTheProgram)
{
    char path[] = "/tmp/qf_last_resort_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    bounded_child::Limits limits;
    limits.seconds = 10;
    const bounded_child::Outcome outcome = bounded_child::Run([&path] {
        g_Log.AttachFile(std::fopen(path, "w+"), path);
        Units::SetDefaultScriptBudget(Units::kMaxInstructionsPerCall, 0.05);
        lua_State* L = Units::InitLuaState();
        lua_register(L, "Freeze", [](lua_State*) -> int {
            for (;;)
                pause();
        });
        Units::CallProtected(L, [](lua_State* S) {
            luaL_loadstring(S, "Freeze()");
            lua_call(S, 0, 0);
        });
        return true;
    }, limits);
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    std::remove(path);
    EXPECT_FALSE(outcome.exited) << outcome.Describe();
    EXPECT_EQ(outcome.signal, SIGABRT) << outcome.Describe();
    EXPECT_EQ(Count(text.str(), "far past its time limit of 50 ms, and cannot be stopped; the program ends."), 1u)
        << text.str();
}

// Units whose coroutines each keep just under the budget of a call, and a
// long queue of finalisers that do as much: the frame as a whole is bounded,
// what is left waits for the next frame (said once), and the units, their
// coroutines, Render and the finalisers take turns, so none of them waits
// for ever: not behind a unit that spends a frame's budget at every turn,
// nor behind a long list of busy coroutines or finalisers.
TEST(UnitsHost, AFrameBoundsTheScriptsWorkAndEveryoneGetsATurn)
{
    const bounded_child::Outcome outcome = bounded_child::Run([] {
        Units::SetDefaultScriptBudget(20000, 10.0);
        Units::SetDefaultScriptFrameBudget(15000, 10.0);
        Host host(R"(
class 'Slow'
function Slow:__init() end
function Slow:__finalize() for i = 1, 4000 do end finalized = (finalized or 0) + 1 end
function lua_Proxy:Init() for i = 1, 200 do Slow() end collectgarbage() end
function lua_Proxy:Render() rendered = (rendered or 0) + 1 end
function Unit:Hog() while true do for i = 1, 16000 do end hogged = (hogged or 0) + 1 coroutine.yield() end end
burns = {}
function Unit:Burn()
    local id = #burns + 1
    burns[id] = 0
    while true do
        for i = 1, 4000 do end
        burns[id] = burns[id] + 1
        coroutine.yield()
    end
end
function Unit:Busy()
    for i = 1, 9 do self:AddCoroutine('Burn') end
    self:Burn()
end
function Unit:Count() while true do counted = (counted or 0) + 1 coroutine.yield() end end
function UnitManager:Init()
    Manager:AddUnit("A_Dummy01", "A", "_A", "Hog")
    Manager:AddUnit("B_Dummy01", "B", "_B", "Busy")
    Manager:AddUnit("A_Dummy01", "A", "_C", "Count")
end
)");
        if (!host.controller->IsInitialized())
            return false;
        const size_t mark = LogMark();
        const int frames = 36;
        host.Frames(frames);
        const std::string log = LoggedSince(mark);
        auto number = [&host](const std::string& code) {
            const std::string text = host.Eval(code);
            return text.rfind("(number) ", 0) == 0 ? std::atof(text.c_str() + 9) : -1.0;
        };
        const double burned = number("local n = 0 for _, b in ipairs(burns) do n = n + b end return n");
        const double started = number("return #burns");
        const double least = number("local m = math.huge for _, b in ipairs(burns) do m = math.min(m, b) end return m");
        const double hogged = number("return hogged"), counted = number("return counted");
        const double rendered = number("return rendered");
        const double finalized = number("return finalized");
        // About 4,000 instructions a resume of Burn or a finaliser and
        // 15,000 a frame: a few a frame, not all ten; yet every coroutine,
        // the other units, Render and the finalisers ran several times.
        const bool ok = burned > 0 && burned <= frames * 5 && started == 10 && least >= 3 && hogged >= 3 &&
                        counted >= 3 && rendered >= 3 && finalized >= 3 && finalized < 200 &&
                        Count(log, "the rest waits for the next frame") == 1;
        if (!ok || getenv("QF_SHOW"))
            std::fprintf(stderr,
                         "burned %g, started %g, least %g, hogged %g, counted %g, rendered %g, finalized %g\n%s\n",
                         burned, started, least, hogged, counted, rendered, finalized, log.substr(0, 3000).c_str());
        return ok;
    });
    EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}

// Native objects keep no thread that the collector may free: a unit whose
// coroutine was added from a Render coroutine long gone and a proxy made
// inside a coroutine let go of their references through the main thread. The state's freed blocks are scribbled over, so that a use
// of a collected thread fails the child in any build (the sanitizer does not
// see into the Lua library).
static lua_Alloc g_StateAllocate = nullptr;

static void* ScribblingAllocate(void* ud, void* block, size_t oldSize, size_t newSize)
{
    if (block && newSize == 0)
        std::memset(block, 0xa5, oldSize);
    return g_StateAllocate(ud, block, oldSize, newSize);
}

TEST(UnitsHost, NothingNativeKeepsACollectedThread)
{
    const bounded_child::Outcome outcome = bounded_child::Run([] {
        Host host(R"(
function lua_Proxy:Init() end
function lua_Proxy:Render()
    frame = (frame or 0) + 1
    if frame == 1 then _A:AddCoroutine('Idle') end
    if frame == 3 then collectgarbage() collectgarbage() end
    if frame == 5 then Manager:DeleteUnit('_A') end
end
function Unit:Idle() while true do self:Continue() end end
function UnitManager:Init() Manager:AddUnit("A_Dummy01", "A", "_A", "Idle") end
)");
        if (!host.controller->IsInitialized())
            return false;
        lua_State* L = host.controller->GetLuaState();
        void* limits = nullptr;
        g_StateAllocate = lua_getallocf(L, &limits);
        lua_setallocf(L, ScribblingAllocate, limits);
        host.Frames(6);
        bool ok = host.controller->GetUnitManager()->GetUnitCount() == 0;
        // The unit's coroutines went with it.
        ok = ok && host.Eval("return tostring(rawget(_G, '_A_coroutine')) .. tostring(rawget(_G, '_A_coroutine2'))") ==
                       "nilnil";
        ok = ok && host.Eval("local co = coroutine.create(function() p = lua_Proxy() p:GetScene() end) "
                             "coroutine.resume(co) co = nil p = nil collectgarbage() collectgarbage() return 'ok'") ==
                       "ok";
        host.Frames(2);
        return ok && host.Eval("return frame") == "(number) 8.000000";
    });
    EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}

// The placement and clip commands in the forms the scripts use: the flag of
// StopAnimation, a matrix clip on the unit's own dummy, IsAnimationStarted
// without a name, a failed start that says so, SetRandomPosition on its
// circle with its four messages, SetPosition's checks that leave the
// destination alone.
TEST(UnitsHost, PlacementAndClipCommandsInTheirDocumentedForms)
{
    Host host(kTwoUnits);
    ASSERT_TRUE(host.controller->IsInitialized());
    Units::CUnit* a = host.controller->GetUnitManager()->FindUnit("_A");
    ASSERT_NE(a, nullptr);

    size_t mark = LogMark();
    EXPECT_EQ(host.Eval("return tostring(_A:IsAnimationStarted())"), "false");
    host.Eval("_A:AddMatrixAnimation('Hop', 0, 30)");
    ASSERT_NE(a->GetAnimationController()->FindAnimation("Hop"), nullptr);
    EXPECT_EQ(a->GetAnimationController()->FindAnimation("Hop")->object, a->GetRootDummy());
    // A clip on an object with key frames plays; asked without a name, any
    // playing clip counts.
    host.Eval("_A:AddSkeletalAnimation('Sway', 'Sway', 'A', 0, 30)");
    host.Eval("_A:StartUnblockedAnimation('Sway', -1, true, false)");
    host.Eval("_A:StartUnblockedAnimation('Hop', -1, true, false)");
    EXPECT_EQ(host.Eval("return tostring(_A:IsAnimationStarted('Hop'))"), "false");
    EXPECT_EQ(host.Eval("return tostring(_A:IsAnimationStarted())"), "true");
    host.Eval("_A:StopAnimation('Sway', true)");
    EXPECT_EQ(host.scene.GetObject("Sway")->matrixClock.timer.GetSpeed(), 0.0);
    EXPECT_EQ(LoggedSince(mark).find("Units Error"), std::string::npos) << LoggedSince(mark);
    EXPECT_EQ(LoggedSince(mark).find("Failed to start"), std::string::npos) << LoggedSince(mark);
    host.Eval("_A:StopAnimation('Sway')");
    host.Eval("_A:StartUnblockedAnimation('Nope', 1, true, false)");
    std::string log = LoggedSince(mark);
    EXPECT_NE(log.find("Units Error: bad parameters at function Unit::StopAnimation\n"), std::string::npos);
    EXPECT_NE(log.find("\tUnit name: \"_A\"\n"), std::string::npos);
    EXPECT_NE(log.find("\tFailed to start animation \"Nope\" for unit \"_A\"\n"), std::string::npos);

    // On the circle, not inside it.
    EXPECT_EQ(host.Eval("return tostring(_A:SetRandomPosition(50, 50, 0, 5))"), "true");
    const D3DXVECTOR3 d = a->GetPosition() - D3DXVECTOR3(50, 50, 0);
    EXPECT_NEAR(D3DXVec3Length(&d), 5.0f, 1e-3f);
    mark = LogMark();
    for (const char* call : {"_A:SetRandomPosition(1, 2, 3, 'r')", "_A:SetRandomPosition(1, 2, 'z', 4)",
                             "_A:SetRandomPosition(1, 'y', 3, 4)", "_A:SetRandomPosition('x', 2, 3, 4)"})
        EXPECT_EQ(host.Eval(std::string("return tostring(") + call + ")"), "false") << call;
    log = LoggedSince(mark);
    for (int k = 1; k <= 4; ++k)
        EXPECT_NE(log.find("Units Error: bad parameter(" + std::to_string(k) +
                           ") at function Unit::SetRandomPosition expected number.\n"),
                  std::string::npos)
            << k;

    // SetPosition onto the other unit is refused; elsewhere it places the
    // unit and keeps its way.
    host.Eval("_A:ForceSetPosition(0, 0, 0) _A:MoveTo(0, 40, 0)");
    const D3DXVECTOR3 destination = a->GetDestination();
    mark = LogMark();
    host.Eval("_A:SetPosition(20.5, 0, 0)");
    EXPECT_NE(LoggedSince(mark).find("Error in function Unit:SetPosition. Failed to set new position, position already "
                                     "occupied.\n"),
              std::string::npos);
    EXPECT_FLOAT_EQ(a->GetPosition().x, 0.0f);
    host.Eval("_A:SetPosition(-7, 3, 0)");
    EXPECT_FLOAT_EQ(a->GetPosition().x, -7.0f);
    EXPECT_EQ(a->GetDestination(), destination);
    EXPECT_FLOAT_EQ(a->GetRootDummy()->localMatrix._41, -7.0f);
}

// The manager's method table, name by name in its order.
TEST(UnitsManager, MethodTableNameByName)
{
    const char* const expected[] = {"AddUnit", "SetUsageFrustumCulling", "SetBoundingBoxScale", "OutputDebugInfo",
                                    "Clone", "GetUnit", "AddCustomPathPoint", "BuildCustomPath", "RebuildCustomPath",
                                    "SetPathLoop", "GetCustomPathLength", "AddNodesToCollectionByPosition",
                                    "AddNodesToCollectionByBoundingBox", "ReversePathPoints", "SetCloneUnitMeshes",
                                    "DeleteUnit"};
    const Units::LuaMethod<Units::UnitManager>* methods = Units::LuaType<Units::UnitManager>::Methods();
    size_t n = 0;
    for (; methods[n].name; ++n) {
        ASSERT_LT(n, std::size(expected));
        EXPECT_STREQ(methods[n].name, expected[n]);
    }
    EXPECT_EQ(n, std::size(expected));
    Host host(kTwoUnits);
    for (const char* name : expected)
        EXPECT_EQ(host.Eval(std::string("return type(Manager.") + name + ")"), "function") << name;
}

// The node collections from the scripts, the clone texts of the native
// forms, and a weak reference that lets go when a script deletes its unit.
TEST(UnitsManager, CollectionsClonesAndWeakReferences)
{
    const std::string script = std::string(kTwoUnits) + "UnitSurface = 'B' CellSize = 0.25\n";
    Host host(script, kScriptUtil, true);
    ASSERT_TRUE(host.controller->IsInitialized());
    Units::UnitManager* manager = host.controller->GetUnitManager();
    size_t mark = LogMark();
    host.Eval("Manager:AddNodesToCollectionByPosition('Near', 20, 0, 2, 0.3)");
    const D3DXVECTOR3 p = manager->GetRandomPositionFromCollection("Near");
    EXPECT_LE(std::fabs(p.x - 20), 0.3f) << p.y << " " << p.z;
    EXPECT_EQ(manager->GetRandomPositionFromCollection("None"), D3DXVECTOR3(0, 0, 0));
    host.Eval("Manager:AddNodesToCollectionByBoundingBox('Box', 'Nothing')");
    host.Eval("Manager:AddNodesToCollectionByBoundingBox('Box', 'A')");
    std::string log = LoggedSince(mark);
    EXPECT_NE(log.find("Error at UnitManager::AddNodesToCollectionByBoundingBox, no geom object with name Nothing.\n"),
              std::string::npos);
    EXPECT_NE(log.find("NodeCollection::AddNodes(GeomObject* _pAreaBoundingBox) not implemented. \n"),
              std::string::npos);

    Units::CUnit* b = manager->FindUnit("_B");
    EXPECT_FALSE(manager->IsUnitOverlapping(b));
    mark = LogMark();
    EXPECT_FALSE(manager->CloneUnitHierarchy("_Z", "1"));
    EXPECT_FALSE(manager->CloneUnitHierarchy("_A", ""));
    Units::CUnit* clone = manager->Clone("_A", "1");
    ASSERT_NE(clone, nullptr);
    EXPECT_FALSE(manager->CloneUnitHierarchy("_A", "1"));
    log = LoggedSince(mark);
    EXPECT_NE(log.find("Error at function UnitManager::CloneUnitHierarchy no unit with name _Z.\n"), std::string::npos);
    EXPECT_NE(log.find("Error at function UnitManager::CloneUnitHierarchy bad clone name postfix (postfix is empty "
                       "string).\n"),
              std::string::npos);
    EXPECT_NE(log.find("Error at function UnitManager::CloneUnitHierarchy bad clone name postfix (unit with name _A1 "
                       "already exist).\n"),
              std::string::npos);
    EXPECT_TRUE(manager->IsUnitOverlapping(clone));
    EXPECT_NE(host.scene.GetGeomObject("A1"), nullptr);

    const Units::UnitRef ref(b);
    EXPECT_EQ(ref.Get(), b);
    host.Eval("Manager:DeleteUnit('_B')");
    EXPECT_EQ(ref.Get(), nullptr);
    EXPECT_EQ(manager->FindUnit("_B"), nullptr);
}

// The unit's debug overlay: its direction, its way, where it is going and
// its box, and the rows of its animation set.
TEST(UnitsHost, DebugOverlayShowsTheWayTheDestinationAndTheBox)
{
    Host host(kTwoUnits);
    ASSERT_TRUE(host.controller->IsInitialized());
    host.Eval("_A:OutputDebugInfo(true) _A:MoveTo(0, 40, 0)");
    const size_t before = GetDebugInfo()->GetLines().vertices.size();
    host.controller->GetUnitManager()->FindUnit("_A")->Update(host.controller->GetLuaState());
    // 3 lines of the direction, 1 of the straight way, 12 of the destination
    // diamond and 12 of the box.
    EXPECT_EQ(GetDebugInfo()->GetLines().vertices.size() - before, 2u * (3 + 1 + 12 + 12));
}

// What scripts add to the tuning control lives as long as the control: new
// values and parameter links stop at a bound, existing values still read.
TEST(UnitsHost, ScriptsAddToTheTuningOnlyUpToABound)
{
    Host host(kTwoUnits);
    ASSERT_TRUE(host.controller->IsInitialized());
    host.Eval("for i = 1, 3000 do Ctrl:Get('Units.Flood' .. i, 1) end");
    EXPECT_NE(host.tuning.FindLeaf("Units.Flood1"), nullptr);
    EXPECT_EQ(host.tuning.FindLeaf("Units.Flood3000"), nullptr);
    EXPECT_EQ(host.Eval("return Ctrl:Get('Units.Flood1', 5)"), "(number) 1.000000");
    const size_t mark = LogMark();
    host.Eval("for i = 1, 1100 do Ctrl:AddParameterLink('Units.Flood1', function() end) end");
    EXPECT_EQ(Count(LoggedSince(mark), "links are made already"), 1100u - 1024u);
}
