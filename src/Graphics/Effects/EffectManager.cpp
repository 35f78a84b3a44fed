/*
 * A single process-wide manager indexes effect XML files found in a storage. Up front it reads
 * only each file's name and condition textures, and it builds the full effect the first time that
 * effect is asked for. GetInstance creates the manager and registers an exit step that releases
 * it. The index is built lazily, once, by the first GetEntries, FindEffect or GetEffect call. Each
 * entry keeps its storage file open from the header read until the next reread or its destruction.
 * UpdateEffectFile polls disk file times, rereads changed files, drops every cached compiled meta
 * effect and hands observers the reloaded effect.
 */
#include "Engine/EffectManager.h"

#include "Engine/EffectFileLoader.h"
#include "Engine/ExitSteps.h"
#include "Engine/Log.h"
#include "Engine/SystemUtils.h"

#include <pugixml.hpp>

#include "Engine/PatternMatch.h"

namespace {

// The holder is never destroyed: the manager goes in its exit step, in the
// exit order (before the main storage it reads), not with the static objects.
std::unique_ptr<EffectManager>& Instance()
{
    static std::unique_ptr<EffectManager>* instance = new std::unique_ptr<EffectManager>();
    return *instance;
}

// Whether the exit step is registered and has not run yet: a manager made
// again after a release needs no second step, one made after the step ran does.
bool g_ExitStepPending = false;

// Effect files are a few kilobytes of text; a larger file is not read.
const size_t kMaxEffectFileBytes = 16u << 20;

// Returns the element's text only when its first child is plain or CDATA text; a missing element,
// or one whose first child is a comment or another element, gives an empty string.
std::string NodeText(const pugi::xml_node& element)
{
    pugi::xml_node first = element.first_child();
    if (first && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata))
        return first.value();
    return std::string();
}

} // namespace

// ---- EffectFileEntry ----

EffectFileEntry::EffectFileEntry(Storage::IStorage* storage, CLuaEnvironment* environment,
                                 const std::string& fileName)
    : m_Storage(storage), m_Environment(environment), m_FileName(fileName)
{
    // Only disk files have a time: built-in resources never change.
    m_FileTime = storage ? storage->GetFileTime(fileName.c_str()) : 0;
    // An entry made without a storage, or whose time reads as 0, is not on disk, so HasFileChanged
    // always returns false for it.
    m_OnDisk = m_FileTime != 0;
}

EffectFileEntry::~EffectFileEntry()
{
    CloseFile();
}

// The open file handle moves to the new entry and is nulled in the source, so only one entry
// closes it; m_Entries relies on this when it moves entries while growing.
EffectFileEntry::EffectFileEntry(EffectFileEntry&& other) noexcept
    : m_Storage(other.m_Storage), m_File(other.m_File), m_Environment(other.m_Environment),
      m_FileName(std::move(other.m_FileName)), m_EffectName(std::move(other.m_EffectName)),
      m_ConditionTextures(std::move(other.m_ConditionTextures)), m_Effect(std::move(other.m_Effect)),
      m_Header(std::move(other.m_Header)), m_FileTime(other.m_FileTime), m_OnDisk(other.m_OnDisk)
{
    other.m_File = nullptr;
}

EffectFileEntry& EffectFileEntry::operator=(EffectFileEntry&& other) noexcept
{
    // Without this check, a self-move would close the file and then copy back the null handle,
    // losing it.
    if (this != &other) {
        CloseFile();
        m_Storage = other.m_Storage;
        m_File = other.m_File;
        other.m_File = nullptr;
        m_Environment = other.m_Environment;
        m_FileName = std::move(other.m_FileName);
        m_EffectName = std::move(other.m_EffectName);
        m_ConditionTextures = std::move(other.m_ConditionTextures);
        m_Effect = std::move(other.m_Effect);
        m_Header = std::move(other.m_Header);
        m_FileTime = other.m_FileTime;
        m_OnDisk = other.m_OnDisk;
    }
    return *this;
}

void EffectFileEntry::CloseFile()
{
    if (m_File && m_Storage)
        m_Storage->Close(m_File);
    m_File = nullptr;
}

