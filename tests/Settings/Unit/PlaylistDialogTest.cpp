// The playlist dialog: adding files and playlist files, removing rows, and
// what OK and Cancel leave in the store.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "Engine/SystemUtils.h"
#include "PlaylistDlg.h"
#include "SettingsDlg.h"

namespace {

// ChooseFiles returns the preset choice, and false when cancel is set.
class TestPlaylistDlg : public CPlaylistDlg {
public:
    TestPlaylistDlg() : CPlaylistDlg(kProductName) {}
    std::vector<std::string> choice;
    bool cancel = false;

protected:
    bool ChooseFiles(std::vector<std::string>& paths) override
    {
        // The paths are filled even on cancel; the test expects the dialog to ignore them when
        // false comes back.
        paths = choice;
        return !cancel;
    }
};

class PlaylistTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Files go under XDG_CONFIG_HOME/music; mkdir failing on an existing folder is harmless.
        dir = std::string(std::getenv("XDG_CONFIG_HOME"));
        mkdir(dir.c_str(), 0700);
        dir += "/music";
        mkdir(dir.c_str(), 0700);
    }
    std::string File(const std::string& name, const std::string& content = "x")
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string Stored()
    {
        // The text stays "<absent>" when no PlayList value can be read.
        std::string text = "<absent>";
        ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "PlayList", text, IsWow64());
        return text;
    }
    std::string dir;
};

// a.m3u expands in place. The #EXTM3U line is skipped, relative names are resolved against the
// list's folder, the absolute b and its CRLF ending are accepted, and missing.ogg is dropped.
// B.M3U expands despite its upper-case extension, while d.pls is added as a plain file. That gives
// a, b, c, a, pls.
TEST_F(PlaylistTest, AddExpandRemoveAndStore)
{
    std::string a = File("a.ogg"), b = File("b.mp3"), c = File("c.wav");
    std::string list = File("a.m3u", "#EXTM3U\na.ogg\n" + b + "\r\nmissing.ogg\nc.wav\n");
    std::string upper = File("B.M3U", "a.ogg\n");
    std::string pls = File("d.pls", "[playlist]\n");
    TestPlaylistDlg dlg;
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.GetModel().GetRowCount(IDC_PLAYLIST_LIST), 0);
    dlg.choice = {list, upper, pls};
    dlg.OnCommand(IDC_PLAYLIST_ADD, BN_CLICKED);
    EXPECT_EQ(dlg.GetModel().Find(IDC_PLAYLIST_LIST)->rows, (std::vector<std::string>{a, b, c, a, pls}));
    // Two neighbouring rows selected: both go, list and rows in step.
    dlg.GetModel().SetRowSelected(IDC_PLAYLIST_LIST, 1, true);
    dlg.GetModel().SetRowSelected(IDC_PLAYLIST_LIST, 2, true);
    dlg.OnCommand(IDC_PLAYLIST_REMOVE, BN_CLICKED);
    EXPECT_EQ(dlg.GetModel().Find(IDC_PLAYLIST_LIST)->rows, (std::vector<std::string>{a, a, pls}));
    // ToString ends every entry, the last included, with a newline.
    EXPECT_EQ(dlg.GetPlaylist().ToString(), a + "\n" + a + "\n" + pls + "\n");
    dlg.cancel = true;
    dlg.OnCommand(IDC_PLAYLIST_ADD, BN_CLICKED);
    EXPECT_EQ(dlg.GetPlaylist().GetCount(), 3);
    // OK stores the list and ends the dialog.
    dlg.OnCommand(IDOK, BN_CLICKED);
    EXPECT_TRUE(dlg.GetModel().HasEnded());
    EXPECT_EQ(Stored(), a + "\n" + a + "\n" + pls + "\n");

    // Reopened: files that went away are dropped; Cancel stores nothing.
    std::remove(pls.c_str());
    // A reopened dialog drops the now-deleted pls when it reads the stored list, and Cancel leaves
    // the stored text as it was.
    TestPlaylistDlg again;
    again.OnInitDialog();
    EXPECT_EQ(again.GetModel().Find(IDC_PLAYLIST_LIST)->rows, (std::vector<std::string>{a, a}));
    again.GetModel().SetRowSelected(IDC_PLAYLIST_LIST, 0, true);
    again.GetModel().SetRowSelected(IDC_PLAYLIST_LIST, 1, true);
    again.OnCommand(IDC_PLAYLIST_REMOVE, BN_CLICKED);
    again.OnCommand(IDCANCEL, BN_CLICKED);
    EXPECT_EQ(Stored(), a + "\n" + a + "\n" + pls + "\n");
    // Removing both rows and pressing OK stores an empty list.
    TestPlaylistDlg emptied;
    emptied.OnInitDialog();
    emptied.GetModel().SetRowSelected(IDC_PLAYLIST_LIST, 0, true);
    emptied.GetModel().SetRowSelected(IDC_PLAYLIST_LIST, 1, true);
    emptied.OnCommand(IDC_PLAYLIST_REMOVE, BN_CLICKED);
    emptied.OnCommand(IDOK, BN_CLICKED);
    EXPECT_EQ(Stored(), "<absent>");  // the empty text: nothing to read back
}

