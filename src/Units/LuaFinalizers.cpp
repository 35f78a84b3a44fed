#include "LuaFinalizers.h"

#include "LuaState.h"

#include "Engine/Log.h"

#include <luabind/luabind.hpp>
#include <luabind/detail/class_registry.hpp>
#include <luabind/detail/class_rep.hpp>
#include <luabind/detail/object_rep.hpp>

#include <string>

namespace Units {
namespace Detail {

struct ScriptFinalizers {
    // The queue: objects whose finalisers wait, at queue[head + 1 ..
    // length] (slots already run are nil).
    int queueRef = LUA_NOREF;
    lua_Integer head = 0;
    lua_Integer length = 0;
    // Instances of script classes not finalised yet, as weak keys: what the
    // close finalises besides the queue.
    int trackedRef = LUA_NOREF;
    // The key "__finalize" and the C function that queues an object, kept
    // made: the collector's call must not have to allocate them.
    int keyRef = LUA_NOREF;
    int queueFunctionRef = LUA_NOREF;
    // luabind's construction of script classes, which the host's wraps.
    lua_CFunction construct = nullptr;
    // Set for the state's close: objects met then are freed at once.
    bool closing = false;
    // Freed without their finalisers at the close; whether it was said
    // during the run.
    size_t dropped = 0;
    bool droppedSaid = false;
    unsigned errorsLogged = 0;
};

void DeleteFinalizers(ScriptFinalizers* finalizers)
{
    delete finalizers;
}

}  // namespace Detail

namespace {

using Detail::ScriptFinalizers;

// Finalisers' errors are logged like any script's, up to a number: a script
// making failing objects every frame must not fill the log.
const unsigned kMaxFinalizerErrorsLogged = 16;
// Rounds of collecting and finalising at the close: a finaliser may leave
// new garbage with finalisers of its own.
const int kCloseRounds = 4;

int Absolute(lua_State* L, int index)
{
    return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
}

// Whether the object at index has a __finalize, found the way luabind's own
// look-up finds it (the object's table, then its class's table) but raw: no
// script code runs and nothing is allocated.
bool HasFinalizer(lua_State* L, int index, const ScriptFinalizers* f)
{
    const int top = lua_gettop(L);
    bool found = false;
    lua_getfenv(L, Absolute(L, index));
    if (lua_istable(L, -1)) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, f->keyRef);
        lua_rawget(L, -2);
        found = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (!found && lua_getmetatable(L, -1)) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, f->keyRef);
            lua_rawget(L, -2);
            found = !lua_isnil(L, -1);
        }
    }
    lua_settop(L, top);
    return found;
}

// Destroys the native side of a luabind object as luabind's own __gc does,
// without its finaliser; the userdata loses its metatable, so nothing
// reaches the freed object and the collector does not finalise it again.
void DestroyNatively(lua_State* L, int index)
{
    index = Absolute(L, index);
    auto* instance = static_cast<luabind::detail::object_rep*>(lua_touserdata(L, index));
    instance->release_dependency_refs(L);
    instance->~object_rep();
    lua_pushnil(L);
    lua_setmetatable(L, index);
}

// Forgets the object at index among the tracked ones (a slot that exists is
// cleared, which allocates nothing).
void Untrack(lua_State* L, int index, const ScriptFinalizers* f)
{
    index = Absolute(L, index);
    lua_rawgeti(L, LUA_REGISTRYINDEX, f->trackedRef);
    lua_pushvalue(L, index);
    lua_rawget(L, -2);
    if (!lua_isnil(L, -1)) {
        lua_pushvalue(L, index);
        lua_pushnil(L);
        lua_rawset(L, -4);
    }
    lua_pop(L, 2);
}

// An object freed without its finaliser: counted at the close (and said
// after it), said once otherwise.
void Drop(ScriptFinalizers* f)
{
    if (f->closing) {
        ++f->dropped;
        return;
    }
    if (f->droppedSaid)
        return;
    f->droppedSaid = true;
    LogPrint("Units Error: the scripts' memory is spent; script objects are freed without their finalisers.\n");
}

