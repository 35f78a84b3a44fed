// Resources embedded into the executable by the build. The build places one
// ResourceRecord per resource in the section "qf_resources"; the linker
// brackets that section with __start_/__stop_ symbols, so the table needs no
// registration code and is complete before any static constructor runs.
#include "Win32Hooks.h"
#include "Win32Internal.h"

#include <algorithm>
#include <deque>
#include <vector>
#include <map>
#include <mutex>
#include <set>

using qfwin32::ResourceRecord;

extern "C" {
// Both symbols are weak, so a program built without any resource still links; they are then null,
// and LoadOnce checks for that before walking the table.
extern const ResourceRecord __start_qf_resources[] __attribute__((weak));
extern const ResourceRecord __stop_qf_resources[] __attribute__((weak));
}

namespace {

// A type or name: an integer id or an upper-case string. Strings order before
// ids, the order in which Windows enumerates them.
struct ResKey {
    bool isId = false;
    WORD id = 0;
    std::string text;

    // When the kinds differ, the string side is the smaller, so "ABC" < id 5. Ids compare by
    // number and strings by bytes after upper-casing.
    bool operator<(const ResKey& o) const
    {
        if (isId != o.isId)
            return !isId;
        return isId ? id < o.id : text < o.text;
    }
    // The pointer form handed to enumeration callbacks.
    LPSTR AsArgument() const { return isId ? MAKEINTRESOURCEA(id) : const_cast<LPSTR>(text.c_str()); }
};

bool AllDigits(const std::string& s)
{
    // Five digits at most, so strtoul cannot overflow. Values up to 99999 still pass here, and
    // callers compare with 0xFFFF themselves.
    return !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string::npos;
}

ResKey KeyFromId(unsigned long id)
{
    ResKey k;
    k.isId = true;
    // Truncates to 16 bits. Every caller passes a value already checked to be at most 0xFFFF, or
    // one that IS_INTRESOURCE accepted.
    k.id = (WORD)id;
    return k;
}

// A type or name from the caller: MAKEINTRESOURCE, "#123" or a string.
bool KeyFromArgument(LPCSTR arg, ResKey& key)
{
    if (!arg)
        return false;
    if (IS_INTRESOURCE(arg)) {
        key = KeyFromId((ULONG_PTR)arg);
        return true;
    }
    std::string s = arg;
    // "#123" becomes id 123. "#", "#12a" or "#123456" fail AllDigits and are kept as upper-case
    // strings. "#70000" is rejected as an argument.
    if (s.size() > 1 && s[0] == '#' && AllDigits(s.substr(1))) {
        unsigned long id = std::strtoul(s.c_str() + 1, nullptr, 10);
        if (id > 0xFFFF)
            return false;
        key = KeyFromId(id);
        return true;
    }
    key.isId = false;
    // Upper-casing makes string lookups case-insensitive: "Icon" and "ICON" reach the same key.
    key.text = qfwin32::Upper(s);
    return true;
}

// A type from the content folder: the standard type names become their ids.
ResKey KeyFromTypeName(const std::string& name)
{
    // These are the numbers of the RT_* constants, so a type the build names "icon" is found by a
    // lookup with RT_ICON.
    static const std::map<std::string, WORD> standard = {
        {"CURSOR", 1},        {"BITMAP", 2},        {"ICON", 3},           {"MENU", 4},
        {"DIALOG", 5},        {"STRING", 6},        {"FONTDIR", 7},        {"FONT", 8},
        {"ACCELERATOR", 9},   {"RCDATA", 10},       {"MESSAGETABLE", 11},  {"GROUP_CURSOR", 12},
        {"GROUP_ICON", 14},   {"VERSION", 16},      {"HTML", 23},          {"MANIFEST", 24}};
    std::string upper = qfwin32::Upper(name);
    auto it = standard.find(upper);
    if (it != standard.end())
        return KeyFromId(it->second);
    ResKey k;
    // "101" becomes id 101. "70000" is too big and goes on to KeyFromArgument, which keeps it as
    // the string "70000".
    if (AllDigits(name) && std::strtoul(name.c_str(), nullptr, 10) <= 0xFFFF)
        return KeyFromId(std::strtoul(name.c_str(), nullptr, 10));
    // This fails only for "#n" with n above 0xFFFF. In that case the name stays the upper-case
    // string, for example "#70000".
    if (KeyFromArgument(name.c_str(), k))
        return k;
    k.text = upper;
    return k;
}

// Works like KeyFromTypeName, but without the table of standard type names.
ResKey KeyFromResourceName(const std::string& name)
{
    if (AllDigits(name) && std::strtoul(name.c_str(), nullptr, 10) <= 0xFFFF)
        return KeyFromId(std::strtoul(name.c_str(), nullptr, 10));
    ResKey k;
    if (KeyFromArgument(name.c_str(), k))
        return k;
    k.text = qfwin32::Upper(name);
    return k;
}

struct Entry {
    ResKey type;
    ResKey name;
    // The pointer is stored as given, not copied, so the bytes must outlive the index.
    const unsigned char* data;
    uint64_t size;
};

struct Index {
    std::mutex mutex;
    std::deque<Entry> entries; // stable addresses: an HRSRC points at its entry
    // Type, then name, then entry. The map's ordering is the order in which the Enum functions
    // report keys.
    std::map<ResKey, std::map<ResKey, Entry*>> byType;
    // Addresses of live entries. LoadResource and SizeofResource check a handle against this set
    // before dereferencing it.
    std::set<const Entry*> valid;
    bool loaded = false;

