#include "LuaState.h"

#include "LuaBinding.h"

#include "Engine/Log.h"

#include <luajit.h>
#include <windows.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <map>

namespace Units {
namespace {

// The budget's clock: a second's bound needs no better than the coarse
// monotonic clock, which costs a fraction of the precise one, read at every
// entry and every thousand instructions.
struct Clock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Clock, duration>;
    static time_point now()
    {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
        return time_point(duration(static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec));
    }
};

struct ScriptLimits {
    size_t bytes = 0;
    uint64_t instructions = kMaxInstructionsPerCall;
    double seconds = kMaxSecondsPerCall;
    uint64_t instructionsLeft = kMaxInstructionsPerCall;
    Clock::time_point deadline = Clock::time_point::max();
    int entryDepth = 0;
    bool overTime = false;
    // After a bound was hit the hook runs at every instruction, so that no
    // script code at all runs on: a pcall that catches the error returns into
    // code that fails at once, up to the entry.
    bool everyInstruction = false;
    struct Made {
        size_t objects = 0;
        size_t bytes = 0;
        bool refused = false;
    };
    std::map<const void*, Made> made;
    size_t maxSceneObjects = kMaxScriptSceneObjects;
    size_t maxSceneBytes = kMaxScriptSceneBytes;
    const void* unitsScene = nullptr;
};

const int kHookInterval = 1000;

uint64_t g_DefaultInstructions = kMaxInstructionsPerCall;
double g_DefaultSeconds = kMaxSecondsPerCall;
size_t g_DefaultSceneObjects = kMaxScriptSceneObjects;
size_t g_DefaultSceneBytes = kMaxScriptSceneBytes;

ScriptLimits* LimitsOf(lua_State* L)
{
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return static_cast<ScriptLimits*>(ud);
}

void* Allocate(void* ud, void* block, size_t oldSize, size_t newSize)
{
    ScriptLimits* limits = static_cast<ScriptLimits*>(ud);
    if (!block)
        oldSize = 0;
    if (newSize == 0) {
        std::free(block);
        limits->bytes -= oldSize;
        return nullptr;
    }
    // Growing past the cap fails, which Lua raises as "not enough memory";
    // shrinking must never fail.
    if (newSize > oldSize && newSize - oldSize > kMaxScriptMemory - limits->bytes)
        return nullptr;
    void* moved = std::realloc(block, newSize);
    if (!moved)
        return newSize <= oldSize ? block : nullptr;
    limits->bytes += newSize;
    limits->bytes -= oldSize;
    return moved;
}

void CountHook(lua_State* L, lua_Debug*)
{
    ScriptLimits* limits = LimitsOf(L);
    // Once a bound is hit it keeps failing until the host grants a new
    // budget, so that a script cannot catch the error with pcall and run on.
    // Script text run outside any entry (none in the program) has only the
    // instruction count.
    if (!limits->overTime && limits->entryDepth > 0 && Clock::now() > limits->deadline)
        limits->overTime = true;
    const bool exhausted = limits->instructionsLeft <= static_cast<uint64_t>(kHookInterval);
    if ((limits->overTime || exhausted) && !limits->everyInstruction) {
        limits->everyInstruction = true;
        lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
    }
    if (limits->overTime)
        luaL_error(L, "script ran longer than %d ms in one call", static_cast<int>(limits->seconds * 1000));
    if (exhausted) {
        limits->instructionsLeft = 0;
        luaL_error(L, "script ran more than %d instructions in one call", static_cast<int>(limits->instructions));
    }
    limits->instructionsLeft -= kHookInterval;
}

void OpenLibrary(lua_State* L, lua_CFunction open, const char* name)
{
    lua_pushcfunction(L, open);
    lua_pushstring(L, name);
    lua_call(L, 1, 0);
}

void ClearField(lua_State* L, const char* table, const char* name)
{
    if (!table) {
        lua_pushnil(L);
        lua_setglobal(L, name);
        return;
    }
    lua_getglobal(L, table);
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
}

}  // namespace

lua_State* InitLuaState()
{
    ScriptLimits* limits = new ScriptLimits;
    limits->instructions = limits->instructionsLeft = g_DefaultInstructions;
    limits->seconds = g_DefaultSeconds;
    limits->maxSceneObjects = g_DefaultSceneObjects;
    limits->maxSceneBytes = g_DefaultSceneBytes;
    lua_State* L = lua_newstate(Allocate, limits);
    if (!L) {
        delete limits;
        return nullptr;
    }
    const int top = lua_gettop(L);
    // The count hook sees interpreted code only; compiled traces would run
    // past the instruction bound.
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    lua_sethook(L, CountHook, LUA_MASKCOUNT, kHookInterval);
    OpenLibrary(L, luaopen_base, "");
    OpenLibrary(L, luaopen_table, LUA_TABLIBNAME);
    OpenLibrary(L, luaopen_string, LUA_STRLIBNAME);
    OpenLibrary(L, luaopen_math, LUA_MATHLIBNAME);
    // Nothing that reaches files, the process or raw bytecode.
    for (const char* name : {"dofile", "loadfile", "load", "loadstring", "require", "module", "newproxy"})
        ClearField(L, nullptr, name);
    for (const char* name : {"dump", "find", "match", "gmatch", "gsub"})
        ClearField(L, LUA_STRLIBNAME, name);

    // Lua's generator from the C library's: x = r * 1.0384909e34 - FLT_MIN in
    // single precision spreads the 15-bit value over the float range.
    const float seed = static_cast<float>(rand()) * 1.0384909e34f - FLT_MIN;
    lua_getglobal(L, LUA_MATHLIBNAME);
    lua_getfield(L, -1, "randomseed");
    lua_remove(L, -2);
    lua_pushnumber(L, seed);
    lua_pcall(L, 1, 0, 0);
    lua_settop(L, top);
    CheckStackSize(L, "InitLuaState", top);
    return L;
}

