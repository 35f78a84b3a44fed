/*
 * Provides the program's clocks: raw clock reads, timers built on the wrapping tick count or the
 * high-resolution counter, local timers that scale a parent's time, and a global timer created
 * lazily. In mode 1 every raw read and the reported local time come from the global debug timer,
 * so the whole program runs on one controlled clock. Each real timer returns the time since a
 * start reading, plus an offset, and SetTime rebases both. The global timers live from the first
 * GetGlobalTimer call until ReleaseGlobalTimers.
 */
#include "Engine/Timer.h"

#include "SystemClock.h"

namespace {

// Mode 1 is the testing mode that every raw read below checks; any other value reads the system
// clock.
int g_TimerMode = 0;
// The two timers are created by GetGlobalTimer and cached separately, so a mode switch keeps the
// other one until ReleaseGlobalTimers.
CTimer* g_DebugTimer = nullptr;
CTimer* g_RealTimer = nullptr;

// The testing mode reads every raw clock as the global timer's milliseconds.
int64_t TestingMilliseconds() { return static_cast<int64_t>(GetGlobalTimer()->GetTime() * 1000.0); }

// A tick is 100 nanoseconds: ten million per second, so one millisecond is 10000 ticks.
const uint64_t kTicksPerSecond = 10000000;
const uint64_t kTicksPerDay = 86400 * kTicksPerSecond;

// Days from 1601-01-01 (a Monday) to the given date of the Gregorian calendar.
int64_t DaysFrom1601(int year, unsigned month, unsigned day) {
    // Years are counted from March, so the leap day ends the year and January and February belong
    // to the year before.
    year -= month <= 2;
    // An era is a 400-year cycle of 146097 days, and this division rounds down for negative years
    // too.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    // Day of the March-based year: month 3 gives (0 + 2) / 5 = 0, and month 1 gives (153 * 10 + 2)
    // / 5 = 306, so the first of January is day 306.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves the count to days from 1970, and 134774 on the next line is the number of days
    // between the two origins.
    const int64_t daysFrom1970 = era * 146097 + static_cast<int64_t>(doe) - 719468;
    return daysFrom1970 + 134774;
}

void TicksToSystemTime(uint64_t ticks, SYSTEMTIME* out) {
    // Splits the ticks into whole days and the ticks within the last day.
    int64_t days = static_cast<int64_t>(ticks / kTicksPerDay);
    uint64_t rest = ticks % kTicksPerDay;
    out->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    // Reverses DaysFrom1601: the count goes back to days from the March-based origin of era 0.
    int64_t z = days - 134774 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Year of the era, with the leap days of every 4, 100 and 400 years taken out before dividing
    // by 365.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2);
    out->wYear = static_cast<WORD>(year);
    out->wMonth = static_cast<WORD>(month);
    out->wDay = static_cast<WORD>(day);
    // Example: a rest of 36,610,000,000 ticks is 3661 s, which gives 1 hour, 1 minute, 1 second
    // and 0 milliseconds.
    out->wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
    rest %= 3600 * kTicksPerSecond;
    out->wMinute = static_cast<WORD>(rest / (60 * kTicksPerSecond));
    rest %= 60 * kTicksPerSecond;
    out->wSecond = static_cast<WORD>(rest / kTicksPerSecond);
    rest %= kTicksPerSecond;
    out->wMilliseconds = static_cast<WORD>(rest / 10000);
}

}  // namespace

DWORD TimerReadTickCount() {
    // The cast keeps the low 32 bits, so the testing count wraps the same way the real one does.
    if (g_TimerMode == 1) return static_cast<DWORD>(TestingMilliseconds());
    return SystemClock::ReadTickCount();
}

int64_t TimerReadCounter() {
    if (g_TimerMode == 1) return TestingMilliseconds();
    return SystemClock::ReadCounter();
}

int64_t TimerReadFrequency() {
    // 1000 counts per second matches the milliseconds that TimerReadCounter returns in testing
    // mode.
    if (g_TimerMode == 1) return 1000;
    int64_t frequency = 0;
    // 0 means no usable counter, either because the read failed or because the frequency is not
    // positive.
    if (!SystemClock::ReadCounterFrequency(frequency) || frequency <= 0) return 0;
    return frequency;
}

// ---- CMultimediaTimer ----

CMultimediaTimer::CMultimediaTimer() {
    // Each reading is bracketed by BeginPeriod and EndPeriod with the same period, so the two
    // calls always stay paired.
    m_Period = SystemClock::ReadMinimumPeriod();
    SystemClock::BeginPeriod(m_Period);
    m_StartTick = static_cast<int32_t>(TimerReadTickCount());
    SystemClock::EndPeriod(m_Period);
}

double CMultimediaTimer::GetTime() {
    SystemClock::BeginPeriod(m_Period);
    DWORD tick = TimerReadTickCount();
    SystemClock::EndPeriod(m_Period);
    // The difference of the wrapping tick count, read as signed: good for
    // about 24.8 days after the last SetTime.
    int32_t elapsed = static_cast<int32_t>(tick - static_cast<DWORD>(m_StartTick));
    // Example: a start of 0xFFFFFF00 and a current count of 0x00000100 give 512 after the unsigned
    // subtraction, which is 0.512 s at speed 1, plus the offset.
    return elapsed * 0.001 * m_Speed + m_Offset;
}

