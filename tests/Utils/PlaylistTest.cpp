#include <gtest/gtest.h>

#include "Engine/Log.h"
#include "Engine/Playlist.h"
#include "Engine/Storage.h"
#include "Engine/SystemUtils.h"
#include "TempFolder.h"

TEST(Playlist, TextKeepsExistingPathsOnly) {
    CTempFolder dir;
    std::string song = dir.Write("song.ogg", "x");
    std::string other = dir.Write("other.ogg", "x");
    CPlaylist list;
    EXPECT_TRUE(list.SetFromString(song + "\n#EXTM3U\n\n" + dir / "missing.ogg" + "\n"));
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetItem(0), song);

    // A text of CR LF lines names no file: every piece is dropped.
    CPlaylist crlf;
    EXPECT_FALSE(crlf.SetFromString(song + "\r\n" + other + "\r\n"));
    EXPECT_EQ(crlf.GetCount(), 0);

    // Round trip, and appending twice lists every entry twice.
    CPlaylist two;
    two.Add(song);
    two.Add(other);
    EXPECT_EQ(two.ToString(), song + "\n" + other + "\n");
    CPlaylist back;
    back.SetFromString("", two.ToString());
    back.SetFromString("", two.ToString());
    ASSERT_EQ(back.GetCount(), 4);
    EXPECT_EQ(back.GetItem(2), song);
    EXPECT_EQ(back.GetItem(3), other);

    back.Remove(0);
    back.Remove(10);
    back.Remove(-1);
    EXPECT_EQ(back.GetCount(), 3);
    EXPECT_EQ(back.GetItem(0), other);
    EXPECT_EQ(back.GetItem(7), "");
}

TEST(Playlist, FileEntriesRelativeToItsFolder) {
    CTempFolder dir;
    dir.MakeFolder("music");
    std::string song = dir.Write("music/song.mp3", "x");
    std::string absolute = dir.Write("abs.ogg", "x");
    std::string longLine(3000, 'a');
    std::string listPath = dir.Write(
        "music/list.m3u", "#EXTM3U\r\nsong.mp3\r\n" + absolute + "\r\n" + longLine + "\r\nsong.mp3\r\n");
    CPlaylist list;
    EXPECT_TRUE(list.LoadFile(listPath.c_str()));
    ASSERT_EQ(list.GetCount(), 2);  // nothing after the over-long line
    EXPECT_EQ(list.GetItem(0), dir.Path() + "/music/song.mp3");
    EXPECT_EQ(list.GetItem(1), absolute);

    // Windows-style folder separators work the same way; a last line without
    // a line feed is still read.
    std::string winList = dir.Write("music/win.m3u", "song.mp3");
    std::string winPath = dir.Path() + "\\music\\win.m3u";
    CPlaylist win;
    EXPECT_TRUE(win.LoadFile(winPath.c_str()));
    ASSERT_EQ(win.GetCount(), 1);
    EXPECT_EQ(win.GetItem(0), dir.Path() + "\\music\\song.mp3");

    // An unreadable file adds nothing; the result says whether entries exist.
    EXPECT_FALSE(CPlaylist().LoadFile((dir / "none.m3u").c_str()));
    EXPECT_TRUE(list.LoadFile((dir / "none.m3u").c_str()));
    EXPECT_FALSE(CPlaylist().LoadFile(nullptr));
}

TEST(Playlist, FilesAreReadLineByLineAndBounded) {
    CTempFolder dir;
    std::string song = dir.Write("song.mp3", "x");
    // An endless file without a line feed: reading stops at the first line
    // past the limit instead of holding the whole file.
    CPlaylist endless;
    EXPECT_FALSE(endless.LoadFile("/dev/zero"));

    // A line of exactly 2022 characters (before CR LF) is still read; one
    // more ends the reading.
    for (size_t length : {size_t(2022), size_t(2023)}) {
        CPlaylist edge;
        const std::string text = "#" + std::string(length - 1, 'c') + "\r\nsong.mp3\r\n";
        EXPECT_EQ(edge.LoadFile(dir.Write("edge.m3u", text).c_str()), length == 2022) << length;
    }

    // Past 16 MB of text the rest of a file is dropped, with a log line.
    std::string comments;
    for (int i = 0; i < (17 << 20) / 2; ++i) comments += "#\n";
    std::string huge = dir.Write("huge.m3u", comments + "song.mp3\n");
    size_t before = g_Log.GetText().size();
    CPlaylist cut;
    EXPECT_FALSE(cut.LoadFile(huge.c_str()));
    EXPECT_NE(g_Log.GetText().find("huge.m3u", before), std::string::npos);
}

TEST(StringList, SplitsAtRunsOfLineEnds) {
    struct {
        const char* text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a\r\n\r\nb", {"a", "b"}}, {"a\r\n\r\nb\r\n", {"a", "b", ""}},         {"\nx", {"", "x"}},
        {"one", {"one"}},           {" keep spaces \r", {" keep spaces ", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitLines(c.text, std::strlen(c.text)), c.pieces) << c.text;
}

TEST(StringList, ReadsThroughMainStorageAndLogsMisses) {
    CTempFolder dir;
    dir.Write("names.txt", "Landscape01\r\nRoad01\r\n");
    dir.Write("empty.txt", "");
    Storage::CDiskStorage disk;
    disk.SetPath(dir.Path().c_str());
    GetMainStorage()->AddStorage(&disk, false);

    std::vector<std::string> list{"old"};
    ReadStringList("names.txt", list);
    EXPECT_EQ(list, (std::vector<std::string>{"Landscape01", "Road01", ""}));

    list = {"kept"};
    size_t before = g_Log.GetText().size();
    ReadStringList("empty.txt", list);
    ReadStringList("absent.txt", list);
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
    std::string logged = g_Log.GetText().substr(before);
    EXPECT_NE(logged.find("Error: Failed to open strings file name \"empty.txt\".\n"), std::string::npos);
    EXPECT_NE(logged.find("Error: Failed to open strings file name \"absent.txt\".\n"), std::string::npos);
    EXPECT_EQ(GetMainStorage()->GetOpenFileCount(), 0u);
    GetMainStorage()->RemoveStorage(&disk);
}

TEST(SystemUtils, NativeProcessAndClockEstimate) {
    // The answer comes from the system's own query, which must exist; only
    // a 32-bit build on a 64-bit system runs under emulation.
    HMODULE kernel = GetModuleHandleA("kernel32");
    ASSERT_NE(kernel, nullptr);
    EXPECT_NE(GetProcAddress(kernel, "IsWow64Process"), nullptr);
    EXPECT_NE(GetProcAddress(kernel, "GetNativeSystemInfo"), nullptr);
    EXPECT_EQ(IsWow64(), sizeof(void*) == 4);

    const int mhz = EstimateCpuClock();
#if defined(__x86_64__) || defined(__i386__)
    // The time-stamp counter ticks at the processor's nominal clock: some
    // hundreds to some thousands of MHz on anything that runs the program.
    EXPECT_GT(mhz, 200);
    EXPECT_LT(mhz, 20000);
#else
    EXPECT_EQ(mhz, 0);  // no counter to measure with
#endif
}
