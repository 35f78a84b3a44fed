/*
 * Edits the product's music playlist, stored as one registry string, in a dialog built on the
 * control model. OnInitDialog loads the string into m_Playlist and into the list view's rows.
 * Additions and removals then change both in step, so row i always shows entry i. OnOK writes the
 * playlist back before ending the dialog, and the list never holds more than kMaxEntries entries.
 */
#include "PlaylistDlg.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

#include "Engine/Log.h"
#include "Engine/SystemUtils.h"
#include "InterfaceLanguage.h"
#include "SettingsDlg.h"

namespace {

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Compares lower-cased copies of the tail, so "Song.MP3" ends with ".mp3"; a suffix longer than
// the text never matches.
bool EndsWithNoCase(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && Lower(text.substr(text.size() - suffix.size())) == Lower(suffix);
}


}  // namespace

std::unique_ptr<CDialogModel> CreatePlaylistDialogModel()
{
    using K = EControlKind;
    std::vector<CControl> c = {
        MakeControl(IDOK, K::DefPushButton, "OK", 68, 195, 50, 14),
        MakeControl(IDCANCEL, K::PushButton, "Cancel", 127, 195, 50, 14),
        MakeControl(IDC_PLAYLIST_LIST, K::ListView, "", 14, 16, 218, 148),
        MakeControl(IDC_PLAYLIST_ADD, K::PushButton, "Add...", 14, 170, 54, 12),
        MakeControl(IDC_PLAYLIST_REMOVE, K::PushButton, "Remove", 72, 170, 54, 12),
        MakeControl(-1, K::GroupBox, "", 7, 7, 232, 182),
    };
    return std::make_unique<CDialogModel>(162, "Playlist", std::move(c));
}

CPlaylistDlg::CPlaylistDlg(std::string productName)
    : m_ProductName(std::move(productName)), m_pModel(CreatePlaylistDialogModel())
{
}

std::vector<PlaylistFilter> CPlaylistDlg::GetFilters()
{
    // Only the first two descriptions pass through T, and the format names stay in English. Each
    // filter's patterns are what MatchesFilter tests.
    return {
        {T("All supported files") + " (*.m3u,*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid)",
         {"*.m3u", "*.pls", "*.mp3", "*.wma", "*.aac", "*.ogg", "*.m4a", "*.flac", "*.wav", "*.mid"}},
        {T("Playlist Files") + " (*.m3u,*.pls)", {"*.m3u", "*.pls"}},
        {"MP3 (*.mp3)", {"*.mp3"}},
        {"Windows Media Audio (*.wma)", {"*.wma"}},
        {"Advanced Audio Coding (*.aac)", {"*.aac"}},
        {"Ogg Vorbis (*.ogg)", {"*.ogg"}},
        {"Advanced Audio Coding (*.m4a)", {"*.m4a"}},
        {"FLAC (*.flac)", {"*.flac"}},
        {"Windows Audio File (*.wav)", {"*.wav"}},
        {"MIDI File (*.mid)", {"*.mid"}},
    };
}

bool CPlaylistDlg::MatchesFilter(const std::string& fileName, const PlaylistFilter& filter)
{
    // Every pattern is "*" and a suffix.
    for (const std::string& p : filter.patterns)
        if (p.size() > 1 && p[0] == '*' && EndsWithNoCase(fileName, p.substr(1)))
            return true;
    return false;
}

BOOL CPlaylistDlg::OnInitDialog()
{
    std::string text;
    ReadRegistryString(HKEY_LOCAL_MACHINE, ("Software\\Tarvexa\\" + m_ProductName).c_str(), "PlayList", text,
                       IsWow64());
    m_Playlist = CPlaylist();
    m_Playlist.SetFromString(text);
    // Rows are added for the first kMaxEntries entries only. The surplus is then removed from the
    // end of m_Playlist, so rows and entries stay aligned by index.
    for (int i = 0; i < m_Playlist.GetCount() && i < kMaxEntries; ++i)
        m_pModel->InsertRow(IDC_PLAYLIST_LIST, i, m_Playlist.GetItem(i));
    while (m_Playlist.GetCount() > kMaxEntries)
        m_Playlist.Remove(m_Playlist.GetCount() - 1);
    // Texts are translated after the rows are in; TranslateDialog only touches the caption and the
    // control texts, not the list rows.
    SelectInterfaceTexts();
    TranslateDialog(*m_pModel);
    return TRUE;
}

