// The real power sources: the X display's DPMS and screen saver extensions,
// the kernel's power supplies and processor clocks in sysfs, and logind on
// the system bus for suspending. Each answers "unknown" when its service is
// missing, and the callers skip what needs it.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <dbus/dbus.h>
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "qf_power_api.h"

namespace {

std::mutex g_Lock;
// When set, these replace the real sources in QfGetPowerSources.
QfPowerSources* g_Testing = nullptr;
// Root of every sysfs path read below, so tests can point it at a prepared tree.
std::string g_SysfsRoot = "/sys";

// Returns the first line, or an empty string when the file is missing or unreadable. Callers treat
// an empty string as absent.
std::string ReadLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// All X calls are serialized by m_Lock and share one display connection, which Open makes on first
// use.
class RealSources final : public QfPowerSources {
public:
    ~RealSources() override
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool GetIdleSeconds(double* seconds) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        Display* d = Open();
        int event = 0, error = 0;
        if (!d || !XScreenSaverQueryExtension(d, &event, &error))
            return false;
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        if (!info)
            return false;
        const bool ok = XScreenSaverQueryInfo(d, DefaultRootWindow(d), info) != 0;
        // The extension reports idle time in milliseconds; for example, 2500 becomes 2.5 seconds.
        if (ok)
            *seconds = info->idle / 1000.0;
        XFree(info);
        return ok;
    }
    bool GetMonitorOffTimeout(unsigned* seconds) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        Display* d = Open();
        int event = 0, error = 0;
        if (!d || !DPMSQueryExtension(d, &event, &error) || !DPMSCapable(d))
            return false;
        CARD16 standby = 0, suspend = 0, off = 0;
        CARD16 level = 0;
        BOOL enabled = False;
        if (!DPMSGetTimeouts(d, &standby, &suspend, &off) || !DPMSInfo(d, &level, &enabled))
            return false;
        // A disabled DPMS never switches the monitor off.
        *seconds = enabled ? off : 0;
        return true;
    }
    int GetMonitorState() override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        Display* d = Open();
        int event = 0, error = 0;
        if (!d || !DPMSQueryExtension(d, &event, &error) || !DPMSCapable(d))
            return -1;
        CARD16 level = 0;
        BOOL enabled = False;
        if (!DPMSInfo(d, &level, &enabled))
            return -1;
        // Returns 1 when DPMS is disabled or the mode is On. Standby, suspend and off all give 0.
        return (!enabled || level == DPMSModeOn) ? 1 : 0;
    }
    bool SetMonitorPower(bool on) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        Display* d = Open();
        int event = 0, error = 0;
        if (!d || !DPMSQueryExtension(d, &event, &error) || !DPMSCapable(d))
            return false;
        // DPMS is enabled first, since forcing a level takes effect only while DPMS is enabled.
        if (!on)
            DPMSEnable(d);
        const bool ok = DPMSForceLevel(d, on ? DPMSModeOn : DPMSModeOff) != 0;
        // Xlib buffers requests, so the flush sends the level change now.
        XFlush(d);
        return ok;
    }
    // Each desktop keeps its sleep settings in its own store; none is read
    // here, so the idle sleep is left to the desktop.
    bool GetSleepTimeouts(unsigned*, unsigned*) override { return false; }
    int GetOnBattery() override
    {
        // Mains supplies tell whether they are online; a machine without any
        // supply entry (a desktop in a VM) is unknown.
        const std::string folder = g_SysfsRoot + "/class/power_supply";
        DIR* dir = opendir(folder.c_str());
        if (!dir)
            return -1;
        bool mains = false, online = false, battery = false;
        while (dirent* e = readdir(dir)) {
            // Skips ".", ".." and hidden entries.
            if (e->d_name[0] == '.')
                continue;
            const std::string base = folder + "/" + e->d_name;
            const std::string type = ReadLine(base + "/type");
            if (type == "Mains") {
                mains = true;
                online = online || ReadLine(base + "/online") == "1";
            } else if (type == "Battery") {
                battery = true;
            }
        }
        closedir(dir);
        if (!mains)
            return -1;
        // Reports battery only when no mains supply is online and a battery exists. For example,
        // an unplugged laptop (mains, offline, battery) gives 1, and mains without a battery gives
        // 0.
        return (!online && battery) ? 1 : 0;
    }
    bool Suspend() override
    {
        DBusError err;
        dbus_error_init(&err);
        // Uses a private system bus connection, closed at the end of the call. Turning off
        // exit-on-disconnect keeps a lost bus from ending the process.
        DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
        if (!bus) {
            dbus_error_free(&err);
            return false;
        }
        dbus_connection_set_exit_on_disconnect(bus, FALSE);
        DBusMessage* call = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                         "org.freedesktop.login1.Manager", "Suspend");
        // A FALSE interactive flag tells logind not to prompt for authorization.
        dbus_bool_t interactive = FALSE;
        bool ok = false;
        if (call && dbus_message_append_args(call, DBUS_TYPE_BOOLEAN, &interactive, DBUS_TYPE_INVALID)) {
            // Waits up to 5000 ms. Any reply counts as success; an error reply or timeout leaves
            // reply null.
            DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 5000, &err);
            ok = reply != nullptr;
            if (reply)
                dbus_message_unref(reply);
        }
        if (call)
            dbus_message_unref(call);
        dbus_error_free(&err);
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
        return ok;
    }
    std::vector<std::pair<unsigned, unsigned>> GetProcessorClocks() override
    {
        std::vector<std::pair<unsigned, unsigned>> clocks;
        // cpufreq counts in kHz.
        for (unsigned cpu = 0; cpu < 4096; ++cpu) {
            const std::string base = g_SysfsRoot + "/devices/system/cpu/cpu" + std::to_string(cpu);
            const std::string current = ReadLine(base + "/cpufreq/scaling_cur_freq");
            if (current.empty())
                break;
            const unsigned long cur = std::strtoul(current.c_str(), nullptr, 10) / 1000;
            const unsigned long max = std::strtoul(ReadLine(base + "/cpufreq/cpuinfo_max_freq").c_str(), nullptr, 10) / 1000;
            clocks.emplace_back(static_cast<unsigned>(cur), static_cast<unsigned>(max ? max : cur));
        }
        // The /proc/cpuinfo fallback runs only with the real root, so a test tree with no cpufreq
        // entries yields an empty list.
        if (!clocks.empty() || g_SysfsRoot != "/sys")
            return clocks;
        // Without cpufreq (virtual machines) the kernel still tells each
        // processor's clock; the maximum is not known beyond it.
        std::ifstream in("/proc/cpuinfo");
        std::string line;
        while (std::getline(in, line) && clocks.size() < 4096) {
            if (line.compare(0, 7, "cpu MHz") != 0)
                continue;
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            // Rounds to the nearest MHz; for example, " 2394.456" gives 2394.
            const unsigned mhz = static_cast<unsigned>(std::strtod(line.c_str() + colon + 1, nullptr) + 0.5);
            clocks.emplace_back(mhz, mhz);
        }
        return clocks;
    }

private:
    // Tries only once. A missing DISPLAY or a failed open stays null for the life of the process.
    // Callers hold m_Lock.
    Display* Open()
    {
        if (!m_tried) {
            m_tried = true;
            const char* name = std::getenv("DISPLAY");
            if (name && *name)
                m_display = XOpenDisplay(name);
        }
        return m_display;
    }
    std::mutex m_Lock;
    Display* m_display = nullptr;
    bool m_tried = false;
};

RealSources& Real()
{
    // Allocated once and never deleted, so it stays valid for calls made during exit.
    static RealSources* real = new RealSources();
    return *real;
}

}  // namespace

QfPowerSources* QfGetPowerSources()
{
    std::lock_guard<std::mutex> lock(g_Lock);
    // Test sources, when set, take precedence over the real ones.
    return g_Testing ? g_Testing : &Real();
}

void QfSetPowerSourcesForTesting(QfPowerSources* sources)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    g_Testing = sources;
}

void QfSetPowerSysfsRootForTesting(const char* root)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    // A null root restores "/sys".
    g_SysfsRoot = root ? root : "/sys";
}

bool QfSetMonitorPower(bool on) { return QfGetPowerSources()->SetMonitorPower(on); }
