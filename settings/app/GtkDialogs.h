// The two dialogs on GTK: the configuration dialog, whose playlist button
// opens the playlist dialog, and the playlist dialog with the file chooser.
#pragma once

#include <gtk/gtk.h>

#include "PlaylistDlg.h"
#include "SettingsDlg.h"

class CGtkPlaylistDlg : public CPlaylistDlg {
public:
    explicit CGtkPlaylistDlg(GtkWindow* parent);
    void DoModal();

protected:
    bool ChooseFiles(std::vector<std::string>& paths) override;

private:
    GtkWindow* m_pParent;
    GtkWindow* m_pWindow = nullptr;
};

class CGtkSettingsDlg : public CSettingsDlg {
public:
    // Runs the dialog; owner is a foreign window id (0: none).
    void DoModal(unsigned long owner);

protected:
    void RunPlaylistDialog() override;

private:
    GtkWindow* m_pWindow = nullptr;
};
