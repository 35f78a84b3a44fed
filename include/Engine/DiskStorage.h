// Files of one disk folder.
#pragma once

#include <cstdio>

#include "Engine/IStorage.h"

namespace Storage {

class CDiskFile : public IStorageFile {
public:
    explicit CDiskFile(FILE* file);
    ~CDiskFile() override;

    int Size() override;
    int Read(void* destination, int count) override;
    int Tell() override;
    void Seek(int position) override;
    const void* GetData(int count) override;
    void ReleaseData() override;

private:
    FILE* m_File;
    char* m_Data = nullptr;
};

// Names are relative to the folder and may use "\" or "/"; a name that is
// absolute or climbs out of the folder ("..") is refused like a missing file.
class CDiskStorage : public IStorage {
public:
    CDiskStorage() = default;

    // Appends "\" when the folder does not end with one. An empty folder
    // stays empty and means the current directory.
    void SetPath(const char* folder);
    const std::string& GetPath() const { return m_Folder; }

    IStorageFile* Open(const char* name) override;
    void Close(IStorageFile* file) override;
    // True when the folder could be listed, whether or not a name matched.
    bool List(const char* pattern, std::vector<std::string>* names) override;
    uint64_t GetFileTime(const char* name) override;

    // Whether a name stays inside the folder.
    static bool IsSafeName(const char* name);

private:
    std::string m_Folder;
};

}  // namespace Storage
