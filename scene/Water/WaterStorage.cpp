#include "WaterStorage.h"

#include "Engine/IStorage.h"
#include "Engine/Storage.h"

bool ReadWaterStorageFile(const char* name, std::vector<char>* bytes)
{
    bytes->clear();
    Storage::IStorage* storage = GetMainStorage();
    Storage::IStorageFile* file = storage && name ? storage->Open(name) : nullptr;
    if (!file)
        return false;
    // Effect texts are a few kilobytes; a file beyond this is not read.
    const int kMaxBytes = 4 << 20;
    const int size = file->Size();
    bool ok = size > 0 && size <= kMaxBytes;
    if (ok) {
        bytes->resize(static_cast<size_t>(size));
        ok = file->Read(bytes->data(), size) == size;
    }
    storage->Close(file);
    if (!ok)
        bytes->clear();
    return ok;
}
