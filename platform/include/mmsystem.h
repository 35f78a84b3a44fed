// The multimedia timer calls. Included from <windows.h>.
#pragma once

#include "windows.h"

typedef UINT MMRESULT;
#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97
#define TIMERR_STRUCT 129
#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1

typedef struct timecaps_tag {
    UINT wPeriodMin;
    UINT wPeriodMax;
} TIMECAPS, *PTIMECAPS, *LPTIMECAPS;

// Milliseconds of a monotonic clock (wraps after 49.7 days, as on Windows).
DWORD WINAPI timeGetTime(void);
// The clock always has millisecond resolution here; the period calls only
// check their argument (TIMERR_NOCANDO outside 1..1000000).
MMRESULT WINAPI timeBeginPeriod(UINT uPeriod);
MMRESULT WINAPI timeEndPeriod(UINT uPeriod);
MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc);

// Wave formats and the mmio file calls (platform/src/dsound).
#if __has_include("qf_mmio_api.h")
#include "qf_mmio_api.h"
#endif
