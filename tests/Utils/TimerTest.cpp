#include <gtest/gtest.h>

#include "Engine/AppTimer.h"
#include "Engine/Timer.h"
#include "SystemClock.h"

namespace {

// A parent timer whose time and frame time the test sets.
class CManualTimer : public CTimer {
public:
    double GetTime() override { return time; }
    double GetFrameTime() override { return frameTime; }
    double time = 0.0;
    double frameTime = 0.0;
};

// A raw timer for CGlobalRealTimer reading a clock the test moves.
double g_RawSeconds = 0.0;
struct CManualRawTimer {
    double GetTime() { return g_RawSeconds; }
};

}  // namespace

TEST(LocalTimer, ScalesParentAdvance) {
    CManualTimer parent;
    parent.time = 12.5;
    CLocalTimer local(&parent);
    EXPECT_DOUBLE_EQ(local.GetTime(), 0.0);
    local.SetSpeed(0.5f);
    parent.time += 2.0;
    EXPECT_DOUBLE_EQ(local.GetTime(), 1.0);
    parent.frameTime = 0.04;
    EXPECT_DOUBLE_EQ(local.GetFrameTime(), 0.02);
}

TEST(LocalTimer, SpeedChangeCountsFromNowOnlyForPlainLocalTimer) {
    CManualTimer parent;
    CLocalTimer local(&parent);
    CAdjustableLocalTimer adjustable(&parent);
    parent.time = 5.0;
    local.SetSpeed(2.0f);
    adjustable.SetSpeed(2.0f);
    parent.time = 6.0;
    EXPECT_DOUBLE_EQ(local.GetTime(), 7.0);
    EXPECT_DOUBLE_EQ(adjustable.GetTime(), 12.0);
    adjustable.AddTime(3.0f);
    EXPECT_DOUBLE_EQ(adjustable.GetTime(), 15.0);
    local.SetTime(-1.0f);
    parent.time = 6.5;
    EXPECT_DOUBLE_EQ(local.GetTime(), 0.0);
}

TEST(GlobalRealTimer, PauseSkipsTheStoppedInterval) {
    g_RawSeconds = 100.0;
    CGlobalRealTimer<CManualRawTimer> timer;
    EXPECT_DOUBLE_EQ(timer.GetAverageFrameTime(), 0.0);
    g_RawSeconds = 101.0;
    timer.Update();
    EXPECT_DOUBLE_EQ(timer.GetTime(), 1.0);
    timer.Pause();
    EXPECT_DOUBLE_EQ(timer.GetFrameTime(), 0.0);
    g_RawSeconds = 104.0;
    timer.Update();
    EXPECT_DOUBLE_EQ(timer.GetTime(), 1.0);
    timer.Resume();
    g_RawSeconds = 104.5;
    timer.Update();
    EXPECT_DOUBLE_EQ(timer.GetFrameTime(), 0.5);
    EXPECT_DOUBLE_EQ(timer.GetTime(), 1.5);
    // Two frames counted; the paused 3 s moved the average base.
    EXPECT_DOUBLE_EQ(timer.GetAverageFrameTime(), (1.5 - 3.0) / 2);

    timer.SetSpeed(2.0f);
    g_RawSeconds = 105.5;
    timer.Update();
    EXPECT_DOUBLE_EQ(timer.GetFrameTime(), 2.0);
    timer.SetTime(0.0f);
    EXPECT_DOUBLE_EQ(timer.GetAverageFrameTime(), 0.0);
    EXPECT_DOUBLE_EQ(timer.GetFrameTime(), 0.0);
}

TEST(TestingMode, FixedStepDrivesRawClocksAndDate) {
    // Testing mode is process-wide: the tests after this one get the mode
    // they started with back.
    struct ModeGuard {
        int saved = GetTimerMode();
        ~ModeGuard() { SetTimerMode(saved); }
    } guard;
    ASSERT_EQ(guard.saved, 0);
    SetDebugTimerMode();
    ASSERT_EQ(GetTimerMode(), 1);
    CTimer* global = GetGlobalTimer();
    ASSERT_EQ(global, GetGlobalTimer());
    global->SetTime(0.0f);
    global->SetSpeed(0.01f);
    for (int i = 0; i < 100; ++i) global->Update();
    EXPECT_DOUBLE_EQ(global->GetTime(), 100 * static_cast<double>(0.01f));
    EXPECT_DOUBLE_EQ(global->GetSpeed(), 0.0);

    SYSTEMTIME t{};
    GetAppLocalTime(&t);
    EXPECT_EQ(t.wYear, 2022);
    EXPECT_EQ(t.wMonth, 8);
    EXPECT_EQ(t.wDay, 1);
    EXPECT_EQ(t.wDayOfWeek, 1);  // Monday
    EXPECT_EQ(t.wHour, 1);
    EXPECT_EQ(t.wMinute, 35);
    EXPECT_EQ(t.wSecond, 25);
    EXPECT_EQ(t.wMilliseconds, 999);

    CMultimediaTimer mm;
    EXPECT_EQ(mm.m_StartTick, 999);
    EXPECT_DOUBLE_EQ(mm.GetSpeed(), 0.0);
    CQueryPerformanceTimer qp;
    EXPECT_DOUBLE_EQ(qp.GetSpeed(), 0.0);

    // 5 s after construction at speed 1, then speed 2: 10 at once, 12 a second later.
    global->SetTime(0.0f);
    CMultimediaTimer rescaled;
    global->SetTime(5.0f);
    rescaled.SetSpeed(2.0f);
    EXPECT_NEAR(rescaled.GetTime(), 10.0, 1e-6);
    global->SetTime(6.0f);
    EXPECT_NEAR(rescaled.GetTime(), 12.0, 1e-6);
    EXPECT_NEAR(qp.GetTime(), 6.0 - 0.999, 1e-6);

    // A date across a month and year boundary.
    global->SetTime(153.0f * 86400.0f);
    GetAppLocalTime(&t);
    EXPECT_EQ(t.wYear, 2023);
    EXPECT_EQ(t.wMonth, 1);
    EXPECT_EQ(t.wDay, 1);
    EXPECT_EQ(t.wDayOfWeek, 0);  // Sunday

    // Back in real time, the global timer is the real-time one again.
    SetTimerMode(guard.saved);
    EXPECT_NE(GetGlobalTimer(), global);
}

TEST(AppTimer, StartStopAndCommands) {
    SystemClock::TManualClock clock;
    clock.frequency = 1000;
    clock.counter = 50000;
    SystemClock::SetManualClock(&clock);
    EXPECT_FLOAT_EQ(AppTimer(APPTIMER_START), 0.0f);
    clock.counter += 1000;
    EXPECT_FLOAT_EQ(AppTimer(APPTIMER_GETAPPTIME), 1.0f);
    AppTimer(APPTIMER_STOP);
    clock.counter += 5000;
    EXPECT_FLOAT_EQ(AppTimer(APPTIMER_GETAPPTIME), 1.0f);
    // A second stop keeps the first stop time.
    AppTimer(APPTIMER_STOP);
    AppTimer(APPTIMER_START);
    clock.counter += 1000;
    EXPECT_FLOAT_EQ(AppTimer(APPTIMER_GETAPPTIME), 2.0f);
    for (int command : {0, 3, 4, 6}) EXPECT_FLOAT_EQ(AppTimer(command), -1.0f) << command;
    EXPECT_FLOAT_EQ(AppTimer(APPTIMER_GETAPPTIME), 2.0f);
    SystemClock::SetManualClock(nullptr);
}
