// Clocks, calendar conversions and the multimedia timer.
#include "Win32Internal.h"

#include <cerrno>
#include <ctime>
#include <thread>

namespace {

// FILETIME counts 100-nanosecond ticks, ten million per second.
const ULONGLONG kTicksPerSecond = 10000000ULL;
const int64_t kEpochDiffSeconds = 11644473600LL; // 1601-01-01 to 1970-01-01

// CLOCK_MONOTONIC is unaffected by changes to the wall clock; the performance counter and the tick
// counts all derive from it.
uint64_t MonotonicNanoseconds()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ULL + (uint64_t)ts.tv_nsec;
}

// Joins the two 32-bit halves into one tick count; FromCount splits it back.
ULONGLONG ToCount(const FILETIME& ft) { return ((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime; }

void FromCount(ULONGLONG count, FILETIME& ft)
{
    ft.dwLowDateTime = (DWORD)(count & 0xFFFFFFFFu);
    ft.dwHighDateTime = (DWORD)(count >> 32);
}

// tm counts years from 1900 and months from 0, so tm_year 70 and tm_mon 0 become wYear 1970 and
// wMonth 1.
void FromTm(const std::tm& t, WORD milliseconds, SYSTEMTIME& st)
{
    st.wYear = (WORD)(t.tm_year + 1900);
    st.wMonth = (WORD)(t.tm_mon + 1);
    st.wDayOfWeek = (WORD)t.tm_wday;
    st.wDay = (WORD)t.tm_mday;
    st.wHour = (WORD)t.tm_hour;
    st.wMinute = (WORD)t.tm_min;
    st.wSecond = (WORD)t.tm_sec;
    st.wMilliseconds = milliseconds;
}

// Days from 1970-01-01 for a proleptic Gregorian date (no time zone involved).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February move into the previous year so the year starts in March and any leap
    // day falls last; for 1970-03-01 y stays 1970, era 4, yoe 370, doy 0, doe 135139, giving
    // 584388 + 135139 - 719468 = 59.
    y -= m <= 2;
    // Rounds down for negative years so they land in the right 400-year era of 146097 days.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is what 1970-01-01 yields before the subtraction (era 4, doe 135080), which makes
    // that date day 0.
    return era * 146097 + (int64_t)doe - 719468;
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The local zone's offset from UTC in seconds at the given UTC instant.
long LocalOffsetAt(time_t utc)
{
    std::tm lt {};
    localtime_r(&utc, &lt);
    // tm_gmtoff is seconds east of UTC including any daylight saving in force, e.g. 3600 for one
    // hour ahead.
    return lt.tm_gmtoff;
}

} // namespace

VOID WINAPI GetSystemTimeAsFileTime(LPFILETIME ft)
{
    // A null pointer is ignored without setting an error.
    if (!ft)
        return;
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    FromCount(qfwin32::UnixToFileTime(ts.tv_sec, ts.tv_nsec), *ft);
}

VOID WINAPI GetSystemTime(LPSYSTEMTIME st)
{
    if (!st)
        return;
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm t {};
    gmtime_r(&ts.tv_sec, &t);
    // Milliseconds are truncated from the nanoseconds, so 999999999 ns gives 999.
    FromTm(t, (WORD)(ts.tv_nsec / 1000000), *st);
}

VOID WINAPI GetLocalTime(LPSYSTEMTIME st)
{
    if (!st)
        return;
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm t {};
    localtime_r(&ts.tv_sec, &t);
    FromTm(t, (WORD)(ts.tv_nsec / 1000000), *st);
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft)
{
    if (!st || !ft) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // wDayOfWeek is neither checked nor used; the day limit adds one for February in a leap year,
    // so day 29 passes only then.
    if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
        st->wDay > kDays[st->wMonth - 1] + ((st->wMonth == 2 && IsLeap(st->wYear)) ? 1 : 0) || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay);
    // For 1601-01-01 00:00:00 days is -134774, and -134774 * 86400 + 11644473600 = 0, so the count
    // starts at 0.
    int64_t seconds = days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond + kEpochDiffSeconds;
    FromCount((ULONGLONG)seconds * kTicksPerSecond + (ULONGLONG)st->wMilliseconds * 10000ULL, *ft);
    return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st)
{
    if (!ft || !st) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONGLONG count = ToCount(*ft);
    // Counts with the top bit set are refused.
    if (count & 0x8000000000000000ULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Ticks below a millisecond are dropped; a count of 0 gives -11644473600 seconds, which
    // gmtime_r must accept, and its failure is reported as an invalid parameter.
    int64_t seconds = (int64_t)(count / kTicksPerSecond) - kEpochDiffSeconds;
    WORD ms = (WORD)((count % kTicksPerSecond) / 10000);
    time_t t = (time_t)seconds;
    std::tm tm {};
    if (!gmtime_r(&t, &tm)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FromTm(tm, ms, *st);
    return TRUE;
}

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* ft, LPFILETIME local)
{
    if (!ft || !local) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONGLONG count = ToCount(*ft);
    // Windows applies the bias in force now, not the one at that date; so do we.
    long offset = LocalOffsetAt(std::time(nullptr));
    // A negative offset is added through unsigned wraparound, which subtracts; -3600 seconds
    // removes 36000000000 ticks.
    FromCount(count + (ULONGLONG)((LONGLONG)offset * (LONGLONG)kTicksPerSecond), *local);
    return TRUE;
}

BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME ft)
{
    if (!ft || !local) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Uses the same current offset, so converting to local and back returns the original count.
    long offset = LocalOffsetAt(std::time(nullptr));
    FromCount(ToCount(*local) - (ULONGLONG)((LONGLONG)offset * (LONGLONG)kTicksPerSecond), *ft);
    return TRUE;
}

LONG WINAPI CompareFileTime(const FILETIME* a, const FILETIME* b)
{
    // Compares full 64-bit counts, so the high half decides before the low one.
    ULONGLONG x = ToCount(*a), y = ToCount(*b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The counter runs in nanoseconds of the monotonic clock.
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    count->QuadPart = (LONGLONG)MonotonicNanoseconds();
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Matches the nanosecond counter, so a count difference divided by this is seconds.
    frequency->QuadPart = 1000000000LL;
    return TRUE;
}

ULONGLONG WINAPI GetTickCount64(void) { return MonotonicNanoseconds() / 1000000ULL; }
// Truncated to 32 bits, so it wraps after about 49.7 days while GetTickCount64 keeps counting.
DWORD WINAPI GetTickCount(void) { return (DWORD)GetTickCount64(); }
DWORD WINAPI timeGetTime(void) { return (DWORD)GetTickCount64(); }

VOID WINAPI Sleep(DWORD dwMilliseconds)
{
    // Zero only gives up the rest of the time slice.
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    // INFINITE never returns.
    if (dwMilliseconds == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

// Only checks the range that timeGetDevCaps reports; timer resolution is left as it is.
MMRESULT WINAPI timeBeginPeriod(UINT uPeriod) { return (uPeriod >= 1 && uPeriod <= 1000000) ? TIMERR_NOERROR : TIMERR_NOCANDO; }
MMRESULT WINAPI timeEndPeriod(UINT uPeriod) { return (uPeriod >= 1 && uPeriod <= 1000000) ? TIMERR_NOERROR : TIMERR_NOCANDO; }

MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc)
{
    // A buffer smaller than TIMECAPS is refused with TIMERR_STRUCT.
    if (!ptc || cbtc < sizeof(TIMECAPS))
        return TIMERR_STRUCT;
    ptc->wPeriodMin = 1;
    ptc->wPeriodMax = 1000000;
    return TIMERR_NOERROR;
}
