/*
 * Writes timestamped messages to logs guarded by recursive mutexes: g_Log is the main file log,
 * and g_ExternLog starts out pointing at it. A printf-style call formats into a per-thread buffer,
 * reads the local time and hands both to the log. The log puts the time before each new line, then
 * either appends the text to a bounded in-memory copy and the attached file, or keeps it in a
 * bounded backlog while its line limit is zero. Exit steps close the files, and the log objects
 * stay usable afterwards.
 */
#include "Engine/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <vector>

#include "Engine/ExitSteps.h"
#include "SystemClock.h"

const char* const kLogLimitWarning = "WARNING! Maximum lines count was reached. Logging was suspended.\n";

namespace {

// Room for the formatted message; longer messages are cut, never refused.
const size_t kMessageBufferSize = 15000;
const int kMessageLimit = 14997;

std::string FormatPrefix(const SYSTEMTIME& t) {
    char prefix[64];
    std::snprintf(prefix, sizeof(prefix), "%02u:%02u:%02u:%04u - ", static_cast<unsigned>(t.wHour),
                  static_cast<unsigned>(t.wMinute), static_cast<unsigned>(t.wSecond),
                  static_cast<unsigned>(t.wMilliseconds));
    return prefix;
}

bool LogPrintV(CLog* log, const char* format, va_list args) {
    if (!log || !format) return false;
    std::lock_guard<std::recursive_mutex> guard(log->GetLock());

    // One buffer per thread: the streaming threads log concurrently with the
    // main thread, possibly to different logs.
    thread_local char buffer[kMessageBufferSize];
    // vsnprintf returns the full would-be length, so the copy below is clamped: a 20000-character
    // message keeps its first 14997 characters.
    int written = std::vsnprintf(buffer, kMessageLimit + 1, format, args);
    // After an encoding error the message is empty, so at most a time prefix is written.
    if (written < 0) buffer[0] = '\0';
    std::string message(buffer, written < 0 ? 0 : (written > kMessageLimit ? kMessageLimit : written));

    SYSTEMTIME now{};
    SystemClock::ReadLocalTime(now);
    return log->WriteMessage(message, now);
}

void DestroyLogs() {
    // The log's exit step closes its file: exit steps that run later write
    // nothing to disk. The object itself stays valid until the very end.
    g_Log.CloseFile();
}

void DestroyExternLog() { g_ExternLog.CloseFile(); }

const CExitStepRegistrar g_LogExitStep(EXIT_STEP_LOG, DestroyLogs, "log");
const CExitStepRegistrar g_ExternLogExitStep(EXIT_STEP_EXTERN_LOG, DestroyExternLog, "extern log");

}  // namespace

// Both logs are built before every other static object and destroyed after
// all of them, so any static initialiser or destructor may log.
CLogFile g_Log QF_LOG_INIT_FIRST;
CExternLog g_ExternLog QF_LOG_INIT_FIRST;

// BuildLogText reads and updates m_AtLineStart under the lock, so a message without a final
// newline makes the next message continue the same line with no prefix.
bool CLog::WriteMessage(const std::string& message, const SYSTEMTIME& time) {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return Write(BuildLogText(message, time, m_AtLineStart));
}

bool CLog::IsAtLineStart() const {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_AtLineStart;
}

void CLog::SetAtLineStart(bool atLineStart) {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_AtLineStart = atLineStart;
}

CLogFile::~CLogFile() {
    if (m_File) std::fclose(m_File);
    m_File = nullptr;
}

std::string CLogFile::GetFileName() {
    std::lock_guard<std::recursive_mutex> guard(GetLock());
    return m_FileName;
}

std::string CLogFile::GetOpenFileName() {
    std::lock_guard<std::recursive_mutex> guard(GetLock());
    // Empty once CloseFile has run, even though the remembered name is kept.
    return m_File ? m_FileName : std::string();
}

namespace {

// Where the first whole line at or after `from` starts.
size_t NextLineStart(const std::string& text, size_t from) {
    const size_t end = text.find('\n', from);
    return end == std::string::npos ? text.size() : end + 1;
}

}  // namespace

// Example with a 100-byte limit: holding 90 bytes and getting 20, the old text is cut at the first
// line start at or after byte 60 and then the new text is added, so at most 30 old bytes remain. A
// 60-byte text on its own keeps only its lines that start at or after byte 10.
void CLogFile::Append(const std::string& text) {
    if (m_Text.size() + text.size() <= m_TextLimit) {
        m_Text += text;
    } else {
        // A script that logs without end must not grow the memory without
        // end: the newest lines stay, about half the bound of them.
        const size_t keep = m_TextLimit / 2;
        if (text.size() >= keep) {
            m_Text.assign(text, NextLineStart(text, text.size() - keep), std::string::npos);
        } else {
            m_Text.erase(0, NextLineStart(m_Text, m_Text.size() - (keep - text.size())));
            m_Text += text;
        }
    }
    // The file gets every text in full, even when the memory copy is trimmed, and is flushed after
    // each one.
    if (m_File) {
        std::fwrite(text.data(), 1, text.size(), m_File);
        std::fflush(m_File);
    }
}

