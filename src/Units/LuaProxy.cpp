#include "LuaProxy.h"

#include "LuaScene.h"
#include "LuaState.h"

#include "Engine/Log.h"
#include "Engine/TuningControl.h"

#include <algorithm>

namespace Units {

namespace {

const size_t kMaxCtrlValues = 1024;

// coroutine.create(function) in protected mode; leaves the coroutine (or the
// error message) on the stack and returns the pcall result.
int CreateCoroutine(lua_State* L)
{
    lua_getglobal(L, "coroutine");
    lua_getfield(L, -1, "create");
    lua_remove(L, -2);
    lua_insert(L, -2);
    return lua_pcall(L, 1, 1, 0);
}

// coroutine.resume(co, args...) with the coroutine and args on the stack.
int ResumeCoroutine(lua_State* L, int argumentCount)
{
    ScriptEntry entry(L);
    lua_getglobal(L, "coroutine");
    lua_getfield(L, -1, "resume");
    lua_remove(L, -2);
    lua_insert(L, -(argumentCount + 2));
    return lua_pcall(L, argumentCount + 1, LUA_MULTRET, 0);
}

}  // namespace

lua_Proxy::lua_Proxy(lua_State* L) : m_pState(L)
{
    m_Timer.SetSpeed(1.0f);
    m_Timer.SetTime(0.0f);
}

lua_Proxy::~lua_Proxy()
{
    DeleteScene();
    for (LuaCtrlValue* value : m_CtrlValues)
        delete value;
    m_CtrlValues.clear();
    LogPrint("Lua proxy deleted.\n");
    m_NamedScenes.clear();
}

void lua_Proxy::AddNamedScene(Scene* scene, const std::string& name)
{
    m_NamedScenes.push_back({scene, nullptr, name});
}

void lua_Proxy::AddChangedName(const std::string& name)
{
    if (m_ChangedNames.size() < 100)
        m_ChangedNames.push_back(name);
}

void lua_Proxy::RemoveMessageListener(IMessageListener* listener)
{
    auto it = std::find(m_Listeners.begin(), m_Listeners.end(), listener);
    if (it != m_Listeners.end())
        m_Listeners.erase(it);
}

lua_Proxy::CallbackFailure lua_Proxy::RunCallback(lua_State* L, const char* callback, std::string& message,
                                                  bool quiet)
{
    CallbackFailure failure = CallbackFailure::None;
    lua_getglobal(L, "Proxy");
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_pushnil(L);
    } else {
        lua_getfield(L, -1, callback);
        lua_remove(L, -2);
    }
    if (CreateCoroutine(L) != 0) {
        message = LuaValueToString(L, -1);
        failure = CallbackFailure::Create;
        if (std::string(callback) == "Init") {
            lua_pop(L, 1);
            return failure;
        }
        // The error value stands in for the coroutine, so the resume below
        // fails and says so as well.
    }
    lua_setglobal(L, "Proxy_Coroutine");
    const int top = lua_gettop(L);
    lua_getglobal(L, "Proxy_Coroutine");
    lua_getglobal(L, "Proxy");
    if (ResumeCoroutine(L, 1) != 0) {
        if (failure == CallbackFailure::Create && !quiet)
            LogPrint("LUA: %s\n", message.c_str());
        message = LuaValueToString(L, -1);
        failure = CallbackFailure::Resume;
    } else if (lua_gettop(L) - top == 2 && lua_type(L, top + 1) == LUA_TBOOLEAN && !lua_toboolean(L, top + 1)) {
        message = LuaValueToString(L, top + 2);
        failure = CallbackFailure::Inside;
    }
    lua_settop(L, top);
    return failure;
}

bool lua_Proxy::OnInit(lua_State* L)
{
    std::string message;
    if (RunCallback(L, "Init", message, false) != CallbackFailure::None) {
        LogPrint("LUA: %s\n", message.c_str());
        return false;
    }
    return true;
}

void lua_Proxy::OnRender(lua_State* L)
{
    if (m_pSceneHandle)
        m_pSceneHandle->DrawDebug();
    const int top = lua_gettop(L);
    if (m_iLastTop != INT_MAX && m_iLastTop != top)
        LogPrint("ERROR stack size is changing.");
    m_iLastTop = top;
    std::string message;
    const CallbackFailure failure = RunCallback(L, "Render", message, m_bRenderFailureReported);
    if (failure == CallbackFailure::None) {
        m_bRenderFailureReported = false;
    } else if (!m_bRenderFailureReported) {
        m_bRenderFailureReported = true;
        if (failure == CallbackFailure::Inside)
            LogPrint("Proxy:Render() failed : %s\n", message.c_str());
        else
            LogPrint("LUA: %s\n", message.c_str());
    }
    m_ChangedNames.clear();
}

