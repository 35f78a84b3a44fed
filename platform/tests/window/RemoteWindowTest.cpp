// Windows of another process: found by class and title, read, and reached by
// posted and sent messages. The other process is this test program again,
// started with QF_REMOTE_CHILD naming the file it reports to.
#include <gtest/gtest.h>
#include <windows.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "window/RemoteWindows.h"

// Passed to posix_spawn so that the child inherits the environment, including QF_REMOTE_CHILD set
// just before the spawn.
extern char** environ;

namespace {

const char* kClass = "Direct3D Window";
const char* kTitle = "Quillfern Remote Child";

// Set only in the child, from QF_REMOTE_CHILD; Report appends to this file.
std::string g_report;
// Id of the registered reload message, registered in the child before the window is created so
// that ChildProc can compare against it.
UINT g_reload = 0;

void Report(const std::string& line)
{
    // Opens, appends one line and closes on each call, so the parent's reads see every line
    // written so far.
    std::ofstream(g_report, std::ios::app) << line << "\n";
}

LRESULT CALLBACK ChildProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == g_reload) {
        Report("reload " + std::to_string(wParam) + " " + std::to_string(lParam));
        return 0;
    }
    // Answers a sent message with 3 × wParam: the tests send 7 and expect 21, then 2 and expect 6.
    if (msg == WM_USER + 5)
        return static_cast<LRESULT>(wParam * 3);
    if (msg == WM_SETTINGCHANGE) {
        // lParam is reported as a number; the test expects 0, because the posted text pointer does
        // not reach the other process.
        Report("setting " + std::to_string(wParam) + " " + std::to_string(lParam));
        return 0;
    }
    // Ends Serve's message loop once the default handling of WM_CLOSE has destroyed the window.
    if (msg == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

template <class F>
bool WaitFor(F done, int ms = 5000)
{
    // Polls every 10 ms for up to ms milliseconds, then checks once more, so a condition that
    // turns true at the deadline still counts.
    for (int waited = 0; waited < ms; waited += 10) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// EnumWindows callback that counts windows whose class name equals kClass exactly; this comparison
// is case-sensitive, unlike FindWindowA's.
BOOL CALLBACK CountMatching(HWND hwnd, LPARAM lParam)
{
    char name[64] = {};
    if (GetClassNameA(hwnd, name, sizeof(name)) && std::string(name) == kClass)
        ++*reinterpret_cast<int*>(lParam);
    return TRUE;
}

class RemoteWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The report file and the windows' socket folder both live under XDG_RUNTIME_DIR, so the
        // test cannot run without it.
        const char* run = std::getenv("XDG_RUNTIME_DIR");
        ASSERT_TRUE(run);
        m_report = std::string(run) + "/child-report.txt";
        std::string self = "/proc/self/exe";
        // The child runs only the Serve test of this same executable.
        std::string filter = "--gtest_filter=RemoteWindowChild.Serve";
        std::string env = "QF_REMOTE_CHILD=" + m_report;
        // Set only around the spawn: the child inherits it through environ, and the parent unsets
        // it again so that its own Serve test skips.
        setenv("QF_REMOTE_CHILD", m_report.c_str(), 1);
        char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
        ASSERT_EQ(posix_spawn(&m_child, self.c_str(), nullptr, nullptr, argv, environ), 0);
        unsetenv("QF_REMOTE_CHILD");
    }
    void TearDown() override
    {
        // WNOHANG returns 0 only while the child is still running. A test that has already reaped
        // the child sets m_child to 0, which skips this.
        if (m_child > 0 && waitpid(m_child, nullptr, WNOHANG) == 0) {
            kill(m_child, SIGKILL);
            waitpid(m_child, nullptr, 0);
        }
    }
    HWND WaitForChildWindow()
    {
        HWND found = nullptr;
        // Class names match without regard to case, so this spelling finds kClass. The lookup is
        // polled because the child needs time to start and create its window.
        WaitFor([&] { return (found = FindWindowA("direct3d WINDOW", nullptr)) != nullptr; });
        return found;
    }
    pid_t m_child = 0;
    std::string m_report;
};

