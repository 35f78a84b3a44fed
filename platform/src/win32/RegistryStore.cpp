/*
 * Keeps the emulated registry in one text file in the config folder, shared between processes.
 * Read and Write take an in-process mutex, then a flock on a separate lock file (shared for reads,
 * exclusive for writes). They then reload the cached tree through Refresh when the file's identity
 * has moved, and run the caller's function on the tree. Write works on a deep copy, serializes the
 * whole tree and replaces the file in one step; the cache takes the new tree only after the file
 * is written. A file that fails to load is renamed aside on the next write rather than
 * overwritten.
 */
#include "RegistryStore.h"

#include "Win32Internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qfwin32 {

namespace {

// Index order matches PredefinedRoot's numbering, so roots[r] is serialized under kRootNames[r].
const char* const kRootNames[4] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
// The header must be the file's exact first line. The trailer marks the file as complete, so a
// file cut short fails to load.
const char* const kHeader = "QUILLFERN REGISTRY 1";
const char* const kTrailer = "END";

std::mutex* g_storeMutex = nullptr;

// Also serializes this process's threads around m_cache and the lock descriptor. A flock belongs
// to the open file, which all threads share, so it cannot exclude them from each other. The fork
// handlers follow the same pattern as HandleMutex.
std::mutex& StoreMutex()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_storeMutex = new std::mutex;
        // A watcher thread may hold the lock when the program forks.
        pthread_atfork([] { g_storeMutex->lock(); }, [] { g_storeMutex->unlock(); },
                       [] { g_storeMutex->unlock(); });
    });
    return *g_storeMutex;
}

const char kHex[] = "0123456789abcdef";

// Accepts both letter cases on read; the writers here emit lowercase only.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Keeps each value on one line, so the loader can split the file at line breaks. Printable bytes
// other than backslash and quote pass through, as do bytes of 0x80 and above. Tab, CR, LF and NUL
// get letter escapes, and other control bytes become \x with two digits: byte 0x1b is written as
// \x1b.
std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += (char)c;
            }
        }
    }
    return out + "\"";
}

// Reads a quoted string at pos; pos ends after the closing quote.
bool Unquote(const std::string& line, size_t& pos, std::string& out)
{
    // Fails on a missing opening quote, an unknown escape, an incomplete \x or an unclosed string;
    // out may hold partial text then.
    if (pos >= line.size() || line[pos] != '"')
        return false;
    ++pos;
    out.clear();
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"')
            return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= line.size())
            return false;
        char e = line[pos++];
        switch (e) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        case 'x': {
            if (pos + 2 > line.size())
                return false;
            int hi = HexValue(line[pos]), lo = HexValue(line[pos + 1]);
            if (hi < 0 || lo < 0)
                return false;
            out += (char)(hi * 16 + lo);
            pos += 2;
            break;
        }
        default: return false;
        }
    }
    return false;
}

std::string EscapeKeyName(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f || c == '%' || c == ']' || c == '\\') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += (char)c;
        }
    }
    return out;
}

