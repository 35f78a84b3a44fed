// The player on the desktop, under the virtual X display this test runs in:
// as a screensaver host's guest (the host's window given by
// XSCREENSAVER_WINDOW, --window-id or -root shows the valley, follows the
// host's size, and the run ends by signal or with the host), as the animated
// wallpaper (desktop windows below a transparent icon window, or the root
// window's background, driven by the tray menu's commands from another
// process), and reached by the settings program's reload message.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <gio/gio.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <windows.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Engine/SystemUtils.h"
#include "PlayerProcess.h"


namespace {

std::string g_Home;

std::string LogPath() { return g_Home + "/state/quillfern/Quillfern.log"; }
std::string ErrPath() { return g_Home + "/player-stderr.txt"; }
bool InLog(const std::string& text) { return ReadAll(LogPath()).find(text) != std::string::npos; }
bool InStderr(const std::string& text) { return ReadAll(ErrPath()).find(text) != std::string::npos; }
// The end of the player's log, for a failure to show what the player did.
std::string LogTail()
{
    const std::string log = ReadAll(LogPath());
    return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
}

// The player with extra environment entries, without the session bus unless
// asked (a desktop without one must work as well); its standard error goes
// to a file.
class Guest : public PlayerProcess {
public:
    Guest(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}, bool bus = false)
        : PlayerProcess(args, Environment(extraEnv, bus), ErrPath())
    {
    }

private:
    static std::vector<std::string> Environment(const std::vector<std::string>& extraEnv, bool bus)
    {
        auto env = bus ? EnvironmentWithout({"XSCREENSAVER_WINDOW="})
                       : EnvironmentWithout({"XSCREENSAVER_WINDOW=", "DBUS_SESSION_BUS_ADDRESS="});
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return env;
    }
};

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::system(("rm -rf '" + g_Home + "/state' '" + g_Home + "/config/autostart'").c_str());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Tarvexa\\Quillfern 3D Screensaver");
        WaitFor([this] { return (m_display = XOpenDisplay(nullptr)) != nullptr; }, 5);
        ASSERT_TRUE(m_display) << "no X display";
        // What a failed test before may have left on the root window.
        for (const char* p : {"_NET_SUPPORTED", "_NET_CLIENT_LIST_STACKING", "_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
            XDeleteProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, p, False));
        XSync(m_display, False);
    }
    void TearDown() override
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    // A host's window as XScreenSaver makes one: flat colour, mapped.
    ::Window MakeHost(int x, int y, int w, int h)
    {
        ::Window win = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), x, y, w, h, 0, 0, 0x203040);
        XMapWindow(m_display, win);
        XSync(m_display, False);
        return win;
    }
    bool HostAlive(::Window win)
    {
        XWindowAttributes a;
        return XGetWindowAttributes(m_display, win, &a) != 0;
    }
    bool ShowsScene(int x, int y, int w, int h, double seconds)
    {
        return WaitFor([&] { return LooksLikeScene(GrabScreen(m_display, x, y, w, h), w, h); }, seconds);
    }
    static std::string Hex(::Window w)
    {
        char text[32];
        std::snprintf(text, sizeof(text), "0x%lx", static_cast<unsigned long>(w));
        return text;
    }
    Display* m_display = nullptr;
};

}  // namespace

TEST_F(DesktopTest, HostFromTheEnvironmentShowsTheValleyFollowsItsSizeAndSigtermEndsTheRun)
{
    ::Window host = MakeHost(40, 30, 320, 240);
    Guest guest({"--root"}, {"XSCREENSAVER_WINDOW=" + Hex(host)});
    ASSERT_TRUE(WaitFor([] { return InLog("Deleting splash screen"); }, 90)) << ReadAll(ErrPath());
    EXPECT_TRUE(ShowsScene(40, 30, 320, 240, 60)) << ReadAll(ErrPath());
    // Nothing is drawn outside the host's window.
    auto outside = GrabScreen(m_display, 400, 300, 100, 100);
    EXPECT_TRUE(std::all_of(outside.begin(), outside.end(), [](unsigned p) { return p == 0; }));

    // The host grows: the picture fills the new part as well, where the
    // host's own flat background would show otherwise.
    XResizeWindow(m_display, host, 480, 360);
    XSync(m_display, False);
    EXPECT_TRUE(WaitFor([&] {
        auto strip = GrabScreen(m_display, 40 + 330, 30 + 250, 150, 110);
        return !strip.empty() && std::count(strip.begin(), strip.end(), 0x203040u) < 100;
    }, 20));
    EXPECT_TRUE(guest.Running());

    guest.Signal(SIGTERM);
    // The close takes a fraction of a second; the limits on the exit are
    // generous because the sanitizer build spends seconds at exit handing
    // its allocator's memory back when the machine is loaded. They are
    // longer than the player's own guard after a signal (a minute in that
    // build), so a guard that fires shows as exit code 1, not as a timeout.
    EXPECT_EQ(0, guest.WaitExit(90));
    EXPECT_TRUE(HostAlive(host));
    EXPECT_TRUE(InLog("Deleting resources completed")) << ReadAll(LogPath());
    XDestroyWindow(m_display, host);
}