void CloseLuaState(lua_State* L)
{
    if (!L)
        return;
    ScriptLimits* limits = LimitsOf(L);
    lua_close(L);
    delete limits;
}

ScriptEntry::ScriptEntry(lua_State* L) : m_pState(L)
{
    ScriptLimits* limits = LimitsOf(L);
    // A script looping around a host call that runs script text (a file, a
    // callback) does few instructions of its own between the hook's looks at
    // the clock: the time is looked at on the way in as well, and once past
    // it the nested script fails at its first instruction, and so does the
    // loop around it.
    if (limits->entryDepth > 0 && !limits->overTime && Clock::now() > limits->deadline) {
        limits->overTime = true;
        limits->everyInstruction = true;
        lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
    }
    if (limits->entryDepth++ == 0) {
        limits->instructionsLeft = limits->instructions;
        limits->overTime = false;
        if (limits->everyInstruction) {
            limits->everyInstruction = false;
            lua_sethook(L, CountHook, LUA_MASKCOUNT, kHookInterval);
        }
        limits->deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(limits->seconds));
    }
}

ScriptEntry::~ScriptEntry()
{
    ScriptLimits* limits = LimitsOf(m_pState);
    if (--limits->entryDepth == 0)
        limits->deadline = Clock::time_point::max();
}

void SetDefaultScriptBudget(uint64_t instructions, double seconds)
{
    g_DefaultInstructions = std::max<uint64_t>(instructions, kHookInterval);
    g_DefaultSeconds = seconds;
}

void SetDefaultSceneObjectBudget(size_t objects, size_t bytes)
{
    g_DefaultSceneObjects = std::min(objects, kMaxScriptSceneObjects);
    g_DefaultSceneBytes = std::min(bytes, kMaxScriptSceneBytes);
}

void SetScriptBudget(lua_State* L, uint64_t instructions, double seconds)
{
    ScriptLimits* limits = LimitsOf(L);
    limits->instructions = std::max<uint64_t>(instructions, kHookInterval);
    limits->seconds = seconds;
}

bool ReserveSceneObjects(lua_State* L, const void* scene, size_t count, size_t bytes, const std::string& what)
{
    if (!L)
        return true;
    ScriptLimits* limits = LimitsOf(L);
    ScriptLimits::Made& made = limits->made[scene ? scene : limits->unitsScene];
    if (count > limits->maxSceneObjects - std::min(made.objects, limits->maxSceneObjects) ||
        bytes > limits->maxSceneBytes - std::min(made.bytes, limits->maxSceneBytes)) {
        // Said once: a script that keeps trying must not fill the log.
        if (made.refused)
            return false;
        made.refused = true;
        LogPrint("Units Error: the scripts have made %u objects (%u KB) in this scene, the most they may; %s is "
                 "refused.\n",
                 static_cast<unsigned>(made.objects), static_cast<unsigned>(made.bytes >> 10), what.c_str());
        return false;
    }
    made.objects += count;
    made.bytes += bytes;
    return true;
}

size_t GetSceneObjectsMade(lua_State* L, const void* scene)
{
    const auto& made = LimitsOf(L)->made;
    auto it = made.find(scene);
    return it == made.end() ? 0 : it->second.objects;
}

void SetUnitsScene(lua_State* L, const void* scene)
{
    if (L)
        LimitsOf(L)->unitsScene = scene;
}

void ReleaseSceneBytes(lua_State* L, const void* scene, size_t bytes)
{
    if (!L)
        return;
    ScriptLimits* limits = LimitsOf(L);
    auto it = limits->made.find(scene ? scene : limits->unitsScene);
    if (it != limits->made.end())
        it->second.bytes -= std::min(bytes, it->second.bytes);
}

size_t GetSceneBytesMade(lua_State* L, const void* scene)
{
    const auto& made = LimitsOf(L)->made;
    auto it = made.find(scene);
    return it == made.end() ? 0 : it->second.bytes;
}

size_t GetScriptMemory(lua_State* L)
{
    return LimitsOf(L)->bytes;
}

int LoadScriptText(lua_State* L, const char* text, size_t length, const char* chunkName)
{
    return luaL_loadbufferx(L, text, length, chunkName, "t");
}

}  // namespace Units
