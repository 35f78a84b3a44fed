// Paths, placement, movement states, collisions and clips of the units.
#include "UnitWorld.h"

#include "AnimationController.h"
#include "Path.h"
#include "Unit.h"
#include "UnitManager.h"

#include <cmath>

using namespace units_test;
using Units::CPath;
using Units::CUnit;
using Units::UnitManager;

namespace {
bool Finite(const D3DXVECTOR3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
}  // namespace

TEST(UnitsPath, KindsLengthsAndEnds)
{
    CPath path;
    // Three points: a polyline; four: a smooth curve.
    ASSERT_TRUE(path.BuildCustomPath({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}));
    EXPECT_EQ(path.GetKind(), CPath::Polyline);
    EXPECT_FLOAT_EQ(path.GetLength(), 20.0f);
    D3DXVECTOR3 p;
    float d = 20;
    EXPECT_TRUE(path.GetPointAtDistance(d, p));
    EXPECT_FLOAT_EQ(p.y, 10.0f);
    d = 25;
    EXPECT_FALSE(path.GetPointAtDistance(d, p));
    EXPECT_FLOAT_EQ(p.y, 10.0f);
    d = 15;
    ASSERT_TRUE(path.GetPointAtDistance(d, p));
    EXPECT_FLOAT_EQ(p.x, 10.0f);
    EXPECT_FLOAT_EQ(p.y, 5.0f);
    EXPECT_FLOAT_EQ(path.GetDirection().y, 1.0f);
    // Looping wraps the distance and writes it back.
    path.SetLoop(true);
    d = 30;
    EXPECT_TRUE(path.GetPointAtDistance(d, p));
    EXPECT_FLOAT_EQ(d, 10.0f);
    ASSERT_TRUE(path.BuildCustomPath({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}));
    EXPECT_EQ(path.GetKind(), CPath::Spline);
    EXPECT_FALSE(path.GetLoop());
    EXPECT_FALSE(path.BuildCustomPath({{0, 0, 0}}));
    // A segment whose ends coincide answers its start and false.
    path.BuildStraightPath({1, 2, 3}, {1, 2, 3});
    d = 0;
    EXPECT_FALSE(path.GetPointAtDistance(d, p));
    EXPECT_FLOAT_EQ(p.x, 1.0f);
    // Arc: length sweep x 1.01 radius; the distance equal to it ends it.
    ASSERT_TRUE(path.SetArc({10, 0, 0}, {0, 0, 0}, 2, 3.14159265f / 2));
    EXPECT_NEAR(path.GetLength(), 10.1f * 3.14159265f / 2, 1e-3);
    d = path.GetLength();
    EXPECT_FALSE(path.GetPointAtDistance(d, p));
    d = path.GetLength() * 0.5f;
    p = D3DXVECTOR3(0, 0, 7);
    ASSERT_TRUE(path.GetPointAtDistance(d, p));
    EXPECT_NEAR(p.x, p.y, 1e-3);
    EXPECT_FLOAT_EQ(p.z, 7.0f);
}

TEST(UnitsPath, DegenerateShapesGiveNoNaN)
{
    CPath path;
    D3DXVECTOR3 p;
    // A looping path of no length, a round path from its own centre.
    ASSERT_TRUE(path.BuildCustomPathPolyline({{5, 5, 0}, {5, 5, 0}}));
    path.SetLoop(true);
    float d = 12;
    path.GetPointAtDistance(d, p);
    EXPECT_TRUE(std::isfinite(d));
    EXPECT_TRUE(Finite(p));
    ASSERT_TRUE(path.BuildRoundPath({0, 0, 0}, {0, 0, 0}, {10, 0, 0}));
    d = 3;
    path.GetPointAtDistance(d, p);
    EXPECT_TRUE(Finite(p));
    EXPECT_FALSE(path.SetArc({0, 0, 0}, {0, 0, 0}, 1, 1));
    d = 1;
    EXPECT_FALSE(path.GetPointAtDistance(d, p));
}

TEST(UnitsPath, RoundPathRunsBetweenTheRadii)
{
    CPath path;
    ASSERT_TRUE(path.BuildRoundPath({10, 0, 0}, {0, 0, 0}, {0, 20, 0}));
    D3DXVECTOR3 p;
    float d = 0;
    ASSERT_TRUE(path.GetPointAtDistance(d, p));
    EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y), 10.0f, 0.01f);
    d = path.GetLength() - 0.001f;
    path.GetPointAtDistance(d, p);
    EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y), 20.0f, 0.1f);
    d = path.GetLength() * 0.5f;
    path.GetPointAtDistance(d, p);
    EXPECT_GT(p.x, 0.0f);
    EXPECT_GT(p.y, 0.0f);
}

