/*
 * Tests of the log: the "HH:MM:SS:mmmm - " prefix at each line start and the line-start flag that
 * carries over between messages, the line limit with its backlog of held lines, writing to a file,
 * the bound on the text kept in memory, opening the global log, the default folder, messages from
 * several threads, and the length limit of FormatString. CLogFile objects are created locally,
 * except in the tests that use the global g_Log.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Engine/FormatString.h"
#include "Engine/Log.h"

namespace {

// Only the time fields are set, because the prefix shows only hours, minutes, seconds and
// four-digit milliseconds.
SYSTEMTIME MakeTime(WORD h, WORD m, WORD s, WORD ms) {
    SYSTEMTIME t{};
    t.wHour = h;
    t.wMinute = m;
    t.wSecond = s;
    t.wMilliseconds = ms;
    return t;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The process id in the name keeps parallel test runs from writing to the same file.
std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/qf_logtest_" + std::to_string(getpid()) + "_" + name;
}

}  // namespace

// Each case gives the line-start flag going in and expected coming out. An empty message at a line
// start still writes a prefix and clears the flag. "a\n\nb" gets three prefixes, one of them on
// the empty line.
TEST(LogText, PrefixesEveryLineStart) {
    const SYSTEMTIME t = MakeTime(9, 5, 7, 42);
    struct Case {
        const char* message;
        bool atStart;
        const char* expected;
        bool atStartAfter;
    } cases[] = {
        {"one\ntwo\n", true, "09:05:07:0042 - one\n09:05:07:0042 - two\n", true},
        {"open", true, "09:05:07:0042 - open", false},
        {" continued\n", false, " continued\n", true},
        {"", true, "09:05:07:0042 - ", false},
        {"\n", false, "\n", true},
        {"a\n\nb", true, "09:05:07:0042 - a\n09:05:07:0042 - \n09:05:07:0042 - b", false},
    };
    for (const Case& c : cases) {
        // BuildLogText updates the flag through this copy, so the case table itself is never
        // changed.
        bool atStart = c.atStart;
        EXPECT_EQ(BuildLogText(c.message, t, atStart), c.expected) << c.message;
        EXPECT_EQ(atStart, c.atStartAfter) << c.message;
    }
}

TEST(LogPrint, FormatsAndKeepsLineState) {
    CLogFile log;
    LogPrint(&log, "value %d", 7);
    LogPrint(&log, " and %s\n", "more");
    LogPrint(&log, "next\n");
    std::string text = log.GetText();
    // "HH:MM:SS:mmmm - " is 16 characters.
    ASSERT_GE(text.size(), 16u);
    EXPECT_EQ(text.substr(2, 1), ":");
    EXPECT_EQ(text.substr(13, 3), " - ");
    // Seventeen characters: the second call continues the open line with no prefix, and "next"
    // then gets a fresh 16-character prefix.
    EXPECT_EQ(text.substr(16, 17), "value 7 and more\n");
    EXPECT_EQ(text.substr(16 + 17 + 16), "next\n");
    EXPECT_TRUE(log.IsAtLineStart());
}

TEST(LogPrint, DirectWriteLeavesLineStateAlone) {
    CLogFile log;
    LogPrint(&log, "open");
    // Write adds no prefix and leaves the flag alone. The line is still open after "open", so
    // "x\n" also gets no prefix even though Write ended with a line feed.
    log.Write("Error: InitDeviceObjects FAILED!\n");
    EXPECT_FALSE(log.IsAtLineStart());
    LogPrint(&log, "x\n");
    std::string text = log.GetText();
    EXPECT_EQ(text.substr(16), "openError: InitDeviceObjects FAILED!\nx\n");
}

TEST(LogPrint, LongMessageIsCut) {
    CLogFile log;
    std::string big(20000, 'z');
    LogPrint(&log, "%s", big.c_str());
    // A 20000-character message keeps only 14997 characters after its 16-character prefix.
    EXPECT_EQ(log.GetText().size(), 16u + 14997u);
}

TEST(LogLineLimit, SuspendsKeepsLastTenAndWritesThemOut) {
    CLogFile log;
    log.SetLineLimit(3);
    for (int i = 0; i < 3; ++i) log.Write("m" + std::to_string(i) + "\n");
    // When the third line is reached, the limit appends the warning text and holds every later
    // line.
    EXPECT_EQ(log.GetText(), std::string("m0\nm1\nm2\n") + kLogLimitWarning);
    for (int i = 3; i < 15; ++i) log.Write("m" + std::to_string(i) + "\n");
    // Twelve lines were held, m3 to m14, but only the last ten are kept. Lifting the limit with -1
    // writes out m5 to m14.
    EXPECT_EQ(log.GetBacklogSize(), 10u);
    log.SetLineLimit(-1);
    std::string expected = std::string("m0\nm1\nm2\n") + kLogLimitWarning;
    for (int i = 5; i < 15; ++i) expected += "m" + std::to_string(i) + "\n";
    EXPECT_EQ(log.GetText(), expected);
    log.Write("after\n");
    EXPECT_EQ(log.GetText(), expected + "after\n");
}

TEST(LogLineLimit, ZeroSuspendsSilentlyOtherNegativeKeepsBacklog) {
    CLogFile log;
    // A limit of 0 holds lines without writing the warning.
    log.SetLineLimit(0);
    log.Write("held\n");
    EXPECT_EQ(log.GetText(), "");
    // A negative limit other than -1 lets new lines through but keeps the held line in the
    // backlog.
    log.SetLineLimit(-5);
    log.Write("free\n");
    EXPECT_EQ(log.GetText(), "free\n");
    EXPECT_EQ(log.GetBacklogSize(), 1u);
}

TEST(LogFile, OpenWriteCloseKeepsText) {
    std::string path = TempPath("open.log");
    CLogFile log;
    EXPECT_EQ(log.GetFileName(), "");
    FILE* file = std::fopen(path.c_str(), "w+");
    ASSERT_NE(file, nullptr);
    // Text logged before the file is attached stays in memory only.
    log.Write("before\n");  // not written to the file later
    log.AttachFile(file, path);
    EXPECT_EQ(log.GetFileName(), path);
    log.Write("in file\n");
    // Flushed at once: the file is complete while still open.
    EXPECT_EQ(ReadFile(path), "in file\n");
    log.CloseFile();
    log.Write("memory only\n");
    EXPECT_EQ(ReadFile(path), "in file\n");
    EXPECT_EQ(log.GetText(), "before\nin file\nmemory only\n");
    std::remove(path.c_str());
}

// A flood of long messages (a script writing megabyte lines) keeps the text
// in memory within its bound, newest lines whole from a line start, while
// the file gets every message as written.
TEST(LogFile, TextInMemoryStaysWithinItsBoundAndTheFileKeepsAll) {
    std::string path = TempPath("bound.log");
    CLogFile log;
    FILE* file = std::fopen(path.c_str(), "w+");
    ASSERT_NE(file, nullptr);
    log.AttachFile(file, path);
    // The text kept in memory is bounded at 64 KiB, and the oldest whole lines are dropped to stay
    // within it.
    log.SetTextLimit(64 << 10);
    const std::string big(1 << 20, 'x');
    for (int i = 0; i < 40; ++i) {
        LogPrint(&log, "%s\n", big.c_str());
        LogPrint(&log, "line %d\n", i);
    }
    const std::string text = log.GetText();
    EXPECT_LE(text.size(), size_t(64) << 10);
    EXPECT_GE(text.size(), size_t(16) << 10);
    EXPECT_EQ(text.substr(text.size() - 8), "line 39\n");
    // Whole lines only: each starts with its time prefix.
    EXPECT_EQ(text.substr(2, 1), ":");
    EXPECT_EQ(text.substr(13, 3), " - ");
    // One message larger than the whole bound keeps its last whole lines.
    log.Write(std::string(100 << 10, 'y') + "\ntail\n");
    EXPECT_EQ(log.GetText(), "tail\n");
    log.CloseFile();
    const std::string onDisk = ReadFile(path);
    // Each of the 40 large messages reaches the file cut to 14997 characters, so the file holds
    // more than 40 × 14997 bytes.
    EXPECT_GT(onDisk.size(), size_t(40) * 14997);
    size_t lines = 0;
    // A cut message loses its line feed: the next one follows on its line.
    for (size_t at = onDisk.find("xline "); at != std::string::npos; at = onDisk.find("xline ", at + 1)) ++lines;
    EXPECT_EQ(lines, 40u);
    EXPECT_EQ(onDisk.substr(onDisk.size() - 6), "\ntail\n");
    std::remove(path.c_str());
}

TEST(LogFile, OpenLogFileResolvesFullPathAndFailsCleanly) {
    EXPECT_FALSE(OpenLogFile("/nonexistent-folder-qf/x.log"));
    // An empty path fails just as a path in a folder that does not exist does.
    EXPECT_FALSE(OpenLogFile(""));
    std::string path = TempPath("global.log");
    ASSERT_TRUE(OpenLogFile(path.c_str()));
    // The stored file name is an absolute path.
    EXPECT_EQ(g_Log.GetFileName().front(), '/');
    LogPrint("hello %s\n", "file");
    g_Log.CloseFile();
    std::string text = ReadFile(path);
    EXPECT_EQ(text.substr(16), "hello file\n");
    std::remove(path.c_str());
}

TEST(LogFile, DefaultFolderFollowsStateHome) {
    std::string base = TempPath("state");
    const char* old = std::getenv("XDG_STATE_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_STATE_HOME", base.c_str(), 1);
    // The default folder is the XDG_STATE_HOME value with a fixed subfolder added; the old value
    // is restored right after.
    EXPECT_EQ(GetDefaultLogFolder(), base + "/quillfern/");
    if (old)
        setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
    // The folders are removed in case the call created them. rmdir fails harmlessly if they do not
    // exist.
    rmdir((base + "/quillfern").c_str());
    rmdir(base.c_str());
}

TEST(LogPrint, ConcurrentMessagesStayWhole) {
    CLogFile log;
    const int threads = 4, perThread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&log, t] {
            for (int i = 0; i < perThread; ++i) LogPrint(&log, "thread %d line %d\n", t, i);
        });
    }
    for (std::thread& w : workers) w.join();
    std::istringstream lines(log.GetText());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // A line mixed with another thread's output would not have " - thread " right after its
        // 13-character time stamp.
        ASSERT_EQ(line.substr(13, 10), " - thread ") << line;
    }
    // 4 threads × 200 messages must give exactly 800 whole lines.
    EXPECT_EQ(count, threads * perThread);
}

TEST(FormatString, FormatsOrGivesEmptyWhenTooLong) {
    EXPECT_EQ(FormatString("%s-%03d", "a", 7), "a-007");
    EXPECT_EQ(FormatString("%s", std::string(4090, 'x').c_str()).size(), 4090u);
    // A result that is too long comes back as an empty string, not a shortened one. 4090
    // characters still fit and 4091 do not.
    EXPECT_EQ(FormatString("%s", std::string(4091, 'x').c_str()), "");
}
