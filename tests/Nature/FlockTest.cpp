// Flocks: the steering steps one by one, the frame's sub-steps and their
// bounds, the placement written into the scene object, and the flock made
// from a template with its tuning keys bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Scene.h"
#include "Engine/Timer.h"
#include "Engine/TuningControl.h"
#include "Flock.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A scene holding plain geometric objects of the given names.
std::unique_ptr<Scene> SceneWith(const std::vector<std::string>& names)
{
    auto scene = std::make_unique<Scene>(nullptr);
    for (const std::string& name : names) {
        GeomObject* object = new GeomObject(name);
        scene->root->AddChild(object);
        scene->AddObject(object);
    }
    return scene;
}

::testing::AssertionResult Near(const D3DXVECTOR3& expected, const D3DXVECTOR3& actual, float tolerance = 1e-5f)
{
    if (std::fabs(expected.x - actual.x) <= tolerance && std::fabs(expected.y - actual.y) <= tolerance &&
        std::fabs(expected.z - actual.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected (" << expected.x << ", " << expected.y << ", " << expected.z
                                         << ") got (" << actual.x << ", " << actual.y << ", " << actual.z << ")";
}

D3DXVECTOR3 Unit(float x, float y, float z)
{
    const float l = std::sqrt(x * x + y * y + z * z);
    return D3DXVECTOR3(x / l, y / l, z / l);
}

// Every steering weight off, so that one case switches on the term it tests.
void AllTermsOff(BoidArea& area)
{
    area.SetToAllCenterOfMassFactor(0);
    area.SetToAllCollisionFactor(0);
    area.SetToAllAreaDimensionsFactor(0);
    area.SetToAllFlockDirectionFactor(0);
    area.SetToAllObstacleCorrectionFactor(0);
    area.SetToAllZAxizMovementFactor(1);
    area.SetToAllSpeed(0);
}

// An obstacle at a fixed distance that always asks to turn towards +x.
class WallObstacle : public IObstacle {
public:
    explicit WallObstacle(float distance) : m_Distance(distance) { SetPosition(D3DXVECTOR3(0, -50, 0)); }
    bool IsOnCollisionCourse(const D3DXVECTOR3&, const D3DXVECTOR3&) override { return true; }
    bool IsInside(const D3DXVECTOR3&) override { return false; }
    D3DXVECTOR3 GetCorrection(const D3DXVECTOR3&, const D3DXVECTOR3&) override { return D3DXVECTOR3(5, 0, 0); }
    float GetDistance(const D3DXVECTOR3&) override { return m_Distance; }
    void DrawDebug() override { ++drawn; }
    int drawn = 0;

private:
    float m_Distance;
};

}  // namespace

// Boid A starts at the origin heading +y; boid B stands elsewhere. One update
// of 1 s with a single term switched on turns A's heading by that term.
TEST(BoidSteering, EachTermTurnsTheHeadingByItsOwnRule)
{
    struct Case {
        const char* name;
        D3DXVECTOR3 other;            // B's position
        D3DXVECTOR3 otherDirection;   // B's heading
        D3DXVECTOR3 start;            // A's heading
        D3DXVECTOR3 areaSize;         // the box round the origin
        void (*setUp)(BoidArea&);
        D3DXVECTOR3 expected;         // A's heading afterwards
    };
    const D3DXVECTOR3 up(0, 1, 0), big(1000, 1000, 1000);
    const Case cases[] = {
        // Centre of mass (50, 0, 0): towards +x.
        {"cohesion", {100, 0, 0}, up, up, big, [](BoidArea& a) { a.SetToAllCenterOfMassFactor(1); }, Unit(1, 1, 0)},
        // A neighbour 10 to the right: away from it.
        {"separation", {10, 0, 0}, up, up, big, [](BoidArea& a) { a.SetToAllCollisionFactor(1); }, Unit(-1, 1, 0)},
        // Beyond the check radius (100 by default): no effect.
        {"separation out of reach", {150, 0, 0}, up, up, big, [](BoidArea& a) { a.SetToAllCollisionFactor(1); }, up},
        // At the very same place there is no direction to flee; the heading
        // stays as it was, and finite.
        {"separation at distance 0", {0, 0, 0}, up, up, big, [](BoidArea& a) { a.SetToAllCollisionFactor(1); }, up},
        // A on the face x = -5 of a box of 10 round (0, 0, 0) shifted to x 5:
        // a point on a face counts as outside, so it turns to the centre.
        {"box face", {300, 0, 0}, up, up, {10, 10, 10},
         [](BoidArea& a) {
             a.SetAreaPosition(D3DXVECTOR3(5, 0, 0));
             a.SetToAllAreaDimensionsFactor(1);
         },
         Unit(1, 1, 0)},
        {"inside the box", {300, 0, 0}, up, up, big, [](BoidArea& a) { a.SetToAllAreaDimensionsFactor(1); }, up},
        // The neighbours' headings.
        {"alignment", {20, 0, 0}, {1, 0, 0}, up, big, [](BoidArea& a) { a.SetToAllFlockDirectionFactor(1); },
         Unit(1, 1, 0)},
        {"alignment out of reach", {200, 0, 0}, {1, 0, 0}, up, big,
         [](BoidArea& a) { a.SetToAllFlockDirectionFactor(1); }, up},
        // Half the vertical part, then unit length again.
        {"vertical damping", {300, 0, 0}, up, Unit(0, 1, 1), big,
         [](BoidArea& a) { a.SetToAllZAxizMovementFactor(0.5f); }, Unit(0, 1, 0.5f)},
        // Nothing vertical allowed and a heading straight up: the heading is
        // damped to nothing, and the boid is still placed.
        {"vertical heading damped away", {300, 0, 0}, up, {0, 0, 1}, big,
         [](BoidArea& a) { a.SetToAllZAxizMovementFactor(0); }, {0, 0, 0}},
        // Obstacle 80 away, look-ahead 100: only the correction (+x).
        {"obstacle ahead", {300, 0, 0}, up, up, big,
         [](BoidArea& a) {
             a.AddObstacle(new WallObstacle(80));
             a.SetToAllObstacleCorrectionFactor(1);
         },
         Unit(1, 1, 0)},
        // Obstacle 30 away (within a third): the correction, then away from
        // its position (0, -50, 0), i.e. +y.
        {"obstacle close", {300, 0, 0}, up, up, big,
         [](BoidArea& a) {
             a.AddObstacle(new WallObstacle(30));
             a.SetToAllObstacleCorrectionFactor(1);
         },
         Unit(1, 1 + std::sqrt(2.0f), 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = SceneWith({"A", "B"});
        BoidArea area(scene.get());
        Boid* a = area.AddBoid("A", "A");
        Boid* b = area.AddBoid("B", "B");
        ASSERT_TRUE(a && b);
        area.SetAreaDimension(c.areaSize);
        AllTermsOff(area);
        c.setUp(area);
        a->SetPosition(D3DXVECTOR3(0, 0, 0));
        a->SetDirection(c.start);
        b->SetPosition(c.other);
        b->SetDirection(c.otherDirection);
        area.Update(1.0f);
        EXPECT_TRUE(Near(c.expected, a->GetDirection()));
        // Whatever the heading, the placement is a finite matrix.
        const D3DXMATRIX& m = a->GetPlacement()->localMatrix;
        for (int i = 0; i < 16; ++i)
            EXPECT_TRUE(std::isfinite((&m._11)[i])) << i;
    }
}

TEST(BoidSteering, BoidsMoveAtTheirSpeedAndTheFishBeatTheirTailsWithIt)
{
    auto scene = SceneWith({"Fish", "Other"});
    BoidArea fish(scene.get());
    Boid* boid = fish.AddBoid("Fish", "Fish");
    ASSERT_NE(nullptr, boid);
    fish.SetAreaDimension(D3DXVECTOR3(1000, 1000, 1000));
    AllTermsOff(fish);
    fish.SetAnimationSpeed(4);
    const D3DXVECTOR3 start(1, 2, 3);

    // No speed noise: exactly the cruising speed, the tail at exactly the
    // animation factor.
    fish.SetToAllSpeed(10);
    boid->SetPosition(start);
    boid->SetDirection(D3DXVECTOR3(1, 0, 0));
    fish.Update(0.5f);
    EXPECT_TRUE(Near(D3DXVECTOR3(6, 2, 3), boid->GetPosition()));
    EXPECT_EQ(4.0, boid->GetGeometry()->meshClock.timer.GetSpeed());

    // No cruising speed: the tail beat has no ratio to follow; the fish
    // stands and rests instead of dividing by zero.
    fish.SetToAllSpeed(0);
    boid->SetPosition(start);
    fish.Update(0.5f);
    EXPECT_TRUE(Near(start, boid->GetPosition()));
    EXPECT_EQ(0.0, boid->GetGeometry()->meshClock.timer.GetSpeed());

    // An update of 0 moves nothing and only places.
    fish.SetToAllSpeed(10);
    fish.SetToAllCenterOfMassFactor(1);
    boid->SetPosition(start);
    boid->SetDirection(D3DXVECTOR3(1, 0, 0));
    fish.Update(0.0f);
    EXPECT_TRUE(Near(start, boid->GetPosition()));
    EXPECT_TRUE(Near(D3DXVECTOR3(1, 0, 0), boid->GetDirection()));
    EXPECT_TRUE(Near(start, D3DXVECTOR3(boid->GetPlacement()->localMatrix._41, boid->GetPlacement()->localMatrix._42,
                                        boid->GetPlacement()->localMatrix._43)));

    // The generated flock flies by the plain rule: its objects' animation
    // speed is the wing beat's, not the flight speed's.
    TuningControl tuning;
    tuning.GetValueRef("Boids.NumBoids_1") = 0;
    BoidArea birds(scene.get(), &tuning, 0, "Nothing", "");
    EXPECT_FALSE(birds.IsFishVariant());
    EXPECT_TRUE(fish.IsFishVariant());
}

TEST(BoidPlacement, ForwardFollowsTheHeadingEvenStraightUpAndTheFirstPlacementDoesNotBank)
{
    auto scene = SceneWith({"A", "B"});
    BoidArea area(scene.get());
    Boid* boid = area.AddBoid("A", "A");
    ASSERT_NE(nullptr, boid);
    boid->scale = 2.0f;
    boid->rollStrength = 1.0f;
    boid->rollMaxAngle = 45.0f;
    boid->SetPosition(D3DXVECTOR3(7, 8, 9));
    const D3DXVECTOR3 headings[] = {{0, 1, 0}, Unit(1, 1, 0.2f), {0, 0, 1}, {0, 0, -1}, Unit(-1, 0, -0.5f)};
    for (const D3DXVECTOR3& d : headings) {
        SCOPED_TRACE(testing::Message() << d.x << " " << d.y << " " << d.z);
        // A heading given from outside is no turn: no bank follows it.
        boid->SetDirection(d);
        boid->Place();
        EXPECT_FLOAT_EQ(0.0f, boid->GetRoll());
        const D3DXMATRIX& m = boid->GetPlacement()->localMatrix;
        const D3DXVECTOR3 x(m._11, m._12, m._13), y(m._21, m._22, m._23), z(m._31, m._32, m._33);
        // Model forward (+y) is the heading, at the boid's scale.
        EXPECT_TRUE(Near(d * 2.0f, y));
        // The three axes are perpendicular, of the scale's length, and
        // right-handed (x cross y = z, as the model's were).
        EXPECT_NEAR(0.0f, x.x * y.x + x.y * y.y + x.z * y.z, 1e-5f);
        EXPECT_NEAR(0.0f, x.x * z.x + x.y * z.y + x.z * z.z, 1e-5f);
        EXPECT_NEAR(2.0f, std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z), 1e-5f);
        EXPECT_NEAR(2.0f, std::sqrt(z.x * z.x + z.y * z.y + z.z * z.z), 1e-5f);
        EXPECT_TRUE(Near(D3DXVECTOR3(x.y * y.z - x.z * y.y, x.z * y.x - x.x * y.z, x.x * y.y - x.y * y.x),
                         z * 2.0f, 1e-4f));
        EXPECT_GE(z.z, 0.0f);
        EXPECT_TRUE(Near(D3DXVECTOR3(7, 8, 9), D3DXVECTOR3(m._41, m._42, m._43)));
    }

    // A turn from +y to +x (a quarter to the right) banks by 3 % of the
    // term clamped to the largest angle; the bank tilts the model's side.
    Boid* b = area.AddBoid("B", "B");
    ASSERT_NE(nullptr, b);
    AllTermsOff(area);
    area.SetToAllCenterOfMassFactor(1000.0f);
    boid->SetPosition(D3DXVECTOR3(0, 0, 0));
    b->SetPosition(D3DXVECTOR3(200, 0, 0));
    boid->SetDirection(D3DXVECTOR3(0, 1, 0));
    boid->rollStrength = 1.0f;
    boid->rollMaxAngle = 45.0f;
    area.Update(1.0f);
    const float banked = 0.03f * 3.14159265f / 4.0f;
    EXPECT_NEAR(banked, boid->GetRoll(), 1e-5f);
    EXPECT_GT(std::fabs(boid->GetPlacement()->localMatrix._13), 1e-3f);
    // Without strength the bank is not applied and decays.
    boid->rollStrength = 0.0f;
    boid->Place();
    EXPECT_NEAR(banked * 0.97f, boid->GetRoll(), 1e-6f);
    EXPECT_EQ(0.0f, boid->GetPlacement()->localMatrix._13);
}

// One tick of a frame, as the sub-step rule cuts it.
TEST(BoidArea, AFrameIsCutIntoBoundedSubSteps)
{
    struct Case {
        const char* name;
        bool smoothed;
        float maxUpdateDelta;
        float maxUpdates;
        float frame;
        std::vector<float> expected;
    };
    const std::vector<float> tenOf02(10, 0.2f), fiveOf016(5, 0.16f), fiveOf01(5, 0.1f);
    const Case cases[] = {
        {"three whole steps and the rest", true, 0.1f, 10, 0.35f, {0.1f, 0.1f, 0.1f, 0.05f}},
        {"more steps than allowed", true, 0.1f, 10, 2.0f, tenOf02},
        {"exactly one step", true, 0.1f, 10, 0.1f, {0.1f}},
        {"the application's bound", true, 0.1f, 5, 0.8f, fiveOf016},
        {"not smoothed", false, 0.1f, 10, 0.35f, {0.35f}},
        // No positive step length: the most sub-steps, never a loop
        // without end (nor an integer overflow for a tiny step).
        {"step length 0", true, 0.0f, 5, 0.5f, fiveOf01},
        {"negative step length", true, -1.0f, 5, 0.5f, fiveOf01},
        {"tiny step length", true, 1e-30f, 5, 0.5f, fiveOf01},
        // After a long pause the flock catches up at most two seconds.
        {"long pause, not smoothed", false, 0.1f, 10, 3600.0f, {BoidArea::kMaxCatchUpSeconds}},
        {"long pause, smoothed", true, 0.1f, 10, 3600.0f, tenOf02},
        {"clock set back", false, 0.1f, 10, -5.0f, {0.0f}},
        {"no time at all", false, 0.1f, 10, kNaN, {0.0f}},
        // Sub-step counts below 1 count as 1; a huge count is bounded.
        {"no sub-steps allowed", true, 0.1f, 0, 0.35f, {0.35f}},
        {"negative sub-steps", true, 0.1f, -3, 0.35f, {0.35f}},
        {"absurd sub-steps", true, 1e-9f, 1e9f, 1.0f, std::vector<float>(BoidArea::kMaxUpdatesLimit, 0.01f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoidArea area(nullptr);
        area.SetUsageSmoothedUpdate(c.smoothed);
        area.SetMaxUpdateDelta(c.maxUpdateDelta);
        area.SetMaxUpdates(c.maxUpdates);
        std::vector<float> record;
        area.updateRecord = &record;
        // The first tick calibrates (one update of 0 that only places).
        EXPECT_TRUE(area.IsCalibrationPending());
        area.Tick(c.frame);
        EXPECT_FALSE(area.IsCalibrationPending());
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(0.0f, record.front());
        record.erase(record.begin());
        ASSERT_EQ(c.expected.size(), record.size());
        for (size_t i = 0; i < record.size(); ++i)
            EXPECT_NEAR(c.expected[i], record[i], 1e-5f) << i;
    }
}

// The real frame clock: an hour of pause between two frames moves a fish no
// further than two seconds of swimming.
TEST(BoidArea, AfterALongPauseTheFishCatchUpOnlyABoundedStretch)
{
    const int mode = GetTimerMode();
    SetDebugTimerMode();
    GetGlobalTimer()->SetTime(100.0f);
    {
        auto scene = SceneWith({"A"});
        BoidArea area(scene.get());
        Boid* fish = area.AddBoid("A", "A");
        ASSERT_NE(nullptr, fish);
        area.SetAreaDimension(D3DXVECTOR3(1e6f, 1e6f, 1e6f));
        area.SetToAllSpeed(10);
        std::vector<float> record;
        area.updateRecord = &record;
        area.Tick();
        const D3DXVECTOR3 before = fish->GetPosition();
        record.clear();
        GetGlobalTimer()->SetTime(3700.0f);
        area.Tick();
        ASSERT_EQ(1u, record.size());
        EXPECT_FLOAT_EQ(BoidArea::kMaxCatchUpSeconds, record[0]);
        const D3DXVECTOR3 moved = fish->GetPosition() - before;
        EXPECT_LE(std::sqrt(moved.x * moved.x + moved.y * moved.y + moved.z * moved.z),
                  10.0f * BoidArea::kMaxCatchUpSeconds + 1e-3f);
        // The next frame goes on from there.
        record.clear();
        GetGlobalTimer()->SetTime(3700.05f);
        area.Tick();
        ASSERT_EQ(1u, record.size());
        EXPECT_NEAR(0.05f, record[0], 1e-3f);
    }
    GetGlobalTimer()->SetTime(0.0f);
    SetTimerMode(mode);
}

TEST(BoidArea, SettersReachTheBoidsPresentAndNotLaterOnes)
{
    auto scene = SceneWith({"A", "B"});
    BoidArea area(scene.get());
    EXPECT_EQ(nullptr, area.AddBoid("A", "Missing"));
    EXPECT_EQ(0u, area.GetNumBoids());
    Boid* a = area.AddBoid("A", "A");
    area.SetToAllSpeed(42);
    area.SetToAllCollisionCheckRadius(7);
    area.SetRoll(2, 30);
    Boid* b = area.AddBoid("B", "B");
    EXPECT_EQ(42.0f, a->Speed);
    EXPECT_EQ(7.0f, a->CollisionCheckRadius);
    EXPECT_EQ(2.0f, a->rollStrength);
    EXPECT_EQ(100.0f, b->Speed);
    EXPECT_EQ(100.0f, b->CollisionCheckRadius);
    EXPECT_EQ(0.0f, b->rollStrength);
    EXPECT_EQ(nullptr, area.GetBoid(2));
    EXPECT_EQ(nullptr, area.GetObstacle(0));
    // New boids land inside the box.
    area.SetAreaPosition(D3DXVECTOR3(100, 200, 300));
    area.SetAreaDimension(D3DXVECTOR3(10, 20, 30));
    for (int i = 0; i < 20; ++i) {
        const D3DXVECTOR3 p = area.RandomPointInArea();
        EXPECT_TRUE(p.x >= 95 && p.x <= 105 && p.y >= 190 && p.y <= 210 && p.z >= 285 && p.z <= 315);
    }
    WallObstacle* wall = new WallObstacle(1);
    area.AddObstacle(wall);
    area.DrawObstacles();
    EXPECT_EQ(1, wall->drawn);
}

namespace {

// The template "Bird01" with two mesh key times, so that its clones' wing
// animation can start; no device is needed.
std::unique_ptr<Scene> BirdScene(const std::vector<std::string>& more = {})
{
    std::vector<std::string> names = {"Bird01"};
    names.insert(names.end(), more.begin(), more.end());
    auto scene = SceneWith(names);
    scene->GetGeomObject("Bird01")->meshKeyTimes = {0.0f, 0.6f};
    scene->GetGeomObject("Bird01")->frameTime = 1.0f / 30.0f;
    return scene;
}

}  // namespace

TEST(BoidGeneration, TheFlockIsClonedFromItsTemplateByQualityAndNamedAroundExistingClones)
{
    TuningControl tuning;
    tuning.GetValueRef("Boids.NumBoids_3") = 2.9f;
    tuning.GetValueRef("Boids.NumBoids_4") = -1.0f;
    tuning.GetValueRef("Boids.NumBoids_5") = 3.0f;
    tuning.GetValueRef("Boids.AreaPosition.x") = 1000.0f;
    tuning.GetValueRef("Boids.AreaDimension.x") = 10.0f;
    tuning.GetValueRef("Boids.AreaDimension.y") = 10.0f;
    tuning.GetValueRef("Boids.AreaDimension.z") = 10.0f;
    {
        auto scene = BirdScene();
        BoidArea flock(scene.get(), &tuning, 2, "Bird01", "");
        EXPECT_EQ(2u, flock.GetNumBoids());
        // Missing counts are made with their defaults.
        EXPECT_EQ(3.0f, tuning.GetValueRef("Boids.NumBoids_1"));
        EXPECT_EQ(6.0f, tuning.GetValueRef("Boids.NumBoids_2"));
        EXPECT_FALSE(scene->GetGeomObject("Bird01")->visible);
        for (size_t i = 0; i < flock.GetNumBoids(); ++i) {
            const Boid* boid = flock.GetBoid(i);
            EXPECT_TRUE(boid->GetGeometry()->visible);
            EXPECT_TRUE(boid->GetGeometry()->meshClock.running);
            EXPECT_TRUE(flock.IsInsideArea(boid->GetPosition()));
            EXPECT_NEAR(0.1f, boid->GetDirection().z / std::sqrt(1.0f), 0.1f);
        }
    }
    {
        auto scene = BirdScene();
        BoidArea flock(scene.get(), &tuning, 3, "Bird01", "");
        EXPECT_EQ(0u, flock.GetNumBoids());
        BoidArea outside(scene.get(), &tuning, 7, "Bird01", "");
        EXPECT_EQ(0u, outside.GetNumBoids());
    }
    {
        auto scene = BirdScene({"Bird01_clone01", "Bird01_clone03"});
        BoidArea flock(scene.get(), &tuning, 4, "Bird01", "");
        ASSERT_EQ(3u, flock.GetNumBoids());
        EXPECT_EQ("Bird01_clone02", flock.GetBoid(0)->GetGeometry()->name);
        EXPECT_EQ("Bird01_clone04", flock.GetBoid(1)->GetGeometry()->name);
        EXPECT_EQ("Bird01_clone05", flock.GetBoid(2)->GetGeometry()->name);
    }
    {
        // A count far beyond reason makes a bounded flock.
        tuning.GetValueRef("Boids.NumBoids_5") = 1e9f;
        auto scene = BirdScene();
        BoidArea flock(scene.get(), &tuning, 4, "Bird01", "");
        EXPECT_EQ(static_cast<size_t>(BoidArea::kMaxBoids), flock.GetNumBoids());
    }
}

TEST(BoidGeneration, AMissingTemplateIsLoggedAndTheKeysAreStillBound)
{
    TuningControl tuning;
    auto scene = BirdScene();
    const size_t logStart = g_Log.GetText().size();
    BoidArea flock(scene.get(), &tuning, 2, "Bat01", "West");
    EXPECT_NE(std::string::npos,
              g_Log.GetText().find("Error while generating boids. no bat instance with name 'Bat01'.\n", logStart));
    EXPECT_EQ(0u, flock.GetNumBoids());
    EXPECT_TRUE(scene->GetGeomObject("Bird01")->visible);
    // The prefix enters the area keys only; the binding made them.
    EXPECT_NE(nullptr, tuning.FindLeaf("Boids.AreaPosition.West.x"));
    tuning.GetValueRef("Boids.AreaDimension.West.z") = 55.0f;
    tuning.CallChangeHandlers("Boids.AreaDimension.West.z");
    EXPECT_EQ(55.0f, flock.GetAreaDimension().z);
}

TEST(BoidGeneration, BoundKeysActAtOnceAndLeaveWithTheFlock)
{
    TuningControl tuning;
    tuning.GetValueRef("Boids.NumBoids_2") = 2.0f;
    tuning.GetValueRef("Boids.WingWaveSpeed.Min") = 2.0f;
    tuning.GetValueRef("Boids.WingWaveSpeed.Max") = 1.0f;
    tuning.GetValueRef("Boids.MaxUpdates") = 5.0f;
    tuning.GetValueRef("Boids.MaxUpdateDelta") = 0.1f;
    // Another owner's handler on a key the flock binds too: the flock's
    // leaving must take only its own handlers along.
    float seen = -1.0f;
    tuning.AddChangeHandler("Boids.SetToAll.Speed", [&seen](float v) { seen = v; });
    auto scene = BirdScene();
    {
        BoidArea flock(scene.get(), &tuning, 1, "Bird01", "");
        ASSERT_EQ(2u, flock.GetNumBoids());
        // The binding stores the raw range and redraws each boid's speed in
        // it (between 1 and 2, though the first start ran at 2 to 2.01).
        EXPECT_EQ(2.0f, flock.GetWingWaveSpeedMin());
        EXPECT_EQ(1.0f, flock.GetWingWaveSpeedMax());
        for (size_t i = 0; i < 2; ++i) {
            const double speed = flock.GetBoid(i)->GetGeometry()->meshClock.timer.GetSpeed();
            EXPECT_GE(speed, 1.0);
            EXPECT_LE(speed, 2.0);
        }
        EXPECT_EQ(5, flock.GetMaxUpdates());
        // Noise is switched on by the binding; its keys were made with 0.
        EXPECT_TRUE(flock.GetBoid(0)->noiseEnabled);

        tuning.GetValueRef("Boids.SetToAll.Speed") = 33.0f;
        tuning.CallChangeHandlers("Boids.SetToAll.Speed");
        EXPECT_EQ(33.0f, flock.GetBoid(1)->Speed);
        flock.Tick(0.0f);
        EXPECT_FALSE(flock.IsCalibrationPending());
        tuning.GetValueRef("Boids.MaxUpdateDelta") = 0.2f;
        tuning.CallChangeHandlers("Boids.MaxUpdateDelta");
        EXPECT_TRUE(flock.IsCalibrationPending());
        EXPECT_EQ(0.2f, flock.GetMaxUpdateDelta());
    }
    // The flock has gone: a later change calls nothing that is freed (the
    // sanitizer run catches a handler left behind), and the other owner's
    // handler still runs.
    tuning.GetValueRef("Boids.SetToAll.Speed") = 44.0f;
    tuning.CallChangeHandlers("Boids.SetToAll.Speed");
    tuning.CallChangeHandlers("Boids.Roll.Strength");
    EXPECT_EQ(44.0f, seen);
}
