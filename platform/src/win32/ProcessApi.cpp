// Errors, diagnostics, process and module information, memory helpers and the
// administrators test.
#include "Win32Hooks.h"
#include "Win32Internal.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iconv.h>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

// Per thread, as GetLastError is on Windows; a new thread starts at 0 (ERROR_SUCCESS).
thread_local DWORD t_lastError = 0;
// Null until SetMessageBoxPresenter is called; until then MessageBoxA writes to stderr.
std::atomic<qfwin32::MessageBoxPresenter> g_presenter{nullptr};
// The code page of the program's 8-bit texts; see QfSetAnsiCodePage.
std::atomic<UINT> g_ansiCodePage{1252};

// Stands in for kernel32's module handle; the value only has to be distinct
// from the program's own (which is the address of this variable's neighbour).
char g_programModuleTag;
char g_kernel32ModuleTag;

// The handles are the addresses of two distinct variables, so they are never null and never equal
// to each other.
HMODULE ProgramModule() { return reinterpret_cast<HMODULE>(&g_programModuleTag); }
HMODULE Kernel32Module() { return reinterpret_cast<HMODULE>(&g_kernel32ModuleTag); }

bool IsKernel32Name(const char* name)
{
    // Compared upper-cased, so "kernel32.dll" matches; a null name becomes empty and matches
    // nothing, and a name with a folder part does not match.
    std::string n = qfwin32::Upper(name ? name : "");
    return n == "KERNEL32" || n == "KERNEL32.DLL";
}

struct SystemMessage {
    DWORD code;
    const char* text;
};
// Searched linearly by FormatMessageA; a code absent from it gets no text.
const SystemMessage kSystemMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_BADDB, "The configuration registry database is corrupt."},
    {ERROR_BADKEY, "The configuration registry key is invalid."},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    {ERROR_CANTREAD, "The configuration registry key could not be read."},
    {ERROR_CANTWRITE, "The configuration registry key could not be written."},
    {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_RESOURCE_DATA_NOT_FOUND, "The specified image file did not contain a resource section."},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "The specified resource type cannot be found in the image file."},
    {ERROR_RESOURCE_NAME_NOT_FOUND, "The specified resource name cannot be found in the image file."},
};

std::string ReadCommandLine()
{
    // /proc/self/cmdline holds the arguments separated by zero bytes; they are
    // joined the way a Windows command line would quote them.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // If the file cannot be opened, the text is empty and so is the command line.
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string line;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos)
            end = raw.size();
        std::string arg = raw.substr(start, end - start);
        if (!line.empty())
            line += ' ';
        // Only arguments that are empty or contain a blank, tab or quote are quoted; the others
        // are copied as they are.
        if (arg.empty() || arg.find_first_of(" \t\"") != std::string::npos) {
            line += '"';
            size_t backslashes = 0;
            for (char c : arg) {
                if (c == '\\') {
                    ++backslashes;
                    continue;
                }
                // Backslashes before a quote are doubled, and one more escapes the quote: a\"b
                // becomes "a\\\"b".
                if (c == '"')
                    line.append(backslashes * 2 + 1, '\\');
                else
                    line.append(backslashes, '\\');
                backslashes = 0;
                line += c;
            }
            line.append(backslashes * 2, '\\');
            line += '"';
        } else {
            line += arg;
        }
        start = end + 1;
    }
    return line;
}

// The memory behind each PSID made here; it holds at most eight sub-authorities, the limit
// AllocateAndInitializeSid enforces.
struct QfSid {
    SID_IDENTIFIER_AUTHORITY authority;
    BYTE count;
    DWORD sub[8];
};

} // namespace

namespace qfwin32 {
void SetMessageBoxPresenter(MessageBoxPresenter presenter) { g_presenter.store(presenter); }

std::string AnsiToUtf8(const char* text)
{
    // A null text converts as an empty one.
    std::string in = text ? text : "";
    char from[16];
    std::snprintf(from, sizeof(from), "CP%u", static_cast<unsigned>(g_ansiCodePage.load()));
    iconv_t cd = iconv_open("UTF-8", from);
    // A code page that iconv does not know gives the bytes back unconverted.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return in;
    std::string out;
    char* src = &in[0];
    size_t left = in.size();
    char buffer[256];
    // Output is taken in 256-byte pieces; E2BIG only means the piece is full, and the loop goes on
    // from where iconv stopped.
    while (left > 0) {
        char* dst = buffer;
        size_t room = sizeof(buffer);
        const size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, dst - buffer);
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // A byte the code page leaves undefined.
            out += '?';
            // Skipping the offending byte moves the loop past it; otherwise iconv would fail on
            // the same byte again.
            ++src;
            --left;
        }
    }
    iconv_close(cd);
    return out;
}
} // namespace qfwin32

UINT WINAPI GetACP(void) { return g_ansiCodePage.load(); }

