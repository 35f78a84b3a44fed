/*
 * GTK front ends for the playlist and settings dialogs. Each DoModal initialises the dialog logic,
 * wraps its model in a CGtkDialogView whose handlers call back into that logic, and runs it
 * modally. m_pWindow is set only while the view exists, so the dialogs opened from it, the
 * playlist dialog and the file chooser, get the right transient parent.
 */
#include "GtkDialogs.h"

#include "GtkDialogView.h"

CGtkPlaylistDlg::CGtkPlaylistDlg(GtkWindow* parent) : CPlaylistDlg(kProductName), m_pParent(parent) {}

void CGtkPlaylistDlg::DoModal()
{
    OnInitDialog();
    // Slider moves are ignored, and closing the window ends the dialog with 0.
    CGtkDialogView view(GetModel(),
                        {[this](int id, int code) { OnCommand(id, code); }, [](int) {},
                         [this] { GetModel().EndDialog(0); }},
                        m_pParent);
    m_pWindow = view.GetWindow();
    gtk_window_set_default_size(m_pWindow, 492, 432);
    view.RunModal();
    m_pWindow = nullptr;
}

// Returns true only when the user accepts, appending the chosen local file names to paths.
bool CGtkPlaylistDlg::ChooseFiles(std::vector<std::string>& paths)
{
    GtkWidget* chooser = gtk_file_chooser_dialog_new(nullptr, m_pWindow, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                     GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    // GTK's patterns tell cases apart; the filters here do not, as the
    // file names of music collections come in every case.
    static std::vector<PlaylistFilter> filters;
    // Static and reassigned on each call, so the filter pointers handed to GTK still point at live
    // storage while the chooser runs.
    filters = GetFilters();
    for (const PlaylistFilter& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        gtk_file_filter_add_custom(
            filter, GTK_FILE_FILTER_DISPLAY_NAME,
            [](const GtkFileFilterInfo* info, gpointer data) -> gboolean {
                return info->display_name &&
                       CPlaylistDlg::MatchesFilter(info->display_name, *static_cast<const PlaylistFilter*>(data));
            },
            const_cast<PlaylistFilter*>(&f), nullptr);
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    bool chosen = gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT;
    if (chosen) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
        for (GSList* f = files; f; f = f->next) {
            // The name is copied into the string before GTK's copy is freed.
            paths.push_back(static_cast<const char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
    }
    gtk_widget_destroy(chooser);
    return chosen;
}

void CGtkSettingsDlg::DoModal(unsigned long owner)
{
    OnInitDialog();
    // No GTK parent: the owner is a foreign X window set through SetForeignOwner, and 0 leaves the
    // dialog without one.
    CGtkDialogView view(GetModel(),
                        {[this](int id, int code) { OnCommand(id, code); }, [this](int id) { OnHScroll(id); },
                         [this] { OnClose(); }},
                        nullptr);
    view.SetForeignOwner(owner);
    m_pWindow = view.GetWindow();
    view.RunModal();
    m_pWindow = nullptr;
}

void CGtkSettingsDlg::RunPlaylistDialog()
{
    // The settings window, valid while its DoModal runs, becomes the playlist dialog's parent.
    CGtkPlaylistDlg playlist(m_pWindow);
    playlist.DoModal();
}
