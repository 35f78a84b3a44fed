// The notification-area icon with its menu, and desktop notifications.
//
// The icon is a StatusNotifierItem (libayatana-appindicator, which exports
// the menu over D-Bus and falls back to an XEmbed tray). GTK runs on a
// thread of its own, the menu thread: every GTK call happens there, the
// other threads hand their changes over with g_idle_add, and a chosen item
// comes back to the owner window as WM_COMMAND through the thread-safe
// PostMessageA.
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include <qf_desktop_api.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Item {
    UINT id = 0;
    std::string text;
    bool separator = false;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
};

struct Tray {
    std::mutex lock;
    std::condition_variable ready;
    bool started = false;
    bool running = false;  // the GTK thread is up and the icon exists
    bool done = false;     // the start-up finished (either way)
    std::thread thread;
    HWND owner = nullptr;
    std::string id, icon, title;
    std::vector<Item> items;  // the latest menu, handed to the GTK thread
    AppIndicator* indicator = nullptr;
    bool building = false;     // GTK thread: setting states must not post commands
    GtkWidget* menu = nullptr;         // GTK thread: the menu shown,
    std::vector<GtkWidget*> widgets;   // its items,
    std::vector<Item> shown;           // and what they show
    bool notifyReady = false;  // GTK thread: libnotify initialised
    ~Tray()
    {
        // Ended without QfTrayRemove (an exit from anywhere): the GTK thread
        // goes with the process.
        if (thread.joinable())
            thread.detach();
    }
};

Tray g_tray;

void Log(const char* text) { std::fprintf(stderr, "tray: %s\n", text); }

void OnActivate(GtkMenuItem*, gpointer data)
{
    if (g_tray.building)
        return;
    PostMessageA(g_tray.owner, WM_COMMAND, static_cast<WPARAM>(reinterpret_cast<uintptr_t>(data)), 0);
}

bool SameShape(const std::vector<Item>& a, const std::vector<Item>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].text != b[i].text || a[i].separator != b[i].separator ||
            a[i].checkable != b[i].checkable)
            return false;
    return true;
}

// GTK thread. A menu of the same entries keeps its items and only takes the
// new states, so a panel that shows it keeps showing the same entries.
gboolean RebuildMenu(gpointer)
{
    std::vector<Item> items;
    {
        std::lock_guard<std::mutex> g(g_tray.lock);
        items = g_tray.items;
    }
    if (!g_tray.indicator)
        return G_SOURCE_REMOVE;
    g_tray.building = true;
    const bool keep = g_tray.menu && SameShape(items, g_tray.shown);
    if (!keep) {
        g_tray.menu = gtk_menu_new();
        g_tray.widgets.clear();
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        GtkWidget* w;
        if (keep) {
            w = g_tray.widgets[i];
        } else {
            w = it.separator ? gtk_separator_menu_item_new()
                : it.checkable ? gtk_check_menu_item_new_with_label(it.text.c_str())
                               : gtk_menu_item_new_with_label(it.text.c_str());
            if (!it.separator)
                g_signal_connect(w, "activate", G_CALLBACK(OnActivate), reinterpret_cast<gpointer>(uintptr_t(it.id)));
            gtk_menu_shell_append(GTK_MENU_SHELL(g_tray.menu), w);
            gtk_widget_show(w);
            g_tray.widgets.push_back(w);
        }
        if (it.checkable)
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), it.checked);
        gtk_widget_set_sensitive(w, it.enabled);
    }
    if (!keep)
        app_indicator_set_menu(g_tray.indicator, GTK_MENU(g_tray.menu));
    g_tray.shown = items;
    g_tray.building = false;
    return G_SOURCE_REMOVE;
}

void OnConnectionChanged(AppIndicator*, gboolean connected, gpointer)
{
    Log(connected ? "the notification area shows the icon" : "no notification area: the icon waits for one");
}

