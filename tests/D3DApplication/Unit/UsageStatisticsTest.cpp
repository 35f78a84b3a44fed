// Usage statistics against an HTTP server on 127.0.0.1: the hits' bodies and
// headers, the start, heartbeat and end of a run, the registry switch and
// client id, the settings, and servers that hang, refuse or talk nonsense.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Engine/D3DApplication.h"
#include "Engine/Log.h"
#include "Engine/PatternMatch.h"
#include "Engine/SystemUtils.h"
#include "Engine/Timer.h"
#include "Engine/UsageStatistics.h"
#include "LocalServer.h"

namespace {

// Registry key under HKEY_LOCAL_MACHINE that holds the switch, the endpoint, the tracking id and
// the client id.
const char kMakerKey[] = "Software\\Tarvexa";

// kOk answers each request, kHang reads and never answers, and kGarbage sends bytes that are not
// HTTP without reading anything.
enum class Mode { kOk, kHang, kGarbage };

// A loopback HTTP server whose handler may run while the test thread reads the results, so heads
// and bodies are only touched under m.
struct HttpPeer {
    // server is declared last, so it is built after, and destroyed before, the mutex and vectors
    // its handler uses.
    explicit HttpPeer(Mode mode = Mode::kOk)
        : server([this, mode](LocalServer::Connection& c) { Talk(c, mode); })
    {
    }
    void Talk(LocalServer::Connection& c, Mode mode)
    {
        if (mode == Mode::kHang) {
            // Reads the request and never answers; gives up after 2 s.
            c.ReadUntil("never", 2000);
            // A hanging connection records nothing, so it never counts as a hit.
            return;
        }
        if (mode == Mode::kGarbage) {
            c.Send("\x01\x02 not http at all\r\n\r\n");
            return;
        }
        // An empty head means the client closed without sending a request.
        const std::string head = c.ReadUntil("\r\n\r\n");
        if (head.empty())
            return;
        // The offset 16 is the length of "Content-Length: ". stoul stops at the following "\r",
        // and a missing header leaves length 0 and an empty body.
        size_t length = 0;
        const size_t at = head.find("Content-Length: ");
        if (at != std::string::npos)
            length = std::stoul(head.substr(at + 16));
        const std::string body = c.ReadBytes(length);
        // The reply goes out before the hit is stored, so Bodies counts only answered requests.
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        std::lock_guard<std::mutex> lock(m);
        heads.push_back(head);
        bodies.push_back(body);
    }
    // Waits (bounded) until n hits arrived; returns the bodies.
    std::vector<std::string> Bodies(size_t n)
    {
        // Polls up to 500 × 20 ms, about 10 s. On timeout it returns the shorter list, which is
        // why callers assert the size.
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> lock(m);
                if (bodies.size() >= n)
                    return bodies;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::lock_guard<std::mutex> lock(m);
        return bodies;
    }
    std::mutex m;
    std::vector<std::string> heads, bodies;
    LocalServer server;
};

// Points a client at the loopback server with path "collect" and a fixed tracking id.
UsageStatisticsSettings Local(int port)
{
    UsageStatisticsSettings s;
    s.host = "127.0.0.1";
    s.port = static_cast<INTERNET_PORT>(port);
    s.object = "collect";
    s.trackingId = "XK-20795318-3";
    return s;
}

// A fixed client id lets the expected bodies be spelled out exactly.
const char kCid[] = "01234567-89AB-CDEF-0123-456789ABCDEF";

// "Quill fern" contains a space, and the hits of a run show it as "Quill_fern".
class App : public CD3DApplication {
public:
    App() : CD3DApplication("") {}
    std::string GetApplicationName() override { return "Quill fern"; }
    std::string GetBuildHash() override { return "QF3D_1"; }
    std::string GetLanguageCode() override { return "en"; }
};

}  // namespace

