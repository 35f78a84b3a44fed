// Power and monitor management: a screensaver that draws all the time keeps
// the machine awake, so it counts down to switching the monitor off and to
// suspending by the user's power policy itself; a wallpaper follows the
// monitor's power state and stops drawing while it is off.
#include "Engine/D3DApplication.h"

#include <mmsystem.h>
#include <powrprof.h>

#include "Engine/AppTimer.h"
#include "Engine/Log.h"
#include "Engine/Timer.h"

namespace {

// The previous readings of the two countdowns and the last pointer
// position; process-wide, as there is one application.
bool g_HaveMonitorTime = false;
// Counts down the user's idle time for a screensaver and then switches the monitor off or suspends
// the system; for a wallpaper, it follows the monitor's state instead. SetUpPowerManagement reads
// the timeouts once and seeds both countdowns. MonitorOffStep and SleepStep are then called
// repeatedly with the current time and act when their countdown passes zero, and
// HandlePowerMessage restarts the countdowns on user input and restores drawing. The countdowns
// live in members, while the previous clock readings live in these globals and are shared across
// calls. The optional events, when present, replace the monitor countdown with an external signal,
// and they are set when the monitor is switched off or back on.
double g_LastMonitorTime = 0.0;
bool g_HaveSleepTime = false;
DWORD g_LastSleepTime = 0;
bool g_HaveMousePosition = false;
LPARAM g_LastMousePosition = 0;

// A timeout of 0 means disabled and yields 0. Otherwise the result is the time left, in the
// timeout's units: a timeout of 600 after 120 idle leaves 480, and idling past the timeout gives a
// negative value.
float Countdown(DWORD timeout, float idle) { return timeout ? static_cast<float>(timeout) - idle : 0.0f; }

// A wallpaper follows the monitor: the clocks stand and drawing stops while
// it is off.
void FollowMonitor(CD3DApplication* app, bool on)
{
    app->m_bMonitorOn = on ? 1 : 0;
    AppTimer(on ? APPTIMER_START : APPTIMER_STOP);
    if (app->m_pGlobalTimer) {
        if (on)
            app->m_pGlobalTimer->Resume();
        else
            app->m_pGlobalTimer->Pause();
    }
    app->m_bRenderingActive = on ? 1 : 0;
}

}  // namespace

void CD3DApplication::SetUpPowerManagement(float idle)
{
    // A wallpaper does not count down. It asks for monitor on/off notifications, and if that fails
    // it opens the LCD device so CheckMonitorPower can poll it instead.
    if (m_bWallpaperMode) {
        m_hPowerNotify = RegisterPowerSettingNotification(m_hMainWnd, &GUID_MONITOR_POWER_ON,
                                                          DEVICE_NOTIFY_WINDOW_HANDLE);
        LogPrint(m_hPowerNotify ? "Register power setting notifications SUCCESSFUL\n"
                                : "Register power setting notifications FAILED\n");
        if (!m_hPowerNotify) {
            m_hLcdDevice = CreateFileA("\\\\.\\LCD", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            LogPrint(m_hLcdDevice != INVALID_HANDLE_VALUE ? "Get monitor device handle SUCCESSFUL\n"
                                                          : "Get monitor device handle FAILED\n");
        }
        return;
    }

    // Tells the system that a screensaver is running.
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
    int offTimeout = 0;
    // A failed query or a negative value counts as no timeout.
    if (!SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &offTimeout, 0) || offTimeout < 0)
        offTimeout = 0;
    m_dwMonitorOffTimeout = static_cast<DWORD>(offTimeout);
    m_fMonitorOffCountdown = Countdown(m_dwMonitorOffTimeout, idle);
    LogPrint("PM: current idle timeout: %f\n", idle);
    LogPrint("PM: MonitorPowerOffTimeOut: %i\n", offTimeout);
    if (m_hMonitorPowerTimerStopEvent)
        LogPrint("PM: Found m_hMonitorPowerTimerStopEvent\n");
    if (m_hMonitorPowerTimerStartEvent)
        LogPrint("PM: Found m_hMonitorPowerTimerStartEvent\n");
    if (m_hMonitorPowerTimerRestartEvent)
        LogPrint("PM: Found m_hMonitorPowerTimerRestartEvent\n");
    if (m_hMonitorPowerOffEvent)
        LogPrint("PM: Found m_hMonitorPowerOffEvent\n");

    GLOBAL_POWER_POLICY global;
    POWER_POLICY policy;
    if (GetCurrentPowerPolicies(&global, &policy)) {
        const USER_POWER_POLICY& u = policy.user;
        LogPrint("PM: IdleAc.Action: %u\n", static_cast<unsigned>(u.IdleAc.Action));
        LogPrint("PM: IdleDc.Action: %u\n", static_cast<unsigned>(u.IdleDc.Action));
        LogPrint("PM: IdleAc.Flags: %u\n", u.IdleAc.Flags);
        LogPrint("PM: IdleDc.Flags: %u\n", u.IdleDc.Flags);
        LogPrint("PM: IdleAc.EventCode: %u\n", u.IdleAc.EventCode);
        LogPrint("PM: IdleDc.EventCode: %u\n", u.IdleDc.EventCode);
        LogPrint("PM: IdleTimeoutAc: %u\n", u.IdleTimeoutAc);
        LogPrint("PM: IdleTimeoutDc: %u\n", u.IdleTimeoutDc);
        LogPrint("PM: VideoTimeoutAc: %u\n", u.VideoTimeoutAc);
        LogPrint("PM: VideoTimeoutDc: %u\n", u.VideoTimeoutDc);
        // The power policy, when it can be read, replaces the value read above. AC values are used
        // unless the system reports running on battery (ACLineStatus 0), and they are also kept
        // when the status cannot be read.
        m_dwMonitorOffTimeout = u.VideoTimeoutAc;
        m_dwSleepTimeout = u.IdleTimeoutAc;
        SYSTEM_POWER_STATUS status;
        if (GetSystemPowerStatus(&status)) {
            LogPrint("PM: ACLineStatus: %u\n", static_cast<unsigned>(status.ACLineStatus));
            if (status.ACLineStatus == 0) {
                m_dwMonitorOffTimeout = u.VideoTimeoutDc;
                m_dwSleepTimeout = u.IdleTimeoutDc;
            }
        } else {
            LogPrint("PM: GetSystemPowerStatus call failed! Error code: %u\n", GetLastError());
        }
        m_fMonitorOffCountdown = Countdown(m_dwMonitorOffTimeout, idle);
        // Without a readable policy, the sleep countdown is not set here.
        m_fSleepCountdown = Countdown(m_dwSleepTimeout, idle);
    } else {
        LogPrint("PM: GetCurrentPowerPolicies call failed! Error code: %u\n", GetLastError());
    }
    // A zero timeout makes MonitorOffStep return at once.
    if (m_bDisableMonitorSleep) {
        m_fMonitorOffCountdown = 0.0f;
        m_dwMonitorOffTimeout = 0;
        LogPrint("PM: Disabling monitor sleep mode\n");
    }
}

