// The entry's command line: the Windows switches and the Linux hosts' forms.
#include <gtest/gtest.h>

#include "CommandLine.h"

namespace {

using M = ScreensaverMode;

// Each row is one whole command line for ParseScreensaverCommandLine. A bare program name, even a
// quoted one with spaces, gives Configure. Switches may start with / or -, in either case. The
// number after a switch may follow a colon, a space or nothing. An unknown switch such as /x, or a
// lone /, gives Run. A /p with no number gives window 0, and a number too long to fit is held at
// 2147483647.
TEST(CommandLineTest, WindowsSwitches)
{
    struct Case {
        const char* line;
        M mode;
        // The expected window number, 0 where the line gives none. /c:0 and /c 0 both expect 0,
        // the same as a plain /c.
        unsigned long window;
    } cases[] = {
        {"scr.scr", M::Configure, 0},
        {"\"C:\\Quillfern 3D Screensaver.scr\"", M::Configure, 0},
        {"x.scr /c", M::Configure, 0},
        {"x.scr -C", M::Configure, 0},
        {"x.scr /c:0", M::Configure, 0},
        {"x.scr /c 0", M::Configure, 0},
        {"x.scr /c:4242", M::Configure, 4242},
        {"x.scr /s", M::Run, 0},
        {"x.scr -S", M::Run, 0},
        {"x.scr /x", M::Run, 0},
        {"x.scr /", M::Run, 0},
        {"x.scr /p 1234", M::Preview, 1234},
        {"x.scr /p:1234", M::Preview, 1234},
        {"x.scr /p1234", M::Preview, 1234},
        {"x.scr /p", M::Preview, 0},
        {"x.scr /p 99999999999999999999", M::Preview, 2147483647},
        {"\"C:\\My-Tools\\a/b.scr\" /s", M::Run, 0},
        {"\"C:\\My-Tools\\x.scr\"", M::Configure, 0},
        {"C:\\My-Tools\\x.scr /s", M::Run, 0},
        {"x.scr /a /s", M::ChangePassword, 0},
        {"x.scr /t", M::Test, 0},
        {"\"unterminated /s", M::Configure, 0},
    };
    // Each expectation carries the input line, so a failing row names itself.
    for (const Case& c : cases) {
        ScreensaverCommand r = ParseScreensaverCommandLine(c.line);
        EXPECT_EQ(r.mode, c.mode) << c.line;
        EXPECT_EQ(r.window, c.window) << c.line;
    }
}

// ParseScreensaverArguments takes the argument list and an optional environment text. With no
// switch, a window number in that text, hex such as 0x2a00007 or decimal such as 44040199, gives
// Run; text that is not a number gives Run with window 0. --window-id always gives Preview and
// clears root, even after --root. An id that is missing, negative or wider than 32 bits
// (0x1ffffffff) gives 0 rather than being held at a limit.
TEST(CommandLineTest, HostForms)
{
    struct Case {
        std::vector<std::string> args;
        // nullptr means no environment value at all; the "junk" rows show that unparsable text
        // still turns the mode to Run.
        const char* env;
        M mode;
        unsigned long window;
        // Only the double-dash --root sets this; -root with one dash leaves it false and takes the
        // window from the environment instead.
        bool root;
    } cases[] = {
        {{}, nullptr, M::Configure, 0, false},
        {{"/s"}, nullptr, M::Run, 0, false},
        {{"/p", "77"}, nullptr, M::Preview, 77, false},
        {{"--root"}, nullptr, M::Run, 0, true},
        {{"-root"}, "0x2a00007", M::Run, 0x2a00007, false},
        {{}, "0x2a00007", M::Run, 0x2a00007, false},
        {{}, "44040199", M::Run, 44040199, false},
        {{}, "junk", M::Run, 0, false},
        {{"--root"}, "junk", M::Run, 0, true},
        {{"--root", "--window-id", "0x1c00003"}, nullptr, M::Preview, 0x1c00003, false},
        {{"-window-id", "123"}, "0x5", M::Preview, 123, false},
        {{"--window-id"}, nullptr, M::Preview, 0, false},
        {{"--window-id", "-5"}, nullptr, M::Preview, 0, false},
        {{"--window-id", "0x1ffffffff"}, nullptr, M::Preview, 0, false},
        {{"/c:12"}, nullptr, M::Configure, 12, false},
        {{"/c"}, "0x5", M::Configure, 0, false},
        {{"/p", "9"}, "0x5", M::Preview, 9, false},
        {{"/s"}, "0x5", M::Run, 5, false},
    };
    for (const Case& c : cases) {
        ScreensaverCommand r = ParseScreensaverArguments(c.args, c.env);
        // The label is the first argument only, or "(none)" for an empty list.
        std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.mode, c.mode) << label;
        EXPECT_EQ(r.window, c.window) << label;
        EXPECT_EQ(r.root, c.root) << label;
    }
}

}  // namespace

