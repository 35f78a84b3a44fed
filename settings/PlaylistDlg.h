// The playlist dialog (162): the user's music files, added through the file
// chooser (playlist files expanded into their entries), removed by
// selection, stored in the product key's "PlayList" value on OK.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ControlModel.h"
#include "Engine/Playlist.h"

enum EPlaylistControl {
    IDC_PLAYLIST_LIST = 1053,
    IDC_PLAYLIST_ADD = 1054,
    IDC_PLAYLIST_REMOVE = 1055,
};

// One filter of the file chooser: its display text and its patterns
// ("*.mp3"), matched without regard to case.
struct PlaylistFilter {
    std::string name;
    std::vector<std::string> patterns;
};

class CPlaylistDlg {
public:
    // More rows than any music list needs; a larger selection or playlist file
    // adds up to here and logs the rest as left out.
    static constexpr int kMaxEntries = 65536;

    explicit CPlaylistDlg(std::string productName);
    virtual ~CPlaylistDlg() = default;

    CDialogModel& GetModel() { return *m_pModel; }
    const CPlaylist& GetPlaylist() const { return m_Playlist; }

    BOOL OnInitDialog();
    bool OnCommand(int id, int notification);
    void AddPlaylistFiles();
    void AddPlaylistEntry(const std::string& path);
    void RemoveSelected();
    void OnOK();

    // The ten filters of the file chooser, the first two with translated names.
    static std::vector<PlaylistFilter> GetFilters();
    static bool MatchesFilter(const std::string& fileName, const PlaylistFilter& filter);

protected:
    // The file chooser: false when the user cancelled; otherwise the chosen
    // files' full paths.
    virtual bool ChooseFiles(std::vector<std::string>& paths);

private:
    void Append(const std::string& entry);
    std::string m_ProductName;
    std::unique_ptr<CDialogModel> m_pModel;
    CPlaylist m_Playlist;
};

std::unique_ptr<CDialogModel> CreatePlaylistDialogModel();
