// Starting programs, the shell's open, idle time, the runtime folder of named
// objects and a few shared Win32 types.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include "TempFolder.h"
#include "win32/Win32Hooks.h"

namespace {

// A program that writes its working folder and arguments (one "[arg]" a
// line) next to itself, then exits with 7.
std::string MakeArgDumper(const std::string& folder, const std::string& name)
{
    // The script writes to a .tmp file and renames it only when done, so AwaitFile, which returns
    // as soon as args.txt exists, never reads a half-written list. The exit code 7 lets callers
    // tell the script's own exit apart from a failed start.
    std::string path = folder + "/" + name;
    WriteWholeFile(path, "#!/bin/sh\n"
                         "out=\"$(dirname \"$0\")/args.txt\"\n"
                         "pwd > \"$out.tmp\"\n"
                         "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out.tmp\"; done\n"
                         "mv \"$out.tmp\" \"$out\"\n"
                         "exit 7\n");
    // Mode 0755 makes the script runnable; the chmod result is not checked, so a failure only
    // shows up later as a failed start.
    chmod(path.c_str(), 0755);
    return path;
}

// Waits for a file a started program writes; empty when it never comes.
std::string AwaitFile(const std::string& path)
{
    // 1000 tries 10 ms apart give the child about ten seconds. Testing mere existence is enough
    // because the file only appears by rename, already complete.
    for (int i = 0; i < 1000; ++i) {
        if (access(path.c_str(), F_OK) == 0)
            return ReadWholeFile(path);
        Sleep(10);
    }
    return std::string();
}

// Sets one environment variable for the life of the object, or removes it when given a null value.
// On destruction it restores the earlier state: the old value if there was one, otherwise removal.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // The old value is copied into m_old before setenv, because the pointer getenv returns may
        // not stay valid once the variable changes.
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    // m_name is kept for the destructor; m_old holds the earlier value and matters only when m_had
    // is true.
    std::string m_name, m_old;
    // Separates an unset variable from one set to an empty string, so the destructor unsets only
    // what was absent before.
    bool m_had = false;
};

} // namespace

TEST(Process, CreateProcessPassesArgumentsWithoutAShell)
{
    TempFolder tmp;
    // Spaces in both the folder and the program name check that the quoted program path stays one
    // token.
    std::string folder = tmp.path + "/my programs";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::string program = MakeArgDumper(folder, "dump args");
    std::string work = tmp.path + "/work";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);

    // Windows quoting rules; shell syntax must arrive as plain text.
    std::string line = "\"" + program + "\" /w \"a b\" x;touch${IFS}pwned $(id) \"q\\\"uote\" back\\\\slash \"\"";
    // CreateProcessA may write into its command line, so it gets a writable, zero-terminated copy
    // rather than line.c_str().
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION pi = {};
    // A null application name makes the first token of buf the program. The work folder becomes
    // the child's current folder, which the dumper records as its first line.
    ASSERT_TRUE(CreateProcessA(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, work.c_str(), &si, &pi));
    EXPECT_NE(pi.dwProcessId, 0u);
    // Waiting up to 20 seconds on the process handle lets the script finish writing args.txt and
    // makes the exit code final.
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(CloseHandle(pi.hThread));
    EXPECT_TRUE(CloseHandle(pi.hProcess));
    // Traced through the Windows rules: the quoted a b stays one argument, and the semicolon and
    // $( ) texts stay literal. A backslash-quote inside quotes becomes a plain quote, giving
    // q"uote. The two backslashes in back\\slash are not before a quote, so both stay. An empty
    // pair of quotes yields an empty argument, shown as [].
    EXPECT_EQ(ReadWholeFile(folder + "/args.txt"),
              work + "\n[/w]\n[a b]\n[x;touch${IFS}pwned]\n[$(id)]\n[q\"uote]\n[back\\\\slash]\n[]\n");
    // No file named by the touch text was made in the working folder, so no shell interpreted the
    // command line.
    EXPECT_NE(access((work + "/pwned").c_str(), F_OK), 0);
}

