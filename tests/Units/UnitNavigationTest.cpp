// Paths over the walk surface's net, joining paths, the motion profiles, the
// avoid state, pushing a unit aside, placing units on paths and linking
// objects to units.
#include "GroundFixture.h"
#include "UnitWorld.h"

#include "Engine/CDebugInfo.h"

#include "LuaScene.h"
#include "Path.h"
#include "WalkSurface.h"

#include <algorithm>
#include <cmath>

using namespace units_test;
using Units::CPath;
using Units::CUnit;

namespace {

const float kPi = 3.14159265f;

// A flat ground of 80 x 80 around the origin at the given height, and its
// surface of 2 x 2 cells.
struct Ground80 {
    explicit Ground80(float height = 0)
        : object(Ground("Ground", {HeightField(-40, -40, 80, 8, [height](float, float) { return height; })}))
    {
        surface.Generate(object.get(), 40, 40);
    }
    std::unique_ptr<GeomObject> object;
    WalkSurface surface;
};

D3DXVECTOR3 At(CPath& path, float distance)
{
    D3DXVECTOR3 p(0, 0, 0);
    path.GetPointAtDistance(distance, p);
    return p;
}

// The world matrices of a tree, as the scene's walk makes them.
void UpdateTree(Object* root)
{
    std::vector<Object*> pending{root};
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    while (!pending.empty()) {
        Object* o = pending.back();
        pending.pop_back();
        o->UpdateWorldTransform(o->parent ? o->parent->worldMatrix : identity);
        pending.insert(pending.end(), o->children.begin(), o->children.end());
    }
}

float Gap2D(const CUnit* a, const CUnit* b)
{
    const D3DXVECTOR3 d = a->GetPosition() - b->GetPosition();
    return std::sqrt(d.x * d.x + d.y * d.y);
}

}  // namespace

TEST(UnitsPath, NetPathsOverTheSurface)
{
    CPath path;
    // Without a surface no net path is built.
    EXPECT_FALSE(path.BuildPath({0, 0, 0}, 10, 10));
    EXPECT_EQ(path.GetKind(), CPath::None);
    Ground80 ground;
    ASSERT_TRUE(ground.surface.IsInitialized());
    path.SetWalkSurface(&ground.surface);
    path.SetThinNetPaths(false);
    NetNode* start = ground.surface.GetNodeNear(0, 0);
    NetNode* goal = ground.surface.GetNodeNear(8, 0);
    ASSERT_NE(start, nullptr);
    ASSERT_NE(goal, nullptr);
    // Five nodes: a curve from node to node, a polyline from a position.
    ASSERT_TRUE(path.BuildNetPath(start, goal));
    EXPECT_EQ(path.GetNetPathSize(), 5u);
    EXPECT_EQ(path.GetKind(), CPath::Spline);
    ASSERT_TRUE(path.BuildNetPathFromPosition(start->GetPosition(), goal));
    EXPECT_EQ(path.GetKind(), CPath::Polyline);
    EXPECT_FALSE(path.BuildNetPath(start, start));
    EXPECT_FALSE(path.BuildNetPath(nullptr, goal));
    // To a point: it ends exactly there, at the goal node's height.
    ASSERT_TRUE(path.BuildPath({0.5f, 0.5f, 0}, 21.3f, -17.1f));
    const D3DXVECTOR3 end = At(path, path.GetLength());
    EXPECT_NEAR(end.x, 21.3f, 1e-3);
    EXPECT_NEAR(end.y, -17.1f, 1e-3);
    EXPECT_NEAR(At(path, 0).x, 0.5f, 1e-3);
    // Off the ground there is no goal.
    EXPECT_FALSE(path.BuildPath({0, 0, 0}, 500, 500));
    EXPECT_EQ(path.GetKind(), CPath::None);
}

