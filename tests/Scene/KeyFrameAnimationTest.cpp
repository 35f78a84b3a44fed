// The key-frame grid laid out at load, and the clock that plays it.
#include <gtest/gtest.h>

#include <cmath>

#include "Engine/Object.h"
#include "Engine/Timer.h"
#include "SceneWriter.h"
#include "ScenePack/Scene.pb.h"

namespace {

ScenePack::ObjectProperties Track(const std::vector<int>& times, int end) {
    ScenePack::ObjectProperties record;
    record.set_name("Animated");
    for (size_t i = 0; i < times.size(); ++i) {
        ScenePack::MatrixFrame* frame = record.add_matrixframe();
        frame->set_time(times[i]);
        SceneWriter::SetMatrix(frame->mutable_matrix(), SceneWriter::Translation(float(i), 0, 0));
    }
    record.set_animtimeend(end);
    return record;
}

class KeyFrameClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetDebugTimerMode();
        GetGlobalTimer()->SetTime(0);
    }
    void Advance(float to) { GetGlobalTimer()->SetTime(to); }
};

}  // namespace

TEST(KeyFrameLayout, SlotGridFollowsTheSmallestGap) {
    struct Case {
        std::vector<int> times;
        int end;
        float slotDuration;
        std::vector<int> slotKeys;
        std::vector<float> keyTimes;
    };
    const Case cases[] = {
        {{0, 33, 66, 100}, 100, 33.333332f, {0, 1, 2, 3}, {0, 0.033f, 0.067f, 0.1f}},
        {{0, 40, 120}, 120, 40.0f, {0, 1, 1, 2}, {0, 0.04f, 0.12f}},
        // Within 1 ms of 33 the step is 1000/30, but the grid width follows
        // the end time since the gap is not exactly 33.
        {{0, 34, 68}, 68, 34.0f, {0, 1, 2}, {0, 0.034f, 0.068f}},
    };
    for (const Case& c : cases) {
        Object object(Track(c.times, c.end));
        EXPECT_FLOAT_EQ(object.slotDuration, c.slotDuration);
        EXPECT_EQ(object.slotKeys, c.slotKeys);
        ASSERT_EQ(object.keyTimes->size(), c.keyTimes.size());
        for (size_t i = 0; i < c.keyTimes.size(); ++i) EXPECT_NEAR((*object.keyTimes)[i], c.keyTimes[i], 1e-6);
    }
}

TEST(KeyFrameLayout, RefusesTracksThatCannotPlay) {
    // Out of order, repeated times, a grid far too long for memory, no end
    // time: never a division by zero or a huge allocation.
    Object outOfOrder(Track({0, 66, 33}, 66));
    EXPECT_EQ(outOfOrder.GetKeyFrameCount(), 1u);
    Object repeated(Track({0, 0}, 0));
    EXPECT_EQ(repeated.GetKeyFrameCount(), 1u);
    Object huge(Track({0, 1, 2000000000}, 2000000000));
    EXPECT_EQ(huge.GetKeyFrameCount(), 1u);
    EXPECT_LE(huge.slotKeys.size(), Object::kMaxSlots);
    Object noEnd(Track({0, 40, 80}, 0));
    EXPECT_GT(noEnd.slotDuration, 0);
    // The first frame is the pose in every case.
    EXPECT_FLOAT_EQ(outOfOrder.localMatrix._41, 0);
}

TEST_F(KeyFrameClockTest, PlaysLoopsAndRestsOnTheRightPose) {
    Object object(Track({0, 1000, 2000}, 2000));
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    object.StartMatrixAnimation(0, 2000, 0, 1, 1, false, false);
    Advance(0.5f);
    object.UpdateWorldTransform(identity);
    EXPECT_NEAR(object.localMatrix._41, 0.5f, 1e-4);
    Advance(1.5f);
    object.UpdateWorldTransform(identity);
    EXPECT_NEAR(object.localMatrix._41, 1.5f, 1e-4);
    Advance(2.5f);
    object.UpdateWorldTransform(identity);
    EXPECT_FALSE(object.matrixClock.running);
    EXPECT_NEAR(object.localMatrix._41, 2.0f, 1e-4);  // rests on the last pose

    Object rewind(Track({0, 1000, 2000}, 2000));
    Advance(0);
    rewind.StartMatrixAnimation(0, 2000, 0, 1, 1, false, true);
    Advance(2.5f);
    rewind.UpdateWorldTransform(identity);
    EXPECT_FALSE(rewind.matrixClock.running);
    EXPECT_NEAR(rewind.localMatrix._41, 0.0f, 1e-4);
}

TEST_F(KeyFrameClockTest, WrappedPassAndRefusedStart) {
    Object object(Track({0, 1000, 2000}, 2000));
    object.StartMatrixAnimation(1000, 500, 0, 1, -1, false, false);
    EXPECT_FLOAT_EQ(object.matrixClock.length, 1.5f);
    // A wrap longer than the track has no length: the clock stays stopped.
    Object other(Track({0, 1000, 2000}, 2000));
    other.StartMatrixAnimation(2500, 100, 0, 1, -1, false, false);
    EXPECT_FALSE(other.matrixClock.running);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    Advance(1.0f);
    other.UpdateWorldTransform(identity);
    EXPECT_TRUE(std::isfinite(other.localMatrix._41));
}

TEST_F(KeyFrameClockTest, EventsFireWhenThePassCrossesThem) {
    Object object(Track({0, 1000, 2000}, 2000));
    int fired = 0;
    object.AddAnimationEvent(0.5f, [&](void*, Object*, float) { ++fired; });
    object.AddAnimationEvent(5.0f, [&](void*, Object*, float) { fired += 100; });  // outside the pass
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    object.StartMatrixAnimation(0, 1000, 0, 1, -1, false, false);
    Advance(0.4f);
    object.UpdateWorldTransform(identity);
    EXPECT_EQ(fired, 0);
    Advance(0.6f);
    object.UpdateWorldTransform(identity);
    EXPECT_EQ(fired, 1);
    Advance(1.3f);  // wraps to 0.3 without crossing 0.5 again
    object.UpdateWorldTransform(identity);
    EXPECT_EQ(fired, 1);
    Advance(1.7f);
    object.UpdateWorldTransform(identity);
    EXPECT_EQ(fired, 2);
}

TEST(KeyFrameClock, MeshFrameLookup) {
    SetDebugTimerMode();
    KeyFrameClock clock;
    clock.running = true;
    clock.loopCount = -1;
    clock.length = 10;
    clock.timer.SetTime(1.5f);
    int frame;
    float fraction, now;
    clock.GetFrame({0, 1, 2}, &frame, &fraction, &now);
    EXPECT_EQ(frame, 1);
    EXPECT_FLOAT_EQ(fraction, 0.5f);
    clock.timer.SetTime(2.0f);
    clock.GetFrame({0, 1, 2}, &frame, &fraction, &now);
    EXPECT_EQ(frame, 1);
    EXPECT_FLOAT_EQ(fraction, 1.0f);
    // Equal first and last times: no frame, no division by zero.
    clock.GetFrame({1, 1}, &frame, &fraction, &now);
    EXPECT_EQ(frame, 0);
    EXPECT_FLOAT_EQ(fraction, 0.0f);
}
