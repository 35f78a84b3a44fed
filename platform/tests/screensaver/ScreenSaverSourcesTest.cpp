// The real sources of "another screensaver or lock screen shows", each
// driven the way its owner drives it: XScreenSaver's root property, the X
// server's own saver, a desktop's screensaver service answering GetActive on
// the session bus, and logind's LockedHint on the system bus.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gio/gio.h>
#include <qf_power_api.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Stand-ins for a screensaver service and logind, served on a thread of
// their own (the sources' calls block the test's thread).
class StandIns {
public:
    std::atomic<bool> screensaverActive{false}, locked{false};

    // Read on the service thread at the moment each call arrives, so the test can flip them
    // between queries without restarting anything; they are atomic because two threads touch them.
    StandIns()
    {
        // The lambda captures this local by reference, which holds up because the constructor does
        // not return before Serve sets it, and Serve never touches it again after that.
        std::atomic<bool> up{false};
        m_thread = std::thread([this, &up] { Serve(up); });
        // Returns only once Serve has connected, registered both objects and requested both names,
        // so the first query after construction already finds the services.
        while (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~StandIns()
    {
        // Setting the flag alone would leave Serve blocked inside g_main_context_iteration; the
        // wakeup makes that call return, the loop then sees m_stop, and Serve tears down before
        // join.
        m_stop = true;
        if (m_context)
            g_main_context_wakeup(m_context);
        m_thread.join();
    }
    // True only when both objects were registered and both name requests got a reply; it stays
    // false when the session bus address is unset.
    bool Ok() const { return m_ok; }

private:
    void Serve(std::atomic<bool>& up)
    {
        m_context = g_main_context_new();
        // Pushing the new context as thread default before connecting and registering makes GDBus
        // deliver this connection's method and property callbacks on this thread's loop, not on
        // the blocked test thread.
        g_main_context_push_thread_default(m_context);
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // A connection of its own, opened on the address the test runs under; without the variable
        // it is null, nothing is served and Ok stays false.
        GDBusConnection* bus =
            address ? g_dbus_connection_new_for_address_sync(
                          address,
                          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                          nullptr, nullptr, nullptr)
                    : nullptr;
        GDBusNodeInfo* saver = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.ScreenSaver'><method name='GetActive'>"
            "<arg type='b' direction='out'/></method></interface></node>",
            nullptr);
        GDBusNodeInfo* session = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.login1.Session'>"
            "<property name='LockedHint' type='b' access='read'/></interface></node>",
            nullptr);
        // The screensaver object only answers method calls and the session object only answers
        // property reads; neither accepts property writes.
        static const GDBusInterfaceVTable saverTable = {OnCall, nullptr, nullptr, {}};
        static const GDBusInterfaceVTable sessionTable = {nullptr, OnGet, nullptr, {}};
        if (bus) {
            // Both objects share one connection, so this single process answers both for the
            // screensaver service and for logind's session path.
            m_ok = g_dbus_connection_register_object(bus, "/org/freedesktop/ScreenSaver", saver->interfaces[0],
                                                     &saverTable, this, nullptr, nullptr) != 0 &&
                   g_dbus_connection_register_object(bus, "/org/freedesktop/login1/session/auto",
                                                     session->interfaces[0], &sessionTable, this, nullptr,
                                                     nullptr) != 0;
            // Owns both well-known names so that sources calling by name reach this process.
            for (const char* name : {"org.freedesktop.ScreenSaver", "org.freedesktop.login1"}) {
                GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "RequestName",
                                                          g_variant_new("(su)", name, 4u), nullptr,
                                                          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
                // A request counts as done when any reply arrives; the result code inside the
                // reply is not read.
                m_ok = m_ok && r;
                if (r)
                    g_variant_unref(r);
            }
        }
        up = true;
        // Each iteration blocks until a call or the destructor's wakeup arrives; m_stop is checked
        // between iterations.
        while (!m_stop)
            g_main_context_iteration(m_context, TRUE);
        if (bus)
            g_object_unref(bus);
        g_dbus_node_info_unref(saver);
        g_dbus_node_info_unref(session);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                       GDBusMethodInvocation* invocation, gpointer self)
    {
        // Reads the atomic at call time, so every GetActive sees whatever value the test set last.
        const bool active = static_cast<StandIns*>(self)->screensaverActive;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", active));
    }
    static GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                           gpointer self)
    {
        // Every property read on the session object gets the current lock flag.
        return g_variant_new_boolean(static_cast<StandIns*>(self)->locked);
    }

    std::thread m_thread;
    GMainContext* m_context = nullptr;
    std::atomic<bool> m_stop{false};
    bool m_ok = false;
};

}  // namespace

