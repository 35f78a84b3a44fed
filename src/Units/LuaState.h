// The units' Lua state and its bounds.
//
// The unit scripts are read through the main storage, which also searches
// disk folders, so a file there can replace a built-in script. The state
// therefore offers only what the scripts need (base without the loaders,
// coroutine, table, math, and string without its pattern functions, whose
// backtracking no instruction count can interrupt), takes text chunks only,
// caps its memory, and bounds each call from the host (a callback, a
// coroutine resume, a script file) by a number of instructions. A bound that
// is hit ends that call with a Lua error, which the caller logs like any
// other script error; the landscape goes on.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <cstdint>

namespace Units {

constexpr size_t kMaxScriptMemory = 64u << 20;
constexpr uint64_t kMaxInstructionsPerCall = 2000000;

// A new state with the libraries above and Lua's generator seeded from the
// C library's rand; null when none could be made.
lua_State* InitLuaState();
// Closes a state made by InitLuaState.
void CloseLuaState(lua_State* L);
// Gives the next call from the host its full instruction budget.
void ResetScriptBudget(lua_State* L);
// Bytes the state holds now.
size_t GetScriptMemory(lua_State* L);
// Loads a text chunk (bytecode is refused) named by chunkName.
int LoadScriptText(lua_State* L, const char* text, size_t length, const char* chunkName);

}  // namespace Units
