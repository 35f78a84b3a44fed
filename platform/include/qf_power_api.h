// Power, monitor and idle state on Linux, behind one interface so tests can
// put a fake in place of the desktop. The Windows power calls of the layer
// (power policies, power status, suspend, the monitor's power state, the
// power-off timeout, the processor clocks) all ask the current sources.
#pragma once

#include <string>
#include <vector>

class QfPowerSources {
public:
    virtual ~QfPowerSources() = default;
    // Seconds since the user's last input on the display (the X screen
    // saver extension's idle time); false when no display tells it.
    virtual bool GetIdleSeconds(double* seconds) = 0;
    // The monitor's power-off timeout in seconds (DPMS; 0 = never); false
    // when the display has no DPMS.
    virtual bool GetMonitorOffTimeout(unsigned* seconds) = 0;
    // The monitor's power state: 1 on, 0 off (standby, suspend or off), -1
    // unknown.
    virtual int GetMonitorState() = 0;
    // Switches the monitor off (true) or on; false when that cannot be done.
    virtual bool SetMonitorPower(bool on) = 0;
    // The desktop's idle sleep timeouts in seconds on mains and on battery
    // (0 = never); false when the desktop does not tell them.
    virtual bool GetSleepTimeouts(unsigned* mains, unsigned* battery) = 0;
    // 1 on battery, 0 on mains, -1 unknown (no power supply information).
    virtual int GetOnBattery() = 0;
    // Asks the system to suspend; false when refused or no service answers.
    virtual bool Suspend() = 0;
    // Per processor: current and maximum clock in MHz; empty when unknown.
    virtual std::vector<std::pair<unsigned, unsigned>> GetProcessorClocks() = 0;
};

// The sources in use: the real ones (X11 DPMS and screen saver extensions on
// the display named by DISPLAY, /sys/class/power_supply, logind over the
// system bus, cpufreq in sysfs) unless a test put others in place.
QfPowerSources* QfGetPowerSources();
// Puts other sources in place (null: the real ones again). The caller keeps
// ownership.
void QfSetPowerSourcesForTesting(QfPowerSources* sources);

// The real sources reading sysfs below another folder (tests of the power
// supply and processor clock readers).
void QfSetPowerSysfsRootForTesting(const char* root);

// Switches the monitor off or on through the current sources, logging
// nothing; what DefWindowProc does with SC_MONITORPOWER.
bool QfSetMonitorPower(bool on);

// ---- other screensavers and lock screens ----

// One place that can tell whether a screensaver or a lock screen covers the
// display: the X server's own screen saver, the XScreenSaver daemon's status
// on the root window, a desktop's org.freedesktop.ScreenSaver (and its
// GNOME, MATE, Cinnamon and Xfce names) on the session bus, logind's
// LockedHint of this session on the system bus.
class QfScreenSaverSource {
public:
    virtual ~QfScreenSaverSource() = default;
    // A short name for log lines.
    virtual const char* Name() const = 0;
    // 1: a screensaver or lock screen shows; 0: none; -1: this source cannot
    // tell (its service is absent).
    virtual int GetActive() = 0;
};

// Whether any source reports a screensaver or lock screen; sources that
// cannot tell count as none. The sources are asked at most once a second
// (a call in between gets the last answer), so the frame loop may ask on
// every pass.
bool QfIsOtherScreenSaverActive();
// Other sources in place of the real ones (null: the real ones again), asked
// at most every intervalMs milliseconds (0: on every call). The caller keeps
// ownership. The last answer is forgotten.
void QfSetScreenSaverSourcesForTesting(const std::vector<QfScreenSaverSource*>* sources, unsigned intervalMs = 0);
// The real sources, made afresh (for tests that run them against a display
// and buses of their own): X screen saver extension, XScreenSaver's status,
// the session bus's screensaver services, logind.
std::vector<QfScreenSaverSource*> QfMakeRealScreenSaverSources();
