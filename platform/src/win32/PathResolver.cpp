#include "PathResolver.h"

#include "Win32Internal.h"

#include <cerrno>
#include <cstdarg>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qfwin32 {

std::string NormalizeSeparators(const std::string& in)
{
    std::string p = in;
    for (char& c : p)
        if (c == '\\')
            c = '/';
    // "C:/x" is the root's x; "C:x" (relative to the drive's current folder) is
    // taken relative to the current folder.
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
        p.erase(0, 2);
        if (p.empty())
            p = ".";
    }
    // Collapse repeated separators ("a//b" is "a/b" on both systems).
    std::string out;
    out.reserve(p.size());
    for (char c : p) {
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out += c;
    }
    return out;
}

namespace {

bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The entry of folder whose name equals name without regard to case; the first
// in byte order when several do. Empty when none.
std::string FindNoCase(const std::string& folder, const std::string& name)
{
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return std::string();
    std::string best;
    while (dirent* e = readdir(dir)) {
        std::string entry = e->d_name;
        if (EqualNoCase(entry, name) && (best.empty() || entry < best))
            best = entry;
    }
    closedir(dir);
    return best;
}

} // namespace

std::string ResolvePath(const std::string& windowsPath)
{
    std::string p = NormalizeSeparators(windowsPath);
    if (p.empty() || Exists(p))
        return p;

    const bool absolute = p[0] == '/';
    std::vector<std::string> parts;
    size_t start = absolute ? 1 : 0;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos)
            end = p.size();
        parts.push_back(p.substr(start, end - start));
        start = end + 1;
    }

    std::string result = absolute ? "/" : "";
    bool matching = true;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        std::string next = part;
        if (matching && !part.empty() && part != "." && part != "..") {
            std::string candidate = result + part;
            if (!Exists(candidate)) {
                std::string folder = result.empty() ? "." : result;
                std::string found = FindNoCase(folder, part);
                if (!found.empty())
                    next = found;
                else
                    matching = false; // nothing below a missing component can exist
            }
        }
        result += next;
        if (i + 1 < parts.size())
            result += '/';
    }
    return result;
}

} // namespace qfwin32

DWORD QfResolvePathA(LPCSTR lpPath, LPSTR lpBuffer, DWORD nBufferLength)
{
    if (!lpPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return qfwin32::CopyOut(qfwin32::ResolvePath(lpPath), lpBuffer, nBufferLength);
}

std::string QfNativePath(const std::string& path) { return qfwin32::ResolvePath(path); }

FILE* QfFopen(const char* path, const char* mode)
{
    if (!path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    std::string m;
    for (const char* c = mode; *c; ++c)
        if (*c != 't')
            m += *c;
    const std::string native = qfwin32::ResolvePath(path);
    if (m.empty() || m[0] != 'r' || m.find('+') != std::string::npos)
        return std::fopen(native.c_str(), m.c_str());
    // Reading takes regular files only. A FIFO or device named where a
    // file is expected would block the open (a FIFO until a writer comes,
    // for ever) or never end; the open itself must not wait to find out.
    const int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EACCES;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, m.c_str());
    if (!file)
        close(fd);
    return file;
}

int _stricmp(const char* a, const char* b) { return strcasecmp(a, b); }
int _strnicmp(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); }

int _vsnprintf(char* buffer, size_t count, const char* format, va_list args)
{
    // Windows semantics: a text that fills the buffer exactly gets no
    // terminating zero; a longer one is cut, unterminated, and gives -1.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0)
        return -1;
    std::vector<char> text((size_t)n + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    if (!buffer)
        return count == 0 ? n : -1;
    size_t copied = std::min((size_t)n, count);
    std::memcpy(buffer, text.data(), copied);
    if ((size_t)n < count)
        buffer[n] = '\0';
    return (size_t)n <= count ? n : -1;
}

int _snprintf(char* buffer, size_t count, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = _vsnprintf(buffer, count, format, args);
    va_end(args);
    return n;
}