void CD3DApplication::MonitorOffStep(double now)
{
    if (!m_dwMonitorOffTimeout)
        return;
    // The first call only records the time, so the first step subtracts nothing.
    if (!g_HaveMonitorTime) {
        g_HaveMonitorTime = true;
        g_LastMonitorTime = now;
    }
    // With the off event present, the countdown follows the event alone: a signalled event means
    // switch off now; otherwise the countdown is held positive.
    if (m_hMonitorPowerOffEvent) {
        if (WaitForSingleObject(m_hMonitorPowerOffEvent, 0) == WAIT_OBJECT_0) {
            m_fMonitorOffCountdown = -1.0f;
            LogPrint("PM: m_hMonitorPowerOffEvent is signaling\n");
        } else {
            m_fMonitorOffCountdown = 1.0f;
        }
    } else {
        m_fMonitorOffCountdown -= static_cast<float>(now - g_LastMonitorTime);
    }
    g_LastMonitorTime = now;
    // m_bMonitorOffByApp limits the switch-off sequence to one run until user activity clears it.
    if (m_bMonitorOffByApp || !(m_fMonitorOffCountdown < 0.0f))
        return;

    LogPrint("PM: sending SC_MONITORPOWER\n");
    m_bMonitorOffByApp = 1;
    if (m_pd3dDevice) {
        // Clears to black, copies the frame to the other heads and presents it before the monitor
        // is switched off.
        m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0);
        if (HasOtherHeads())
            CopyToOtherHeads();
        IDirect3DSwapChain9* chain = nullptr;
        if (SUCCEEDED(m_pd3dDevice->GetSwapChain(0, &chain)) && chain) {
            // The black frame must be on the screen before the monitor goes
            // off; bounded, so a device that never finishes cannot hold the
            // loop.
            for (int tries = 0; tries < 1000; ++tries) {
                if (chain->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT) !=
                    D3DERR_WASSTILLDRAWING)
                    break;
                SleepAtTimerResolution(1);
            }
            chain->Release();
        }
    }
    if (m_hMainWnd)
        SendMessageA(m_hMainWnd, WM_USER, 1, 0);
    AppTimer(APPTIMER_STOP);
    if (m_pGlobalTimer)
        m_pGlobalTimer->Pause();
    // An lParam of 2 with SC_MONITORPOWER asks the display to power off. The message is broadcast
    // without waiting for other threads' windows.
    SendNotifyMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
    m_bRenderingActive = 0;
    if (m_hMonitorPowerTimerStopEvent)
        SetEvent(m_hMonitorPowerTimerStopEvent);
    OnMonitorPowerChange(false);
}

