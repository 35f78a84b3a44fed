// The engine classes bound through luabind for the unit scripts.
#pragma once

#include <lua.hpp>

#include <memory>

class Scene;
class TuningControl;

namespace Units {

// Opens luabind on the state (its main thread) and registers Material, Mesh,
// Object, GeomObject, Scene and TuningControl.
void RegisterLuaClasses(lua_State* L);
// Tuning handlers that scripts register call into the state only while the
// token lives; the owner of the state expires it before closing the state.
void SetLuaClassesLife(lua_State* L, std::weak_ptr<void> life);
// Pushes the object as an instance of its registered class (nil for null).
void PushScene(lua_State* L, Scene* scene);
void PushTuningControl(lua_State* L, TuningControl* tuning);

}  // namespace Units
