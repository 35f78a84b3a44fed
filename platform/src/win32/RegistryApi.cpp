// The registry calls over RegistryStore.
#include "KernelObject.h"
#include "RegistryStore.h"
#include "Win32Internal.h"

#include <algorithm>
#include <functional>
#include <pthread.h>
#include <set>
#include <thread>

using namespace qfwin32;

namespace {

// ERROR_NOACCESS: a data pointer that cannot be read.
const LONG kErrorNoAccess = 998;

// An opened key is a root index (0 to 3, as PredefinedRoot assigns them), the sub-key names below
// that root, and the access mask granted when it was opened. It names a path, not a tree node, so
// a handle survives store reloads. A deleted key shows up later as Find returning null.
struct KeyHandle {
    int root;
    std::vector<std::string> path;
    REGSAM access;
};

// Allocated on first use and never freed, so it outlives static destruction. It guards
// LiveHandles.
std::mutex* g_handleMutex = nullptr;

// The mutex is created once. The fork handlers take it before fork and release it in both parent
// and child, so the child never inherits it locked by a thread that does not exist there.
std::mutex& HandleMutex()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_handleMutex = new std::mutex;
        // A watcher thread may hold the lock when the program forks.
        pthread_atfork([] { g_handleMutex->lock(); }, [] { g_handleMutex->unlock(); },
                       [] { g_handleMutex->unlock(); });
    });
    return *g_handleMutex;
}

// Holds every KeyHandle that NewHandle made and RegCloseKey has not yet erased. Describe,
// RegCloseKey and the watcher threads check a raw HKEY against this set before they dereference
// it.
std::set<KeyHandle*>& LiveHandles()
{
    static std::set<KeyHandle*>* s = new std::set<KeyHandle*>;
    return *s;
}

// Maps the four predefined HKEYs to indices into RegTree::roots. Any other value gets -1 and is
// then treated as a KeyHandle pointer.
int PredefinedRoot(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT)
        return 0;
    if (key == HKEY_CURRENT_USER)
        return 1;
    if (key == HKEY_LOCAL_MACHINE)
        return 2;
    if (key == HKEY_USERS)
        return 3;
    return -1;
}

// The key a handle stands for; false for an unknown handle.
bool Describe(HKEY key, KeyHandle& out)
{
    // A predefined root needs no lookup and gets full access with an empty path.
    int root = PredefinedRoot(key);
    if (root >= 0) {
        out = KeyHandle{root, {}, KEY_ALL_ACCESS};
        return true;
    }
    // The lock is held through the copy, so RegCloseKey cannot delete the handle between the
    // membership check and the read.
    std::lock_guard<std::mutex> lock(HandleMutex());
    KeyHandle* h = reinterpret_cast<KeyHandle*>(key);
    if (!LiveHandles().count(h))
        return false;
    out = *h;
    return true;
}

// Copies k to the heap and registers it; the returned HKEY is the pointer itself. It stays valid
// until RegCloseKey erases it.
HKEY NewHandle(const KeyHandle& k)
{
    KeyHandle* h = new KeyHandle(k);
    std::lock_guard<std::mutex> lock(HandleMutex());
    LiveHandles().insert(h);
    return reinterpret_cast<HKEY>(h);
}

void SplitInto(const char* subKey, std::vector<std::string>& path)
{
    if (!subKey)
        return;
    std::string s = subKey;
    size_t start = 0;
    // The `<=` lets the part after the last separator be taken too; the loop ends once start
    // passes the end.
    while (start <= s.size()) {
        size_t sep = s.find('\\', start);
        if (sep == std::string::npos)
            sep = s.size();
        if (sep > start)
            path.push_back(s.substr(start, sep - start));
        start = sep + 1;
    }
}

// Walks from the root through each path part with RegKey::Child, which matches case-insensitively.
// It returns null as soon as one part is missing, so a key removed since the handle was opened
// yields null.
RegKey* Find(const RegTree& tree, const KeyHandle& k)
{
    RegKey* key = const_cast<RegKey*>(&tree.roots[k.root]);
    for (const std::string& part : k.path) {
        key = key->Child(part);
        if (!key)
            return nullptr;
    }
    return key;
}

