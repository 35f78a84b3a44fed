// The system clocks the timers and the log read, in one place so that the
// testing mode can replace them and the rest of the foundation does not care
// where the readings come from.
#pragma once

#include <windows.h>

#include <cstdint>

namespace SystemClock {

// Milliseconds of the system's tick count (wraps at 2^32).
DWORD ReadTickCount();
// The performance counter; false when the system has none.
bool ReadCounterFrequency(int64_t& frequency);
int64_t ReadCounter();
// The smallest period of the multimedia timer in milliseconds.
UINT ReadMinimumPeriod();
void BeginPeriod(UINT period);
void EndPeriod(UINT period);
void ReadLocalTime(SYSTEMTIME& out);

// Tests replace the system clocks with this one; null restores them.
struct TManualClock {
    bool hasCounter = true;
    int64_t frequency = 1000000;
    int64_t counter = 0;
    DWORD tick = 0;
};
void SetManualClock(const TManualClock* clock);

}  // namespace SystemClock
