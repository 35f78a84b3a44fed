#include "UnitController.h"

#include "LuaBinding.h"
#include "LuaClasses.h"
#include "LuaProxy.h"
#include "LuaScene.h"
#include "LuaState.h"
#include "Unit.h"
#include "UnitManager.h"

#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Scene.h"
#include "Engine/PatternMatch.h"
#include "Engine/Storage.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace Units {

namespace {

// Scripts are text of modest size; a larger file is refused, not read.
const int kMaxScriptBytes = 16 << 20;

UnitController* ControllerOf(lua_State* L)
{
    return static_cast<UnitController*>(lua_touserdata(L, lua_upvalueindex(1)));
}

int ToLog(lua_State* L)
{
    if (lua_gettop(L) == 0)
        return 0;
    if (const char* text = lua_tostring(L, -1)) {
        LogPrint("%s", text);
        LogPrint("\n");
    }
    lua_pop(L, 1);
    return 0;
}

int DebugBreak(lua_State*) { return 0; }

int DoFileFromStorage(lua_State* L)
{
    std::string name;
    if (!GetLuaString(L, -1, name))
        return 0;
    if (UnitController* controller = ControllerOf(L))
        controller->RunLuaFiles(L, name, nullptr);
    return 0;
}

void RemoveMetatableOfGlobal(lua_State* L, const char* name)
{
    lua_getglobal(L, name);
    if (lua_isuserdata(L, -1)) {
        lua_pushnil(L);
        lua_setmetatable(L, -2);
    }
    lua_pop(L, 1);
}

// Runs coroutine.create(function on the stack) and coroutine.resume(it,
// self global); returns 0 on success, 1 when a call failed (message logged
// with the given forms), 2 when the coroutine reported an error (message
// left in `message`).
int RunMethodCoroutine(lua_State* L, const char* coroutineGlobal, const char* self, const char* createFailure,
                       const char* resumeFailure, std::string& message)
{
    lua_getglobal(L, "coroutine");
    lua_getfield(L, -1, "create");
    lua_remove(L, -2);
    lua_insert(L, -2);
    if (lua_pcall(L, 1, 1, 0) != 0) {
        LogPrint(createFailure, LuaValueToString(L, -1).c_str());
        lua_pop(L, 1);
        return 1;
    }
    lua_setglobal(L, coroutineGlobal);
    const int top = lua_gettop(L);
    lua_getglobal(L, "coroutine");
    lua_getfield(L, -1, "resume");
    lua_remove(L, -2);
    lua_getglobal(L, coroutineGlobal);
    lua_getglobal(L, self);
    ScriptEntry entry(L);
    if (lua_pcall(L, 2, LUA_MULTRET, 0) != 0) {
        LogPrint(resumeFailure, LuaValueToString(L, -1).c_str());
        lua_settop(L, top);
        return 1;
    }
    int result = 0;
    if (lua_gettop(L) - top == 2 && lua_type(L, top + 1) == LUA_TBOOLEAN && !lua_toboolean(L, top + 1)) {
        message = LuaValueToString(L, top + 2);
        result = 2;
    }
    lua_settop(L, top);
    return result;
}

}  // namespace

UnitController::UnitController() = default;

UnitController::~UnitController()
{
    if (m_bInitialized) {
        DeleteUnitManager();
        DeleteLuaProxy();
    }
    if (m_pLuaState) {
        // A start that stopped early is closed too (nothing else would), with
        // the manager and the proxy taken out of the state's hands first, so
        // that they are destroyed once, after the state.
        lua_State* L = m_pLuaState;
        if (m_pProxy)
            m_pProxy->DeleteScene();
        // Through the references, not the globals: a script may have
        // overwritten those.
        for (int ref : {m_iProxyRef, m_iManagerRef}) {
            if (ref == LUA_NOREF)
                continue;
            lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
            if (LuaBoundObject* bound = static_cast<LuaBoundObject*>(lua_touserdata(L, -1)))
                bound->native = nullptr;
            lua_pop(L, 1);
        }
        // The handlers scripts gave the tuning control go quiet first.
        m_Life.reset();
        SetLuaClassesLife(L, std::weak_ptr<void>());
        if (m_pUnitManager)
            m_pUnitManager->SetClosing(true);
        CloseLuaState(L);
        m_pLuaState = nullptr;
        delete m_pUnitManager;
        m_pUnitManager = nullptr;
        if (m_pProxy)
            m_pProxy->Detach();
        delete m_pProxy;
        m_pProxy = nullptr;
    }
    LogPrint("Unit controller deleted.\n");
}