TEST_F(DesktopTest, WindowIdSwitchShowsTheValleyAndTheRunEndsWithTheHost)
{
    ::Window host = MakeHost(100, 80, 256, 192);
    Guest guest({"--window-id", Hex(host)});
    ASSERT_TRUE(WaitFor([] { return InLog("Deleting splash screen"); }, 90)) << ReadAll(ErrPath());
    EXPECT_TRUE(ShowsScene(100, 80, 256, 192, 60)) << ReadAll(ErrPath());
    XDestroyWindow(m_display, host);
    XSync(m_display, False);
    EXPECT_EQ(0, guest.WaitExit(60)) << ReadAll(LogPath()) << ReadAll(ErrPath());
    EXPECT_TRUE(InStderr("went away")) << ReadAll(ErrPath());
    EXPECT_TRUE(InLog("Deleting resources completed"));
}

TEST_F(DesktopTest, RootSwitchDrawsOnTheRootWindowAndSigintEndsTheRun)
{
    const int w = DisplayWidth(m_display, 0), h = DisplayHeight(m_display, 0);
    Guest guest({"-root"});
    ASSERT_TRUE(WaitFor([] { return InLog("Deleting splash screen"); }, 90)) << ReadAll(ErrPath());
    EXPECT_TRUE(ShowsScene(0, 0, w, h, 60)) << LogTail() << ReadAll(ErrPath());
    guest.Signal(SIGINT);
    EXPECT_EQ(0, guest.WaitExit(90));
}

TEST_F(DesktopTest, AHostWindowThatDoesNotExistEndsTheRunWithALogLine)
{
    Guest guest({"--window-id", "0x3ffff01"});
    EXPECT_EQ(0, guest.WaitExit(90));
    EXPECT_TRUE(InStderr("host window 0x3ffff01 does not exist")) << ReadAll(ErrPath());
}

