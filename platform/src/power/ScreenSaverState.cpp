// Whether another screensaver or a lock screen covers the display, from every
// place a Linux desktop tells it: the X server's screen saver, the
// XScreenSaver daemon's status property, the desktops' screensaver services
// on the session bus, and logind's lock hint for this session. The answer
// is kept for a second, so the frame loop may ask on every pass; each bus
// call is bounded by a short timeout, so a service that hangs costs a frame,
// not the run.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <dbus/dbus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qf_power_api.h"

namespace {

const int kCallTimeoutMs = 250;
// A bus that could not be reached is tried again after this long.
const std::chrono::seconds kReconnectAfter(30);

Display* OpenDisplayOfEnvironment()
{
    const char* name = std::getenv("DISPLAY");
    return (name && *name) ? XOpenDisplay(name) : nullptr;
}

// The X server's own screen saver (the MIT-SCREEN-SAVER extension): on while
// the server blanks the screen or another client drew its saver there.
class XServerSaver final : public QfScreenSaverSource {
public:
    ~XServerSaver() override
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    const char* Name() const override { return "the X server's screen saver"; }
    int GetActive() override
    {
        if (!m_tried) {
            m_tried = true;
            m_display = OpenDisplayOfEnvironment();
            int event = 0, error = 0;
            m_present = m_display && XScreenSaverQueryExtension(m_display, &event, &error);
        }
        if (!m_present)
            return -1;
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        if (!info)
            return -1;
        int result = -1;
        if (XScreenSaverQueryInfo(m_display, DefaultRootWindow(m_display), info))
            result = info->state == ScreenSaverOn ? 1 : 0;
        XFree(info);
        return result;
    }

private:
    Display* m_display = nullptr;
    bool m_tried = false, m_present = false;
};

// The XScreenSaver daemon: its root property _SCREENSAVER_STATUS starts with
// the atom BLANK or LOCK while it shows, with 0 otherwise.
class XScreenSaverStatus final : public QfScreenSaverSource {
public:
    ~XScreenSaverStatus() override
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    const char* Name() const override { return "XScreenSaver"; }
    int GetActive() override
    {
        if (!m_tried) {
            m_tried = true;
            m_display = OpenDisplayOfEnvironment();
            if (m_display)
                m_status = XInternAtom(m_display, "_SCREENSAVER_STATUS", False);
        }
        if (!m_display)
            return -1;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        int result = -1;  // no daemon has set it
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), m_status, 0, 3, False, XA_INTEGER, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 32 && count >= 1)
            result = reinterpret_cast<unsigned long*>(data)[0] != 0 ? 1 : 0;
        if (data)
            XFree(data);
        return result;
    }

private:
    Display* m_display = nullptr;
    Atom m_status = 0;
    bool m_tried = false;
};

// A private connection to one bus, made on first use and made again when it
// broke (after a pause, so a missing bus is not dialled on every poll).
class Bus {
public:
    explicit Bus(DBusBusType type) : m_type(type) {}
    ~Bus() { Drop(); }
    DBusConnection* Get()
    {
        if (m_connection && !dbus_connection_get_is_connected(m_connection))
            Drop();
        if (m_connection)
            return m_connection;
        const auto now = std::chrono::steady_clock::now();
        if (m_triedOnce && now - m_lastTry < kReconnectAfter)
            return nullptr;
        m_triedOnce = true;
        m_lastTry = now;
        if (!Known())
            return nullptr;
        DBusError err;
        dbus_error_init(&err);
        m_connection = dbus_bus_get_private(m_type, &err);
        dbus_error_free(&err);
        if (m_connection)
            dbus_connection_set_exit_on_disconnect(m_connection, FALSE);
        return m_connection;
    }
    // A method call with its reply, or null (no reply within the timeout,
    // an error reply, or no bus).
    DBusMessage* Call(DBusMessage* call)
    {
        DBusConnection* c = Get();
        if (!c || !call)
            return nullptr;
        DBusError err;
        dbus_error_init(&err);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, call, kCallTimeoutMs, &err);
        dbus_error_free(&err);
        return reply;
    }
    bool HasOwner(const char* name)
    {
        DBusMessage* call = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus", "NameHasOwner");
        if (!call)
            return false;
        dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        DBusMessage* reply = Call(call);
        dbus_message_unref(call);
        dbus_bool_t owned = FALSE;
        if (reply) {
            DBusError err;
            dbus_error_init(&err);
            if (!dbus_message_get_args(reply, &err, DBUS_TYPE_BOOLEAN, &owned, DBUS_TYPE_INVALID))
                owned = FALSE;
            dbus_error_free(&err);
            dbus_message_unref(reply);
        }
        return owned != FALSE;
    }

private:
    // Only a bus that exists is dialled: libdbus would otherwise start a
    // session bus of its own for this process.
    bool Known() const
    {
        if (m_type == DBUS_BUS_SYSTEM)
            return true;
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (address && *address)
            return true;
        const char* run = std::getenv("XDG_RUNTIME_DIR");
        return run && *run && access((std::string(run) + "/bus").c_str(), F_OK) == 0;
    }
    void Drop()
    {
        if (m_connection) {
            dbus_connection_close(m_connection);
            dbus_connection_unref(m_connection);
            m_connection = nullptr;
        }
    }
    DBusBusType m_type;
    DBusConnection* m_connection = nullptr;
    bool m_triedOnce = false;
    std::chrono::steady_clock::time_point m_lastTry;
};

