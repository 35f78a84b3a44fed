// The start-up entry: files as the session and people leave them, read
// back as the Run value they stand for, and written so that a session
// starts exactly the program.
#include <gtest/gtest.h>
#include <qf_desktop_api.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/Autostart.h"

namespace {

// The entry name passed to the read and write calls; EntryFile spells the same name as the
// .desktop file.
const char* kName = "quillfern-wallpaper";
const std::string kCommand = "\"/opt/Quillfern 3D/quillfern\" /w";

// XDG_CONFIG_HOME must be set; the entry is looked for in its autostart folder.
std::string EntryFile() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/quillfern-wallpaper.desktop"; }

void WriteEntry(const std::string& text)
{
    // Creates the autostart folder through the shell; the path is single-quoted, so it must not
    // itself contain a single quote.
    std::system(("mkdir -p '" + std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart'").c_str());
    // Binary mode writes the text byte for byte, including the \r and NUL cases below.
    std::ofstream(EntryFile(), std::ios::binary) << text;
}

std::string ReadBack(BOOL* ok = nullptr)
{
    // The buffer starts non-empty, so an empty result shows that the call really wrote an empty
    // string.
    char line[512] = "unchanged";
    BOOL r = QfReadStartupEntry(kName, line, sizeof(line));
    if (ok)
        *ok = r;
    // "(none)" marks a FALSE return, which is distinct from an entry that reads as "".
    return r ? line : "(none)";
}

TEST(StartupEntry, FilesAsFoundReadAsTheRunValue)
{
    struct Case {
        const char* what;
        std::string text;
        std::string expected;  // "(none)": no readable entry
    };
    // "" marks an entry that is present but switched off or has no usable command, and the read
    // still returns TRUE; a Run value re-quotes the program and drops field codes such as %U, with
    // %% read as one %.
    const Case cases[] = {
        {"as written by the player", "[Desktop Entry]\nType=Application\nExec=\"/opt/Quillfern 3D/quillfern\" /w\n",
         kCommand},
        {"hidden", "[Desktop Entry]\nExec=\"/opt/Quillfern 3D/quillfern\" /w\nHidden=true\n", ""},
        {"switched off for GNOME", "[Desktop Entry]\nExec=/usr/bin/quillfern /w\nX-GNOME-Autostart-enabled=false\n", ""},
        {"unquoted program, other switch", "[Desktop Entry]\nExec=/usr/bin/quillfern /s\n", "\"/usr/bin/quillfern\" /s"},
        {"field codes and percent", "[Desktop Entry]\nExec=/usr/bin/q %U 100%%\n", "\"/usr/bin/q\" 100%"},
        {"escaped blank and quote", "[Desktop Entry]\nExec=\"/a b/c\\\\\"d\" /w\n", "\"/a b/c\"d\" /w"},
        {"comments, other groups, spaces", "# mine\n[Other]\nExec=/x\n[Desktop Entry]\n  Exec = /usr/bin/q /w \r\n",
         "\"/usr/bin/q\" /w"},
        {"unterminated quote", "[Desktop Entry]\nExec=\"/usr/bin/q /w\n", ""},
        {"no Exec", "[Desktop Entry]\nName=x\n", ""},
        {"no entry group", "Exec=/usr/bin/q /w\n", "(none)"},
        {"binary junk", std::string("\x00\xff[\x01=", 5), "(none)"},
        {"too large", "[Desktop Entry]\nExec=/q\n" + std::string(70000, '#'), "(none)"},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same file, so no case depends on the one before.
        WriteEntry(c.text);
        EXPECT_EQ(ReadBack(), c.expected) << c.what;
    }
    std::remove(EntryFile().c_str());
    BOOL ok = TRUE;
    // With the file gone the call returns FALSE, so ok flips from TRUE.
    EXPECT_EQ(ReadBack(&ok), "(none)");
    EXPECT_FALSE(ok);
    char tiny[4];
    WriteEntry("[Desktop Entry]\nExec=/usr/bin/q /w\n");
    // A 4-byte buffer takes three characters plus the terminator, and truncation still counts as
    // success.
    EXPECT_TRUE(QfReadStartupEntry(kName, tiny, sizeof(tiny)));
    EXPECT_STREQ(tiny, "\"/u");
    // A name that would leave the autostart folder is refused.
    EXPECT_FALSE(QfReadStartupEntry("../evil", tiny, sizeof(tiny)));
}

TEST(StartupEntry, WrittenEntriesStartExactlyTheProgram)
{
    // Paths with the characters the Exec key's quoting is for.
    const std::vector<std::string> paths = {"/usr/bin/quillfern", "/opt/Quillfern 3D/quillfern", "/h/a\"b/q",
                                            "/h/$HOME/q", "/h/back\\slash/q", "/h/100%/q", "/h/`x`/q"};
    for (const std::string& path : paths) {
        // The command is the path in quotes plus /w, the form the reader returns.
        const std::string command = "\"" + path + "\" /w";
        ASSERT_TRUE(QfWriteStartupEntry(kName, "Quillfern 3D Animated Wallpaper", command.c_str())) << path;
        EXPECT_EQ(ReadBack(), command) << path;
        // args is filled from the Exec= line of the written file, so the check covers what a
        // session would run, not just what the reader returns.
        std::vector<std::string> args;
        std::ifstream in(EntryFile());
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("Exec=", 0) == 0) {
                ASSERT_TRUE(qfdesktop::SplitExec(line.substr(5), args)) << line;
            }
        }
        EXPECT_EQ(args, (std::vector<std::string>{path, "/w"})) << path;
    }
    EXPECT_EQ(qfdesktop::QuoteExec({"/opt/Quillfern 3D/quillfern", "/w"}), "\"/opt/Quillfern 3D/quillfern\" /w");
    // Worked: " and $ each get a backslash that is itself doubled, giving \\" and \\$; a backslash
    // becomes four; % becomes %%.
    EXPECT_EQ(qfdesktop::QuoteExec({"/h/a\"b$c\\d%e"}), "\"/h/a\\\\\"b\\\\$c\\\\\\\\d%%e\"");

    // Off keeps the file, hidden; on again brings the program back.
    ASSERT_TRUE(QfWriteStartupEntry(kName, "Quillfern 3D Animated Wallpaper", ""));
    BOOL ok = FALSE;
    // An empty command leaves a hidden entry that reads as "" while returning TRUE.
    EXPECT_EQ(ReadBack(&ok), "");
    EXPECT_TRUE(ok);
    std::ifstream in(EntryFile());
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("Hidden=true\n"), std::string::npos);
    ASSERT_TRUE(QfWriteStartupEntry(kName, "Quillfern 3D Animated Wallpaper", kCommand.c_str()));
    EXPECT_EQ(ReadBack(), kCommand);
    // The file still exists after the program is switched back on.
    EXPECT_NE(std::ifstream(EntryFile()).good(), false);
}

} // namespace
