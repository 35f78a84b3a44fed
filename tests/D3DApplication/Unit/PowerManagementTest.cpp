// The power and monitor rules on fake power sources: the countdowns from the
// policy and the idle time, switching the monitor off and on, suspending and
// its failures, and the wallpaper that follows the monitor.
#include <gtest/gtest.h>

#include <powrprof.h>

#include <chrono>
#include <thread>

#include "Engine/D3DApplication.h"
#include "Engine/Log.h"
#include "FakePowerSources.h"

namespace {

// Test double of CD3DApplication that starts with rendering active and the app ready, so a
// switch-off shows up as these flags dropping to 0. It counts the monitor and resume callbacks
// instead of acting on them.
class Framework : public CD3DApplication {
public:
    Framework() : CD3DApplication("")
    {
        m_bRenderingActive = 1;
        m_bAppReady = 1;
    }
    int offChanges = 0, onChanges = 0, resumes = 0;
    // Counts off and on notifications separately; the first test expects exactly one off
    // notification after the switch-off.
    void OnMonitorPowerChange(bool on) override { ++(on ? onChanges : offChanges); }
    void OnResumeFromSuspend() override { ++resumes; }
};

// True when the text occurs anywhere in the log's accumulated text, so a check matches a line
// wherever it was written.
bool Logged(const std::string& text) { return g_Log.GetText().find(text) != std::string::npos; }

// Passes a null window, so the message handler's rules run without any real window.
LRESULT Send(Framework& app, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
{
    return app.HandleMessage(nullptr, message, wParam, lParam);
}

}  // namespace

TEST(PowerManagement, MonitorGoesOffAfterThePolicyLessIdleTimeAndComesBackOnInput)
{
    FakePowerSources power;
    power.offTimeout = 600;
    Framework app;
    // The countdown is the policy's 600 s minus the 120 s already idle, which gives 480. With no
    // sleep timeout known, the sleep timeout stays 0.
    app.SetUpPowerManagement(120.0f);
    EXPECT_EQ(600u, app.m_dwMonitorOffTimeout);
    EXPECT_FLOAT_EQ(480.0f, app.m_fMonitorOffCountdown);
    EXPECT_EQ(0u, app.m_dwSleepTimeout);
    for (const char* line : {"PM: current idle timeout: 120.000000\n", "PM: MonitorPowerOffTimeOut: 600\n",
                             "PM: IdleAc.Action: 2\n", "PM: VideoTimeoutAc: 600\n", "PM: VideoTimeoutDc: 600\n",
                             "PM: ACLineStatus: 1\n"})
        EXPECT_TRUE(Logged(line)) << line;

    // The first step sets the reference time. 1479 is 479 s later, short of the 480 s countdown,
    // so nothing changes. 1481 is 481 s later, past it, so the monitor goes off and drawing stops.
    app.MonitorOffStep(1000.0);
    app.MonitorOffStep(1479.0);
    EXPECT_EQ(0, app.m_bMonitorOffByApp);
    EXPECT_EQ(1, app.m_bRenderingActive);
    app.MonitorOffStep(1481.0);
    EXPECT_EQ(1, app.m_bMonitorOffByApp);
    EXPECT_EQ(0, app.m_bRenderingActive);
    EXPECT_EQ(1, app.offChanges);
    EXPECT_TRUE(Logged("PM: sending SC_MONITORPOWER\n"));

    // A key brings drawing back; the next switch-off is a whole timeout
    // later, without the idle time.
    Send(app, WM_KEYDOWN, 'A');
    EXPECT_EQ(0, app.m_bMonitorOffByApp);
    EXPECT_EQ(1, app.m_bRenderingActive);
    EXPECT_FLOAT_EQ(600.0f, app.m_fMonitorOffCountdown);
    EXPECT_TRUE(Logged("PM: monitor power on\n"));
    // Measured from the switch-off step at 1481: 2080 is 599 s later, short of the full 600, and
    // 2082 is 601 s later, past it.
    app.MonitorOffStep(2080.0);
    EXPECT_EQ(0, app.m_bMonitorOffByApp);
    app.MonitorOffStep(2082.0);
    EXPECT_EQ(1, app.m_bMonitorOffByApp);
}

TEST(PowerManagement, PointerMovesCountOnlyWhenThePositionChanges)
{
    FakePowerSources power;
    Framework app;
    app.SetUpPowerManagement(0.0f);
    // Set by hand to 5, so a reset to the default 600 can be told apart from no change.
    app.m_fMonitorOffCountdown = 5.0f;
    // The first position only becomes the reference and the same position again is no move. Only
    // the step to (11, 20) resets the countdown to 600.
    Send(app, WM_MOUSEMOVE, 0, MAKELPARAM(10, 20));
    EXPECT_FLOAT_EQ(5.0f, app.m_fMonitorOffCountdown);
    Send(app, WM_MOUSEMOVE, 0, MAKELPARAM(10, 20));
    EXPECT_FLOAT_EQ(5.0f, app.m_fMonitorOffCountdown);
    Send(app, WM_MOUSEMOVE, 0, MAKELPARAM(11, 20));
    EXPECT_FLOAT_EQ(600.0f, app.m_fMonitorOffCountdown);

    // The system's monitor command makes the next step switch off.
    Send(app, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
    EXPECT_FLOAT_EQ(-1.0f, app.m_fMonitorOffCountdown);
    EXPECT_TRUE(Logged("SC_MONITORPOWER received.\n"));
    // Both power broadcasts answer TRUE; only the resume calls OnResumeFromSuspend.
    EXPECT_EQ(TRUE, Send(app, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND));
    EXPECT_EQ(TRUE, Send(app, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND));
    EXPECT_EQ(1, app.resumes);
}

TEST(PowerManagement, OnBatteryTheBatteryTimeoutsSuspendTheSystem)
{
    FakePowerSources power;
    power.battery = 1;
    power.sleepKnown = true;
    power.sleepMains = 900;
    power.sleepBattery = 300;
    power.offTimeout = 0;
    Framework app;
    // Because the line status is 0, the battery timeout of 300 is used instead of the mains 900.
    // The countdown is 300 - 100 idle = 200 s.
    app.SetUpPowerManagement(100.0f);
    EXPECT_TRUE(Logged("PM: ACLineStatus: 0\n"));
    EXPECT_EQ(300u, app.m_dwSleepTimeout);
    EXPECT_FLOAT_EQ(200.0f, app.m_fSleepCountdown);
    // SleepStep takes milliseconds and its first call sets the reference. 199000 ms later is short
    // of 200 s; 201000 ms later is past it, so one suspend happens and rendering stops.
    app.SleepStep(5000);
    app.SleepStep(5000 + 199000);
    EXPECT_EQ(0, power.suspends);
    app.SleepStep(5000 + 201000);
    EXPECT_EQ(1, power.suspends);
    EXPECT_EQ(0, app.m_bRenderingActive);
    EXPECT_TRUE(Logged("PM: executing SetSuspendState\n"));
    EXPECT_FALSE(Logged("call failed"));
}

TEST(PowerManagement, FailedSuspendTriesOnceMoreThenStops)
{
    FakePowerSources power;
    power.sleepKnown = true;
    power.sleepMains = 60;
    power.suspendWorks = false;
    Framework app;
    // With monitor sleep disabled, the monitor timeout stays 0 while the 60 s sleep timeout still
    // counts down.
    app.m_bDisableMonitorSleep = 1;
    app.SetUpPowerManagement(0.0f);
    // The monitor stays on, the sleep countdown runs.
    EXPECT_EQ(0u, app.m_dwMonitorOffTimeout);
    EXPECT_TRUE(Logged("PM: Disabling monitor sleep mode\n"));
    app.SleepStep(0);
    // 61000 ms after the first step is past 60 s. The fake fails SetSuspendState, the fallback
    // SetSystemPowerState also fails, and that makes two attempts. The timeout is then cleared to
    // 0, so the step at 200000 tries nothing more.
    app.SleepStep(61000);
    EXPECT_EQ(2, power.suspends);
    EXPECT_TRUE(Logged("PM: SetSuspendState call failed! Error code: 50\n"));
    EXPECT_TRUE(Logged("PM: SetSystemPowerState call failed! Error code: 50\n"));
    EXPECT_EQ(0u, app.m_dwSleepTimeout);
    app.SleepStep(200000);
    EXPECT_EQ(2, power.suspends);
}

TEST(PowerManagement, WithoutDpmsTheMonitorRuleIsSkipped)
{
    FakePowerSources power;
    power.dpms = false;
    Framework app;
    // Without DPMS the policy read fails, so the monitor timeout is 0. Even a step 1e6 s later
    // never switches off.
    app.SetUpPowerManagement(30.0f);
    EXPECT_TRUE(Logged("PM: MonitorPowerOffTimeOut: 0\n"));
    EXPECT_TRUE(Logged("PM: GetCurrentPowerPolicies call failed! Error code: 50\n"));
    EXPECT_EQ(0u, app.m_dwMonitorOffTimeout);
    app.MonitorOffStep(0.0);
    app.MonitorOffStep(1.0e6);
    EXPECT_EQ(0, app.m_bMonitorOffByApp);
    EXPECT_EQ(1, app.m_bRenderingActive);
}

TEST(PowerManagement, WallpaperStopsDrawingWhileTheMonitorIsOff)
{
    FakePowerSources power;
    Framework app;
    // In wallpaper mode the monitor's power state drives rendering. CheckMonitorPower reads the
    // fake monitor: off stops rendering and makes CanRender false, and on brings both back.
    app.m_bWallpaperMode = 1;
    app.SetUpPowerManagement(0.0f);
    EXPECT_TRUE(Logged("Register power setting notifications FAILED\n"));
    EXPECT_TRUE(Logged("Get monitor device handle SUCCESSFUL\n"));
    EXPECT_EQ(0u, app.m_dwMonitorOffTimeout);
    app.CheckMonitorPower();
    EXPECT_EQ(1, app.m_bRenderingActive);
    power.monitor = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    app.CheckMonitorPower();
    EXPECT_EQ(0, app.m_bRenderingActive);
    EXPECT_EQ(0, app.m_bMonitorOn);
    EXPECT_FALSE(app.CanRender());
    EXPECT_TRUE(Logged("GetDevicePowerState: Monitor Off\n"));
    power.monitor = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    app.CheckMonitorPower();
    EXPECT_EQ(1, app.m_bRenderingActive);
    EXPECT_EQ(1, app.m_bMonitorOn);
    EXPECT_TRUE(Logged("GetDevicePowerState: Monitor On\n"));
}