bool CLogFile::Write(const std::string& text) {
    std::lock_guard<std::recursive_mutex> guard(GetLock());
    // A negative limit means unlimited. A positive limit counts down once per Write, however many
    // lines the text has, and appends the warning when it reaches zero. At zero, texts go to the
    // backlog, which drops its oldest entry when full.
    if (m_LineLimit != 0) {
        Append(text);
        if (m_LineLimit > 0) {
            --m_LineLimit;
            if (m_LineLimit == 0) Append(kLogLimitWarning);
        }
    } else {
        if (static_cast<int>(m_Backlog.size()) >= m_BacklogCapacity) m_Backlog.pop_front();
        m_Backlog.push_back(text);
    }
    return true;
}

bool CLogFile::CloseFile() {
    std::lock_guard<std::recursive_mutex> guard(GetLock());
    if (m_File) std::fclose(m_File);
    m_File = nullptr;
    return true;
}

std::string CLogFile::GetText() {
    std::lock_guard<std::recursive_mutex> guard(GetLock());
    return m_Text;
}

void CLogFile::SetLineLimit(int limit) {
    std::lock_guard<std::recursive_mutex> guard(GetLock());
    m_LineLimit = limit;
    // Only -1 replays the backlog, oldest first, into the memory text and the file; any other
    // value leaves the backlog waiting.
    if (limit == -1) {
        while (!m_Backlog.empty()) {
            Append(m_Backlog.front());
            m_Backlog.pop_front();
        }
    }
}

void CLogFile::AttachFile(FILE* file, const std::string& fullName) {
    std::lock_guard<std::recursive_mutex> guard(GetLock());
    if (m_File) std::fclose(m_File);
    m_File = file;
    m_FileName = fullName;
}

void CLogFile::SetTextLimit(size_t bytes) {
    std::lock_guard<std::recursive_mutex> guard(GetLock());
    m_TextLimit = bytes;
}

size_t CLogFile::GetBacklogSize() const {
    std::lock_guard<std::recursive_mutex> guard(GetLock());
    return m_Backlog.size();
}

CExternLog::CExternLog() : m_Log(&g_Log) {}

// Example with prefix P and atLineStart true: "a\nb\n" becomes "Pa\nPb\n". No prefix follows the
// final newline, but atLineStart is left true, so the next message starts with one.
std::string BuildLogText(const std::string& message, const SYSTEMTIME& time, bool& atLineStart) {
    const std::string prefix = FormatPrefix(time);
    std::string text;
    text.reserve(message.size() + prefix.size() * 2);
    if (atLineStart) text += prefix;
    for (size_t i = 0; i < message.size(); ++i) {
        text += message[i];
        if (message[i] == '\n' && i + 1 < message.size()) text += prefix;
    }
    atLineStart = !message.empty() && message.back() == '\n';
    return text;
}

bool LogPrint(CLog* log, const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool result = LogPrintV(log, format, args);
    va_end(args);
    return result;
}

bool LogPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool result = LogPrintV(&g_Log, format, args);
    va_end(args);
    return result;
}

bool OpenLogFile(const char* path) {
    if (!path || !*path) return false;
    // "w+": created or truncated. Windows-style names are resolved by the layer.
    FILE* file = QfFopen(path, "w+");
    if (!file) return false;
    std::string fullName = path;
    std::vector<char> resolved(65536);
    // A zero result or one not below the buffer size keeps the path as given for the stored name.
    DWORD length = GetFullPathNameA(path, static_cast<DWORD>(resolved.size()), resolved.data(), nullptr);
    if (length > 0 && length < resolved.size()) fullName.assign(resolved.data(), length);
    g_Log.AttachFile(file, fullName);
    return true;
}

namespace {

bool MakeFolder(const std::string& path) {
    // Creates every missing component; an existing folder is fine.
    for (size_t i = 1; i <= path.size(); ++i) {
        // Each prefix that ends just before a '/' is created in turn, then the whole path;
        // starting at 1 skips the empty prefix of an absolute path.
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat info {};
    // EEXIST is also returned when a file has that name, so stat checks that a folder really
    // exists.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// A relative XDG_STATE_HOME is ignored in favour of HOME. Returns the folder with a trailing '/',
// or an empty string when there is no absolute base or the folder cannot be made.
std::string GetDefaultLogFolder() {
    std::string base;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return std::string();
        base = std::string(home) + "/.local/state";
    }
    std::string folder = base + "/quillfern";
    if (!MakeFolder(folder)) return std::string();
    return folder + "/";
}