bool ReadBoolean(DBusMessageIter* it, bool* value)
{
    // A property comes in a variant; a method's result as it is.
    DBusMessageIter inner;
    if (dbus_message_iter_get_arg_type(it) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(it, &inner);
        it = &inner;
    }
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_BOOLEAN)
        return false;
    dbus_bool_t b = FALSE;
    dbus_message_iter_get_basic(it, &b);
    *value = b != FALSE;
    return true;
}

// The desktops' screensaver services on the session bus (KDE and others
// offer the freedesktop name; GNOME, MATE, Cinnamon and Xfce their own). Only a
// service that runs is asked: a call to a name that is merely activatable
// would start it.
class SessionBusSaver final : public QfScreenSaverSource {
public:
    const char* Name() const override { return "the session's screensaver service"; }
    int GetActive() override
    {
        static const struct {
            const char* name;
            const char* path;
        } kServices[] = {
            {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
            {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
            {"org.mate.ScreenSaver", "/org/mate/ScreenSaver"},
            {"org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver"},
            {"org.xfce.ScreenSaver", "/org/xfce/ScreenSaver"},
        };
        int result = -1;
        if (!m_bus.Get())
            return -1;
        for (const auto& s : kServices) {
            if (!m_bus.HasOwner(s.name))
                continue;
            DBusMessage* call = dbus_message_new_method_call(s.name, s.path, s.name, "GetActive");
            DBusMessage* reply = m_bus.Call(call);
            if (call)
                dbus_message_unref(call);
            if (!reply)
                continue;
            DBusMessageIter it;
            bool active = false;
            if (dbus_message_iter_init(reply, &it) && ReadBoolean(&it, &active))
                result = active ? 1 : (result < 0 ? 0 : result);
            dbus_message_unref(reply);
            if (result == 1)
                break;
        }
        return result;
    }

private:
    Bus m_bus{DBUS_BUS_SESSION};
};

// logind's LockedHint of this process's session: set by the desktop's lock
// screen (and by lockers that follow logind's Lock request).
class LogindLock final : public QfScreenSaverSource {
public:
    const char* Name() const override { return "logind's session lock"; }
    int GetActive() override
    {
        if (!m_bus.Get())
            return -1;
        DBusMessage* call = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                                                         "org.freedesktop.DBus.Properties", "Get");
        if (!call)
            return -1;
        const char* iface = "org.freedesktop.login1.Session";
        const char* property = "LockedHint";
        dbus_message_append_args(call, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
        DBusMessage* reply = m_bus.Call(call);
        dbus_message_unref(call);
        if (!reply)
            return -1;
        DBusMessageIter it;
        bool locked = false;
        const bool ok = dbus_message_iter_init(reply, &it) && ReadBoolean(&it, &locked);
        dbus_message_unref(reply);
        return ok ? (locked ? 1 : 0) : -1;
    }

private:
    Bus m_bus{DBUS_BUS_SYSTEM};
};

struct State {
    std::mutex lock;
    const std::vector<QfScreenSaverSource*>* testing = nullptr;
    std::vector<std::unique_ptr<QfScreenSaverSource>> real;
    bool realMade = false;
    std::chrono::milliseconds interval{1000};
    bool known = false;
    bool active = false;
    std::chrono::steady_clock::time_point asked;
};

State& GetState()
{
    static State* state = new State();  // asked until the very end of the process
    return *state;
}

}  // namespace

std::vector<QfScreenSaverSource*> QfMakeRealScreenSaverSources()
{
    return {new XServerSaver(), new XScreenSaverStatus(), new SessionBusSaver(), new LogindLock()};
}

bool QfIsOtherScreenSaverActive()
{
    State& s = GetState();
    std::lock_guard<std::mutex> g(s.lock);
    const auto now = std::chrono::steady_clock::now();
    if (s.known && now - s.asked < s.interval)
        return s.active;
    if (!s.testing && !s.realMade) {
        s.realMade = true;
        for (QfScreenSaverSource* source : QfMakeRealScreenSaverSources())
            s.real.emplace_back(source);
    }
    std::vector<QfScreenSaverSource*> sources;
    if (s.testing)
        sources = *s.testing;
    else
        for (auto& r : s.real)
            sources.push_back(r.get());
    const char* by = nullptr;
    for (QfScreenSaverSource* source : sources) {
        if (source && source->GetActive() == 1) {
            by = source->Name();
            break;
        }
    }
    const bool active = by != nullptr;
    if (s.known && active != s.active) {
        if (active)
            std::fprintf(stderr, "screensaver: %s reports a screensaver or lock screen\n", by);
        else
            std::fprintf(stderr, "screensaver: no screensaver or lock screen any more\n");
    } else if (!s.known && active) {
        std::fprintf(stderr, "screensaver: %s reports a screensaver or lock screen\n", by);
    }
    s.known = true;
    s.active = active;
    s.asked = std::chrono::steady_clock::now();
    return active;
}

void QfSetScreenSaverSourcesForTesting(const std::vector<QfScreenSaverSource*>* sources, unsigned intervalMs)
{
    State& s = GetState();
    std::lock_guard<std::mutex> g(s.lock);
    s.testing = sources;
    s.interval = std::chrono::milliseconds(sources ? intervalMs : 1000);
    s.known = false;
}
