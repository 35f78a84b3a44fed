// Power sources of the test's own making: idle time, DPMS, power supply,
// sleep timeouts, suspend and processor clocks as each case sets them.
#pragma once

#include <qf_power_api.h>

#include <atomic>
#include <utility>
#include <vector>

// Constructing one installs it through QfSetPowerSourcesForTesting, and destroying it installs
// null again, so the instance must outlive every call the code under test makes.
struct FakePowerSources : QfPowerSources {
    bool idleKnown = true;
    double idle = 0.0;
    bool dpms = true;
    unsigned offTimeout = 600;
    // GetMonitorState reads this only while dpms is true; otherwise that call reports -1.
    std::atomic<int> monitor{1};
    bool sleepKnown = false;
    unsigned sleepMains = 0, sleepBattery = 0;
    int battery = 0;
    bool suspendWorks = true;
    int suspends = 0;
    std::vector<bool> monitorCalls;
    std::vector<std::pair<unsigned, unsigned>> clocks;

    FakePowerSources() { QfSetPowerSourcesForTesting(this); }
    ~FakePowerSources() override { QfSetPowerSourcesForTesting(nullptr); }

    // The output is written even when idleKnown is false; only the return value tells the caller
    // whether to trust it.
    bool GetIdleSeconds(double* s) override
    {
        *s = idle;
        return idleKnown;
    }
    bool GetMonitorOffTimeout(unsigned* s) override
    {
        *s = offTimeout;
        return dpms;
    }
    int GetMonitorState() override { return dpms ? monitor.load() : -1; }
    bool SetMonitorPower(bool on) override
    {
        // Every request is recorded, including requests that report failure because dpms is false.
        monitorCalls.push_back(on);
        return dpms;
    }
    bool GetSleepTimeouts(unsigned* mains, unsigned* onBattery) override
    {
        *mains = sleepMains;
        *onBattery = sleepBattery;
        return sleepKnown;
    }
    int GetOnBattery() override { return battery; }
    bool Suspend() override
    {
        // Counted even when suspendWorks makes the call fail, so a test can see that suspend was
        // attempted.
        ++suspends;
        return suspendWorks;
    }
    std::vector<std::pair<unsigned, unsigned>> GetProcessorClocks() override { return clocks; }
};