TEST(UnitsPath, IntermediatePathsAndBlockedStretches)
{
    CPath next;
    ASSERT_TRUE(next.BuildCustomPathPolyline({{0, 10, 0}, {30, 10, 0}}));
    CPath path;
    ASSERT_TRUE(path.BuildCustomPathPolyline({{0, 0, 0}, {10, 0, 0}}));
    float arrival = -1;
    // No blend: straight across to the nearest sample of the new path.
    ASSERT_TRUE(path.BuildIntermediatePath(5, &next, arrival, 0));
    EXPECT_EQ(path.GetKind(), CPath::Segment);
    EXPECT_FLOAT_EQ(arrival, 5.0f);
    EXPECT_NEAR(path.GetLength(), 10.0f, 1e-4);
    // A blend: a curve from the point, leaving along this path's direction,
    // onto the new path the blend length further on.
    ASSERT_TRUE(path.BuildCustomPathPolyline({{0, 0, 0}, {10, 0, 0}}));
    ASSERT_TRUE(path.BuildIntermediatePath(5, &next, arrival, 6));
    EXPECT_EQ(path.GetKind(), CPath::Spline);
    EXPECT_FLOAT_EQ(arrival, 11.0f);
    EXPECT_NEAR(At(path, 0).x, 5.0f, 1e-3);
    const D3DXVECTOR3 joined = At(path, path.GetLength());
    EXPECT_NEAR(joined.x, 11.0f, 1e-2);
    EXPECT_NEAR(joined.y, 10.0f, 1e-2);
    const size_t mark = LogMark();
    EXPECT_FALSE(path.BuildIntermediatePath(0, nullptr, arrival, 0));
    ASSERT_TRUE(path.BuildCustomPathPolyline({{0, 0, 0}, {10, 0, 0}}));
    EXPECT_FALSE(path.BuildIntermediatePath(50, &next, arrival, 0));
    const std::string log = LoggedSince(mark);
    EXPECT_NE(log.find("Error at function CPath::BuildIntermediatePath, new path is null.\n"), std::string::npos);
    EXPECT_NE(log.find("failed to get initial position on this path.\n"), std::string::npos);

    // Someone standing past x = 7 blocks a look-ahead of 10, not of 5.
    auto taken = [](const D3DXVECTOR3& p) { return p.x > 7; };
    EXPECT_TRUE(path.IsBlockedByUnits(10, 5, taken));
    EXPECT_FALSE(path.IsBlockedByUnits(5, 5, taken));
    EXPECT_TRUE(path.IsBlockedByUnits(-1, 5, taken));
    EXPECT_FALSE(path.IsBlockedByUnits(10, 0, taken));
    // The look-ahead never reaches past the path's end.
    EXPECT_FALSE(path.IsBlockedByUnits(50, 5, [](const D3DXVECTOR3&) { return false; }));
}

TEST_F(UnitWorld, SpeedProfileCurves)
{
    struct Case {
        float length, pos, speed;
    } cases[] = {{100, 0, 1},    {100, 5, 5.5f}, {100, 50, 10}, {100, 95, 5.5f}, {100, 100, 1},
                 {10, 4, 4.6f},  {10, 6, 4.6f},  {10, 2.5f, 3.25f}};
    a->SetUseAcceleration(true);
    for (const Case& c : cases) {
        a->GetPath().BuildCustomPathPolyline({{0, 0, 0}, {c.length, 0, 0}});
        a->SetPathPos(c.pos);
        a->UpdateSpeedProfile();
        EXPECT_NEAR(a->GetSpeed(), c.speed, 1e-4) << c.length << " at " << c.pos;
    }
    // Manual: from 2 toward 10 by dt x 9^2 / 20 per frame, stopping at 10.
    ASSERT_TRUE(a->SetAccelerationType("Manual"));
    EXPECT_FALSE(a->SetAccelerationType("automatic"));
    a->SetSpeed(2);
    Step();
    a->UpdateSpeedProfile();
    EXPECT_NEAR(a->GetSpeed(), 2 + 81.0f / 20 / 30, 1e-4);
    for (int i = 0; i < 100; ++i) {
        Step();
        a->UpdateSpeedProfile();
    }
    EXPECT_EQ(a->GetSpeed(), 10.0f);
    // Switching the profile off leaves the maximum speed; when it is off
    // already nothing changes.
    a->SetSpeedRange(1, 7);
    a->SetUseAcceleration(false);
    EXPECT_EQ(a->GetSpeed(), 7.0f);
    a->SetSpeed(3);
    a->SetUseAcceleration(false);
    EXPECT_EQ(a->GetSpeed(), 3.0f);
}

