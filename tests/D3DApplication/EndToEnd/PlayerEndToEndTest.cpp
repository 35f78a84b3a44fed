// Starts the real player under the virtual X display this test runs in and
// watches it: screenshots of the root window, the log, input through XTest,
// a second start, and a run without any display.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Engine/SystemUtils.h"
#include "PlayerProcess.h"

namespace {

std::string g_Home;

std::string LogPath() { return g_Home + "/state/quillfern/Quillfern.log"; }

size_t CountInLog(const std::string& text)
{
    const std::string log = ReadAll(LogPath());
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++n;
    return n;
}

// The player, with or without the display.
class Player : public PlayerProcess {
public:
    Player(const std::vector<std::string>& args, bool withDisplay = true, const std::string& errors = "")
        : PlayerProcess(args, Environment(withDisplay), errors)
    {
    }

private:
    static std::vector<std::string> Environment(bool withDisplay)
    {
        if (withDisplay)
            return EnvironmentWithout({});
        auto env = EnvironmentWithout({"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="});
        env.push_back("EGL_PLATFORM=surfaceless");
        return env;
    }
};

struct Pixel {
    int r, g, b;
};

class Screen {
public:
    Screen()
    {
        // The server may be between two clients for a moment.
        WaitFor([this] { return (m_display = XOpenDisplay(nullptr)) != nullptr; }, 5);
    }
    ~Screen()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool Ok() const { return m_display != nullptr; }
    int Width() const { return DisplayWidth(m_display, DefaultScreen(m_display)); }
    int Height() const { return DisplayHeight(m_display, DefaultScreen(m_display)); }
    // A picture of the whole screen, as 0xRRGGBB values.
    std::vector<unsigned> Grab() { return GrabScreen(m_display, 0, 0, Width(), Height()); }
    void MovePointer(int x, int y)
    {
        XTestFakeMotionEvent(m_display, DefaultScreen(m_display), x, y, 0);
        XFlush(m_display);
    }
    void PressKey(KeySym sym)
    {
        KeyCode code = XKeysymToKeycode(m_display, sym);
        XTestFakeKeyEvent(m_display, code, True, 0);
        XTestFakeKeyEvent(m_display, code, False, 0);
        XFlush(m_display);
    }

private:
    Display* m_display = nullptr;
};

bool Near(unsigned rgb, int r, int g, int b, int tolerance)
{
    return std::abs(static_cast<int>((rgb >> 16) & 0xFF) - r) <= tolerance &&
           std::abs(static_cast<int>((rgb >> 8) & 0xFF) - g) <= tolerance &&
           std::abs(static_cast<int>(rgb & 0xFF) - b) <= tolerance;
}

// The loading screen: black around, the logo below the middle, and the
// progress line (its blue background or green foreground) at 83 % of the
// height.
bool LooksLikeLoadingScreen(const std::vector<unsigned>& img, int w, int h)
{
    if (img.empty() || !Near(img[static_cast<size_t>(5) * w + 5], 0, 0, 0, 8))
        return false;
    int logo = 0;
    for (int y = h / 2; y < h * 3 / 4; ++y)
        for (int x = w / 4; x < w * 3 / 4; ++x)
            if (Near(img[static_cast<size_t>(y) * w + x], 0xED, 0xE6, 0xD1, 30))  // the name's colour
                ++logo;
    if (logo < 200)
        return false;
    const int y0 = static_cast<int>(h * 0.8316667f);
    for (int y = y0 - 1; y <= y0 + 2; ++y)
        for (int x = static_cast<int>(w * 0.42f); x < static_cast<int>(w * 0.58f); ++x) {
            unsigned p = img[static_cast<size_t>(y) * w + x];
            if (Near(p, 2, 66, 154, 40) || Near(p, 26, 189, 71, 40))
                return true;
        }
    return false;
}

void ResetState()
{
    std::system(("rm -rf '" + g_Home + "/state' '" + g_Home + "/Pictures'").c_str());
}

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetState();
        ASSERT_TRUE(m_screen.Ok()) << "no X display";
    }
    Screen m_screen;
};

}  // namespace