void CD3DApplication::SleepStep(DWORD nowMs)
{
    if (!m_dwSleepTimeout)
        return;
    // While the monitor is switched off, each call also waits half a second, which slows the loop.
    if (m_bMonitorOffByApp)
        SleepAtTimerResolution(500);
    if (!g_HaveSleepTime) {
        g_HaveSleepTime = true;
        g_LastSleepTime = nowMs;
    }
    // Converts milliseconds to seconds. The unsigned difference stays correct across a wrap of the
    // millisecond clock.
    m_fSleepCountdown -= static_cast<float>(static_cast<DWORD>(nowMs - g_LastSleepTime) * 0.001);
    g_LastSleepTime = nowMs;
    if (!(m_fSleepCountdown < 0.0f))
        return;
    // Drawing stops and the window is asked to close before the suspend request.
    m_bRenderingActive = 0;
    if (m_hMainWnd)
        PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
    LogPrint("PM: executing SetSuspendState\n");
    // SetSuspendState with hibernate FALSE asks for sleep; SetSystemPowerState is tried next.
    if (SetSuspendState(FALSE, FALSE, FALSE))
        return;
    LogPrint("PM: SetSuspendState call failed! Error code: %u\n", GetLastError());
    if (SetSystemPowerState(TRUE, FALSE))
        return;
    LogPrint("PM: SetSystemPowerState call failed! Error code: %u\n", GetLastError());
    // When both fail, the sleep timeout is cleared, so later steps return at once instead of
    // retrying on every call.
    m_dwSleepTimeout = 0;
}

void CD3DApplication::CheckMonitorPower()
{
    // This is the polling path, used only when notifications are unavailable and the LCD device
    // opened. A failed query changes nothing.
    if (m_hPowerNotify || m_hLcdDevice == INVALID_HANDLE_VALUE)
        return;
    BOOL on = TRUE;
    if (!GetDevicePowerState(m_hLcdDevice, &on))
        return;
    if (on && !m_bMonitorOn) {
        FollowMonitor(this, true);
        LogPrint("GetDevicePowerState: Monitor On\n");
    } else if (!on && m_bMonitorOn) {
        FollowMonitor(this, false);
        LogPrint("GetDevicePowerState: Monitor Off\n");
    }
}

bool CD3DApplication::HandlePowerMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // Returns true only when it has set *result itself; false lets the caller go on with its own
    // handling.
    bool activity = false;
    switch (message) {
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: activity = true; break;
    case WM_MOUSEMOVE:
        // The first move only tells where the pointer is.
        activity = g_HaveMousePosition && lParam != g_LastMousePosition;
        // A repeated move to the same position is not activity either.
        g_HaveMousePosition = true;
        g_LastMousePosition = lParam;
        break;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_MONITORPOWER) {
            LogPrint("SC_MONITORPOWER received.\n");
            // Any SC_MONITORPOWER, including this application's own broadcast, makes the next
            // MonitorOffStep switch the monitor off, unless the off event overrides the countdown.
            m_fMonitorOffCountdown = -1.0f;
        }
        return false;
    case WM_POWERBROADCAST:
        // Suspend queries are always granted.
        if (wParam == PBT_APMQUERYSUSPEND) {
            *result = TRUE;
            return true;
        }
        if (wParam == PBT_APMRESUMESUSPEND) {
            OnResumeFromSuspend();
            *result = TRUE;
            return true;
        }
        if (wParam == PBT_POWERSETTINGCHANGE && lParam) {
            const POWERBROADCAST_SETTING* s = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
            // Data[0] of 0 means off and 1 means on. Other values, and a repeat of the current
            // state, change nothing.
            if (s->PowerSetting == GUID_MONITOR_POWER_ON && s->DataLength >= 1) {
                if (s->Data[0] == 0 && m_bMonitorOn) {
                    LogPrint("PBT_POWERSETTINGCHANGE received: Monitor Off\n");
                    FollowMonitor(this, false);
                    OnMonitorPowerChange(false);
                } else if (s->Data[0] == 1 && !m_bMonitorOn) {
                    LogPrint("PBT_POWERSETTINGCHANGE received: Monitor On\n");
                    FollowMonitor(this, true);
                    OnMonitorPowerChange(true);
                }
            }
        }
        *result = DefWindowProcA(window, message, wParam, lParam);
        return true;
    default: return false;
    }
    if (!activity)
        return false;
    // Any activity restarts both countdowns from their full timeouts.
    m_fSleepCountdown = static_cast<float>(m_dwSleepTimeout);
    m_fMonitorOffCountdown = static_cast<float>(m_dwMonitorOffTimeout);
    // If the monitor was switched off here, this undoes MonitorOffStep's steps: drawing resumes,
    // the window gets WM_USER with 0, both timers restart and the start event is set.
    if (m_bMonitorOffByApp) {
        LogPrint("PM: monitor power on\n");
        m_bRenderingActive = 1;
        m_bMonitorOffByApp = 0;
        if (m_hMainWnd)
            SendMessageA(m_hMainWnd, WM_USER, 0, 0);
        AppTimer(APPTIMER_START);
        if (m_pGlobalTimer)
            m_pGlobalTimer->Resume();
        if (m_hMonitorPowerTimerStartEvent)
            SetEvent(m_hMonitorPowerTimerStartEvent);
    } else if (m_hMonitorPowerTimerRestartEvent) {
        // Otherwise the restart event, when present, is set on every activity.
        SetEvent(m_hMonitorPowerTimerRestartEvent);
    }
    return false;
}
