// Message boxes on the display: a GTK message dialog with the icon's kind,
// which needs no window of the program and works before and after SDL's
// video. Without a display MessageBoxA writes to stderr only.
//
// GTK has one thread at a time: when another thread of the process runs
// GTK's main loop (the notification area's), the dialog is shown there and
// this thread waits for the answer; otherwise it runs here.
#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "win32/Win32Hooks.h"
#include "window/WindowHooks.h"

namespace qfwindow {

namespace {

struct BoxRequest {
    std::string text, caption;
    UINT type = 0;
    int answer = 0;
    bool done = false;
    std::mutex lock;
    std::condition_variable finished;
};

// A display the program may show windows on: named, and not switched off
// for the program's windows (SDL's headless drivers).
bool DisplayNamed()
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0))
        return false;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// The GTK thread: the dialog, answered by its buttons, Escape or the close
// box (which give the box's cancel or default answer).
int RunDialog(const std::string& text, const std::string& caption, UINT type)
{
    GtkMessageType kind = GTK_MESSAGE_INFO;
    const UINT icon = type & 0xF0;
    if (icon == MB_ICONHAND)
        kind = GTK_MESSAGE_ERROR;
    else if (icon == MB_ICONEXCLAMATION)
        kind = GTK_MESSAGE_WARNING;
    else if (icon == MB_ICONQUESTION)
        kind = GTK_MESSAGE_QUESTION;
    const UINT buttons = type & 0x0F;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, kind, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    int closeAnswer = IDOK;
    switch (buttons) {
    case MB_OKCANCEL:
        gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", IDOK);
        gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", IDCANCEL);
        closeAnswer = IDCANCEL;
        break;
    case MB_YESNO:
        gtk_dialog_add_button(GTK_DIALOG(dialog), "Yes", IDYES);
        gtk_dialog_add_button(GTK_DIALOG(dialog), "No", IDNO);
        closeAnswer = IDNO;
        break;
    case MB_YESNOCANCEL:
        gtk_dialog_add_button(GTK_DIALOG(dialog), "Yes", IDYES);
        gtk_dialog_add_button(GTK_DIALOG(dialog), "No", IDNO);
        gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", IDCANCEL);
        closeAnswer = IDCANCEL;
        break;
    default: gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", IDOK); break;
    }
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending())
        gtk_main_iteration();
    return response > 0 ? response : closeAnswer;
}

gboolean RunOnGtkThread(gpointer data)
{
    auto* request = static_cast<BoxRequest*>(data);
    const int answer = RunDialog(request->text, request->caption, request->type);
    std::lock_guard<std::mutex> g(request->lock);
    request->answer = answer;
    request->done = true;
    request->finished.notify_all();
    return G_SOURCE_REMOVE;
}

// The answer a box nobody can see gives: its default button.
int DefaultAnswer(UINT type)
{
    const UINT buttons = type & 0x0F;
    return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDYES : IDOK;
}

}  // namespace

int PresentMessageBox(HWND, const char* text, const char* caption, UINT type)
{
    // The text also goes to stderr, so a box nobody sees leaves a trace.
    std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
    if (!DisplayNamed())
        return DefaultAnswer(type);
    GMainContext* main = g_main_context_default();
    if (g_main_context_acquire(main)) {
        // No other thread runs GTK's loop: the dialog runs here.
        int answer = DefaultAnswer(type);
        if (gtk_init_check(nullptr, nullptr))
            answer = RunDialog(text ? text : "", caption ? caption : "", type);
        g_main_context_release(main);
        return answer;
    }
    BoxRequest request;
    request.text = text ? text : "";
    request.caption = caption ? caption : "";
    request.type = type;
    g_main_context_invoke(main, RunOnGtkThread, &request);
    std::unique_lock<std::mutex> g(request.lock);
    request.finished.wait(g, [&] { return request.done; });
    return request.answer;
}

}  // namespace qfwindow