TEST_F(PlayerTest, LoadingScreenThenFramesThenAKeyEndsTheScreensaver)
{
    const int w = m_screen.Width(), h = m_screen.Height();
    Player player({});
    bool sawLoading = false;
    WaitFor([&] {
        if (!sawLoading)
            sawLoading = LooksLikeLoadingScreen(m_screen.Grab(), w, h);
        return CountInLog("Init sounds") > 0 && sawLoading;
    }, 60);
    EXPECT_TRUE(sawLoading) << "no screenshot showed the loading screen";
    ASSERT_TRUE(WaitFor([] { return CountInLog("Deleting splash screen") > 0; }, 60)) << ReadAll(LogPath());
    std::vector<unsigned> last;
    bool sawScene = WaitFor([&] { return LooksLikeScene(last = m_screen.Grab(), w, h); }, 20);
    EXPECT_TRUE(sawScene) << "no later frame showed the scene; corner " << std::hex
                          << (last.empty() ? 0 : last[10 * w + 10]) << " centre "
                          << (last.empty() ? 0 : last[(h / 2) * w + w / 2]);
    EXPECT_TRUE(player.Running());

    // The pointer moves over the window: with the default settings moving
    // does not end the screensaver, a key does.
    m_screen.MovePointer(w / 2, h / 2);
    m_screen.MovePointer(w / 2 + 40, h / 2 + 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(player.Running()) << "a mouse move ended the screensaver although DisableOnMouseActivate is 1";
    m_screen.PressKey(XK_x);
    EXPECT_EQ(0, player.WaitExit(30));
    const std::string log = ReadAll(LogPath());
    for (const char* line : {"Quillfern 3D Screensaver 1.0", "Build Hash: quillfern_1\n", "Using device: ", "Total video memory used",
                             "Deleting resources...", "Delete m_pMainScene", "Delete sounds", "Releasing DirectSound",
                             "Releasing managers", "Deleting resources completed", "FinalCleanup"})
        EXPECT_NE(std::string::npos, log.find(line)) << line;
    EXPECT_LT(log.find("Deleting resources..."), log.find("Deleting resources completed"));
}

TEST_F(PlayerTest, MouseMoveEndsTheScreensaverWhenAllowed)
{
    const char* key = "Software\\Tarvexa\\Quillfern 3D Screensaver";
    ASSERT_EQ(S_OK, WriteRegistryString(HKEY_LOCAL_MACHINE, key, "DisableOnMouseActivate", "2: 0", false));
    const int w = m_screen.Width(), h = m_screen.Height();
    m_screen.MovePointer(w / 2, h / 2);
    Player player({});
    ASSERT_TRUE(WaitFor([] { return CountInLog("Deleting splash screen") > 0; }, 60));
    EXPECT_TRUE(player.Running());
    for (int i = 0; i < 10 && player.Running(); ++i) {
        m_screen.MovePointer(w / 2 + 5 * (i + 1), h / 2 + 3 * (i + 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(0, player.WaitExit(30));
    EXPECT_EQ(1u, CountInLog("Deleting resources completed"));
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
}

TEST_F(PlayerTest, SecondScreensaverYieldsToTheFirst)
{
    Player first({});
    ASSERT_TRUE(WaitFor([] { return CountInLog("Deleting splash screen") > 0; }, 60));
    Player second({});
    // The second start is refused at once, without a window.
    EXPECT_EQ(0, second.WaitExit(20));
    EXPECT_TRUE(first.Running());
    m_screen.PressKey(XK_x);
    EXPECT_EQ(0, first.WaitExit(30));
}

TEST_F(PlayerTest, SecondWallpaperReplacesTheFirst)
{
    Player first({"/w"});
    // The splash waits are those of the desktop cases: the sanitizer build
    // on a loaded machine has taken over a minute to leave the splash.
    ASSERT_TRUE(WaitFor([] { return CountInLog("Deleting splash screen") > 0; }, 90));
    Player second({"/w"});
    // The first ends through its normal clean-up; the second takes over
    // and starts its own log once it holds the single-instance mutex.
    EXPECT_EQ(0, first.WaitExit(60));
    EXPECT_TRUE(WaitFor([] {
        return CountInLog("Deleting splash screen") == 1 && CountInLog("Deleting resources completed") == 0;
    }, 90)) << ReadAll(LogPath());
    EXPECT_TRUE(second.Running());
}

TEST_F(PlayerTest, HeadlessTestingModeWritesJpegFrames)
{
    Player player({"/TESTINGMODE=2,1,1"}, false);
    EXPECT_EQ(0, player.WaitExit(120));
    for (const char* name : {"Quillfern01.jpg", "Quillfern02.jpg"}) {
        const std::string bytes = ReadAll(g_Home + "/Pictures/" + name);
        ASSERT_GT(bytes.size(), 1000u) << name;
        EXPECT_EQ('\xFF', bytes[0]);
        EXPECT_EQ('\xD8', bytes[1]);
    }
    EXPECT_EQ(2u, CountInLog("Screenshot saved"));
    EXPECT_EQ(1u, CountInLog("FinalCleanup"));
}

// Started where nothing can be shown (a server, a remote shell), the player
// says so in one line and ends with an error instead of rendering unseen.
TEST_F(PlayerTest, WithoutADisplayItSaysSoAndEnds)
{
    const std::string errors = g_Home + "/errors.txt";
    Player player({}, false, errors);
    const int code = player.WaitExit(30);
    EXPECT_NE(-1, code) << "still running without a display";
    EXPECT_NE(0, code);
    const std::string text = ReadAll(errors);
    EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
    EXPECT_NE(std::string::npos, text.find("no display")) << text;
    EXPECT_NE(std::string::npos, text.find("/TESTINGMODE=")) << text;
}

namespace {

// This test's children other than the players it started itself: the
// players that a crashed player started, which the test inherits as the
// subreaper of its descendants.
std::vector<pid_t> AdoptedChildren(pid_t exclude)
{
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    if (!proc)
        return out;
    while (dirent* e = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0 || pid == exclude)
            continue;
        const std::string stat = ReadAll(std::string("/proc/") + e->d_name + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid())
            out.push_back(pid);
    }
    closedir(proc);
    return out;
}

std::string Today()
{
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char text[7];
    strftime(text, sizeof(text), "%d%m%y", &local);
    return text;
}

}  // namespace

TEST_F(PlayerTest, CrashLeavesAReportAndOffersItOnceADay)
{
    const char* key = "Software\\Tarvexa\\Quillfern 3D Screensaver";
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
    const std::string errors = g_Home + "/player-errors.txt";
    const std::string report = g_Home + "/state/quillfern/minidump.dmp";
    {
        Player player({}, true, errors);
        ASSERT_TRUE(WaitFor([] { return CountInLog("Deleting splash screen") > 0; }, 60)) << ReadAll(LogPath());
        ASSERT_EQ(0, kill(player.Pid(), SIGSEGV));
        EXPECT_EQ(1, player.WaitExit(30));
        const std::string text = ReadAll(report);
        EXPECT_NE(std::string::npos, text.find("Signal: 11 (SIGSEGV)\n")) << text;
        EXPECT_NE(std::string::npos, text.find("Log: " + LogPath() + "\n")) << text;
        EXPECT_NE(std::string::npos, text.find("Backtrace:\n#00 0x")) << text;

        // The crashed player started exactly one fresh player with the
        // switch; it names the report's addresses and asks the user.
        std::vector<pid_t> adopted = AdoptedChildren(player.Pid());
        ASSERT_EQ(1u, adopted.size());
        std::string cmdline = ReadAll("/proc/" + std::to_string(adopted[0]) + "/cmdline");
        EXPECT_EQ(std::string(QF_PLAYER_PATH) + '\0' + "/SHOWEXCEPTION" + '\0', cmdline);
        EXPECT_TRUE(WaitFor([&] { return ReadAll(errors).find("has encountered a problem") != std::string::npos; }, 30))
            << ReadAll(errors);
        // No mailbox is set: the question names the files and offers their
        // folder instead of a mail.
        EXPECT_NE(std::string::npos,
                  ReadAll(errors).find("An error report and the log were saved:\n" + LogPath() + "\n" + report))
            << ReadAll(errors);
        EXPECT_NE(std::string::npos, ReadAll(report).find("Symbolized backtrace:\n#00 0x"));
        kill(adopted[0], SIGTERM);
        int status = 0;
        EXPECT_EQ(adopted[0], waitpid(adopted[0], &status, 0));
    }
    // A report was sent today, after this player started (by another copy
    // of it): the crash ends without offering another one.
    ResetState();
    {
        Player player({}, true, errors);
        ASSERT_TRUE(WaitFor([] { return CountInLog("Deleting splash screen") > 0; }, 60)) << ReadAll(LogPath());
        ASSERT_EQ(S_OK, WriteRegistryString(HKEY_LOCAL_MACHINE, key, "LastErrorReportTime", Today(), false));
        const size_t offered = ReadAll(errors).size();
        ASSERT_EQ(0, kill(player.Pid(), SIGSEGV));
        EXPECT_EQ(1, player.WaitExit(30));
        EXPECT_NE(std::string::npos, ReadAll(report).find("Signal: 11 (SIGSEGV)\n"));
        // A fresh player reads the day and ends at once, asking nothing.
        for (pid_t child : AdoptedChildren(player.Pid())) {
            int status = 0;
            EXPECT_TRUE(WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 30));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        }
        EXPECT_EQ(std::string::npos, ReadAll(errors).find("has encountered a problem", offered)) << ReadAll(errors);
    }
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
}

TEST_F(PlayerTest, PKeyWritesTheFrameAsJpegAndTheLogStartsWithTheSystemReport)
{
    // No Pictures folder yet: the player makes it.
    const std::string pictures = g_Home + "/Pictures";
    const int w = m_screen.Width(), h = m_screen.Height();
    Player player({});
    ASSERT_TRUE(WaitFor([] { return CountInLog("Deleting splash screen") > 0; }, 60));
    ASSERT_TRUE(WaitFor([&] { return LooksLikeScene(m_screen.Grab(), w, h); }, 20));
    m_screen.PressKey(XK_p);
    const std::string shot = pictures + "/Quillfern Screenshot 01.jpg";
    int iw = 0, ih = 0;
    const std::vector<unsigned> img = WaitForJpeg(shot, 20, iw, ih);
    ASSERT_FALSE(img.empty()) << "no screenshot";
    EXPECT_TRUE(player.Running()) << "the P key ended the screensaver";
    EXPECT_EQ(w, iw);
    EXPECT_EQ(h, ih);
    EXPECT_TRUE(LooksLikeScene(img, iw, ih)) << "the JPEG does not show the frame";
    m_screen.PressKey(XK_x);
    EXPECT_EQ(0, player.WaitExit(30));

    const std::string log = ReadAll(LogPath());
    const size_t report = log.find("Local date/time: ");
    ASSERT_NE(std::string::npos, report);
    for (const char* line : {"CPU: ", "User has administrative rights: ", "Screensaver active: ", "Renderer: "})
        EXPECT_LT(report, log.find(line)) << line;
    EXPECT_LT(report, log.find("(kernel "));
    // The report comes before Direct3D: before the adapter and its caps.
    EXPECT_LT(log.find("Screensaver timeout: "), log.find("Adapter description: "));
    // The adapter and its driver are named before the scene loads, while no
    // device exists yet: the virtual display renders on Mesa's llvmpipe.
    const size_t adapter = log.find("Adapter description: llvmpipe");
    EXPECT_NE(std::string::npos, adapter) << log.substr(0, 4000);
    EXPECT_LT(adapter, log.find("Driver description: OpenGL "));
    EXPECT_LT(log.find("Driver description: OpenGL "), log.find("Loading scene"));
}

int main(int argc, char** argv)
{
    g_Home = MakePlayerHome("qf_player_e2e");
    if (g_Home.empty())
        return 1;
    // The players of this run send no usage statistics: tests talk to no
    // server they did not start.
    WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Tarvexa", "DisableAnalytics", "", false);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::system(("rm -rf '" + g_Home + "'").c_str());
    return result;
}
