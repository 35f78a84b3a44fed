#include "LuaProxy.h"

#include "LuaScene.h"
#include "LuaState.h"

#include "Engine/Log.h"
#include "Engine/TuningControl.h"

#include <algorithm>

namespace Units {

namespace {

const size_t kMaxCtrlValues = 1024;

// coroutine.create(function on the top): leaves the coroutine (or the error
// message) on the stack and returns the pcall result.
int CreateCoroutine(lua_State* L)
{
    PushCoroutineCreate(L);
    lua_insert(L, -2);
    return lua_pcall(L, 1, 1, 0);
}

// coroutine.resume(co, args...) with the coroutine and args on the stack.
int ResumeCoroutine(lua_State* L, int argumentCount)
{
    ScriptEntry entry(L);
    PushCoroutineResume(L);
    lua_insert(L, -(argumentCount + 2));
    return lua_pcall(L, argumentCount + 1, LUA_MULTRET, 0);
}

}  // namespace

lua_Proxy::lua_Proxy(lua_State* L) : m_pState(MainThreadOf(L))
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
    // All of it protected and inside one entry: the lookup of the callback
    // and the globals may run script code (metamethods), and any of it may
    // raise an error.
    CallbackFailure failure = CallbackFailure::None;
    const bool init = std::string(callback) == "Init";
    std::string error;
    const int status = CallProtected(L, [&](lua_State* S) {
        PushSelf(S);
        if (lua_isnil(S, -1)) {
            lua_pop(S, 1);
            lua_pushnil(S);
        } else {
            lua_getfield(S, -1, callback);
            lua_remove(S, -2);
        }
        if (CreateCoroutine(S) != 0) {
            message = LuaValueToString(S, -1);
            failure = CallbackFailure::Create;
            if (init)
                return;
            // The error value stands in for the coroutine, so the resume
            // below fails and says so as well.
        }
        lua_pushvalue(S, -1);
        lua_setglobal(S, "Proxy_Coroutine");
        const int top = lua_gettop(S) - 1;
        PushSelf(S);
        if (ResumeCoroutine(S, 1) != 0) {
            if (failure == CallbackFailure::Create && !quiet)
                LogPrint("LUA: %s\n", message.c_str());
            message = LuaValueToString(S, -1);
            failure = CallbackFailure::Resume;
        } else if (lua_gettop(S) - top == 2 && lua_type(S, top + 1) == LUA_TBOOLEAN && !lua_toboolean(S, top + 1)) {
            message = LuaValueToString(S, top + 2);
            failure = CallbackFailure::Inside;
        }
    }, &error);
    if (status != 0) {
        message = error;
        failure = CallbackFailure::Resume;
    }
    return failure;
}

void lua_Proxy::PushSelf(lua_State* L)
{
    if (m_iSelfRef != LUA_NOREF)
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_iSelfRef);
    else
        lua_getglobal(L, "Proxy");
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

bool lua_Proxy::OnRender(lua_State* L)
{
    // Part of the frame's script work: when that is spent, the callback
    // waits for the next frame, and the changed names wait with it.
    ScriptEntry frameEntry(L, true);
    if (!frameEntry.Allowed())
        return false;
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
    return true;
}

void lua_Proxy::OnCameraChanged(lua_State* L)
{
    const int top = lua_gettop(L);
    bool missing = true;
    CallProtected(L, [&](lua_State* S) {
        PushSelf(S);
        if (!lua_isnil(S, -1)) {
            lua_getfield(S, -1, "CameraChanged");
            missing = lua_isnil(S, -1);
        }
    });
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
    // A callback may register further values (the list grows and moves):
    // walked by index, the ones there when the walk began.
    const size_t count = m_CtrlValues.size();
    for (size_t i = 0; i < count && i < m_CtrlValues.size(); ++i)
        m_CtrlValues[i]->Update(L);
}

void LuaCtrlValue::Update(lua_State* L)
{
    const int top = lua_gettop(L);
    const float value = tuning ? tuning->GetValueRef(tuningKey) : 0.0f;
    // Its own copies: the callback may register more values, and nothing of
    // this one is read after the script ran.
    const std::string name = luaName, function = functionName;
    const bool run = runFunction;
    std::string error;
    const int status = CallProtected(L, [&](lua_State* S) {
        lua_pushnumber(S, value);
        lua_setglobal(S, name.c_str());
        if (!run)
            return;
        lua_getglobal(S, function.c_str());
        if (CreateCoroutine(S) != 0) {
            LogPrint("LUA: %s\n", LuaValueToString(S, -1).c_str());
            return;
        }
        const std::string coroutineName = function + "_coroutine";
        lua_pushvalue(S, -1);
        lua_setglobal(S, coroutineName.c_str());
        const int before = lua_gettop(S) - 1;
        lua_pushnumber(S, value);
        if (ResumeCoroutine(S, 1) != 0) {
            LogPrint("LUA: %s\n", LuaValueToString(S, -1).c_str());
            return;
        }
        if (lua_gettop(S) - before == 2 && lua_type(S, before + 1) == LUA_TBOOLEAN && !lua_toboolean(S, before + 1)) {
            LogPrint("Error while updating ctrl values (coroutine %s).\n", coroutineName.c_str());
            LogPrint("LUA: %s\n", LuaValueToString(S, before + 2).c_str());
        }
    }, &error);
    if (status != 0)
        LogPrint("LUA: %s\n", error.c_str());
    CheckStackSize(L, "LuaCtrlValue::Update", top);
}

lua_Scene* lua_Proxy::MakeSceneHandle(lua_State* L, const std::string& global, Scene* scene)
{
    // Made natively, not through the global constructor a script may have
    // replaced; the userdata first, so that a failure to make it leaves
    // nothing behind.
    LuaBoundObject* bound = LuaBinding<lua_Scene>::Push(L);
    lua_Scene* handle = new lua_Scene;
    bound->native = handle;
    handle->SetScene(scene);
    lua_pushvalue(L, -1);
    m_HandleRefs.push_back(luaL_ref(L, LUA_REGISTRYINDEX));
    lua_setglobal(L, global.c_str());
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
    // Making the handle sets a global, which may run script code: nothing of
    // the list is held across it.
    for (size_t i = 0; i < m_NamedScenes.size(); ++i) {
        if (m_NamedScenes[i].name != name)
            continue;
        if (!m_NamedScenes[i].handle) {
            lua_Scene* handle = MakeSceneHandle(L, name, m_NamedScenes[i].scene);
            if (i < m_NamedScenes.size() && m_NamedScenes[i].name == name)
                m_NamedScenes[i].handle = handle;
        }
        lua_getglobal(L, name.c_str());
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
    ReleaseScriptReferences(L, m_HandleRefs, {});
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
