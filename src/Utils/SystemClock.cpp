/*
 * Routes every clock reading through one place. With a manual clock set, the tick count, counter
 * and frequency come from its fields at each call; otherwise they come from the multimedia timer
 * and the performance counter.
 */
#include "SystemClock.h"

namespace SystemClock {

namespace {
// Not owned: the clock must stay alive while it is set, and edits to it show at the next reading.
const TManualClock* g_Manual = nullptr;
}  // namespace

void SetManualClock(const TManualClock* clock) { g_Manual = clock; }

DWORD ReadTickCount() {
    if (g_Manual) return g_Manual->tick;
    return timeGetTime();
}

bool ReadCounterFrequency(int64_t& frequency) {
    if (g_Manual) {
        frequency = g_Manual->hasCounter ? g_Manual->frequency : 0;
        return g_Manual->hasCounter;
    }
    LARGE_INTEGER value{};
    if (!QueryPerformanceFrequency(&value) || value.QuadPart <= 0) {
        frequency = 0;
        return false;
    }
    frequency = value.QuadPart;
    return true;
}

int64_t ReadCounter() {
    if (g_Manual) return g_Manual->hasCounter ? g_Manual->counter : 0;
    LARGE_INTEGER value{};
    QueryPerformanceCounter(&value);
    return value.QuadPart;
}

UINT ReadMinimumPeriod() {
    TIMECAPS caps{};
    // Falls back to 1 ms when the caps query fails or reports 0.
    if (timeGetDevCaps(&caps, sizeof(caps)) != TIMERR_NOERROR || caps.wPeriodMin == 0) return 1;
    return caps.wPeriodMin;
}

void BeginPeriod(UINT period) { timeBeginPeriod(period); }

void EndPeriod(UINT period) { timeEndPeriod(period); }

void ReadLocalTime(SYSTEMTIME& out) { GetLocalTime(&out); }

}  // namespace SystemClock
