// The scripts' window on the host: the global Proxy. Through it scripts get
// the scene handles, the time, tuning values and notice of their changes;
// through it the host runs the scripts' Init, Render and CameraChanged
// callbacks, each in the coroutine Proxy_Coroutine.
#pragma once

#include "LuaBinding.h"

#include "Engine/Timer.h"

#include <climits>
#include <string>
#include <vector>

class Scene;
class TuningControl;

namespace Units {

class lua_Scene;

class IMessageListener {
public:
    virtual ~IMessageListener() = default;
    virtual void OnMessage(const std::string& text) = 0;
};

// A Lua variable bound to the tuning parameter "LuaVariables." + name.
struct LuaCtrlValue {
    std::string luaName;
    std::string tuningKey;
    std::string functionName;
    bool runFunction = false;
    TuningControl* tuning = nullptr;
    void Update(lua_State* L);
};

class lua_Proxy {
public:
    explicit lua_Proxy(lua_State* L);
    ~lua_Proxy();

    void SetScene(Scene* scene) { m_pScene = scene; }
    void SetTuningControl(TuningControl* tuning) { m_pTuning = tuning; }
    // The registry reference of the proxy's own userdata (the global Proxy
    // as made): the callbacks are looked up through it, whatever a script
    // later stores in the global.
    void SetSelfRef(int ref) { m_iSelfRef = ref; }
    void AddNamedScene(Scene* scene, const std::string& name);
    void AddChangedName(const std::string& name);
    size_t GetChangedNameCount() const { return m_ChangedNames.size(); }
    bool OnInit(lua_State* L);
    // False when the frame's script budget was spent and Render waits for
    // the next frame.
    bool OnRender(lua_State* L);
    void OnCameraChanged(lua_State* L);
    void UpdateCtrlValues(lua_State* L);
    void DeleteScene();
    // The state is gone: nothing may be released in it any more.
    void Detach() { m_pState = nullptr; m_HandleRefs.clear(); }
    void AddMessageListener(IMessageListener* listener) { m_Listeners.push_back(listener); }
    void RemoveMessageListener(IMessageListener* listener);

    int GetScene(lua_State* L);
    int RegisterInCtrl(lua_State* L);
    int GetTime(lua_State* L);
    int GetElapsedTime(lua_State* L);
    int GetCtrlValue(lua_State* L);
    int ValueChanged(lua_State* L);
    int GetSceneByName(lua_State* L);
    int SendMessage(lua_State* L);

private:
    struct NamedScene {
        Scene* scene;
        lua_Scene* handle;
        std::string name;
    };
    // Runs Proxy:<callback>() in Proxy_Coroutine; the failure's text goes to
    // message (a failed create is logged here unless quiet).
    enum class CallbackFailure { None, Create, Resume, Inside };
    CallbackFailure RunCallback(lua_State* L, const char* callback, std::string& message, bool quiet);
    lua_Scene* MakeSceneHandle(lua_State* L, const std::string& global, Scene* scene);
    void PushSelf(lua_State* L);

    Scene* m_pScene = nullptr;
    std::string m_sSceneGlobal = "MainScene";
    std::vector<LuaCtrlValue*> m_CtrlValues;
    TuningControl* m_pTuning = nullptr;
    lua_Scene* m_pSceneHandle = nullptr;
    // The main thread of the state, whatever thread made the proxy.
    lua_State* m_pState;
    int m_iSelfRef = LUA_NOREF;
    CLocalTimer m_Timer;
    int m_iLastTop = INT_MAX;
    std::vector<std::string> m_ChangedNames;
    std::vector<NamedScene> m_NamedScenes;
    std::vector<IMessageListener*> m_Listeners;
    // Registry references that keep the scene handles alive while the proxy
    // uses them.
    std::vector<int> m_HandleRefs;
    // A Render callback that keeps failing is reported once, not every frame
    // (the log's line limit would otherwise silence every later error).
    bool m_bRenderFailureReported = false;
};

template <>
struct LuaType<lua_Proxy> {
    static constexpr const char* Name = "lua_Proxy";
    static const LuaMethod<lua_Proxy>* Methods();
    static lua_Proxy* Create(lua_State* L) { return new lua_Proxy(L); }
    static void Destroy(lua_Proxy* p) { delete p; }
};

}  // namespace Units
