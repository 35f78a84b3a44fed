// A storage over child storages searched in order; the main storage is one
// whose first child is the program's resources.
#pragma once

#include <map>

#include "Engine/IStorage.h"
#include "Engine/ResourceStorage.h"

namespace Storage {

class CMetaStorage : public IStorage {
public:
    CMetaStorage() = default;
    CMetaStorage(const CMetaStorage&) = delete;
    CMetaStorage& operator=(const CMetaStorage&) = delete;

    // The caller keeps ownership and removes the child before destroying it.
    void AddStorage(IStorage* storage, bool atFront);
    // Closes every file still open through that child, then drops the child.
    void RemoveStorage(IStorage* storage);

    // A child whose file has a modification time (a disk folder) wins over
    // one without (resources, packages); among equals the first child wins.
    // GetFileTime answers for the child Open takes.
    IStorageFile* Open(const char* name) override;
    // Hands the file to the child that opened it; a file this storage did not
    // hand out is left alone.
    void Close(IStorageFile* file) override;
    // Names of all children, in child order; true when any child said true.
    bool List(const char* pattern, std::vector<std::string>* names) override;
    // The first non-zero answer of the children.
    uint64_t GetFileTime(const char* name) override;

    size_t GetOpenFileCount() const { return m_OpenFiles.size(); }

protected:
    std::vector<IStorage*> m_Children;
    std::map<IStorageFile*, IStorage*> m_OpenFiles;
};

class CMainStorage : public CMetaStorage {
public:
    CMainStorage();
    ~CMainStorage() override;

private:
    CResourceStorage m_Resources;
};

}  // namespace Storage