TEST_F(UnitWorld, TurnRatesFollowTheSpeedAndTheTurnProfile)
{
    const float dt = 1.0f / 30;
    Step();
    // Speed-linked: at the lowest speed the lowest rate, at the highest the
    // highest; equal speed limits keep the plain rate.
    a->SetUseAcceleration(true);
    a->SetUseRotAcceleration(true);
    a->SetSpeedRange(1, 10);
    struct Case {
        float speed, rate;
    } cases[] = {{1, 0.15707964f}, {10, 1.5707964f}, {5.5f, (0.15707964f + 1.5707964f) / 2}};
    for (const Case& c : cases) {
        a->TurnToPositionAtOnce({0, 10, 0});
        a->SetSpeed(c.speed);
        EXPECT_NEAR(a->UpdateHeading(kPi + 1) - kPi, c.rate * dt, 1e-5) << c.speed;
    }
    a->SetSpeedRange(4, 4);
    a->TurnToPositionAtOnce({0, 10, 0});
    EXPECT_NEAR(a->UpdateHeading(kPi + 1) - kPi, 1.5707964f * dt, 1e-5);

    // The turn profile: a quarter turn starts at the lowest rate, speeds up
    // towards the middle, slows again and completes.
    a->SetUseAcceleration(false);
    a->TurnToPositionAtOnce({0, 10, 0});
    std::vector<float> steps;
    float previous = a->GetAngle();
    bool done = false;
    for (int i = 0; i < 400 && !done; ++i) {
        Step();
        done = a->TurnTowardStep({-10, 0, 0});
        steps.push_back(std::fabs(a->GetAngle() - previous));
        previous = a->GetAngle();
    }
    ASSERT_TRUE(done);
    ASSERT_GT(steps.size(), 10u);
    EXPECT_NEAR(steps.front(), 0.15707964f * dt, 1e-5);
    const float middle = steps[steps.size() / 2];
    EXPECT_GT(middle, 4 * steps.front());
    EXPECT_LE(*std::max_element(steps.begin(), steps.end()), 1.5707964f * dt + 1e-5);
    EXPECT_LT(steps[steps.size() - 2], middle);
    EXPECT_NEAR(a->GetAngle(), 3 * kPi / 2, 1e-5);
}

class NetWorld : public UnitWorld {
protected:
    void SetUp() override
    {
        UnitWorld::SetUp();
        a->SetWalkSurface(&ground.surface);
        b->SetWalkSurface(&ground.surface);
        a->SetSpeed(10);
        b->SetSpeed(10);
    }
    // Runs the unit's FollowPath to the target until it arrives.
    int Walk(CUnit* unit, const D3DXVECTOR3& target, int limit = 600)
    {
        int frames = 0;
        unit->FollowPathStep(target);
        while (!unit->GetOnPosition() && frames < limit) {
            Step();
            unit->FollowPathStep(target);
            ++frames;
        }
        return frames;
    }
    Ground80 ground;
};