// The code page is stored only when iconv can open a converter from it, so an unknown code page
// leaves the current one in place; 1252, for example, is tried as "CP1252".
void QfSetAnsiCodePage(UINT codePage)
{
    char name[16];
    std::snprintf(name, sizeof(name), "CP%u", static_cast<unsigned>(codePage));
    iconv_t cd = iconv_open("UTF-8", name);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return;
    iconv_close(cd);
    g_ansiCodePage.store(codePage);
}

DWORD WINAPI GetLastError(void) { return t_lastError; }
VOID WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

// Written to stderr as given, with no newline added.
VOID WINAPI OutputDebugStringA(LPCSTR lpOutputString)
{
    if (lpOutputString)
        std::fputs(lpOutputString, stderr);
}

// Only FORMAT_MESSAGE_FROM_SYSTEM is served; the source, language and inserts are ignored. The
// text gets "\r\n" appended, and the count returned excludes the terminating zero.
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize, va_list*)
{
    if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || !lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* found = nullptr;
    for (const SystemMessage& m : kSystemMessages)
        if (m.code == dwMessageId)
            found = m.text;
    if (!found) {
        // ERROR_MR_MID_NOT_FOUND: the system has no text for this number.
        SetLastError(317);
        return 0;
    }
    std::string text = std::string(found) + "\r\n";
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer points to an LPSTR that receives a
        // LocalAlloc block, and nSize is its minimum size. For example, "The data is invalid."
        // plus "\r\n" is 22 characters, so max(23, nSize) bytes are allocated; the caller frees
        // them with LocalFree.
        size_t bytes = std::max<size_t>(text.size() + 1, nSize);
        char* mem = static_cast<char*>(LocalAlloc(LPTR, bytes));
        if (!mem) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(mem, text.c_str(), text.size() + 1);
        *reinterpret_cast<LPSTR*>(lpBuffer) = mem;
        return (DWORD)text.size();
    }
    // The zero needs room too: for that same text, nSize 22 fails and 23 succeeds, returning 22.
    if (text.size() + 1 > nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpBuffer, text.c_str(), text.size() + 1);
    return (DWORD)text.size();
}

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes)
{
    // A zero-byte request is raised to one byte so that success still gives a non-null pointer.
    // The block comes from malloc or calloc, which is why LocalFree and GlobalFree release it with
    // free.
    void* p = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
    if (!p)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem)
{
    // Returns null, which Windows callers take as success.
    std::free(hMem);
    return nullptr;
}

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) { return LocalAlloc(uFlags, dwBytes); }
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) { return LocalFree(hMem); }

LPSTR WINAPI GetCommandLineA(void)
{
    // Built once, even with several threads calling, and never changed afterwards, so the returned
    // pointer stays valid for the rest of the run.
    static std::once_flag once;
    static std::string line;
    std::call_once(once, [] { line = ReadCommandLine(); });
    return const_cast<LPSTR>(line.c_str());
}

DWORD WINAPI GetCurrentProcessId(void) { return (DWORD)getpid(); }
// The kernel's thread id; for the main thread it equals the process id.
DWORD WINAPI GetCurrentThreadId(void) { return (DWORD)syscall(SYS_gettid); }
// The pseudo handles of Windows.
HANDLE WINAPI GetCurrentProcess(void) { return (HANDLE)(intptr_t)-1; }
HANDLE WINAPI GetCurrentThread(void) { return (HANDLE)(intptr_t)-2; }

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName)
{
    // Null names the program itself; of named modules, only kernel32 is known.
    if (!lpModuleName)
        return ProgramModule();
    if (IsKernel32Name(lpModuleName))
        return Kernel32Module();
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    if (hModule && hModule != ProgramModule()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    char path[4096];
    // readlink writes no terminating zero, so one byte is kept free for it; a path longer than
    // 4095 bytes comes back cut.
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) {
        qfwin32::SetErrorFromErrno(errno);
        return 0;
    }
    // The link is read before the buffer is checked, so a failed readlink reports its own error
    // even when the buffer is null.
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Windows truncates, terminates and reports ERROR_INSUFFICIENT_BUFFER.
    if ((DWORD)n >= nSize) {
        // For example, a 20-byte path with nSize 8 copies 7 bytes, terminates them and returns 8.
        std::memcpy(lpFilename, path, nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path, (size_t)n);
    lpFilename[n] = '\0';
    // Set explicitly so that a caller testing GetLastError after success does not see an earlier
    // error.
    SetLastError(ERROR_SUCCESS);
    return (DWORD)n;
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName)
{
    // Only kernel32 loads; every other name fails, and FreeLibrary has nothing to unload.
    if (lpLibFileName && IsKernel32Name(lpLibFileName))
        return Kernel32Module();
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) { return hLibModule ? TRUE : FALSE; }

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    // IS_INTRESOURCE catches ordinal lookups, which find nothing; only these two names resolve,
    // and only on the kernel32 handle.
    if (hModule == Kernel32Module() && lpProcName && !IS_INTRESOURCE(lpProcName)) {
        std::string name = lpProcName;
        if (name == "GetNativeSystemInfo")
            return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&GetNativeSystemInfo));
        if (name == "IsWow64Process")
            return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&IsWow64Process));
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

