// Usage statistics: the registry switch and client id, the hit builder and
// its asynchronous transport, and the application's start and heartbeat.
#include "Engine/UsageStatistics.h"

#include <objbase.h>

#include <cstdio>
#include <cstring>

#include "Engine/D3DApplication.h"
#include "Engine/Log.h"
#include "Engine/PatternMatch.h"
#include "Engine/SystemUtils.h"
#include "Engine/Timer.h"

namespace {

const char kMakerKey[] = "Software\\Tarvexa";
// Every hit is posted with these headers; SendRequest passes them with length -1, so WinINet reads
// them up to the terminating null.
const char kHeaders[] = "Accept-Encoding:gzip, deflate\nContent-Type: text/plain; charset=UTF-8";

// One request in flight: its handle and its own copy of the body, freed
// when the request completes.
struct RequestContext {
    HINTERNET request = nullptr;
    std::string body;
};

// Hits carry a client id, the screen size and the language: they travel
// encrypted. Plain http is taken only for this machine's own loopback
// address, where nothing leaves the machine (a local collector, the tests).
bool ParseEndpoint(const std::string& url, UsageStatisticsSettings& s)
{
    static const Utils::CPatternMatcher pattern(
        "(https?)://([A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*)(?::([0-9]{1,5}))?/([A-Za-z0-9._~/-]{0,200})");
    std::vector<std::string> g;
    // Over-long input is refused before matching. The group-count check keeps g[1] to g[4] from
    // being read out of range.
    if (url.size() > 300 || !pattern.Matches(url, g) || g.size() < 5)
        return false;
    s.secure = g[1] == "https";
    s.host = g[2];
    if (!s.secure && s.host != "127.0.0.1" && s.host != "localhost")
        return false;
    // With no port given, the scheme's default is used, so the example above gets 443. Because the
    // pattern allows only one to five digits, strtol cannot overflow. "0" and "99999" both fail
    // the range check below.
    const long port = g[3].empty() ? (s.secure ? 443 : 80) : std::strtol(g[3].c_str(), nullptr, 10);
    if (port < 1 || port > 65535)
        return false;
    s.port = static_cast<INTERNET_PORT>(port);
    s.object = g[4];
    return true;
}

}  // namespace

UsageStatisticsSettings ReadUsageStatisticsSettings()
{
    // Nothing is built in: statistics go only where the installation says,
    // under the id it gives. A value that does not fit switches them off.
    UsageStatisticsSettings s;
    std::string endpoint, tracking;
    const bool haveEndpoint =
        SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "AnalyticsEndpoint", endpoint, true)) &&
        !endpoint.empty();
    const bool haveTracking =
        SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "AnalyticsTrackingId", tracking, true)) &&
        !tracking.empty();
    // When either value is missing or empty, the default settings (not configured) are returned.
    if (!haveEndpoint || !haveTracking)
        return s;
    // The settings are filled into a separate object, so a partly parsed endpoint never reaches
    // the caller. Only a fully checked one is returned.
    UsageStatisticsSettings parsed;
    if (!ParseEndpoint(endpoint, parsed)) {
        LogPrint("Usage statistics: the setting AnalyticsEndpoint is not valid (an https address is needed); "
                 "statistics are off\n");
        return s;
    }
    // The id goes into every hit as it is: only letters, digits and
    // hyphens, so it cannot add parameters.
    static const Utils::CPatternMatcher id("[A-Za-z0-9-]{1,40}");
    if (!id.Matches(tracking)) {
        LogPrint("Usage statistics: the setting AnalyticsTrackingId is not valid; statistics are off\n");
        return s;
    }
    parsed.trackingId = tracking;
    parsed.configured = true;
    return parsed;
}

bool IsUsageStatisticsDisabled()
{
    std::string text;
    // Only the value's existence counts here. Any readable DisableAnalytics value, even an empty
    // one or "0", gives true.
    return SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "DisableAnalytics", text, true));
}

std::string GetClientGuid()
{
    std::string id;
    // Once stored, the id is returned unchanged on every later run, so the same machine keeps one
    // client id.
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "ClientGuid", id, true)))
        return id;
    GUID g;
    if (FAILED(CoCreateGuid(&g)))
        return std::string();
    char text[40];
    // The GUID is written as 8-4-4-4-12 uppercase hex digits, which is 36 characters plus the
    // null, so it fits in 40.
    std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    // If the new id cannot be stored, an empty string is returned instead. The caller then sends
    // nothing, so no id is used that would change on the next run.
    if (FAILED(WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "ClientGuid", text, true)))
        return std::string();
    return text;
}

