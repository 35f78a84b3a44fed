// An indexed package file as a storage: one file holding many entries, each
// found by its name and type.
#pragma once

#include <map>

#include "Engine/IStorage.h"

namespace Storage {

// An owned copy of one entry's bytes.
class CSSSFile : public CMemoryFile {
public:
    explicit CSSSFile(std::vector<unsigned char>&& data);

private:
    std::vector<unsigned char> m_Data;
};

class CSSSFileStorage : public IStorage {
public:
    struct TEntry {
        std::string name;
        std::string type;
        int64_t offset = 0;
    };

    CSSSFileStorage() = default;
    ~CSSSFileStorage() override;
    CSSSFileStorage(const CSSSFileStorage&) = delete;
    CSSSFileStorage& operator=(const CSSSFileStorage&) = delete;

    // Opens the package through the parent and reads its index; false when
    // the package cannot be opened. Index entries that run past the index
    // are dropped with a log line.
    bool Mount(IStorage* parent, const char* packageName);

    // By key: the name followed by "+" and a word for the type code
    // ("GO" object, "C" camera, "L" light, "M" material, "Env" environment),
    // or the bare name for any other type code.
    IStorageFile* Open(const char* name) override;
    void Close(IStorageFile* file) override;
    bool List(const char* pattern, std::vector<std::string>* names) override;

    static std::string MakeKey(const std::string& name, const std::string& type);
    size_t GetEntryCount() const { return m_Entries.size(); }

private:
    void ReadIndex();

    IStorageFile* m_Package = nullptr;
    IStorage* m_Parent = nullptr;
    std::map<std::string, TEntry> m_Entries;
};

}  // namespace Storage
