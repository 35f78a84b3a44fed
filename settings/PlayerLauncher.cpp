/*
 * Locates the player program and runs it as a child process for a screensaver command. Candidates
 * come from this program's folder, the registry's install entries and fixed system folders. The
 * first executable candidate is started with posix_spawn in the install folder, with window
 * arguments taken from the command. While the child runs, SIGTERM, SIGINT and SIGHUP are caught
 * and forwarded to it through g_ChildPid, which holds the child's id only between a successful
 * spawn and the end of the wait.
 */
#include "PlayerLauncher.h"

#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Engine/SystemUtils.h"
#include "InterfaceLanguage.h"
#include "SettingsDlg.h"

extern char** environ;

#ifndef QF_INSTALL_BINDIR
#define QF_INSTALL_BINDIR "/usr/local/bin"
#endif

namespace {

const char kPlayerName[] = "quillfern";
const char kUninstallKey1[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillfern 3D Screensaver_is1";
const char kUninstallKey2[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillfern 3D Screensaver and Animated Wallpaper_is1";

// Keeps the trailing slash, so "/opt/qf/setup" gives "/opt/qf/"; a path without a slash gives an
// empty folder.
std::string Folder(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string Join(const std::string& folder, const char* name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A failed read leaves the text empty, which the callers treat as no value.
std::string Registry(const char* key, const char* value, bool use64)
{
    std::string text;
    ReadRegistryString(HKEY_LOCAL_MACHINE, key, value, text, use64);
    return text;
}

// Only an existing regular file that this process may execute counts; a directory or a
// non-executable file with the player's name is passed over.
bool IsProgram(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Written by RunPlayer and read in the signal handler, hence volatile sig_atomic_t; 0 means there
// is no child to forward to.
volatile sig_atomic_t g_ChildPid = 0;

void ForwardSignal(int sig)
{
    pid_t pid = static_cast<pid_t>(g_ChildPid);
    if (pid > 0)
        kill(pid, sig);
}

}  // namespace

std::vector<std::string> GetPlayerCandidates(const std::string& ownPath)
{
    std::vector<std::string> out;
    if (!Folder(ownPath).empty())
        out.push_back(Join(Folder(ownPath), kPlayerName));
    // The uninstall entries are read only when AppPath is empty.
    const std::string appPath = Registry(kProductKey, "AppPath", IsWow64());
    if (!appPath.empty()) {
        out.push_back(Join(appPath, kPlayerName));
    } else {
        for (const char* key : {kUninstallKey1, kUninstallKey2}) {
            const std::string location = Registry(key, "InstallLocation", false);
            if (!location.empty())
                out.push_back(Join(location, kPlayerName));
        }
    }
    // The system folders follow, and any path already listed is skipped. With the default
    // QF_INSTALL_BINDIR of "/usr/local/bin", that folder appears once, before "/usr/bin".
    for (const char* folder : {QF_INSTALL_BINDIR, "/usr/bin", "/usr/games", "/usr/local/bin"}) {
        std::string p = Join(folder, kPlayerName);
        bool known = false;
        for (const std::string& o : out)
            known = known || o == p;
        if (!known)
            out.push_back(p);
    }
    return out;
}

std::string FindPlayer(const std::string& ownPath)
{
    for (const std::string& p : GetPlayerCandidates(ownPath))
        if (IsProgram(p))
            return p;
    return std::string();
}

std::string GetPlayerFolder(const std::string& playerPath)
{
    std::string folder = Registry(kProductKey, "AppPath", IsWow64());
    if (folder.empty())
        folder = Registry(kUninstallKey1, "InstallLocation", IsWow64());
    struct stat st {};
    // A folder that does not exist or is not a directory gives way to the player's own folder.
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        folder = Folder(playerPath);
    return folder;
}

std::vector<std::string> GetPlayerArguments(const ScreensaverCommand& command)
{
    // A host window takes precedence over the root flag; window 4660 is passed as "--window-id
    // 0x1234".
    if (command.window != 0) {
        char id[32];
        std::snprintf(id, sizeof(id), "0x%lx", command.window);
        return {"--window-id", id};
    }
    if (command.root)
        return {"--root"};
    return {};
}

int RunPlayer(const std::string& ownPath, const ScreensaverCommand& command,
              void (*showError)(const std::string&, const std::string&))
{
    const std::string player = FindPlayer(ownPath);
    if (player.empty()) {
        // Both texts go through the table in whatever language and block it
        // holds now: this mode selects none itself.
        showError(T("Can't find the main file! Please reinstall screensaver."), T("Error!"));
        return 0;
    }
    std::vector<std::string> args = {player};
    for (const std::string& a : GetPlayerArguments(command))
        args.push_back(a);
    // argv points into the strings of args, which must stay alive and unchanged until posix_spawn
    // has returned.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    const std::string folder = GetPlayerFolder(player);
    // The handlers are in place before the child exists, and the signals stay
    // blocked until its id is known, so a stop that arrives in between still
    // reaches the player.
    sigset_t stops, old;
    sigemptyset(&stops);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stops, s);
    sigprocmask(SIG_BLOCK, &stops, &old);
    struct sigaction sa {};
    sa.sa_handler = ForwardSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaction(s, &sa, nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
#endif
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with the mask this process had before the block, and with the three stop
    // signals at their default action instead of ForwardSignal.
    posix_spawnattr_setsigmask(&attr, &old);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int err = posix_spawn(&pid, player.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        // The mask is restored before the error box, so the stop signals act again while it is
        // shown. The translated message is the format string for the error number.
        sigprocmask(SIG_SETMASK, &old, nullptr);
        char text[512];
        std::snprintf(text, sizeof(text),
                      T("Can't start the screensaver! Error code: %u. Please try to restart your computer.").c_str(),
                      static_cast<unsigned>(err));
        showError(text, T("Error!"));
        return 0;
    }
    // The id is stored before unblocking, so a pending signal delivered by the unmask is forwarded
    // to the child.
    g_ChildPid = pid;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    int status = 0;
    // A forwarded signal can interrupt waitpid with EINTR, so the loop waits again until the child
    // has ended.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Cleared after the wait, so later signals are no longer passed to that process id.
    g_ChildPid = 0;
    return 0;
}
