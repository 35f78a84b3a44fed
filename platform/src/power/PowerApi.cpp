// The Windows power calls on the power sources.
#include <windows.h>
#include <powerbase.h>
#include <powrprof.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "qf_power_api.h"
#include "win32/KernelObject.h"
#include "win32/Win32Hooks.h"

const GUID GUID_MONITOR_POWER_ON = {0x02731015, 0x4510, 0x4526, {0x99, 0xe6, 0xe5, 0xa1, 0x7e, 0xbd, 0x1a, 0xea}};

namespace {

// The monitor's state is polled on every idle pass of the frame loop; the
// display is asked at most four times a second.
std::mutex g_MonitorLock;
// When the display was last asked.
std::chrono::steady_clock::time_point g_MonitorAsked;
// Last answer of GetMonitorState: -1 unknown, 0 off, 1 on.
int g_MonitorState = -1;
// False until the first query, so the first call always asks the display.
bool g_MonitorKnown = false;

}  // namespace

BOOL WINAPI GetLastInputInfo(PLASTINPUTINFO plii)
{
    // cbSize must equal sizeof(LASTINPUTINFO).
    if (!plii || plii->cbSize != sizeof(LASTINPUTINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Input anywhere on the display counts, this program's windows
    // included; without a display that tells it, the program's own windows
    // are all there is.
    double idle = 0.0;
    // The 4.0e6-second bound keeps idle*1000 below the DWORD range (4.0e9 < 4294967295). For
    // example, tick 100000 with 2.5 s idle gives 97500. The subtraction wraps the way the tick
    // count does.
    if (QfGetPowerSources()->GetIdleSeconds(&idle) && idle >= 0.0 && idle < 4.0e6)
        plii->dwTime = GetTickCount() - static_cast<DWORD>(idle * 1000.0);
    else
        plii->dwTime = qfwin32::LastOwnInputTick();
    return TRUE;
}

NTSTATUS WINAPI CallNtPowerInformation(POWER_INFORMATION_LEVEL level, PVOID, ULONG, PVOID out, ULONG outLength)
{
    // ProcessorInformation is the only level answered.
    if (level != ProcessorInformation || !out)
        return STATUS_INVALID_PARAMETER;
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const ULONG count = si.dwNumberOfProcessors;
    // One entry is needed per processor; for example, 8 processors need 8 *
    // sizeof(PROCESSOR_POWER_INFORMATION) bytes.
    if (outLength < count * sizeof(PROCESSOR_POWER_INFORMATION))
        return STATUS_BUFFER_TOO_SMALL;
    const std::vector<std::pair<unsigned, unsigned>> clocks = QfGetPowerSources()->GetProcessorClocks();
    if (clocks.empty())
        return STATUS_NOT_IMPLEMENTED;
    PROCESSOR_POWER_INFORMATION* info = static_cast<PROCESSOR_POWER_INFORMATION*>(out);
    for (ULONG i = 0; i < count; ++i) {
        // Processors the clock list does not reach repeat its last entry.
        const auto& c = clocks[i < clocks.size() ? i : clocks.size() - 1];
        // Value-initialising zeroes the idle-state fields that are not set below.
        info[i] = PROCESSOR_POWER_INFORMATION();
        info[i].Number = i;
        info[i].CurrentMhz = c.first;
        info[i].MaxMhz = c.second;
        info[i].MhzLimit = c.second;
    }
    return STATUS_SUCCESS;
}

BOOLEAN WINAPI GetCurrentPowerPolicies(PGLOBAL_POWER_POLICY global, PPOWER_POLICY policy)
{
    if (!policy) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    unsigned off = 0;
    // An unknown monitor timeout fails the whole call with ERROR_NOT_SUPPORTED.
    if (!QfGetPowerSources()->GetMonitorOffTimeout(&off)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (global)
        global->Revision = 1;
    std::memset(policy, 0, sizeof(*policy));
    policy->user.Revision = 1;
    policy->user.IdleAc.Action = PowerActionSleep;
    policy->user.IdleDc.Action = PowerActionSleep;
    // A timeout of 0 means the monitor is never switched off; a disabled DPMS yields 0.
    policy->user.VideoTimeoutAc = off;
    policy->user.VideoTimeoutDc = off;
    unsigned mains = 0, battery = 0;
    // When the sleep timeouts are unknown, they stay 0 from the memset.
    if (QfGetPowerSources()->GetSleepTimeouts(&mains, &battery)) {
        policy->user.IdleTimeoutAc = mains;
        policy->user.IdleTimeoutDc = battery;
    }
    policy->mach.Revision = 1;
    return TRUE;
}

BOOL WINAPI GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status)
{
    if (!status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memset(status, 0, sizeof(*status));
    const int battery = QfGetPowerSources()->GetOnBattery();
    // An unknown source gives 255, on battery gives 0 (offline), and otherwise 1 (online).
    status->ACLineStatus = battery < 0 ? 255 : (battery ? 0 : 1);
    // The battery level and run time are always reported as unknown.
    status->BatteryFlag = 255;
    status->BatteryLifePercent = 255;
    status->BatteryLifeTime = 0xFFFFFFFFu;
    status->BatteryFullLifeTime = 0xFFFFFFFFu;
    return TRUE;
}

BOOLEAN WINAPI SetSuspendState(BOOLEAN hibernate, BOOLEAN, BOOLEAN)
{
    // Hibernation is refused; only suspend is attempted.
    if (hibernate || !QfGetPowerSources()->Suspend()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI SetSystemPowerState(BOOL suspend, BOOL)
{
    if (!suspend || !QfGetPowerSources()->Suspend()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI GetDevicePowerState(HANDLE device, BOOL* on)
{
    // Only a device object named "LCD" is accepted.
    auto named = qfwin32::LookUp<qfwin32::DeviceObject>(device);
    if (!named || std::strcmp(named->Name(), "LCD") != 0 || !on) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(g_MonitorLock);
    const auto now = std::chrono::steady_clock::now();
    // Asks the display at most once per 250 ms. An unknown state (-1) counts as on.
    if (!g_MonitorKnown || now - g_MonitorAsked >= std::chrono::milliseconds(250)) {
        g_MonitorState = QfGetPowerSources()->GetMonitorState();
        g_MonitorAsked = now;
        g_MonitorKnown = true;
    }
    *on = g_MonitorState != 0;
    return TRUE;
}

HPOWERNOTIFY WINAPI RegisterPowerSettingNotification(HANDLE, const GUID*, DWORD)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
}

BOOL WINAPI UnregisterPowerSettingNotification(HPOWERNOTIFY) { return FALSE; }