TEST(UnitsManager, CustomPathsAndFilletRect)
{
    UnitManager manager(nullptr);
    // FilletRect: A = (0,0,0), B = (10,0,0), radius 2, 5 arcs: 24 points,
    // the first at (5, 2, 0).
    for (D3DXVECTOR3 p : {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(10, 0, 0), D3DXVECTOR3(2, 5, 0)})
        manager.AddPathPoint(p);
    ASSERT_TRUE(manager.BuildNamedPath("Rect", "FilletRect", false));
    CPath* rect = manager.GetCustomPath("Rect");
    ASSERT_NE(rect, nullptr);
    D3DXVECTOR3 start;
    float d = 0;
    rect->GetPointAtDistance(d, start);
    EXPECT_NEAR(start.x, 5.0f, 1e-4);
    EXPECT_NEAR(start.y, 2.0f, 1e-4);
    // Racetrack: two straights of 10 and two half circles of radius 2.
    EXPECT_NEAR(rect->GetLength(), 20 + 2 * 3.14159f * 2, 1.5f);
    // A = B has no direction: refused, not NaN.
    for (D3DXVECTOR3 p : {D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(2, 5, 0)})
        manager.AddPathPoint(p);
    EXPECT_FALSE(manager.BuildNamedPath("Flat", "FilletRect", false));
    EXPECT_EQ(manager.GetCustomPath("Flat"), nullptr);
    // A lower-case type is refused and the points stay for the next call.
    manager.AddPathPoint({0, 0, 0});
    manager.AddPathPoint({1, 0, 0});
    EXPECT_FALSE(manager.BuildNamedPath("P", "points", false));
    EXPECT_TRUE(manager.BuildNamedPath("P", "Points", false));
    EXPECT_EQ(manager.GetCustomPath("P")->GetKind(), CPath::Polyline);
}

TEST_F(UnitWorld, PlacementAndCompletion)
{
    EXPECT_EQ(a->GetId(), 1);
    EXPECT_EQ(b->GetId(), 2);
    // Radius: half the larger horizontal extent of the box.
    EXPECT_FLOAT_EQ(a->GetRadius(), 1.0f);
    // A new unit faces a direction with non-negative x and y.
    EXPECT_GE(a->GetDirection().x, 0.0f);
    EXPECT_GE(a->GetDirection().y, 0.0f);
    EXPECT_NEAR(D3DXVec3Length(&a->GetDirection()), 1.0f, 1e-5);
    // An occupied place is refused; a free one is taken and posed.
    EXPECT_FALSE(a->SetPositionChecked({20.5f, 0, 0}));
    EXPECT_TRUE(a->SetPositionChecked({5, 5, 3}));
    EXPECT_FLOAT_EQ(a->GetRootDummy()->localMatrix._41, 5.0f);
    EXPECT_FLOAT_EQ(a->GetRootDummy()->localMatrix._43, 3.0f);
    EXPECT_EQ(manager.AddUnitToScene("A_Dummy01", "A", "_A", "", nullptr), nullptr);
    EXPECT_EQ(manager.AddUnitToScene("Nothing", "A", "_X", "", nullptr), nullptr);
}

TEST_F(UnitWorld, ClonesTheSceneRefusesAreNotLeftInTheTree)
{
    Object* dummy = scene.GetObject("A_Dummy01");
    manager.CloneObjectHierarchy(dummy, "_01");
    ASSERT_NE(scene.GetObject("A_Dummy01_01"), nullptr);
    ASSERT_NE(scene.GetGeomObject("A_01"), nullptr);
    const size_t objects = scene.objects.size(), roots = scene.root->children.size();
    const size_t mark = LogMark();
    manager.CloneObjectHierarchy(dummy, "_01");
    EXPECT_NE(LoggedSince(mark).find("[Clone] ERROR: Scene already contains object with name A_Dummy01_01"),
              std::string::npos);
    EXPECT_EQ(scene.objects.size(), objects);
    EXPECT_EQ(scene.root->children.size(), roots);
}