// The inverse of EscapeKeyName. Each % must be followed by two hex digits, otherwise it fails.
bool UnescapeKeyName(const std::string& s, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size())
            return false;
        int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        out += (char)(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// Produces comma-separated lowercase pairs: bytes 0x01 and 0xab become 01,ab. Empty data gives an
// empty string.
std::string HexBytes(const std::string& data)
{
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        unsigned char c = (unsigned char)data[i];
        if (i)
            out += ',';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// The strict inverse of HexBytes: pairs joined by single commas, with no spaces and no trailing
// comma. Empty text is valid and means empty data.
bool ParseHexBytes(const std::string& text, std::string& out)
{
    out.clear();
    if (text.empty())
        return true;
    size_t i = 0;
    for (;;) {
        if (i + 2 > text.size())
            return false;
        int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out += (char)(hi * 16 + lo);
        i += 2;
        if (i == text.size())
            return true;
        if (text[i] != ',')
            return false;
        ++i;
    }
}

// Requires exactly the given number of digits, so dword text must have 8 and qword text 16, as
// ValueLine writes them.
bool ParseFixedHex(const std::string& text, size_t digits, uint64_t& value)
{
    if (text.size() != digits)
        return false;
    value = 0;
    for (char c : text) {
        int v = HexValue(c);
        if (v < 0)
            return false;
        value = value * 16 + (uint64_t)v;
    }
    return true;
}

// The default value is written as a bare @; any other name is quoted, so a value literally named @
// stays distinct. The dword and qword forms are used only when the data is exactly 4 or 8 bytes,
// read as a host-order integer; other lengths fall through to the hex(type) form with the bytes
// intact. A REG_DWORD of 3 bytes is written as hex(4): plus the bytes and reads back as REG_DWORD.
std::string ValueLine(const RegValue& v)
{
    std::string line = v.name.empty() ? "@" : Quote(v.name);
    line += '=';
    char buf[32];
    if (v.type == REG_SZ) {
        line += "sz:" + Quote(v.data);
    } else if (v.type == REG_EXPAND_SZ) {
        line += "expand_sz:" + Quote(v.data);
    } else if (v.type == REG_MULTI_SZ) {
        line += "multi_sz:" + Quote(v.data);
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        uint32_t d;
        std::memcpy(&d, v.data.data(), 4);
        std::snprintf(buf, sizeof(buf), "dword:%08x", d);
        line += buf;
    } else if (v.type == REG_QWORD && v.data.size() == 8) {
        uint64_t q;
        std::memcpy(&q, v.data.data(), 8);
        std::snprintf(buf, sizeof(buf), "qword:%016llx", (unsigned long long)q);
        line += buf;
    } else if (v.type == REG_BINARY) {
        line += "hex:" + HexBytes(v.data);
    } else {
        std::snprintf(buf, sizeof(buf), "hex(%u):", (unsigned)v.type);
        line += buf + HexBytes(v.data);
    }
    return line;
}

// The caller passes only non-empty lines. The type tag runs from after = to the first colon, and
// the rest of the line is its data. A quoted string must end the line.
bool ParseValueLine(const std::string& line, RegValue& v)
{
    size_t pos = 0;
    if (line[0] == '@') {
        v.name.clear();
        pos = 1;
    } else if (!Unquote(line, pos, v.name)) {
        return false;
    }
    if (pos >= line.size() || line[pos] != '=')
        return false;
    ++pos;
    size_t colon = line.find(':', pos);
    if (colon == std::string::npos)
        return false;
    std::string tag = line.substr(pos, colon - pos);
    std::string rest = line.substr(colon + 1);
    if (tag == "sz" || tag == "expand_sz" || tag == "multi_sz") {
        v.type = tag == "sz" ? REG_SZ : tag == "expand_sz" ? REG_EXPAND_SZ : REG_MULTI_SZ;
        size_t p = 0;
        return Unquote(rest, p, v.data) && p == rest.size();
    }
    if (tag == "dword") {
        uint64_t d;
        if (!ParseFixedHex(rest, 8, d))
            return false;
        uint32_t d32 = (uint32_t)d;
        v.type = REG_DWORD;
        v.data.assign(reinterpret_cast<const char*>(&d32), 4);
        return true;
    }
    if (tag == "qword") {
        uint64_t q;
        if (!ParseFixedHex(rest, 16, q))
            return false;
        v.type = REG_QWORD;
        v.data.assign(reinterpret_cast<const char*>(&q), 8);
        return true;
    }
    if (tag == "hex") {
        v.type = REG_BINARY;
        return ParseHexBytes(rest, v.data);
    }
    // A size above 5 guarantees at least one character between the parentheses. The number is
    // decimal, at most 10 digits and at most 0xFFFFFFFF.
    if (tag.size() > 5 && tag.compare(0, 4, "hex(") == 0 && tag.back() == ')') {
        std::string num = tag.substr(4, tag.size() - 5);
        if (num.empty() || num.size() > 10 || num.find_first_not_of("0123456789") != std::string::npos)
            return false;
        unsigned long long t = std::strtoull(num.c_str(), nullptr, 10);
        if (t > 0xFFFFFFFFull)
            return false;
        v.type = (DWORD)t;
        return ParseHexBytes(rest, v.data);
    }
    return false;
}

// A root without values gets no section, but every non-root key gets one even when empty. That is
// what keeps empty sub-keys across a reload. Child paths join escaped names with backslashes,
// depth-first.
void SerializeKey(const RegKey& key, const std::string& path, bool isRoot, std::string& out)
{
    if (!isRoot || !key.values.empty()) {
        out += "[" + path + "]\n";
        for (const RegValue& v : key.values)
            out += ValueLine(v) + "\n";
    }
    for (const auto& child : key.children)
        SerializeKey(*child.second, path + "\\" + EscapeKeyName(child.second->name), false, out);
}

} // namespace

// Map keys are upper-cased names, so lookups ignore letter case; RegKey::name keeps the spelling
// used on creation.
RegKey* RegKey::Child(const std::string& n) const
{
    auto it = children.find(Upper(n));
    return it == children.end() ? nullptr : it->second.get();
}

// If any case variant already exists, that child is returned and its stored spelling is left
// unchanged.
RegKey* RegKey::AddChild(const std::string& n)
{
    auto& slot = children[Upper(n)];
    if (!slot) {
        slot.reset(new RegKey);
        slot->name = n;
    }
    return slot.get();
}

// A linear scan that returns the first case-insensitive match.
RegValue* RegKey::Value(const std::string& n)
{
    for (RegValue& v : values)
        if (EqualNoCase(v.name, n))
            return &v;
    return nullptr;
}

bool RegKey::RemoveValue(const std::string& n)
{
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (EqualNoCase(it->name, n)) {
            values.erase(it);
            return true;
        }
    }
    return false;
}