void UnitController::SetUnitScene(Scene* scene)
{
    m_pUnitScene = scene;
    if (m_pLuaState) {
        PushScene(m_pLuaState, scene);
        lua_setglobal(m_pLuaState, "UnitScene");
    }
}

void UnitController::Init(Scene* scene, TuningControl* tuning, const std::string& scriptName,
                          const std::string& surfaceFileName)
{
    m_pScene = scene;
    if (!m_pUnitScene)
        m_pUnitScene = scene;
    m_sScriptName = scriptName;
    m_sSurfaceFileName = surfaceFileName;
    m_bInitialized = false;

    m_pLuaState = InitLuaState();
    if (!m_pLuaState)
        return;
    lua_State* L = m_pLuaState;
    m_Life = std::make_shared<int>(0);
    SetLuaClassesLife(L, m_Life);

    LuaBinding<lua_Proxy>::Register(L);
    lua_getglobal(L, "lua_Proxy");
    lua_pcall(L, 0, 1, 0);
    m_pProxy = static_cast<lua_Proxy*>(luaL_testudata(L, -1, "lua_Proxy")
                                           ? static_cast<LuaBoundObject*>(lua_touserdata(L, -1))->native
                                           : nullptr);
    lua_pushvalue(L, -1);
    m_iProxyRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_setglobal(L, "Proxy");
    if (!m_pProxy)
        return;

    LuaBinding<lua_Scene>::Register(L);
    LuaBinding<lua_Object>::Register(L);
    LuaBinding<lua_GeomObject>::Register(L);
    m_pProxy->SetScene(m_pScene);
    m_pProxy->SetTuningControl(tuning);
    try {
        RegisterLuaClasses(L);
    } catch (const std::exception& e) {
        LogPrint("LUA: %s\n", e.what());
        return;
    }
    PushScene(L, m_pUnitScene);
    lua_setglobal(L, "UnitScene");
    PushTuningControl(L, tuning);
    lua_setglobal(L, "Ctrl");
    for (const NamedScene& entry : m_NamedScenes)
        m_pProxy->AddNamedScene(entry.scene, entry.name);

    LuaBinding<CUnit>::Register(L);
    LuaBinding<UnitManager>::Register(L);
    lua_getglobal(L, "UnitManager");
    lua_pcall(L, 0, 1, 0);
    m_pUnitManager = static_cast<UnitManager*>(luaL_testudata(L, -1, "UnitManager")
                                                   ? static_cast<LuaBoundObject*>(lua_touserdata(L, -1))->native
                                                   : nullptr);
    lua_pushvalue(L, -1);
    m_iManagerRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_setglobal(L, "Manager");
    if (!m_pUnitManager)
        return;
    m_pUnitManager->SetScene(m_pUnitScene);
    m_pUnitManager->SetWalkSurface(&m_WalkSurface);

    lua_pushcfunction(L, ToLog);
    lua_setglobal(L, "_ToLog");
    lua_pushcfunction(L, DebugBreak);
    lua_setglobal(L, "_DebugBreak");
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, DoFileFromStorage, 1);
    lua_setglobal(L, "dofileFromStorage");

    if (!RunLuaFiles(L, "UnitUtil.lua", nullptr))
        return;
    if (!RunLuaFiles(L, m_sScriptName, &m_ScriptText))
        return;
    if (!m_pProxy->OnInit(L))
        return;
    // The walk surface (a height grid and net under the units); the landscape
    // switches it off and its scripts walk custom paths, straight moves and
    // round paths. Without one the units still start.
    if (m_bUseWalkSurface)
        InitRegularNet();
    if (InitUnitManager())
        m_bInitialized = true;
}

