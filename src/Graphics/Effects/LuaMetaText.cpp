/*
 * Expands text that mixes plain text with Lua code blocks placed between an opening and a closing
 * delimiter. Parse splits the source into plain pieces and blocks. Update runs the blocks in order
 * in one freshly reset Lua state, turns bare line feeds in each block's printed text into CR LF,
 * and joins the pieces back in source order. Host functions reach the running expansion only
 * through one static shared state that Update fills first: variables, libraries, and the bounds on
 * instructions, time, printed bytes and memory. Once a bound is hit, the current block and all
 * later blocks yield no text.
 */
#include "Engine/LuaMetaText.h"

#include "Engine/Log.h"
#include "Engine/SystemUtils.h"

#include <lua.hpp>
#include <luajit.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// What the host functions share with the expansion that runs. Expansion is
// main-thread only and not re-entrant.
struct LuaSharedState {
    // Storage that libraries are read from. It is not owned, and while it is null every library
    // load does nothing.
    Storage::IStorage* libraryStorage = nullptr;
    // Each pattern becomes a library path by putting the requested name in place of every "?".
    std::vector<std::string> searchPatterns;
    // Paths already tried in the current Update, whether they ran, failed or were refused. The set
    // is cleared at the start of each Update, so a path runs at most once per expansion.
    std::set<std::string> loadedLibraries;
    // Points at the caller's map only while Update runs, and is reset to null afterwards.
    const CLuaMetaText::VariableMap* variables = nullptr;
    // Names that blocks read from the variable table but the map lacks. Update returns this set.
    std::set<std::string> missingVariables;
    // Text printed by the current block. It is cleared before each block.
    std::string printBuffer;
    // Index of the running block, shown in the log lines written by PrintToLog.
    uint32_t blockIndex = 0;
    std::string metaTextName;
    // The running expansion's bounds.
    uint64_t instructionsLeft = 0;
    std::chrono::steady_clock::time_point deadline;
    size_t outputBytes = 0;
    // Set by whichever bound stops the expansion. Update then blanks the current block and every
    // later block.
    bool limitHit = false;
};

// A function-local static, built on first use and shared by every environment and every meta text.
LuaSharedState& Shared()
{
    static LuaSharedState state;
    return state;
}

// Text chunks only: LuaJIT would also take precompiled bytecode, which is not
// checked and must never come from a file.
int LoadTextChunk(lua_State* L, const char* code, size_t length, const char* chunkName)
{
    // The "t" mode makes Lua refuse a binary chunk with an error instead of loading it.
    return luaL_loadbufferx(L, code, length, chunkName, "t");
}

// The count hook runs every kHookInterval instructions of Lua code.
const int kHookInterval = 1000;

// Example: with 2500 instructions left, the first call leaves 1500 and the second leaves 500. The
// third call raises the error, because 500 is not above the interval. Checking before subtracting
// keeps the unsigned count from wrapping. The deadline is checked only here, so time is measured
// in steps of kHookInterval instructions.
void CountHook(lua_State* L, lua_Debug*)
{
    LuaSharedState& shared = Shared();
    if (shared.instructionsLeft <= static_cast<uint64_t>(kHookInterval)) {
        shared.limitHit = true;
        luaL_error(L, "more than %d instructions", static_cast<int>(CLuaMetaText::kMaxInstructions));
    }
    shared.instructionsLeft -= kHookInterval;
    if (std::chrono::steady_clock::now() > shared.deadline) {
        shared.limitHit = true;
        luaL_error(L, "expansion ran longer than %d ms", CLuaMetaText::kDeadlineMilliseconds);
    }
}

// Lua's pattern matcher backtracks without a bound: each "*", "+", "-" or
// "?" may retry every position of the subject, so a search costs up to
// (length + 1) ^ (quantifiers + 1) steps. Patterns that could cost more than
// kMaxPatternSteps on their subject are refused before the matcher runs.
const double kMaxPatternSteps = 1e9;

