// SystemParametersInfoA for the screensaver and power settings.
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "qf_power_api.h"
#include "win32/Win32Internal.h"

namespace {

std::string RunningMarker() { return qfwin32::RuntimeFolder() + "/quillfern-screensaver-running"; }

bool ProcessAlive(long pid)
{
    if (pid <= 0)
        return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool SetRunning(bool running)
{
    std::string path = RunningMarker();
    if (!running) {
        // Only the process that set the mark takes it away.
        FILE* f = std::fopen(path.c_str(), "rb");
        long pid = 0;
        if (f) {
            if (std::fscanf(f, "%ld", &pid) != 1)
                pid = 0;
            std::fclose(f);
        }
        if (pid == static_cast<long>(getpid()))
            unlink(path.c_str());
        return true;
    }
    std::string temp = path + "." + std::to_string(getpid());
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "%ld\n", static_cast<long>(getpid()));
    bool ok = std::fclose(f) == 0;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

bool IsRunning()
{
    FILE* f = std::fopen(RunningMarker().c_str(), "rb");
    if (!f)
        return false;
    long pid = 0;
    if (std::fscanf(f, "%ld", &pid) != 1)
        pid = 0;
    std::fclose(f);
    // A mark left by a process that died counts as no screensaver.
    return ProcessAlive(pid);
}

}  // namespace

BOOL WINAPI SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT)
{
    switch (uiAction) {
    case SPI_SETSCREENSAVERRUNNING: {
        bool was = IsRunning();
        if (!SetRunning(uiParam != 0)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (pvParam)
            *static_cast<BOOL*>(pvParam) = was ? TRUE : FALSE;
        return TRUE;
    }
    case SPI_GETSCREENSAVERRUNNING:
    case SPI_GETSCREENSAVEACTIVE:
        if (!pvParam)
            break;
        // This program's own screensaver, or any other screensaver or lock
        // screen of the desktop: either covers what a wallpaper would draw.
        *static_cast<BOOL*>(pvParam) =
            (uiAction == SPI_GETSCREENSAVERRUNNING && (IsRunning() || QfIsOtherScreenSaverActive())) ? TRUE : FALSE;
        return TRUE;
    case SPI_GETPOWEROFFTIMEOUT: {
        // The display's DPMS off timeout; 0 (never) without DPMS.
        if (!pvParam)
            break;
        unsigned off = 0;
        if (!QfGetPowerSources()->GetMonitorOffTimeout(&off))
            off = 0;
        *static_cast<int*>(pvParam) = static_cast<int>(off);
        return TRUE;
    }
    case SPI_GETSCREENSAVETIMEOUT:
    case SPI_GETLOWPOWERTIMEOUT:
        if (!pvParam)
            break;
        *static_cast<int*>(pvParam) = 0;
        return TRUE;
    default: break;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
