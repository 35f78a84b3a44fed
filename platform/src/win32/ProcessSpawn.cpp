// Starting other programs: CreateProcessA, GetExitCodeProcess and the
// shell's "open". Programs are always started directly with an argument
// list (posix_spawn); no text ever reaches a shell, so a file name or
// address with blanks, quotes or semicolons stays one argument.
#include "KernelObject.h"
#include "Win32Internal.h"

#include <cerrno>
#include <csignal>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace qfwin32;

namespace {

// A child not waited for would stay a zombie until this program ends.
void ReapInBackground(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != 0)
        return;
    std::thread([pid] {
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// The child as both of its handles see it; changed under WaitLock().
struct ChildState {
    explicit ChildState(pid_t p) : pid(p) {}
    ~ChildState()
    {
        if (!ended)
            ReapInBackground(pid);
    }
    // Collects the exit status when the child has ended.
    bool Poll()
    {
        if (ended)
            return true;
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            ended = true;
            // A child killed by a signal reports the signal number as its code
            // (an unhandled exception's code would be the Windows analogue).
            exitCode = WIFEXITED(status) ? (DWORD)WEXITSTATUS(status)
                                         : WIFSIGNALED(status) ? (DWORD)(128 + WTERMSIG(status)) : 1;
        } else if (r < 0 && errno == ECHILD) {
            ended = true; // reaped elsewhere: the code is lost
            exitCode = 0;
        }
        return ended;
    }
    pid_t pid;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
};

class ChildObject : public KernelObject {
public:
    ChildObject(std::shared_ptr<ChildState> state, bool isThread) : m_state(std::move(state)), m_thread(isThread) {}
    bool Waitable() const override { return true; }
    bool IsSignaled(DWORD) override { return m_state->Poll(); }
    // The child ends without telling anybody in this process.
    bool NeedsPolling() const override { return true; }
    ChildState& State() { return *m_state; }
    bool IsThread() const { return m_thread; }

private:
    std::shared_ptr<ChildState> m_state;
    bool m_thread;
};

// Splits a command line the way the Windows C runtime builds argv: blanks
// and tabs separate; double quotes group; 2n backslashes before a quote give
// n backslashes and the quote acts, 2n+1 give n and a literal quote; other
// backslashes are literal; "" inside quotes is a literal quote. The program
// name (first argument) takes no escapes: it ends at its closing quote or
// the first blank.
std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> args;
    size_t i = 0, n = line.size();
    auto blank = [&](size_t k) { return line[k] == ' ' || line[k] == '\t'; };
    while (i < n && blank(i))
        ++i;
    if (i < n) {
        std::string first;
        if (line[i] == '"') {
            ++i;
            while (i < n && line[i] != '"')
                first += line[i++];
            if (i < n)
                ++i;
        }
        while (i < n && !blank(i))
            first += line[i++];
        args.push_back(first);
    }
    while (true) {
        while (i < n && blank(i))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !blank(i))) {
            if (line[i] == '\\') {
                size_t count = 0;
                while (i < n && line[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(count, '\\');
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += line[i++];
            }
        }
        args.push_back(arg);
    }
    return args;
}

std::string Absolute(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof(cwd)))
        return path;
    return std::string(cwd) + "/" + path;
}

bool HasFolderPart(const std::string& name)
{
    return name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
           (name.size() > 1 && name[1] == ':');
}

// Starts program with argv in folder (empty: this one). A bare program name
// is looked up on PATH. Returns 0 or an errno value.
int Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& folder, pid_t* pid)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // The child starts with default signal handling and nothing blocked,
    // whatever this program's threads have set up.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int err = HasFolderPart(program) ? posix_spawn(pid, program.c_str(), &actions, &attr, argv.data(), environ)
                                     : posix_spawnp(pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return err;
}

