// The power calls on the real sources read from a scratch sysfs (power
// supplies, processor clocks), and on fakes (idle time, monitor device).
#include <gtest/gtest.h>

#include <powerbase.h>
#include <powrprof.h>
#include <qf_power_api.h>
#include <qf_system_api.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// SetUp picks XDG_STATE_HOME, or /tmp when it is unset or empty, deletes any old tree there and
// points the power code at it. TearDown clears that override. Each test thus starts with no files
// at all.
class ScratchSysfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* state = std::getenv("XDG_STATE_HOME");
        m_root = std::string(state && *state ? state : "/tmp") + "/sysfs";
        std::system(("rm -rf '" + m_root + "'").c_str());
        QfSetPowerSysfsRootForTesting(m_root.c_str());
    }
    void TearDown() override { QfSetPowerSysfsRootForTesting(nullptr); }
    // Creates the parent directories before writing, since the ofstream cannot create them.
    void Write(const std::string& path, const std::string& text)
    {
        std::system(("mkdir -p \"$(dirname '" + m_root + path + "')\"").c_str());
        std::ofstream(m_root + path) << text;
    }
    std::string m_root;
};

// ACLineStatus in SYSTEM_POWER_STATUS is 0 for battery, 1 for mains and 255 for unknown.
BYTE LineStatus()
{
    SYSTEM_POWER_STATUS s;
    EXPECT_TRUE(GetSystemPowerStatus(&s));
    return s.ACLineStatus;
}

}  // namespace

// With no supplies, or with a battery alone, the status is unknown. A mains supply reports its
// online value. Once the battery is gone, mains counts as on even when online reads 0.
TEST_F(ScratchSysfs, MainsOrBatteryFromThePowerSupplies)
{
    EXPECT_EQ(255, LineStatus());
    Write("/class/power_supply/BAT0/type", "Battery\n");
    EXPECT_EQ(255, LineStatus());
    Write("/class/power_supply/AC/type", "Mains\n");
    Write("/class/power_supply/AC/online", "0\n");
    EXPECT_EQ(0, LineStatus());
    Write("/class/power_supply/AC/online", "1\n");
    EXPECT_EQ(1, LineStatus());
    // A desktop: mains, no battery.
    std::system(("rm -rf '" + m_root + "/class/power_supply/BAT0'").c_str());
    Write("/class/power_supply/AC/online", "0\n");
    EXPECT_EQ(1, LineStatus());
}

// Without cpufreq files the call gives STATUS_NOT_IMPLEMENTED. The kHz values are divided by 1000
// and truncated: 2999999 gives 2999. cpu1 has no cpuinfo_max_freq, so its MaxMhz equals its
// current clock. A buffer one byte short and a null buffer are each refused.
TEST_F(ScratchSysfs, ProcessorClocksFromCpufreq)
{
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    std::vector<PROCESSOR_POWER_INFORMATION> info(si.dwNumberOfProcessors);
    const ULONG size = static_cast<ULONG>(info.size() * sizeof(info[0]));
    EXPECT_EQ(STATUS_NOT_IMPLEMENTED, CallNtPowerInformation(ProcessorInformation, nullptr, 0, info.data(), size));
    Write("/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "1200000\n");
    Write("/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "3000000\n");
    Write("/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "2999999\n");
    ASSERT_EQ(STATUS_SUCCESS, CallNtPowerInformation(ProcessorInformation, nullptr, 0, info.data(), size));
    EXPECT_EQ(1200u, info[0].CurrentMhz);
    EXPECT_EQ(3000u, info[0].MaxMhz);
    if (info.size() > 1) {
        EXPECT_EQ(1u, info[1].Number);
        EXPECT_EQ(2999u, info[1].CurrentMhz);
        EXPECT_EQ(2999u, info[1].MaxMhz);
    }
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, CallNtPowerInformation(ProcessorInformation, nullptr, 0, info.data(), size - 1));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, CallNtPowerInformation(ProcessorInformation, nullptr, 0, nullptr, size));
}

namespace {

// Installs itself as the power sources on construction and removes itself on destruction, so the
// object's scope bounds the fake. Only idle time and monitor state give answers; the other calls
// report failure or unknown.
struct IdleOnly : QfPowerSources {
    double idle = 0;
    bool known = true;
    int monitor = 1;
    IdleOnly() { QfSetPowerSourcesForTesting(this); }
    ~IdleOnly() override { QfSetPowerSourcesForTesting(nullptr); }
    bool GetIdleSeconds(double* s) override
    {
        *s = idle;
        return known;
    }
    bool GetMonitorOffTimeout(unsigned*) override { return false; }
    int GetMonitorState() override { return monitor; }
    bool SetMonitorPower(bool) override { return false; }
    bool GetSleepTimeouts(unsigned*, unsigned*) override { return false; }
    int GetOnBattery() override { return -1; }
    bool Suspend() override { return false; }
    std::vector<std::pair<unsigned, unsigned>> GetProcessorClocks() override { return {}; }
};

}  // namespace

// dwTime is the tick count minus the reported idle time, so 120 s must read back as about 120000
// ms, within one second. An idle time of 1e12 seconds is rejected, and the last input is then
// treated as recent.
TEST(PowerApi, LastInputIsTheDisplaysIdleTime)
{
    IdleOnly power;
    power.idle = 120.0;
    LASTINPUTINFO lii = {sizeof(lii), 0};
    ASSERT_TRUE(GetLastInputInfo(&lii));
    const DWORD idleMs = GetTickCount() - lii.dwTime;
    EXPECT_GE(idleMs, 119000u);
    EXPECT_LE(idleMs, 121000u);
    // An answer out of all range is not taken.
    power.idle = 1.0e12;
    ASSERT_TRUE(GetLastInputInfo(&lii));
    EXPECT_LT(GetTickCount() - lii.dwTime, 119000u);
    // cbSize must match the structure size, so 0 fails.
    lii.cbSize = 0;
    EXPECT_FALSE(GetLastInputInfo(&lii));
}

// \\.\lcd opens the monitor device, whose power state follows GetMonitorState (1 means on). A null
// or closed handle fails. The policy, suspend and notification calls are all expected to fail, and
// the power-off timeout reads 0 while the fake reports none.
TEST(PowerApi, MonitorDeviceAndFailingCalls)
{
    IdleOnly power;
    HANDLE lcd = CreateFileA("\\\\.\\lcd", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, lcd);
    BOOL on = FALSE;
    EXPECT_TRUE(GetDevicePowerState(lcd, &on));
    EXPECT_TRUE(on);
    EXPECT_FALSE(GetDevicePowerState(nullptr, &on));
    CloseHandle(lcd);
    EXPECT_FALSE(GetDevicePowerState(lcd, &on));
    POWER_POLICY policy;
    EXPECT_FALSE(GetCurrentPowerPolicies(nullptr, &policy));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), GetLastError());
    EXPECT_FALSE(SetSuspendState(FALSE, FALSE, FALSE));
    EXPECT_FALSE(SetSuspendState(TRUE, FALSE, FALSE));
    EXPECT_EQ(nullptr, RegisterPowerSettingNotification(nullptr, &GUID_MONITOR_POWER_ON, 0));
    int timeout = -1;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &timeout, 0));
    EXPECT_EQ(0, timeout);
}