void lua_Proxy::OnCameraChanged(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_getglobal(L, "Proxy");
    if (lua_isnil(L, -1)) {
        lua_settop(L, top);
        return;
    }
    lua_getfield(L, -1, "CameraChanged");
    const bool missing = lua_isnil(L, -1);
    lua_settop(L, top);
    if (missing)
        return;
    std::string message;
    const CallbackFailure failure = RunCallback(L, "CameraChanged", message, false);
    if (failure != CallbackFailure::None)
        LogPrint("LUA: %s\n", message.c_str());
    CheckStackSize(L, "lua_Proxy::OnCameraChanged", top);
}

void lua_Proxy::UpdateCtrlValues(lua_State* L)
{
    for (LuaCtrlValue* value : m_CtrlValues)
        value->Update(L);
}

void LuaCtrlValue::Update(lua_State* L)
{
    const int top = lua_gettop(L);
    const float value = tuning ? tuning->GetValueRef(tuningKey) : 0.0f;
    lua_pushnumber(L, value);
    lua_setglobal(L, luaName.c_str());
    if (runFunction) {
        lua_getglobal(L, functionName.c_str());
        if (CreateCoroutine(L) != 0) {
            LogPrint("LUA: %s\n", LuaValueToString(L, -1).c_str());
            lua_settop(L, top);
            return;
        }
        const std::string coroutineName = functionName + "_coroutine";
        lua_setglobal(L, coroutineName.c_str());
        const int before = lua_gettop(L);
        lua_getglobal(L, coroutineName.c_str());
        lua_pushnumber(L, value);
        if (ResumeCoroutine(L, 1) != 0) {
            LogPrint("LUA: %s\n", LuaValueToString(L, -1).c_str());
            lua_settop(L, top);
            return;
        }
        if (lua_gettop(L) - before == 2 && lua_type(L, before + 1) == LUA_TBOOLEAN && !lua_toboolean(L, before + 1)) {
            LogPrint("Error while updating ctrl values (coroutine %s).\n", coroutineName.c_str());
            LogPrint("LUA: %s\n", LuaValueToString(L, before + 2).c_str());
        }
        lua_settop(L, before);
    }
    CheckStackSize(L, "LuaCtrlValue::Update", top);
}

lua_Scene* lua_Proxy::MakeSceneHandle(lua_State* L, const std::string& global, Scene* scene)
{
    lua_getglobal(L, "lua_Scene");
    if (lua_pcall(L, 0, 1, 0) != 0) {
        lua_pop(L, 1);
        return nullptr;
    }
    lua_Scene* handle = LuaBinding<lua_Scene>::Check(L, -1);
    lua_pushvalue(L, -1);
    m_HandleRefs.push_back(luaL_ref(L, LUA_REGISTRYINDEX));
    lua_setglobal(L, global.c_str());
    handle->SetScene(scene);
    return handle;
}

int lua_Proxy::GetScene(lua_State* L)
{
    if (!m_pSceneHandle)
        m_pSceneHandle = MakeSceneHandle(L, m_sSceneGlobal, m_pScene);
    lua_getglobal(L, m_sSceneGlobal.c_str());
    return 1;
}

int lua_Proxy::GetSceneByName(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string name;
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Error: Bad parameter(1) at function lua_Proxy::GetSceneByName expected string.\n");
        lua_pushnil(L);
        return 1;
    }
    for (NamedScene& entry : m_NamedScenes) {
        if (entry.name != name)
            continue;
        if (!entry.handle)
            entry.handle = MakeSceneHandle(L, entry.name, entry.scene);
        lua_getglobal(L, entry.name.c_str());
        CheckStackSize(L, "lua_Proxy::GetSceneByName", top);
        return 1;
    }
    lua_pushnil(L);
    CheckStackSize(L, "lua_Proxy::GetSceneByName", top);
    return 1;
}

