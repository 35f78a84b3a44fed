// The program-wide log: one printf-style call (LogPrint) stamps each line with
// the local time and hands the text to the log object, which keeps the whole
// text of the run in memory and, once a file is opened, writes and flushes
// every message at once so the file is complete up to the last message.
#pragma once

#include <windows.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

class CLog {
public:
    CLog() = default;
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // Takes one finished message, unchanged: no time prefix, no formatting.
    virtual bool Write(const std::string& text) = 0;
    virtual bool CloseFile() { return true; }
    virtual std::string GetText() { return std::string(); }
    // The name of the file last attached, open or not.
    virtual std::string GetFileName() { return std::string(); }
    // The name of the open file; empty while no file is open. One answer
    // under the lock, so another thread cannot close the file in between.
    virtual std::string GetOpenFileName() { return std::string(); }

    // Stamps the message (see BuildLogText) and writes it, under the lock.
    bool WriteMessage(const std::string& message, const SYSTEMTIME& time);
    // Whether the next message starts a line (and so gets a time prefix).
    bool IsAtLineStart() const;
    void SetAtLineStart(bool atLineStart);

    // LogPrint and direct Write calls of several threads are serialised on
    // this lock; it is recursive because LogPrint holds it around Write.
    std::recursive_mutex& GetLock() const { return m_Lock; }

protected:
    // Not virtual: logs are never deleted through a CLog pointer.
    ~CLog() = default;

private:
    mutable std::recursive_mutex m_Lock;
    bool m_AtLineStart = true;
};

class CLogFile : public CLog {
public:
    static const int kBacklogCapacity = 10;
    // The text kept in memory is bounded: past the bound its oldest lines
    // are dropped, down to about half of it. The file keeps everything.
    static const size_t kTextLimit = size_t(16) << 20;

    CLogFile() = default;
    ~CLogFile();

    bool Write(const std::string& text) override;
    bool CloseFile() override;
    std::string GetText() override;
    std::string GetFileName() override;
    std::string GetOpenFileName() override;
    virtual void SetLineLimit(int limit);

    // Takes over an opened stream; used by OpenLogFile.
    void AttachFile(FILE* file, const std::string& fullName);

    // The number of messages kept back while logging is suspended.
    size_t GetBacklogSize() const;
    // The bound of the text in memory (tests make it small).
    void SetTextLimit(size_t bytes);

private:
    void Append(const std::string& text);

    FILE* m_File = nullptr;
    std::string m_FileName;
    std::string m_Text;
    size_t m_TextLimit = kTextLimit;
    int m_LineLimit = -1;
    int m_BacklogCapacity = kBacklogCapacity;
    std::deque<std::string> m_Backlog;
};

// Kept beside the program-wide log for the crash handler; nothing writes to it.
class CExternLog : public CLogFile {
public:
    CExternLog();
    CLog* m_Log;
};

// The text written when a line limit runs out.
extern const char* const kLogLimitWarning;

// The program-wide log. Constructed before and destroyed after every other
// static object; its exit step (ExitSteps.h) closes the file.
#if defined(__GNUC__)
#define QF_LOG_INIT_FIRST __attribute__((init_priority(101)))
#else
#define QF_LOG_INIT_FIRST
#endif
extern CLogFile g_Log;
extern CExternLog g_ExternLog;

// Formats like printf and writes through log->Write with a time prefix at the
// start of every line. Returns the result of Write.
bool LogPrint(CLog* log, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The same, to g_Log.
bool LogPrint(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Builds the text LogPrint hands to Write: a "%02u:%02u:%02u:%04u - " prefix
// at the start when atLineStart is set and after every inner line feed.
// Updates atLineStart for the next message.
std::string BuildLogText(const std::string& message, const SYSTEMTIME& time, bool& atLineStart);

// Opens the file of g_Log ("w+"); false when it cannot be opened, in which
// case logging goes on in memory only.
bool OpenLogFile(const char* path);

// The folder logs go to when the settings name none:
// $XDG_STATE_HOME/quillfern/ or ~/.local/state/quillfern/, created when
// missing. Ends with '/'; empty when no folder can be made.
std::string GetDefaultLogFolder();