// Appends the object (argument 1) to the queue; run protected, as growing
// the queue may fail.
int QueueObject(lua_State* L)
{
    ScriptFinalizers* f = Detail::FinalizersOf(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, f->queueRef);
    lua_pushvalue(L, 1);
    lua_rawseti(L, -2, static_cast<int>(f->length + 1));
    ++f->length;
    return 0;
}

// The __gc of luabind objects. The collector calls it with the hooks off:
// it runs no script code.
int CollectObject(lua_State* L)
{
    CollectorScope collector(L);
    ScriptFinalizers* f = Detail::FinalizersOf(L);
    if (!f || !lua_touserdata(L, 1))
        return 0;
    Untrack(L, 1, f);
    const bool finalizer = HasFinalizer(L, 1, f);
    if (finalizer && !f->closing) {
        // Kept alive by the queue until the host has run its finaliser.
        lua_rawgeti(L, LUA_REGISTRYINDEX, f->queueFunctionRef);
        lua_pushvalue(L, 1);
        if (lua_pcall(L, 1, 0, 0) == 0)
            return 0;
        lua_pop(L, 1);
    }
    if (finalizer)
        Drop(f);
    DestroyNatively(L, 1);
    return 0;
}

// The __call of script classes: luabind's construction, and the new object
// is tracked, so that the close can finalise it while it is still alive.
int ConstructObject(lua_State* L)
{
    ScriptFinalizers* f = Detail::FinalizersOf(L);
    const int results = f->construct(L);
    if (results == 1 && lua_isuserdata(L, -1)) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, f->trackedRef);
        lua_pushvalue(L, -2);
        lua_pushboolean(L, 1);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }
    return results;
}

void LogFinalizerError(ScriptFinalizers* f, const std::string& error)
{
    if (f->errorsLogged > kMaxFinalizerErrorsLogged)
        return;
    if (f->errorsLogged++ == kMaxFinalizerErrorsLogged) {
        LogPrint("Units Error: more script finalisers failed; their errors are not logged.\n");
        return;
    }
    LogPrint("LUA: %s\n", error.c_str());
}

// Destroys the object in queue slot `index`, unless it is gone already, and
// clears the slot; host code only: raw reads, and a slot that exists cleared,
// which allocates nothing. True when an object was destroyed.
bool FreeSlot(lua_State* L, const ScriptFinalizers* f, int index)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, f->queueRef);
    lua_rawgeti(L, -1, index);
    const bool alive = lua_isuserdata(L, -1) && lua_getmetatable(L, -1);
    if (alive) {
        lua_pop(L, 1);
        DestroyNatively(L, -1);
    }
    lua_pop(L, 1);
    lua_pushnil(L);
    lua_rawseti(L, -2, index);
    lua_pop(L, 1);
    return alive;
}

// Runs the finaliser of queue slot `slot` inside the running entry, then
// frees the slot. L is the state's main thread.
void RunQueued(lua_State* L, ScriptFinalizers* f, lua_Integer slot)
{
    const int index = static_cast<int>(slot);
    std::string error;
    // luabind's own look-up, through the object's __index: a property's
    // getter runs here, inside the entry.
    const int status = CallProtected(
        L,
        [f, index](lua_State* S) {
            lua_rawgeti(S, LUA_REGISTRYINDEX, f->queueRef);
            lua_rawgeti(S, -1, index);
            if (!lua_isuserdata(S, -1) || !lua_getmetatable(S, -1))
                return;
            lua_pop(S, 1);
            lua_rawgeti(S, LUA_REGISTRYINDEX, f->keyRef);
            lua_gettable(S, -2);
            if (lua_isnil(S, -1))
                return;
            lua_pushvalue(S, -2);
            lua_call(S, 1, 0);
        },
        &error);
    if (status != 0)
        LogFinalizerError(f, error);
    FreeSlot(L, f, index);
}

// Frees the objects still queued without their finalisers.
void DropQueued(lua_State* L, ScriptFinalizers* f)
{
    while (f->head < f->length)
        if (FreeSlot(L, f, static_cast<int>(++f->head)))
            ++f->dropped;
    f->head = f->length = 0;
}

