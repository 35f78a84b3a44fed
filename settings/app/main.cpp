// quillfern-screensaver: the screensaver entry and settings program. Hosts
// start it to run the screensaver (which starts the player, quillfern) or to
// show its preview; the user starts it for the settings.
#include <gtk/gtk.h>
#include <unistd.h>
#include <windows.h>
#include <qf_desktop_api.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "GtkDialogs.h"
#include "InterfaceLanguage.h"
#include "PlayerLauncher.h"
#include "PreviewWindow.h"

namespace {

bool g_GtkReady = false;

void ShowError(const std::string& text, const std::string& caption)
{
    std::fprintf(stderr, "quillfern-screensaver: %s\n", text.c_str());
    if (!g_GtkReady)
        return;
    GtkWidget* box =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

std::string OwnPath()
{
    char buffer[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Every window of the program shows the program's icon (the player's, built
// into this program as well).
void SetWindowIcon()
{
    char file[1024] = {};
    const HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100));
    if (icon && QfWriteIconFile(icon, "quillfern-settings", file, sizeof(file)))
        gtk_window_set_default_icon_from_file(file, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ScreensaverCommand command = ParseScreensaverArguments(args, std::getenv("XSCREENSAVER_WINDOW"));
    switch (command.mode) {
    case ScreensaverMode::Test: return 0;
    case ScreensaverMode::ChangePassword:
        // The screen locker owns the password on Linux.
        return 0;
    case ScreensaverMode::Preview: return RunPreview(command.window);
    case ScreensaverMode::Run: {
        // A host runs the entry without a terminal: a missing player is also
        // shown in a box when a display is there to show it on (never under
        // a host window, which covers the screen).
        if (command.window == 0 && !command.root)
            g_GtkReady = gtk_init_check(&argc, &argv);
        SelectInterfaceTexts();
        return RunPlayer(OwnPath(), command, ShowError);
    }
    case ScreensaverMode::Configure: break;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "quillfern-screensaver: the settings need a display (DISPLAY or WAYLAND_DISPLAY)\n");
        return 1;
    }
    // Asking the layer for the displays opens its connection to the display
    // server, so the adapter's desktop mode is the real one, not the
    // headless stand-in.
    DISPLAY_DEVICEA device{};
    device.cb = sizeof(device);
    EnumDisplayDevicesA(nullptr, 0, &device, 0);
    SetWindowIcon();
    static CGtkSettingsDlg dialog;
    dialog.DoModal(command.window);
    return 0;
}