TEST_F(NetWorld, FollowPathBuildsWalksAndArrives)
{
    const D3DXVECTOR3 target(-15.5f, -22.25f, 3);
    a->FollowPathStep(target);
    // The first call only builds the path.
    EXPECT_EQ(a->GetPosition(), D3DXVECTOR3(0, 0, 0));
    EXPECT_FALSE(a->GetOnPosition());
    EXPECT_NE(a->GetPath().GetKind(), CPath::None);
    EXPECT_LT(Walk(a, target), 600);
    EXPECT_FLOAT_EQ(a->GetPosition().x, -15.5f);
    EXPECT_FLOAT_EQ(a->GetPosition().y, -22.25f);
    // The pose lifts the stored z to the ground.
    EXPECT_NEAR(a->GetPosition().z, 0.0f, 1e-4);

    // An unreachable target: nothing moves, the destination is forgotten and
    // every call searches again.
    const D3DXVECTOR3 here = a->GetPosition();
    for (int i = 0; i < 3; ++i) {
        Step();
        a->FollowPathStep({500, 500, 0});
        EXPECT_EQ(a->GetPosition(), here);
        EXPECT_TRUE(Units::IsNone(a->GetDestination()));
    }

    // BuildPath: a new point builds; the same point again changes nothing,
    // and FollowPath with it walks on instead of rebuilding.
    EXPECT_TRUE(a->BuildPath({0, 0, 0}));
    EXPECT_TRUE(a->BuildPath({0, 0, 0}));
    EXPECT_FALSE(a->BuildPath({600, 0, 0}));
    EXPECT_TRUE(a->BuildPath({0, 0, 0}));
    Step();
    a->FollowPathStep({0, 0, 0});
    EXPECT_GT(a->GetPathPos(), 0.0f);
}

TEST_F(NetWorld, TurnToPathDirectionTurnsTowardsTheWay)
{
    a->TurnToPositionAtOnce({0, 10, 0});
    bool done = false;
    for (int i = 0; i < 200 && !done; ++i) {
        Step();
        done = a->TurnToPathDirectionStep({30, 0, 0});
    }
    EXPECT_TRUE(done);
    EXPECT_NEAR(a->GetDirection().x, 1.0f, 0.05f);
    EXPECT_EQ(a->GetPosition(), D3DXVECTOR3(0, 0, 0));
    // No way there: nothing to wait for.
    EXPECT_TRUE(a->TurnToPathDirectionStep({500, 0, 0}));
    EXPECT_TRUE(Units::IsNone(a->GetDestination()));
}

TEST_F(NetWorld, HeadOnUnitsAvoidEachOtherOnOneSide)
{
    // B (the higher id) walks north into A, who faces it: B turns aside,
    // gives A the same side, and both avoid without touching.
    a->SetAllowAvoidingCollisions(true);
    b->SetAllowAvoidingCollisions(true);
    a->ForceSetPosition({0, 8, 0});
    a->SetDirection({0, -1, 0});
    a->SetAvoidSide(0);
    b->ForceSetPosition({0, -2, 0});
    b->FollowPathStep({0, 30, 0});
    bool avoided = false;
    float closest = 1e9f;
    for (int i = 0; i < 600 && !b->GetOnPosition(); ++i) {
        Step();
        b->FollowPathStep({0, 30, 0});
        if (b->GetState() == Units::Avoid && !avoided) {
            avoided = true;
            EXPECT_EQ(a->GetAvoidSide(), b->GetAvoidSide());
            EXPECT_NE(a->GetAvoidSide(), 0);
        }
        closest = std::min(closest, Gap2D(a, b));
    }
    EXPECT_TRUE(avoided);
    EXPECT_GE(closest, 1.9f);
    EXPECT_TRUE(b->GetOnPosition());
    EXPECT_EQ(b->GetState(), Units::Moving);
}

