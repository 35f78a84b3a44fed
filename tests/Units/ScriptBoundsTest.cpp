// What unit scripts may make natively: every kind of growth a script can
// drive (clips, set parameters, values, clone names, custom paths, unit
// objects, counted unit names, units) stops at the scene's budget or the unit
// cap with its log line, and the frames go on. Also the last forms of the
// manager's GetUnit, the blended start and the native random placement.
#include "UnitsTestSupport.h"

#include "Unit.h"
#include "UnitManager.h"

#include "../../platform/tests/support/BoundedChild.h"

#include <cmath>

using namespace units_test;
using Units::UnitController;

namespace {

// Unit _B counts the frames its coroutine runs; Render runs the hook.
const char* const kBase = R"(
function lua_Proxy:Init() self:GetScene() end
function lua_Proxy:Render() rendered = (rendered or 0) + 1 if RenderHook then RenderHook(self) end end
function Unit:Idle() while true do coroutine.yield() end end
function Unit:Count() while true do ticks = (ticks or 0) + 1 coroutine.yield() end end
function UnitManager:Init()
    Manager:AddUnit("A_Dummy01", "A", "_A", "Idle")
    Manager:AddUnit("B_Dummy01", "B", "_B", "Count")
end
)";

class Host : public ScriptHost {
public:
    explicit Host(const std::string& script) : ScriptHost(std::string(kBase) + script) {}
};

}  // namespace

// Each script makes native data in a loop every frame, far past the budget
// set here (64 kB): it must be refused with the budget's one log line, the
// program must hold no more than the budget's worth of it, and the frames
// and a unit's coroutine must go on.
TEST(UnitsBounds, ScriptGrowthStopsAtTheScenesBudgetAndTheFramesGoOn)
{
    const char* const kBig = "local big = string.rep('n', 50000) ";
    // Clones of the test's boxes are small: were their names not charged,
    // some twenty would fit the budget, and only long names make those few
    // hold more than the growth allowed below.
    const char* const kLong = "local big = string.rep('n', 200000) ";
    struct Case {
        const char* name;
        std::string hook;
        size_t refusals = 1;
    };
    const Case cases[] = {
        {"set-animation parameters with new names",
         std::string(kBig) + "for i = 1, 200 do n = (n or 0) + 1 _A:AddSetAnimationParameters(big .. n, 1, 2) end"},
        {"matrix clips", std::string(kBig) + "for i = 1, 200 do _A:AddMatrixAnimation(big .. i, 0, 30) end"},
        {"handle clips",
         std::string(kBig) + "local o = p:GetScene():GetObject('Swing') for i = 1, 200 do o:AddAnimation(big, 0, 30) end"},
        {"new values", std::string(kBig) + "for i = 1, 200 do n = (n or 0) + 1 _A:SetVariable('v' .. n, big) end"},
        {"clone names", std::string(kLong) + "for i = 1, 20 do n = (n or 0) + 1 Manager:Clone('_A', big .. n, 'Idle') end"},
        {"object clone names",
         std::string(kLong) + "local s = p:GetScene() for i = 1, 20 do n = (n or 0) + 1 s:CloneUnitObject('A', big .. n) end"},
        {"custom paths",
         "for i = 1, 100 do n = (n or 0) + 1 Manager:AddCustomPathPoint(0, 0, 0) Manager:AddCustomPathPoint(1000, 0, 0) "
         "Manager:AddCustomPathPoint(100, 1000, 0) Manager:BuildCustomPath('f' .. n, 'FilletRect') end"},
        {"unit objects", "keep = keep or {} for i = 1, 5000 do keep[#keep + 1] = Unit() end"},
        {"set entries",
         std::string(kBig) + "_A:AddMatrixAnimation(big, 0, 30) for i = 1, 200 do _A:AddAnimationToSet(big) end"},
        // Dropped every frame, but kept whole they would hold 32 MB within
        // one.
        {"debug texts",
         "local big = string.rep('d', 250000) for i = 1, 64 do _A:AddDebugString(big) _B:AddDebugString(big) end",
         0},
        {"counted unit names",
         std::string(kBig) + "for i = 1, 200 do n = (n or 0) + 1 Manager:AddUnit('none', 'none', big .. n, 'Idle') end"},
    };
    const size_t kBudget = size_t(64) << 10;
    for (const Case& c : cases) {
        const bounded_child::Outcome outcome = bounded_child::Run([&] {
            Units::SetDefaultScriptBudget(50000000, 10.0);
            Units::SetDefaultSceneObjectBudget(300, kBudget);
            Host host("function RenderHook(p) " + c.hook + " end");
            if (!host.controller->IsInitialized())
                return false;
            lua_State* L = host.controller->GetLuaState();
            const size_t mark = LogMark();
            const size_t before = NativeHeap(L);
            host.Frames(4);
            const std::string log = LoggedSince(mark);
            const size_t grown = NativeHeap(L) > before ? NativeHeap(L) - before : 0;
            bool ok = Count(log, "the most they may") == c.refusals &&
                      Units::GetSceneBytesMade(L, &host.scene) <= kBudget &&
                      Units::GetSceneObjectsMade(L, &host.scene) <= 300 && grown < (size_t(8) << 20) &&
                      host.Eval("return rendered") == "(number) 4.000000" &&
                      host.Eval("return ticks") == "(number) 4.000000";
            if (!ok || getenv("QF_SHOW"))
                std::fprintf(stderr, "%s: grown %zu, booked %zu, refused %zu times, rendered %s, ticks %s\n%s\n",
                             c.name, grown, Units::GetSceneBytesMade(L, &host.scene),
                             Count(log, "the most they may"), host.Eval("return rendered").c_str(),
                             host.Eval("return ticks").c_str(), log.substr(0, 3000).c_str());
            return ok;
        });
        EXPECT_TRUE(outcome.Passed()) << c.name << ": " << outcome.Describe();
    }
}

