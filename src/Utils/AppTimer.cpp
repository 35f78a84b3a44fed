/*
 * Runs one process-wide stopwatch behind a single function that takes a start, stop or read
 * command. The first call asks the system clock for a counter frequency; if it gets a positive
 * one, the timer counts in counter ticks for the rest of the run, and otherwise it uses the
 * millisecond tick count scaled to seconds. Stopping records the stop time, starting again moves
 * the base forward by the paused span, and reading returns seconds since the base.
 */
#include "Engine/AppTimer.h"

#include <cstdint>

#include "SystemClock.h"

namespace {

bool g_Initialised = false;
bool g_HighResolution = false;
int64_t g_Frequency = 0;
int64_t g_BaseCount = 0;
int64_t g_StopCount = 0;
double g_BaseSeconds = 0.0;
double g_StopSeconds = 0.0;

}  // namespace

float AppTimer(int command) {
    if (!g_Initialised) {
        g_Initialised = true;
        int64_t frequency = 0;
        g_HighResolution = SystemClock::ReadCounterFrequency(frequency) && frequency > 0;
        g_Frequency = g_HighResolution ? frequency : 0;
    }
    // Any other command returns -1 and leaves the timer state unchanged.
    if (command != APPTIMER_START && command != APPTIMER_STOP && command != APPTIMER_GETAPPTIME) return -1.0f;

    if (g_HighResolution) {
        // A stopped timer's time now is its stop time.
        int64_t now =
            (g_StopCount != 0 && command != APPTIMER_START) ? g_StopCount : SystemClock::ReadCounter();
        switch (command) {
            case APPTIMER_START:
                // Example with a stopped timer: base 100, stopped at 150, started at 400, so the
                // base becomes 350 and a read at 410 gives 60 ticks, with the pause left out.
                g_BaseCount += now - g_StopCount;
                g_StopCount = 0;
                return 0.0f;
            case APPTIMER_STOP:
                g_StopCount = now;
                return 0.0f;
            default:
                return static_cast<float>(static_cast<double>(now - g_BaseCount) /
                                          static_cast<double>(g_Frequency));
        }
    }

    double now = (g_StopSeconds != 0.0 && command != APPTIMER_START) ? g_StopSeconds
                                                                     : SystemClock::ReadTickCount() * 0.001;
    switch (command) {
        case APPTIMER_START:
            g_BaseSeconds += now - g_StopSeconds;
            g_StopSeconds = 0.0;
            return 0.0f;
        case APPTIMER_STOP:
            g_StopSeconds = now;
            return 0.0f;
        default:
            return static_cast<float>(now - g_BaseSeconds);
    }
}
