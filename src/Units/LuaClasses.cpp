// The engine classes the unit scripts reach through luabind: Material, Mesh,
// Object, GeomObject (an Object), Scene and TuningControl, without
// constructors. Mismatched calls raise luabind's own overload error, which
// names the bound signature.
#include "LuaClasses.h"

#include "LuaFinalizers.h"
#include "LuaState.h"

#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Object.h"
#include "Engine/Scene.h"
#include "Engine/TuningControl.h"

#include <luabind/luabind.hpp>
#include <luabind/operator.hpp>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <mutex>
#include <ostream>

namespace {
// Addresses print as the scripts' logs show them: upper-case hexadecimal
// padded to the width of a pointer, without a prefix of their own.
std::string AddressText(const void* address)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%0*llX", static_cast<int>(sizeof(void*) * 2),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    return text;
}
}  // namespace

std::ostream& operator<<(std::ostream& out, const Object& object)
{
    return out << "Object(" << object.GetName() << ", 0x" << AddressText(&object) << ")";
}

std::ostream& operator<<(std::ostream& out, const GeomObject& object)
{
    return out << "GeomObject(" << object.GetName() << ", 0x" << AddressText(&object) << ")";
}

std::ostream& operator<<(std::ostream& out, const Mesh& mesh)
{
    return out << "Mesh(0x" << AddressText(&mesh) << ")";
}

std::ostream& operator<<(std::ostream& out, const Material& material)
{
    return out << "Object(" << material.GetName() << ", 0x" << AddressText(&material) << ")";
}

std::ostream& operator<<(std::ostream& out, const Scene& scene)
{
    return out << "Scene(0x" << AddressText(&scene) << ")";
}

namespace Units {
namespace {

// States whose tuning handlers may still be called: a handler outlives its
// state in the tuning control, and must then do nothing.
std::map<lua_State*, std::weak_ptr<void>>& LiveStates()
{
    static std::map<lua_State*, std::weak_ptr<void>> states;
    return states;
}

std::weak_ptr<void> LifeOf(lua_State* L)
{
    auto it = LiveStates().find(L);
    return it == LiveStates().end() ? std::weak_ptr<void>() : it->second;
}

Mesh* GetMeshChecked(GeomObject& object, unsigned index)
{
    // An index past the meshes (a negative number becomes a huge one) reads
    // nothing: the script gets nil.
    return index < object.GetNumMeshes() ? object.GetMesh(index) : nullptr;
}

void SetEffectNameTemplateChecked(Material& material, const char* text)
{
    if (!text) {
        LogPrint("Error at function Material::SetEffectNameTemplate: the template is nil.\n");
        return;
    }
    material.SetEffectNameTemplate(text);
}

GeomObject* SceneGetGeomObject(Scene& scene, const std::string& name) { return scene.GetGeomObject(name); }
unsigned GeomGetNumMeshes(const GeomObject& object) { return static_cast<unsigned>(object.GetNumMeshes()); }
Material* MeshGetMaterial(Mesh& mesh) { return mesh.GetMaterial(); }

// What the scripts of each state have added to the tuning control: new
// values through Get and handlers through AddParameterLink. Both live as
// long as the control, so a script doing either in a loop is stopped at a
// number no script needs.
struct TuningAdditions {
    size_t values = 0;
    size_t links = 0;
};
const size_t kMaxScriptTuningAdditions = 1024;

std::map<lua_State*, TuningAdditions>& AdditionsByState()
{
    static std::map<lua_State*, TuningAdditions> additions;
    return additions;
}

float TuningGet(TuningControl& tuning, const std::string& name, float defaultValue, lua_State* L)
{
    if (!tuning.FindLeaf(name)) {
        size_t& values = AdditionsByState()[luabind::get_main_thread(L)].values;
        if (values >= kMaxScriptTuningAdditions)
            return defaultValue;
        ++values;
    }
    return tuning.GetValueRefWithDefault(name, defaultValue);
}

// The handler runs on the state's main thread (a coroutine that registered
// it may be dead by the time a change comes) and keeps its failures to the
// log: no script error travels into the tuning control.
void TuningAddParameterLink(TuningControl& tuning, const std::string& name, const luabind::object& handler)
{
    lua_State* L = handler.interpreter();
    lua_State* main = luabind::get_main_thread(L);
    size_t& links = AdditionsByState()[main].links;
    if (links >= kMaxScriptTuningAdditions) {
        LogPrint("Error at function TuningControl::AddParameterLink, %u links are made already.\n",
                 static_cast<unsigned>(kMaxScriptTuningAdditions));
        return;
    }
    ++links;
    handler.push(L);
    lua_xmove(L, main, 1);
    const int ref = luaL_ref(main, LUA_REGISTRYINDEX);
    std::weak_ptr<void> life = LifeOf(main);
    std::shared_ptr<int> owned(new int(ref), [main, life](int* r) {
        if (!life.expired())
            luaL_unref(main, LUA_REGISTRYINDEX, *r);
        delete r;
    });
    tuning.AddChangeHandler(name, [main, life, owned](float value) {
        if (life.expired())
            return;
        const int top = lua_gettop(main);
        ScriptEntry entry(main);
        lua_rawgeti(main, LUA_REGISTRYINDEX, *owned);
        lua_pushnumber(main, value);
        if (lua_pcall(main, 1, 1, 0) != 0)
            LogPrint("LUA: %s\n", lua_isstring(main, -1) ? lua_tostring(main, -1) : "(error)");
        lua_settop(main, top);
    });
}

}  // namespace

void SetLuaClassesLife(lua_State* L, std::weak_ptr<void> life)
{
    if (life.expired()) {
        LiveStates().erase(L);
        AdditionsByState().erase(L);
    } else
        LiveStates()[L] = life;
}

void RegisterLuaClasses(lua_State* L)
{
    using namespace luabind;
    open(L);
    module(L)[class_<Material>("Material").def(tostring(const_self)).def("SetEffectNameTemplate",
                                                                          &SetEffectNameTemplateChecked)];
    module(L)[class_<Mesh>("Mesh")
                  .def(tostring(const_self))
                  .def("GetMaterial", &MeshGetMaterial)
                  .def("SetEnableHardwareSkinning", &Mesh::SetEnableHardwareSkinning)];
    module(L)[class_<Object>("Object")
                  .def(tostring(const_self))
                  .def("GetName", &Object::GetName)
                  .def("StartMatrixAnimation", &Object::StartMatrixAnimation)];
    module(L)[class_<GeomObject, Object>("GeomObject")
                  .def(tostring(const_self))
                  .def("GetNumMeshes", &GeomGetNumMeshes)
                  .def("GetMesh", &GetMeshChecked)
                  .def("SetEnableHardwareSkinning", &GeomObject::SetEnableHardwareSkinning)
                  .def("SetVisible", &GeomObject::SetVisible)
                  .def("EnableAmbient", &GeomObject::EnableAmbient)];
    module(L)[class_<Scene>("Scene").def(tostring(const_self)).def("GetGeomObject", &SceneGetGeomObject)];
    module(L)[class_<TuningControl>("TuningControl")
                  .def("AddParameterLink", &TuningAddParameterLink)
                  .def("Get", &TuningGet)];
    InstallScriptFinalizers(L);
}

void PushScene(lua_State* L, Scene* scene)
{
    if (scene)
        luabind::object(L, scene).push(L);
    else
        lua_pushnil(L);
}

void PushTuningControl(lua_State* L, TuningControl* tuning)
{
    if (tuning)
        luabind::object(L, tuning).push(L);
    else
        lua_pushnil(L);
}

}  // namespace Units