TEST_F(UnitWorld, HeadingsAndTurning)
{
    EXPECT_NEAR(Units::HeadingOf({1, 0, 0}), 3.14159265f / 2, 1e-5);
    EXPECT_NEAR(Units::HeadingOf({0, 1, 0}), 3.14159265f, 1e-5);
    EXPECT_NEAR(Units::HeadingOf({-1, 0, 0}), 3 * 3.14159265f / 2, 1e-5);
    EXPECT_NEAR(Units::HeadingOf({0, -1, 0}), 0.0f, 1e-5);
    // At pi/2 per second a half turn takes two seconds.
    a->TurnToPositionAtOnce({0, 10, 0});
    int frames = 0;
    while (!a->TurnTowardStep({0, -10, 0}) && frames < 200) {
        Step();
        ++frames;
    }
    EXPECT_NEAR(frames, 60, 2);
    // Turning toward its own position is done at once.
    EXPECT_TRUE(a->TurnTowardStep(a->GetPosition()));
}

TEST_F(UnitWorld, MoveToBuildsThenWalksAndArrives)
{
    a->SetSpeed(10);
    const D3DXVECTOR3 target(0, -30, 0);
    a->MoveToStep(target);
    // The first call only builds the path.
    EXPECT_FLOAT_EQ(a->GetPosition().y, 0.0f);
    EXPECT_FALSE(a->GetOnPosition());
    int frames = 0;
    while (!a->GetOnPosition() && frames < 300) {
        Step();
        a->MoveToStep(target);
        ++frames;
    }
    EXPECT_TRUE(a->GetOnPosition());
    EXPECT_NEAR(frames, 90, 3);
    EXPECT_FLOAT_EQ(a->GetPosition().y, -30.0f);
    EXPECT_EQ(a->GetState(), Units::Moving);
    // Asked for the point where it stands: on position without a step.
    a->MoveToStep(a->GetPosition());
    EXPECT_TRUE(a->GetOnPosition());
}

TEST_F(UnitWorld, CollisionsAreStrictAndResolveOnAnArc)
{
    // Radii 1 + 1: at exactly 2 apart no collision, a hair closer one.
    b->ForceSetPosition({2, 0, 0});
    EXPECT_FALSE(a->DetectCollisions());
    b->ForceSetPosition({1.999f, 0, 0});
    EXPECT_TRUE(a->DetectCollisions());
    // Walking into a unit that stands in the way: A leaves its line on an
    // arc (Resolve), never ends inside B, and still arrives.
    b->ForceSetPosition({0, -10, 0});
    a->ForceSetPosition({0, 0, 0});
    a->SetSpeed(10);
    bool resolved = false;
    float closest = 1e9f;
    for (int i = 0; i < 300 && !(a->GetOnPosition() && i > 1); ++i) {
        Step();
        a->MoveToStep({0, -20, 0});
        resolved = resolved || a->GetState() == Units::Resolve;
        const D3DXVECTOR3 gap = a->GetPosition() - b->GetPosition();
        closest = std::min(closest, std::sqrt(gap.x * gap.x + gap.y * gap.y));
    }
    EXPECT_TRUE(resolved);
    EXPECT_GE(closest, 1.9f);
    EXPECT_TRUE(a->GetOnPosition());
}

TEST_F(UnitWorld, StandingUnitResolvesWithoutDividingByZero)
{
    b->ForceSetPosition({1.5f, 0, 0});
    a->SetSpeed(0);
    ASSERT_TRUE(a->DetectCollisions());
    a->ResolveCollision(0);
    EXPECT_EQ(a->GetState(), Units::Resolve);
    a->MoveToStep({0, -20, 0});
    for (int i = 0; i < 3; ++i) {
        Step();
        a->MoveToStep({0, -20, 0});
    }
    EXPECT_TRUE(Finite(a->GetPosition()));
    EXPECT_EQ(a->GetState(), Units::Moving);
}