TEST(UsageStatistics, HitsArriveAsThePartsOfTheirText)
{
    HttpPeer peer;
    {
        // Leaving this block destroys ga, which sends the third hit, the end event with sc=end.
        GoogleAnalytics ga(kCid, Local(peer.server.Port()));
        ga.SetScreenResolution("1920x1080");
        ga.SetUserLanguage("en");
        ga.SetApplicationVersion("1");
        ga.SetApplicationName("Quillfern");
        ga.SetCustomDimension(1, "10.0");
        ga.SetCustomDimension(3, "False");
        ga.SetCustomDimension(4, "1");
        ga.SetSessionControl(true);
        ga.SendScreenView("Quillfern/Screensaver");
        ga.SendEvent("supportSession");
    }
    const std::vector<std::string> bodies = peer.Bodies(3);
    ASSERT_EQ(3u, bodies.size());
    const std::string base = std::string("v=1&tid=XK-20795318-3&ds=app&cid=") + kCid;
    // Custom dimensions and sc=start ride only on the first screen view. Resolution, language,
    // version and name follow the hit-specific fields in every body.
    EXPECT_EQ(base + "&t=screenview&cd=Quillfern/Screensaver&sr=1920x1080&ul=en&av=1&an=Quillfern&cd1=10.0"
                     "&cd3=False&cd4=1&sc=start",
              bodies[0]);
    EXPECT_EQ(base + "&t=event&ec=general&ea=supportSession&sr=1920x1080&ul=en&av=1&an=Quillfern", bodies[1]);
    EXPECT_EQ(base + "&t=event&ec=general&ea=end&sr=1920x1080&ul=en&av=1&an=Quillfern&sc=end", bodies[2]);
    const std::string head = peer.heads[0];
    EXPECT_EQ(0u, head.find("POST /collect HTTP/1.1\r\n")) << head;
    for (const char* h : {"\r\nAccept-Encoding:gzip, deflate\r\n", "\r\nContent-Type: text/plain; charset=UTF-8\r\n",
                          "\r\nReferer: Application\r\n"})
        EXPECT_NE(std::string::npos, head.find(h)) << h << head;
    // The header checks run on the first request only, and it must carry no User-Agent line.
    EXPECT_EQ(std::string::npos, head.find("User-Agent")) << head;
}

TEST(UsageStatistics, StartHeartbeatAndEndOfARun)
{
    HttpPeer peer;
    // An endpoint, a tracking id and a stored client id together let the application send.
    WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "AnalyticsEndpoint",
                        "http://127.0.0.1:" + std::to_string(peer.server.Port()) + "/collect", true);
    WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "AnalyticsTrackingId", "XK-20795318-3", true);
    WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "ClientGuid", kCid, true);
    const size_t mark = g_Log.GetText().size();
    {
        App app;
        app.m_PresentParams.BackBufferWidth = 800;
        app.m_PresentParams.BackBufferHeight = 600;
        // Two monitors show up as cd4=2, and the 800×600 back buffer as sr=800x600.
        app.m_dwMonitorCount = 2;
        app.m_pAppTimer->SetTime(0.0f);
        // Start sends the first screen view, with the dimensions and sc=start. cd1 is "Unknown",
        // the value GetWindowsVersionNumber gives on this system.
        app.StartUsageStatistics();
        EXPECT_EQ("Quill_fern/Screensaver", app.m_strUsageScreenName);
        // Not above 300 s: nothing; above: the keep-alive; after a stall
        // of more than 1800 s: the screen view again.
        app.m_pAppTimer->SetTime(299.0f);
        // Trace: at 299 s nothing is sent. At 301 s the first call sends the keep-alive and the
        // second sends nothing more. At 2200 s, 1899 s after the last hit, only the bare screen
        // view goes out. Destruction then sends the end event, giving 4 bodies.
        app.UpdateUsageHeartbeat();
        app.m_pAppTimer->SetTime(301.0f);
        app.UpdateUsageHeartbeat();
        app.UpdateUsageHeartbeat();
        app.m_pAppTimer->SetTime(2200.0f);
        app.UpdateUsageHeartbeat();
    }
    const std::vector<std::string> bodies = peer.Bodies(4);
    ASSERT_EQ(4u, bodies.size());
    const std::string base = std::string("v=1&tid=XK-20795318-3&ds=app&cid=") + kCid;
    const std::string common = "&sr=800x600&ul=en&av=1&an=Quill_fern";
    EXPECT_EQ(base + "&t=screenview&cd=Quill_fern/Screensaver" + common + "&cd1=Unknown&cd3=False&cd4=2&sc=start",
              bodies[0]);
    EXPECT_EQ(base + "&t=event&ec=general&ea=supportSession" + common, bodies[1]);
    EXPECT_EQ(base + "&t=screenview&cd=Quill_fern/Screensaver" + common, bodies[2]);
    EXPECT_EQ(base + "&t=event&ec=general&ea=end" + common + "&sc=end", bodies[3]);
    // What the transport heard goes to the log, not to standard output.
    for (int i = 0; i < 100 && g_Log.GetText().find("Status: Request complete: " + bodies[3], mark) ==
                                   std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop above waits up to 2 s because the transport's status line can reach the log after
    // the server has answered. Each line ends with the full body and a newline.
    EXPECT_NE(std::string::npos, g_Log.GetText().find("Status: Request complete: " + bodies[0] + "\n", mark));
    EXPECT_NE(std::string::npos, g_Log.GetText().find("Status: Request complete: " + bodies[3] + "\n", mark));
}