gboolean Quit(gpointer)
{
    if (g_tray.indicator) {
        app_indicator_set_status(g_tray.indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(g_tray.indicator);
        g_tray.indicator = nullptr;
    }
    if (g_tray.notifyReady)
        notify_uninit();
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

struct Balloon {
    std::string title, text;
    int timeoutMs;
};

gboolean ShowBalloon(gpointer data)
{
    Balloon* b = static_cast<Balloon*>(data);
    if (!g_tray.notifyReady)
        g_tray.notifyReady = notify_init(g_tray.id.c_str());
    if (g_tray.notifyReady) {
        NotifyNotification* n = notify_notification_new(b->title.c_str(), b->text.c_str(), g_tray.icon.c_str());
        notify_notification_set_timeout(n, b->timeoutMs);
        GError* error = nullptr;
        if (!notify_notification_show(n, &error)) {
            std::fprintf(stderr, "tray: no desktop notification (%s)\n", error ? error->message : "unknown");
            if (error)
                g_error_free(error);
        }
        g_object_unref(n);
    } else {
        Log("no notification service: the notice is left out");
    }
    delete b;
    return G_SOURCE_REMOVE;
}

void Run()
{
    bool ok = gtk_init_check(nullptr, nullptr);
    if (ok) {
        g_tray.indicator = app_indicator_new(g_tray.id.c_str(), g_tray.icon.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        ok = g_tray.indicator != nullptr;
    }
    if (ok) {
        app_indicator_set_title(g_tray.indicator, g_tray.title.c_str());
        app_indicator_set_status(g_tray.indicator, APP_INDICATOR_STATUS_ACTIVE);
        g_signal_connect(g_tray.indicator, "connection-changed", G_CALLBACK(OnConnectionChanged), nullptr);
        RebuildMenu(nullptr);
    }
    {
        std::lock_guard<std::mutex> g(g_tray.lock);
        g_tray.running = ok;
        g_tray.done = true;
    }
    g_tray.ready.notify_all();
    if (!ok) {
        Log("no display for the tray: the wallpaper runs without an icon");
        return;
    }
    gtk_main();
}

// A session bus this process can reach without starting one: GLib would
// otherwise launch a bus of its own for the icon, which outlives the player.
bool SessionBusKnown()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    return run && *run && access((std::string(run) + "/bus").c_str(), F_OK) == 0;
}

} // namespace

BOOL QfTrayAdd(HWND owner, const char* id, const char* iconName, const char* title)
{
    std::unique_lock<std::mutex> g(g_tray.lock);
    if (g_tray.started)
        return g_tray.running ? TRUE : FALSE;
    g_tray.started = true;
    if (!SessionBusKnown()) {
        Log("no session bus: the wallpaper runs without an icon");
        return FALSE;
    }
    g_tray.owner = owner;
    g_tray.id = id ? id : "quillfern";
    g_tray.icon = iconName ? iconName : "";
    g_tray.title = title ? title : "";
    g_tray.thread = std::thread(Run);
    // A GTK start-up that hangs (a display that does not answer) must not
    // hold the wallpaper up.
    g_tray.ready.wait_for(g, std::chrono::seconds(10), [] { return g_tray.done; });
    return g_tray.running ? TRUE : FALSE;
}

BOOL QfTraySetMenu(const QF_TRAY_ITEM* items, UINT count)
{
    {
        std::lock_guard<std::mutex> g(g_tray.lock);
        if (!g_tray.running)
            return FALSE;
        g_tray.items.clear();
        for (UINT i = 0; items && i < count && i < 64; ++i) {
            Item it;
            it.id = items[i].id;
            it.text = items[i].text ? items[i].text : "";
            it.separator = items[i].separator != 0;
            it.enabled = items[i].enabled != 0;
            it.checkable = items[i].checkable != 0;
            it.checked = items[i].checked != 0;
            g_tray.items.push_back(it);
        }
    }
    g_idle_add(RebuildMenu, nullptr);
    return TRUE;
}

BOOL QfTrayNotify(const char* title, const char* text, UINT timeoutMs)
{
    {
        std::lock_guard<std::mutex> g(g_tray.lock);
        if (!g_tray.running)
            return FALSE;
    }
    g_idle_add(ShowBalloon, new Balloon{title ? title : "", text ? text : "", static_cast<int>(timeoutMs)});
    return TRUE;
}

void QfTrayRemove(void)
{
    std::unique_lock<std::mutex> g(g_tray.lock);
    if (!g_tray.started)
        return;
    if (g_tray.running) {
        g_tray.running = false;
        g.unlock();
        g_idle_add(Quit, nullptr);
        g.lock();
    }
    std::thread t = std::move(g_tray.thread);
    g.unlock();
    if (t.joinable())
        t.join();
}