    void Add(const std::string& type, const std::string& name, const unsigned char* data, uint64_t size)
    {
        Entry e{KeyFromTypeName(type), KeyFromResourceName(name), data, size};
        auto& names = byType[e.type];
        // The first registration of a type and name wins. Later duplicates are ignored silently.
        if (names.count(e.name))
            return;
        entries.push_back(e);
        names[e.name] = &entries.back();
        valid.insert(&entries.back());
    }

    // Must be called with mutex held. The section is read lazily, on the first lookup, enumeration
    // or registration.
    void LoadOnce()
    {
        if (loaded)
            return;
        loaded = true;
        if (!__start_qf_resources || !__stop_qf_resources)
            return;
        // Records with a null type, name or data are skipped.
        for (const ResourceRecord* r = __start_qf_resources; r < __stop_qf_resources; ++r)
            if (r->type && r->name && r->data)
                Add(r->type, r->name, r->data, r->size);
    }
};

Index& TheIndex()
{
    // Never freed, so the index stays usable by calls made during static destruction.
    static Index* index = new Index;
    return *index;
}

// Only the program's own resources exist.
bool IsOwnModule(HMODULE module) { return !module || module == GetModuleHandleA(nullptr); }

const Entry* Lookup(LPCSTR type, LPCSTR name)
{
    ResKey t, n;
    if (!KeyFromArgument(type, t) || !KeyFromArgument(name, n)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Index& index = TheIndex();
    std::lock_guard<std::mutex> lock(index.mutex);
    index.LoadOnce();
    auto ti = index.byType.find(t);
    if (ti == index.byType.end()) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    auto ni = ti->second.find(n);
    if (ni == ti->second.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // The pointer stays valid after the lock is released: entries are never removed, and deque
    // push_back does not move existing elements.
    return ni->second;
}

const Entry* Validate(HRSRC res)
{
    // The handle is only an entry's address. It is compared with the valid set before anything is
    // read through it.
    const Entry* e = reinterpret_cast<const Entry*>(res);
    Index& index = TheIndex();
    std::lock_guard<std::mutex> lock(index.mutex);
    return index.valid.count(e) ? e : nullptr;
}

} // namespace

namespace qfwin32 {
void RegisterResource(const char* type, const char* name, const void* data, uint64_t size)
{
    if (!type || !name || !data)
        return;
    Index& index = TheIndex();
    std::lock_guard<std::mutex> lock(index.mutex);
    // The section is loaded first, so a section record takes precedence over a run-time
    // registration with the same type and name.
    index.LoadOnce();
    index.Add(type, name, static_cast<const unsigned char*>(data), size);
}
} // namespace qfwin32

HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType)
{
    if (!IsOwnModule(hModule)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // Lookup takes the type first; this API passes the name first.
    return reinterpret_cast<HRSRC>(const_cast<Entry*>(Lookup(lpType, lpName)));
}

HRSRC WINAPI FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD)
{
    return FindResourceA(hModule, lpName, lpType);
}

HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo)
{
    // A handle from another module, or one that is not an entry, fails with ERROR_INVALID_HANDLE.
    const Entry* e = IsOwnModule(hModule) ? Validate(hResInfo) : nullptr;
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The HGLOBAL is the data pointer itself, which LockResource hands back unchanged.
    return const_cast<unsigned char*>(e->data);
}