// std::exit runs atexit handlers and static destructors; the parent sees only the low 8 bits of
// the code.
VOID WINAPI ExitProcess(UINT uExitCode) { std::exit((int)uExitCode); }

VOID WINAPI GetSystemInfo(LPSYSTEM_INFO info)
{
    if (!info)
        return;
    // Zeroing first leaves at 0 every field not set below, including the architecture on other
    // CPUs.
    std::memset(info, 0, sizeof(*info));
#if defined(__x86_64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__aarch64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__i386__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
#endif
    long page = sysconf(_SC_PAGESIZE);
    info->dwPageSize = page > 0 ? (DWORD)page : 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7ffffffeffffULL);
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    info->dwNumberOfProcessors = cpus > 0 ? (DWORD)cpus : 1;
    // One bit per online processor, so 8 processors give 0xFF; from 64 up, all bits are set
    // instead of shifting.
    info->dwActiveProcessorMask = info->dwNumberOfProcessors >= 64 ? ~(DWORD_PTR)0
                                                                   : (((DWORD_PTR)1 << info->dwNumberOfProcessors) - 1);
    // 64 KiB as on Windows, whatever the page size.
    info->dwAllocationGranularity = 65536;
}

VOID WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info) { GetSystemInfo(info); }

BOOL WINAPI IsWow64Process(HANDLE, PBOOL Wow64Process)
{
    if (!Wow64Process) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *Wow64Process = FALSE;
    return TRUE;
}

BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX status)
{
    // The caller must set dwLength to the structure's size first, as on Windows.
    if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct sysinfo si {};
    if (sysinfo(&si) != 0) {
        qfwin32::SetErrorFromErrno(errno);
        return FALSE;
    }
    // sysinfo counts memory in units of mem_unit bytes; a unit of 0 is taken as 1.
    const DWORDLONG unit = si.mem_unit ? si.mem_unit : 1;
    status->ullTotalPhys = si.totalram * unit;
    // Buffer memory is counted as available along with free memory.
    status->ullAvailPhys = (si.freeram + si.bufferram) * unit;
    status->ullTotalPageFile = (si.totalram + si.totalswap) * unit;
    status->ullAvailPageFile = (si.freeram + si.freeswap) * unit;
    status->ullTotalVirtual = 0x7ffffffeffffULL;
    status->ullAvailVirtual = status->ullTotalVirtual;
    status->ullAvailExtendedVirtual = 0;
    // The used share in percent: 16 GiB total with 4 GiB available gives 100 - 25 = 75.
    status->dwMemoryLoad =
        status->ullTotalPhys ? (DWORD)(100 - (status->ullAvailPhys * 100) / status->ullTotalPhys) : 0;
    return TRUE;
}

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD s0, DWORD s1, DWORD s2,
                                     DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* pSid)
{
    // Only one to eight sub-authorities are accepted; all eight values are stored anyway, and
    // count says how many matter.
    if (!authority || !pSid || count == 0 || count > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    QfSid* sid = new QfSid{*authority, count, {s0, s1, s2, s3, s4, s5, s6, s7}};
    *pSid = sid;
    return TRUE;
}

PVOID WINAPI FreeSid(PSID pSid)
{
    // Only for SIDs made by AllocateAndInitializeSid; returns null, as on Windows.
    delete static_cast<QfSid*>(pSid);
    return nullptr;
}

// The token is ignored. Only the built-in Administrators SID can match, meaning authority nt with
// the two RIDs below, and only when the effective user is root; any other SID gives TRUE with
// *IsMember set to FALSE.
BOOL WINAPI CheckTokenMembership(HANDLE, PSID SidToCheck, PBOOL IsMember)
{
    if (!SidToCheck || !IsMember) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const QfSid* sid = static_cast<const QfSid*>(SidToCheck);
    const BYTE nt[6] = {0, 0, 0, 0, 0, 5};
    bool admins = std::memcmp(sid->authority.Value, nt, 6) == 0 && sid->count == 2 &&
                  sid->sub[0] == SECURITY_BUILTIN_DOMAIN_RID && sid->sub[1] == DOMAIN_ALIAS_RID_ADMINS;
    *IsMember = (admins && geteuid() == 0) ? TRUE : FALSE;
    return TRUE;
}

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
    // The texts are in the process's code page; the display and the
    // terminal take UTF-8.
    const std::string text = qfwin32::AnsiToUtf8(lpText);
    // A null caption becomes "Error", and a null text converts to an empty one.
    const std::string caption = qfwin32::AnsiToUtf8(lpCaption ? lpCaption : "Error");
    // The presenter is loaded once, so one swapped in meanwhile does not split this call; its
    // return value becomes MessageBoxA's result.
    if (qfwin32::MessageBoxPresenter presenter = g_presenter.load())
        return presenter(hWnd, text.c_str(), caption.c_str(), uType);
    // Without a presenter, the message goes to stderr as "[caption] text" and counts as IDOK.
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    return IDOK;
}
