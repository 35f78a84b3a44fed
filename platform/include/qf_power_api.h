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