TEST_F(UnitWorld, PushesALowerPriorityUnitAside)
{
    // B (id 2) walks through where A (id 1) stands and pushes it aside: A
    // lands beside B's way and pauses; B never resolves.
    b->SetPushLowerPriorityFromPath(true);
    b->ForceSetPosition({0.5f, 10, 0});
    b->SetSpeed(10);
    b->MoveToStep({0.5f, -10, 0});
    bool resolved = false, pushed = false;
    for (int i = 0; i < 100 && !b->GetOnPosition(); ++i) {
        Step();
        b->MoveToStep({0.5f, -10, 0});
        resolved = resolved || b->GetState() == Units::Resolve;
        if (!pushed && a->GetPosition().x != 0) {
            pushed = true;
            EXPECT_NEAR(Gap2D(a, b), 2.02f, 0.05f);
            EXPECT_LT(a->GetPosition().x, 0.0f);
            EXPECT_GT(a->GetPauseUntil(), 0.0f);
        }
    }
    EXPECT_TRUE(pushed);
    EXPECT_FALSE(resolved);
    EXPECT_TRUE(b->GetOnPosition());
    // The lower id does not push: A resolves around B instead.
    a->SetPushLowerPriorityFromPath(true);
    a->SetPauseUntil(0);
    a->ForceSetPosition({0, 10, 0});
    b->ForceSetPosition({0, 0, 0});
    bool aResolved = false;
    for (int i = 0; i < 30; ++i) {
        Step();
        a->MoveToStep({0, -10, 0});
        aResolved = aResolved || a->GetState() == Units::Resolve;
    }
    EXPECT_TRUE(aResolved);
    EXPECT_EQ(b->GetPosition(), D3DXVECTOR3(0, 0, 0));
}

TEST_F(UnitWorld, PlacesOnPathsJoinsPathsAndSeesAhead)
{
    manager.AddPathPoint({0, 0, 0});
    manager.AddPathPoint({0, -30, 0});
    ASSERT_TRUE(manager.BuildNamedPath("Line", "Polyline", false));
    a->GetPath() = *manager.GetCustomPath("Line");
    // At the path's length the unit is on position at once.
    ASSERT_TRUE(a->SetPositionOnPath(30));
    EXPECT_TRUE(a->GetOnPosition());
    EXPECT_FLOAT_EQ(a->GetPosition().y, -30.0f);
    const size_t mark = LogMark();
    EXPECT_FALSE(a->SetPositionOnPath(40));
    b->ForceSetPosition({0, -10, 0});
    EXPECT_FALSE(a->SetPositionOnPath(10));
    EXPECT_FLOAT_EQ(a->GetPosition().y, -30.0f);
    float arrival = 0;
    EXPECT_FALSE(a->BuildIntermediatePath("Nothing", 0, arrival));
    const std::string log = LoggedSince(mark);
    EXPECT_NE(log.find("Warning unable to set new path position, failed to get position from path.\n"),
              std::string::npos);
    EXPECT_NE(log.find("Warning unable to set new path position, collisions detected.\n"), std::string::npos);
    EXPECT_NE(log.find("Error at function CUnit::BuildIntermediatePath, no path with name Nothing.\n"),
              std::string::npos);
    // Joining the custom path from where the unit stands on its own.
    manager.AddPathPoint({10, -20, 0});
    manager.AddPathPoint({10, 20, 0});
    ASSERT_TRUE(manager.BuildNamedPath("East", "Polyline", false));
    b->ForceSetPosition({20, 0, 0});
    a->SetPathPos(20);
    ASSERT_TRUE(a->BuildIntermediatePath("East", 0, arrival));
    EXPECT_NEAR(arrival, 0.0f, 1e-4);
    EXPECT_EQ(a->GetPathPos(), 0.0f);
    EXPECT_FLOAT_EQ(a->GetPosition().y, -20.0f);

    // Field of view pi/2: 44 degrees off the facing is in, 46 out.
    a->ForceSetPosition({0, 0, 0});
    a->SetDirection({1, 0, 0});
    for (const auto& [degrees, inside] : {std::pair<float, bool>{44, true}, {46, false}}) {
        const float r = degrees * kPi / 180;
        b->ForceSetPosition({10 * std::cos(r), 10 * std::sin(r), 0});
        EXPECT_EQ(a->IsInFOV(b), inside) << degrees;
    }
    EXPECT_FALSE(a->IsInFOV(a));
    EXPECT_FALSE(a->IsInFOV(nullptr));
}