// Units, by AddUnit of a repeated name (which clones the model) or by Clone,
// stop at the cap with one line; deleting one makes room again.
TEST(UnitsBounds, UnitsStopAtTheirCap)
{
    for (const char* flood : {"Manager:AddUnit('A_Dummy01', 'A', '_A', 'Idle')", "n = (n or 0) + 1 Manager:Clone('_A', n, 'Idle')"}) {
        Host host(std::string("function RenderHook() for i = 1, 10 do ") + flood + " end end");
        ASSERT_TRUE(host.controller->IsInitialized());
        Units::UnitManager* manager = host.controller->GetUnitManager();
        manager->SetMaxUnits(5);
        const size_t mark = LogMark();
        host.Frames(2);
        EXPECT_EQ(manager->GetUnitCount(), 5u) << flood;
        EXPECT_EQ(Count(LoggedSince(mark), "units, the most they may; unit "), 1u) << flood;
        host.Eval("Manager:DeleteUnit('_B')");
        host.Frames(1);
        EXPECT_EQ(manager->GetUnitCount(), 5u) << flood;
    }
    EXPECT_GE(Units::UnitManager::kMaxScriptUnits, 4u * 24u);
}

// What a refused growth gives back: a shorter value returns its bytes, so a
// script that keeps changing a value never runs into the budget.
TEST(UnitsBounds, ReplacedValuesGiveTheirBytesBack)
{
    Units::SetDefaultSceneObjectBudget(300, size_t(64) << 10);
    Host host("");
    ASSERT_TRUE(host.controller->IsInitialized());
    lua_State* L = host.controller->GetLuaState();
    const size_t start = Units::GetSceneBytesMade(L, &host.scene);
    host.Eval("for i = 1, 1000 do _A:SetVariable('state', string.rep('x', 40000)) _A:SetVariable('state', 'idle') end");
    EXPECT_EQ(host.Eval("return _A:GetVariable('state')"), "idle");
    EXPECT_LT(Units::GetSceneBytesMade(L, &host.scene) - start, 1024u);
    Units::SetDefaultSceneObjectBudget(Units::kMaxScriptSceneObjects, Units::kMaxScriptSceneBytes);
}

// GetUnit gives the global of the unit's name, whatever it holds now; the
// blended start with a blending time of 0 still blends, so a mesh clip is
// refused; the native random placement lands on its circle or reports that
// it could not.
TEST(UnitsBounds, GetUnitBlendedStartAndNativeRandomPlacement)
{
    Host host("");
    ASSERT_TRUE(host.controller->IsInitialized());
    EXPECT_EQ(host.Eval("return tostring(Manager:GetUnit('_B') == _B)"), "true");
    EXPECT_EQ(host.Eval("_A = 5 return Manager:GetUnit('_A')"), "(number) 5.000000");

    Units::CUnit* b = host.controller->GetUnitManager()->FindUnit("_B");
    ASSERT_NE(b, nullptr);
    size_t mark = LogMark();
    host.Eval("_B:AddMeshAnimation('Mesh', 0, 10) _B:StartUnblockedAnimationBlending('Mesh', 1, 0, true, false)");
    std::string log = LoggedSince(mark);
    EXPECT_NE(log.find("Error at function AnimationController::StartBlended impossible to start mesh animation with "
                       "blending.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\tFailed to start animation \"Mesh\" for unit \"_B\"\n"), std::string::npos);
    EXPECT_FALSE(b->GetAnimationController()->IsPlaying(*b->GetAnimationController()->FindAnimation("Mesh")));
    // A matrix clip blends in from the pose it has, with no blending time too.
    mark = LogMark();
    host.Eval("_B:AddSkeletalAnimation('Sway', 'Sway', 'B', 0, 30) _B:StartUnblockedAnimationBlending('Sway', -1, 0, true, false)");
    EXPECT_EQ(LoggedSince(mark).find("Failed"), std::string::npos) << LoggedSince(mark);
    EXPECT_TRUE(host.scene.GetObject("Sway")->IsAnimationStarted(false));

    ASSERT_TRUE(b->SetRandomPosition(D3DXVECTOR3(50, 50, 0), 5));
    const D3DXVECTOR3 d = b->GetPosition() - D3DXVECTOR3(50, 50, 0);
    EXPECT_NEAR(D3DXVec3Length(&d), 5.0f, 1e-3f);
    EXPECT_FLOAT_EQ(b->GetRootDummy()->localMatrix._41, b->GetPosition().x);
    // Every try on a circle of radius 0 around the other unit is taken.
    const D3DXVECTOR3 kept = b->GetPosition();
    Units::CUnit* a = host.controller->GetUnitManager()->FindUnit("_A");
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(b->SetRandomPosition(a->GetPosition(), 0));
    EXPECT_EQ(b->GetPosition(), kept);
}
