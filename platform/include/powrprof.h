// The power calls of the layer (platform/src/power): the power policy, the
// power status, suspending, the monitor device's power state and power
// setting notifications, on the sources of qf_power_api.h.
#pragma once

#include "windows.h"

typedef enum {
    PowerActionNone = 0,
    PowerActionReserved,
    PowerActionSleep,
    PowerActionHibernate,
    PowerActionShutdown,
    PowerActionShutdownReset,
    PowerActionShutdownOff,
    PowerActionWarmEject
} POWER_ACTION;

typedef struct {
    POWER_ACTION Action;
    ULONG Flags;
    ULONG EventCode;
} POWER_ACTION_POLICY;

// The fields of the user power policy the engine reads.
typedef struct {
    ULONG Revision;
    POWER_ACTION_POLICY IdleAc;
    POWER_ACTION_POLICY IdleDc;
    ULONG IdleTimeoutAc;
    ULONG IdleTimeoutDc;
    ULONG VideoTimeoutAc;
    ULONG VideoTimeoutDc;
} USER_POWER_POLICY;

typedef struct {
    ULONG Revision;
} MACHINE_POWER_POLICY;

typedef struct {
    USER_POWER_POLICY user;
    MACHINE_POWER_POLICY mach;
} POWER_POLICY, *PPOWER_POLICY;

typedef struct {
    ULONG Revision;
} GLOBAL_POWER_POLICY, *PGLOBAL_POWER_POLICY;

typedef struct _SYSTEM_POWER_STATUS {
    BYTE ACLineStatus;  // 0 battery, 1 mains, 255 unknown
    BYTE BatteryFlag;
    BYTE BatteryLifePercent;
    BYTE SystemStatusFlag;
    DWORD BatteryLifeTime;
    DWORD BatteryFullLifeTime;
} SYSTEM_POWER_STATUS, *LPSYSTEM_POWER_STATUS;

typedef PVOID HPOWERNOTIFY;
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000

typedef struct {
    GUID PowerSetting;
    DWORD DataLength;
    UCHAR Data[1];
} POWERBROADCAST_SETTING;

extern const GUID GUID_MONITOR_POWER_ON;

// The policy of the desktop: the monitor's power-off timeout (DPMS) as the
// video timeouts, the desktop's idle sleep timeouts where they are known
// (else 0 = never), sleep as the idle action. FALSE with ERROR_NOT_SUPPORTED
// when no display tells the monitor's timeout.
BOOLEAN WINAPI GetCurrentPowerPolicies(PGLOBAL_POWER_POLICY pGlobalPowerPolicy, PPOWER_POLICY pPowerPolicy);
// Mains or battery from the power supplies; ACLineStatus 255 when unknown.
BOOL WINAPI GetSystemPowerStatus(LPSYSTEM_POWER_STATUS lpSystemPowerStatus);
// Suspend through logind (hibernation is not offered); FALSE with
// ERROR_NOT_SUPPORTED when no service suspends.
BOOLEAN WINAPI SetSuspendState(BOOLEAN bHibernate, BOOLEAN bForce, BOOLEAN bWakeupEventsDisabled);
BOOL WINAPI SetSystemPowerState(BOOL fSuspend, BOOL fForce);
// The monitor device "\\.\LCD" (CreateFileA): on while DPMS says on or
// tells nothing.
BOOL WINAPI GetDevicePowerState(HANDLE hDevice, BOOL* pfOn);
// X11 sends no DPMS events: NULL with ERROR_NOT_SUPPORTED, so callers poll
// the monitor device.
HPOWERNOTIFY WINAPI RegisterPowerSettingNotification(HANDLE hRecipient, const GUID* PowerSettingGuid, DWORD Flags);
BOOL WINAPI UnregisterPowerSettingNotification(HPOWERNOTIFY Handle);