TEST_F(UnitWorld, LinkedObjectsKeepTheirPlaceInTheWorld)
{
    Object* marker = scene.GetObject("Marker01");
    ASSERT_NE(marker, nullptr);
    auto world = [&] {
        UpdateTree(scene.root);
        return marker->worldMatrix;
    };
    a->ForceSetPosition({5, 5, 0});
    a->TurnToPositionAtOnce({5, 20, 0});
    const D3DXMATRIX before = world();
    a->LinkObject(marker);
    EXPECT_EQ(marker->parent, a->GetRootDummy());
    D3DXMATRIX linked = world();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(linked.m[i / 4][i % 4], before.m[i / 4][i % 4], 1e-4) << i;
    // It moves with the unit, and unlinking keeps where it got to.
    a->ForceSetPosition({5, 15, 0});
    const D3DXMATRIX moved = world();
    EXPECT_NEAR(moved._42 - before._42, 10.0f, 1e-4);
    a->UnlinkObject(marker);
    EXPECT_EQ(marker->parent, scene.root);
    const D3DXMATRIX after = world();
    EXPECT_NEAR(after._41, moved._41, 1e-4);
    EXPECT_NEAR(after._42, moved._42, 1e-4);
    // The unit's own dummy, or its ancestors, cannot hang below it.
    a->LinkObject(a->GetRootDummy());
    a->LinkObject(scene.root);
    EXPECT_NE(scene.root->parent, a->GetRootDummy());
}

TEST_F(UnitWorld, ClimbsAtTheHeightRate)
{
    // Ground 5 higher than the unit; 1 unit a second of climb.
    Ground80 high(5);
    a->SetWalkSurface(&high.surface);
    a->SetZPosChangeSpeed(1);
    a->SetSpeed(1);
    a->MoveToStep({0, -30, 0});
    for (int i = 0; i < 30; ++i) {
        Step();
        a->MoveToStep({0, -30, 0});
    }
    EXPECT_NEAR(a->GetPosition().z, 1.0f, 0.05f);
    // Without the surface step it stands on the ground at once.
    a->SetGetPositionFromSurface(false);
    a->SetGetPositionFromSurface(true);
    a->SetZPosChangeSpeed(0);
    Step();
    a->MoveToStep({0, -30, 0});
    EXPECT_NEAR(a->GetPosition().z, 5.0f, 1e-4);
}

TEST_F(UnitWorld, SurfacePathsFollowTheNet)
{
    Ground80 ground;
    manager.SetWalkSurface(&ground.surface);
    // Three points, the last equal to the first: a closed loop on the net.
    for (D3DXVECTOR3 p : {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(20, 0, 0), D3DXVECTOR3(20, 20, 0), D3DXVECTOR3(0, 0, 0)})
        manager.AddPathPoint(p);
    ASSERT_TRUE(manager.BuildNamedPath("Round", "PointsSurface", false));
    CPath* round = manager.GetCustomPath("Round");
    ASSERT_NE(round, nullptr);
    EXPECT_GT(round->GetLength(), 60.0f);
    const D3DXVECTOR3 first = At(*round, 0), last = At(*round, round->GetLength());
    EXPECT_NEAR(first.x, last.x, 1e-3);
    EXPECT_NEAR(first.y, last.y, 1e-3);
    // Too few points stay pending; no surface: no path.
    const size_t mark = LogMark();
    manager.AddPathPoint({0, 0, 0});
    EXPECT_FALSE(manager.BuildNamedPath("One", "PointsSurface", false));
    manager.AddPathPoint({500, 500, 0});
    manager.SetWalkSurface(nullptr);
    EXPECT_FALSE(manager.BuildNamedPath("Off", "PointsSurface", false));
    const std::string log = LoggedSince(mark);
    EXPECT_NE(log.find("BuildCustomPathPointsSurface not enough points.\n"), std::string::npos);
    EXPECT_NE(log.find("BuildCustomPathPointsSurface destination node not found\n"), std::string::npos);
    EXPECT_EQ(manager.GetCustomPath("Off"), nullptr);
}