// Deep copy: values are copied and each child is cloned recursively under its existing map key.
std::unique_ptr<RegKey> RegKey::Clone() const
{
    std::unique_ptr<RegKey> copy(new RegKey);
    copy->name = name;
    copy->values = values;
    for (const auto& c : children)
        copy->children.emplace(c.first, c.second->Clone());
    return copy;
}

const char* RootName(int root) { return (root >= 0 && root < 4) ? kRootNames[root] : "?"; }

// Writes the header, then the roots in index order 0 to 3, then the trailer.
std::string SerializeRegistry(const RegTree& tree)
{
    std::string out = std::string(kHeader) + "\n";
    for (int r = 0; r < 4; ++r)
        SerializeKey(tree.roots[r], kRootNames[r], true, out);
    out += std::string(kTrailer) + "\n";
    return out;
}

// Reads line by line. The header comes first; blank lines and ; comments are skipped; a [path]
// line selects the current key, creating each level; value lines go into the current key. CRLF
// endings are accepted. The roots are cleared first, so a failed parse leaves whatever was read
// before the bad line.
bool ParseRegistry(const std::string& text, RegTree& tree, std::string& why)
{
    for (RegKey& root : tree.roots) {
        root.values.clear();
        root.children.clear();
    }
    RegKey* current = nullptr;
    bool sawHeader = false, sawTrailer = false;
    size_t pos = 0;
    size_t lineNo = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // After END, only blank lines are allowed.
        if (sawTrailer) {
            if (!line.empty()) {
                why = "text after the END line";
                return false;
            }
            continue;
        }
        if (!sawHeader) {
            if (line != kHeader) {
                why = "missing header";
                return false;
            }
            sawHeader = true;
            continue;
        }
        if (line.empty() || line[0] == ';')
            continue;
        if (line == kTrailer) {
            sawTrailer = true;
            continue;
        }
        if (line[0] == '[') {
            if (line.back() != ']') {
                why = "bad key line " + std::to_string(lineNo);
                return false;
            }
            std::string path = line.substr(1, line.size() - 2);
            // Checked before any child is created. HKEY_CURRENT_USER\Software\App has two
            // backslashes, which is two levels below the root.
            if ((size_t)std::count(path.begin(), path.end(), '\\') > kMaxKeyDepth) {
                why = "key deeper than " + std::to_string(kMaxKeyDepth) + " levels on line " + std::to_string(lineNo);
                return false;
            }
            size_t start = 0;
            current = nullptr;
            while (start <= path.size()) {
                size_t sep = path.find('\\', start);
                if (sep == std::string::npos)
                    sep = path.size();
                std::string part;
                // Empty parts, such as a doubled separator, are rejected here, whereas SplitInto
                // silently skips them.
                if (!UnescapeKeyName(path.substr(start, sep - start), part) || part.empty()) {
                    why = "bad key name on line " + std::to_string(lineNo);
                    return false;
                }
                // The first part must be a root name, matched exactly, including its letter case.
                if (!current) {
                    for (int r = 0; r < 4; ++r)
                        if (part == kRootNames[r])
                            current = &tree.roots[r];
                    if (!current) {
                        why = "unknown root on line " + std::to_string(lineNo);
                        return false;
                    }
                } else {
                    current = current->AddChild(part);
                }
                start = sep + 1;
            }
            continue;
        }
        RegValue v;
        // A value line before any section line is an error.
        if (!current || !ParseValueLine(line, v)) {
            why = "bad value line " + std::to_string(lineNo);
            return false;
        }
        // When a name appears twice in one section, the later line's type and data win and the
        // first spelling stays.
        if (RegValue* existing = current->Value(v.name)) {
            existing->type = v.type;
            existing->data = std::move(v.data);
        } else {
            current->values.push_back(std::move(v));
        }
    }
    // Reached only for completely empty text; any first line that is not the header has already
    // failed above.
    if (!sawHeader) {
        why = "empty file";
        return false;
    }
    if (!sawTrailer) {
        why = "truncated (no END line)";
        return false;
    }
    return true;
}

