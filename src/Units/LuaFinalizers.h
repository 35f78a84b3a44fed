// Finalisers of script objects.
//
// A luabind object (an instance of a script's class, or of an engine class
// bound through luabind) is finalised by its __finalize method, which luabind
// calls from the object's __gc. LuaJIT runs __gc with every hook switched
// off, so script code run there (the method, or whatever its look-up reaches:
// a property's getter, a callable value) would escape the instruction and
// time bounds, and a loop there would freeze the frame, a host call or the
// close.
//
// So the collector runs no script code. The host's own __gc takes the place
// of luabind's: an object with nothing to finalise is destroyed at once; one
// with a __finalize stays alive, queued, and the host runs the queued
// finalisers as entries of the frame's work (each with its own budget, the
// frame's bound over them all), then destroys the objects. At the close the
// queue and the script objects still alive get their finalisers in one
// budgeted entry before the state is closed; what is left then (past that
// budget, or an engine object a script gave a finaliser) is freed without
// it, said in one line.
#pragma once

#include <lua.hpp>

namespace Units {

// Takes over the finalising of luabind objects in L; called once the
// luabind classes are registered.
void InstallScriptFinalizers(lua_State* L);
// Runs queued finalisers as the frame's work. False when some had to wait
// for the next frame (the frame's budget is spent); true when none wait.
bool RunScriptFinalizers(lua_State* L);

}  // namespace Units