// A default installation sends nothing and stores no client id: the
// endpoint and the tracking id are the installation's, both or none.
TEST(UsageStatistics, NothingIsSentWithoutAnEndpointAndATrackingId)
{
    HttpPeer peer;
    const std::string local = "http://127.0.0.1:" + std::to_string(peer.server.Port()) + "/collect";
    // Neither value, only one of them, or an empty tracking id: each case must leave statistics
    // unconfigured.
    const struct {
        const char* endpoint;
        const char* tracking;
    } cases[] = {
        {nullptr, nullptr},
        {local.c_str(), nullptr},
        {nullptr, "XK-20795318-3"},
        {local.c_str(), ""},
    };
    for (const auto& c : cases) {
        // Deleting the key first keeps values and a client id from an earlier case or test out of
        // this one.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kMakerKey);
        if (c.endpoint)
            WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "AnalyticsEndpoint", c.endpoint, true);
        if (c.tracking)
            WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "AnalyticsTrackingId", c.tracking, true);
        EXPECT_FALSE(ReadUsageStatisticsSettings().configured);
        {
            App app;
            app.StartUsageStatistics();
            // With no statistics object, a heartbeat long past 300 s must still send nothing.
            EXPECT_FALSE(app.m_pUsageStats);
            app.m_pAppTimer->SetTime(400.0f);
            app.UpdateUsageHeartbeat();
        }
        std::string id;
        EXPECT_FALSE(SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "ClientGuid", id, true)))
            << "no client id is made: " << id;
    }
    // Gives any stray request 200 ms to arrive before checking that the server saw no connection
    // at all.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0, peer.server.Connections());
}

TEST(UsageStatistics, SwitchAndClientId)
{
    EXPECT_FALSE(IsUsageStatisticsDisabled());
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMakerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &key, nullptr));
    const DWORD one = 1;
    // A DWORD value of 1 does not count. Only a string value, even an empty one, turns statistics
    // off.
    RegSetValueExA(key, "DisableAnalytics", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
    EXPECT_FALSE(IsUsageStatisticsDisabled());
    RegSetValueExA(key, "DisableAnalytics", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    EXPECT_TRUE(IsUsageStatisticsDisabled());
    RegCloseKey(key);

    // The first call makes an uppercase 36-character id with a 4 and an 8, 9, A or B where the
    // pattern requires them. It is stored, and the second call returns the same id.
    const std::string first = GetClientGuid();
    ASSERT_EQ(36u, first.size());
    EXPECT_TRUE(Utils::CPatternMatcher("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")
                    .Matches(first))
        << first;
    EXPECT_EQ(first, GetClientGuid());
    WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "ClientGuid", "", true);
    // A stored empty id is returned as it is, not replaced by a new one.
    EXPECT_EQ("", GetClientGuid());

    // An empty client id: no client, no hit.
    HttpPeer peer;
    WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "AnalyticsEndpoint",
                        "http://127.0.0.1:" + std::to_string(peer.server.Port()) + "/collect", true);
    WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "AnalyticsTrackingId", "XK-20795318-3", true);
    {
        App app;
        app.StartUsageStatistics();
        // With endpoint and tracking id set but an empty client id, no client is created.
        EXPECT_FALSE(app.m_pUsageStats);
        app.UpdateUsageHeartbeat();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0, peer.server.Connections());
    EXPECT_EQ("Unknown", GetWindowsVersionNumber());
}

