// The sun rays: the burst and the re-arming, the fades of one ray, the fade
// near its axis and the opacity byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Timer.h"
#include "SunRays.h"

namespace {

// The global clock in testing mode at 0, before any timer starts on it.
struct DebugClock {
    DebugClock() {
        SetDebugTimerMode();
        GetGlobalTimer()->SetTime(0);
    }
};

struct RayField : ::testing::Test {
    RayField() {
        srand(11);
        camera.worldMatrix._41 = 1000;  // far from every axis
    }
    void AddRays(int count) {
        for (int i = 0; i < count; ++i) {
            objects.push_back(std::make_unique<GeomObject>("bb_Ray" + std::to_string(i + 1)));
            SunRays::AddRay(objects.back().get(), &rays);
        }
    }
    size_t Visible() const {
        size_t n = 0;
        for (const auto& o : objects) n += o->visible ? 1 : 0;
        return n;
    }
    DebugClock clock;
    std::vector<std::unique_ptr<GeomObject>> objects;
    SunRays rays;
    Camera camera{"Camera"};
};

}  // namespace

TEST_F(RayField, BurstOnTheFirstFrameThenOneMoreEveryOneToThreeSeconds) {
    AddRays(100);
    EXPECT_EQ(Visible(), 0u) << "rays start hidden";
    EXPECT_EQ(objects[0]->zWriteEnable, 0u);
    rays.SetLifeTime(100, 150);
    rays.SetShowTime(3, 4);
    rays.SetHideTime(3, 4);
    rays.SetRayCount(70.9f, 100);
    EXPECT_EQ(rays.GetRayCountMin(), 70);
    rays.SetMaxOpacity(0.151f);
    rays.SetHideCameraDistance(100, 10);
    EXPECT_EQ(rays.GetRays().front().hideDistanceMin, 10.0f);
    EXPECT_EQ(rays.GetRays().front().hideDistanceMax, 100.0f);

    rays.Update(&camera);
    // 70 in the burst and one by the re-arm, whose time starts at 0.
    EXPECT_EQ(rays.GetActiveCount(), 71u);
    EXPECT_EQ(Visible(), 71u);
    // Within the next 3 s exactly one more; after 60 s at least 20 more.
    GetGlobalTimer()->SetTime(3.01f);
    rays.Update(&camera);
    EXPECT_EQ(rays.GetActiveCount(), 72u);
    for (int step = 1; step <= 60; ++step) {
        GetGlobalTimer()->SetTime(3.01f + step);
        rays.Update(&camera);
    }
    EXPECT_GE(rays.GetActiveCount(), 72u + 20u);
    EXPECT_LE(rays.GetActiveCount(), 100u);
}

TEST_F(RayField, MoreRaysAskedThanExistSwitchOnAllAndNoRaysDrawNothing) {
    SunRays none;
    none.SetRayCount(5, 9);
    none.Update(&camera);
    EXPECT_EQ(none.GetActiveCount(), 0u);
    AddRays(3);
    rays.SetLifeTime(10, 10);
    rays.SetRayCount(5, 9);
    rays.Update(&camera);
    EXPECT_EQ(rays.GetActiveCount(), 3u);
    // Their lives end together; the next frame starts a new burst.
    GetGlobalTimer()->SetTime(10.5f);
    rays.Update(&camera);
    EXPECT_EQ(rays.GetActiveCount(), 0u);
    EXPECT_EQ(Visible(), 0u);
    GetGlobalTimer()->SetTime(10.6f);
    rays.Update(&camera);
    EXPECT_EQ(rays.GetActiveCount(), 3u);
}

TEST_F(RayField, ARayFadesInShinesFadesOutAndGoesDark) {
    GeomObject object("bb_Ray01");
    SunRay ray(&object);
    ray.Activate(2, 4, 10);
    const struct {
        float t, opacity;
        bool active;
    } cases[] = {{0, 0, true}, {1, 0.5f, true}, {5, 1, true}, {7, 0.75f, true}, {9.5f, 0.125f, true}, {10.5f, 0, false}};
    for (const auto& c : cases) {
        GetGlobalTimer()->SetTime(c.t);
        ray.Update(&camera);
        EXPECT_EQ(ray.active, c.active) << c.t;
        if (c.active) {
            EXPECT_NEAR(ray.opacity, c.opacity, 1e-5f) << c.t;
        }
        EXPECT_EQ(object.visible, c.active) << c.t;
    }
    // A life shorter than both fades: the fade-out takes over the fade-in.
    GetGlobalTimer()->SetTime(0);
    ray.Activate(4, 4, 5);
    GetGlobalTimer()->SetTime(2);
    ray.Update(&camera);
    EXPECT_NEAR(ray.opacity, 0.75f, 1e-5f);
}

TEST_F(RayField, NearTheAxisARayFadesAndAtItsFootItIsHidden) {
    GeomObject object("bb_Ray01");
    // Axis along world z through (0, 0, 0).
    SunRay ray(&object);
    ray.SetHideCameraDistance(10, 100);
    const struct {
        float x, y, z, factor;
    } cases[] = {
        {0, 0, 50, 0},        // on the axis
        {55, 0, 50, 0.5f},    // half way
        {0, 300, -20, 1},     // beyond the far end
        {5, 0, 0, 0},         // inside the near distance
        {0, 0, 0, 0},         // at the ray's position: no number, hidden
    };
    for (const auto& c : cases) {
        camera.worldMatrix._41 = c.x;
        camera.worldMatrix._42 = c.y;
        camera.worldMatrix._43 = c.z;
        EXPECT_NEAR(ray.DistanceFactor(&camera), c.factor, 1e-4f) << c.x << " " << c.y << " " << c.z;
    }
}

TEST(SunRayOpacity, TheByteIsHeldAt255InsteadOfWrapping) {
    const struct {
        float opacity, maxOpacity, factor;
        unsigned byte;
    } cases[] = {
        {1, 0.151f, 1, 38}, {0.5f, 1, 1, 127}, {1, 1, 0.5f, 127}, {1, 1, 1, 255},
        {1, 1.5f, 1, 255},  // 382 would wrap to 126
        {1, 4, 1, 255},     // 1020 would wrap to 252
        {1, -1, 1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(SunRay::OpacityByte(c.opacity, c.maxOpacity, c.factor), c.byte) << c.maxOpacity;
}
