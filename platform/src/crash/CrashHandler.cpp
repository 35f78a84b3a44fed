// The fatal-signal handler. Everything it does after the fault must be
// async-signal-safe: the heap, stdio and locks may be what the crash broke, so
// the texts it needs are copied into static buffers when it is installed and
// it writes with write(2) alone.
#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qf_crash_api.h"

extern char** environ;

namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
const int kMaxFrames = 128;
const size_t kMaxMapsBytes = 1u << 20;
const size_t kAltStackSize = 256 * 1024;
// A handler that hangs (a lock the crash left held, a dialog nobody answers)
// is ended by the alarm's default action.
const unsigned kHandlerSeconds = 120;

char g_ReportPath[4096];
char g_LogPath[4096];
QfCrashCallback g_Callback = nullptr;
long g_UtcOffset = 0;
volatile sig_atomic_t g_InHandler = 0;
void* g_AltStack = nullptr;
struct sigaction g_Previous[sizeof(kSignals) / sizeof(kSignals[0])];
bool g_Installed = false;

bool CopyText(char* to, size_t size, const char* from)
{
    const size_t n = from ? std::strlen(from) : 0;
    if (n >= size)
        return false;
    std::memcpy(to, from ? from : "", n);
    to[n] = 0;
    return true;
}

void Put(int fd, const char* text, size_t n)
{
    while (fd >= 0 && n > 0) {
        const ssize_t w = write(fd, text, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

void Put(int fd, const char* text) { Put(fd, text, std::strlen(text)); }

void PutHex(int fd, unsigned long value)
{
    char buf[2 + 16];
    buf[0] = '0';
    buf[1] = 'x';
    for (int i = 0; i < 16; ++i)
        buf[2 + i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xF];
    Put(fd, buf, sizeof(buf));
}

void PutDecimal(int fd, long value)
{
    char buf[24];
    int at = sizeof(buf);
    const bool negative = value < 0;
    unsigned long v = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        buf[--at] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && at > 1);
    if (negative)
        buf[--at] = '-';
    Put(fd, buf + at, sizeof(buf) - at);
}

const char* SignalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
    }
}

void WriteBacktrace(int fd, void* context)
{
    unw_cursor_t cursor;
    // Starting from the interrupted context puts the faulting instruction
    // first, not the handler's own frames.
    if (unw_init_local2(&cursor, static_cast<unw_context_t*>(context), UNW_INIT_SIGNAL_FRAME) != 0) {
        Put(fd, "(no backtrace)\n");
        return;
    }
    for (int i = 0; i < kMaxFrames; ++i) {
        unw_word_t ip = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0)
            break;
        Put(fd, "#");
        if (i < 10)
            Put(fd, "0");
        PutDecimal(fd, i);
        Put(fd, " ");
        PutHex(fd, ip);
        Put(fd, "\n");
        if (unw_step(&cursor) <= 0)
            break;
    }
}

void WriteMaps(int fd)
{
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    char buf[4096];
    size_t total = 0;
    for (;;) {
        const ssize_t n = read(maps, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || total >= kMaxMapsBytes)
            break;
        Put(fd, buf, static_cast<size_t>(n));
        total += static_cast<size_t>(n);
    }
    close(maps);
}

