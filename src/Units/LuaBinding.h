// The small hand-written binding through which the units' Lua state reaches
// the native classes of the units: the script proxy, the scene and object
// handles, the units and the unit manager.
//
// Each class is a named Lua type: a userdata of two words (the native
// pointer and a registry reference to the object's own table) with a
// protected metatable, and a global method table that doubles as the
// constructor (T() and T.new()). Scripts may keep their own fields on any
// object; methods hide fields of the same name.
//
// Methods read their arguments from the top of the stack, the last argument
// first, and every native entry point checks on return that the stack moved
// by what it consumed and pushed; a mismatch is logged, never repaired.
#pragma once

#include "LuaState.h"

#include <lua.hpp>

#include <string>

namespace Units {

// The userdata of a bound object.
struct LuaBoundObject {
    void* native;
    int tableRef;
};

// One entry of a type's method array; the array ends with a null name.
template <class T>
struct LuaMethod {
    const char* name;
    int (T::*method)(lua_State*);
};

// What the registration of one type needs. Each bound class specialises
// LuaType<T> with: static const char* Name; static const LuaMethod<T>*
// Methods(); static T* Create(lua_State*); static void Destroy(T*).
template <class T>
struct LuaType;

// The registry reference of each type's method table (one per type, for the
// one state that registers them).
template <class T>
struct LuaTypeRef {
    static int methodTable;
};
template <class T>
int LuaTypeRef<T>::methodTable = LUA_NOREF;

namespace Detail {
int IndexObject(lua_State* L, int methodTableRef);
int AssignObject(lua_State* L);
int ObjectText(lua_State* L, const char* typeName);
LuaBoundObject* PushNewObject(lua_State* L, const char* typeName, void* native);
void RegisterType(lua_State* L, const char* typeName, int* methodTableRef, lua_CFunction index,
                  lua_CFunction newIndex, lua_CFunction text, lua_CFunction finaliser, lua_CFunction constructor,
                  lua_CFunction dispatcher, const void* const* entries, size_t entryCount);
// The native pointer of argument 1 of the type; raises the Lua type error for
// another value and a Lua error for an object whose native side is gone.
void* CheckObject(lua_State* L, int index, const char* typeName);
}  // namespace Detail

template <class T>
class LuaBinding {
public:
    static void Register(lua_State* L)
    {
        const LuaMethod<T>* methods = LuaType<T>::Methods();
        size_t count = 0;
        while (methods[count].name)
            ++count;
        // The dispatcher finds its entry through a light userdata upvalue.
        const void* entries[256];
        if (count > 256)
            count = 256;
        for (size_t i = 0; i < count; ++i)
            entries[i] = &methods[i];
        Detail::RegisterType(L, LuaType<T>::Name, &LuaTypeRef<T>::methodTable, Index, NewIndex, Text, Finalise,
                             Construct, Dispatch, entries, count);
    }

    // Typed access: the native object of a userdata of this type.
    static T* Check(lua_State* L, int index) { return static_cast<T*>(Detail::CheckObject(L, index, LuaType<T>::Name)); }

    // Makes a bound object and leaves it on the stack. Its native side is
    // given afterwards (see Construct), or is null.
    static LuaBoundObject* Push(lua_State* L) { return Detail::PushNewObject(L, LuaType<T>::Name, nullptr); }

    // Cuts the tie between a userdata and its native object (the native
    // object is being destroyed by its owner).
    static void Detach(lua_State* L, int index)
    {
        if (LuaBoundObject* object = static_cast<LuaBoundObject*>(luaL_testudata(L, index, LuaType<T>::Name)))
            object->native = nullptr;
    }

private:
    static int Construct(lua_State* L)
    {
        if (lua_gettop(L) > 0)
            lua_remove(L, 1);
        // The userdata first: should the state's memory be spent, the error
        // comes before anything native is made that nothing would free.
        LuaBoundObject* object = Push(L);
        object->native = LuaType<T>::Create(L);
        return 1;
    }
    static int Dispatch(lua_State* L)
    {
        T* self = Check(L, 1);
        lua_remove(L, 1);
        const LuaMethod<T>* entry = static_cast<const LuaMethod<T>*>(lua_touserdata(L, lua_upvalueindex(1)));
        return (self->*(entry->method))(L);
    }
    static int Index(lua_State* L) { return Detail::IndexObject(L, LuaTypeRef<T>::methodTable); }
    static int NewIndex(lua_State* L) { return Detail::AssignObject(L); }
    static int Text(lua_State* L) { return Detail::ObjectText(L, LuaType<T>::Name); }
    static int Finalise(lua_State* L)
    {
        // The collector runs this with the hooks off: the native side's
        // destruction must run no script code.
        CollectorScope collector(L);
        LuaBoundObject* object = static_cast<LuaBoundObject*>(lua_touserdata(L, 1));
        if (!object)
            return 0;
        luaL_unref(L, LUA_REGISTRYINDEX, object->tableRef);
        object->tableRef = LUA_NOREF;
        if (object->native) {
            T* native = static_cast<T*>(object->native);
            object->native = nullptr;
            LuaType<T>::Destroy(native);
        }
        return 0;
    }
};

// Argument readers (see the top of this file).
bool GetLuaString(lua_State* L, int index, std::string& out);
bool GetLuaNumber(lua_State* L, float& out);
bool GetLuaBoolean(lua_State* L, bool& out);
// A script's number as an integer (frames, counts): truncated, NaN as 0,
// and held within the range of int.
int FrameNumber(float number);
bool GetGlobalString(lua_State* L, const char* name, std::string& out);
bool GetGlobalNumber(lua_State* L, const char* name, double& out);
bool GetGlobalBoolean(lua_State* L, const char* name, bool& out);
std::string LuaValueToString(lua_State* L, int index);

// Stack-size checks of the native entry points, in their message forms.
void CheckStackSize(lua_State* L, const char* label, int expected);
void CheckStackSizeFixed(lua_State* L, const char* firstLine, int expected);

// A vector for the scripts: {x, y, z} with the global Vector as metatable.
void PushVector(lua_State* L, float x, float y, float z);

}  // namespace Units