// The folder argument as a native absolute path; false when it is no folder.
bool ResolveFolder(LPCSTR folder, std::string* out)
{
    out->clear();
    if (!folder || !folder[0])
        return true;
    *out = Absolute(QfNativePath(folder));
    struct stat st {};
    return stat(out->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "https://...", "mailto:x": a scheme of two or more characters (one letter
// and a colon is a drive).
bool IsAddress(const std::string& s)
{
    size_t colon = s.find(':');
    if (colon == std::string::npos || colon < 2)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        char c = s[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok)
            return false;
    }
    return true;
}

HINSTANCE ShellResult(INT_PTR code) { return reinterpret_cast<HINSTANCE>(code); }

} // namespace

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                           LPCSTR lpCurrentDirectory, LPSTARTUPINFOA, LPPROCESS_INFORMATION lpProcessInformation)
{
    const DWORD harmlessFlags = CREATE_NEW_CONSOLE | CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS;
    if (!lpProcessInformation || (dwCreationFlags & ~harmlessFlags) || lpEnvironment || bInheritHandles ||
        ((!lpApplicationName || !lpApplicationName[0]) && (!lpCommandLine || !lpCommandLine[0]))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> args = SplitCommandLine(lpCommandLine ? lpCommandLine : "");
    std::string program;
    if (lpApplicationName && lpApplicationName[0]) {
        program = lpApplicationName;
        if (args.empty())
            args.push_back(program);
    } else {
        if (args.empty() || args[0].empty()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        program = args[0];
    }
    // Paths are taken from this program's folder, not the child's.
    if (HasFolderPart(program))
        program = Absolute(QfNativePath(program));
    std::string folder;
    if (!ResolveFolder(lpCurrentDirectory, &folder)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    pid_t pid = 0;
    int err = Spawn(program, args, folder, &pid);
    if (err != 0) {
        SetErrorFromErrno(err);
        return FALSE;
    }
    auto state = std::make_shared<ChildState>(pid);
    lpProcessInformation->hProcess = AddHandle(std::make_shared<ChildObject>(state, false));
    lpProcessInformation->hThread = AddHandle(std::make_shared<ChildObject>(state, true));
    lpProcessInformation->dwProcessId = (DWORD)pid;
    lpProcessInformation->dwThreadId = (DWORD)pid; // a single-threaded child's main thread id is its pid
    return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode)
{
    auto child = LookUp<ChildObject>(hProcess);
    if (!child || child->IsThread() || !lpExitCode) {
        SetLastError(child ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(WaitLock());
    child->State().Poll();
    *lpExitCode = child->State().exitCode;
    return TRUE;
}

HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                               INT)
{
    if (lpOperation && lpOperation[0] && !EqualNoCase(lpOperation, "open"))
        return ShellResult(SE_ERR_NOASSOC);
    if (!lpFile || !lpFile[0])
        return ShellResult(SE_ERR_FNF);
    std::string target = lpFile;
    std::string folder;
    if (!ResolveFolder(lpDirectory, &folder))
        return ShellResult(SE_ERR_PNF);

    pid_t pid = 0;
    if (!IsAddress(target)) {
        std::string path = Absolute(QfNativePath(target));
        struct stat st {};
        if (stat(path.c_str(), &st) != 0)
            return ShellResult(SE_ERR_FNF);
        if (S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0) {
            // A program: run it with the parameters as its arguments.
            std::vector<std::string> args = SplitCommandLine("\"\" " + std::string(lpParameters ? lpParameters : ""));
            args[0] = path;
            int err = Spawn(path, args, folder, &pid);
            if (err != 0)
                return ShellResult(err == EACCES ? SE_ERR_ACCESSDENIED : SE_ERR_FNF);
            ReapInBackground(pid);
            return ShellResult(42);
        }
        // An absolute path never starts with "-", so xdg-open cannot take it for an option.
        target = path;
    }
    int err = Spawn("xdg-open", {"xdg-open", target}, folder, &pid);
    if (err != 0)
        return ShellResult(SE_ERR_NOASSOC); // no opener installed
    ReapInBackground(pid);
    return ShellResult(42);
}