void Handler(int sig, siginfo_t* info, void* context)
{
    // Taken in one step: two threads that fault at once must not both pass.
    if (__atomic_exchange_n(&g_InHandler, 1, __ATOMIC_SEQ_CST)) {
        // A fault inside the handler (or in another thread meanwhile): the
        // default action ends the process instead of a second report.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    alarm(kHandlerSeconds);
    const int saved = errno;

    int fd = open(g_ReportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        fd = STDERR_FILENO;
    Put(fd, "Crash report\nSignal: ");
    PutDecimal(fd, sig);
    Put(fd, " (");
    Put(fd, SignalName(sig));
    Put(fd, ")\nCode: ");
    PutDecimal(fd, info ? info->si_code : 0);
    Put(fd, "\nAddress: ");
    PutHex(fd, info ? reinterpret_cast<unsigned long>(info->si_addr) : 0);
    Put(fd, "\nProcess: ");
    PutDecimal(fd, getpid());
    Put(fd, "\nLog: ");
    Put(fd, g_LogPath);
    Put(fd, "\nBacktrace:\n");
    WriteBacktrace(fd, context);
    Put(fd, "Maps:\n");
    WriteMaps(fd);
    if (fd != STDERR_FILENO)
        close(fd);

    if (g_Callback)
        g_Callback();

    errno = saved;
    // The handler was reset to the default on entry (SA_RESETHAND); raising
    // again ends the process as the signal would have, also for a signal
    // sent by another process, which would not repeat on return.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), by integer
// arithmetic only.
void CivilFromDays(long z, int* year, unsigned* month, unsigned* day)
{
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long y = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int>(y + (*month <= 2));
}

}  // namespace

bool QfInstallCrashHandler(const char* reportPath, const char* logPath, QfCrashCallback callback)
{
    if (!CopyText(g_ReportPath, sizeof(g_ReportPath), reportPath) || !g_ReportPath[0] ||
        !CopyText(g_LogPath, sizeof(g_LogPath), logPath))
        return false;
    g_Callback = callback;
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local))
        g_UtcOffset = local.tm_gmtoff;

    if (!g_AltStack) {
        void* stack = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (stack != MAP_FAILED)
            g_AltStack = stack;
    }
    if (g_AltStack) {
        stack_t ss = {};
        ss.ss_sp = g_AltStack;
        ss.ss_size = kAltStackSize;
        sigaltstack(&ss, nullptr);
    }
    struct sigaction sa = {};
    sa.sa_sigaction = Handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals)
        sigaddset(&sa.sa_mask, s);
    bool ok = true;
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i)
        ok = sigaction(kSignals[i], &sa, g_Installed ? nullptr : &g_Previous[i]) == 0 && ok;
    g_Installed = true;
    g_InHandler = 0;
    return ok;
}

void QfRemoveCrashHandler()
{
    if (!g_Installed)
        return;
    for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i)
        sigaction(kSignals[i], &g_Previous[i], nullptr);
    g_Installed = false;
    g_Callback = nullptr;
}

void QfCrashTodayDdMMyy(char out[7])
{
    struct timespec ts = {};
    clock_gettime(CLOCK_REALTIME, &ts);
    const long local = static_cast<long>(ts.tv_sec) + g_UtcOffset;
    long days = local / 86400;
    if (local % 86400 < 0)
        --days;
    int year = 1970;
    unsigned month = 1, day = 1;
    CivilFromDays(days, &year, &month, &day);
    const unsigned yy = static_cast<unsigned>(((year % 100) + 100) % 100);
    out[0] = static_cast<char>('0' + day / 10);
    out[1] = static_cast<char>('0' + day % 10);
    out[2] = static_cast<char>('0' + month / 10);
    out[3] = static_cast<char>('0' + month % 10);
    out[4] = static_cast<char>('0' + yy / 10);
    out[5] = static_cast<char>('0' + yy % 10);
    out[6] = 0;
}

bool QfCrashSpawn(const char* path, const char* const* argv)
{
    // The child reports a failed exec through the pipe; a successful exec
    // closes it (close-on-exec) and the parent reads nothing.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // The raw system call: fork()'s handlers may take locks the crash holds.
    const long pid = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        // The handler runs with the fatal signals blocked; the new program
        // must not inherit that mask.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        alarm(0);
        execve(path, const_cast<char* const*>(argv), environ);
        const int error = errno;
        Put(fds[1], reinterpret_cast<const char*>(&error), sizeof(error));
        _exit(127);
    }
    close(fds[1]);
    int error = 0;
    ssize_t n;
    do {
        n = read(fds[0], &error, sizeof(error));
    } while (n < 0 && errno == EINTR);
    close(fds[0]);
    if (n > 0) {
        waitpid(static_cast<pid_t>(pid), nullptr, 0);
        return false;
    }
    return true;
}

void QfCrashExit(int code) { _exit(code); }