TEST(ScreenSaverSources, EachSourceSeesItsOwnersScreensaverAndItsEnd)
{
    // The private bus plays the system bus as well, for logind.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(address) << "runs under dbus-run-session";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address, 1);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d) << "runs under Xvfb";
    ::Window root = DefaultRootWindow(d);

    // Takes ownership of each source the factory returns, so all of them are deleted when the test
    // ends, including when an ASSERT below returns early.
    std::vector<std::unique_ptr<QfScreenSaverSource>> owned;
    std::vector<QfScreenSaverSource*> sources = QfMakeRealScreenSaverSources();
    for (QfScreenSaverSource* s : sources)
        owned.emplace_back(s);
    // Checked before indexing; the roles bound below rely on the factory's order: X server,
    // XScreenSaver, session service, logind.
    ASSERT_EQ(4u, sources.size());
    QfScreenSaverSource& x11 = *sources[0];
    QfScreenSaverSource& xscreensaver = *sources[1];
    QfScreenSaverSource& session = *sources[2];
    QfScreenSaverSource& logind = *sources[3];
    QfSetScreenSaverSourcesForTesting(&sources, 0);

    // Nothing runs: the X server answers "off", the others cannot tell.
    EXPECT_EQ(0, x11.GetActive());
    EXPECT_EQ(-1, xscreensaver.GetActive());
    EXPECT_EQ(-1, session.GetActive());
    EXPECT_EQ(-1, logind.GetActive());
    EXPECT_FALSE(QfIsOtherScreenSaverActive());

    // XScreenSaver blanks (BLANK in the first field), then stops.
    long status[3] = {static_cast<long>(XInternAtom(d, "BLANK", False)), 1700000000, 0};
    Atom property = XInternAtom(d, "_SCREENSAVER_STATUS", False);
    // With format 32, Xlib reads the data as an array of long, which is why status is declared
    // long.
    XChangeProperty(d, root, property, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<unsigned char*>(status), 3);
    // Makes the server apply the change before the source is asked, so its read sees the new
    // property.
    XSync(d, False);
    EXPECT_EQ(1, xscreensaver.GetActive());
    // The combined check turns true when a single source reports 1.
    EXPECT_TRUE(QfIsOtherScreenSaverActive());
    // With the property still present but its first field no longer BLANK, the source answers 0
    // rather than the -1 it gives for no property.
    status[0] = 0;
    XChangeProperty(d, root, property, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<unsigned char*>(status), 3);
    XSync(d, False);
    EXPECT_EQ(0, xscreensaver.GetActive());
    EXPECT_FALSE(QfIsOtherScreenSaverActive());

    // The X server's own saver.
    XForceScreenSaver(d, ScreenSaverActive);
    XSync(d, False);
    EXPECT_EQ(1, x11.GetActive());
    XForceScreenSaver(d, ScreenSaverReset);
    XSync(d, False);
    EXPECT_EQ(0, x11.GetActive());

    // A desktop's screensaver service and logind's lock hint.
    {
        // Lives only for this block, so its connection closes before the source list is reset
        // below.
        StandIns services;
        ASSERT_TRUE(services.Ok());
        // With the services present, the two D-Bus sources answer 0 where they answered -1 before.
        EXPECT_EQ(0, session.GetActive());
        EXPECT_EQ(0, logind.GetActive());
        EXPECT_FALSE(QfIsOtherScreenSaverActive());
        services.screensaverActive = true;
        EXPECT_EQ(1, session.GetActive());
        EXPECT_TRUE(QfIsOtherScreenSaverActive());
        services.screensaverActive = false;
        services.locked = true;
        // Back to 0 on the very next call, showing that the source asks the service each time.
        EXPECT_EQ(0, session.GetActive());
        EXPECT_EQ(1, logind.GetActive());
        EXPECT_TRUE(QfIsOtherScreenSaverActive());
        services.locked = false;
        EXPECT_FALSE(QfIsOtherScreenSaverActive());
    }
    // Uninstalls the list before `owned` deletes the sources it points to.
    QfSetScreenSaverSourcesForTesting(nullptr);
    // Leaves the root window with no saver status for whatever runs next.
    XDeleteProperty(d, root, property);
    XCloseDisplay(d);
}