int lua_Proxy::RegisterInCtrl(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string functionName, controlName, luaName;
    bool run = false;
    if (!GetLuaString(L, -1, functionName)) {
        LogPrint("Error: Bad parameter(4) at function lua_Proxy::RegisterInCtrl expected string\n");
        return 0;
    }
    if (!GetLuaBoolean(L, run)) {
        LogPrint("Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean\n");
        return 0;
    }
    if (!GetLuaString(L, -1, controlName)) {
        LogPrint("Error: Bad parameter(2) at function lua_Proxy::RegisterInCtrl expected string\n");
        return 0;
    }
    if (!GetLuaString(L, -1, luaName)) {
        LogPrint("Error: Bad parameter(1) at function lua_Proxy::RegisterInCtrl expected string\n");
        return 0;
    }
    // Each registration lives with the proxy and runs at every change: a
    // script registering in a loop is stopped at a number no script needs.
    if (m_CtrlValues.size() >= kMaxCtrlValues) {
        LogPrint("Error at function lua_Proxy::RegisterInCtrl, %u values are registered already.\n",
                 static_cast<unsigned>(kMaxCtrlValues));
        return 0;
    }
    LuaCtrlValue* value = new LuaCtrlValue{luaName, "LuaVariables." + controlName, functionName, run, m_pTuning};
    m_CtrlValues.push_back(value);
    value->Update(L);
    CheckStackSize(L, "lua_Proxy::RegisterInCtrl", top - 4);
    return 0;
}

int lua_Proxy::GetTime(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_pushnumber(L, static_cast<float>(m_Timer.GetTime()));
    CheckStackSize(L, "lua_Proxy::GetTime", top + 1);
    return 1;
}

int lua_Proxy::GetElapsedTime(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_pushnumber(L, static_cast<float>(m_Timer.GetFrameTime()));
    CheckStackSize(L, "lua_Proxy::GetElapsedTime", top + 1);
    return 1;
}

int lua_Proxy::GetCtrlValue(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string name;
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Error: Bad parameter(1) at function lua_Proxy::GetCtrlValue expected string.\n");
        lua_pushnil(L);
        return 1;
    }
    if (!m_pTuning) {
        LogPrint("Error at function lua_Proxy::GetCtrlValue TunningControl is not set.\n");
        lua_pushnil(L);
        return 1;
    }
    lua_pushnumber(L, m_pTuning->GetValueRef(name));
    CheckStackSize(L, "lua_Proxy::GetCtrlValue", top);
    return 1;
}

int lua_Proxy::ValueChanged(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string name;
    if (!GetLuaString(L, -1, name)) {
        LogPrint("Error: Bad parameter(1) at function lua_Proxy::ValueChanged expected string.\n");
        lua_pushnil(L);
        return 1;
    }
    if (!m_pTuning) {
        LogPrint("Error at function lua_Proxy::ValueChanged TunningControl is not set.\n");
        lua_pushnil(L);
        return 1;
    }
    lua_pushboolean(L, std::find(m_ChangedNames.begin(), m_ChangedNames.end(), name) != m_ChangedNames.end());
    CheckStackSize(L, "lua_Proxy::ValueChanged", top);
    return 1;
}

int lua_Proxy::SendMessage(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string text;
    if (!GetLuaString(L, -1, text)) {
        LogPrint("Error: Bad parameter(1) at function lua_Proxy::SendMessage expected string.\n");
        return 0;
    }
    CheckStackSize(L, "lua_Proxy::SendMessage", top - 1);
    for (IMessageListener* listener : m_Listeners)
        listener->OnMessage(text);
    return 0;
}

void lua_Proxy::DeleteScene()
{
    // The scene handles and the object handles belong to their userdata;
    // the proxy only lets go of the references that kept the scene handles
    // alive, and the object handles leave the scene handles' lists, so
    // nothing is freed twice whatever the scripts did with the globals.
    lua_State* L = m_pState;
    if (!L)
        return;
    const int top = lua_gettop(L);
    if (m_pSceneHandle) {
        for (lua_Object* handle : m_pSceneHandle->GetHandles())
            handle->Unlist();
        m_pSceneHandle->GetHandles().clear();
        m_pSceneHandle = nullptr;
    }
    for (NamedScene& entry : m_NamedScenes)
        entry.handle = nullptr;
    for (int ref : m_HandleRefs)
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
    m_HandleRefs.clear();
    CheckStackSize(L, "lua_Proxy::DeleteScene", top);
}

const LuaMethod<lua_Proxy>* LuaType<lua_Proxy>::Methods()
{
    static const LuaMethod<lua_Proxy> methods[] = {{"GetScene", &lua_Proxy::GetScene},
                                                   {"RegisterInCtrl", &lua_Proxy::RegisterInCtrl},
                                                   {"GetTime", &lua_Proxy::GetTime},
                                                   {"GetElapsedTime", &lua_Proxy::GetElapsedTime},
                                                   {"GetCtrlValue", &lua_Proxy::GetCtrlValue},
                                                   {"ValueChanged", &lua_Proxy::ValueChanged},
                                                   {"GetSceneByName", &lua_Proxy::GetSceneByName},
                                                   {"SendMessage", &lua_Proxy::SendMessage},
                                                   {nullptr, nullptr}};
    return methods;
}

}  // namespace Units