// Copies bytes into a caller buffer with the registry calls' size protocol.
LONG CopyData(const std::string& data, LPBYTE lpData, LPDWORD lpcbData)
{
    // Size protocol: with no size pointer, success is possible only if no buffer is given. A null
    // buffer asks for the size. A short buffer gets ERROR_MORE_DATA and the needed size, and
    // nothing is copied: 10 bytes with *lpcbData of 4 sets it to 10.
    if (!lpcbData)
        return lpData ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD size = (DWORD)data.size();
    if (!lpData) {
        *lpcbData = size;
        return ERROR_SUCCESS;
    }
    if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpData, data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

// Copies a name into a caller buffer of *cch characters (including the zero).
LONG CopyName(const std::string& name, LPSTR buffer, LPDWORD cch)
{
    // *cch counts the terminating zero on input but not on output. The name Run needs *cch of at
    // least 4 and leaves 3. On ERROR_MORE_DATA, *cch is left unchanged.
    if (!buffer || !cch)
        return ERROR_INVALID_PARAMETER;
    if (name.size() + 1 > *cch)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *cch = (DWORD)name.size();
    return ERROR_SUCCESS;
}

} // namespace

// Resolves the base handle, appends the sub-key path and checks under a shared read that the key
// exists. Only then does it allocate a handle. The stored access mask, minus the WOW64 bits, later
// gates queries, sets, enumeration and notification. A null or empty sub-key opens the same key
// again as a separate handle. A store that cannot be read gives ERROR_BADDB and no handle.
LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    KeyHandle k;
    if (!Describe(hKey, k))
        return ERROR_INVALID_HANDLE;
    SplitInto(lpSubKey, k.path);
    k.access = samDesired & ~(REGSAM)KEY_WOW64_RES;
    LONG rc = RegistryStore::Instance().Read([&](const RegTree& tree) -> LONG {
        return Find(tree, k) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (rc == ERROR_SUCCESS)
        *phkResult = NewHandle(k);
    return rc;
}

// Creates missing levels inside one Write, so the existence check and the creation both happen
// under the exclusive file lock. created becomes true if any level was added. changed mirrors it,
// so opening an existing key rewrites nothing. Paths deeper than kMaxKeyDepth are refused here,
// matching the limit ParseRegistry applies on load.
LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                               const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    if (!phkResult || !lpSubKey)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    KeyHandle k;
    if (!Describe(hKey, k))
        return ERROR_INVALID_HANDLE;
    SplitInto(lpSubKey, k.path);
    if (k.path.size() > kMaxKeyDepth)
        return ERROR_INVALID_PARAMETER;
    k.access = samDesired & ~(REGSAM)KEY_WOW64_RES;
    bool created = false;
    LONG rc = RegistryStore::Instance().Write([&](RegTree& tree, bool& changed) -> LONG {
        RegKey* key = &tree.roots[k.root];
        for (const std::string& part : k.path) {
            RegKey* next = key->Child(part);
            if (!next) {
                next = key->AddChild(part);
                created = true;
            }
            key = next;
        }
        changed = created;
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS)
        return rc;
    // The disposition is written only after the store update has succeeded.
    if (lpdwDisposition)
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = NewHandle(k);
    return ERROR_SUCCESS;
}

// Predefined roots are never freed. Any other handle must still be in LiveHandles, so closing it
// twice returns ERROR_INVALID_HANDLE instead of deleting it twice. The delete happens after the
// lock is released; nothing can find h once it has been erased.
LSTATUS WINAPI RegCloseKey(HKEY hKey)
{
    if (PredefinedRoot(hKey) >= 0)
        return ERROR_SUCCESS;
    KeyHandle* h = reinterpret_cast<KeyHandle*>(hKey);
    {
        std::lock_guard<std::mutex> lock(HandleMutex());
        if (!LiveHandles().erase(h))
            return ERROR_INVALID_HANDLE;
    }
    delete h;
    return ERROR_SUCCESS;
}

// Every successful Write has already replaced the file, so flushing only checks the handle.
LSTATUS WINAPI RegFlushKey(HKEY hKey)
{
    KeyHandle k;
    return Describe(hKey, k) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Needs KEY_QUERY_VALUE and matches the name case-insensitively under a shared read. A null name
// means the default value, stored under the empty name. ERROR_KEY_DELETED means the handle's path
// no longer exists in the store. The type is reported even when the data then does not fit.
LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData)
{
    KeyHandle k;
    if (!Describe(hKey, k))
        return ERROR_INVALID_HANDLE;
    if (!(k.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    std::string name = lpValueName ? lpValueName : "";
    return RegistryStore::Instance().Read([&](const RegTree& tree) -> LONG {
        RegKey* key = Find(tree, k);
        if (!key)
            return ERROR_KEY_DELETED;
        RegValue* v = key->Value(name);
        if (!v)
            return ERROR_FILE_NOT_FOUND;
        if (lpType)
            *lpType = v->type;
        return CopyData(v->data, lpData, lpcbData);
    });
}

// Copies the caller's bytes before locking. In one Write it either replaces a value matched
// case-insensitively, keeping its stored spelling, or appends a new one. changed is false when
// type and bytes are identical, so setting the same value again leaves the file untouched. Null
// data with a zero size stores empty data.
LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    KeyHandle k;
    if (!Describe(hKey, k))
        return ERROR_INVALID_HANDLE;
    if (!(k.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    if (!lpData && cbData)
        return kErrorNoAccess;
    std::string name = lpValueName ? lpValueName : "";
    std::string data = cbData ? std::string(reinterpret_cast<const char*>(lpData), cbData) : std::string();
    return RegistryStore::Instance().Write([&](RegTree& tree, bool& changed) -> LONG {
        RegKey* key = Find(tree, k);
        if (!key)
            return ERROR_KEY_DELETED;
        if (RegValue* v = key->Value(name)) {
            changed = v->type != dwType || v->data != data;
            v->type = dwType;
            v->data = data;
        } else {
            key->values.push_back(RegValue{name, dwType, data});
            changed = true;
        }
        return ERROR_SUCCESS;
    });
}

// Needs KEY_SET_VALUE. When no value matches, changed stays false and the file is not rewritten.
LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    KeyHandle k;
    if (!Describe(hKey, k))
        return ERROR_INVALID_HANDLE;
    if (!(k.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    std::string name = lpValueName ? lpValueName : "";
    return RegistryStore::Instance().Write([&](RegTree& tree, bool& changed) -> LONG {
        RegKey* key = Find(tree, k);
        if (!key)
            return ERROR_KEY_DELETED;
        changed = key->RemoveValue(name);
        return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

// Shared by RegDeleteKeyA (tree false) and RegDeleteTreeA (tree true). The parent is found by
// dropping the last part, and the child is erased from the parent's map by its upper-cased name,
// which takes its whole subtree with it. Without tree, a key that has sub-keys is refused; values
// alone do not block deletion.
static LSTATUS DeleteKey(HKEY hKey, LPCSTR lpSubKey, bool tree)
{
    KeyHandle k;
    if (!Describe(hKey, k))
        return ERROR_INVALID_HANDLE;
    SplitInto(lpSubKey, k.path);
    // An empty path here means the sub-key text was nothing but separators.
    if (k.path.empty() && !tree)
        return ERROR_ACCESS_DENIED; // a root or the handle's own key by an empty name
    return RegistryStore::Instance().Write([&](RegTree& t, bool& changed) -> LONG {
        if (k.path.empty()) {
            // RegDeleteTreeA with no sub-key empties the key itself.
            RegKey& root = t.roots[k.root];
            changed = !root.values.empty() || !root.children.empty();
            root.values.clear();
            root.children.clear();
            return ERROR_SUCCESS;
        }
        // For the path Software, App, Cache, the parent is Software, App and the victim is Cache.
        KeyHandle parent = k;
        parent.path.pop_back();
        RegKey* p = Find(t, parent);
        RegKey* victim = p ? p->Child(k.path.back()) : nullptr;
        if (!victim)
            return ERROR_FILE_NOT_FOUND;
        if (!tree && !victim->children.empty())
            return ERROR_ACCESS_DENIED;
        p->children.erase(Upper(k.path.back()));
        changed = true;
        return ERROR_SUCCESS;
    });
}

// A null or empty sub-key is refused, so this call cannot delete the handle's own key.
LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    if (!lpSubKey || !*lpSubKey)
        return ERROR_INVALID_PARAMETER;
    return DeleteKey(hKey, lpSubKey, false);
}

// The view flags and the reserved argument are ignored.
LSTATUS WINAPI RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM, DWORD) { return RegDeleteKeyA(hKey, lpSubKey); }

LSTATUS WINAPI RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey)
{
    if (lpSubKey && *lpSubKey)
        return DeleteKey(hKey, lpSubKey, true);
    // Without a sub-key: every value and sub-key of the key, the key stays.
    KeyHandle k;
    if (!Describe(hKey, k))
        return ERROR_INVALID_HANDLE;
    return RegistryStore::Instance().Write([&](RegTree& t, bool& changed) -> LONG {
        RegKey* key = Find(t, k);
        if (!key)
            return ERROR_KEY_DELETED;
        // changed is set only if something was there, so emptying an already empty key rewrites
        // nothing.
        changed = !key->values.empty() || !key->children.empty();
        key->values.clear();
        key->children.clear();
        return ERROR_SUCCESS;
    });
}

// Needs KEY_ENUMERATE_SUB_KEYS. dwIndex is a position in the children container's iteration order,
// reached by stepping dwIndex times. The store keeps no class or time, so the class comes back
// empty and the time zeroed.
LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                             LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    KeyHandle k;
    if (!Describe(hKey, k))
        return ERROR_INVALID_HANDLE;
    if (!(k.access & KEY_ENUMERATE_SUB_KEYS))
        return ERROR_ACCESS_DENIED;
    return RegistryStore::Instance().Read([&](const RegTree& tree) -> LONG {
        RegKey* key = Find(tree, k);
        if (!key)
            return ERROR_KEY_DELETED;
        if (dwIndex >= key->children.size())
            return ERROR_NO_MORE_ITEMS;
        auto it = key->children.begin();
        std::advance(it, dwIndex);
        LONG rc = CopyName(it->second->name, lpName, lpcchName);
        if (rc != ERROR_SUCCESS)
            return rc;
        // The class is set to an empty string only when a buffer with nonzero size is given.
        if (lpClass && lpcchClass && *lpcchClass) {
            lpClass[0] = '\0';
            *lpcchClass = 0;
        }
        if (lpftLastWriteTime)
            std::memset(lpftLastWriteTime, 0, sizeof(FILETIME));
        return ERROR_SUCCESS;
    });
}

// Values live in a vector, and new ones are appended, so index n is the n-th value still present.
// Deleting one shifts the later indices down by one. The name is copied first; if it does not fit,
// neither type nor data is written.
LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                             LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    KeyHandle k;
    if (!Describe(hKey, k))
        return ERROR_INVALID_HANDLE;
    if (!(k.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    return RegistryStore::Instance().Read([&](const RegTree& tree) -> LONG {
        RegKey* key = Find(tree, k);
        if (!key)
            return ERROR_KEY_DELETED;
        if (dwIndex >= key->values.size())
            return ERROR_NO_MORE_ITEMS;
        const RegValue& v = key->values[dwIndex];
        LONG rc = CopyName(v.name, lpValueName, lpcchValueName);
        if (rc != ERROR_SUCCESS)
            return rc;
        if (lpType)
            *lpType = v.type;
        return CopyData(v.data, lpData, lpcbData);
    });
}

// One pass gathers the counts and the longest sub-key name, value name and data, with lengths that
// exclude any terminating zero. Values A with 4 bytes and Path with 20 bytes give a longest name
// of 4 and longest data of 20. Class, security descriptor size and time are always empty or zero.
LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                                LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime)
{
    KeyHandle k;
    if (!Describe(hKey, k))
        return ERROR_INVALID_HANDLE;
    if (!(k.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    return RegistryStore::Instance().Read([&](const RegTree& tree) -> LONG {
        RegKey* key = Find(tree, k);
        if (!key)
            return ERROR_KEY_DELETED;
        DWORD maxSub = 0, maxName = 0, maxData = 0;
        for (const auto& c : key->children)
            maxSub = std::max(maxSub, (DWORD)c.second->name.size());
        for (const RegValue& v : key->values) {
            maxName = std::max(maxName, (DWORD)v.name.size());
            maxData = std::max(maxData, (DWORD)v.data.size());
        }
        if (lpClass && lpcchClass && *lpcchClass)
            lpClass[0] = '\0';
        if (lpcchClass)
            *lpcchClass = 0;
        if (lpcSubKeys)
            *lpcSubKeys = (DWORD)key->children.size();
        if (lpcbMaxSubKeyLen)
            *lpcbMaxSubKeyLen = maxSub;
        if (lpcbMaxClassLen)
            *lpcbMaxClassLen = 0;
        if (lpcValues)
            *lpcValues = (DWORD)key->values.size();
        if (lpcbMaxValueNameLen)
            *lpcbMaxValueNameLen = maxName;
        if (lpcbMaxValueLen)
            *lpcbMaxValueLen = maxData;
        if (lpcbSecurityDescriptor)
            *lpcbSecurityDescriptor = 0;
        if (lpftLastWriteTime)
            std::memset(lpftLastWriteTime, 0, sizeof(FILETIME));
        return ERROR_SUCCESS;
    });
}

namespace {

// A fingerprint of what a watch looks at: the key's values and sub-key names
// (the whole subtree when asked for). Empty when the key is gone.
std::string Snapshot(const RegTree& tree, const KeyHandle& k, bool subtree)
{
    // Appends each value's upper-cased name, type and bytes, and each child's depth and name,
    // using control bytes as separators. Upper-casing hides a change that only alters a value
    // name's letter case. Without subtree, only the direct children's names count, so a change
    // deeper down is not seen.
    RegKey* key = Find(tree, k);
    if (!key)
        return std::string();
    // The leading K makes an existing empty key differ from a vanished key's empty string.
    std::string out = "K";
    // Held in a std::function so the lambda can call itself for the subtree.
    std::function<void(const RegKey&, int)> add = [&](const RegKey& node, int depth) {
        for (const RegValue& v : node.values)
            out += "\x01" + Upper(v.name) + "\x02" + std::to_string(v.type) + "\x02" + v.data;
        for (const auto& c : node.children) {
            out += "\x03" + std::to_string(depth) + c.second->name;
            if (subtree)
                add(*c.second, depth + 1);
        }
    };
    add(*key, 0);
    return out;
}

} // namespace

// Supports only asynchronous watches with an event. It takes the snapshot and the file version in
// the same locked read, starts a detached polling thread and returns at once. The filter argument
// is ignored: any difference in the fingerprint signals the event, at most once per call.
LSTATUS WINAPI RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD, HANDLE hEvent, BOOL fAsynchronous)
{
    KeyHandle k;
    if (!Describe(hKey, k))
        return ERROR_INVALID_HANDLE;
    if (!fAsynchronous || !hEvent)
        return ERROR_INVALID_PARAMETER;
    if (!(k.access & KEY_NOTIFY))
        return ERROR_ACCESS_DENIED;
    // Keep the event alive for the watcher even if the caller closes its handle.
    std::shared_ptr<KernelObject> event = LookUpHandle(hEvent);
    if (!event)
        return ERROR_INVALID_HANDLE;
    RegistryStore& store = RegistryStore::Instance();
    std::string before, version;
    LONG rc = store.Read(
        [&](const RegTree& tree) -> LONG {
            before = Snapshot(tree, k, bWatchSubtree != FALSE);
            return ERROR_SUCCESS;
        },
        version);
    // ERROR_BADDB is accepted; before then stays empty, so once the store reads correctly again
    // the fingerprint differs and the event fires.
    if (rc != ERROR_SUCCESS && rc != ERROR_BADDB)
        return rc;
    const bool subtree = bWatchSubtree != FALSE;
    // The store has no change feed: a watcher polls the file's version, and
    // compares what it watches when the version moves. It ends after one
    // notice, as a Windows watch does, or when the key's handle is closed.
    // The version goes with the snapshot: a change made before the watcher
    // thread first looks is still a change.
    std::thread([k, subtree, before, version, event, hKey, &store]() mutable {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            {
                std::lock_guard<std::mutex> lock(HandleMutex());
                // Checked on every tick under the handle lock. A watch on a predefined root has no
                // handle to close, so it ends only on a change.
                if (PredefinedRoot(hKey) < 0 && !LiveHandles().count(reinterpret_cast<KeyHandle*>(hKey)))
                    return;
            }
            std::string now = store.Version();
            // An unchanged file identity skips the read, so an idle watch costs one stat per tick.
            if (now == version)
                continue;
            version = now;
            std::string after;
            store.Read([&](const RegTree& tree) -> LONG {
                after = Snapshot(tree, k, subtree);
                return ERROR_SUCCESS;
            });
            // A version move that leaves the fingerprint equal, such as a write to an unrelated
            // key, keeps watching from the new version.
            if (after != before)
                break;
        }
        SignalEvent(event);
    }).detach();
    return ERROR_SUCCESS;
}
