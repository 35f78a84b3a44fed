// Drawing inside a window that another program gives: the screensaver hosts
// of a Linux desktop (XScreenSaver, MATE's screensaver, a settings dialog's
// preview) and the end of the run they ask for by signal
// (platform/src/window/HostWindow.cpp).
#pragma once

#include "windows.h"

#define QF_HOST_NONE 0
#define QF_HOST_RUN 1      // --root, -root or XSCREENSAVER_WINDOW: the full saver
#define QF_HOST_PREVIEW 2  // --window-id <id>, -window-id <id>: a preview

// Reads the host's switches from the arguments (argv[1..argc-1]) and the
// value of XSCREENSAVER_WINDOW (null when unset), removes the switches it
// took from argv and *argc, and returns the kind of host. *window receives the
// X window id (hexadecimal with 0x, or decimal); 0 for --root without the
// environment's id means the root window. An id that is not a number, or a
// --window-id without one, gives QF_HOST_NONE and a log line; the switch is
// removed all the same.
int QfTakeHostSwitches(int* argc, char** argv, const char* environmentWindow, unsigned long* window);

// The next top-level window of the process draws inside this X window (0:
// the root window): it becomes a child of the same size that follows the
// host's size, selects no input, and is closed (WM_CLOSE) when the host
// window goes away. A host that does not exist when the window is made gives
// a log line and WM_CLOSE at once. Without an X11 display the window stays
// an own one (logged).
void QfSetHostWindow(unsigned long window);
// Whether a host window was set for this process.
BOOL QfIsHosted(void);

// From now on SIGTERM, SIGINT and SIGHUP post WM_CLOSE to every top-level
// window of the process (as soon as a thread reads its messages), so the
// program ends through its usual close path. Should that path hang, the
// process ends with exit code 1 eight seconds after the signal.
void QfCloseWindowsOnSignals(void);
