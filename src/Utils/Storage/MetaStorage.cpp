#include <algorithm>

#include "Engine/ExitSteps.h"
#include "Engine/Storage.h"

namespace Storage {

void CMetaStorage::AddStorage(IStorage* storage, bool atFront) {
    if (!storage || storage == this) return;
    if (atFront)
        m_Children.insert(m_Children.begin(), storage);
    else
        m_Children.push_back(storage);
}

void CMetaStorage::RemoveStorage(IStorage* storage) {
    for (auto it = m_OpenFiles.begin(); it != m_OpenFiles.end();) {
        if (it->second == storage) {
            IStorageFile* file = it->first;
            it = m_OpenFiles.erase(it);
            storage->Close(file);
        } else {
            ++it;
        }
    }
    m_Children.erase(std::remove(m_Children.begin(), m_Children.end(), storage), m_Children.end());
}

// A file with a modification time (a file in a disk folder) overrides one
// without (a built-in resource, a package entry), so that an edited copy of a
// built-in file is what is read; among equals the children's order decides.
// GetFileTime answers for the same child, so a reload check never compares
// the time of one file with the content of another.
IStorageFile* CMetaStorage::Open(const char* name) {
    for (int timed = 1; timed >= 0; --timed) {
        for (IStorage* child : m_Children) {
            if ((child->GetFileTime(name) != 0) != (timed != 0)) continue;
            if (IStorageFile* file = child->Open(name)) {
                m_OpenFiles[file] = child;
                return file;
            }
        }
    }
    return nullptr;
}

void CMetaStorage::Close(IStorageFile* file) {
    auto it = m_OpenFiles.find(file);
    if (it == m_OpenFiles.end()) return;
    IStorage* child = it->second;
    m_OpenFiles.erase(it);
    child->Close(file);
}

bool CMetaStorage::List(const char* pattern, std::vector<std::string>* names) {
    bool any = false;
    for (IStorage* child : m_Children) {
        if (child->List(pattern, names)) any = true;
    }
    return any;
}

uint64_t CMetaStorage::GetFileTime(const char* name) {
    for (IStorage* child : m_Children) {
        if (uint64_t time = child->GetFileTime(name)) return time;
    }
    return 0;
}

CMainStorage::CMainStorage() { AddStorage(&m_Resources, false); }

CMainStorage::~CMainStorage() {
    // Files still open through the built-in resources die with them; other
    // children belong to their owners.
    RemoveStorage(&m_Resources);
}

}  // namespace Storage

namespace {
Storage::CMainStorage* g_MainStorage = nullptr;
}  // namespace

Storage::CMainStorage* GetMainStorage() {
    if (!g_MainStorage) {
        g_MainStorage = new Storage::CMainStorage();
        RegisterExitStep(
            EXIT_STEP_MAIN_STORAGE, [] { DeleteSingleton(g_MainStorage); }, "main storage");
    }
    return g_MainStorage;
}