// Counts quantifier characters outside sets. A "%" skips the next character, so an escaped "%*"
// counts nothing. Inside brackets nothing counts, and a "^" or "]" right after "[" is taken as
// part of the set rather than its end. Example: "a*[+]b-" gives 2.
int CountQuantifiers(const char* pattern, size_t length)
{
    int count = 0;
    bool inSet = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = pattern[i];
        if (c == '%') {
            ++i;
        } else if (inSet) {
            inSet = c != ']';
        } else if (c == '[') {
            inSet = true;
            if (i + 1 < length && pattern[i + 1] == '^')
                ++i;
            if (i + 1 < length && pattern[i + 1] == ']')
                ++i;
        } else if (c == '*' || c == '+' || c == '-' || c == '?') {
            ++count;
        }
    }
    return count;
}

// string.find, match, gmatch and gsub behind the cost check; the original
// function is the closure's first upvalue, the second says whether a fourth
// argument asks for a plain search (string.find only).
int BoundedPatternCall(lua_State* L)
{
    size_t subjectLength = 0, patternLength = 0;
    const char* subject = lua_tolstring(L, 1, &subjectLength);
    const char* pattern = lua_tolstring(L, 2, &patternLength);
    // Arguments that are neither strings nor numbers skip the check, leaving the original function
    // to report them.
    if (subject && pattern) {
        const bool plain = lua_toboolean(L, lua_upvalueindex(2)) && lua_toboolean(L, 4);
        const int quantifiers = plain ? 0 : CountQuantifiers(pattern, patternLength);
        const bool anchored = patternLength > 0 && pattern[0] == '^';
        const double steps = (quantifiers + (anchored ? 0 : 1)) * std::log10(subjectLength + 1.0);
        if (steps > std::log10(kMaxPatternSteps)) {
            Shared().limitHit = true;
            return luaL_error(L, "pattern with %d repetitions is too costly for a subject of %d characters",
                              quantifiers, static_cast<int>(subjectLength));
        }
    }
    // The original function is placed below the arguments and called with all of them. All of its
    // results are returned, and its errors propagate unchanged.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// Replaces string.find, match, gmatch and gsub with bounded closures, so it must run after the
// string library is open. Strings look up methods in the string table, so calls such as
// s:gsub(...) also go through the wrappers.
void BoundPatternFunctions(lua_State* L)
{
    lua_getglobal(L, LUA_STRLIBNAME);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    for (const char* name : {"find", "match", "gmatch", "gsub"}) {
        lua_getfield(L, -1, name);
        // Upvalue 2 is true only for find, the one function whose fourth argument requests a plain
        // search.
        lua_pushboolean(L, std::strcmp(name, "find") == 0);
        lua_pushcclosure(L, BoundedPatternCall, 2);
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
}

void OpenLibrary(lua_State* L, lua_CFunction open, const char* name)
{
    lua_pushcfunction(L, open);
    lua_pushstring(L, name);
    lua_call(L, 1, 0);
}

void ClearGlobal(lua_State* L, const char* name)
{
    lua_pushnil(L);
    lua_setglobal(L, name);
}

// The __index metamethod of the variable table. It runs only for keys the table does not hold
// itself, so a value a block assigns into the table hides the mapped one. String and number keys
// are looked up by their text. A missing name reads as 0 and is recorded as missing; an entry
// whose stored pointer is null also reads as 0 but is not recorded.
int VariableIndex(lua_State* L)
{
    const int type = lua_type(L, -1);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return 1; // the key itself, still on top
    // lua_tostring turns a number into a string in place, so the key is copied first and the
    // argument slot keeps its number.
    lua_pushvalue(L, -1);
    std::string key = lua_tostring(L, -1);
    lua_pop(L, 1);
    LuaSharedState& shared = Shared();
    double value = 0.0;
    bool found = false;
    if (shared.variables) {
        auto it = shared.variables->find(key);
        if (it != shared.variables->end()) {
            found = true;
            value = it->second ? static_cast<double>(*it->second) : 0.0;
        }
    }
    if (!found)
        shared.missingVariables.insert(key);
    lua_pushnumber(L, value);
    return 1;
}

// Compares the last four characters without regard to case, so "FX.LUA" also matches.
bool EndsWithLua(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".lua";
}

// A library is a file of the storage named exactly, with a ".lua" name of
// plain characters: no folders, no climbing out, no patterns.
bool IsLibraryName(const std::string& name)
{
    // Example: "water_util.lua" passes, while "lib/water.lua", "..lua" and "x.txt" are refused.
    if (!EndsWithLua(name) || name.size() > 200 || name.find("..") != std::string::npos)
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

// Reads the file and runs it in the calling state, under the same hook and bounds as the block
// that asked for it. When FileSizeWithin refuses the size against 16 MiB, nothing is read and an
// empty chunk runs. A read shorter than the size keeps only the bytes read. Load and run errors
// are logged and their message popped. The "@" prefix on the chunk name makes Lua report errors
// against the file name.
void RunLibrary(lua_State* L, const std::string& path)
{
    LuaSharedState& shared = Shared();
    if (!shared.libraryStorage)
        return;
    Storage::IStorageFile* file = shared.libraryStorage->Open(path.c_str());
    if (!file)
        return;
    std::string code;
    const size_t kMaxLibraryBytes = 16u << 20;
    const int size = FileSizeWithin(path.c_str(), file->Size(), kMaxLibraryBytes) ? file->Size() : 0;
    if (size > 0) {
        code.resize(static_cast<size_t>(size));
        code.resize(static_cast<size_t>(file->Read(&code[0], size)));
    }
    shared.libraryStorage->Close(file);
    const std::string chunkName = "@" + path;
    if (LoadTextChunk(L, code.c_str(), code.size(), chunkName.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        LogPrint("Error LoadLuaLibraries in file '%s' = %i \n", path.c_str(), 1);
        lua_pop(L, 1);
    }
}

} // namespace

// The pointer is kept but not owned, so the storage must outlive any expansion that loads
// libraries.
void SetLuaLibraryStorage(Storage::IStorage* storage)
{
    Shared().libraryStorage = storage;
}

void AddLuaLibrarySearchPattern(const std::string& pattern)
{
    // Every effect manager adds its patterns again; the list must not grow
    // with each manager made over the run.
    std::vector<std::string>& patterns = Shared().searchPatterns;
    if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end())
        patterns.push_back(pattern);
}

// This name, together with the current block index, prefixes every PrintToLog line.
void SetCurrentMetaTextName(const std::string& name)
{
    Shared().metaTextName = name;
}

// Writes each argument to the log on its own line, as name(block) - text. Numbers pass the string
// check and print as text. Any other argument raises an error, after the earlier arguments have
// already been written.
int PrintToLog(lua_State* L)
{
    const int count = lua_gettop(L);
    for (int i = 1; i <= count; ++i) {
        if (!lua_isstring(L, i))
            return luaL_error(L, "incorrect argument");
        const char* text = lua_tostring(L, i);
        LogPrint("%s(%i) ", Shared().metaTextName.c_str(), static_cast<int>(Shared().blockIndex));
        LogPrint("- %s \n", text);
    }
    return 0;
}

// Appends each argument to the block's text with no separator or newline. The check subtracts from
// the cap rather than adding to the total, so it cannot overflow. Example: with 10 bytes left, an
// 11-byte argument raises the error and sets the limit, and Update then drops this block's text.
int LuaPrintToBuffer(lua_State* L)
{
    const int count = lua_gettop(L);
    for (int i = 1; i <= count; ++i) {
        if (!lua_isstring(L, i))
            return luaL_error(L, "incorrect argument");
        size_t length = 0;
        const char* text = lua_tolstring(L, i, &length);
        LuaSharedState& shared = Shared();
        if (length > CLuaMetaText::kMaxOutputBytes - shared.outputBytes) {
            shared.limitHit = true;
            return luaL_error(L, "printed text longer than %d bytes", static_cast<int>(CLuaMetaText::kMaxOutputBytes));
        }
        shared.outputBytes += length;
        shared.printBuffer.append(text, length);
    }
    return 0;
}

// For each argument and each search pattern, builds a path by replacing every "?" with the
// argument; for example, "?.lua" with "fx" gives "fx.lua". The library is then run once. A path is
// marked as tried before its name is checked, so a refused name is not retried either. A
// non-string argument stops the loop and raises an error, after earlier arguments have been
// handled.
int LoadLuaLibraries(lua_State* L)
{
    const int count = lua_gettop(L);
    int bad = 0;
    for (int i = 1; i <= count && !bad; ++i) {
        if (!lua_isstring(L, i)) {
            bad = i;
            break;
        }
        const std::string argument = lua_tostring(L, i);
        // Iterates a copy, so changes to the shared list while a library runs cannot disturb the
        // loop.
        const std::vector<std::string> patterns = Shared().searchPatterns;
        for (const std::string& pattern : patterns) {
            std::string path;
            for (char c : pattern) {
                if (c == '?')
                    path += argument;
                else
                    path += c;
            }
            if (!Shared().loadedLibraries.insert(path).second)
                continue;
            if (IsLibraryName(path))
                RunLibrary(L, path);
        }
    }
    if (bad)
        return luaL_error(L, "incorrect argument");
    return 0;
}

// ---- CLuaEnvironment ----

CLuaEnvironment::CLuaEnvironment()
{
    OpenState();
}

CLuaEnvironment::~CLuaEnvironment()
{
    if (m_State)
        lua_close(m_State);
}

// Lua's allocator hook. m_AllocatedBytes tracks the live total so that the state never grows past
// kMaxStateBytes.
void* CLuaEnvironment::Allocate(void* self, void* block, size_t oldSize, size_t newSize)
{
    CLuaEnvironment* environment = static_cast<CLuaEnvironment*>(self);
    // With no block, the old size stands for no allocation, so it is treated as 0 to keep the
    // total exact.
    if (!block)
        oldSize = 0;
    if (newSize == 0) {
        std::free(block);
        environment->m_AllocatedBytes -= oldSize;
        return nullptr;
    }
    // Growing past the cap fails, which Lua reports as "not enough memory";
    // shrinking must never fail.
    if (newSize > oldSize && newSize - oldSize > kMaxStateBytes - environment->m_AllocatedBytes) {
        Shared().limitHit = true;
        return nullptr;
    }
    void* moved = std::realloc(block, newSize);
    // A failed shrink hands back the old block unchanged, and its size stays counted, so the
    // shrink still succeeds as Lua requires.
    if (!moved)
        return newSize <= oldSize ? block : nullptr;
    environment->m_AllocatedBytes += newSize;
    environment->m_AllocatedBytes -= oldSize;
    return moved;
}

void CLuaEnvironment::OpenState()
{
    // The byte count starts over for each new state. If creation fails, m_State stays null and the
    // steps below are skipped.
    m_AllocatedBytes = 0;
    m_State = lua_newstate(Allocate, this);
    if (!m_State)
        return;
    // The count hook sees only interpreted code: compiled loops would run
    // past every bound. Expansion is short text work, the interpreter will do.
    luaJIT_setmode(m_State, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    lua_sethook(m_State, CountHook, LUA_MASKCOUNT, kHookInterval);
    // Only the base, table, math and string libraries are opened here; io, os, package and debug
    // are not.
    OpenLibrary(m_State, luaopen_base, "");
    OpenLibrary(m_State, luaopen_table, LUA_TABLIBNAME);
    OpenLibrary(m_State, luaopen_math, LUA_MATHLIBNAME);
    OpenLibrary(m_State, luaopen_string, LUA_STRLIBNAME);
    // Nothing that reaches files, the process or raw bytecode.
    ClearGlobal(m_State, "dofile");
    ClearGlobal(m_State, "loadfile");
    ClearGlobal(m_State, "load");
    ClearGlobal(m_State, "loadstring");
    lua_getglobal(m_State, LUA_STRLIBNAME);
    if (lua_istable(m_State, -1)) {
        lua_pushnil(m_State);
        lua_setfield(m_State, -2, "dump");
    }
    lua_pop(m_State, 1);
    BoundPatternFunctions(m_State);
}

void CLuaEnvironment::SetVariableTableName(const std::string& name)
{
    m_VariableTableName = name;
    CreateVariableTable();
}

// Each state gets a fresh global table under the chosen name, with a metatable whose __index is
// VariableIndex, which is also kept in the global "__variable_index". A new state has neither, so
// Reset runs this again. An empty name or a missing state does nothing.
void CLuaEnvironment::CreateVariableTable()
{
    if (m_VariableTableName.empty() || !m_State)
        return;
    lua_newtable(m_State);
    lua_setglobal(m_State, m_VariableTableName.c_str());
    lua_pushcfunction(m_State, VariableIndex);
    lua_setglobal(m_State, "__variable_index");
    lua_getglobal(m_State, m_VariableTableName.c_str());
    lua_newtable(m_State);
    lua_getglobal(m_State, "__variable_index");
    lua_setfield(m_State, -2, "__index");
    lua_setmetatable(m_State, -2);
    lua_pop(m_State, 1);
}

// The function is remembered so that Reset can register it again on the new state. A name
// registered twice keeps the later function, because the replay follows registration order.
void CLuaEnvironment::RegisterFunction(CLuaHostFunction function, const std::string& name)
{
    m_Functions.emplace_back(function, name);
    if (m_State) {
        lua_pushcfunction(m_State, function);
        lua_setglobal(m_State, name.c_str());
    }
}

// Closing and rebuilding the state drops every global a previous Update left behind. The variable
// table and the host functions are then restored.
void CLuaEnvironment::Reset()
{
    if (m_State)
        lua_close(m_State);
    OpenState();
    CreateVariableTable();
    if (!m_State)
        return;
    for (const auto& f : m_Functions) {
        lua_pushcfunction(m_State, f.first);
        lua_setglobal(m_State, f.second.c_str());
    }
}

// ---- CLuaMetaText ----

CLuaMetaText::CLuaMetaText() = default;

// Only stores the text: Parse must run before Update sees it, because Update works from the pieces
// Parse built. Null text or a zero length gives an empty source.
void CLuaMetaText::SetText(const char* text, size_t length)
{
    m_Source.assign(text && length ? text : "", text && length ? length : 0);
    m_Updated = false;
}

// Example with opening "[[" and closing "]]": "a[[x]]b" gives plain "a", block "x" and plain "b",
// in that order, and adjacent blocks add no empty plain piece. Blocks do not nest, because the
// first closing ends a block, so "[[a[[b]]c]]" gives block "a[[b" and plain "c]]". An opening
// without a closing leaves the rest of the source, opening included, as plain text.
void CLuaMetaText::Parse()
{
    m_Plain.clear();
    m_Blocks.clear();
    m_Items.clear();
    // The shortest text between an opening and the next closing delimiter.
    // Searched by hand: a regular expression over a long block would recurse
    // once per character.
    size_t position = 0;
    while (position < m_Source.size()) {
        const size_t open = m_Source.find(m_Open, position);
        if (open == std::string::npos)
            break;
        const size_t codeStart = open + m_Open.size();
        const size_t close = m_Source.find(m_Close, codeStart);
        if (close == std::string::npos)
            break;
        if (open > position) {
            // Each item is a pair of whether it is a block and an index into m_Blocks or m_Plain,
            // which gives the source order for the final join.
            m_Items.emplace_back(false, static_cast<uint32_t>(m_Plain.size()));
            m_Plain.push_back(m_Source.substr(position, open - position));
        }
        m_Items.emplace_back(true, static_cast<uint32_t>(m_Blocks.size()));
        m_Blocks.emplace_back(m_Source.substr(codeStart, close - codeStart), std::string());
        position = close + m_Close.size();
    }
    if (position < m_Source.size()) {
        m_Items.emplace_back(false, static_cast<uint32_t>(m_Plain.size()));
        m_Plain.push_back(m_Source.substr(position));
    }
}

const std::set<std::string>& CLuaMetaText::Update(const VariableMap& variables)
{
    LuaSharedState& shared = Shared();
    lua_State* L = nullptr;
    // With no blocks or no environment, no state is reset, and the loop then copies only plain
    // text or logs each block as failed.
    if (!m_Blocks.empty() && m_Environment) {
        // There is one reset per Update, so all blocks run in the same state. Globals set by an
        // earlier block are seen by later ones, but nothing carries over to the next Update.
        m_Environment->Reset();
        L = m_Environment->GetState();
    }
    // These are cleared even when no block runs, so the returned missing set always belongs to
    // this Update.
    shared.loadedLibraries.clear();
    shared.variables = &variables;
    shared.missingVariables.clear();

    shared.instructionsLeft = kMaxInstructions;
    shared.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMilliseconds);
    shared.outputBytes = 0;
    shared.limitHit = false;
    for (size_t i = 0; i < m_Blocks.size(); ++i) {
        shared.printBuffer.clear();
        if (shared.limitHit) {
            // A bound ended the expansion: the remaining blocks print nothing.
            m_Blocks[i].second.clear();
            continue;
        }
        shared.blockIndex = static_cast<uint32_t>(i);
        const std::string& code = m_Blocks[i].first;
        if (!L) {
            LogPrint("Error CLuaMetaText::Update in block:\n");
            {
                // The block's code and its newline are written under the log's lock, so they stay
                // together in the log.
                std::lock_guard<std::recursive_mutex> lock(g_Log.GetLock());
                g_Log.Write(code);
                g_Log.Write("\n");
            }
            LogPrint("Error message: %s\n", "no Lua environment");
        } else if (LoadTextChunk(L, code.c_str(), code.size(), "=block") != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
            // The message is read before the stack is cleared. A non-string error object logs an
            // empty message.
            const char* message = lua_tostring(L, -1);
            LogPrint("Error CLuaMetaText::Update in block:\n");
            {
                std::lock_guard<std::recursive_mutex> lock(g_Log.GetLock());
                g_Log.Write(code);
                g_Log.Write("\n");
            }
            LogPrint("Error message: %s\n", message ? message : "");
            // Both branches empty the stack before the next block runs, dropping the error or any
            // values the block returned.
            lua_settop(L, 0);
        } else {
            lua_settop(L, 0);
        }
        // A bound that stopped the block keeps none of what it printed.
        if (shared.limitHit)
            shared.printBuffer.clear();
        std::string& output = m_Blocks[i].second;
        output.clear();
        output.reserve(shared.printBuffer.size());
        // A bare "\n" becomes "\r\n", while an existing "\r\n" is kept; for example, "a\nb\r\n"
        // gives "a\r\nb\r\n".
        for (size_t k = 0; k < shared.printBuffer.size(); ++k) {
            const char c = shared.printBuffer[k];
            if (c == '\n' && (k == 0 || shared.printBuffer[k - 1] != '\r'))
                output += '\r';
            output += c;
        }
    }
    shared.printBuffer.clear();
    // The caller's map is released so that no host function reads it after Update returns.
    shared.variables = nullptr;

    m_Result.clear();
    for (const auto& item : m_Items)
        m_Result += item.first ? m_Blocks[item.second].second : m_Plain[item.second];
    m_Updated = true;
    // The set lives in the shared state, so the reference stays valid, but its contents are
    // replaced by the next Update of any meta text.
    return shared.missingVariables;
}

void CLuaMetaText::ClearResult()
{
    m_Result.clear();
    m_Updated = false;
}
