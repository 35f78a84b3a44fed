// Process snapshots from /proc: id, parent id, thread count and the name of
// the executable (the file name of /proc/<pid>/exe, else the kernel's name).
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "win32/KernelObject.h"

namespace {

// Process list frozen when the snapshot is created, plus a read cursor over it. Deriving from
// qfwin32::KernelObject lets AddHandle hand it out as a HANDLE and LookUp<Snapshot> find it again.
class Snapshot : public qfwin32::KernelObject {
public:
    std::vector<PROCESSENTRY32> entries;
    // Index of the entry the next Process32Next returns. Process32First resets it to 0, so a
    // caller can walk the same snapshot more than once.
    size_t next = 0;
};

// False when the process exited between the directory scan and this read, or when its stat text
// cannot be parsed; the caller then drops that pid.
bool ReadEntry(long pid, PROCESSENTRY32& e)
{
    std::string base = "/proc/" + std::to_string(pid);
    FILE* f = std::fopen((base + "/stat").c_str(), "rb");
    if (!f)
        return false;
    char buf[1024];
    // At most 1023 bytes are read and zero-terminated, so a longer stat line is cut short but
    // still parsed from its start.
    size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // "pid (comm) state ppid ... num_threads": the name may hold blanks and
    // parentheses, so the fields after it start after the last ')'.
    char* open = std::strchr(buf, '(');
    char* close = std::strrchr(buf, ')');
    if (!open || !close || close < open)
        return false;
    std::string comm(open + 1, close);
    char state = 0;
    long ppid = 0;
    if (std::sscanf(close + 1, " %c %ld", &state, &ppid) != 2)
        return false;
    // Stays 1 when the thread-count field cannot be read, for example when the line was cut short.
    long threads = 1;
    {
        // num_threads is field 20; after ')' it is the 18th.
        char* p = close + 1;
        int field = 0;
        // Each pass skips blanks and then one field, so after 17 passes p sits just before
        // num_threads.
        while (*p && field < 17) {
            while (*p == ' ')
                ++p;
            while (*p && *p != ' ')
                ++p;
            ++field;
        }
        std::sscanf(p, " %ld", &threads);
    }
    std::memset(&e, 0, sizeof(e));
    e.dwSize = sizeof(e);
    e.th32ProcessID = static_cast<DWORD>(pid);
    e.th32ParentProcessID = static_cast<DWORD>(ppid);
    e.cntThreads = static_cast<DWORD>(threads);
    std::string name = comm;
    char target[4096];
    // readlink writes no terminator, so one byte is kept free and the zero is put in by hand. It
    // fails for kernel threads and for processes this user may not inspect, and those keep the
    // kernel's comm name.
    ssize_t len = readlink((base + "/exe").c_str(), target, sizeof(target) - 1);
    if (len > 0) {
        target[len] = 0;
        std::string path(target);
        const std::string deleted = " (deleted)";
        // The kernel appends " (deleted)" when the running executable was removed or replaced.
        // Only the file name is kept, so "/usr/bin/bash" becomes "bash".
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        size_t slash = path.rfind('/');
        name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    std::snprintf(e.szExeFile, sizeof(e.szExeFile), "%s", name.c_str());
    return true;
}

bool Fill(HANDLE snapshot, LPPROCESSENTRY32 out, bool first)
{
    auto s = qfwin32::LookUp<Snapshot>(snapshot);
    if (!s || !out || out->dwSize < sizeof(PROCESSENTRY32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (first)
        s->next = 0;
    if (s->next >= s->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    *out = s->entries[s->next++];
    return true;
}

}  // namespace

HANDLE WINAPI CreateToolhelp32Snapshot(DWORD dwFlags, DWORD)
{
    if (!(dwFlags & TH32CS_SNAPPROCESS)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    DIR* dir = opendir("/proc");
    if (!dir) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto snap = std::make_shared<Snapshot>();
    while (dirent* d = readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(d->d_name, &end, 10);
        // Skips ".", ".." and named entries such as "self": strtol stops at the first non-digit
        // and leaves end on it.
        if (pid <= 0 || !end || *end)
            continue;
        PROCESSENTRY32 e;
        if (ReadEntry(pid, e))
            snap->entries.push_back(e);
    }
    closedir(dir);
    return qfwin32::AddHandle(snap);
}

BOOL WINAPI Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) { return Fill(hSnapshot, lppe, true) ? TRUE : FALSE; }

BOOL WINAPI Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) { return Fill(hSnapshot, lppe, false) ? TRUE : FALSE; }
