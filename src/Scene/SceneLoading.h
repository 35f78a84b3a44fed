// The scene file stream of the loader.
#pragma once

#include <google/protobuf/io/zero_copy_stream.h>

#include <cstdint>
#include <vector>

#include "Engine/IStorage.h"

// The parser's limit on a scene file: the landscape is larger than the
// runtime's default.
const int kSceneBytesLimit = 671088640;

// Hands a storage file to the parser in pieces of one buffer.
class StorageFileInputStream : public google::protobuf::io::ZeroCopyInputStream {
public:
    explicit StorageFileInputStream(Storage::IStorageFile* file, size_t bufferSize = 10485760);
    bool Next(const void** data, int* size) override;
    void BackUp(int count) override;
    bool Skip(int count) override;
    int64_t ByteCount() const override;
    // A read or seek of the file went wrong; the parse must not succeed.
    bool Failed() const { return m_Failed; }

private:
    Storage::IStorageFile* m_File;
    std::vector<char> m_Buffer;
    uint32_t m_HandedOut = 0;
    uint32_t m_Remaining = 0;
    bool m_Failed = false;
};