// Moves the tracked objects that are still alive and have a finaliser into
// the queue (the close finalises them as lua_close would).
void QueueTracked(lua_State* L, ScriptFinalizers* f)
{
    CallProtected(L, [f](lua_State* S) {
        lua_rawgeti(S, LUA_REGISTRYINDEX, f->trackedRef);
        const int tracked = lua_gettop(S);
        lua_rawgeti(S, LUA_REGISTRYINDEX, f->queueRef);
        const int queue = lua_gettop(S);
        lua_pushnil(S);
        while (lua_next(S, tracked)) {
            lua_pop(S, 1);
            if (lua_isuserdata(S, -1) && HasFinalizer(S, -1, f)) {
                lua_pushvalue(S, -1);
                lua_rawseti(S, queue, static_cast<int>(f->length + 1));
                ++f->length;
            }
            // Clearing the slot just visited is allowed during the walk.
            lua_pushvalue(S, -1);
            lua_pushnil(S);
            lua_rawset(S, tracked);
        }
    });
}

}  // namespace

void InstallScriptFinalizers(lua_State* L)
{
    auto* f = new ScriptFinalizers;
    Detail::SetFinalizers(L, f);
    const int top = lua_gettop(L);
    lua_newtable(L);
    f->queueRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    f->trackedRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushliteral(L, "__finalize");
    f->keyRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushcfunction(L, QueueObject);
    f->queueFunctionRef = luaL_ref(L, LUA_REGISTRYINDEX);

    // Every luabind object shares one metatable, whose __metatable keeps it
    // from the scripts: its __gc becomes the host's.
    luabind::detail::class_registry* registry = luabind::detail::class_registry::get_registry(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, registry->cpp_instance());
    lua_pushliteral(L, "__gc");
    lua_pushcfunction(L, CollectObject);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    // Script classes construct through the host, which tracks the objects.
    lua_rawgeti(L, LUA_REGISTRYINDEX, registry->lua_class());
    lua_pushliteral(L, "__call");
    lua_rawget(L, -2);
    f->construct = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    if (f->construct) {
        lua_pushliteral(L, "__call");
        lua_pushcfunction(L, ConstructObject);
        lua_rawset(L, -3);
    }
    lua_settop(L, top);
}

bool RunScriptFinalizers(lua_State* L)
{
    ScriptFinalizers* f = Detail::FinalizersOf(L);
    if (!f || f->head >= f->length)
        return true;
    lua_State* main = MainThreadOf(L);
    // Each finaliser is an entry of the frame's work; a finaliser that
    // collects more objects lengthens the queue as it goes.
    while (f->head < f->length) {
        ScriptEntry entry(main, true);
        if (!entry.Allowed())
            return false;
        RunQueued(main, f, ++f->head);
    }
    f->head = f->length = 0;
    return true;
}

void Detail::FinishFinalizers(lua_State* L)
{
    ScriptFinalizers* f = FinalizersOf(L);
    if (!f)
        return;
    lua_State* main = MainThreadOf(L);
    {
        // One budget for the whole close.
        ScriptEntry entry(main);
        for (int round = 0; round < kCloseRounds && !EntrySpent(main); ++round) {
            // What the collector finds unreachable joins the queue, then
            // what is still alive.
            Units::CallProtected(main, [](lua_State* S) { lua_gc(S, LUA_GCCOLLECT, 0); });
            QueueTracked(main, f);
            if (f->head >= f->length)
                break;
            while (f->head < f->length && !EntrySpent(main))
                RunQueued(main, f, ++f->head);
        }
    }
    DropQueued(main, f);
    f->closing = true;
}

void Detail::ReportFinalizersAfterClose(const ScriptFinalizers* f)
{
    if (f && f->dropped > 0)
        LogPrint("Units Error: %u script objects were freed at the close without their finalisers.\n",
                 static_cast<unsigned>(f->dropped));
}

}  // namespace Units
