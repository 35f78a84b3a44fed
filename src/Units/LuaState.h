// The units' Lua state and its bounds.
//
// The unit scripts are read through the main storage, which also searches
// disk folders, so a file there can replace a built-in script. The state
// therefore offers only what the scripts need (base without the loaders,
// coroutine, table, math, and string without its pattern functions, whose
// backtracking no instruction count can interrupt), takes text chunks only,
// caps its memory, and bounds each entry from the host (a callback, a
// coroutine resume, a script file) by a number of instructions and a time.
// Script text that a host call runs on the script's behalf (a file through
// dofileFromStorage, a tuning callback) is part of the entry that called it:
// only the outermost entry grants a budget, so no loop around a host call
// can renew it. A bound that is hit ends the entry with a Lua error, which
// the caller logs like any other script error; the landscape goes on.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Units {

constexpr size_t kMaxScriptMemory = 64u << 20;
constexpr uint64_t kMaxInstructionsPerCall = 2000000;
constexpr double kMaxSecondsPerCall = 1.0;
// What the scripts of one state may add to each scene (clones of objects
// and of units): a number of objects and an estimate of their bytes.
constexpr size_t kMaxScriptSceneObjects = 4096;
constexpr size_t kMaxScriptSceneBytes = 128u << 20;

// A new state with the libraries above and Lua's generator seeded from the
// C library's rand; null when none could be made.
lua_State* InitLuaState();
// Closes a state made by InitLuaState.
void CloseLuaState(lua_State* L);
// One entry of the host into the scripts, for as long as it lives. The
// outermost entry gives the state its full budget; entries inside it share
// what is left.
class ScriptEntry {
public:
    explicit ScriptEntry(lua_State* L);
    ~ScriptEntry();
    ScriptEntry(const ScriptEntry&) = delete;
    ScriptEntry& operator=(const ScriptEntry&) = delete;

private:
    lua_State* m_pState;
};
// The budget each outermost entry gets (tests make it small), for one state
// or for the states made from now on.
void SetScriptBudget(lua_State* L, uint64_t instructions, double seconds);
void SetDefaultScriptBudget(uint64_t instructions, double seconds);
// Books `count` new objects of about `bytes` in `scene` for the scripts of
// L. Past the budget nothing is booked, the refusal of `what` is logged and
// the result is false. Without a state (the host's own calls) it is true.
bool ReserveSceneObjects(lua_State* L, const void* scene, size_t count, size_t bytes, const std::string& what);
// The scene budget of the states made from now on (tests make it small).
void SetDefaultSceneObjectBudget(size_t objects, size_t bytes);
// Objects booked in the scene so far.
size_t GetSceneObjectsMade(lua_State* L, const void* scene);
// What the scripts make natively for the units (unit objects, their clips
// and values, the manager's paths and names) is booked in the budget of the
// scene the units live in: a null scene stands for it.
void SetUnitsScene(lua_State* L, const void* scene);
// Gives back bytes booked earlier that are freed again (a value replaced by
// a shorter one, a path rebuilt smaller).
void ReleaseSceneBytes(lua_State* L, const void* scene, size_t bytes);
// Bytes booked in the scene so far.
size_t GetSceneBytesMade(lua_State* L, const void* scene);
// Bytes the state holds now.
size_t GetScriptMemory(lua_State* L);
// Loads a text chunk (bytecode is refused) named by chunkName.
int LoadScriptText(lua_State* L, const char* text, size_t length, const char* chunkName);

}  // namespace Units
