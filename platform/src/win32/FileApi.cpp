// Files and folders on POSIX, with Windows-style names resolved first.
#include "KernelObject.h"
#include "PathResolver.h"
#include "Win32Internal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace qfwin32;

namespace {

// Wraps one open POSIX descriptor so that a handle from AddHandle can name it; ReadFile,
// WriteFile, Seek and the other handle calls get the descriptor back through FileFor.
class FileObject : public KernelObject {
public:
    explicit FileObject(int fd) : m_fd(fd) {}
    // The descriptor is closed when the object is destroyed, which is when the last shared_ptr to
    // it goes; a negative descriptor is never passed to close.
    ~FileObject() override
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

// Holds the whole listing that FindFirstFileA built, so files added or removed later in that
// folder never show up in FindNextFileA.
class FindObject : public KernelObject {
public:
    // Entries are already sorted and filled in; each is a finished WIN32_FIND_DATAA.
    std::vector<WIN32_FIND_DATAA> entries;
    // Index of the next entry FindNextFileA hands out; FindFirstFileA sets it to 1 because it
    // returns entry 0 itself.
    size_t next = 0;
};

// ENOENT means a missing file when its folder exists, else a missing path, as
// Windows tells the two apart.
void SetPathError(int err, const std::string& path)
{
    if (err == ENOENT) {
        // The folder is everything before the last '/': "file" gives ".", "/file" gives "/", and
        // "/a/b/file" gives "/a/b".
        std::string folder = path;
        size_t slash = folder.find_last_of('/');
        folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
        struct stat st {};
        // For "/no/such/file" where "/no/such" is missing, the error is ERROR_PATH_NOT_FOUND; when
        // the folder exists, ENOENT goes on to SetErrorFromErrno.
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return;
        }
    }
    SetErrorFromErrno(err);
}

void ToFileTime(const timespec& ts, FILETIME& ft)
{
    // Splits the 64-bit count into the low and high DWORD halves that FILETIME keeps.
    ULONGLONG c = UnixToFileTime(ts.tv_sec, ts.tv_nsec);
    ft.dwLowDateTime = (DWORD)c;
    ft.dwHighDateTime = (DWORD)(c >> 32);
}

DWORD AttributesOf(const struct stat& st, const std::string& name)
{
    DWORD a = 0;
    if (S_ISDIR(st.st_mode))
        a |= FILE_ATTRIBUTE_DIRECTORY;
    // Only the owner's write bit is looked at, so a file with mode 0577 counts as read-only.
    if (!(st.st_mode & S_IWUSR))
        a |= FILE_ATTRIBUTE_READONLY;
    // Dot files are what the Linux desktop hides.
    if (!name.empty() && name[0] == '.' && name != "." && name != "..")
        a |= FILE_ATTRIBUTE_HIDDEN;
    // FILE_ATTRIBUTE_NORMAL is given only when no other bit is set, since Windows treats it as
    // valid only on its own.
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    // When there is no slash, the whole path is the name; a path ending in '/' gives an empty
    // name, which AttributesOf never marks as hidden.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// stat, or lstat for a dangling link (which still is an entry of its folder).
bool StatEntry(const std::string& path, struct stat& st)
{
    // stat runs first so that a link reports its target; lstat is only the fallback, when the
    // target is missing.
    return stat(path.c_str(), &st) == 0 || lstat(path.c_str(), &st) == 0;
}

void FillFindData(const std::string& name, const struct stat& st, WIN32_FIND_DATAA& fd)
{
    // Zeroing first leaves the byte after the copied name as its terminator and clears the fields
    // that are never set here.
    std::memset(&fd, 0, sizeof(fd));
    fd.dwFileAttributes = AttributesOf(st, name);
    // POSIX keeps no creation time in stat, so the status-change time fills the creation slot.
    ToFileTime(st.st_ctim, fd.ftCreationTime);
    ToFileTime(st.st_atim, fd.ftLastAccessTime);
    ToFileTime(st.st_mtim, fd.ftLastWriteTime);
    // Folders report size 0, as Windows listings do.
    ULONGLONG size = S_ISDIR(st.st_mode) ? 0 : (ULONGLONG)st.st_size;
    fd.nFileSizeHigh = (DWORD)(size >> 32);
    fd.nFileSizeLow = (DWORD)size;
    // Long names are cut so that one byte of cFileName always stays zero.
    size_t n = std::min(name.size(), sizeof(fd.cFileName) - 1);
    std::memcpy(fd.cFileName, name.data(), n);
}

char Fold(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

// "*" and "?" without regard to case; "*.*" matches every name, as on Windows.
bool WildcardMatch(const char* pattern, const char* name)
{
    // The shortcut is needed because the general loop would demand a dot, so "README" would not
    // match "*.*".
    if (std::strcmp(pattern, "*.*") == 0)
        return true;
    const char* star = nullptr;
    const char* resume = nullptr;
    // Greedy match with one backtrack point. For "*.TXT" against "a.txt", '*' records resume at
    // "a"; '.' fails on 'a', so the name restarts one character on, at ".txt", where the rest
    // matches without regard to case.
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern && Fold(*pattern) == Fold(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest of the name, so "ab*" matches "ab".
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

// Expects an absolute path, since the scan starts after its first character. It drops empty parts
// and "." and lets ".." remove the previous part, without consulting the file system:
// "/a/./b/../c/" becomes "/a/c" and "/../x" becomes "/x". Links are not followed, so "link/.."
// just drops "link".
std::string LexicalNormalize(const std::string& absolute)
{
    std::vector<std::string> parts;
    size_t start = 1;
    while (start <= absolute.size()) {
        size_t end = absolute.find('/', start);
        if (end == std::string::npos)
            end = absolute.size();
        std::string part = absolute.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    // When every part is removed, the result is the root "/" rather than an empty string.
    return out.empty() ? "/" : out;
}

std::string CurrentFolder()
{
    std::vector<char> buf(PATH_MAX);
    // When getcwd fails (for example, a folder deeper than PATH_MAX or one that was removed), the
    // root stands in as the current folder.
    if (!getcwd(buf.data(), buf.size()))
        return "/";
    return buf.data();
}

// Gives back a FileObject for the handle, or null after setting ERROR_INVALID_HANDLE, so callers
// can simply return on null.
std::shared_ptr<FileObject> FileFor(HANDLE h)
{
    auto f = LookUp<FileObject>(h);
    if (!f)
        SetLastError(ERROR_INVALID_HANDLE);
    return f;
}

} // namespace

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName)
{
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string path = ResolvePath(lpFileName);
    struct stat st {};
    // stat follows links, so a dangling link reports as not found here, even though FindFirstFileA
    // lists it.
    if (stat(path.c_str(), &st) != 0) {
        SetPathError(errno, path);
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st, BaseName(path));
}

BOOL WINAPI GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS level, LPVOID info)
{
    // Only GetFileExInfoStandard is served; any other level is rejected before the path is looked
    // at.
    if (!lpFileName || !info || level != GetFileExInfoStandard) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = ResolvePath(lpFileName);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        SetPathError(errno, path);
        return FALSE;
    }
    WIN32_FIND_DATAA fd;
    // Reuses the find-data fill so attributes, times and sizes match what a listing of the same
    // file shows, then copies the fields the two structures share.
    FillFindData(BaseName(path), st, fd);
    auto* out = static_cast<LPWIN32_FILE_ATTRIBUTE_DATA>(info);
    out->dwFileAttributes = fd.dwFileAttributes;
    out->ftCreationTime = fd.ftCreationTime;
    out->ftLastAccessTime = fd.ftLastAccessTime;
    out->ftLastWriteTime = fd.ftLastWriteTime;
    out->nFileSizeHigh = fd.nFileSizeHigh;
    out->nFileSizeLow = fd.nFileSizeLow;
    return TRUE;
}

BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD attributes)
{
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = ResolvePath(lpFileName);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        SetPathError(errno, path);
        return FALSE;
    }
    // 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the file-type
    // bits.
    mode_t mode = st.st_mode & 07777;
    // Read-only clears all three write bits, while clearing it adds only the owner's: 0664 becomes
    // 0444, and 0444 becomes 0644. Every other attribute bit is ignored.
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~(mode_t)0222) : (mode | S_IWUSR);
    if (chmod(path.c_str(), mode) != 0) {
        SetErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA data)
{
    if (!lpFileName || !data || !*lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string normalized = NormalizeSeparators(lpFileName);
    size_t slash = normalized.find_last_of('/');
    std::string folderPart = slash == std::string::npos ? "" : normalized.substr(0, slash == 0 ? 1 : slash);
    std::string pattern = slash == std::string::npos ? normalized : normalized.substr(slash + 1);
    // A name ending in a separator, such as "dir/", leaves no pattern, and Windows treats that as
    // finding nothing.
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string folder = folderPart.empty() ? "." : ResolvePath(folderPart);
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        // Both a missing folder and a path part that is a file count as a bad path.
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    auto find = std::make_shared<FindObject>();
    std::vector<std::string> names;
    // "." and ".." come from readdir like any other entry, so a pattern such as "*" lists them.
    while (dirent* e = readdir(dir))
        if (WildcardMatch(pattern.c_str(), e->d_name))
            names.push_back(e->d_name);
    closedir(dir);
    // The order of an NTFS listing: by name, without regard to case.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string ua = Upper(a), ub = Upper(b);
        // Names that differ only in case are ordered by their bytes, so "A" comes before "a" and
        // the order is the same on every call.
        return ua != ub ? ua < ub : a < b;
    });
    std::string prefix = folder == "/" ? "/" : folder + "/";
    for (const std::string& name : names) {
        struct stat st {};
        // A name that vanished between readdir and stat is left out instead of failing the whole
        // search.
        if (!StatEntry(prefix + name, st))
            continue;
        WIN32_FIND_DATAA fd;
        FillFindData(name, st, fd);
        find->entries.push_back(fd);
    }
    // No handle is created when nothing matched, so callers never have to close an empty search.
    if (find->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = find->entries[0];
    find->next = 1;
    return AddHandle(find);
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA data)
{
    auto find = LookUp<FindObject>(hFindFile);
    if (!find || !data) {
        // A valid handle with a null output is a parameter error; only a handle that does not look
        // up as a FindObject is reported as an invalid handle.
        SetLastError(find ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Once the list is used up, every later call keeps failing with ERROR_NO_MORE_FILES.
    if (find->next >= find->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = find->entries[find->next++];
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile)
{
    // The handle must look up as a FindObject, so FindClose will not remove a file handle or some
    // other kind of object.
    if (!LookUp<FindObject>(hFindFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    RemoveHandle(hFindFile);
    return TRUE;
}

DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart)
{
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path = ResolvePath(lpFileName);
    // A relative result is joined to the process's current folder; for "x/../y/" in "/home/u",
    // normalizing gives "/home/u/y", and the check below restores the slash as "/home/u/y/".
    if (path.empty() || path[0] != '/')
        path = CurrentFolder() + "/" + path;
    std::string full = LexicalNormalize(path);
    // A trailing separator survives, as on Windows ("dir\" stays a folder name).
    std::string given = lpFileName;
    if (full != "/" && (given.back() == '/' || given.back() == '\\'))
        full += '/';
    DWORD n = CopyOut(full, lpBuffer, nBufferLength);
    // The file part is set only when CopyOut's count equals the path's length. It points just past
    // the last '/' in the caller's buffer, and it is null when the path ends in '/' or is just
    // "/".
    if (n == full.size() && lpFilePart) {
        size_t slash = full.find_last_of('/');
        *lpFilePart = (slash + 1 < full.size()) ? lpBuffer + slash + 1 : nullptr;
    }
    return n;
}

DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer)
{
    // getcwd gives no trailing slash except for the root itself.
    return CopyOut(CurrentFolder(), lpBuffer, nBufferLength);
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName)
{
    if (!lpPathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = ResolvePath(lpPathName);
    // chdir changes the folder for the whole process, which moves every relative path the other
    // calls here resolve, including the "." that FindFirstFileA searches.
    if (chdir(path.c_str()) != 0) {
        SetPathError(errno, path);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES)
{
    if (!lpPathName || !*lpPathName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    std::string path = ResolvePath(lpPathName);
    // mkdir is given the path without its trailing slashes ("new//" becomes "new"), but a lone "/"
    // is kept.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // The mode 0755 is further narrowed by the process umask. An existing folder fails with
    // EEXIST, which goes through SetErrorFromErrno.
    if (mkdir(path.c_str(), 0755) != 0) {
        // A missing parent folder makes mkdir fail with ENOENT, which Windows calls a bad path.
        if (errno == ENOENT)
            SetLastError(ERROR_PATH_NOT_FOUND);
        else
            SetErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName)
{
    if (!lpPathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = ResolvePath(lpPathName);
    if (rmdir(path.c_str()) != 0) {
        // Naming a file instead of a folder gives ERROR_DIRECTORY, as Windows does.
        SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName)
{
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = ResolvePath(lpFileName);
    // unlink refuses folders, so a folder path fails here; folders need RemoveDirectoryA.
    if (unlink(path.c_str()) != 0) {
        SetPathError(errno, path);
        return FALSE;
    }
    return TRUE;
}

static bool CopyFileContents(const std::string& from, const std::string& to, bool failIfExists)
{
    // Copies bytes and the source's permission bits only; the times and owner are not carried
    // over.
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        SetPathError(errno, from);
        return false;
    }
    struct stat st {};
    fstat(in, &st);
    if (S_ISDIR(st.st_mode)) {
        close(in);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // The new file takes the source's permission bits, narrowed by the umask. Without
    // failIfExists, an existing target is cut to zero length and overwritten.
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0),
                   st.st_mode & 0777);
    if (out < 0) {
        int err = errno;
        close(in);
        if (err == EEXIST)
            SetLastError(ERROR_FILE_EXISTS);
        else
            SetPathError(err, to);
        return false;
    }
    // The file is copied in 64 KiB pieces.
    std::vector<char> buf(1 << 16);
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buf.data(), buf.size());
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // write may take fewer bytes than asked, so the rest of each piece is written in a loop;
        // EINTR repeats the same write.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf.data() + done, (size_t)(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    // errno is saved before the close calls can change it, so the error reported is the one from
    // the read or write.
    int err = errno;
    close(in);
    // A failed close of the target also fails the copy, since write errors can be reported only at
    // close.
    if (close(out) != 0)
        ok = false;
    if (!ok) {
        SetErrorFromErrno(err);
        // A failed copy removes the partial target, so no half-copied file is left behind.
        unlink(to.c_str());
    }
    return ok;
}

BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists)
{
    if (!lpExistingFileName || !lpNewFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return CopyFileContents(ResolvePath(lpExistingFileName), ResolvePath(lpNewFileName), bFailIfExists != FALSE)
               ? TRUE
               : FALSE;
}

BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags)
{
    if (!lpExistingFileName || !lpNewFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string from = ResolvePath(lpExistingFileName);
    std::string to = ResolvePath(lpNewFileName);
    struct stat st {};
    // lstat rather than stat, so a link is moved itself and a dangling link can still be moved; st
    // is kept to check below whether the source is a folder.
    if (lstat(from.c_str(), &st) != 0) {
        SetPathError(errno, from);
        return FALSE;
    }
    int rc;
    if (dwFlags & MOVEFILE_REPLACE_EXISTING) {
        struct stat dst {};
        // Windows never replaces a folder this way.
        if (stat(to.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode) && to != from) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // rename replaces an existing file in one atomic step.
        rc = rename(from.c_str(), to.c_str());
    } else {
        // RENAME_NOREPLACE makes the kernel fail with EEXIST instead of replacing an existing
        // target.
        rc = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        // EINVAL here is the file system turning down the flag, so the fallback checks for the
        // target by hand.
        if (rc != 0 && errno == EINVAL) {
            // File systems without RENAME_NOREPLACE: check first (not atomic).
            struct stat dst {};
            if (lstat(to.c_str(), &dst) == 0) {
                SetLastError(ERROR_ALREADY_EXISTS);
                return FALSE;
            }
            rc = rename(from.c_str(), to.c_str());
        }
    }
    if (rc != 0) {
        int err = errno;
        // Across file systems rename gives EXDEV. Files, but not folders, are then copied and the
        // source unlinked, but only when the caller allowed copying. Replacement follows
        // MOVEFILE_REPLACE_EXISTING, as in the rename above.
        if (err == EXDEV && (dwFlags & MOVEFILE_COPY_ALLOWED) && !S_ISDIR(st.st_mode)) {
            if (!CopyFileContents(from, to, !(dwFlags & MOVEFILE_REPLACE_EXISTING)))
                return FALSE;
            unlink(from.c_str());
            return TRUE;
        }
        if (err == EEXIST)
            SetLastError(ERROR_ALREADY_EXISTS);
        else
            SetPathError(err, to);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName)
{
    // MOVEFILE_REPLACE_EXISTING is not passed, so an existing target fails, while moves across
    // file systems fall back to copying.
    return MoveFileExA(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer)
{
    const char* t = std::getenv("TMPDIR");
    // TMPDIR is used only when it is an absolute path; an empty or relative value falls back to
    // "/tmp".
    std::string dir = (t && t[0] == '/') ? t : "/tmp";
    // The result always ends in '/', as on Windows: TMPDIR=/var/tmp gives "/var/tmp/".
    if (dir.back() != '/')
        dir += '/';
    return CopyOut(dir, lpBuffer, nBufferLength);
}

UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    // MakeFolders is run on the folder before its name is handed out. The Windows folder below is
    // this same folder.
    std::string dir = StateFolder();
    MakeFolders(dir);
    return CopyOut(dir, lpBuffer, uSize);
}

UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) { return GetSystemDirectoryA(lpBuffer, uSize); }

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                          DWORD flags, HANDLE)
{
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The monitor device of the power calls is no file: its handle only
    // names it for GetDevicePowerState.
    if (strcasecmp(lpFileName, "\\\\.\\LCD") == 0)
        return AddHandle(std::make_shared<DeviceObject>("LCD"));
    std::string path = ResolvePath(lpFileName);
    int oflags = O_CLOEXEC;
    // GENERIC_ALL counts as both read and write. An access mask with neither read nor write bit
    // still opens the file read-only.
    bool wantRead = access & (GENERIC_READ | GENERIC_ALL);
    bool wantWrite = access & (GENERIC_WRITE | GENERIC_ALL);
    oflags |= (wantRead && wantWrite) ? O_RDWR : (wantWrite ? O_WRONLY : O_RDONLY);
    switch (disposition) {
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    // POSIX truncates only when the file is open for writing, so a read-only truncate is rejected
    // before open.
    case TRUNCATE_EXISTING:
        if (!wantWrite) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        oflags |= O_TRUNC;
        break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    if (flags & FILE_FLAG_WRITE_THROUGH)
        oflags |= O_DSYNC;
    // The stat before opening records whether the file already existed, which the last error
    // reports below, and it turns away folders, which open would otherwise accept read-only.
    struct stat before {};
    bool existed = stat(path.c_str(), &before) == 0;
    if (existed && S_ISDIR(before.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // The flags parameter carries the attribute bits as well. The mode applies only when open
    // creates the file, and the new descriptor can still write even under 0444, because
    // permissions are checked only at open.
    mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
    int fd = open(path.c_str(), oflags, mode);
    if (fd < 0) {
        if (errno == EEXIST)
            SetLastError(ERROR_FILE_EXISTS);
        else
            SetPathError(errno, path);
        return INVALID_HANDLE_VALUE;
    }
    // Windows reports an existing file replaced or opened by the "always" forms.
    SetLastError((existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)) ? ERROR_ALREADY_EXISTS
                                                                                            : ERROR_SUCCESS);
    return AddHandle(std::make_shared<FileObject>(fd));
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD toRead, LPDWORD lpRead, LPOVERLAPPED lpOverlapped)
{
    if (lpRead)
        *lpRead = 0;
    auto f = FileFor(hFile);
    if (!f)
        return FALSE;
    // Overlapped I/O is not served. A null buffer is accepted only for a zero-byte read.
    if (lpOverlapped || (!lpBuffer && toRead)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    // read may return fewer bytes than asked, so the loop keeps going until the count is filled or
    // end of file (n == 0). Reaching end of file still succeeds, with a smaller count.
    while (done < toRead) {
        ssize_t n = read(f->Fd(), static_cast<char*>(lpBuffer) + done, toRead - done);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Reading a folder maps to access denied; every other read error becomes
            // ERROR_READ_FAULT, and the bytes already read are still reported.
            SetLastError(errno == EISDIR ? ERROR_ACCESS_DENIED : ERROR_READ_FAULT);
            if (lpRead)
                *lpRead = done;
            return FALSE;
        }
        done += (DWORD)n;
    }
    if (lpRead)
        *lpRead = done;
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD toWrite, LPDWORD lpWritten, LPOVERLAPPED lpOverlapped)
{
    if (lpWritten)
        *lpWritten = 0;
    auto f = FileFor(hFile);
    if (!f)
        return FALSE;
    if (lpOverlapped || (!lpBuffer && toWrite)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    // Writes are looped until every byte is taken, so a short write never reaches the caller;
    // EINTR retries the same write.
    while (done < toWrite) {
        ssize_t n = write(f->Fd(), static_cast<const char*>(lpBuffer) + done, toWrite - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Writing to a descriptor opened read-only fails with EBADF, which Windows reports as
            // access denied.
            SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
            if (lpWritten)
                *lpWritten = done;
            return FALSE;
        }
        done += (DWORD)n;
    }
    if (lpWritten)
        *lpWritten = done;
    return TRUE;
}

static bool Seek(HANDLE hFile, LONGLONG distance, DWORD method, LONGLONG& result)
{
    auto f = FileFor(hFile);
    if (!f)
        return false;
    // Any method other than the three FILE_ values is rejected before lseek.
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    off_t pos = lseek(f->Fd(), (off_t)distance, whence);
    if (pos < 0) {
        // lseek fails with EINVAL when the new position would be negative; for example,
        // FILE_CURRENT with -10 at offset 4 gives ERROR_NEGATIVE_SEEK.
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno));
        return false;
    }
    result = pos;
    return true;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod)
{
    // With a high part, the two halves form one 64-bit distance: a high of 1 and a low of 0x10
    // give 0x100000010. Without it, the LONG is sign-extended, so -1 moves back one byte.
    LONGLONG distance = lpDistanceToMoveHigh
                            ? (LONGLONG)(((ULONGLONG)(DWORD)*lpDistanceToMoveHigh << 32) | (DWORD)lDistanceToMove)
                            : (LONGLONG)lDistanceToMove;
    LONGLONG pos = 0;
    if (!Seek(hFile, distance, dwMoveMethod, pos))
        return INVALID_SET_FILE_POINTER;
    // The high half of the new position goes back through the same pointer, and the low half is
    // the return value.
    if (lpDistanceToMoveHigh)
        *lpDistanceToMoveHigh = (LONG)(pos >> 32);
    // ERROR_SUCCESS is set so that a caller can tell a real low half of 0xFFFFFFFF from
    // INVALID_SET_FILE_POINTER.
    SetLastError(ERROR_SUCCESS);
    return (DWORD)pos;
}

BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER distance, PLARGE_INTEGER newPointer, DWORD method)
{
    LONGLONG pos = 0;
    if (!Seek(hFile, distance.QuadPart, method, pos))
        return FALSE;
    if (newPointer)
        newPointer->QuadPart = pos;
    return TRUE;
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize)
{
    auto f = FileFor(hFile);
    if (!f)
        return FALSE;
    struct stat st {};
    // fstat runs before the null check, but a null output is still reported as a parameter error
    // and not as an errno failure.
    if (fstat(f->Fd(), &st) != 0 || !lpFileSize) {
        SetLastError(lpFileSize ? ErrorFromErrno(errno) : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpFileSize->QuadPart = st.st_size;
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(hFile, &size))
        return INVALID_FILE_SIZE;
    if (lpFileSizeHigh)
        *lpFileSizeHigh = (DWORD)((ULONGLONG)size.QuadPart >> 32);
    // As with SetFilePointer, clearing the error lets a size whose low half equals
    // INVALID_FILE_SIZE be told apart from a failure.
    SetLastError(ERROR_SUCCESS);
    return (DWORD)size.QuadPart;
}

BOOL WINAPI GetFileTime(HANDLE hFile, LPFILETIME creation, LPFILETIME access, LPFILETIME write)
{
    auto f = FileFor(hFile);
    if (!f)
        return FALSE;
    struct stat st {};
    if (fstat(f->Fd(), &st) != 0) {
        SetErrorFromErrno(errno);
        return FALSE;
    }
    // Any of the three outputs may be null and is then skipped; the creation slot again gets the
    // status-change time.
    if (creation)
        ToFileTime(st.st_ctim, *creation);
    if (access)
        ToFileTime(st.st_atim, *access);
    if (write)
        ToFileTime(st.st_mtim, *write);
    return TRUE;
}

BOOL WINAPI SetEndOfFile(HANDLE hFile)
{
    auto f = FileFor(hFile);
    if (!f)
        return FALSE;
    // The file is cut or extended at the current position; ftruncate fills any extension with zero
    // bytes, and the position itself stays where it was.
    off_t pos = lseek(f->Fd(), 0, SEEK_CUR);
    if (pos < 0 || ftruncate(f->Fd(), pos) != 0) {
        SetErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile)
{
    auto f = FileFor(hFile);
    if (!f)
        return FALSE;
    // fsync waits until the file's data and metadata reach the storage device.
    if (fsync(f->Fd()) != 0) {
        SetErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}