TEST(Process, CreateProcessFailuresAndRunningChildren)
{
    TempFolder tmp;
    // Each command line is a writable char array because CreateProcessA may edit it. Here the
    // first token names a program under a folder that does not exist.
    char missing[] = "/nonexistent/quillfern-none /c";
    PROCESS_INFORMATION pi = {};
    STARTUPINFOA si = {};
    EXPECT_FALSE(CreateProcessA(nullptr, missing, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

    char sleeper[] = "sleep 30";
    // An existing program with a missing working folder fails with ERROR_DIRECTORY instead of
    // starting.
    EXPECT_FALSE(CreateProcessA(nullptr, sleeper, nullptr, nullptr, FALSE, 0, nullptr,
                                (tmp.path + "/no such folder").c_str(), &si, &pi));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DIRECTORY);

    // A bare name comes from PATH; a running child is not signalled.
    ASSERT_TRUE(CreateProcessA(nullptr, sleeper, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // A zero timeout only polls: WAIT_TIMEOUT means sleep 30 is still running, and the exit code
    // therefore reads STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), (DWORD)WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
    // The test ends the child itself with SIGTERM, using the process id as a native pid.
    kill((pid_t)pi.dwProcessId, SIGTERM);
    // The thread handle is expected to become signalled as well once the process ends.
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    // A child ended by a signal reports 128 plus the signal number as its exit code, for example
    // 143 where SIGTERM is 15.
    EXPECT_EQ(code, 128u + SIGTERM);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST(Process, ShellOpenHandsOneArgumentToTheOpener)
{
    TempFolder tmp;
    // A stand-in opener first on PATH records what it was given.
    std::string bin = tmp.path + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    MakeArgDumper(bin, "xdg-open");
    const char* oldPath = std::getenv("PATH");
    // bin goes in front of PATH so the script named xdg-open is found before any other. Without a
    // PATH, /usr/bin:/bin is used. ScopedEnv restores PATH when the test ends.
    ScopedEnv path("PATH", (bin + ":" + (oldPath ? oldPath : "/usr/bin:/bin")).c_str());

    // The URL holds a space, & and shell syntax, so the check shows it reaches the opener as one
    // untouched argument.
    const std::string url = "https://example.org/a b?x=1&y=$(id);touch pwned";
    // ShellExecuteA reports success as a value above 32; smaller values are error codes such as
    // SE_ERR_FNF.
    EXPECT_GT((INT_PTR)ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL), 32);
    std::string got = AwaitFile(bin + "/args.txt");
    EXPECT_EQ(got.substr(got.find('\n') + 1), "[" + url + "]\n"); // after the working folder
    // Removing args.txt makes the next AwaitFile wait for the second run's file instead of
    // returning the first one.
    unlink((bin + "/args.txt").c_str());

    // A folder, given Windows-style, goes as one absolute native path.
    std::string docs = tmp.path + "/My Docs";
    ASSERT_EQ(mkdir(docs.c_str(), 0755), 0);
    // The backslash form of the folder is what gets passed; the opener must still receive docs
    // with forward slashes.
    std::string winStyle = docs;
    for (char& c : winStyle)
        if (c == '/')
            c = '\\';
    // A null verb is handled like open here.
    EXPECT_GT((INT_PTR)ShellExecuteA(nullptr, nullptr, winStyle.c_str(), nullptr, nullptr, SW_SHOWNORMAL), 32);
    got = AwaitFile(bin + "/args.txt");
    EXPECT_EQ(got.substr(got.find('\n') + 1), "[" + docs + "]\n");

    EXPECT_EQ((INT_PTR)ShellExecuteA(nullptr, "open", (tmp.path + "/missing file").c_str(), nullptr, nullptr, 1),
              SE_ERR_FNF);
    // The print verb has no handler for a folder, so the call returns SE_ERR_NOASSOC without
    // starting anything.
    EXPECT_EQ((INT_PTR)ShellExecuteA(nullptr, "print", docs.c_str(), nullptr, nullptr, 1), SE_ERR_NOASSOC);
    // A command line given as the file is no file: nothing runs.
    std::string commandLine = "\"" + bin + "/xdg-open\" /w";
    EXPECT_EQ((INT_PTR)ShellExecuteA(nullptr, "open", commandLine.c_str(), nullptr, nullptr, 1), SE_ERR_FNF);
}

TEST(Process, ShellOpenRunsProgramsWithTheirParameters)
{
    TempFolder tmp;
    std::string program = MakeArgDumper(tmp.path, "tool");
    // The parameter string is split by Windows rules into /c, two words and ;id. The directory
    // argument / becomes the working folder, which is the dumper's first line.
    EXPECT_GT((INT_PTR)ShellExecuteA(nullptr, "open", program.c_str(), "/c \"two words\" ;id", "/", SW_SHOW), 32);
    EXPECT_EQ(AwaitFile(tmp.path + "/args.txt"), "/\n[/c]\n[two words]\n[;id]\n");
}

TEST(Process, LastInputIsTheLastKeyChange)
{
    LASTINPUTINFO lii = {};
    // GetLastInputInfo checks cbSize first, so a zeroed struct fails with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(GetLastInputInfo(&lii)); // cbSize unset
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    lii.cbSize = sizeof(lii);
    ASSERT_TRUE(GetLastInputInfo(&lii));
    EXPECT_LE(lii.dwTime, GetTickCount());

    // The pause lets the tick count move on, so the new input time can differ from the old one.
    Sleep(20);
    DWORD before = GetTickCount();
    // A press and release through the hooks counts as user input, so the last-input time must fall
    // between before and after.
    qfwin32::SetKeyDown(VK_SPACE, true);
    qfwin32::SetKeyDown(VK_SPACE, false);
    DWORD after = GetTickCount();
    ASSERT_TRUE(GetLastInputInfo(&lii));
    EXPECT_GE(lii.dwTime, before);
    EXPECT_LE(lii.dwTime, after);

    Sleep(20);
    // NoteUserInput alone also moves the time forward; the strict comparison relies on the 20 ms
    // pause above.
    qfwin32::NoteUserInput();
    // Aggregate order puts sizeof(later) in cbSize and 0 in dwTime.
    LASTINPUTINFO later = {sizeof(later), 0};
    ASSERT_TRUE(GetLastInputInfo(&later));
    EXPECT_GT(later.dwTime, lii.dwTime);
}

TEST(Process, NamedObjectsWithoutARuntimeFolder)
{
    TempFolder tmp;
    // Every runtime value tried below should fall back to this per-user folder under /tmp, named
    // with the uid.
    const std::string fallback = "/tmp/quillfern-runtime-" + std::to_string(getuid());
    // Unset, relative and nonexistent runtime folders are each refused and lead to the fallback.
    const char* runtimes[] = {nullptr, "relative/dir", "/nonexistent/quillfern-runtime"};
    for (const char* runtime : runtimes) {
        ScopedEnv env("XDG_RUNTIME_DIR", runtime);
        // The pid in the name keeps parallel test runs from sharing objects.
        std::string name = "qf-test fallback " + std::to_string(getpid());
        HANDLE a = CreateMutexA(nullptr, FALSE, name.c_str());
        ASSERT_NE(a, nullptr) << (runtime ? runtime : "(unset)");
        // A newly created named mutex leaves last error 0. Creating the same name again returns a
        // second handle with ERROR_ALREADY_EXISTS.
        EXPECT_EQ(GetLastError(), 0u);
        HANDLE b = CreateMutexA(nullptr, FALSE, name.c_str());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
        // A manual-reset event is opened again by name. Setting it through e must end a wait on
        // e2, so both handles reach one object.
        HANDLE e = CreateEventA(nullptr, TRUE, FALSE, (name + " event").c_str());
        ASSERT_NE(e, nullptr);
        HANDLE e2 = OpenEventA(SYNCHRONIZE, FALSE, (name + " event").c_str());
        ASSERT_NE(e2, nullptr);
        SetEvent(e);
        EXPECT_EQ(WaitForSingleObject(e2, 5000), WAIT_OBJECT_0);
        for (HANDLE h : {a, b, e, e2})
            CloseHandle(h);

        struct stat st = {};
        // lstat does not follow links, so these checks see the fallback itself: a real folder
        // owned by this user with mode 0700.
        ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, getuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }

    // A folder of ours that was left open to others is closed again.
    chmod(fallback.c_str(), 0755);
    {
        ScopedEnv env("XDG_RUNTIME_DIR", nullptr);
        HANDLE m = CreateMutexA(nullptr, FALSE, ("qf-test reopen " + std::to_string(getpid())).c_str());
        ASSERT_NE(m, nullptr);
        CloseHandle(m);
    }
    struct stat st = {};
    ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // An existing runtime folder is still the one used.
    ScopedEnv env("XDG_RUNTIME_DIR", tmp.path.c_str());
    HANDLE m = CreateMutexA(nullptr, FALSE, "qf-test in runtime");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(access((tmp.path + "/quillfern-mutex-qf-test%20in%20runtime.ref").c_str(), F_OK), 0)
        << "files are named after the escaped name";
    CloseHandle(m);
}

TEST(Win32Types, SharedTypesKeepTheirLayout)
{
    const IID unknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    EXPECT_TRUE(IsEqualIID(IID_IUnknown, unknown));
    // Fixed sizes hold the layouts shared with Windows code: PALETTEENTRY is 4 bytes,
    // RGNDATAHEADER 32, and RGNDATA's Buffer starts right after that header.
    EXPECT_EQ(sizeof(PALETTEENTRY), 4u);
    EXPECT_EQ(sizeof(RGNDATAHEADER), 32u);
    EXPECT_EQ(offsetof(RGNDATA, Buffer), 32u);
}
