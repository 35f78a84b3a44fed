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
// as 0 seconds, the answer of a system without a configured screensaver or
// power-off. Other actions fail with ERROR_INVALID_PARAMETER.
BOOL WINAPI SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);
