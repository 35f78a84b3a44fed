// Effect texts with Lua blocks: "<lua>...</lua>" blocks are run and replaced
// by what they print, with the material's variable values readable through
// the table "Variable". All meta texts run in the one Lua environment the
// effect manager owns.
//
// The environment is a sandbox: effect files and their libraries may come
// from disk folders, so the Lua state offers only the base (without the file
// loaders), table, math and string libraries, and "require" runs built-in
// library files named exactly, never a path or pattern built from its
// argument. Every expansion is bounded: the state's memory is capped, a count
// hook ends blocks that run too many instructions or past the expansion's
// deadline, the printed text is capped, and string patterns too costly for
// their subject are refused. Each bound ends the expansion with an error in
// the log.
#pragma once

#include "Engine/IStorage.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct lua_State;
typedef int (*CLuaHostFunction)(lua_State*);

class CLuaEnvironment {
public:
    CLuaEnvironment();
    ~CLuaEnvironment();
    CLuaEnvironment(const CLuaEnvironment&) = delete;
    CLuaEnvironment& operator=(const CLuaEnvironment&) = delete;

    void SetVariableTableName(const std::string& name);
    void CreateVariableTable();
    void RegisterFunction(CLuaHostFunction function, const std::string& name);
    // A fresh state with the libraries, the variable table and the functions.
    void Reset();
    lua_State* GetState() const { return m_State; }

    // Bytes the state may hold at most.
    static constexpr size_t kMaxStateBytes = 64u << 20;

private:
    void OpenState();
    static void* Allocate(void* self, void* block, size_t oldSize, size_t newSize);

    lua_State* m_State = nullptr;
    size_t m_AllocatedBytes = 0;
    std::vector<std::pair<CLuaHostFunction, std::string>> m_Functions;
    std::string m_VariableTableName;
};

class CLuaMetaText {
public:
    // Bounds of one expansion (see the top of this file).
    static constexpr uint64_t kMaxInstructions = 20000000;
    static constexpr int kDeadlineMilliseconds = 2000;
    static constexpr size_t kMaxOutputBytes = 16u << 20;

    // Variable name -> address of its current value; a null address reads 0.
    typedef std::map<std::string, const int32_t*> VariableMap;

    CLuaMetaText();

    void SetText(const char* text, size_t length);
    void Parse();
    bool HasBlocks() const { return !m_Blocks.empty(); }
    // Expands every block; returns the names read through the variable table
    // that the map lacks (valid until the next expansion).
    const std::set<std::string>& Update(const VariableMap& variables);
    void ClearResult();

    const std::string& GetText() const { return m_Source; }
    const std::string& GetResult() const { return m_Result; }
    bool IsUpdated() const { return m_Updated; }
    void SetEnvironment(CLuaEnvironment* environment) { m_Environment = environment; }
    CLuaEnvironment* GetEnvironment() const { return m_Environment; }

    // The parse, for tests and dumps.
    const std::vector<std::string>& GetPlainParts() const { return m_Plain; }
    size_t GetBlockCount() const { return m_Blocks.size(); }
    const std::string& GetBlockCode(size_t index) const { return m_Blocks[index].first; }
    const std::string& GetBlockOutput(size_t index) const { return m_Blocks[index].second; }

private:
    bool m_Updated = false;
    CLuaEnvironment* m_Environment = nullptr;
    std::string m_Open = "<lua>";
    std::string m_Close = "</lua>";
    std::string m_Source;
    std::string m_Result;
    std::vector<std::string> m_Plain;
    std::vector<std::pair<std::string, std::string>> m_Blocks;
    // (is block, index into m_Plain or m_Blocks)
    std::vector<std::pair<bool, uint32_t>> m_Items;
};

// The process-wide state the Lua functions read.
void SetLuaLibraryStorage(Storage::IStorage* storage);
void AddLuaLibrarySearchPattern(const std::string& pattern);
// The name "PrintToLog" puts in front of its lines (the effect's file name).
void SetCurrentMetaTextName(const std::string& name);

// The host functions the effect manager registers.
int PrintToLog(lua_State* L);
int LoadLuaLibraries(lua_State* L);
int LuaPrintToBuffer(lua_State* L);