// An empty root gives the bare "Linux (kernel " form. /usr/lib/os-release joins NAME and VERSION
// with both kinds of quotes removed. PRETTY_NAME in /etc/os-release takes precedence, and its
// backslash and escape character are dropped and its length is capped below 300.
TEST(OsRelease, PrettyNameElseNameAndVersion)
{
    const char* state = std::getenv("XDG_STATE_HOME");
    const std::string root = std::string(state && *state ? state : "/tmp") + "/osroot";
    std::system(("mkdir -p '" + root + "/etc' '" + root + "/usr/lib'").c_str());
    EXPECT_EQ(0u, QfGetOperatingSystemName(root.c_str()).find("Linux (kernel "));
    std::ofstream(root + "/usr/lib/os-release") << "NAME=\"Quill OS\"\nVERSION='7 (x)'\n";
    EXPECT_EQ(0u, QfGetOperatingSystemName(root.c_str()).find("Quill OS 7 (x) (kernel "));
    std::ofstream(root + "/etc/os-release") << "PRETTY_NAME=\"Evil\\\x1b[31m " + std::string(500, 'x') + "\"\n";
    const std::string text = QfGetOperatingSystemName(root.c_str());
    EXPECT_EQ(std::string::npos, text.find('\x1b'));
    EXPECT_LT(text.size(), 300u);
    EXPECT_EQ(0u, text.find("Evil[31m xxx"));
}

namespace {

// answer follows the sources' convention: -1 cannot tell, 0 none, 1 active. asked counts the
// queries for the interval test.
struct FakeSaver : QfScreenSaverSource {
    int answer = -1;
    int asked = 0;
    const char* Name() const override { return "fake"; }
    int GetActive() override
    {
        ++asked;
        return answer;
    }
};

bool ScreensaverRunning()
{
    // Starts TRUE so that the false cases only pass if the call writes the result.
    BOOL running = TRUE;
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
    return running != FALSE;
}

}  // namespace

// Any one source that sees a screensaver or lock screen makes the system
// report a screensaver; sources that cannot tell count as none; when it
// ends, the report follows.
TEST(ScreenSaverState, AnySourceThatSeesOneCountsAndTheEndIsSeenToo)
{
    struct Case {
        int x11, xscreensaver, session, logind;
        bool running;
    };
    // Each case has the four source answers and the expected report. Any 1 means running; all -1
    // or all 0 mean not running. Going from {1,1,1,1} back to the first case would check that the
    // end is seen too.
    const Case cases[] = {
        {-1, -1, -1, -1, false}, {0, 0, 0, 0, false},  {1, -1, -1, -1, true}, {-1, 1, 0, -1, true},
        {0, 0, 1, 0, true},      {-1, -1, -1, 1, true}, {1, 1, 1, 1, true},
    };
    FakeSaver x11, xss, session, logind;
    const std::vector<QfScreenSaverSource*> sources = {&x11, &xss, &session, &logind};
    // An interval of 0 lets each case see the new answers.
    QfSetScreenSaverSourcesForTesting(&sources, 0);
    for (const Case& c : cases) {
        x11.answer = c.x11;
        xss.answer = c.xscreensaver;
        session.answer = c.session;
        logind.answer = c.logind;
        EXPECT_EQ(c.running, ScreensaverRunning()) << c.x11 << c.xscreensaver << c.session << c.logind;
        EXPECT_EQ(c.running, QfIsOtherScreenSaverActive());
    }
    QfSetScreenSaverSourcesForTesting(nullptr);
}

TEST(ScreenSaverState, SourcesAreAskedAtMostOncePerInterval)
{
    FakeSaver saver;
    saver.answer = 1;
    const std::vector<QfScreenSaverSource*> sources = {&saver};
    // With a 60000 ms interval, 100 back-to-back queries must reach the source only once.
    QfSetScreenSaverSourcesForTesting(&sources, 60000);
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(QfIsOtherScreenSaverActive());
    EXPECT_EQ(1, saver.asked);
    QfSetScreenSaverSourcesForTesting(nullptr);
}
