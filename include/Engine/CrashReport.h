// Crash reports: the crash callback that offers a report at most once a day
// in a fresh copy of the player, the hook that records the day of a sent
// report, the question to the user and the mail that carries the log and
// the crash report to the maker's support mailbox.
#pragma once

#include <cstddef>
#include <string>
#include <vector>


// ---- crash handler and report hook ----

// The process-wide screensaver name: it gives the product key
// ("Software\Tarvexa\" + name) whose "LastErrorReportTime" the crash callback
// reads and the report hook writes.
void SetCrashReportName(const std::string& screensaverName);

// Installs the crash handler for the player. Call once the log file is open
// (its location goes into the crash report).
void InstallCrashHandler();

// The crash callback: a fresh player with "/SHOWEXCEPTION", or, when that
// cannot start, the report in this process (unless one was sent today).
// Runs inside the signal handler; never returns.
void HandleCrash();

// Marks this process as the one that offers a report: a crash of its own
// then ends it without starting a fresh copy, and no crash handler is
// installed any more. Takes the user's one report offer, which stays taken
// until the process ends; false when another process holds it (a report is
// on offer already: the dump and the log it offers are the same files).
bool TakeErrorReportOffer();

// For tests: the program a crash starts with "/SHOWEXCEPTION" (set after
// InstallCrashHandler, which takes the program's own path).
void SetCrashRelaunchProgramForTesting(const char* path);

// True when "LastErrorReportTime" holds today's date: a report was sent
// today and no other is offered. Read from the store on every call.
bool ErrorReportSentToday();

// The report hook: stores today's date as "LastErrorReportTime".
void StoreErrorReportTime();

// The crash report file the handler writes ("minidump.dmp" in the player's
// state folder, beside the log).
std::string GetCrashDumpPath();

// The "/SHOWEXCEPTION" start: names the crash report's addresses, then, unless
// a report was sent today, offers the log (named after the application) and
// the crash report. Never returns.
[[noreturn]] void ShowCrashReport(const std::string& applicationName);

// ---- the report and its mail ----

// Where reports go: the support mailbox, the domain of the sender's address
// and the SMTP server, from the maker's key (values "ErrorReportAddress",
// "ErrorReportDomain", "ErrorReportServer"). Nothing is built in: a value
// that is missing or does not fit stays empty; the domain defaults to the
// mailbox's.
struct ErrorReportSettings {
    std::string address;
    std::string domain;
    std::string server;
    long timeoutSeconds = 60;
    // Both the mailbox and the server are known: the report may be mailed.
    bool CanMail() const { return !address.empty() && !server.empty(); }
};
ErrorReportSettings ReadErrorReportSettings();

// Base64 of RFC 4648 with "=" padding and no line breaks.
std::string Base64Encode(const unsigned char* data, size_t size);

// The display name of an attachment: the path's part after its last "\" or
// "/", with a final ".log" (exactly so) turned into ".txt".
std::string AttachmentDisplayName(const std::string& path);

class ErrorReportMail {
public:
    ErrorReportMail() = default;
    ErrorReportMail(const ErrorReportMail&) = delete;
    ErrorReportMail& operator=(const ErrorReportMail&) = delete;

    void SetTo(const std::string& address);
    void SetFrom(const std::string& name, const std::string& address);
    void SetSubject(const std::string& text);
    // False (and nothing added) when the file cannot be opened or is larger
    // than 16 MB.
    bool AddAttachment(const std::string& path, const std::string& displayName);
    // Sends through the server; true when the server took the message.
    bool Send(const std::string& server, long timeoutSeconds);

    // The whole message as handed to the server.
    std::string GetMessageText();

    // libcurl's read callback: one line per call, or the part of it that
    // fits.
    static size_t ReadPayloadLine(char* buffer, size_t size, size_t count, void* mail);

private:
    struct Attachment {
        std::string name;
        std::vector<std::string> lines;
    };
    void BuildPayload();

    std::string m_Recipient;
    std::vector<std::string> m_Lines;
    std::vector<Attachment> m_Attachments;
    size_t m_ReadPosition = 0;
    size_t m_ReadOffset = 0;
    bool m_Built = false;
};

// Dialog 199's question; returns 202 (send) or 200 (don't send).
int AskErrorReport();

// The report without its ending: asks (through ask), and on 202 runs the
// report hook and mails the files. True when a mail was sent.
bool RunErrorReport(const std::vector<std::string>& paths, const std::string& senderName, int (*ask)(),
                    const ErrorReportSettings& settings);

// Where no mailbox is set: the question that offers the folder holding the
// files (text names them); returns 204 (open the folder) or 200 (close).
int AskOpenReportFolder(const std::string& text);
// Opens a folder in the desktop's file manager; false when none could start.
bool OpenReportFolder(const std::string& folder);
// The report without a mailbox: names the files that exist, asks (through
// ask), and on 204 runs the report hook and opens the folder of the last
// file that exists (the crash report) through open. True when it was opened.
bool OfferReportFolder(const std::vector<std::string>& paths, int (*ask)(const std::string& text),
                       bool (*open)(const std::string& folder));

// Asks, mails when the user agrees (or, without a mailbox, offers the
// folder), and ends the process with exit code 1. While another process
// offers a report it asks nothing and ends at once.
[[noreturn]] void SendErrorReport(const std::vector<std::string>& paths, const std::string& senderName);