#include "Engine/LanguageTable.h"
#include "Engine/SystemUtils.h"
#include "PlayerLauncher.h"
#include "SettingsDlg.h"

namespace {

// The first candidate is quillfern beside the running program; every candidate must be an absolute
// path.
TEST(PlayerLauncherTest, CandidatesAndArguments)
{
    std::vector<std::string> c = GetPlayerCandidates("/opt/q/bin/quillfern-screensaver");
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c[0], "/opt/q/bin/quillfern");
    for (const std::string& p : c)
        EXPECT_EQ(p.front(), '/') << p;  // never the current folder
    const std::string uninstall =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillfern 3D Screensaver_is1";
    // An uninstall entry's InstallLocation becomes the second candidate.
    ASSERT_TRUE(SUCCEEDED(WriteRegistryString(HKEY_LOCAL_MACHINE, uninstall.c_str(), "InstallLocation", "/srv/u",
                                              false)));
    c = GetPlayerCandidates("/opt/q/bin/quillfern-screensaver");
    EXPECT_EQ(c[1], "/srv/u/quillfern");
    // AppPath comes first and the uninstall entries are then not asked.
    ASSERT_TRUE(SUCCEEDED(WriteRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "AppPath", "/srv/app/", IsWow64())));
    c = GetPlayerCandidates("/opt/q/bin/quillfern-screensaver");
    EXPECT_EQ(c[1], "/srv/app/quillfern");
    EXPECT_NE(c[2], "/srv/u/quillfern");
    // None of the /srv candidates exists on disk, so FindPlayer returns none of them.
    EXPECT_EQ(FindPlayer("/nonexistent/quillfern-screensaver").find("/srv/"), std::string::npos);

    // A window number is passed on as --window-id in hex, root as --root, and a default command
    // passes no arguments.
    ScreensaverCommand host;
    host.mode = ScreensaverMode::Run;
    host.window = 0x2a00007;
    EXPECT_EQ(GetPlayerArguments(host), (std::vector<std::string>{"--window-id", "0x2a00007"}));
    ScreensaverCommand root;
    root.root = true;
    EXPECT_EQ(GetPlayerArguments(root), (std::vector<std::string>{"--root"}));
    EXPECT_TRUE(GetPlayerArguments(ScreensaverCommand()).empty());
}

std::string g_ShownText, g_ShownCaption;

// The error callback handed to RunPlayer; it records the last text and caption rather than showing
// them.
void RecordError(const std::string& text, const std::string& caption)
{
    g_ShownText = text;
    g_ShownCaption = caption;
}

// The player-not-found box speaks the language the table holds at that
// moment, its text as well as its caption.
TEST(PlayerLauncherTest, PlayerNotFoundTextsAreTranslated)
{
    const std::string own = "/nonexistent/quillfern-screensaver";
    // Skipped where a real player exists, since RunPlayer would then start it instead of reporting
    // the error.
    if (!FindPlayer(own).empty())
        GTEST_SKIP() << "a player is installed on this machine: " << FindPlayer(own);
    LanguageTable& table = GetLanguageTable();
    // The Var tags are the English texts themselves, so the lookup goes by the English key and the
    // selected language supplies the shown text.
    ASSERT_TRUE(table.LoadFromText(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root><Languages>"
        "<Language Tag=\"en\" Codepage=\"1252\" Name=\"English\"/>"
        "<Language Tag=\"de\" Codepage=\"1252\" Name=\"Deutsch\"/></Languages>"
        "<TextBlock Tag=\"Block\">"
        "<Var Tag=\"Can't find the main file! Please reinstall screensaver.\">"
        "<String Lang=\"en\" Text=\"Can't find the main file! Please reinstall screensaver.\"/>"
        "<String Lang=\"de\" Text=\"Hauptdatei fehlt!\"/></Var>"
        "<Var Tag=\"Error!\"><String Lang=\"en\" Text=\"Error!\"/><String Lang=\"de\" Text=\"Fehler!\"/></Var>"
        "</TextBlock></Root>"));
    ASSERT_TRUE(table.SelectLanguage("de"));
    ASSERT_TRUE(table.SelectTextBlock("Block"));
    ScreensaverCommand run;
    run.mode = ScreensaverMode::Run;
    // With no player found, RunPlayer returns 0 after passing both translated texts to the
    // callback.
    EXPECT_EQ(0, RunPlayer(own, run, &RecordError));
    EXPECT_EQ("Hauptdatei fehlt!", g_ShownText);
    EXPECT_EQ("Fehler!", g_ShownCaption);
}

}  // namespace
