// The error report: the question to the user and the MIME mail that carries
// the log and the crash report over SMTP to the mailbox the installation
// names; without one, the offer to open the folder that holds them.
#include "Engine/CrashReport.h"

#include <curl/curl.h>
#include <qf_crash_api.h>
#include <qf_win32_api.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Engine/Log.h"
#include "Engine/PatternMatch.h"
#include "Engine/SystemUtils.h"

namespace {

const char kMakerKey[] = "Software\\Tarvexa";
const char kBoundary[] = "cd42448edf10bca4640bc7d6365e1961";
// Dumps and logs are small; a file larger than this is not a crash report.
const size_t kMaxAttachmentBytes = 16u << 20;
const size_t kBase64LineLength = 72;

const int kOpenFolder = 204;
const int kClose = 200;

// Takes a setting when it fits its pattern; empty when it is missing or does
// not fit (one log line, without the value).
std::string TakeSetting(const char* name, const Utils::CPatternMatcher& pattern)
{
    std::string value;
    if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, name, value, true)) || value.empty())
        return std::string();
    if (value.size() > 254 || !pattern.Matches(value)) {
        LogPrint("Error report: the setting %s is not valid; reports are not mailed\n", name);
        return std::string();
    }
    return value;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

bool Exists(const std::string& path)
{
    FILE* f = QfFopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

// A header text without line breaks or other control characters, so no
// value can start a header line of its own.
std::string HeaderSafe(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    return text;
}

}  // namespace

ErrorReportSettings ReadErrorReportSettings()
{
    static const Utils::CPatternMatcher address("[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*");
    static const Utils::CPatternMatcher domain("[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*");
    static const Utils::CPatternMatcher server("smtps?://[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*(:[0-9]{1,5})?/?");
    // No mailbox is built in: reports are mailed only where the
    // installation says. The sender's domain defaults to the mailbox's.
    ErrorReportSettings s;
    s.address = TakeSetting("ErrorReportAddress", address);
    s.server = TakeSetting("ErrorReportServer", server);
    s.domain = TakeSetting("ErrorReportDomain", domain);
    if (s.domain.empty() && !s.address.empty())
        s.domain = s.address.substr(s.address.find('@') + 1);
    return s;
}

std::string Base64Encode(const unsigned char* data, size_t size)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (size - i == 1) {
        const unsigned v = data[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (size - i == 2) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string AttachmentDisplayName(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && name.compare(dot, std::string::npos, ".log") == 0)
        name = name.substr(0, dot) + ".txt";
    return name;
}

void ErrorReportMail::SetTo(const std::string& address)
{
    m_Recipient = address;
    m_Lines.push_back("To: <" + HeaderSafe(address) + ">\r\n");
}

void ErrorReportMail::SetFrom(const std::string& name, const std::string& address)
{
    m_Lines.push_back("From: " + HeaderSafe(name) + " <" + HeaderSafe(address) + ">\r\n");
}

void ErrorReportMail::SetSubject(const std::string& text) { m_Lines.push_back("Subject: " + HeaderSafe(text) + "\r\n"); }

bool ErrorReportMail::AddAttachment(const std::string& path, const std::string& displayName)
{
    FILE* f = QfFopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::string bytes;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && static_cast<unsigned long>(size) <= kMaxAttachmentBytes && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(static_cast<size_t>(size));
        ok = size == 0 || std::fread(&bytes[0], 1, bytes.size(), f) == bytes.size();
    }
    std::fclose(f);
    if (!ok)
        return false;
    const std::string text = Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    Attachment a;
    a.name = HeaderSafe(displayName.empty() ? AttachmentDisplayName(path) : displayName);
    for (size_t at = 0; at < text.size(); at += kBase64LineLength)
        a.lines.push_back(text.substr(at, kBase64LineLength) + "\r\n");
    m_Attachments.push_back(std::move(a));
    return true;
}

void ErrorReportMail::BuildPayload()
{
    m_Built = true;
    const size_t n = m_Attachments.size();
    const std::string boundary = std::string("==") + kBoundary + "==";
    if (n >= 2) {
        m_Lines.push_back("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n");
        m_Lines.push_back("\r\n");
    }
    for (const Attachment& a : m_Attachments) {
        if (n >= 2)
            m_Lines.push_back("--" + boundary + "\r\n");
        m_Lines.push_back("Content-Type: application/x-msdownload; name=\"" + a.name + "\"\r\n");
        m_Lines.push_back("Content-Transfer-Encoding: base64\r\n");
        m_Lines.push_back("Content-Disposition: attachment; filename=\"" + a.name + "\"\r\n\r\n");
        m_Lines.insert(m_Lines.end(), a.lines.begin(), a.lines.end());
        m_Lines.push_back("\r\n\r\n");
    }
    if (n >= 2)
        m_Lines.push_back("--" + boundary + "--\r\n");
}

std::string ErrorReportMail::GetMessageText()
{
    if (!m_Built)
        BuildPayload();
    std::string text;
    for (const std::string& line : m_Lines)
        text += line;
    return text;
}

