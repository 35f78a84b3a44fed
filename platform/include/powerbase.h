// CallNtPowerInformation, for the processor clocks (platform/src/power: the
// clocks come from cpufreq in sysfs, else from /proc/cpuinfo).
#pragma once

#include "windows.h"

typedef LONG NTSTATUS;
#ifndef STATUS_SUCCESS
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#endif
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)

typedef enum { ProcessorInformation = 11 } POWER_INFORMATION_LEVEL;

typedef struct _PROCESSOR_POWER_INFORMATION {
    ULONG Number;
    ULONG MaxMhz;
    ULONG CurrentMhz;
    ULONG MhzLimit;
    ULONG MaxIdleState;
    ULONG CurrentIdleState;
} PROCESSOR_POWER_INFORMATION, *PPROCESSOR_POWER_INFORMATION;

// ProcessorInformation fills one record per processor (as many as
// GetSystemInfo counts); STATUS_BUFFER_TOO_SMALL when they do not fit,
// STATUS_NOT_IMPLEMENTED when the system tells no clock at all.
NTSTATUS WINAPI CallNtPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID InputBuffer,
                                       ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength);
