// A question box with buttons of the caller's choosing, as a GTK message
// dialog: it needs no window of the program and no initialised video.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "qf_crash_api.h"

int QfChoiceBox(const char* caption, const char* text, const QfChoiceButton* buttons, int count, int defaultId,
                int escapeId)
{
    // The text also goes to stderr, so a box nobody sees leaves a trace.
    std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland))
        return escapeId;
    if (!buttons || count <= 0 || !gtk_init_check(nullptr, nullptr))
        return escapeId;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                               text ? text : "");
    gtk_window_set_title(GTK_WINDOW(dialog), caption ? caption : "");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    for (int i = 0; i < count; ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].text ? buttons[i].text : "", buttons[i].id);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), defaultId);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending())
        gtk_main_iteration();
    // Escape and the close box answer with the escape button.
    for (int i = 0; i < count; ++i)
        if (buttons[i].id == response)
            return response;
    return escapeId;
}
