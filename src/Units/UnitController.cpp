#include "UnitController.h"

#include "LuaBinding.h"
#include "LuaClasses.h"
#include "LuaFinalizers.h"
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

// Runs coroutine.create(function) and coroutine.resume(it, self), storing
// the coroutine in the named global; pushFunction and pushSelf push the two
// values. All of it is protected: looking up and storing may run script code
// (metamethods) and may raise. Returns 0 on success, 1 when a call failed
// (message logged with the given forms), 2 when the coroutine reported an
// error (message left in `message`).
template <class PushFunction, class PushSelf>
int RunMethodCoroutine(lua_State* L, PushFunction pushFunction, PushSelf pushSelf, const char* coroutineGlobal,
                       const char* createFailure, const char* resumeFailure, std::string& message)
{
    int result = 0;
    std::string error;
    const int status = CallProtected(L, [&](lua_State* S) {
        PushCoroutineCreate(S);
        pushFunction(S);
        if (lua_pcall(S, 1, 1, 0) != 0) {
            LogPrint(createFailure, LuaValueToString(S, -1).c_str());
            result = 1;
            return;
        }
        lua_pushvalue(S, -1);
        lua_setglobal(S, coroutineGlobal);
        const int top = lua_gettop(S);
        PushCoroutineResume(S);
        lua_insert(S, -2);
        pushSelf(S);
        if (lua_pcall(S, 2, LUA_MULTRET, 0) != 0) {
            LogPrint(resumeFailure, LuaValueToString(S, -1).c_str());
            result = 1;
            return;
        }
        // The coroutine itself was taken from the stack by the call.
        if (lua_gettop(S) - (top - 1) == 2 && lua_type(S, top) == LUA_TBOOLEAN && !lua_toboolean(S, top)) {
            message = LuaValueToString(S, top + 1);
            result = 2;
        }
    }, &error);
    if (status != 0) {
        LogPrint(resumeFailure, error.c_str());
        return 1;
    }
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
    if (m_pLuaState)
        CallProtected(m_pLuaState, [scene](lua_State* S) {
            PushScene(S, scene);
            lua_setglobal(S, "UnitScene");
        });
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
    m_pProxy->SetSelfRef(m_iProxyRef);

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
    // The script's globals, read in one protected entry (a script may give
    // _G metamethods); the surface is made outside it.
    std::string surfaceName;
    bool haveName = false, load = false, haveLoad = false;
    double widthValue = 0, heightValue = 0, cellSize = 10.0;
    bool haveWidth = false, haveHeight = false;
    GeomObject* named = m_pSurfaceObject;
    const int status = CallProtected(L, [&](lua_State* S) {
        if (named) {
            lua_pushstring(S, named->GetName().c_str());
            lua_setglobal(S, "UnitSurface");
        } else {
            haveName = GetGlobalString(S, "UnitSurface", surfaceName);
        }
        haveLoad = GetGlobalBoolean(S, "LoadSurface", load);
        haveWidth = GetGlobalNumber(S, "WidthCells", widthValue);
        haveHeight = GetGlobalNumber(S, "HeightCells", heightValue);
        GetGlobalNumber(S, "CellSize", cellSize);
    });
    if (status != 0)
        return false;
    if (!m_pSurfaceObject && haveName && m_pScene)
        m_pSurfaceObject = m_pScene->GetGeomObject(surfaceName);
    if (m_pSurfaceObject)
        m_pSurfaceObject->visible = false;
    if (haveLoad && load && m_WalkSurface.Load(m_sSurfaceFileName, m_pSurfaceObject, 0, 0))
        return true;
    // Cell counts come from the script: they are bounded as a surface file's are.
    auto cells = [](bool have, double value) {
        return have ? FrameNumber(static_cast<float>(std::max(-1.0, std::min(value, 1.0e6)))) : 0;
    };
    int width = cells(haveWidth, widthValue), height = cells(haveHeight, heightValue);
    if (!m_pSurfaceObject) {
        LogPrint("Error while initializing units. \"UnitSurface\" was not set.\n");
        LogPrint("\tSet value like UnitSurface = \"Plane01\";.\n");
        return false;
    }
    if (width < 1 || height < 1) {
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
    std::string message;
    const int managerRef = m_iManagerRef;
    auto pushManager = [managerRef](lua_State* S) { lua_rawgeti(S, LUA_REGISTRYINDEX, managerRef); };
    const int result = RunMethodCoroutine(
        L,
        [&](lua_State* S) {
            pushManager(S);
            lua_getfield(S, -1, "Init");
            lua_remove(S, -2);
        },
        pushManager, "Manager_Coroutine", "LUA: %s\n", "LUA: %s\n", message);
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
    // One frame of script work, bounded as a whole, shared by the units
    // (which take turns among themselves), Render and the finalisers of
    // collected script objects, in that order while nothing waits. Work that
    // had to wait without having run at all goes first in the next frame,
    // the rest follows in its order: whatever goes first runs, so nothing
    // waits for ever, and cheap work going first (Render) does not hand the
    // frame to the same follower every time.
    lua_State* L = m_pLuaState;
    ScriptFrame frame(L);
    bool ran[3] = {false, false, false}, waited[3] = {false, false, false};
    for (int work : m_WorkOrder) {
        uint64_t runBefore = 0, refusedBefore = 0, runAfter = 0, refusedAfter = 0;
        GetFrameWorkCounts(L, runBefore, refusedBefore);
        if (work == 0)
            m_pUnitManager->Update(L);
        else if (work == 1)
            m_pProxy->OnRender(L);
        else
            RunScriptFinalizers(L);
        GetFrameWorkCounts(L, runAfter, refusedAfter);
        ran[work] = runAfter > runBefore;
        waited[work] = refusedAfter > refusedBefore;
    }
    if (!waited[0] && !waited[1] && !waited[2]) {
        m_WorkOrder = {{0, 1, 2}};
        return;
    }
    std::array<int, 3> next;
    size_t n = 0;
    for (int work : m_WorkOrder)
        if (waited[work] && !ran[work])
            next[n++] = work;
    for (int work : m_WorkOrder)
        if (!waited[work] || ran[work])
            next[n++] = work;
    m_WorkOrder = next;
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
    bool isFunction = false;
    const int methods = LuaTypeRef<UnitManager>::methodTable;
    auto pushDestroy = [methods](lua_State* S) {
        lua_rawgeti(S, LUA_REGISTRYINDEX, methods);
        lua_getfield(S, -1, "Destroy");
        lua_remove(S, -2);
    };
    CallProtected(L, [&](lua_State* S) {
        pushDestroy(S);
        isFunction = lua_isfunction(S, -1);
    });
    if (isFunction) {
        std::string message;
        const int managerRef = m_iManagerRef;
        const int result = RunMethodCoroutine(
            L, pushDestroy, [managerRef](lua_State* S) { lua_rawgeti(S, LUA_REGISTRYINDEX, managerRef); },
            "Manager_Coroutine_Destroy",
            "[lua] Manager_Coroutine_Destroy = coroutine.create(UnitManager::Destroy): %s\n",
            "[lua] coroutine.resume(Manager_Coroutine_Destroy, Manager): %s\n", message);
        if (result == 2) {
            LogPrint("Error in UnitManager:Destroy()\n");
            ReportLuaError(m_sScriptName,
                           std::string(m_ScriptText.data(), m_ScriptText.empty() ? 0 : m_ScriptText.size() - 1),
                           message);
        }
    }
    RemoveMetatable(m_iManagerRef);
    CheckStackSize(L, "UnitController::DeleteUnitManager", top);
}

void UnitController::DeleteLuaProxy()
{
    lua_State* L = m_pLuaState;
    const int top = lua_gettop(L);
    m_pProxy->DeleteScene();
    RemoveMetatable(m_iProxyRef);
    CheckStackSize(L, "UnitController::DeleteLuaProxy", top);
}

void UnitController::RemoveMetatable(int ref)
{
    // Through the reference, not the global a script may have replaced.
    CallProtected(m_pLuaState, [ref](lua_State* S) {
        lua_rawgeti(S, LUA_REGISTRYINDEX, ref);
        if (lua_isuserdata(S, -1)) {
            lua_pushnil(S);
            lua_setmetatable(S, -2);
        }
    });
}

}  // namespace Units