TEST(UnitsDebug, LabelsLandInTheViewportWhereverItStarts)
{
    // A point straight ahead of an identity view at depth 10 lands in the
    // middle of the viewport, also when the viewport does not start at 0.
    D3DXMATRIX view, projection;
    D3DXMatrixIdentity(&view);
    D3DXMatrixPerspectiveFovLH(&projection, kPi / 2, 1.0f, 1.0f, 100.0f);
    D3DVIEWPORT9 viewport = {100, 50, 200, 100, 0, 1};
    int sx = 0, sy = 0;
    ASSERT_TRUE(Units::ProjectToScreen({0, 0, 10}, view, projection, viewport, sx, sy));
    EXPECT_EQ(sx, 200);
    EXPECT_EQ(sy, 100);
    // Up in the world is up on the screen; behind the eye nothing shows.
    ASSERT_TRUE(Units::ProjectToScreen({0, 5, 10}, view, projection, viewport, sx, sy));
    EXPECT_EQ(sy, 75);
    EXPECT_FALSE(Units::ProjectToScreen({0, 0, -10}, view, projection, viewport, sx, sy));
    EXPECT_FALSE(Units::ProjectToScreen({50, 0, 10}, view, projection, viewport, sx, sy));
}

TEST_F(UnitWorld, DebugBoxesHaveTwelveEdges)
{
    Units::lua_Object handle;
    handle.Bind(scene.GetObject("Marker01"), &scene, nullptr);
    const size_t before = GetDebugInfo()->GetLines().vertices.size();
    handle.DrawDebug();
    EXPECT_EQ(GetDebugInfo()->GetLines().vertices.size(), before);
    lua_State* L = luaL_newstate();
    lua_pushboolean(L, 1);
    handle.OutputDebugInfo(L);
    lua_close(L);
    handle.DrawDebug();
    EXPECT_EQ(GetDebugInfo()->GetLines().vertices.size() - before, 24u);
}

TEST_F(UnitWorld, BlockedUnitsPlayTheirCollisionClipAndThenGoBack)
{
    Units::AnimationController* clips = a->GetAnimationController();
    Object* swing = scene.GetObject("Swing");
    clips->AddMatrixAnimation("Walk", swing, 0, 15);
    // A clip counts as started while its object animates: the waiting clip
    // moves another object.
    clips->AddMatrixAnimation("Wait", scene.GetObject("Sway"), 0, 30);
    Units::AnimationStartParams walk;
    walk.name = "Walk";
    ASSERT_TRUE(a->StartUnblockedAnimation(walk));
    Units::AnimationStartParams wait;
    wait.name = "Wait";
    a->SetCollisionAnimation(wait);
    // Standing still against B: the avoid arc cannot start, A is blocked and
    // plays its waiting clip.
    b->ForceSetPosition({1.5f, 0, 0});
    a->SetSpeed(0);
    ASSERT_TRUE(a->DetectCollisions());
    a->ResolveCollision(0);
    ASSERT_TRUE(a->IsBlocked());
    a->Update(nullptr);
    EXPECT_EQ(clips->GetCurrentClip(), clips->FindAnimation("Wait"));
    // B gone: A is free again and walks on with its clip.
    b->ForceSetPosition({20, 0, 0});
    EXPECT_FALSE(a->DetectCollisions());
    EXPECT_FALSE(a->IsBlocked());
    a->Update(nullptr);
    EXPECT_EQ(clips->GetCurrentClip(), clips->FindAnimation("Walk"));
}
