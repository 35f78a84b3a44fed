// The interfaces of the storage layer: a source of named read-only files and
// an open file of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Storage {

// An open file with a current position. Reads and seeks are bounded by the
// file's data: a read stops at the end, a seek beyond the end lands on it.
class IStorageFile {
public:
    virtual int Size() = 0;
    // Copies up to count bytes from the current position and advances it;
    // returns the number of bytes copied.
    virtual int Read(void* destination, int count) = 0;
    virtual int Tell() = 0;
    virtual void Seek(int position) = 0;
    // count bytes from the current position, without moving it; null when
    // fewer than count bytes remain. Valid until ReleaseData, the next
    // GetData or the file's end.
    virtual const void* GetData(int count) = 0;
    virtual void ReleaseData() = 0;
    virtual ~IStorageFile() = default;
};

// A file over bytes in memory that stay put while it lives (a built-in
// resource, a package entry's copy): reading copies, GetData points into them.
class CMemoryFile : public IStorageFile {
public:
    int Size() override { return m_Size; }
    int Read(void* destination, int count) override;
    int Tell() override { return m_Position; }
    void Seek(int position) override;
    const void* GetData(int count) override;
    void ReleaseData() override {}

protected:
    CMemoryFile() = default;
    // Sizes are signed 32-bit at the interface; anything larger is cut there.
    void SetBytes(const void* data, size_t size);

private:
    const unsigned char* m_Data = nullptr;
    int m_Size = 0;
    int m_Position = 0;
};

// A source of named files.
class IStorage {
public:
    // A new file, or null when the source has no such name.
    virtual IStorageFile* Open(const char* name) = 0;
    // Ends the use of a file this source opened and destroys it.
    virtual void Close(IStorageFile* file) = 0;
    // Appends every name that the pattern (a regular expression of the
    // engine's pattern matcher, matched whole and without regard to case)
    // matches; with a null list only
    // the result is wanted. See each source for what the result means.
    virtual bool List(const char* pattern, std::vector<std::string>* names) = 0;
    // Modification time in seconds since 1970; 0 when there is none.
    virtual uint64_t GetFileTime(const char*) { return 0; }
    virtual ~IStorage() = default;
};

}  // namespace Storage