size_t ErrorReportMail::ReadPayloadLine(char* buffer, size_t size, size_t count, void* data)
{
    ErrorReportMail* mail = static_cast<ErrorReportMail*>(data);
    if (size == 0 || count == 0)
        return 0;
    if (!mail->m_Built)
        mail->BuildPayload();
    if (mail->m_ReadPosition >= mail->m_Lines.size())
        return 0;
    // One line per call; a line longer than libcurl's buffer goes in parts
    // instead of past the buffer's end.
    const std::string& line = mail->m_Lines[mail->m_ReadPosition];
    const size_t room = size * count;
    const size_t n = std::min(room, line.size() - mail->m_ReadOffset);
    std::memcpy(buffer, line.data() + mail->m_ReadOffset, n);
    mail->m_ReadOffset += n;
    if (mail->m_ReadOffset >= line.size()) {
        mail->m_ReadOffset = 0;
        ++mail->m_ReadPosition;
    }
    return n;
}

bool ErrorReportMail::Send(const std::string& server, long timeoutSeconds)
{
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    curl_slist* recipients = curl_slist_append(nullptr, ("<" + m_Recipient + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_URL, server.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + m_Recipient + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ErrorReportMail::ReadPayloadLine);
    curl_easy_setopt(curl, CURLOPT_READDATA, this);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // The report holds the user's log and memory map: it travels encrypted
    // whenever the server offers STARTTLS, and the server's certificate is
    // checked then. A server that neither answers nor finishes is given up.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::min(timeoutSeconds, 20L));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) {
        LogPrint("Error report not sent: %s\n", curl_easy_strerror(result));
        std::fprintf(stderr, "Error report not sent: %s\n", curl_easy_strerror(result));
    }
    return result == CURLE_OK;
}

int AskErrorReport()
{
    static const QfChoiceButton kButtons[] = {{202, "Send Error Report"}, {200, "Don't send"}};
    return QfChoiceBox("Error",
                       "This 3D screensaver has encountered a problem\nand needs to close. We are sorry for the "
                       "inconvenience.\n\nWe have created an error report that you can send to us.\nWe will treat "
                       "this report as confidencial and anonymous.\nPlease tell Tarvexa about this problem.",
                       kButtons, 2, 202, 200);
}

int AskOpenReportFolder(const std::string& text)
{
    static const QfChoiceButton kButtons[] = {{kOpenFolder, "Open Folder"}, {kClose, "Close"}};
    return QfChoiceBox("Error", text.c_str(), kButtons, 2, kOpenFolder, kClose);
}

bool OpenReportFolder(const std::string& folder)
{
    return reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", folder.c_str(), nullptr, nullptr,
                                                   SW_SHOWNORMAL)) > 32;
}

bool OfferReportFolder(const std::vector<std::string>& paths, int (*ask)(const std::string& text),
                       bool (*open)(const std::string& folder))
{
    // The crash report (the last path) decides the folder; the log where
    // there is no report.
    std::string text =
        "This 3D screensaver has encountered a problem\nand needs to close. We are sorry for the inconvenience.\n\n"
        "An error report and the log were saved:";
    std::string folder;
    for (const std::string& path : paths) {
        if (!Exists(path))
            continue;
        text += "\n" + path;
        folder = FolderOf(path);
    }
    if (folder.empty() || !ask || ask(text) != kOpenFolder)
        return false;
    StoreErrorReportTime();
    return open && open(folder);
}

bool RunErrorReport(const std::vector<std::string>& paths, const std::string& senderName, int (*ask)(),
                    const ErrorReportSettings& settings)
{
    if (!ask || ask() != 202)
        return false;
    StoreErrorReportTime();
    std::string tag = senderName;
    if (tag.empty()) {
        char now[24];
        std::snprintf(now, sizeof(now), "%u", static_cast<unsigned>(std::time(nullptr)));
        tag = now;
    }
    std::replace(tag.begin(), tag.end(), ' ', '_');
    ErrorReportMail mail;
    mail.SetTo(settings.address);
    mail.SetFrom(tag, tag + "@" + settings.domain);
    mail.SetSubject("Crash report data");
    for (const std::string& path : paths)
        mail.AddAttachment(path, AttachmentDisplayName(path));
    return mail.Send(settings.server, settings.timeoutSeconds);
}

void SendErrorReport(const std::vector<std::string>& paths, const std::string& senderName)
{
    // One offer at a time: a second one (two copies started for one crash,
    // or a crash while a report is on offer) would ask again about the same
    // log and dump.
    if (!TakeErrorReportOffer())
        std::exit(1);
    const ErrorReportSettings settings = ReadErrorReportSettings();
    if (settings.CanMail()) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        RunErrorReport(paths, senderName, &AskErrorReport, settings);
    } else {
        OfferReportFolder(paths, &AskOpenReportFolder, &OpenReportFolder);
    }
    std::exit(1);
}
