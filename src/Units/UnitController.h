// Hosts the scripted characters of one scene: one Lua state with the proxy
// and the unit manager, the bindings, the scripts "UnitUtil.lua" and the
// unit script from the main storage, and the per-frame drive of the units.
// Every script error is written to the log, with the failing script lines
// when the error names a line.
#pragma once

#include "WalkSurface.h"

#include <lua.hpp>

#include <array>
#include <memory>
#include <string>
#include <vector>

class GeomObject;
class Scene;
class TuningControl;

namespace Units {

class lua_Proxy;
class UnitManager;

class UnitController {
public:
    UnitController();
    ~UnitController();
    UnitController(const UnitController&) = delete;
    UnitController& operator=(const UnitController&) = delete;

    void Init(Scene* scene, TuningControl* tuning, const std::string& scriptName,
              const std::string& surfaceFileName);
    void Update();
    void OnValueChanged(const std::string& name);
    void OnCameraChanged();
    void AddNamedScene(Scene* scene, const std::string& name) { m_NamedScenes.push_back({name, scene}); }
    void SetUnitScene(Scene* scene);
    void SetUseWalkSurface(bool use) { m_bUseWalkSurface = use; }
    void SetSurfaceObject(GeomObject* object) { m_pSurfaceObject = object; }
    WalkSurface& GetWalkSurface() { return m_WalkSurface; }
    bool IsInitialized() const { return m_bInitialized; }
    UnitManager* GetUnitManager() const { return m_pUnitManager; }
    lua_State* GetLuaState() const { return m_pLuaState; }
    lua_Proxy* GetProxy() const { return m_pProxy; }

    bool RunLuaFiles(lua_State* L, const std::string& name, std::vector<char>* buffer);
    static void ReportLuaError(const std::string& chunkName, const std::string& scriptText,
                               const std::string& message);

private:
    bool InitUnitManager();
    bool InitRegularNet();
    void DeleteUnitManager();
    void DeleteLuaProxy();
    void RemoveMetatable(int ref);

    Scene* m_pScene = nullptr;
    Scene* m_pUnitScene = nullptr;
    lua_State* m_pLuaState = nullptr;
    UnitManager* m_pUnitManager = nullptr;
    lua_Proxy* m_pProxy = nullptr;
    bool m_bInitialized = false;
    std::vector<char> m_ScriptText;
    std::string m_sScriptName;
    std::string m_sSurfaceFileName;
    struct NamedScene {
        std::string name;
        Scene* scene;
    };
    std::vector<NamedScene> m_NamedScenes;
    bool m_bUseWalkSurface = true;
    GeomObject* m_pSurfaceObject = nullptr;
    WalkSurface m_WalkSurface;
    // Tuning handlers that scripts register call into the state only while
    // this lives.
    std::shared_ptr<int> m_Life;
    int m_iProxyRef = LUA_NOREF;
    int m_iManagerRef = LUA_NOREF;
    // The order of the frame's three kinds of script work (see Update): 0
    // the units, 1 Render, 2 the finalisers.
    std::array<int, 3> m_WorkOrder{{0, 1, 2}};
};

}  // namespace Units
