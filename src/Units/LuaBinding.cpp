/*
 * Implements the shared, non-template half of the Lua binding and the argument readers.
 * RegisterType builds a type's method table and protected metatable. PushNewObject makes each
 * object's userdata together with its own field table. IndexObject and AssignObject route reads
 * through methods before fields, and writes into fields only. Most argument readers consume the
 * value they accept, so successive calls walk the arguments from the top down.
 */
#include "LuaBinding.h"

#include "Engine/Log.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Units {
namespace Detail {

// Called as __index with the userdata at 1 and the key at 2. A non-nil method found here is
// returned at once; the method table beneath it on the stack does no harm.
int IndexObject(lua_State* L, int methodTableRef)
{
    // Methods first, then the object's own fields.
    lua_rawgeti(L, LUA_REGISTRYINDEX, methodTableRef);
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, 2);
        lua_rawget(L, -2);
        if (!lua_isnil(L, -1))
            return 1;
        lua_pop(L, 1);
    }
    // Pops the method table, or whatever non-table value the registry reference gave.
    lua_pop(L, 1);
    LuaBoundObject* object = static_cast<LuaBoundObject*>(lua_touserdata(L, 1));
    if (!object) {
        lua_pushnil(L);
        return 1;
    }
    // After Finalise the reference is LUA_NOREF, so this no longer yields a table and the read
    // gives nil.
    lua_rawgeti(L, LUA_REGISTRYINDEX, object->tableRef);
    if (!lua_istable(L, -1)) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    return 1;
}

// Raw-sets the key into the object's own table, never the method table. A field named like a
// method is stored but stays hidden behind it on reads.
int AssignObject(lua_State* L)
{
    LuaBoundObject* object = static_cast<LuaBoundObject*>(lua_touserdata(L, 1));
    if (object) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, object->tableRef);
        if (lua_istable(L, -1)) {
            lua_pushvalue(L, 2);
            lua_pushvalue(L, 3);
            lua_rawset(L, -3);
        }
    }
    lua_settop(L, 0);
    return 0;
}

int ObjectText(lua_State* L, const char* typeName)
{
    LuaBoundObject* object = static_cast<LuaBoundObject*>(lua_touserdata(L, 1));
    char text[160];
    // Prints a null pointer once Detach or Finalise has cleared the native side.
    std::snprintf(text, sizeof(text), "%s (%p)", typeName, object ? object->native : nullptr);
    lua_pushstring(L, text);
    return 1;
}

LuaBoundObject* PushNewObject(lua_State* L, const char* typeName, void* native)
{
    LuaBoundObject* object = static_cast<LuaBoundObject*>(lua_newuserdata(L, sizeof(LuaBoundObject)));
    object->native = native;
    // Set before anything below can raise a memory error. Finalise then unrefs LUA_NOREF, which
    // luaL_unref ignores.
    object->tableRef = LUA_NOREF;
    luaL_getmetatable(L, typeName);
    lua_setmetatable(L, -2);
    lua_newtable(L);
    object->tableRef = luaL_ref(L, LUA_REGISTRYINDEX);
    return object;
}

void RegisterType(lua_State* L, const char* typeName, int* methodTableRef, lua_CFunction index,
                  lua_CFunction newIndex, lua_CFunction text, lua_CFunction finaliser, lua_CFunction constructor,
                  lua_CFunction dispatcher, const void* const* entries, size_t entryCount)
{
    const int top = lua_gettop(L);
    lua_newtable(L);
    // One copy goes into the registry for IndexObject; the other stays at `methods` for the setup
    // below.
    lua_pushvalue(L, -1);
    *methodTableRef = luaL_ref(L, LUA_REGISTRYINDEX);
    const int methods = lua_gettop(L);
    luaL_newmetatable(L, typeName);
    const int meta = lua_gettop(L);
    lua_pushvalue(L, methods);
    lua_setglobal(L, typeName);

    // getmetatable on an object now returns the method table, and setmetatable on it raises an
    // error.
    lua_pushvalue(L, methods);
    lua_setfield(L, meta, "__metatable");
    lua_pushcfunction(L, index);
    lua_setfield(L, meta, "__index");
    lua_pushcfunction(L, newIndex);
    lua_setfield(L, meta, "__newindex");
    lua_pushcfunction(L, text);
    lua_setfield(L, meta, "__tostring");
    lua_pushcfunction(L, finaliser);
    lua_setfield(L, meta, "__gc");

    // Gives the method table its own metatable, whose __call makes T(...) run the same constructor
    // as T.new(...).
    lua_newtable(L);
    lua_pushcfunction(L, constructor);
    lua_setfield(L, methods, "new");
    lua_pushcfunction(L, constructor);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, methods);

    for (size_t i = 0; i < entryCount; ++i) {
        // Each entry points at a LuaMethod, whose first member is its name, so the name is read
        // through that pointer.
        const char* name = *static_cast<const char* const*>(entries[i]);
        lua_pushlightuserdata(L, const_cast<void*>(entries[i]));
        lua_pushcclosure(L, dispatcher, 1);
        lua_setfield(L, methods, name);
    }
    // Restores the caller's stack, dropping the method table and metatable left on it.
    lua_settop(L, top);
}