std::string GetWindowsVersionNumber()
{
    const char* key = "Software\\Microsoft\\Windows NT\\CurrentVersion";
    DWORD major = 0, minor = 0;
    // Both DWORD values must be read. For example, 10 and 0 give "10.0". Otherwise the older
    // CurrentVersion string is used, and "Unknown" if that read fails too.
    if (SUCCEEDED(ReadRegistryDword(key, "CurrentMajorVersionNumber", &major)) &&
        SUCCEEDED(ReadRegistryDword(key, "CurrentMinorVersionNumber", &minor))) {
        char text[32];
        std::snprintf(text, sizeof(text), "%u.%u", major, minor);
        return text;
    }
    std::string version;
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, key, "CurrentVersion", version, true)))
        return version;
    return "Unknown";
}

AsyncHttpConnection::AsyncHttpConnection(const std::string& host, INTERNET_PORT port, bool secure,
                                         const std::string& headers, const std::string& userAgent)
    : m_Secure(secure), m_Port(port), m_Host(host), m_Headers(headers), m_UserAgent(userAgent)
{
}

bool AsyncHttpConnection::SendRequest(const char* verb, const char* object, const char* body, const char* referrer)
{
    // The session handle is opened once and reused. INTERNET_FLAG_ASYNC makes the sends return at
    // once and report completion through the status callback registered next.
    if (!m_Internet) {
        m_Internet = InternetOpenA(m_UserAgent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr,
                                   INTERNET_FLAG_ASYNC);
        if (!m_Internet) {
            m_LastError = GetLastError();
            return false;
        }
        InternetSetStatusCallback(m_Internet, &AsyncHttpConnection::InternetStatusCallback);
    }
    if (!m_Connection) {
        m_Connection = InternetConnectA(m_Internet, m_Host.empty() ? "localhost" : m_Host.c_str(), m_Port, nullptr,
                                        nullptr, INTERNET_SERVICE_HTTP, 0, reinterpret_cast<DWORD_PTR>(this));
        if (!m_Connection) {
            m_LastError = GetLastError();
            return false;
        }
    }
    // Ownership passes to WinINet's callback once the send is under way. The context is deleted
    // here only on paths where no completion will come.
    RequestContext* context = new RequestContext();
    context->body = body ? body : "";
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES;
    if (m_Secure)
        flags |= INTERNET_FLAG_SECURE;
    static const char* kNoTypes[] = {nullptr};
    context->request = HttpOpenRequestA(m_Connection, verb, object, nullptr, referrer, kNoTypes, flags,
                                        reinterpret_cast<DWORD_PTR>(context));
    if (!context->request) {
        m_LastError = GetLastError();
        delete context;
        return false;
    }
    // Passing &body[0] is valid even when the body is empty, because std::string keeps a
    // terminating null.
    if (HttpSendRequestA(context->request, m_Headers.c_str(), static_cast<DWORD>(-1), &context->body[0],
                         static_cast<DWORD>(context->body.size())))
        return true;
    m_LastError = GetLastError();
    // ERROR_IO_PENDING means the request is still running. The function returns false, but the
    // handle and context are left for the callback to close and free.
    if (m_LastError == ERROR_IO_PENDING)
        return false;
    InternetCloseHandle(context->request);
    delete context;
    return false;
}

void CALLBACK AsyncHttpConnection::InternetStatusCallback(HINTERNET, DWORD_PTR data, DWORD status, LPVOID info,
                                                          DWORD)
{
    if (status == INTERNET_STATUS_REQUEST_COMPLETE) {
        // For the request handle, the context value is the RequestContext pointer given to
        // HttpOpenRequestA. A zero value is ignored.
        RequestContext* context = reinterpret_cast<RequestContext*>(data);
        if (!context)
            return;
        InternetCloseHandle(context->request);
        LogPrint("Status: Request complete: %s\n", context->body.c_str());
        delete context;
    } else if (status == INTERNET_STATUS_COOKIE_HISTORY && info) {
        const InternetCookieHistory* h = static_cast<const InternetCookieHistory*>(info);
        if (h->fAccepted)
            LogPrint("Cookie Accepted\n");
        if (h->fLeashed)
            LogPrint("Cookie Leashed\n");
        if (h->fDowngraded)
            LogPrint("Cookie Downgraded\n");
        if (h->fRejected)
            LogPrint("Cookie Rejected\n");
    }
}

GoogleAnalytics::GoogleAnalytics(const std::string& clientId, const UsageStatisticsSettings& settings)
    : m_Transport(settings.host, settings.port, settings.secure, kHeaders, std::string()),
      m_Object(settings.object),
      m_Base("v=1&tid=" + settings.trackingId + "&ds=app&cid=" + clientId)
{
}

GoogleAnalytics::~GoogleAnalytics()
{
    // This must come before SendEvent, because BuildHit empties m_Pending. The session end marker
    // therefore travels in the final "end" hit.
    SetSessionControl(false);
    SendEvent("end");
}

