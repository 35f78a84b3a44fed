// The program's own built-in resources (RCDATA) as a storage.
#pragma once

#include <windows.h>

#include "Engine/IStorage.h"

namespace Storage {

// The resource's bytes themselves, without a copy.
class CResourceFile : public CMemoryFile {
public:
    CResourceFile(const void* data, uint32_t size, HGLOBAL resource);
    ~CResourceFile() override;

private:
    HGLOBAL m_Resource;
};

class CResourceStorage : public IStorage {
public:
    explicit CResourceStorage(HMODULE module = nullptr) : m_Module(module) {}

    // Finds an RCDATA resource without regard to case; "#123" is the id 123.
    IStorageFile* Open(const char* name) override;
    void Close(IStorageFile* file) override;
    // Over the names of every resource type (ids as decimal text), read once.
    // True when a name matched; with a null list it stops at the first match.
    bool List(const char* pattern, std::vector<std::string>* names) override;

private:
    void FillNameCache();

    HMODULE m_Module;
    std::vector<std::string> m_Names;
    bool m_NamesRead = false;
};

}  // namespace Storage
