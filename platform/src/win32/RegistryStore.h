// The file behind the registry calls: one text file holding every key of
// every root, shared by the programs of one user.
//
// Format (readable, one item a line, CR LF or LF):
//   QUILLFERN REGISTRY 1
//   [HKEY_LOCAL_MACHINE\Software\Maker\Product]
//   "Name"=sz:"text with \\ \" \n \r \t \0 and \xHH escapes"
//   "Count"=dword:0000000a
//   @=sz:"the key's default value"
//   "Blob"=hex:00,01,ff
//   "Big"=qword:0000000000000010
//   "Other"=hex(5):01,02          any type with its data as bytes
//   END
// Key path components escape "%", "]" and control bytes as %HH. A file without
// the header or the END line, or with a line that does not parse, is corrupt.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qfwin32 {

struct RegValue {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};

struct RegKey {
    std::string name;
    std::vector<RegValue> values; // in order of first writing
    std::map<std::string, std::unique_ptr<RegKey>> children; // by upper-case name

    RegKey* Child(const std::string& name) const;
    RegKey* AddChild(const std::string& name);
    RegValue* Value(const std::string& name);
    bool RemoveValue(const std::string& name);
    std::unique_ptr<RegKey> Clone() const;
};

// The whole store: one key per root (index 0..3 = HKCR, HKCU, HKLM, HKU).
struct RegTree {
    RegKey roots[4];
};

// As on Windows, a key lies at most 512 levels below its root. Keeping to it
// also bounds the recursion of copying, writing and freeing the tree.
const size_t kMaxKeyDepth = 512;

const char* RootName(int root);

std::string SerializeRegistry(const RegTree& tree);
// False (tree undefined) when the text is not a complete store.
bool ParseRegistry(const std::string& text, RegTree& tree, std::string& why);

class RegistryStore {
public:
    static RegistryStore& Instance();

    // Runs fn on the current contents under a shared lock. Returns
    // ERROR_BADDB when the store file cannot be read back, else fn's result.
    LONG Read(const std::function<LONG(const RegTree&)>& fn);
    // The same, also giving the version of the file that fn saw, taken under
    // the same lock, so that a watcher misses no change made after it.
    LONG Read(const std::function<LONG(const RegTree&)>& fn, std::string& version);
    // Runs fn under the exclusive lock on contents re-read from the file; when
    // fn returns ERROR_SUCCESS and sets changed, the store is written
    // atomically. A corrupt file is first moved aside as *.bad.
    LONG Write(const std::function<LONG(RegTree&, bool& changed)>& fn);

    // An identity of the store file's current version (changes with every write).
    std::string Version();

    std::string FilePath() const;

private:
    RegistryStore() = default;
    int LockFd();
    // Loads the file when it changed since the cached copy; false when corrupt.
    bool Refresh(bool& corrupt);
    std::string FileIdentity() const;

    std::string m_cacheIdentity;
    bool m_cacheValid = false;
    bool m_cacheCorrupt = false;
    RegTree m_cache;
    int m_lockFd = -1;
    std::string m_lockFolder;
    long m_lockPid = 0;
};

} // namespace qfwin32