std::string GoogleAnalytics::BuildHit(const std::string& own)
{
    // The order is: fixed fields, the hit's own fields, the optional descriptive fields, then
    // everything queued in m_Pending. The queued fields go out once, in the next hit only.
    std::string hit = m_Base + own;
    if (!m_ScreenResolution.empty())
        hit += "&sr=" + m_ScreenResolution;
    if (!m_UserLanguage.empty())
        hit += "&ul=" + m_UserLanguage;
    if (!m_ApplicationVersion.empty())
        hit += "&av=" + m_ApplicationVersion;
    if (!m_ApplicationName.empty())
        hit += "&an=" + m_ApplicationName;
    hit += m_Pending;
    m_Pending.clear();
    return hit;
}

void GoogleAnalytics::Post(const std::string& own)
{
    const std::string hit = BuildHit(own);
    m_Transport.SendRequest("POST", m_Object.c_str(), hit.c_str(), "Application");
}

void GoogleAnalytics::SendEvent(const std::string& action) { Post("&t=event&ec=general&ea=" + action); }

void GoogleAnalytics::SendScreenView(const std::string& screenName) { Post("&t=screenview&cd=" + screenName); }

void GoogleAnalytics::SetSessionControl(bool start) { m_Pending += start ? "&sc=start" : "&sc=end"; }

void GoogleAnalytics::SetCustomDimension(int index, const std::string& value)
{
    // For example, index 4 with "2" queues "&cd4=2" for the next hit.
    m_Pending += "&cd" + std::to_string(index) + "=" + value;
}

void CD3DApplication::StartUsageStatistics()
{
    // Without an installation's endpoint and id nothing is sent, and no
    // client id is made or stored.
    const UsageStatisticsSettings settings = ReadUsageStatisticsSettings();
    if (!settings.configured)
        return;
    const std::string hash = GetBuildHash();
    std::string name = GetApplicationName();
    // Spaces become underscores, so "My App" is sent as "My_App".
    for (char& c : name)
        if (c == ' ')
            c = '_';
    const std::string clientId = GetClientGuid();
    // An empty id means no id could be made or stored, so statistics stay off and m_pUsageStats
    // stays null.
    if (clientId.empty())
        return;
    m_pUsageStats = std::make_shared<GoogleAnalytics>(clientId, settings);
    m_pUsageStats->SetApplicationName(name);
    const size_t underscore = hash.rfind('_');
    // Only the text after the last underscore is kept, so "abc_1.2.3" gives "1.2.3". A hash with
    // no underscore is sent whole.
    m_pUsageStats->SetApplicationVersion(underscore == std::string::npos ? hash : hash.substr(underscore + 1));
    char resolution[32];
    std::snprintf(resolution, sizeof(resolution), "%ux%u", m_PresentParams.BackBufferWidth,
                  m_PresentParams.BackBufferHeight);
    m_pUsageStats->SetScreenResolution(resolution);
    m_pUsageStats->SetUserLanguage(GetLanguageCode());
    // Dimensions 1, 3 and 4 and the session start are only queued here. All of them ride on the
    // screen view sent below.
    m_pUsageStats->SetCustomDimension(1, GetWindowsVersionNumber());
    m_pUsageStats->SetCustomDimension(3, m_bWallpaperMode ? "True" : "False");
    m_pUsageStats->SetCustomDimension(4, std::to_string(m_dwMonitorCount));
    m_pUsageStats->SetSessionControl(true);
    m_strUsageScreenName = name + "/" + (m_bWallpaperMode ? "Wallpaper" : "Screensaver");
    m_pUsageStats->SendScreenView(m_strUsageScreenName);
    // This is the start point for UpdateUsageHeartbeat's intervals.
    m_fLastHeartbeat = static_cast<float>(m_pAppTimer->GetTime());
}

void CD3DApplication::UpdateUsageHeartbeat()
{
    if (!m_pUsageStats)
        return;
    // Nothing is sent until more than 300 seconds have passed. This check also returns early when
    // statistics never started.
    if (!(m_pAppTimer->GetTime() - static_cast<double>(m_fLastHeartbeat) > 300.0))
        return;
    // After 400 seconds a "supportSession" event is sent. After 2000 seconds the screen view is
    // sent again instead. Either way the time is then reset.
    if (m_pAppTimer->GetTime() - static_cast<double>(m_fLastHeartbeat) > 1800.0)
        m_pUsageStats->SendScreenView(m_strUsageScreenName);
    else
        m_pUsageStats->SendEvent("supportSession");
    m_fLastHeartbeat = static_cast<float>(m_pAppTimer->GetTime());
}