LPVOID WINAPI LockResource(HGLOBAL hResData) { return hResData; }

DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo)
{
    const Entry* e = IsOwnModule(hModule) ? Validate(hResInfo) : nullptr;
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // A resource beyond 4 GB cannot be described by a DWORD; none is that big.
    return e->size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (DWORD)e->size;
}

BOOL WINAPI FreeResource(HGLOBAL) { return FALSE; }

BOOL WINAPI EnumResourceTypesA(HMODULE hModule, ENUMRESTYPEPROCA lpEnumFunc, LONG_PTR lParam)
{
    if (!IsOwnModule(hModule) || !lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<ResKey> types;
    {
        Index& index = TheIndex();
        std::lock_guard<std::mutex> lock(index.mutex);
        index.LoadOnce();
        for (const auto& t : index.byType)
            types.push_back(t.first);
    }
    if (types.empty()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    for (const ResKey& t : types)
        if (!lpEnumFunc(GetModuleHandleA(nullptr), t.AsArgument(), lParam)) {
            SetLastError(15106); // ERROR_RESOURCE_ENUM_USER_STOP
            return FALSE;
        }
    return TRUE;
}

BOOL WINAPI EnumResourceNamesA(HMODULE hModule, LPCSTR lpType, ENUMRESNAMEPROCA lpEnumFunc, LONG_PTR lParam)
{
    ResKey type;
    if (!IsOwnModule(hModule) || !lpEnumFunc || !KeyFromArgument(lpType, type)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<ResKey> names;
    {
        Index& index = TheIndex();
        std::lock_guard<std::mutex> lock(index.mutex);
        index.LoadOnce();
        auto ti = index.byType.find(type);
        if (ti == index.byType.end()) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
        for (const auto& n : ti->second)
            names.push_back(n.first);
    }
    for (const ResKey& n : names)
        if (!lpEnumFunc(GetModuleHandleA(nullptr), lpType, n.AsArgument(), lParam)) {
            SetLastError(15106);
            return FALSE;
        }
    return TRUE;
}

// Each string is its own RT_STRING resource, named by uID, and holds the whole raw text.
int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax)
{
    if (!lpBuffer || cchBufferMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    lpBuffer[0] = '\0';
    if (!IsOwnModule(hInstance) || uID > 0xFFFF) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    const Entry* e = Lookup(RT_STRING, MAKEINTRESOURCEA(uID));
    if (!e)
        return 0;
    size_t len = (size_t)e->size;
    // A text file's final line end is not part of the string.
    if (len && e->data[len - 1] == '\n')
        --len;
    // Only one final line end is removed: "abc\r\n" and "abc\n" both give "abc".
    if (len && e->data[len - 1] == '\r')
        --len;
    // Truncates to leave room for the terminator. With cchBufferMax 4 and a 10-byte string, 3
    // bytes are copied and 3 is returned.
    size_t n = std::min(len, (size_t)cchBufferMax - 1);
    std::memcpy(lpBuffer, e->data, n);
    lpBuffer[n] = '\0';
    return (int)n;
}
