// System parameters of the screensaver and power settings
// (SystemParametersInfoA), on Linux (platform/src/system).
#pragma once

#include "windows.h"

#define SPI_GETSCREENSAVEACTIVE 0x0010
#define SPI_GETSCREENSAVETIMEOUT 0x000E
#define SPI_SETSCREENSAVERRUNNING 0x0061
#define SPI_SCREENSAVERRUNNING SPI_SETSCREENSAVERRUNNING
#define SPI_GETPOWEROFFTIMEOUT 0x0050
#define SPI_GETLOWPOWERTIMEOUT 0x004F
#define SPI_GETSCREENSAVERRUNNING 0x0072

// SPI_SETSCREENSAVERRUNNING marks this user's session as showing a
// screensaver (a file in the runtime folder holding the process id, gone
// when the process is), which SPI_GETSCREENSAVERRUNNING of any process of the
// user reads. Screensaver timeouts: the desktop's own screensaver settings
// are not readable from here, so activity is reported off (0) and timeouts
// as 0 seconds, the answer of a system without a configured screensaver.
// SPI_GETPOWEROFFTIMEOUT is the display's DPMS off timeout (0 without DPMS,
// qf_power_api.h). Other actions fail with ERROR_INVALID_PARAMETER.
BOOL WINAPI SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);

#include <string>

// The operating system as os-release names it (PRETTY_NAME, else NAME and
// VERSION, else "Linux"), with the kernel's release: "Debian GNU/Linux 12
// (bookworm) (kernel 6.1.0-18-amd64)". Read from /etc/os-release, else
// /usr/lib/os-release, below the given root (null: "/").
std::string QfGetOperatingSystemName(const char* root = nullptr);
