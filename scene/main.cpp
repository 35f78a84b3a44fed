// The player. For now a foundation run: it opens the log, reads the built-in
// resources through the main storage and prints what it found.
#include <cstdio>
#include <string>
#include <vector>

#include "Engine/Log.h"
#include "Engine/Storage.h"

int main() {
    std::string folder = GetDefaultLogFolder();
    std::string logPath = folder + "Quillfern 3D Screensaver.log";
    if (folder.empty() || !OpenLogFile(logPath.c_str()))
        std::fprintf(stderr, "Log file could not be opened; logging to memory only\n");
    LogPrint("Quillfern 3D Screensaver: foundation run\n");

    Storage::CMainStorage* storage = GetMainStorage();
    std::vector<std::string> names;
    storage->List(".*", &names);
    std::printf("Built-in resources: %zu\n", names.size());
    for (const std::string& name : names) {
        int size = -1;
        if (Storage::IStorageFile* file = storage->Open(name.c_str())) {
            size = file->Size();
            storage->Close(file);
        }
        // Resources of other types than RCDATA are listed but not opened by
        // the storage: their size shows as "-".
        if (size >= 0)
            std::printf("  %s (%d bytes)\n", name.c_str(), size);
        else
            std::printf("  %s (-)\n", name.c_str());
        LogPrint("Resource: %s\n", name.c_str());
    }
    LogPrint("Found %u built-in resources\n", static_cast<unsigned>(names.size()));
    std::printf("Log: %s\n", g_Log.GetFileName().c_str());
    return 0;
}