void EffectFileEntry::ReadEffectHeader()
{
    // Any handle from an earlier read is closed and the file reopened, so a reread after a disk
    // change sees the new bytes.
    CloseFile();
    m_File = m_Storage ? m_Storage->Open(m_FileName.c_str()) : nullptr;
    auto header = std::make_shared<pugi::xml_document>();
    if (m_File) {
        // A file over the size cap, or one FileSizeWithin rejects, gives size 0: nothing is read,
        // the document stays empty, and the name and texture list come out empty.
        const int size = FileSizeWithin(m_FileName.c_str(), m_File->Size(), kMaxEffectFileBytes) ? m_File->Size() : 0;
        const void* data = size > 0 ? m_File->GetData(size) : nullptr;
        if (data)
            header->load_buffer(data, static_cast<size_t>(size));
    }
    m_Header = header;
    // On an empty or unparsable document the root is a null node, and every child lookup below
    // returns empty.
    pugi::xml_node root = header->first_child();
    m_EffectName = NodeText(root.child("Name"));
    m_ConditionTextures.clear();
    for (pugi::xml_node texture : root.child("Condition").children("Texture"))
        m_ConditionTextures.push_back(NodeText(texture));
    // Dropping the built effect makes the next LoadEffect rebuild it from the reopened file.
    m_Effect.reset();
}

// Builds the effect once from the open file's bytes and caches it. Callers get a weak_ptr, so the
// entry alone owns the effect.
std::weak_ptr<Effect> EffectFileEntry::LoadEffect()
{
    if (!m_Effect) {
        m_Effect = std::make_shared<Effect>();
        m_Effect->GetMetaText().SetEnvironment(m_Environment);
        m_Effect->SetFileName(m_FileName);
        const int size = m_File && m_File->Size() <= static_cast<int>(kMaxEffectFileBytes) ? m_File->Size() : 0;
        const char* data = size > 0 ? static_cast<const char*>(m_File->GetData(size)) : nullptr;
        const size_t length = data ? static_cast<size_t>(size) : 0;
        // Only when SetText returns false are the same bytes parsed by EffectFileLoader, and any
        // loader messages are logged under the file name.
        if (!m_Effect->SetText(data, length)) {
            EffectFileLoader loader;
            loader.Load(data, length, m_Effect.get());
            const std::vector<std::string>& messages = loader.GetMessages();
            if (!messages.empty()) {
                LogPrint("Messages on load effect file %s:\n", m_FileName.c_str());
                for (const std::string& message : messages)
                    LogPrint("%s\n", message.c_str());
            }
        }
    }
    return m_Effect;
}

// Stores the new time as a side effect, so one change is reported once. Example: stored 100, disk
// 120 returns true and stores 120; the next call returns false.
bool EffectFileEntry::HasFileChanged()
{
    if (!m_OnDisk || !m_Storage)
        return false;
    const uint64_t time = m_Storage->GetFileTime(m_FileName.c_str());
    // A file whose time can no longer be read (removed, unreadable) keeps
    // the effect it has.
    if (time == 0)
        return false;
    const bool changed = time != m_FileTime;
    m_FileTime = time;
    return changed;
}

// ---- MetaEffectKey ----

bool MetaEffectKey::operator<(const MetaEffectKey& other) const
{
    // Orders by file name, then by the values map compared lexicographically, which gives std::map
    // the strict ordering its key needs.
    if (fileName != other.fileName)
        return fileName < other.fileName;
    return values < other.values;
}

// ---- EffectManager ----

EffectManager* EffectManager::GetInstance(Storage::IStorage* storage)
{
    // The storage argument is used only when the manager is created; later calls ignore it.
    std::unique_ptr<EffectManager>& instance = Instance();
    if (!instance) {
        instance.reset(new EffectManager(storage));
        // A manager recreated after ReleaseInstance but before the exit step has run reuses the
        // pending step instead of registering a second one.
        if (!g_ExitStepPending) {
            g_ExitStepPending = true;
            RegisterExitStep(EXIT_STEP_EFFECT_MANAGER, [] {
                // The flag is cleared first, so a manager created after this step has run
                // registers a new step.
                g_ExitStepPending = false;
                ReleaseInstance();
            }, "effect manager");
        }
    }
    return instance.get();
}

void EffectManager::ReleaseInstance()
{
    Instance().reset();
}

EffectManager* EffectManager::PeekInstance()
{
    return Instance().get();
}

EffectManager::EffectManager(Storage::IStorage* storage) : m_Storage(storage)
{
    // Lua's require is served from the same storage, with the ?.lua search pattern added before
    // the bare ? one.
    SetLuaLibraryStorage(storage);
    AddLuaLibrarySearchPattern("?.lua");
    AddLuaLibrarySearchPattern("?");
    m_Lua.SetVariableTableName("Variable");
    m_Lua.RegisterFunction(PrintToLog, "PrintToLog");
    m_Lua.RegisterFunction(LoadLuaLibraries, "require");
    m_Lua.RegisterFunction(LuaPrintToBuffer, "print");
}

