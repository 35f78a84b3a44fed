// The one owner of the effect description files: an index of every effect
// file of the storage by its header (name and map condition), loading a file
// into an Effect on first use, the cache of meta effects expanded per set of
// variable values, the Lua environment the meta texts run in, and the reload
// of changed disk files with the observers told.
#pragma once

#include "Engine/Effect.h"
#include "Engine/EffectUpdateObserver.h"
#include "Engine/IStorage.h"
#include "Engine/LuaMetaText.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pugi {
class xml_document;
}

class EffectFileEntry {
public:
    EffectFileEntry(Storage::IStorage* storage, CLuaEnvironment* environment, const std::string& fileName);
    ~EffectFileEntry();
    EffectFileEntry(EffectFileEntry&& other) noexcept;
    EffectFileEntry& operator=(EffectFileEntry&& other) noexcept;
    EffectFileEntry(const EffectFileEntry&) = delete;
    EffectFileEntry& operator=(const EffectFileEntry&) = delete;

    void ReadEffectHeader();
    std::weak_ptr<Effect> LoadEffect();
    // True when the entry is on disk and its modification time changed; the
    // new time is kept either way.
    bool HasFileChanged();

    const std::string& GetFileName() const { return m_FileName; }
    const std::string& GetEffectName() const { return m_EffectName; }
    const std::vector<std::string>& GetConditionTextures() const { return m_ConditionTextures; }
    bool IsLoaded() const { return m_Effect != nullptr; }
    bool IsOnDisk() const { return m_OnDisk; }

private:
    void CloseFile();

    Storage::IStorage* m_Storage;
    Storage::IStorageFile* m_File = nullptr;
    CLuaEnvironment* m_Environment;
    std::string m_FileName;
    std::string m_EffectName;
    std::vector<std::string> m_ConditionTextures;
    std::shared_ptr<Effect> m_Effect;
    std::shared_ptr<pugi::xml_document> m_Header;
    uint64_t m_FileTime = 0;
    bool m_OnDisk = false;
};

struct MetaEffectKey {
    std::string fileName;
    std::map<std::string, int32_t> values;
    bool operator<(const MetaEffectKey& other) const;
};

class EffectManager : public EffectUpdateManager {
public:
    // Made over the storage on first use; later arguments are ignored.
    static EffectManager* GetInstance(Storage::IStorage* storage);
    static void ReleaseInstance();
    // The instance when it exists, without making one.
    static EffectManager* PeekInstance();

    Effect* FindEffect(const std::vector<std::string>& mapNames, const std::string& pattern);
    Effect* GetEffect(const std::string& effectName);
    Effect* FindCompiledMetaEffect(const std::string& fileName, const std::map<std::string, int32_t>& values);
    void AddCompiledMetaEffect(const std::string& fileName, const std::map<std::string, int32_t>& values,
                               const Effect& effect);
    // Reloads every effect file whose disk copy changed and tells the
    // observers; returns the number of files reloaded.
    int UpdateEffectFile();

    CLuaEnvironment& GetLuaEnvironment() { return m_Lua; }
    Storage::IStorage* GetStorage() const { return m_Storage; }
    const std::vector<EffectFileEntry>& GetEntries();
    size_t GetCompiledMetaEffectCount() const { return m_MetaEffects.size(); }

    ~EffectManager();

private:
    explicit EffectManager(Storage::IStorage* storage);
    void ScanEffectFiles();

    std::vector<EffectFileEntry> m_Entries;
    bool m_IndexBuilt = false;
    Storage::IStorage* m_Storage;
    CLuaEnvironment m_Lua;
    std::map<MetaEffectKey, std::unique_ptr<Effect>> m_MetaEffects;
};
