// The player's crash handling: a report at most once a day, offered by a
// fresh copy of the player started with "/SHOWEXCEPTION", and the hook that
// records the day a report was sent.
//
// The crash callback runs inside the signal handler, so everything it needs
// (the program's path, the arguments) is prepared when the handler is
// installed; the callback itself only starts the process. The day of the
// last report is read when the crash has happened, by the fresh process (a
// report sent by another copy of the player since this one started counts),
// because reading the store is no work for a signal handler.
//
// One crash offers one report: the process that offers it holds the user's
// one report offer until it ends, and neither starts a fresh copy when it
// crashes itself nor lets a second copy ask again.
#include "Engine/CrashReport.h"

#include <qf_crash_api.h>
#include <unistd.h>
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Engine/Log.h"
#include "Engine/SystemUtils.h"

namespace {

std::string g_ScreensaverName;
char g_ProgramPath[4096];
const char kShowException[] = "/SHOWEXCEPTION";
const char* g_RelaunchArgs[3] = {g_ProgramPath, kShowException, nullptr};
// Set once this process offers a report (the "/SHOWEXCEPTION" copy, the
// framework's error hook, or a crashed process that reports itself): from
// then on a crash of its own only ends it. Read by the signal handler.
volatile sig_atomic_t g_OffersReport = 0;
// The per-user lock that the offering process holds until it ends.
HANDLE g_ReportOffer = nullptr;

std::string ProductKey() { return "Software\\Tarvexa\\" + g_ScreensaverName; }

// Today's local date as "ddMMyy"; empty when the clock cannot tell.
std::string TodayDdMMyy()
{
    char today[7] = {};
    const time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local) || std::strftime(today, sizeof(today), "%d%m%y", &local) != 6)
        return std::string();
    return today;
}

}  // namespace

std::string GetCrashDumpPath()
{
    // The report lives in the user's own state folder, not in the shared
    // temporary folder, where another user could plant a file of that name
    // for the next report to send.
    return GetDefaultLogFolder() + "minidump.dmp";
}

void SetCrashReportName(const std::string& screensaverName) { g_ScreensaverName = screensaverName; }

bool ErrorReportSentToday()
{
    // A missing value, or one of another day or form, never matches.
    std::string stored;
    if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, ProductKey().c_str(), "LastErrorReportTime", stored, true)))
        return false;
    const std::string today = TodayDdMMyy();
    return !today.empty() && stored == today;
}

void InstallCrashHandler()
{
    // A process that offers a report starts no other, whatever happens to it.
    if (g_OffersReport)
        return;
    const ssize_t n = readlink("/proc/self/exe", g_ProgramPath, sizeof(g_ProgramPath) - 1);
    g_ProgramPath[n > 0 ? n : 0] = 0;
    if (!QfInstallCrashHandler(GetCrashDumpPath().c_str(), g_Log.GetFileName().c_str(), &HandleCrash))
        LogPrint("The crash handler could not be installed\n");
}

void HandleCrash()
{
    // A crash while this process offers a report (while it asks, or while
    // it mails) ends it: the report on offer is the one for this crash's
    // user, and a fresh copy would offer a second.
    if (g_OffersReport || !g_ProgramPath[0])
        QfCrashExit(1);
    // The log writes and flushes every message, so nothing is lost when the
    // process ends without closing it.
    if (QfCrashSpawn(g_ProgramPath, g_RelaunchArgs))
        QfCrashExit(1);
    // No fresh process: the report runs here, in the crashed one, bounded
    // by the handler's alarm.
    if (ErrorReportSentToday())
        QfCrashExit(1);
    SendErrorReport({g_Log.GetFileName(), GetCrashDumpPath()}, std::string());
}

bool TakeErrorReportOffer()
{
    g_OffersReport = 1;
    if (g_ReportOffer)
        return true;
    const std::string name = (g_ScreensaverName.empty() ? std::string("Quillfern") : g_ScreensaverName) +
                             " error report mutex";
    HANDLE offer = CreateMutexA(nullptr, TRUE, name.c_str());
    // Without the lock nothing can tell: the report is offered.
    if (!offer)
        return true;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(offer);
        return false;
    }
    g_ReportOffer = offer;
    return true;
}

void SetCrashRelaunchProgramForTesting(const char* path)
{
    std::snprintf(g_ProgramPath, sizeof(g_ProgramPath), "%s", path ? path : "");
}

void StoreErrorReportTime()
{
    const std::string today = TodayDdMMyy();
    if (today.empty())
        return;
    // Without access to the store the date is simply not kept and the next
    // crash offers a report again.
    WriteRegistryString(HKEY_LOCAL_MACHINE, ProductKey().c_str(), "LastErrorReportTime", today.c_str(), true);
}

void ShowCrashReport(const std::string& applicationName)
{
    // A second copy started for the same crash leaves the report to the
    // first, before it touches the report file.
    if (!TakeErrorReportOffer())
        std::exit(1);
    const std::string dump = GetCrashDumpPath();
    QfSymbolizeCrashReport(dump.c_str());
    // No second report on a day on which one was sent.
    if (ErrorReportSentToday())
        std::exit(1);
    SendErrorReport({GetDefaultLogFolder() + applicationName + ".log", dump}, std::string());
}
