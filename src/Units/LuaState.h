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
//
// The host itself runs script code whenever it touches a global (a script
// may give _G metamethods) and whenever it calls into the state at all (an
// allocation may fail): everything the host does in the state outside a
// script's own call goes through CallProtected, which is an entry and a
// protected call in one. The functions the host calls (coroutine.create and
// coroutine.resume) are the ones the state had when it was made.
//
// The time bound holds whatever the script calls: a watchdog thread switches
// the count hook to the next instruction once an entry's time is up, so a
// loop around a slow library call ends after that call. One frame of the
// units has a bound of its own on top (ScriptFrame): once it is spent,
// entries of the frame's work are refused and wait for the next frame.
//
// Script code never runs where no hook looks. LuaJIT switches the hooks off
// inside a __gc metamethod and inside the count hook itself, so the collector
// runs no script code (a script object's finaliser waits for a budgeted
// entry, see LuaFinalizers.h; the host's own finalisers run native code
// only), and xpcall runs its message handler once the failed call has
// unwound, not at the point of the error, which may be the hook's. Should an
// entry still run far past its time (a library call that never returns),
// the watchdog ends the program as a fatal error does, so that a frozen
// screensaver gives the screen back.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace Units {

constexpr size_t kMaxScriptMemory = 64u << 20;
constexpr uint64_t kMaxInstructionsPerCall = 2000000;
constexpr double kMaxSecondsPerCall = 1.0;
// The script work of one frame of the units (the shipped scripts use a few
// thousand instructions): past it, the coroutines and the Render callback
// still to run wait for the next frame.
constexpr uint64_t kMaxInstructionsPerFrame = 4000000;
constexpr double kMaxSecondsPerFrame = 0.25;
// What the scripts of one state may add to each scene (clones of objects
// and of units): a number of objects and an estimate of their bytes.
constexpr size_t kMaxScriptSceneObjects = 4096;
constexpr size_t kMaxScriptSceneBytes = 128u << 20;
// An outermost entry still running at this many times its time limit (and
// never sooner than the floor) cannot be stopped by the bounds: the program
// ends.
constexpr double kLastResortFactor = 10.0;
constexpr double kMinLastResortSeconds = 2.0;

// A new state with the libraries above and Lua's generator seeded from the
// C library's rand; null when none could be made.
lua_State* InitLuaState();
// Closes a state made by InitLuaState.
void CloseLuaState(lua_State* L);
// One entry of the host into the scripts, for as long as it lives. The
// outermost entry gives the state its full budget; entries inside it share
// what is left.
//
// An entry of the frame's work (frameWork) is refused when it would be an
// outermost entry and the frame's budget is spent: Allowed() is false then,
// and the caller runs nothing and tries again in the next frame.
class ScriptEntry {
public:
    explicit ScriptEntry(lua_State* L, bool frameWork = false);
    ~ScriptEntry();
    ScriptEntry(const ScriptEntry&) = delete;
    ScriptEntry& operator=(const ScriptEntry&) = delete;
    bool Allowed() const { return m_pState != nullptr; }

private:
    lua_State* m_pState;
};
// One frame of the units, for as long as it lives: the frame's budget starts
// afresh. Outside a frame no entry is refused.
class ScriptFrame {
public:
    explicit ScriptFrame(lua_State* L);
    ~ScriptFrame();
    ScriptFrame(const ScriptFrame&) = delete;
    ScriptFrame& operator=(const ScriptFrame&) = delete;

private:
    lua_State* m_pState;
};
// How many entries of the frame's work were let in and refused so far (the
// host tells by them who had a turn).
void GetFrameWorkCounts(lua_State* L, uint64_t& run, uint64_t& refused);
// The budget each outermost entry gets (tests make it small), for one state
// or for the states made from now on.
void SetScriptBudget(lua_State* L, uint64_t instructions, double seconds);
void SetDefaultScriptBudget(uint64_t instructions, double seconds);
// The memory cap of the states made from now on (at most kMaxScriptMemory;
// tests make it small).
void SetDefaultScriptMemory(size_t bytes);
// The budget of one frame, likewise.
void SetScriptFrameBudget(lua_State* L, uint64_t instructions, double seconds);
void SetDefaultScriptFrameBudget(uint64_t instructions, double seconds);

// The state's main thread: what native objects keep and release references
// through (a coroutine's thread may be collected before them).
lua_State* MainThreadOf(lua_State* L);
// Releases registry references and clears globals that native objects kept
// (a unit's coroutines, a proxy's scene handles). Inside a script's call,
// which may run on a coroutine's thread, the main thread is left alone: the
// release waits for the outermost entry to end; inside the collector it
// waits for the next entry. Clearing a global may run a script's metamethod,
// so it is done protected.
void ReleaseScriptReferences(lua_State* L, const std::vector<int>& refs, const std::vector<std::string>& globals);
// Push coroutine.create and coroutine.resume as the state had them when it
// was made.
void PushCoroutineCreate(lua_State* L);
void PushCoroutineResume(lua_State* L);

// Held by the host's __gc metamethods while the collector runs them: no
// script code may run then (the hooks are off), so CallProtected refuses and
// releases of globals wait for the next entry.
class CollectorScope {
public:
    explicit CollectorScope(lua_State* L);
    ~CollectorScope();
    CollectorScope(const CollectorScope&) = delete;
    CollectorScope& operator=(const CollectorScope&) = delete;

private:
    lua_State* m_pState;
};

namespace Detail {
// The finalisers of script objects (LuaFinalizers.cpp), kept with the state
// and deleted with it.
struct ScriptFinalizers;
ScriptFinalizers* FinalizersOf(lua_State* L);
void SetFinalizers(lua_State* L, ScriptFinalizers* finalizers);
void DeleteFinalizers(ScriptFinalizers* finalizers);
// Runs what is left of them before the state is closed (in one budgeted
// entry), and says afterwards what was freed without its finaliser.
void FinishFinalizers(lua_State* L);
void ReportFinalizersAfterClose(const ScriptFinalizers* finalizers);
// True when the running outermost entry has used up its budget (its time or
// its instructions), so that script code would fail at once.
bool EntrySpent(lua_State* L);
struct HostCall {
    void (*run)(lua_State*, void*);
    void* body;
};
int CallProtected(lua_State* L, HostCall& call, std::string* error);
}  // namespace Detail
// Runs body(L) inside an entry in protected mode, on a stack frame of its
// own (what it pushes is dropped). Returns 0, or Lua's error status with the
// error's text in *error. A Lua error raised in the body unwinds its C++
// objects (LuaJIT raises errors as C++-compatible exceptions on this
// platform).
template <class Body>
int CallProtected(lua_State* L, Body&& body, std::string* error = nullptr)
{
    using Plain = typename std::remove_reference<Body>::type;
    Detail::HostCall call{[](lua_State* state, void* b) { (*static_cast<Plain*>(b))(state); },
                          const_cast<void*>(static_cast<const void*>(&body))};
    return Detail::CallProtected(L, call, error);
}
// About what one entry of a named native list takes besides its texts (a
// unit's values, set entries, the manager's names and paths), as booked.
constexpr size_t kScriptEntryBytes = 64;
// A name as refusals show it: the start of a long one.
std::string ShortName(const std::string& name);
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
