// Usage statistics: hits of the measurement protocol (a screen view at the
// start, a keep-alive event every five minutes, an end event), posted
// asynchronously so that no frame ever waits for the network.
#pragma once

#include <wininet.h>

#include <string>

// Where hits go and whose they are: the maker's key values
// "AnalyticsEndpoint" (an https URL; http only to this machine's loopback
// address) and "AnalyticsTrackingId". There are no built-in ones: without
// both, or with a value that does not fit (a log line, without the value),
// configured stays false and no statistics are sent.
struct UsageStatisticsSettings {
    bool configured = false;
    bool secure = false;
    std::string host;
    INTERNET_PORT port = 80;
    std::string object;
    std::string trackingId;
};
UsageStatisticsSettings ReadUsageStatisticsSettings();

// True when "DisableAnalytics" exists under the maker's key as text.
bool IsUsageStatisticsDisabled();
// The stored client id, or a new random one stored now; empty when none can
// be stored.
std::string GetClientGuid();
// "major.minor" of the system's version values, else the version text, else
// "Unknown".
std::string GetWindowsVersionNumber();

class AsyncHttpConnection {
public:
    AsyncHttpConnection(const std::string& host, INTERNET_PORT port, bool secure, const std::string& headers,
                        const std::string& userAgent);
    AsyncHttpConnection(const AsyncHttpConnection&) = delete;
    AsyncHttpConnection& operator=(const AsyncHttpConnection&) = delete;
    // True only when the request went out at once; false when it is pending
    // (the normal case) or failed.
    bool SendRequest(const char* verb, const char* object, const char* body, const char* referrer);
    DWORD GetLastErrorCode() const { return m_LastError; }

private:
    static void CALLBACK InternetStatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                                                DWORD length);
    HINTERNET m_Internet = nullptr;
    HINTERNET m_Connection = nullptr;
    DWORD m_LastError = 0;
    bool m_Secure;
    INTERNET_PORT m_Port;
    std::string m_Host, m_Headers, m_UserAgent;
};

class GoogleAnalytics {
public:
    GoogleAnalytics(const std::string& clientId, const UsageStatisticsSettings& settings);
    virtual ~GoogleAnalytics();
    GoogleAnalytics(const GoogleAnalytics&) = delete;
    GoogleAnalytics& operator=(const GoogleAnalytics&) = delete;

    void SendEvent(const std::string& action);
    void SendScreenView(const std::string& screenName);
    void SetSessionControl(bool start);
    void SetCustomDimension(int index, const std::string& value);
    void SetScreenResolution(const std::string& value) { m_ScreenResolution = value; }
    void SetUserLanguage(const std::string& value) { m_UserLanguage = value; }
    void SetApplicationVersion(const std::string& value) { m_ApplicationVersion = value; }
    void SetApplicationName(const std::string& value) { m_ApplicationName = value; }

    // The hit text for the hit's own parameters; empties the pending ones.
    std::string BuildHit(const std::string& own);

private:
    void Post(const std::string& own);
    AsyncHttpConnection m_Transport;
    std::string m_Object;
    std::string m_Base;
    std::string m_ScreenResolution, m_UserLanguage, m_ApplicationVersion;
    std::string m_ApplicationName = "undefined";
    std::string m_Pending;
};