bool CPlaylistDlg::OnCommand(int id, int notification)
{
    // Only button clicks are handled; returning false leaves other notifications and ids to the
    // caller.
    if (notification != BN_CLICKED)
        return false;
    switch (id) {
    case IDC_PLAYLIST_ADD: AddPlaylistFiles(); return true;
    case IDC_PLAYLIST_REMOVE: RemoveSelected(); return true;
    case IDCANCEL: m_pModel->EndDialog(0); return true;
    case IDOK: OnOK(); return true;
    default: return false;
    }
}

bool CPlaylistDlg::ChooseFiles(std::vector<std::string>&)
{
    return false;
}

void CPlaylistDlg::AddPlaylistFiles()
{
    std::vector<std::string> paths;
    if (!ChooseFiles(paths))
        return;
    for (const std::string& p : paths)
        AddPlaylistEntry(p);
}

void CPlaylistDlg::Append(const std::string& entry)
{
    // A full list rejects the entry with a log line only; the user sees no message.
    if (m_Playlist.GetCount() >= kMaxEntries) {
        LogPrint("Error: the playlist holds %d entries; \"%s\" is not added\n", kMaxEntries, entry.c_str());
        return;
    }
    // The row goes in at the current count before Add, so its index equals the entry's index in
    // m_Playlist.
    m_pModel->InsertRow(IDC_PLAYLIST_LIST, m_Playlist.GetCount(), entry);
    m_Playlist.Add(entry);
}

void CPlaylistDlg::AddPlaylistEntry(const std::string& path)
{
    // Playlist files are expanded whatever the case of their suffix: on a
    // file system that tells cases apart, "B.M3U" is a playlist all the same.
    if (EndsWithNoCase(path, "m3u")) {
        // Entries beyond the dialog's room are not even looked up.
        CPlaylist list;
        // The load limit is the room left and is never negative. With 5 free places at most 5
        // entries are read, and a full list reads none; Append still checks each one.
        list.LoadFile(path.c_str(), std::max(0, kMaxEntries - m_Playlist.GetCount()));
        for (int i = 0; i < list.GetCount(); ++i)
            Append(list.GetItem(i));
        return;
    }
    Append(path);
}

void CPlaylistDlg::RemoveSelected()
{
    if (m_pModel->GetSelectedCount(IDC_PLAYLIST_LIST) == 0)
        return;
    // i only advances past kept rows, because deleting row i moves the next row into place i. With
    // rows 1 and 2 of rows 0..3 selected, row 1 goes, the former row 2 becomes row 1 and goes,
    // then i reaches the former row 3. m_Playlist.Remove uses the same index, so the alignment
    // holds.
    for (int i = 0; i < m_pModel->GetRowCount(IDC_PLAYLIST_LIST);) {
        if (m_pModel->IsRowSelected(IDC_PLAYLIST_LIST, i)) {
            m_pModel->DeleteRow(IDC_PLAYLIST_LIST, i);
            m_Playlist.Remove(i);
        } else {
            ++i;
        }
    }
}

void CPlaylistDlg::OnOK()
{
    // A list that could not be stored is reported and the dialog stays open,
    // so the user's additions are not dropped without a word.
    if (FAILED(WriteRegistryString(HKEY_LOCAL_MACHINE, ("Software\\Tarvexa\\" + m_ProductName).c_str(), "PlayList",
                                   m_Playlist.ToString(), IsWow64()))) {
        m_pModel->ShowMessage(T("Error writing to the system registry. Please NOTE: You need to have sufficient "
                                "administrative rights to run this program successfully."),
                              T("Error!"));
        return;
    }
    // Cancel ends with the same result 0; the two differ only in whether the registry was written.
    m_pModel->EndDialog(0);
}
