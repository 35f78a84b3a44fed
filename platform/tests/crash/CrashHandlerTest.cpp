// The fatal-signal handler in child processes: the report it leaves, its
// callback, a fault inside the callback, the spawn helper, the date, and the
// symbolizer on real and on hostile reports.
#include <gtest/gtest.h>

#include <qf_crash_api.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Folder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string dir = state && *state ? state : "/tmp";
    mkdir(dir.c_str(), 0700);
    return dir + "/";
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Read through a volatile object, so no compiler can see the null pointer
// and turn the write into a trap of another kind.
int* volatile g_Null = nullptr;

// The null check of the undefined-behaviour sanitizer is off here: the fault
// itself is what the tests are about.
extern "C" __attribute__((noinline, no_sanitize("undefined"))) void QfTestCrashHere() { *g_Null = 1; }

void SpawnMarkerAndExit()
{
    static const char* argv[] = {"/bin/sh", "-c", "echo relaunched > \"$QF_TEST_MARKER\"", nullptr};
    if (QfCrashSpawn("/bin/sh", argv))
        QfCrashExit(1);
    QfCrashExit(2);
}

void CrashAgain() { QfTestCrashHere(); }

}  // namespace

TEST(CrashHandler, FaultLeavesAReportAndEndsBySignal)
{
    const std::string report = Folder() + "report.txt";
    EXPECT_EXIT(
        {
            QfInstallCrashHandler(report.c_str(), "/some/where/Quillfern.log", nullptr);
            QfTestCrashHere();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    const std::string text = ReadAll(report);
    for (const char* part : {"Crash report\nSignal: 11 (SIGSEGV)\n", "\nAddress: 0x0000000000000000\n",
                             "\nLog: /some/where/Quillfern.log\n", "\nBacktrace:\n#00 0x", "\nMaps:\n"})
        EXPECT_NE(std::string::npos, text.find(part)) << part << "\n" << text;
    struct stat st;
    ASSERT_EQ(0, stat(report.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    // Named afterwards: the faulting frame is the function that wrote
    // through the null pointer.
    ASSERT_TRUE(QfSymbolizeCrashReport(report.c_str()));
    const std::string named = ReadAll(report);
    const size_t section = named.find("Symbolized backtrace:\n#00 0x");
    ASSERT_NE(std::string::npos, section) << named;
    const size_t end = named.find('\n', section + 23);
    EXPECT_NE(std::string::npos, named.substr(section, end - section).find("QfTestCrashHere")) << named.substr(section);
    // A second pass adds nothing.
    ASSERT_TRUE(QfSymbolizeCrashReport(report.c_str()));
    EXPECT_EQ(named, ReadAll(report));
}

TEST(CrashHandler, CallbackStartsAProgramAndEndsTheProcess)
{
    const std::string report = Folder() + "report.txt";
    const std::string marker = Folder() + "marker.txt";
    setenv("QF_TEST_MARKER", marker.c_str(), 1);
    EXPECT_EXIT(
        {
            QfInstallCrashHandler(report.c_str(), "", &SpawnMarkerAndExit);
            raise(SIGBUS);
        },
        ::testing::ExitedWithCode(1), "");
    for (int i = 0; i < 200 && ReadAll(marker).empty(); ++i)
        usleep(10000);
    EXPECT_EQ("relaunched\n", ReadAll(marker));
    EXPECT_NE(std::string::npos, ReadAll(report).find("Signal: 7 (SIGBUS)"));
}

TEST(CrashHandler, FaultInsideTheCallbackEndsWithoutAHang)
{
    const std::string report = Folder() + "report.txt";
    EXPECT_EXIT(
        {
            QfInstallCrashHandler(report.c_str(), "", &CrashAgain);
            raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_NE(std::string::npos, ReadAll(report).find("Signal: 11 (SIGSEGV)"));
}

TEST(CrashHandler, UnwritableReportStillEndsTheProcess)
{
    EXPECT_EXIT(
        {
            QfInstallCrashHandler("/nonexistent-folder/report.txt", "", nullptr);
            raise(SIGFPE);
        },
        ::testing::KilledBySignal(SIGFPE), "Signal: 8 \\(SIGFPE\\)");
}

TEST(CrashHandler, SpawnOfAMissingProgramFails)
{
    static const char* argv[] = {"/nonexistent/program", nullptr};
    EXPECT_FALSE(QfCrashSpawn("/nonexistent/program", argv));
}

TEST(CrashHandler, TodayIsTheLocalDate)
{
    ASSERT_TRUE(QfInstallCrashHandler((Folder() + "r.txt").c_str(), "", nullptr));
    QfRemoveCrashHandler();
    char today[7];
    QfCrashTodayDdMMyy(today);
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char expected[7];
    strftime(expected, sizeof(expected), "%d%m%y", &local);
    EXPECT_STREQ(expected, today);
}

TEST(CrashHandler, TooLongPathsAreRefused)
{
    const std::string longPath(5000, 'a');
    EXPECT_FALSE(QfInstallCrashHandler(longPath.c_str(), "", nullptr));
    EXPECT_FALSE(QfInstallCrashHandler("", "", nullptr));
}

TEST(CrashSymbolizer, HostileReports)
{
    const std::string path = Folder() + "hostile.txt";
    auto write = [&](const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
    EXPECT_FALSE(QfSymbolizeCrashReport((Folder() + "missing.txt").c_str()));
    write("no backtrace here\n");
    EXPECT_FALSE(QfSymbolizeCrashReport(path.c_str()));
    // Frames and maps that name nothing real: every frame is listed, unnamed.
    write("Backtrace:\n#00 0xdeadbeef\n#01 zz\n#\nMaps:\n00400000-00401000 r-xp 00000000 00:00 1 /nonexistent/lib.so\n"
          "garbage line\nffffffffffffffff-0 r-xp 0 0 0 /\n");
    ASSERT_TRUE(QfSymbolizeCrashReport(path.c_str()));
    const std::string text = ReadAll(path);
    EXPECT_NE(std::string::npos, text.find("Symbolized backtrace:\n#00 0x00000000deadbeef\n#01 0x0000000000000000\n"))
        << text;
    // Larger than any report the handler writes: left alone.
    write("Backtrace:\n#00 0x1\n" + std::string(5u << 20, 'x'));
    EXPECT_FALSE(QfSymbolizeCrashReport(path.c_str()));
}

TEST(ChoiceBox, WithoutADisplayTheEscapeAnswerIsGiven)
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const QfChoiceButton buttons[] = {{202, "Send"}, {200, "Don't send"}};
    EXPECT_EQ(200, QfChoiceBox("Error", "text", buttons, 2, 202, 200));
}