// The child side: one window that reports what reaches it.
TEST(RemoteWindowChild, Serve)
{
    // Serve is an ordinary test in every run; only the spawned copy has the variable set.
    const char* report = std::getenv("QF_REMOTE_CHILD");
    if (!report)
        GTEST_SKIP() << "runs only as the other process of RemoteWindowTest";
    g_report = report;
    g_reload = RegisterWindowMessageA("TarvexaReloadRegInfoMessage");
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ChildProc;
    wc.lpszClassName = kClass;
    ASSERT_TRUE(RegisterClassA(&wc));
    HWND hwnd = CreateWindowExA(0, kClass, kTitle, WS_POPUP, 0, 0, 32, 32, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(hwnd);
    MSG m;
    // Runs until ChildProc's WM_DESTROY posts WM_QUIT. "ended" is written after the loop, once the
    // first test has already compared the report.
    while (GetMessageA(&m, nullptr, 0, 0) > 0)
        DispatchMessageA(&m);
    Report("ended");
}

TEST_F(RemoteWindowTest, FindsReadsAndReachesAWindowOfAnotherProcess)
{
    HWND remote = WaitForChildWindow();
    ASSERT_TRUE(remote);
    EXPECT_TRUE(IsWindow(remote));
    // Titles also match without regard to case.
    EXPECT_EQ(FindWindowA(kClass, "quillfern remote CHILD"), remote);
    EXPECT_EQ(FindWindowA(kClass, "another title"), nullptr);
    EXPECT_EQ(FindWindowA("Other Class", kTitle), nullptr);
    EXPECT_EQ(FindWindowExA(nullptr, remote, kClass, nullptr), nullptr);  // only one

    char text[64] = {};
    EXPECT_EQ(GetClassNameA(remote, text, sizeof(text)), static_cast<int>(strlen(kClass)));
    EXPECT_STREQ(text, kClass);
    // A 9-byte buffer holds 8 characters and the terminator; the return value counts the
    // characters copied.
    EXPECT_EQ(GetWindowTextA(remote, text, 9), 8);
    EXPECT_STREQ(text, "Quillfer");
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(remote, &pid), 0u);
    // The pid that posix_spawn gave matches the window's pid, so the window belongs to the spawned
    // child.
    EXPECT_EQ(pid, static_cast<DWORD>(m_child));
    int count = 0;
    EnumWindows(CountMatching, reinterpret_cast<LPARAM>(&count));
    EXPECT_EQ(count, 1);

    // A sent message comes back with the other procedure's result.
    DWORD_PTR result = 0;
    EXPECT_TRUE(SendMessageTimeoutA(remote, WM_USER + 5, 7, 0, SMTO_NORMAL, 2000, &result));
    EXPECT_EQ(result, 21u);

    // The settings program's reload message, posted and broadcast; the text
    // pointer of WM_SETTINGCHANGE stays behind, and a message made of
    // pointers is refused rather than handed over.
    UINT reload = RegisterWindowMessageA("TarvexaReloadRegInfoMessage");
    EXPECT_TRUE(PostMessageA(remote, reload, 1, 2));
    // The broadcast reaches the child too, which gives the second reload line.
    EXPECT_TRUE(PostMessageA(HWND_BROADCAST, reload, 3, 4));
    char section[] = "Windows";
    EXPECT_TRUE(PostMessageA(remote, WM_SETTINGCHANGE, 20, reinterpret_cast<LPARAM>(section)));
    // WM_SETTEXT's lParam is a string the other process could not read, so posting fails with
    // ERROR_MESSAGE_SYNC_ONLY and the child reports nothing for it.
    EXPECT_FALSE(PostMessageA(remote, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(section)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MESSAGE_SYNC_ONLY));
    // Posted messages arrive in order, so once the setting line appears, both reload lines are
    // already there before it.
    ASSERT_TRUE(WaitFor([&] { return ReadAll(m_report).find("setting") != std::string::npos; }));
    EXPECT_EQ(ReadAll(m_report), "reload 1 2\nreload 3 4\nsetting 20 0\n");

    // Closing it ends the other process; its window is gone afterwards.
    EXPECT_TRUE(PostMessageA(remote, WM_CLOSE, 0, 0));
    int status = -1;
    ASSERT_EQ(waitpid(m_child, &status, 0), m_child);
    // Reaped here, so TearDown neither waits on nor kills a pid that may be reused.
    m_child = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(IsWindow(remote));
    EXPECT_FALSE(PostMessageA(remote, reload, 0, 0));
    EXPECT_EQ(FindWindowA(kClass, nullptr), nullptr);
}

TEST_F(RemoteWindowTest, JunkOnTheSocketAndStaleSocketsHarmNobody)
{
    HWND remote = WaitForChildWindow();
    ASSERT_TRUE(remote);
    std::string dir = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/quillfern-windows/";

    // Short, long and lying requests straight to the child's socket.
    for (size_t size : {size_t(0), size_t(3), size_t(48), size_t(4000)}) {
        // Buffers of 0, 3, 48 and 4000 filler bytes, each on a new connection. The later
        // FindWindowA and SendMessageTimeoutA show the child survived them.
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::string path = dir + std::to_string(m_child) + ".sock";
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        std::string junk(size, '\x51');
        send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        close(fd);
    }

    // A socket file left by a process that is gone, and names that are no
    // pid at all, are passed over; the dead one is cleared away.
    pid_t dead = fork();
    // A child that exits at once leaves behind a pid with no process.
    if (dead == 0)
        _exit(0);
    waitpid(dead, nullptr, 0);
    std::string stale = dir + std::to_string(dead) + ".sock";
    {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, stale.c_str(), sizeof(addr.sun_path) - 1);
        // Binding creates the socket file, and closing without unlinking leaves it on disk with
        // nobody listening.
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        close(fd);
    }
    std::ofstream(dir + "notapid.sock") << "x";
    // Two files whose names give no usable pid: one is not a number, and one is too large for a
    // pid.
    std::ofstream(dir + "99999999999.sock") << "x";

    EXPECT_EQ(FindWindowA(kClass, kTitle), remote);
    // The test expects the window lookup above to have removed the dead process's socket.
    EXPECT_NE(access(stale.c_str(), F_OK), 0);
    DWORD_PTR result = 0;
    EXPECT_TRUE(SendMessageTimeoutA(remote, WM_USER + 5, 2, 0, SMTO_NORMAL, 2000, &result));
    EXPECT_EQ(result, 6u);
    PostMessageA(remote, WM_CLOSE, 0, 0);
}

} // namespace