EffectManager::~EffectManager()
{
    // Meta effects and entries go first, while m_Lua and the storage pointer are still set;
    // entries close their files through the storage and point at m_Lua.
    m_MetaEffects.clear();
    m_Entries.clear();
    // The Lua functions must not read a storage that may go away with us.
    SetLuaLibraryStorage(nullptr);
}

const std::vector<EffectFileEntry>& EffectManager::GetEntries()
{
    if (!m_IndexBuilt)
        ScanEffectFiles();
    return m_Entries;
}

void EffectManager::ScanEffectFiles()
{
    // Set before the listing, so an empty or failed listing is not retried on every lookup.
    m_IndexBuilt = true;
    std::vector<std::string> names;
    if (!m_Storage || !m_Storage->List(".*\\.xml", &names))
        return;
    m_Entries.reserve(names.size());
    for (const std::string& name : names) {
        EffectFileEntry entry(m_Storage, &m_Lua, name);
        entry.ReadEffectHeader();
        // Moved so the open file handle passes into the vector without a second close.
        m_Entries.push_back(std::move(entry));
    }
}

// An entry matches when its name fits the pattern, its condition texture count equals the map
// count, and every map name is among its textures. Textures {a,b} with maps {a,a} match; textures
// {a,a} with maps {a,b} do not. The first match in scan order wins.
Effect* EffectManager::FindEffect(const std::vector<std::string>& mapNames, const std::string& pattern)
{
    if (!m_IndexBuilt)
        ScanEffectFiles();
    const Utils::CPatternMatcher expression(pattern);
    if (!expression.IsValid())
        return nullptr;
    for (EffectFileEntry& entry : m_Entries) {
        if (!expression.Matches(entry.GetEffectName()))
            continue;
        const std::vector<std::string>& textures = entry.GetConditionTextures();
        if (textures.size() != mapNames.size())
            continue;
        bool all = true;
        for (const std::string& mapName : mapNames) {
            bool found = false;
            for (const std::string& texture : textures)
                if (texture == mapName)
                    found = true;
            if (!found) {
                all = false;
                break;
            }
        }
        if (!all)
            continue;
        // The raw pointer stays valid while the entry holds the effect, that is, until its header
        // is reread or the entry is destroyed.
        return entry.LoadEffect().lock().get();
    }
    return nullptr;
}

Effect* EffectManager::GetEffect(const std::string& effectName)
{
    if (!m_IndexBuilt)
        ScanEffectFiles();
    // Exact name match; the first entry with that name wins.
    for (EffectFileEntry& entry : m_Entries)
        if (entry.GetEffectName() == effectName)
            return entry.LoadEffect().lock().get();
    return nullptr;
}

Effect* EffectManager::FindCompiledMetaEffect(const std::string& fileName,
                                              const std::map<std::string, int32_t>& values)
{
    auto it = m_MetaEffects.find(MetaEffectKey{fileName, values});
    return it == m_MetaEffects.end() ? nullptr : it->second.get();
}

void EffectManager::AddCompiledMetaEffect(const std::string& fileName, const std::map<std::string, int32_t>& values,
                                          const Effect& effect)
{
    // operator[] replaces any effect already cached under the same file name and values with a new
    // copy.
    m_MetaEffects[MetaEffectKey{fileName, values}].reset(new Effect(effect));
}

// Works only on entries already scanned: before any lookup the list is empty and 0 is returned.
// Changes are gathered first so the meta cache is cleared once, before any effect is rebuilt.
int EffectManager::UpdateEffectFile()
{
    std::vector<size_t> changed;
    for (size_t i = 0; i < m_Entries.size(); ++i) {
        EffectFileEntry& entry = m_Entries[i];
        if (!entry.IsOnDisk())
            continue;
        if (entry.HasFileChanged()) {
            changed.push_back(i);
            // The logged name is the one from the old header, read before the reread.
            LogPrint("Update effect file: %s\n", entry.GetEffectName().c_str());
        }
    }
    if (!changed.empty())
        m_MetaEffects.clear();
    for (size_t i : changed) {
        EffectFileEntry& entry = m_Entries[i];
        entry.ReadEffectHeader();
        NotifyObservers(entry.LoadEffect());
    }
    return static_cast<int>(changed.size());
}