bool UnitController::InitRegularNet()
{
    lua_State* L = m_pLuaState;
    if (m_pSurfaceObject) {
        lua_pushstring(L, m_pSurfaceObject->GetName().c_str());
        lua_setglobal(L, "UnitSurface");
    } else {
        std::string name;
        if (GetGlobalString(L, "UnitSurface", name) && m_pScene)
            m_pSurfaceObject = m_pScene->GetGeomObject(name);
    }
    if (m_pSurfaceObject)
        m_pSurfaceObject->visible = false;
    bool load = false;
    if (GetGlobalBoolean(L, "LoadSurface", load) && load &&
        m_WalkSurface.Load(m_sSurfaceFileName, m_pSurfaceObject, 0, 0))
        return true;
    // Cell counts come from the script: they are bounded as a surface file's are.
    auto cells = [L](const char* name) {
        double value = 0;
        return GetGlobalNumber(L, name, value) ? FrameNumber(static_cast<float>(std::max(-1.0, std::min(value, 1.0e6)))) : 0;
    };
    int width = cells("WidthCells"), height = cells("HeightCells");
    if (!m_pSurfaceObject) {
        LogPrint("Error while initializing units. \"UnitSurface\" was not set.\n");
        LogPrint("\tSet value like UnitSurface = \"Plane01\";.\n");
        return false;
    }
    if (width < 1 || height < 1) {
        double cellSize = 10.0;
        GetGlobalNumber(L, "CellSize", cellSize);
        if (cellSize > 0) {
            D3DXVECTOR3 lo, hi;
            m_pSurfaceObject->GetBoundingBoxMin(&lo, false);
            m_pSurfaceObject->GetBoundingBoxMax(&hi, false);
            width = FrameNumber(static_cast<float>(std::min(1.0e6, (hi.x - lo.x) / cellSize)));
            height = FrameNumber(static_cast<float>(std::min(1.0e6, (hi.y - lo.y) / cellSize)));
        }
    }
    LogPrint("Generating surface %s at UnitController::InitRegularNet.\n", m_sSurfaceFileName.c_str());
    return m_WalkSurface.Generate(m_pSurfaceObject, width, height);
}

bool UnitController::InitUnitManager()
{
    lua_State* L = m_pLuaState;
    lua_getglobal(L, "Manager");
    lua_getfield(L, -1, "Init");
    lua_remove(L, -2);
    std::string message;
    const int result = RunMethodCoroutine(L, "Manager_Coroutine", "Manager", "LUA: %s\n", "LUA: %s\n", message);
    if (result == 2) {
        LogPrint("Error in UnitManager:Init()\n");
        ReportLuaError(m_sScriptName, std::string(m_ScriptText.data(), m_ScriptText.empty() ? 0 : m_ScriptText.size() - 1),
                       message);
    }
    return result == 0;
}

bool UnitController::RunLuaFiles(lua_State* L, const std::string& name, std::vector<char>* buffer)
{
    Storage::IStorage* storage = GetMainStorage();
    Storage::IStorageFile* file = storage ? storage->Open(name.c_str()) : nullptr;
    if (!file) {
        LogPrint("Error at UnitController::RunLuaFiles failed to open file '%s'\n", name.c_str());
        return false;
    }
    const int size = file->Size();
    if (size < 0 || size > kMaxScriptBytes) {
        storage->Close(file);
        LogPrint("Error at UnitController::RunLuaFiles failed to open file '%s'\n", name.c_str());
        return false;
    }
    std::vector<char> text(static_cast<size_t>(size) + 1, 0);
    const int read = size > 0 ? file->Read(text.data(), size) : 0;
    storage->Close(file);
    text.resize(static_cast<size_t>(std::max(0, read)) + 1, 0);
    text.back() = 0;
    if (buffer)
        *buffer = text;
    const std::string script(text.data(), text.size() - 1);
    // Text only: a precompiled chunk is refused like a syntax error. The
    // chunk is named by its own text, as scripts' messages have always shown.
    ScriptEntry entry(L);
    int status = LoadScriptText(L, script.data(), script.size(), script.c_str());
    if (status == 0)
        status = lua_pcall(L, 0, LUA_MULTRET, 0);
    if (status != 0) {
        ReportLuaError(name, script, LuaValueToString(L, -1));
        lua_pop(L, 1);
        return false;
    }
    return true;
}

