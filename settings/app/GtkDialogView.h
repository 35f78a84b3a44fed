// Shows a dialog's control model with GTK 3 and reports the user's actions
// back as the commands the dialog logic handles. The widgets come from a
// GtkBuilder description made from the template: each widget's id is its
// control id, and the groups of the template become frames.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "ControlModel.h"

class CGtkDialogView : public CDialogModel::IView {
public:
    struct Handlers {
        std::function<void(int id, int notification)> command;
        std::function<void(int id)> scroll;
        std::function<void()> close;
    };

    CGtkDialogView(CDialogModel& model, Handlers handlers, GtkWindow* parent);
    ~CGtkDialogView() override;

    // Shows the window and runs until the dialog ends.
    void RunModal();
    GtkWindow* GetWindow() const { return m_pWindow; }
    // Makes the window a transient of a foreign X window (the host's).
    void SetForeignOwner(unsigned long xid);

    void OnControlChanged(int index) override;
    void ShowMessage(const std::string& text, const std::string& caption) override;

    // The GtkBuilder description of a template (ids are control ids).
    static std::string BuildDescription(const CDialogModel& model);

private:
    static void OnToggled(GtkToggleButton* button, gpointer self);
    static void OnClicked(GtkButton* button, gpointer self);
    static void OnComboChanged(GtkComboBox* combo, gpointer self);
    static void OnValueChanged(GtkRange* range, gpointer self);
    static void OnSelectionChanged(GtkTreeSelection* selection, gpointer self);
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean OnIdle(gpointer self);
    static gboolean OnPendingClicks(gpointer self);
    int IndexOfWidget(gpointer widget) const;
    void Sync(int index);

    CDialogModel& m_Model;
    Handlers m_Handlers;
    GtkBuilder* m_pBuilder = nullptr;
    GtkWindow* m_pWindow = nullptr;
    GMainLoop* m_pLoop = nullptr;
    std::vector<GtkWidget*> m_Widgets;  // by control index
    std::vector<bool> m_Dirty;
    bool m_bCaptionDirty = false;
    guint m_IdleSource = 0;
    std::vector<int> m_PendingClicks;
    guint m_ClickSource = 0;
    bool m_bUpdating = false;
};