TEST_F(UnitWorld, ClipsOfTheAnimationController)
{
    Units::AnimationController clips;
    Object* object = a->GetRootDummy();
    clips.AddMatrixAnimation("Walk", object, 0, 36);
    clips.AddMatrixAnimation("Walk", object, 5, 6);
    // Duplicate names: the first counts. 36 frames at 1/30 s.
    EXPECT_EQ(clips.FindAnimation("Walk")->endFrame, 36);
    EXPECT_NEAR(clips.GetAnimationLength("Walk"), 1.2f, 1e-4);
    // Not started before any clip was started.
    EXPECT_FALSE(clips.IsAnimationStarted("Walk"));
    // A clip at speed 0 has no finite length.
    clips.SetAnimationSpeed("Walk", 0);
    EXPECT_EQ(clips.GetAnimationLength("Walk"), 0.0f);
    const size_t mark = LogMark();
    EXPECT_FALSE(clips.Start(0, "Run", -1, true, false));
    EXPECT_NE(LoggedSince(mark).find("no animation with given name \"Run\""), std::string::npos);
    Units::AnimationStartParams params;
    EXPECT_FALSE(clips.Start(params));
    // A skeletal clip whose mesh object is missing adds nothing.
    clips.AddSkeletalAnimation("Skin", "A_Dummy01", "Nothing", 0, 10, &scene);
    EXPECT_EQ(clips.FindAnimation("Skin"), nullptr);
    // The processor skins a mesh that the card does not: one binding only.
    clips.AddSkeletalAnimation("Skin", "A_Dummy01", "A", 0, 10, &scene);
    clips.AddSkeletalAnimation("Skin2", "A_Dummy01", "A", 0, 10, &scene);
    EXPECT_EQ(clips.GetSkinBindingCount(), 1u);
    EXPECT_EQ(clips.FindAnimation("Skin2")->kind, Units::SkeletalClip);
}

TEST_F(UnitWorld, SpeedDependentClipsFollowTheSpeed)
{
    a->GetAnimationController()->AddMatrixAnimation("Walk", a->GetRootDummy(), 0, 30);
    a->AddSpeedDependentAnimation(10, "Walk");
    a->SetSpeed(20);
    a->Update(nullptr);
    EXPECT_FLOAT_EQ(a->GetAnimationController()->FindAnimation("Walk")->speed, 2.0f);
    // A reference speed of 0 is refused; the earlier one stays. Half the
    // scale plays twice as fast.
    const size_t mark = LogMark();
    a->AddSpeedDependentAnimation(0, "Walk");
    EXPECT_NE(LoggedSince(mark).find("unit speed must be > 0"), std::string::npos);
    a->SetSpeed(30);
    a->Update(nullptr);
    EXPECT_FLOAT_EQ(a->GetAnimationController()->FindAnimation("Walk")->speed, 3.0f);
}

TEST_F(UnitWorld, AnimationSetsPlayInTurnAndDriveTheSpeed)
{
    Units::AnimationController* clips = a->GetAnimationController();
    Object* swing = scene.GetObject("Swing");
    ASSERT_NE(swing, nullptr);
    clips->AddMatrixAnimation("A", swing, 0, 15);
    clips->AddMatrixAnimation("B", swing, 15, 30);
    EXPECT_FALSE(a->AddAnimationToSet("Nothing"));
    ASSERT_TRUE(a->AddAnimationToSet("A"));
    ASSERT_TRUE(a->AddAnimationToSet("B"));
    a->SetSetAnimationParameters("A", 0, 2);
    a->SetSetAnimationParameters("B", 2, 0);
    a->SetUseAnimationSet(true);
    float peak = 0;
    bool sawB = false;
    for (int i = 0; i < 60; ++i) {
        Step();
        a->Update(nullptr);
        peak = std::max(peak, a->GetSpeed());
        sawB = sawB || a->GetCurrentSetAnimationName() == "B";
    }
    // A raised the speed towards 2, B brought it down; the set is consumed.
    EXPECT_GT(peak, 1.5f);
    EXPECT_TRUE(sawB);
    EXPECT_EQ(a->GetNumAnimationsInSet(), 0u);
    EXPECT_LT(a->GetSpeed(), 0.3f);
    // Looping keeps both entries.
    a->AddAnimationToSet("A");
    a->AddAnimationToSet("B");
    a->SetAnimationSetLoop(true);
    for (int i = 0; i < 70; ++i) {
        Step();
        a->Update(nullptr);
    }
    EXPECT_EQ(a->GetNumAnimationsInSet(), 2u);
}