void UnitController::ReportLuaError(const std::string& chunkName, const std::string& scriptText,
                                    const std::string& message)
{
    LogPrint("[%s] %s\n", chunkName.c_str(), message.c_str());
    const size_t colon = message.rfind(':');
    const std::string description = colon == std::string::npos ? std::string() : message.substr(colon + 1);
    // The line is the digits of the message's last ":<digits>:" run.
    static const Utils::CPatternMatcher pattern(".*:(\\d+):.*");
    std::vector<std::string> groups;
    if (!pattern.Matches(message, groups) || groups.size() < 2)
        return;
    const unsigned long line = std::strtoul(groups[1].c_str(), nullptr, 10);
    if (line == 0 || line > 100000000ul)
        return;
    // Lines end in "\r\n" or a bare "\n" alike.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= scriptText.size() && lines.size() < line + 3) {
        size_t end = scriptText.find('\n', start);
        if (end == std::string::npos)
            end = scriptText.size();
        size_t stop = end;
        if (stop > start && scriptText[stop - 1] == '\r')
            --stop;
        lines.push_back(scriptText.substr(start, stop - start));
        if (end == scriptText.size())
            break;
        start = end + 1;
    }
    for (unsigned long k = line >= 3 ? line - 2 : 1; k <= line + 2; ++k) {
        const std::string text = k <= lines.size() ? lines[k - 1] : std::string();
        const std::string marker = k == line ? " <<<---" + description : std::string();
        LogPrint("%u: %s%s\n", static_cast<unsigned>(k), text.c_str(), marker.c_str());
    }
}

void UnitController::Update()
{
    if (!m_bInitialized)
        return;
    m_pUnitManager->Update(m_pLuaState);
    m_pProxy->OnRender(m_pLuaState);
}

void UnitController::OnValueChanged(const std::string& name)
{
    if (!m_bInitialized)
        return;
    m_pProxy->AddChangedName(name);
    m_pProxy->UpdateCtrlValues(m_pLuaState);
}

void UnitController::OnCameraChanged()
{
    if (m_pLuaState && m_pProxy)
        m_pProxy->OnCameraChanged(m_pLuaState);
}

void UnitController::DeleteUnitManager()
{
    lua_State* L = m_pLuaState;
    const int top = lua_gettop(L);
    lua_getglobal(L, "UnitManager");
    lua_getfield(L, -1, "Destroy");
    lua_remove(L, -2);
    if (lua_isfunction(L, -1)) {
        std::string message;
        const int result = RunMethodCoroutine(
            L, "Manager_Coroutine_Destroy", "Manager",
            "[lua] Manager_Coroutine_Destroy = coroutine.create(UnitManager::Destroy): %s\n",
            "[lua] coroutine.resume(Manager_Coroutine_Destroy, Manager): %s\n", message);
        if (result == 2) {
            LogPrint("Error in UnitManager:Destroy()\n");
            ReportLuaError(m_sScriptName,
                           std::string(m_ScriptText.data(), m_ScriptText.empty() ? 0 : m_ScriptText.size() - 1),
                           message);
        }
    } else {
        lua_pop(L, 1);
    }
    RemoveMetatableOfGlobal(L, "Manager");
    CheckStackSize(L, "UnitController::DeleteUnitManager", top);
}

void UnitController::DeleteLuaProxy()
{
    lua_State* L = m_pLuaState;
    const int top = lua_gettop(L);
    m_pProxy->DeleteScene();
    RemoveMetatableOfGlobal(L, "Proxy");
    CheckStackSize(L, "UnitController::DeleteLuaProxy", top);
}

}  // namespace Units