TEST_F(PlaylistTest, HostileListsAreBounded)
{
    // A playlist file of a million lines naming one existing file, and names
    // that are not UTF-8: the list stops at its limit, the names stay as bytes.
    std::string odd = File("caf\xe9.ogg");
    std::string big;
    // Each line "caf\xe9.ogg\n" is 9 bytes, so a million lines are 9,000,000 bytes, within the 12
    // << 20 = 12,582,912 reserved.
    big.reserve(12u << 20);
    for (int i = 0; i < 1000000; ++i)
        big += "caf\xe9.ogg\n";
    std::string list = File("big.m3u", big);
    TestPlaylistDlg dlg;
    dlg.OnInitDialog();
    dlg.choice = {list, odd};
    dlg.OnCommand(IDC_PLAYLIST_ADD, BN_CLICKED);
    // The list's first line resolves to the same bytes as odd, and adding stops at kMaxEntries
    // both in the playlist and in the rows.
    EXPECT_EQ(dlg.GetPlaylist().GetCount(), CPlaylistDlg::kMaxEntries);
    EXPECT_EQ(dlg.GetPlaylist().GetItem(0), odd);
    EXPECT_EQ(dlg.GetModel().GetRowCount(IDC_PLAYLIST_LIST), CPlaylistDlg::kMaxEntries);
}

// Filter 0 lists every extension. Matching ignores case but needs a dot and the final extension,
// so "mp3" and "a.mp3.txt" fail. Filter 1 takes .pls and filter 2 does not take .ogg.
TEST(PlaylistFilterTest, TenFiltersWithoutRegardToCase)
{
    std::vector<PlaylistFilter> filters = CPlaylistDlg::GetFilters();
    ASSERT_EQ(filters.size(), 10u);
    EXPECT_EQ(filters[0].name, "All supported files (*.m3u,*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid)");
    EXPECT_EQ(filters[9].name, "MIDI File (*.mid)");
    for (const char* name : {"a.mp3", "A.MP3", "b.Mp3", "list.M3U", "x.FLAC"})
        EXPECT_TRUE(CPlaylistDlg::MatchesFilter(name, filters[0])) << name;
    for (const char* name : {"a.mp4", "mp3", "a.mp3.txt"})
        EXPECT_FALSE(CPlaylistDlg::MatchesFilter(name, filters[0])) << name;
    EXPECT_TRUE(CPlaylistDlg::MatchesFilter("B.PLS", filters[1]));
    EXPECT_FALSE(CPlaylistDlg::MatchesFilter("a.ogg", filters[2]));
}

}  // namespace