TEST_F(DesktopTest, ReloadMessageFromAnotherProcessReachesTheRunningPlayer)
{
    // The player in its own window, where moving the mouse does not end it
    // by default; the stored setting changes, the settings program's
    // message arrives, and from then on moving the mouse ends it.
    const int w = DisplayWidth(m_display, 0), h = DisplayHeight(m_display, 0);
    XTestFakeMotionEvent(m_display, 0, w / 2, h / 2, 0);
    XSync(m_display, False);
    Guest guest({});
    ASSERT_TRUE(WaitFor([] { return InLog("Deleting splash screen"); }, 90)) << ReadAll(ErrPath());
    const char* key = "Software\\Tarvexa\\Quillfern 3D Screensaver";
    ASSERT_EQ(S_OK, WriteRegistryString(HKEY_LOCAL_MACHINE, key, "DisableOnMouseActivate", "2: 0", false));
    for (int i = 0; i < 3; ++i) {
        XTestFakeMotionEvent(m_display, 0, w / 2 + 5 * (i + 1), h / 2 + 3 * (i + 1), 0);
        XSync(m_display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(guest.Running()) << "the new setting took effect without the message";

    HWND player = FindWindowA("Direct3D Window", nullptr);
    ASSERT_TRUE(player);
    ASSERT_TRUE(PostMessageA(player, RegisterWindowMessageA("TarvexaReloadRegInfoMessage"), 0, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < 10 && guest.Running(); ++i) {
        XTestFakeMotionEvent(m_display, 0, w / 2 - 5 * (i + 1), h / 2 - 3 * (i + 1), 0);
        XSync(m_display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(0, guest.WaitExit(30));
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
}

namespace {

Atom AtomOf(Display* d, const char* name) { return XInternAtom(d, name, False); }

std::vector<unsigned long> Property(Display* d, ::Window w, const char* name, Atom type)
{
    std::vector<unsigned long> out;
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, AtomOf(d, name), 0, 1024, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data && format == 32)
        out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    if (data)
        XFree(data);
    return out;
}

void SetAtoms(Display* d, ::Window w, const char* name, Atom type, const std::vector<unsigned long>& values)
{
    XChangeProperty(d, w, AtomOf(d, name), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
}

// Ends the children of a process whose program has this file name.
void EndChildrenNamed(pid_t parent, const std::string& name)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return;
    while (dirent* e = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        const std::string stat = ReadAll(std::string("/proc/") + e->d_name + "/stat");
        const size_t close = stat.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 ||
            ppid != parent)
            continue;
        const std::string cmdline = ReadAll(std::string("/proc/") + e->d_name + "/cmdline");
        const std::string program = cmdline.substr(0, cmdline.find('\0'));
        if (program.size() >= name.size() && program.compare(program.size() - name.size(), name.size(), name) == 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    closedir(proc);
}

// The tray menu's commands, as the menu posts them, from this process.
bool TrayCommand(WORD id)
{
    HWND player = FindWindowA("Direct3D Window", nullptr);
    return player && PostMessageA(player, WM_COMMAND, id, 0);
}

std::string AutostartFile() { return g_Home + "/config/autostart/quillfern-wallpaper.desktop"; }

}  // namespace

namespace {

// A stand-in for the notification area's watcher on the session bus: it
// takes the registration of the player's icon, and reads and clicks the
// icon's menu the way a panel does (com.canonical.dbusmenu).
class StandInWatcher {
public:
    StandInWatcher()
    {
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!m_bus)
            return;
        static const char* xml =
            "<node><interface name='org.kde.StatusNotifierWatcher'>"
            "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
            "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
            "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
            "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
            "<property name='ProtocolVersion' type='i' access='read'/>"
            "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
            "</interface></node>";
        m_info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {OnCall, OnGet, nullptr, {}};
        m_object = g_dbus_connection_register_object(m_bus, "/StatusNotifierWatcher", m_info->interfaces[0], &vtable,
                                                     this, nullptr, nullptr);
        GVariant* r = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (r)
            g_variant_unref(r);
    }
    ~StandInWatcher()
    {
        if (m_bus && m_object)
            g_dbus_connection_unregister_object(m_bus, m_object);
        if (m_info)
            g_dbus_node_info_unref(m_info);
        if (m_bus)
            g_object_unref(m_bus);
    }
    bool Ok() const { return m_bus != nullptr; }
    // Serves the bus until an icon registered.
    bool WaitForItem(double seconds)
    {
        return WaitFor([this] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return !m_service.empty();
        }, seconds);
    }
    struct Entry {
        int id;
        std::string label;
        bool enabled;
        int toggleState;  // -1: no check item
        bool separator;
    };
    // The menu's entries, top level, as the panel sees them.
    std::vector<Entry> Menu()
    {
        std::vector<Entry> out;
        GVariant* path = Call(m_itemPath, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
        if (!path)
            return out;
        GVariant* inner = nullptr;
        g_variant_get(path, "(v)", &inner);
        std::string menuPath = g_variant_get_string(inner, nullptr);
        g_variant_unref(inner);
        g_variant_unref(path);
        m_menuPath = menuPath;
        const char* none[] = {nullptr};
        GVariant* layout = Call(menuPath, "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii^as)", 0, -1, none));
        if (!layout)
            return out;
        guint revision = 0;
        GVariant* rootItem = nullptr;
        g_variant_get(layout, "(u@(ia{sv}av))", &revision, &rootItem);
        GVariant* children = g_variant_get_child_value(rootItem, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            Entry e{0, "", true, -1, false};
            GVariant* props = nullptr;
            g_variant_get(child, "(i@a{sv}av)", &e.id, &props, nullptr);
            GVariantDict dict;
            g_variant_dict_init(&dict, props);
            const char* text = nullptr;
            if (g_variant_dict_lookup(&dict, "label", "&s", &text))
                e.label = text;
            gboolean enabled = TRUE;
            if (g_variant_dict_lookup(&dict, "enabled", "b", &enabled))
                e.enabled = enabled;
            gint32 state = 0;
            if (g_variant_dict_lookup(&dict, "toggle-state", "i", &state))
                e.toggleState = state;
            const char* type = nullptr;
            if (g_variant_dict_lookup(&dict, "type", "&s", &type))
                e.separator = std::string(type) == "separator";
            g_variant_dict_clear(&dict);
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
            out.push_back(e);
        }
        g_variant_unref(children);
        g_variant_unref(rootItem);
        g_variant_unref(layout);
        return out;
    }
    // The icon's picture as the item names it (a theme name or a file).
    std::string IconName()
    {
        GVariant* r = Call(m_itemPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconName"));
        if (!r)
            return std::string();
        GVariant* inner = nullptr;
        g_variant_get(r, "(v)", &inner);
        std::string name = g_variant_get_string(inner, nullptr);
        g_variant_unref(inner);
        g_variant_unref(r);
        return name;
    }
    // A click on a menu entry, as the panel sends it.
    bool Click(int id)
    {
        GVariant* r = Call(m_menuPath, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        if (r)
            g_variant_unref(r);
        return r != nullptr;
    }

private:
    GVariant* Call(const std::string& path, const char* iface, const char* method, GVariant* args)
    {
        return g_dbus_connection_call_sync(m_bus, m_service.c_str(), path.c_str(), iface, method, args, nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    }
    static void OnCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* invocation, gpointer self)
    {
        auto* w = static_cast<StandInWatcher*>(self);
        if (std::string(method) == "RegisterStatusNotifierItem") {
            const char* item = nullptr;
            g_variant_get(params, "(&s)", &item);
            // Either a bus name (then the usual path) or a path on the sender.
            w->m_service = item[0] == '/' ? sender : item;
            w->m_itemPath = item[0] == '/' ? item : "/StatusNotifierItem";
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                           GError**, gpointer)
    {
        std::string p = property;
        if (p == "IsStatusNotifierHostRegistered")
            return g_variant_new_boolean(TRUE);
        if (p == "ProtocolVersion")
            return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
    }

    GDBusConnection* m_bus = nullptr;
    GDBusNodeInfo* m_info = nullptr;
    guint m_object = 0;
    std::string m_service, m_itemPath, m_menuPath;
};

}  // namespace

// A window manager that keeps desktop windows at the back, and a
// transparent window with the desktop icons, as GNOME's icons extension has.
TEST_F(DesktopTest, WallpaperWindowLiesBelowTheIconWindowAndFollowsTheTrayMenu)
{
    Display* d = m_display;
    ::Window root = DefaultRootWindow(d);
    SetAtoms(d, root, "_NET_SUPPORTED", XA_ATOM, {AtomOf(d, "_NET_WM_WINDOW_TYPE_DESKTOP")});
    XVisualInfo argb;
    ASSERT_TRUE(XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &argb));
    XSetWindowAttributes a{};
    a.colormap = XCreateColormap(d, root, argb.visual, AllocNone);
    a.background_pixel = 0;
    a.border_pixel = 0;
    ::Window icons = XCreateWindow(d, root, 0, 0, 120, 90, 0, 32, InputOutput, argb.visual,
                                   CWColormap | CWBackPixel | CWBorderPixel, &a);
    SetAtoms(d, icons, "_NET_WM_WINDOW_TYPE", XA_ATOM, {AtomOf(d, "_NET_WM_WINDOW_TYPE_DESKTOP")});
    XMapWindow(d, icons);
    SetAtoms(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, {icons});
    XSync(d, False);
    // The menu in German, read from the stand-in notification area.
    StandInWatcher watcher;
    ASSERT_TRUE(watcher.Ok()) << "no session bus (the test runs under dbus-run-session)";
    const char* key = "Software\\Tarvexa\\Quillfern 3D Screensaver";
    ASSERT_EQ(S_OK, WriteRegistryString(HKEY_LOCAL_MACHINE, key, "Language", "3: de", false));

    Guest guest({"/w"}, {}, true);
    ASSERT_TRUE(WaitFor([] { return InLog("Deleting splash screen"); }, 90)) << ReadAll(ErrPath());
    // The player's desktop window: its kind, its states, click-through, and
    // its place directly below the icon window.
    ::Window ours = 0;
    std::vector<::Window> order;
    ASSERT_TRUE(WaitFor([&] {
        ::Window r, parent, *kids = nullptr;
        unsigned n = 0;
        XQueryTree(d, root, &r, &parent, &kids, &n);
        order.assign(kids, kids + n);
        if (kids)
            XFree(kids);
        ours = 0;
        for (::Window w : order) {
            XWindowAttributes wa;
            auto type = Property(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
            if (w != icons && XGetWindowAttributes(d, w, &wa) && wa.map_state == IsViewable && !type.empty() &&
                type[0] == AtomOf(d, "_NET_WM_WINDOW_TYPE_DESKTOP"))
                ours = w;
        }
        return ours != 0;
    }, 20));
    auto states = Property(d, ours, "_NET_WM_STATE", XA_ATOM);
    for (const char* s : {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                          "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_NE(std::find(states.begin(), states.end(), AtomOf(d, s)), states.end()) << s;
    auto desktop = Property(d, ours, "_NET_WM_DESKTOP", XA_CARDINAL);  // Xlib widens 32-bit values to long
    ASSERT_EQ(desktop.size(), 1u);
    EXPECT_EQ(desktop[0] & 0xFFFFFFFFul, 0xFFFFFFFFul);
    int count = -1, ordering = 0;
    XRectangle* input = XShapeGetRectangles(d, ours, ShapeInput, &count, &ordering);
    if (input)
        XFree(input);
    EXPECT_EQ(count, 0);
    auto at = [&](::Window w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
    EXPECT_EQ(at(ours) + 1, at(icons));
    // The screen beside the icon window: the middle alone is not enough, as
    // two of the valley's cameras fill it with the dark water wheel.
    EXPECT_TRUE(ShowsScene(120, 0, 680, 600, 60)) << LogTail() << ReadAll(ErrPath());

    // The icon's menu: eight entries and five separators with their states.
    ASSERT_TRUE(watcher.WaitForItem(20)) << ReadAll(ErrPath());
    auto menu = watcher.Menu();
    std::vector<std::string> labels;
    for (auto& e : menu)
        labels.push_back(e.separator ? "-" : e.label);
    const std::vector<std::string> german = {"Start", "Stopp", "-", "Restart", "-", "Sounds aktivieren",
                                             "Musik aktivieren", "-", "Einstellungen...", "-",
                                             "Beim Systemstart ausf\xC3\xBChren", "-", "Exit"};
    ASSERT_EQ(labels, german);
    EXPECT_FALSE(menu[0].enabled);  // running: Start greyed
    EXPECT_TRUE(menu[1].enabled);
    EXPECT_EQ(menu[5].toggleState, 0);   // no sounds in the wallpaper by default
    EXPECT_EQ(menu[10].toggleState, 0);  // no start-up entry yet
    ASSERT_TRUE(watcher.Click(menu[5].id));
    EXPECT_TRUE(WaitFor([&] {
        auto m = watcher.Menu();
        return m.size() == 13 && m[5].toggleState == 1;
    }, 10));
    // The program's own icon, as a picture file.
    const std::string icon = watcher.IconName();
    EXPECT_EQ(0u, ReadAll(icon).rfind("\x89PNG", 0)) << icon;

    // "Settings..." starts the settings program of this build.
    ASSERT_TRUE(watcher.Click(menu[8].id));
    EXPECT_TRUE(WaitFor([] { return InLog("/settings/quillfern-screensaver\" /c ... succeeded"); }, 10))
        << ReadAll(LogPath());
    EndChildrenNamed(guest.Pid(), "quillfern-screensaver");

    // Stop (clicked in the panel) hides it and swaps the greyed entries;
    // Start shows it again; the start-up entry follows the menu.
    auto mapped = [&] {
        XWindowAttributes wa;
        return XGetWindowAttributes(d, ours, &wa) && wa.map_state == IsViewable;
    };
    ASSERT_TRUE(watcher.Click(menu[1].id));
    EXPECT_TRUE(WaitFor([&] { return !mapped(); }, 10));
    EXPECT_TRUE(WaitFor([&] {
        auto m = watcher.Menu();
        return m.size() == 13 && m[0].enabled && !m[1].enabled;
    }, 10));
    ASSERT_TRUE(TrayCommand(1002));
    EXPECT_TRUE(WaitFor(mapped, 10));
    EXPECT_TRUE(InLog("Start wallpaper: composition Disabled"));
    ASSERT_TRUE(TrayCommand(1006));
    EXPECT_TRUE(WaitFor([] { return ReadAll(AutostartFile()).find("Hidden=false") != std::string::npos; }, 10));
    const std::string entry = ReadAll(AutostartFile());
    EXPECT_NE(entry.find(std::string("Exec=\"") + QF_PLAYER_PATH + "\" /w\n"), std::string::npos) << entry;

    // A compositing manager arrives: the desktop window works as before, so
    // the wallpaper goes on drawing in its place below the icons.
    ::Window compositor = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, AtomOf(d, "_NET_WM_CM_S0"), compositor, CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(WaitFor([] { return InLog("WM_DWMCOMPOSITIONCHANGED"); }, 10));
    EXPECT_TRUE(WaitFor([] { return InLog("The wallpaper keeps drawing"); }, 10)) << ReadAll(LogPath());
    const auto before = GrabScreen(d, 200, 150, 400, 300);
    EXPECT_TRUE(WaitFor([&] { return GrabScreen(d, 200, 150, 400, 300) != before; }, 20)) << "no new frames";
    EXPECT_TRUE(mapped());
    EXPECT_FALSE(InLog("Wallpaper has been stopped."));

    EXPECT_TRUE(WaitFor([&] {
        auto m = watcher.Menu();
        return m.size() == 13 && m[10].toggleState == 1;
    }, 10));

    menu = watcher.Menu();
    ASSERT_EQ(menu.size(), 13u);
    ASSERT_TRUE(watcher.Click(menu[12].id));  // Exit
    EXPECT_EQ(0, guest.WaitExit(30));
    EXPECT_NE(ReadAll(AutostartFile()).find("Hidden=false"), std::string::npos);  // the end writes it again
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
    XDestroyWindow(d, compositor);
    XDestroyWindow(d, icons);
    XDeleteProperty(d, root, AtomOf(d, "_NET_SUPPORTED"));
    XDeleteProperty(d, root, AtomOf(d, "_NET_CLIENT_LIST_STACKING"));
    std::remove(AutostartFile().c_str());
    XSync(d, False);
}

// No window manager and no session bus: the frames become the root window's
// background, and the user's own choice of picture stops the wallpaper.
TEST_F(DesktopTest, WallpaperWithoutWindowManagerPaintsTheRootBackground)
{
    Display* d = m_display;
    ::Window root = DefaultRootWindow(d);
    XSetWindowBackground(d, root, 0x102030);
    XClearWindow(d, root);
    XSync(d, False);
    const int w = DisplayWidth(d, 0), h = DisplayHeight(d, 0);
    Guest guest({"/w"});
    ASSERT_TRUE(WaitFor([] { return InLog("Deleting splash screen"); }, 90)) << ReadAll(ErrPath());
    EXPECT_TRUE(ShowsScene(0, 0, w, h, 60)) << ReadAll(ErrPath());
    // This player has no session bus: no icon, a log line, and it runs on.
    EXPECT_TRUE(InStderr("no session bus")) << ReadAll(ErrPath());
    auto ours = Property(d, root, "_XROOTPMAP_ID", XA_PIXMAP);
    ASSERT_EQ(ours.size(), 1u);

    // The user picks a picture of their own: the wallpaper stops and leaves it.
    Pixmap picture = XCreatePixmap(d, root, 8, 8, DefaultDepth(d, 0));
    SetAtoms(d, root, "_XROOTPMAP_ID", XA_PIXMAP, {picture});
    XSync(d, False);
    EXPECT_TRUE(WaitFor([] { return InLog("Wallpaper has been stopped."); }, 10)) << ReadAll(LogPath());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Property(d, root, "_XROOTPMAP_ID", XA_PIXMAP), std::vector<unsigned long>{picture});

    ASSERT_TRUE(TrayCommand(1001));
    EXPECT_EQ(0, guest.WaitExit(30));
    EXPECT_EQ(Property(d, root, "_XROOTPMAP_ID", XA_PIXMAP), std::vector<unsigned long>{picture});
    XDeleteProperty(d, root, AtomOf(d, "_XROOTPMAP_ID"));
    XFreePixmap(d, picture);
    XSync(d, False);
}

namespace {

// A desktop program of the test (a window manager, a screensaver daemon),
// found on the PATH, with this test's home; ended at the end.
class DesktopProgram {
public:
    explicit DesktopProgram(const std::vector<std::string>& args)
    {
        std::vector<std::string> a = args;
        std::vector<char*> argv;
        for (auto& v : a)
            argv.push_back(&v[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = g_Home + "/" + args[0] + ".log";
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~DesktopProgram()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// Runs a command of a desktop program to its end; its exit code.
int RunCommand(const std::vector<std::string>& args)
{
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& v : a)
        argv.push_back(&v[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A mapped top-level window of the screen with this title (a dialog).
::Window FindTitled(Display* d, const std::string& title)
{
    ::Window found = 0;
    ::Window r, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &r, &parent, &kids, &n))
        return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a;
        char* name = nullptr;
        if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable && XFetchName(d, kids[i], &name) &&
            name && title == name)
            found = kids[i];
        if (name)
            XFree(name);
    }
    if (kids)
        XFree(kids);
    return found;
}

}  // namespace

// Xfce, MATE, Cinnamon, LXDE and Plasma draw their icons in an opaque
// desktop window: under a real window manager (openbox) the wallpaper lies
// directly above such a window, so it is seen, and below a normal window.
TEST_F(DesktopTest, WallpaperIsSeenAboveAnOpaqueIconWindowAndBelowNormalWindows)
{
    Display* d = m_display;
    ::Window root = DefaultRootWindow(d);
    DesktopProgram wm({"openbox", "--sm-disable"});
    ASSERT_TRUE(wm.Started()) << "openbox is missing (scripts/setup.sh)";
    ASSERT_TRUE(WaitFor([&] { return !Property(d, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty(); }, 20));
    // The manager takes over the root's events a moment after it says it
    // is there.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int w = DisplayWidth(d, 0), h = DisplayHeight(d, 0);
    // The icon window as such desktops make it: desktop type, opaque (24
    // bits), the whole screen in a flat colour.
    ::Window icons = XCreateSimpleWindow(d, root, 0, 0, w, h, 0, 0, 0x3366CC);
    SetAtoms(d, icons, "_NET_WM_WINDOW_TYPE", XA_ATOM, {AtomOf(d, "_NET_WM_WINDOW_TYPE_DESKTOP")});
    XMapWindow(d, icons);
    XSync(d, False);
    auto stacking = [&] { return Property(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW); };
    ASSERT_TRUE(WaitFor([&] {
        auto s = stacking();
        return std::find(s.begin(), s.end(), icons) != s.end();
    }, 10)) << ReadAll(g_Home + "/openbox.log");
    ASSERT_TRUE(WaitFor([&] { return GrabScreen(d, w / 2, h / 2, 1, 1) == std::vector<unsigned>{0x3366CC}; }, 10));

    Guest guest({"/w"});
    ASSERT_TRUE(WaitFor([] { return InLog("Deleting splash screen"); }, 90)) << ReadAll(ErrPath());
    EXPECT_TRUE(WaitFor([] { return InStderr("are drawn in an opaque window"); }, 10)) << ReadAll(ErrPath());
    // In the window manager's stacking: ours directly above the icon window.
    ::Window ours = 0;
    ASSERT_TRUE(WaitFor([&] {
        auto s = stacking();
        auto at = std::find(s.begin(), s.end(), icons);
        ours = (at != s.end() && at + 1 != s.end()) ? static_cast<::Window>(*(at + 1)) : 0;
        auto type = ours ? Property(d, ours, "_NET_WM_WINDOW_TYPE", XA_ATOM) : std::vector<unsigned long>();
        return !type.empty() && type[0] == AtomOf(d, "_NET_WM_WINDOW_TYPE_DESKTOP");
    }, 20)) << ReadAll(ErrPath());
    EXPECT_TRUE(ShowsScene(0, 0, w, h, 60)) << LogTail() << ReadAll(ErrPath());

    // A normal window stays above the wallpaper.
    ::Window normal = XCreateSimpleWindow(d, root, 50, 50, 200, 150, 0, 0, 0xCC3333);
    XMapWindow(d, normal);
    XSync(d, False);
    EXPECT_TRUE(WaitFor([&] {
        auto s = stacking();
        auto n = std::find(s.begin(), s.end(), normal), o = std::find(s.begin(), s.end(), ours);
        return n != s.end() && o < n;
    }, 10));
    // Where the window manager placed it, its own colour shows.
    EXPECT_TRUE(WaitFor([&] {
        int x = 0, y = 0;
        ::Window child;
        XTranslateCoordinates(d, normal, root, 0, 0, &x, &y, &child);
        auto p = GrabScreen(d, x + 90, y + 65, 20, 20);
        return !p.empty() && std::count(p.begin(), p.end(), 0xCC3333u) == 400;
    }, 10));

    guest.Signal(SIGTERM);
    EXPECT_EQ(0, guest.WaitExit(90));
    XDestroyWindow(d, normal);
    XDestroyWindow(d, icons);
    XSync(d, False);
}

// While XScreenSaver (the real daemon) shows its saver, the wallpaper
// presents no frame of the valley; when the saver ends, it draws again.
TEST_F(DesktopTest, NothingIsDrawnWhileXScreenSaverIsActive)
{
    Display* d = m_display;
    ::Window root = DefaultRootWindow(d);
    XSetWindowBackground(d, root, 0x102030);
    XClearWindow(d, root);
    XSync(d, False);
    DesktopProgram daemon({"xscreensaver", "-no-splash"});
    ASSERT_TRUE(daemon.Started()) << "xscreensaver is missing (scripts/setup.sh)";
    auto blanked = [&] {
        auto status = Property(d, root, "_SCREENSAVER_STATUS", XA_INTEGER);
        return !status.empty() && status[0] != 0;
    };
    ASSERT_TRUE(WaitFor([&] { return RunCommand({"xscreensaver-command", "-activate"}) == 0 && blanked(); }, 30))
        << ReadAll(g_Home + "/xscreensaver.log");

    Guest guest({"/w"});
    // Loaded (the memory summary closes the scene's load; the first frame
    // would follow it) and given time to present: no frame of the valley
    // reaches the background.
    ASSERT_TRUE(WaitFor([] { return InLog("Total video memory used"); }, 120)) << ReadAll(ErrPath());
    EXPECT_TRUE(WaitFor([] { return InStderr("XScreenSaver reports a screensaver"); }, 10)) << ReadAll(ErrPath());
    const int w = DisplayWidth(d, 0), h = DisplayHeight(d, 0);
    auto background = [&] {
        auto pm = Property(d, root, "_XROOTPMAP_ID", XA_PIXMAP);
        return pm.empty() ? std::vector<unsigned>() : GrabDrawable(d, static_cast<Pixmap>(pm[0]), 0, 0, w, h);
    };
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(LooksLikeScene(background(), w, h)) << "a frame was drawn while the saver showed";
    }
    EXPECT_FALSE(InLog("Deleting splash screen"));

    ASSERT_EQ(0, RunCommand({"xscreensaver-command", "-deactivate"}));
    EXPECT_TRUE(WaitFor([&] { return !blanked(); }, 10));
    EXPECT_TRUE(WaitFor([&] { return LooksLikeScene(background(), w, h); }, 60)) << ReadAll(ErrPath());
    EXPECT_TRUE(InStderr("no screensaver or lock screen any more"));
    ASSERT_TRUE(TrayCommand(1001));
    EXPECT_EQ(0, guest.WaitExit(30));
    XDeleteProperty(d, root, AtomOf(d, "_SCREENSAVER_STATUS"));
    XSync(d, False);
}

// A player that ends without its clean-up (killed, or crashed) leaves the
// root naming its freed background; the next start puts the user's picture
// back, so nothing keeps painting with the freed id.
TEST_F(DesktopTest, AKilledRootWallpaperLeavesNoFreedPictureBehind)
{
    Display* d = m_display;
    ::Window root = DefaultRootWindow(d);
    Pixmap picture = XCreatePixmap(d, root, 8, 8, DefaultDepth(d, 0));
    SetAtoms(d, root, "_XROOTPMAP_ID", XA_PIXMAP, {picture});
    XSync(d, False);
    unsigned long freed = 0;
    {
        Guest first({"/w"});
        ASSERT_TRUE(WaitFor([&] {
            auto pm = Property(d, root, "_XROOTPMAP_ID", XA_PIXMAP);
            freed = pm.empty() ? 0 : pm[0];
            return freed != 0 && freed != picture;
        }, 90)) << ReadAll(ErrPath());
        first.Signal(SIGKILL);
        first.WaitExit(30);
    }
    // The property still names the killed run's pixmap, which no longer exists.
    ASSERT_EQ(Property(d, root, "_XROOTPMAP_ID", XA_PIXMAP), std::vector<unsigned long>{freed});

    Guest second({"/w"});
    EXPECT_TRUE(WaitFor([] { return InStderr("no longer exists"); }, 90)) << ReadAll(ErrPath());
    ASSERT_TRUE(WaitFor([] { return InLog("Deleting splash screen"); }, 90)) << ReadAll(ErrPath());
    ASSERT_TRUE(TrayCommand(1001));
    EXPECT_EQ(0, second.WaitExit(30));
    EXPECT_EQ(Property(d, root, "_XROOTPMAP_ID", XA_PIXMAP), std::vector<unsigned long>{picture});
    XDeleteProperty(d, root, AtomOf(d, "_XROOTPMAP_ID"));
    XFreePixmap(d, picture);
    XSync(d, False);
}

// Without OpenGL 3.3 the device cannot be made: the user is told in a box
// (closed here as a user closes it) and the program ends with exit code 1.
TEST_F(DesktopTest, WithoutOpenGl33AMessageIsShownAndTheExitCodeIsNotZero)
{
    Guest player({}, {"MESA_GL_VERSION_OVERRIDE=3.0"});
    ::Window box = 0;
    ASSERT_TRUE(WaitFor([&] { return (box = FindTitled(m_display, "Error")) != 0; }, 60)) << ReadAll(ErrPath());
    EXPECT_TRUE(player.Running());
    EXPECT_TRUE(InStderr("has encountered a problem")) << ReadAll(ErrPath());
    EXPECT_TRUE(InLog("Error in src\\D3DApplication\\d3dapp, line")) << ReadAll(LogPath());
    // The close box, as the window manager sends it.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = box;
    e.xclient.message_type = AtomOf(m_display, "WM_PROTOCOLS");
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(AtomOf(m_display, "WM_DELETE_WINDOW"));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, box, False, NoEventMask, &e);
    XFlush(m_display);
    EXPECT_EQ(1, player.WaitExit(30)) << ReadAll(ErrPath());
}

int main(int argc, char** argv)
{
    g_Home = MakePlayerHome("qf_desktop_e2e");
    if (g_Home.empty())
        return 1;
    // The players of this run send no usage statistics: tests talk to no
    // server they did not start.
    WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Tarvexa", "DisableAnalytics", "", false);
    unsetenv("XSCREENSAVER_WINDOW");
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::system(("rm -rf '" + g_Home + "'").c_str());
    return result;
}
