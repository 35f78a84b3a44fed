/*
 * Maps errno values to Win32 error codes, finds per-user folders under the XDG variables, and
 * holds small shared helpers for buffer copy-out, ASCII case handling, Unix to FILETIME conversion
 * and replacing a file in one step. The folder helpers fall back to the home folder when a
 * variable is missing or relative. RuntimeFolder returns an empty string when no private folder
 * can be had, and callers must check for it. Errors from system calls reach callers as Win32 codes
 * through SetErrorFromErrno.
 */
#include "Win32Internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qfwin32 {

DWORD ErrorFromErrno(int err)
{
    // Unlisted errno values become ERROR_INVALID_FUNCTION; several errnos share one code, so the
    // mapping cannot be reversed.
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY: return ERROR_BUSY;
    case EWOULDBLOCK: return ERROR_LOCK_VIOLATION;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EXDEV: return ERROR_NOT_SUPPORTED;
    case EIO: return ERROR_WRITE_FAULT;
    default: return ERROR_INVALID_FUNCTION;
    }
}

void SetErrorFromErrno(int err) { SetLastError(ErrorFromErrno(err)); }

static std::string HomeFolder()
{
    // HOME counts only if it is absolute; otherwise the password entry is tried, and then /tmp.
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    if (const passwd* pw = getpwuid(getuid()))
        if (pw->pw_dir && pw->pw_dir[0] == '/')
            return pw->pw_dir;
    return "/tmp";
}

std::string XdgDir(const char* var, const char* homeFallback)
{
    // The XDG rules ignore relative values.
    const char* v = var ? std::getenv(var) : nullptr;
    std::string dir = (v && v[0] == '/') ? std::string(v) : HomeFolder() + "/" + homeFallback;
    // Trailing slashes are trimmed but a lone / is kept, so /home/u/.config// becomes
    // /home/u/.config.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string ConfigFolder() { return XdgDir("XDG_CONFIG_HOME", ".config") + "/quillfern"; }
std::string StateFolder() { return XdgDir("XDG_STATE_HOME", ".local/state") + "/quillfern"; }

// A folder we may trust for lock files: a real folder (no symlink), ours, and
// closed to everybody else.
static bool IsPrivateFolder(const std::string& dir)
{
    struct stat st {};
    // lstat does not follow links, so a symlink fails the directory test; a folder owned by
    // another user fails too.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return false;
    // Ours but opened up (an old umask): close it rather than give up.
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0)
        return false;
    return true;
}

std::string RuntimeFolder()
{
    const char* v = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    // The runtime variable is used as given once it names an existing folder.
    if (v && v[0] == '/' && stat(v, &st) == 0 && S_ISDIR(st.st_mode))
        return v;
    // No usable runtime folder (a plain ssh or cron session, or a session
    // already gone): a per-user folder under /tmp. Anybody can make a name
    // there first, so it is only used when it turns out to be ours and private.
    std::string dir = "/tmp/quillfern-runtime-" + std::to_string(getuid());
    // EEXIST is accepted since the folder may remain from an earlier run; IsPrivateFolder then
    // checks who made it.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "quillfern: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
        return std::string();
    }
    if (!IsPrivateFolder(dir)) {
        std::fprintf(stderr, "quillfern: %s is not a private folder of this user; named objects are off\n",
                     dir.c_str());
        return std::string();
    }
    return dir;
}

bool MakeFolders(const std::string& path)
{
    if (path.empty())
        return false;
    // Makes each prefix that ends at a slash, then the full path; starting at 1 skips the root, so
    // /a/b makes /a and then /a/b.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    struct stat st {};
    // EEXIST also covers a file standing in the way, so the last stat confirms a folder.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size)
{
    // If the buffer is too small or null, returns the size needed including the terminator;
    // otherwise returns the length without it. For text abc, size 3 returns 4 and size 4 returns
    // 3.
    if (text.size() + 1 > size || !buffer)
        return (DWORD)text.size() + 1;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return (DWORD)text.size();
}

std::string Upper(const std::string& s)
{
    std::string r = s;
    // Only ASCII a-z change; other bytes, UTF-8 included, stay as they are.
    for (char& c : r)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return r;
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = (char)(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = (char)(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

ULONGLONG UnixToFileTime(int64_t seconds, int64_t nanoseconds)
{
    // 1601-01-01 to 1970-01-01 is 11644473600 seconds.
    const int64_t epochDiff = 11644473600LL;
    int64_t s = seconds + epochDiff;
    // Times before 1601 clamp to 0; nanoseconds become 100-ns ticks by truncation, and 0 seconds
    // gives 116444736000000000.
    if (s < 0)
        return 0;
    return (ULONGLONG)s * 10000000ULL + (ULONGLONG)(nanoseconds / 100);
}

} // namespace qfwin32

namespace qfwin32 {

bool WriteFileAtomically(const std::string& path, const std::string& text, unsigned mode)
{
    // The pid in the temporary name keeps two processes writing the same path from sharing one
    // temporary file.
    std::string tmp = path + ".tmp." + std::to_string(static_cast<long>(getpid()));
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (out < 0)
        return false;
    bool ok = true;
    // A short write continues from where it stopped, and EINTR retries.
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(out, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // fsync comes before rename so the new name never points at unwritten data.
    if (ok && fsync(out) != 0)
        ok = false;
    if (close(out) != 0)
        ok = false;
    // rename replaces the target in one step; on any failure the temporary is removed and the old
    // file stays.
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    size_t slash = path.find_last_of('/');
    // The folder is synced so the rename is flushed too, and max keeps / for a file directly under
    // the root. A failure here does not change the result.
    int dir = open(slash == std::string::npos ? "." : path.substr(0, std::max<size_t>(slash, 1)).c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

} // namespace qfwin32
