// Foundation speed: one log line, and reading a 100 MB built-in resource
// through the storage layer.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "Engine/Log.h"
#include "Engine/Storage.h"

namespace {

const int kBigSize = 100 * 1024 * 1024;
// Embedded by the build when it provides it; otherwise the read is measured
// on a resource file over memory of the same size.
const char* const kBigResource = "BENCH100MB.BIN";

void BM_LogPrintShortLine(benchmark::State& state) {
    // Suspended with a full backlog: the measured cost is formatting, the
    // time prefix and the lock, not an ever-growing kept text.
    CLogFile log;
    log.SetLineLimit(0);
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(LogPrint(&log, "Init skybox %d\n", ++i));
}
BENCHMARK(BM_LogPrintShortLine);

void BM_LogPrintShortLineKept(benchmark::State& state) {
    CLogFile log;
    for (auto _ : state) benchmark::DoNotOptimize(LogPrint(&log, "Init skybox\n"));
}
BENCHMARK(BM_LogPrintShortLineKept);

void ReadWhole(benchmark::State& state, Storage::IStorage& storage,
               Storage::IStorageFile* (*open)(Storage::IStorage&)) {
    std::vector<char> destination(kBigSize);
    for (auto _ : state) {
        Storage::IStorageFile* file = open(storage);
        int size = file->Size();
        benchmark::DoNotOptimize(file->Read(destination.data(), size));
        storage.Close(file);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBigSize));
}

// A storage over one block of memory, standing for the built-in resource.
class CMemoryResourceStorage : public Storage::IStorage {
public:
    CMemoryResourceStorage() : m_Bytes(kBigSize, 'q') {}
    Storage::IStorageFile* Open(const char*) override {
        return new Storage::CResourceFile(m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()), nullptr);
    }
    void Close(Storage::IStorageFile* file) override { delete file; }
    bool List(const char*, std::vector<std::string>*) override { return false; }

private:
    std::vector<char> m_Bytes;
};

void BM_StorageRead100MBResource(benchmark::State& state) {
    Storage::CMainStorage* main = GetMainStorage();
    if (Storage::IStorageFile* probe = main->Open(kBigResource)) {
        main->Close(probe);
        state.SetLabel("embedded resource");
        ReadWhole(state, *main, [](Storage::IStorage& s) { return s.Open(kBigResource); });
        return;
    }
    state.SetLabel("resource file over memory (no embedded 100 MB resource in this build)");
    CMemoryResourceStorage memory;
    ReadWhole(state, memory, [](Storage::IStorage& s) { return s.Open(kBigResource); });
}
BENCHMARK(BM_StorageRead100MBResource)->Unit(benchmark::kMillisecond);

void BM_StorageGetData100MBResource(benchmark::State& state) {
    Storage::CMainStorage* main = GetMainStorage();
    CMemoryResourceStorage memory;
    Storage::IStorage* storage = main;
    if (Storage::IStorageFile* probe = main->Open(kBigResource))
        main->Close(probe);
    else
        storage = &memory;
    for (auto _ : state) {
        Storage::IStorageFile* file = storage->Open(kBigResource);
        const char* data = static_cast<const char*>(file->GetData(file->Size()));
        benchmark::DoNotOptimize(data[kBigSize - 1]);
        file->ReleaseData();
        storage->Close(file);
    }
}
BENCHMARK(BM_StorageGetData100MBResource)->Unit(benchmark::kMicrosecond);

}  // namespace