RegistryStore& RegistryStore::Instance()
{
    // Never destroyed: exit steps of the programs may still use the registry.
    static RegistryStore* store = new RegistryStore;
    return *store;
}

// Asks ConfigFolder on every call, so a changed folder redirects later reads and writes.
std::string RegistryStore::FilePath() const { return ConfigFolder() + "/registry.txt"; }

// The version string is the path plus the device, inode, size, and modification and change times
// to the nanosecond; any change in these counts as a new version. A missing file gives the path
// followed by :none.
std::string RegistryStore::FileIdentity() const
{
    struct stat st {};
    const std::string path = FilePath();
    if (stat(path.c_str(), &st) != 0)
        return path + ":none";
    char buf[160];
    std::snprintf(buf, sizeof(buf), "%llu:%llu:%lld:%lld.%09ld:%lld.%09ld", (unsigned long long)st.st_dev,
                  (unsigned long long)st.st_ino, (long long)st.st_size, (long long)st.st_mtim.tv_sec,
                  st.st_mtim.tv_nsec, (long long)st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    return path + ":" + buf;
}

// Takes only the in-process mutex, not the file lock, so watchers can poll it cheaply.
std::string RegistryStore::Version()
{
    std::lock_guard<std::mutex> lock(StoreMutex());
    return FileIdentity();
}

// Reopens the lock file when the process id or the folder differs. Reopening also drops the cache,
// which may describe another folder's file. Returns -1 if the folder cannot be made or the open
// fails.
int RegistryStore::LockFd()
{
    // A forked child must not share the parent's lock (flock belongs to the
    // open file, which fork shares), so it opens its own.
    std::string folder = ConfigFolder();
    if (m_lockFd >= 0 && m_lockPid == (long)getpid() && m_lockFolder == folder)
        return m_lockFd;
    if (m_lockFd >= 0)
        close(m_lockFd);
    m_lockFd = -1;
    m_cacheValid = false;
    m_lockFolder = folder;
    if (!MakeFolders(folder))
        return -1;
    m_lockFd = open((folder + "/registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    m_lockPid = (long)getpid();
    return m_lockFd;
}

namespace {

// 16 << 20 is 16,777,216 bytes.
const size_t kMaxStoreBytes = size_t(16) << 20;

} // namespace

// Returns true when the cache matches a readable file. If the identity is unchanged, it repeats
// the last verdict, so a damaged version is parsed and reported only once. A missing file is not
// corrupt; the cache then becomes four empty roots.
bool RegistryStore::Refresh(bool& corrupt)
{
    std::string identity = FileIdentity();
    if (m_cacheValid && identity == m_cacheIdentity) {
        corrupt = m_cacheCorrupt;
        return !corrupt;
    }
    corrupt = false;
    RegTree fresh;
    std::string why;
    if (identity != FilePath() + ":none") {
        std::string text;
        FILE* f = std::fopen(FilePath().c_str(), "rb");
        if (!f) {
            corrupt = true;
            why = std::string("cannot open: ") + std::strerror(errno);
        } else {
            char buf[65536];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
                // A store is a few kilobytes of settings; one larger than
                // the cap is damaged or not ours, and reading it whole could
                // take all the memory at start-up. It is treated as
                // unreadable, so the next write keeps it aside.
                if (text.size() + n > kMaxStoreBytes) {
                    corrupt = true;
                    why = "larger than " + std::to_string(kMaxStoreBytes) + " bytes";
                    break;
                }
                text.append(buf, n);
            }
            if (!corrupt && std::ferror(f)) {
                corrupt = true;
                why = "read error";
            }
            std::fclose(f);
        }
        if (!corrupt && !ParseRegistry(text, fresh, why))
            corrupt = true;
    }
    if (corrupt && !(m_cacheValid && m_cacheCorrupt && identity == m_cacheIdentity))
        std::fprintf(stderr, "registry: the store %s cannot be read (%s)\n", FilePath().c_str(), why.c_str());
    // Only the roots' contents are moved, so the four root objects keep their addresses while any
    // older child pointers become invalid; handles hold paths, so they are unaffected.
    for (int r = 0; r < 4; ++r) {
        m_cache.roots[r].values = std::move(fresh.roots[r].values);
        m_cache.roots[r].children = std::move(fresh.roots[r].children);
    }
    m_cacheIdentity = identity;
    m_cacheValid = true;
    m_cacheCorrupt = corrupt;
    return !corrupt;
}

LONG RegistryStore::Read(const std::function<LONG(const RegTree&)>& fn)
{
    std::string version;
    return Read(fn, version);
}

// The version is read under the same locks while fn runs, so a watcher's snapshot and version
// describe the same file. If the lock file cannot be opened, the read goes ahead without the file
// lock. A corrupt store gives ERROR_BADDB without calling fn.
LONG RegistryStore::Read(const std::function<LONG(const RegTree&)>& fn, std::string& version)
{
    std::lock_guard<std::mutex> lock(StoreMutex());
    int fd = LockFd();
    if (fd >= 0)
        while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
        }
    bool corrupt = false;
    Refresh(corrupt);
    version = FileIdentity();
    LONG result = corrupt ? ERROR_BADDB : fn(m_cache);
    if (fd >= 0)
        flock(fd, LOCK_UN);
    return result;
}

// fn runs on a deep copy, so a failing fn or a failed write leaves m_cache untouched. Nothing is
// written when fn fails or reports no change, unless the store was corrupt. Unlock releases the
// flock on every return path.
LONG RegistryStore::Write(const std::function<LONG(RegTree&, bool&)>& fn)
{
    std::lock_guard<std::mutex> lock(StoreMutex());
    int fd = LockFd();
    if (fd < 0)
        return ERROR_CANTWRITE;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct Unlock {
        int fd;
        ~Unlock() { flock(fd, LOCK_UN); }
    } unlock{fd};

    bool corrupt = false;
    Refresh(corrupt);
    const std::string path = FilePath();

    // When the store is corrupt, work starts from empty roots, so the new file holds only what fn
    // adds.
    RegTree work;
    if (!corrupt)
        for (int r = 0; r < 4; ++r) {
            std::unique_ptr<RegKey> copy = m_cache.roots[r].Clone();
            work.roots[r].values = std::move(copy->values);
            work.roots[r].children = std::move(copy->children);
        }
    bool changed = false;
    LONG result = fn(work, changed);
    if (result != ERROR_SUCCESS || (!changed && !corrupt))
        return result;

    if (corrupt) {
        // Never overwrite what could not be read: keep it for the user.
        std::string bad = path + ".bad";
        struct stat st {};
        // Tries registry.txt.bad first, then registry.txt.1.bad, .2.bad and so on, up to .99.bad.
        for (int n = 1; n < 100 && stat(bad.c_str(), &st) == 0; ++n)
            bad = path + "." + std::to_string(n) + ".bad";
        if (rename(path.c_str(), bad.c_str()) != 0) {
            std::fprintf(stderr, "registry: cannot move the unreadable store aside: %s\n", std::strerror(errno));
            return ERROR_CANTWRITE;
        }
        std::fprintf(stderr, "registry: the unreadable store was kept as %s; starting a new one\n", bad.c_str());
    }

    std::string text = SerializeRegistry(work);
    if (!WriteFileAtomically(path, text, 0600)) {
        // Marking the cache invalid makes the next call reread the disk instead of trusting a tree
        // that was never saved.
        m_cacheValid = false;
        return ERROR_CANTWRITE;
    }
    for (int r = 0; r < 4; ++r) {
        m_cache.roots[r].values = std::move(work.roots[r].values);
        m_cache.roots[r].children = std::move(work.roots[r].children);
    }
    // Recording the identity of the file just written keeps the next Refresh from parsing it
    // again.
    m_cacheIdentity = FileIdentity();
    m_cacheValid = true;
    m_cacheCorrupt = false;
    return ERROR_SUCCESS;
}

} // namespace qfwin32