TEST(UsageStatistics, SettingsThatDoNotFitSwitchStatisticsOff)
{
    WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "AnalyticsTrackingId", "AB-12345678-9", true);
    // Plain http leaves the machine unencrypted: only the loopback address
    // may be reached that way.
    for (const char* bad : {"http://stats.example.org/collect", "http://10.0.0.1/collect", "ftp://x/collect",
                            "https://evil.example:99999/collect", "https://a b/c", "https://x/collect?tid=1&cid=2",
                            "https://user@x/collect", "javascript:alert(1)", "http://127.0.0.1.evil.example/c"}) {
        WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "AnalyticsEndpoint", bad, true);
        EXPECT_FALSE(ReadUsageStatisticsSettings().configured) << bad;
    }
    EXPECT_NE(std::string::npos, g_Log.GetText().find("the setting AnalyticsEndpoint is not valid"));
    WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "AnalyticsEndpoint", "https://stats.example.org:8443/a/b",
                        true);
    WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "AnalyticsTrackingId", "X&cid=evil", true);
    // A tracking id containing & or = could add parameters to the body. It is refused, and the
    // refused text is not copied into the log.
    EXPECT_FALSE(ReadUsageStatisticsSettings().configured);
    EXPECT_NE(std::string::npos, g_Log.GetText().find("the setting AnalyticsTrackingId is not valid"));
    EXPECT_EQ(std::string::npos, g_Log.GetText().find("evil"));
    WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "AnalyticsTrackingId", "AB-12345678-9", true);
    UsageStatisticsSettings s = ReadUsageStatisticsSettings();
    EXPECT_TRUE(s.configured);
    EXPECT_TRUE(s.secure);
    EXPECT_EQ("stats.example.org", s.host);
    EXPECT_EQ(8443, s.port);
    // The object is stored without its leading slash.
    EXPECT_EQ("a/b", s.object);
    EXPECT_EQ("AB-12345678-9", s.trackingId);
    // localhost counts as loopback, so plain http to it is accepted, with secure false.
    WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "AnalyticsEndpoint", "http://localhost:8080/collect", true);
    s = ReadUsageStatisticsSettings();
    EXPECT_TRUE(s.configured);
    EXPECT_FALSE(s.secure);
}

TEST(UsageStatistics, HangingOrBrokenServersNeverHoldTheCaller)
{
    HttpPeer hang(Mode::kHang), garbage(Mode::kGarbage), good;
    int refused;
    {
        // The server is destroyed at once, leaving a port that refuses connections.
        LocalServer gone([](LocalServer::Connection&) {});
        refused = gone.Port();
    }
    for (int port : {hang.server.Port(), garbage.server.Port(), refused, good.server.Port()}) {
        const auto start = std::chrono::steady_clock::now();
        {
            GoogleAnalytics ga(kCid, Local(port));
            ga.SendEvent("x");
        }
        // Construction, the send and the destruction together must take under 1500 ms, even
        // against the server that holds a request for 2 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500)) << port;
    }
    // The requests behind the hanging one still go out, in order.
    EXPECT_EQ(2u, good.Bodies(2).size());
}