void CMultimediaTimer::SetTime(float t) {
    SystemClock::BeginPeriod(m_Period);
    m_StartTick = static_cast<int32_t>(TimerReadTickCount());
    SystemClock::EndPeriod(m_Period);
    m_Offset = t;
}

void CMultimediaTimer::SetSpeed(float s) {
    // The new speed also rescales the time since the last rebase; from then on
    // the timer runs at s.
    m_Speed = s;
    SetTime(static_cast<float>(GetTime()));
}

// ---- CQueryPerformanceTimer ----

CQueryPerformanceTimer::CQueryPerformanceTimer() {
    m_Frequency = TimerReadFrequency();
    if (m_Frequency <= 0) m_Frequency = 1000;  // no counter: the readings are milliseconds at worst
    // The reciprocal is worked out once so that GetTime only multiplies.
    m_SecondsPerCount = 1.0 / static_cast<double>(m_Frequency);
    m_StartCount = TimerReadCounter();
}

double CQueryPerformanceTimer::GetTime() {
    // Example: at a frequency of 10,000,000, a difference of 25,000,000 counts is 2.5 s, plus the
    // offset.
    return static_cast<double>(TimerReadCounter() - m_StartCount) * m_SecondsPerCount + m_Offset;
}

void CQueryPerformanceTimer::SetTime(float t) {
    m_StartCount = TimerReadCounter();
    m_Offset = t;
}

// ---- CLocalTimer ----

CLocalTimer::CLocalTimer(CTimer* parent) : m_Parent(parent) {
    // Only the parent's change after this reading is added, so the local clock starts at 0
    // whatever the parent shows.
    m_LastParentTime = m_Parent ? m_Parent->GetTime() : 0.0;
}

CLocalTimer::CLocalTimer() : CLocalTimer(GetGlobalTimer()) {}

// Time moves forward only when this is called, by the parent's change times the speed. Without a
// parent it stays at the last value set.
double CLocalTimer::GetTime() {
    if (!m_Parent) return m_Time;
    double p = m_Parent->GetTime();
    m_Time += (p - m_LastParentTime) * m_Speed;
    m_LastParentTime = p;
    return m_Time;
}

void CLocalTimer::SetSpeed(float s) {
    // Adds the parent's elapsed time at the old speed before the new one applies. Example: the
    // parent moves 2 s at speed 1, then the speed becomes 0.5, so the local time gains 2 s and
    // then half of each later change.
    GetTime();
    m_Speed = s;
}

void CLocalTimer::SetTime(float t) {
    m_Time = t;
    m_LastParentTime = m_Parent ? m_Parent->GetTime() : 0.0;
}

double CLocalTimer::GetFrameTime() { return m_Parent ? m_Parent->GetFrameTime() * m_Speed : 0.0; }

double CLocalTimer::GetAverageFrameTime() {
    return m_Parent ? m_Parent->GetAverageFrameTime() * m_Speed : 0.0;
}

// ---- global timer ----

CTimer* GetGlobalTimer() {
    if (g_TimerMode == 1) {
        if (!g_DebugTimer) g_DebugTimer = new CGlobalDebugTimer();
        return g_DebugTimer;
    }
    if (!g_RealTimer) {
        // The counter timer is chosen when the counter reports a positive frequency; otherwise the
        // tick-count timer is used.
        int64_t frequency = 0;
        if (SystemClock::ReadCounterFrequency(frequency) && frequency > 0)
            g_RealTimer = new CGlobalRealTimer<CQueryPerformanceTimer>();
        else
            g_RealTimer = new CGlobalRealTimer<CMultimediaTimer>();
    }
    return g_RealTimer;
}

void SetDebugTimerMode() { g_TimerMode = 1; }

int GetTimerMode() { return g_TimerMode; }

void SetTimerMode(int mode) { g_TimerMode = mode; }

void ReleaseGlobalTimers() {
    CTimer* debugTimer = g_DebugTimer;
    CTimer* realTimer = g_RealTimer;
    // The globals are cleared before the deletes, so a GetGlobalTimer call reached during deletion
    // finds null rather than a timer that is being freed.
    g_DebugTimer = nullptr;
    g_RealTimer = nullptr;
    delete debugTimer;
    delete realTimer;
}

void GetAppLocalTime(SYSTEMTIME* out) {
    if (!out) return;
    if (g_TimerMode != 1) {
        SystemClock::ReadLocalTime(*out);
        return;
    }
    // In testing mode the time is a fixed base date and time of day plus the global timer's
    // seconds, all in 100 ns ticks.
    const uint64_t base = static_cast<uint64_t>(DaysFrom1601(2022, 8, 1)) * kTicksPerDay +
                          (1 * 3600 + 35 * 60 + 25) * kTicksPerSecond;
    double seconds = GetGlobalTimer()->GetTime();
    // Zero, negative or NaN seconds fail the test and leave the base time unchanged.
    uint64_t added = seconds > 0.0 ? static_cast<uint64_t>(seconds * 10000000.0) : 0;
    TicksToSystemTime(base + added, out);
}