void* CheckObject(lua_State* L, int index, const char* typeName)
{
    LuaBoundObject* object = static_cast<LuaBoundObject*>(luaL_checkudata(L, index, typeName));
    // An object whose native side was destroyed by its owner (a deleted unit)
    // must never reach freed memory.
    if (!object->native)
        luaL_error(L, "%s object was deleted", typeName);
    return object->native;
}

}  // namespace Detail

bool GetLuaString(lua_State* L, int index, std::string& out)
{
    // Non-string, non-number values are refused without being consumed. An accepted number comes
    // out as its text, and the value is removed, so later readers see the next argument.
    if (lua_gettop(L) == 0)
        return false;
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return false;
    const char* text = lua_tostring(L, index);
    out = text ? text : "";
    lua_remove(L, index);
    return true;
}

int FrameNumber(float number)
{
    // Only NaN differs from itself. As examples, 3.9 gives 3, -3.9 gives -3 and 1e20 is held at
    // INT_MAX.
    if (!(number == number))
        return 0;
    const double n = std::trunc(static_cast<double>(number));
    return static_cast<int>(std::max<double>(INT_MIN, std::min<double>(INT_MAX, n)));
}

bool GetLuaNumber(lua_State* L, float& out)
{
    // lua_isnumber also accepts numeric strings such as "12".
    if (lua_gettop(L) > 0 && lua_isnumber(L, -1)) {
        // Beyond the range of a float a number becomes an infinity, as the
        // processor would make it, not an undefined conversion.
        const double value = lua_tonumber(L, -1);
        // For example, 1e39 becomes +infinity; infinities themselves pass through the cast
        // unchanged.
        if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
            out = value > 0 ? HUGE_VALF : -HUGE_VALF;
        else
            out = static_cast<float>(value);
        lua_pop(L, 1);
        return true;
    }
    // On failure the value stays on the stack.
    LogPrint("GetLuaNumber: wrong value type %s, expected number\n",
             lua_gettop(L) > 0 ? lua_typename(L, lua_type(L, -1)) : "no value");
    return false;
}

bool GetLuaBoolean(lua_State* L, bool& out)
{
    // Only true booleans count: nil or 0 is refused silently, with the stack unchanged.
    if (lua_gettop(L) == 0 || lua_type(L, -1) != LUA_TBOOLEAN)
        return false;
    out = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return true;
}

bool GetGlobalString(lua_State* L, const char* name, std::string& out)
{
    lua_getglobal(L, name);
    if (lua_type(L, -1) != LUA_TSTRING)
        return false;
    out = lua_tostring(L, -1);
    lua_pop(L, 1);
    return true;
}

bool GetGlobalNumber(lua_State* L, const char* name, double& out)
{
    lua_getglobal(L, name);
    if (lua_type(L, -1) != LUA_TNUMBER)
        return false;
    out = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return true;
}

bool GetGlobalBoolean(lua_State* L, const char* name, bool& out)
{
    lua_getglobal(L, name);
    if (lua_type(L, -1) != LUA_TBOOLEAN)
        return false;
    out = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return true;
}

// For example, 2 gives "(number) 2.000000", while a string comes back without a tag. Userdata and
// any other type give an empty string.
std::string LuaValueToString(lua_State* L, int index)
{
    char text[64];
    switch (lua_type(L, index)) {
    case LUA_TNIL:
        return "(nil)";
    case LUA_TBOOLEAN:
        return lua_toboolean(L, index) ? "(bool) TRUE" : "(bool) FALSE";
    case LUA_TNUMBER:
        std::snprintf(text, sizeof(text), "(number) %f", lua_tonumber(L, index));
        return text;
    case LUA_TSTRING:
        return lua_tostring(L, index);
    case LUA_TTABLE:
        return "(table)";
    case LUA_TFUNCTION:
        return "(function)";
    case LUA_TTHREAD:
        return "(thread)";
    default:
        return "";
    }
}

void CheckStackSize(lua_State* L, const char* label, int expected)
{
    const int current = lua_gettop(L);
    // Only logs the mismatch; the stack is left as it is.
    if (current == expected)
        return;
    LogPrint("Error: Stack size error at function \"%s\".\n", label);
    LogPrint("       Correct stack size: %d, current size: %d.\n", expected, current);
}

void CheckStackSizeFixed(lua_State* L, const char* firstLine, int expected)
{
    const int current = lua_gettop(L);
    if (current == expected)
        return;
    // The caller supplies the whole first line, newline included.
    LogPrint("%s", firstLine);
    LogPrint("       Stack size before %d after %d\n", expected, current);
}

void PushVector(lua_State* L, float x, float y, float z)
{
    lua_createtable(L, 3, 0);
    lua_pushnumber(L, x);
    lua_rawseti(L, -2, 1);
    lua_pushnumber(L, y);
    lua_rawseti(L, -2, 2);
    lua_pushnumber(L, z);
    lua_rawseti(L, -2, 3);
    lua_getglobal(L, "Vector");
    // If the global Vector is not a table, the vector stays a plain three-slot table.
    if (lua_istable(L, -1))
        lua_setmetatable(L, -2);
    else
        lua_pop(L, 1);
}

}  // namespace Units
