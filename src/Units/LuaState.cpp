#include "LuaState.h"

#include "LuaBinding.h"

#include "Engine/Log.h"

#include <luajit.h>
#include <pthread.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace Units {
namespace {

// The budget's clock: a second's bound needs no better than the coarse
// monotonic clock, which costs a fraction of the precise one, read at every
// entry and every thousand instructions.
struct Clock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Clock, duration>;
    static time_point now()
    {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
        return time_point(duration(static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec));
    }
};

struct ScriptLimits;

// Watches the time of the running outermost entry from a thread of its own.
// The count hook reads the clock only every thousand instructions, and a
// loop around a slow library call (sorting a large table) does few
// instructions in a long time: at the deadline the watchdog switches the hook
// to the next instruction (lua_sethook may be called asynchronously), so the
// entry ends once the call in progress returns. The frame thread never waits
// for it: an entry stores its deadline and wakes the watchdog only when it
// sleeps longer than that.
//
// An entry that is still running at its last resort (ten times its time
// limit) is beyond every bound: a library call that never returns, or script
// code somewhere no hook looks. Waiting on would leave a full-screen player
// frozen for good, so the watchdog says so in the log and ends the program as
// a fatal error ends it, with the signal of an abort on the frozen thread
// (the crash handler reports where it stood).
class Watchdog {
public:
    explicit Watchdog(lua_State* L) : m_pState(L), m_Thread([this] { Run(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bStop = true;
        }
        m_Wake.notify_one();
        m_Thread.join();
    }
    // An outermost entry begins (at start, with a limit of limitMs) with this
    // deadline and last resort (Clock nanoseconds).
    void Begin(int64_t start, int limitMs, int64_t deadline, int64_t lastResort)
    {
        m_Start.store(start, std::memory_order_relaxed);
        m_LimitMs.store(limitMs, std::memory_order_relaxed);
        m_Deadline.store(deadline, std::memory_order_relaxed);
        m_LastResort.store(lastResort, std::memory_order_relaxed);
        m_EntryThread.store(pthread_self(), std::memory_order_relaxed);
        m_Generation.store(m_Generation.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        m_Active.store(true, std::memory_order_seq_cst);
        if (m_SleepUntil.load(std::memory_order_seq_cst) > deadline) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Wake.notify_one();
        }
    }
    void End() { m_Active.store(false, std::memory_order_release); }
    // True when the watchdog found the running entry past its time.
    bool FiredOnCurrent() const
    {
        return m_Fired.load(std::memory_order_acquire) == m_Generation.load(std::memory_order_relaxed);
    }
    // The entry the watchdog last switched the hook for.
    uint64_t Fired() const { return m_Fired.load(std::memory_order_acquire); }
    // From now on the watchdog leaves the state alone (it is being closed)
    // and keeps only its last resort.
    void LeaveStateAlone()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bHookAllowed = false;
    }

private:
    void Run();
    [[noreturn]] void EndTheProgram(int64_t now);

    lua_State* m_pState;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_bStop = false;
    bool m_bHookAllowed = true;
    std::atomic<int64_t> m_Start{0};
    std::atomic<int> m_LimitMs{0};
    std::atomic<int64_t> m_Deadline{INT64_MAX};
    std::atomic<int64_t> m_LastResort{INT64_MAX};
    std::atomic<pthread_t> m_EntryThread{};
    std::atomic<uint64_t> m_Generation{0};
    std::atomic<bool> m_Active{false};
    std::atomic<uint64_t> m_Fired{UINT64_MAX};
    std::atomic<int64_t> m_SleepUntil{INT64_MAX};
    std::thread m_Thread;
};

struct ScriptLimits {
    size_t bytes = 0;
    size_t maxBytes = kMaxScriptMemory;
    uint64_t instructions = kMaxInstructionsPerCall;
    double seconds = kMaxSecondsPerCall;
    uint64_t instructionsLeft = kMaxInstructionsPerCall;
    Clock::time_point deadline = Clock::time_point::max();
    int entryDepth = 0;
    bool overTime = false;
    // After a bound was hit the hook runs at every instruction, so that no
    // script code at all runs on: a pcall that catches the error returns into
    // code that fails at once, up to the entry.
    bool everyInstruction = false;
    // The state as made, and the functions the host calls (registry
    // references taken before any script ran).
    lua_State* mainThread = nullptr;
    int createRef = LUA_NOREF;
    int resumeRef = LUA_NOREF;
    int hostCallRef = LUA_NOREF;
    Detail::HostCall* pendingCall = nullptr;
    // Releases asked for inside a script's call.
    std::vector<int> pendingRefs;
    std::vector<std::string> pendingGlobals;
    std::unique_ptr<Watchdog> watchdog;
    uint64_t firedSeen = UINT64_MAX;
    // The frame: its budget, what was counted since it began, and whether
    // its running out was said (once for the state).
    uint64_t frameInstructions = kMaxInstructionsPerFrame;
    double frameSeconds = kMaxSecondsPerFrame;
    uint64_t frameCounted = 0;
    Clock::time_point frameDeadline = Clock::time_point::max();
    bool inFrame = false;
    bool frameSpent = false;
    // Entries of the frame's work let in and refused, counted for the host's
    // turns.
    uint64_t frameWorkRun = 0;
    uint64_t frameWorkRefused = 0;
    bool frameSpentSaid = false;
    struct Made {
        size_t objects = 0;
        size_t bytes = 0;
        bool refused = false;
    };
    std::map<const void*, Made> made;
    size_t maxSceneObjects = kMaxScriptSceneObjects;
    size_t maxSceneBytes = kMaxScriptSceneBytes;
    const void* unitsScene = nullptr;
    // Depth of the host's __gc metamethods running now.
    int inCollector = 0;
    Detail::ScriptFinalizers* finalizers = nullptr;
};

const int kHookInterval = 1000;

uint64_t g_DefaultInstructions = kMaxInstructionsPerCall;
double g_DefaultSeconds = kMaxSecondsPerCall;
uint64_t g_DefaultFrameInstructions = kMaxInstructionsPerFrame;
double g_DefaultFrameSeconds = kMaxSecondsPerFrame;
size_t g_DefaultSceneObjects = kMaxScriptSceneObjects;
size_t g_DefaultSceneBytes = kMaxScriptSceneBytes;
size_t g_DefaultMemory = kMaxScriptMemory;

ScriptLimits* LimitsOf(lua_State* L)
{
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return static_cast<ScriptLimits*>(ud);
}

void* Allocate(void* ud, void* block, size_t oldSize, size_t newSize);

// The limits of a state made by InitLuaState; null for any other.
ScriptLimits* OwnLimitsOf(lua_State* L)
{
    void* ud = nullptr;
    return lua_getallocf(L, &ud) == Allocate ? static_cast<ScriptLimits*>(ud) : nullptr;
}

void* Allocate(void* ud, void* block, size_t oldSize, size_t newSize)
{
    ScriptLimits* limits = static_cast<ScriptLimits*>(ud);
    if (!block)
        oldSize = 0;
    if (newSize == 0) {
        std::free(block);
        limits->bytes -= oldSize;
        return nullptr;
    }
    // Growing past the cap fails, which Lua raises as "not enough memory";
    // shrinking must never fail.
    if (newSize > oldSize && (limits->bytes > limits->maxBytes || newSize - oldSize > limits->maxBytes - limits->bytes))
        return nullptr;
    void* moved = std::realloc(block, newSize);
    if (!moved)
        return newSize <= oldSize ? block : nullptr;
    limits->bytes += newSize;
    limits->bytes -= oldSize;
    return moved;
}

int64_t Nanoseconds(Clock::time_point t) { return t.time_since_epoch().count(); }

// How long an outermost entry may run before the watchdog's last resort.
int64_t LastResortNanoseconds(const ScriptLimits* limits)
{
    return static_cast<int64_t>(std::max(kLastResortFactor * limits->seconds, kMinLastResortSeconds) * 1e9);
}

void CountHook(lua_State* L, lua_Debug*)
{
    ScriptLimits* limits = LimitsOf(L);
    limits->frameCounted += limits->everyInstruction ? 1 : kHookInterval;
    // Once a bound is hit it keeps failing until the host grants a new
    // budget, so that a script cannot catch the error with pcall and run on.
    // Script code outside every entry is a fault of the host (each of its
    // calls into the state is an entry): it is stopped at once rather than
    // left without a time bound.
    if (!limits->overTime &&
        (limits->entryDepth == 0 || Clock::now() > limits->deadline ||
         (limits->watchdog && limits->watchdog->FiredOnCurrent())))
        limits->overTime = true;
    // The watchdog switched the hook for an entry that had ended by itself:
    // this one goes on at the usual interval.
    const uint64_t fired = limits->watchdog ? limits->watchdog->Fired() : limits->firedSeen;
    if (fired != limits->firedSeen) {
        limits->firedSeen = fired;
        if (!limits->overTime && !limits->everyInstruction)
            lua_sethook(L, CountHook, LUA_MASKCOUNT, kHookInterval);
    }
    const bool exhausted = limits->instructionsLeft <= static_cast<uint64_t>(kHookInterval);
    if ((limits->overTime || exhausted) && !limits->everyInstruction) {
        limits->everyInstruction = true;
        lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
    }
    if (limits->overTime)
        luaL_error(L, "script ran longer than %d ms in one call", static_cast<int>(limits->seconds * 1000));
    if (exhausted) {
        limits->instructionsLeft = 0;
        luaL_error(L, "script ran more than %d instructions in one call", static_cast<int>(limits->instructions));
    }
    limits->instructionsLeft -= kHookInterval;
}

void Watchdog::Run()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_bStop) {
        // Said before looking at the entry, so that an entry beginning now
        // either is seen here or sees that it must wake this thread.
        m_SleepUntil.store(INT64_MAX, std::memory_order_seq_cst);
        if (!m_Active.load(std::memory_order_seq_cst)) {
            m_Wake.wait(lock);
            continue;
        }
        const uint64_t generation = m_Generation.load(std::memory_order_acquire);
        const int64_t deadline = m_Deadline.load(std::memory_order_relaxed);
        const int64_t lastResort = m_LastResort.load(std::memory_order_relaxed);
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        int64_t until = deadline;
        if (now >= deadline) {
            // The last resort only for an entry seen whole: the values read
            // belong to one entry when its number did not change meanwhile,
            // and it still runs when it is still the active one.
            if (now >= lastResort && m_Active.load(std::memory_order_seq_cst)) {
                std::atomic_thread_fence(std::memory_order_acquire);
                if (m_Generation.load(std::memory_order_relaxed) == generation)
                    EndTheProgram(now);
            }
            if (m_bHookAllowed) {
                m_Fired.store(generation, std::memory_order_release);
                lua_sethook(m_pState, CountHook, LUA_MASKCOUNT, 1);
            }
            // Looked at again a little later: should the frame thread have
            // set the hook back in the same instant, it is switched again.
            until = std::min(now + 10000000, std::max(lastResort, now + 1000000));
        }
        m_SleepUntil.store(until, std::memory_order_seq_cst);
        m_Wake.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(until)));
    }
}

void Watchdog::EndTheProgram(int64_t now)
{
    const int64_t ran = (now - m_Start.load(std::memory_order_relaxed)) / 1000000;
    const int ranMs = static_cast<int>(std::min<int64_t>(ran, INT32_MAX));
    const int limitMs = m_LimitMs.load(std::memory_order_relaxed);
    char line[160];
    std::snprintf(line, sizeof(line),
                  "Units Error: a script call has run for %d ms, far past its time limit of %d ms, and cannot be "
                  "stopped; the program ends.\n",
                  ranMs, limitMs);
    // The frozen thread may hold the log's lock; then the line goes to the
    // standard error alone rather than this thread waiting as well.
    {
        std::unique_lock<std::recursive_mutex> log(g_Log.GetLock(), std::try_to_lock);
        if (log.owns_lock())
            LogPrint("%s", line);
        else
            std::fputs(line, stderr);
    }
    pthread_kill(m_EntryThread.load(std::memory_order_relaxed), SIGABRT);
    // Should that thread hold the signal back, this one ends the program.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::abort();
}

// The one C function through which the host runs its own code protected;
// the call it runs is handed over in the state's limits, so the host pushes
// nothing that could fail.
int RunHostCall(lua_State* L)
{
    ScriptLimits* limits = LimitsOf(L);
    Detail::HostCall* call = limits->pendingCall;
    limits->pendingCall = nullptr;
    if (call)
        call->run(L, call->body);
    return 0;
}

void OpenLibrary(lua_State* L, lua_CFunction open, const char* name)
{
    lua_pushcfunction(L, open);
    lua_pushstring(L, name);
    lua_call(L, 1, 0);
}

void ClearField(lua_State* L, const char* table, const char* name)
{
    if (!table) {
        lua_pushnil(L);
        lua_setglobal(L, name);
        return;
    }
    lua_getglobal(L, table);
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
}

}  // namespace

lua_State* InitLuaState()
{
    ScriptLimits* limits = new ScriptLimits;
    limits->maxBytes = g_DefaultMemory;
    limits->instructions = limits->instructionsLeft = g_DefaultInstructions;
    limits->seconds = g_DefaultSeconds;
    limits->maxSceneObjects = g_DefaultSceneObjects;
    limits->maxSceneBytes = g_DefaultSceneBytes;
    lua_State* L = lua_newstate(Allocate, limits);
    if (!L) {
        delete limits;
        return nullptr;
    }
    const int top = lua_gettop(L);
    // The count hook sees interpreted code only; compiled traces would run
    // past the instruction bound.
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    lua_sethook(L, CountHook, LUA_MASKCOUNT, kHookInterval);
    OpenLibrary(L, luaopen_base, "");
    OpenLibrary(L, luaopen_table, LUA_TABLIBNAME);
    OpenLibrary(L, luaopen_string, LUA_STRLIBNAME);
    OpenLibrary(L, luaopen_math, LUA_MATHLIBNAME);
    // Nothing that reaches files, the process or raw bytecode.
    for (const char* name : {"dofile", "loadfile", "load", "loadstring", "require", "module", "newproxy"})
        ClearField(L, nullptr, name);
    for (const char* name : {"dump", "find", "match", "gmatch", "gsub"})
        ClearField(L, LUA_STRLIBNAME, name);
    // xpcall as scripts know it, but the message handler runs once the failed
    // call has unwound. LuaJIT runs it at the point of the error, which for a
    // bound that was hit is inside the count hook, where no hook looks: a
    // handler that looped there would never end. Without this form there is
    // no xpcall at all.
    {
        static const char kXpcall[] =
            "local pcall, type, error = pcall, type, error\n"
            "local function finish(handler, ok, ...)\n"
            "    if ok then return true, ... end\n"
            "    local handled, result = pcall(handler, (...))\n"
            "    if handled then return false, result end\n"
            "    return false, 'error in error handling'\n"
            "end\n"
            "return function(f, handler, ...)\n"
            "    if type(handler) ~= 'function' then\n"
            "        error(\"bad argument #2 to 'xpcall' (function expected, got \" .. type(handler) .. ')', 2)\n"
            "    end\n"
            "    return finish(handler, pcall(f, ...))\n"
            "end\n";
        ScriptEntry entry(L);
        if (LoadScriptText(L, kXpcall, sizeof(kXpcall) - 1, "=xpcall") == 0 && lua_pcall(L, 0, 1, 0) == 0)
            lua_setglobal(L, "xpcall");
        else
            ClearField(L, nullptr, "xpcall");
        lua_settop(L, top);
    }

    // Lua's generator from the C library's: x = r * 1.0384909e34 - FLT_MIN in
    // single precision spreads the 15-bit value over the float range.
    const float seed = static_cast<float>(rand()) * 1.0384909e34f - FLT_MIN;
    lua_getglobal(L, LUA_MATHLIBNAME);
    lua_getfield(L, -1, "randomseed");
    lua_remove(L, -2);
    lua_pushnumber(L, seed);
    lua_pcall(L, 1, 0, 0);
    lua_settop(L, top);

    // Taken before any script runs. The registry's free list is made now as
    // well, so that releasing a reference later never has to allocate.
    limits->mainThread = L;
    limits->frameInstructions = g_DefaultFrameInstructions;
    limits->frameSeconds = g_DefaultFrameSeconds;
    lua_getglobal(L, "coroutine");
    lua_getfield(L, -1, "create");
    limits->createRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getfield(L, -1, "resume");
    limits->resumeRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pop(L, 1);
    lua_pushcfunction(L, RunHostCall);
    limits->hostCallRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushboolean(L, 1);
    luaL_unref(L, LUA_REGISTRYINDEX, luaL_ref(L, LUA_REGISTRYINDEX));
    // Without a thread (none could be started) the time bound falls back to
    // the hook's own looks at the clock.
    try {
        limits->watchdog.reset(new Watchdog(L));
    } catch (const std::system_error&) {
        LogPrint("Units Error: no watchdog thread for the scripts' time bound.\n");
    }
    CheckStackSize(L, "InitLuaState", top);
    return L;
}

void CloseLuaState(lua_State* L)
{
    if (!L)
        return;
    ScriptLimits* limits = LimitsOf(L);
    // The script objects' finalisers still due run first, in a budgeted
    // entry like any other script code.
    Detail::FinishFinalizers(L);
    // Closing runs native finalisers only. The watchdog no longer touches
    // the state, which is being freed, but keeps its last resort over the
    // close as over any entry.
    if (limits->watchdog) {
        limits->watchdog->LeaveStateAlone();
        const int64_t now = Nanoseconds(Clock::now());
        const int64_t lastResort = now + LastResortNanoseconds(limits);
        limits->watchdog->Begin(now, static_cast<int>(limits->seconds * 1000), lastResort, lastResort);
    }
    lua_close(L);
    limits->watchdog.reset();
    Detail::ReportFinalizersAfterClose(limits->finalizers);
    Detail::DeleteFinalizers(limits->finalizers);
    delete limits;
}

CollectorScope::CollectorScope(lua_State* L) : m_pState(L)
{
    if (ScriptLimits* limits = OwnLimitsOf(L))
        ++limits->inCollector;
    else
        m_pState = nullptr;
}

CollectorScope::~CollectorScope()
{
    if (m_pState)
        --LimitsOf(m_pState)->inCollector;
}

Detail::ScriptFinalizers* Detail::FinalizersOf(lua_State* L)
{
    ScriptLimits* limits = OwnLimitsOf(L);
    return limits ? limits->finalizers : nullptr;
}

void Detail::SetFinalizers(lua_State* L, ScriptFinalizers* finalizers)
{
    ScriptLimits* limits = LimitsOf(L);
    if (limits->finalizers != finalizers)
        DeleteFinalizers(limits->finalizers);
    limits->finalizers = finalizers;
}

bool Detail::EntrySpent(lua_State* L)
{
    const ScriptLimits* limits = LimitsOf(L);
    return limits->everyInstruction || limits->overTime || limits->instructionsLeft == 0 ||
           Clock::now() > limits->deadline || (limits->watchdog && limits->watchdog->FiredOnCurrent());
}

lua_State* MainThreadOf(lua_State* L)
{
    return LimitsOf(L)->mainThread;
}

void PushCoroutineCreate(lua_State* L)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, LimitsOf(L)->createRef);
}

void PushCoroutineResume(lua_State* L)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, LimitsOf(L)->resumeRef);
}

int Detail::CallProtected(lua_State* L, HostCall& call, std::string* error)
{
    ScriptLimits* limits = LimitsOf(L);
    // Inside the collector's call of a host finaliser the hooks are off: no
    // script code may run, and any call into the state might run some.
    if (limits->inCollector > 0) {
        if (error)
            *error = "no script code may run inside the collector";
        return LUA_ERRRUN;
    }
    ScriptEntry entry(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, limits->hostCallRef);
    limits->pendingCall = &call;
    const int status = lua_pcall(L, 0, 0, 0);
    limits->pendingCall = nullptr;
    if (status != 0) {
        if (error)
            *error = LuaValueToString(L, -1);
        lua_pop(L, 1);
    }
    return status;
}

ScriptEntry::ScriptEntry(lua_State* L, bool frameWork) : m_pState(L)
{
    ScriptLimits* limits = LimitsOf(L);
    const Clock::time_point now = Clock::now();
    if (limits->entryDepth == 0 && frameWork && limits->inFrame) {
        if (!limits->frameSpent &&
            (limits->frameCounted >= limits->frameInstructions || now > limits->frameDeadline))
            limits->frameSpent = true;
        if (limits->frameSpent) {
            // Said once: scripts that keep at it must not fill the log (its
            // line limit would silence every later error).
            if (!limits->frameSpentSaid) {
                limits->frameSpentSaid = true;
                LogPrint("Units Error: the scripts used up the budget of a frame (%u instructions, %d ms); the rest "
                         "waits for the next frame.\n",
                         static_cast<unsigned>(limits->frameInstructions),
                         static_cast<int>(limits->frameSeconds * 1000));
            }
            ++limits->frameWorkRefused;
            m_pState = nullptr;
            return;
        }
        ++limits->frameWorkRun;
    }
    // A script looping around a host call that runs script text (a file, a
    // callback) does few instructions of its own between the hook's looks at
    // the clock: the time is looked at on the way in as well, and once past
    // it the nested script fails at its first instruction, and so does the
    // loop around it.
    if (limits->entryDepth > 0 && !limits->overTime && now > limits->deadline) {
        limits->overTime = true;
        limits->everyInstruction = true;
        lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
    }
    if (limits->entryDepth++ == 0) {
        limits->instructionsLeft = limits->instructions;
        limits->overTime = false;
        if (limits->everyInstruction) {
            limits->everyInstruction = false;
            lua_sethook(L, CountHook, LUA_MASKCOUNT, kHookInterval);
        }
        limits->deadline = now + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(limits->seconds));
        if (limits->watchdog)
            limits->watchdog->Begin(Nanoseconds(now), static_cast<int>(limits->seconds * 1000),
                                    Nanoseconds(limits->deadline), Nanoseconds(now) + LastResortNanoseconds(limits));
    }
}

ScriptEntry::~ScriptEntry()
{
    if (!m_pState)
        return;
    ScriptLimits* limits = LimitsOf(m_pState);
    if (--limits->entryDepth == 0) {
        if (limits->watchdog)
            limits->watchdog->End();
        limits->deadline = Clock::time_point::max();
        if (!limits->pendingRefs.empty() || !limits->pendingGlobals.empty()) {
            std::vector<int> refs;
            std::vector<std::string> globals;
            refs.swap(limits->pendingRefs);
            globals.swap(limits->pendingGlobals);
            ReleaseScriptReferences(limits->mainThread, refs, globals);
        }
    }
}

void ReleaseScriptReferences(lua_State* L, const std::vector<int>& refs, const std::vector<std::string>& globals)
{
    ScriptLimits* limits = LimitsOf(L);
    if (limits->entryDepth > 0 || limits->inCollector > 0) {
        limits->pendingRefs.insert(limits->pendingRefs.end(), refs.begin(), refs.end());
        limits->pendingGlobals.insert(limits->pendingGlobals.end(), globals.begin(), globals.end());
        return;
    }
    // The registry's free list exists from the start: releasing allocates
    // nothing and cannot fail.
    lua_State* main = limits->mainThread;
    for (int ref : refs)
        luaL_unref(main, LUA_REGISTRYINDEX, ref);
    if (!globals.empty())
        CallProtected(main, [&globals](lua_State* S) {
            for (const std::string& name : globals) {
                lua_pushnil(S);
                lua_setglobal(S, name.c_str());
            }
        });
}

ScriptFrame::ScriptFrame(lua_State* L) : m_pState(L)
{
    ScriptLimits* limits = LimitsOf(L);
    limits->inFrame = true;
    limits->frameSpent = false;
    limits->frameCounted = 0;
    limits->frameDeadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(limits->frameSeconds));
}

ScriptFrame::~ScriptFrame()
{
    LimitsOf(m_pState)->inFrame = false;
}

void GetFrameWorkCounts(lua_State* L, uint64_t& run, uint64_t& refused)
{
    const ScriptLimits* limits = LimitsOf(L);
    run = limits->frameWorkRun;
    refused = limits->frameWorkRefused;
}

void SetDefaultScriptFrameBudget(uint64_t instructions, double seconds)
{
    g_DefaultFrameInstructions = instructions;
    g_DefaultFrameSeconds = seconds;
}

void SetScriptFrameBudget(lua_State* L, uint64_t instructions, double seconds)
{
    ScriptLimits* limits = LimitsOf(L);
    limits->frameInstructions = instructions;
    limits->frameSeconds = seconds;
}

void SetDefaultScriptBudget(uint64_t instructions, double seconds)
{
    g_DefaultInstructions = std::max<uint64_t>(instructions, kHookInterval);
    g_DefaultSeconds = seconds;
}

void SetDefaultScriptMemory(size_t bytes)
{
    g_DefaultMemory = std::min(bytes, kMaxScriptMemory);
}

void SetDefaultSceneObjectBudget(size_t objects, size_t bytes)
{
    g_DefaultSceneObjects = std::min(objects, kMaxScriptSceneObjects);
    g_DefaultSceneBytes = std::min(bytes, kMaxScriptSceneBytes);
}

void SetScriptBudget(lua_State* L, uint64_t instructions, double seconds)
{
    ScriptLimits* limits = LimitsOf(L);
    limits->instructions = std::max<uint64_t>(instructions, kHookInterval);
    limits->seconds = seconds;
}

bool ReserveSceneObjects(lua_State* L, const void* scene, size_t count, size_t bytes, const std::string& what)
{
    if (!L)
        return true;
    ScriptLimits* limits = LimitsOf(L);
    ScriptLimits::Made& made = limits->made[scene ? scene : limits->unitsScene];
    if (count > limits->maxSceneObjects - std::min(made.objects, limits->maxSceneObjects) ||
        bytes > limits->maxSceneBytes - std::min(made.bytes, limits->maxSceneBytes)) {
        // Said once: a script that keeps trying must not fill the log.
        if (made.refused)
            return false;
        made.refused = true;
        LogPrint("Units Error: the scripts have made %u objects (%u KB) in this scene, the most they may; %s is "
                 "refused.\n",
                 static_cast<unsigned>(made.objects), static_cast<unsigned>(made.bytes >> 10), what.c_str());
        return false;
    }
    made.objects += count;
    made.bytes += bytes;
    return true;
}

size_t GetSceneObjectsMade(lua_State* L, const void* scene)
{
    const auto& made = LimitsOf(L)->made;
    auto it = made.find(scene);
    return it == made.end() ? 0 : it->second.objects;
}

std::string ShortName(const std::string& name)
{
    return name.size() <= 64 ? name : name.substr(0, 64) + "...";
}

void SetUnitsScene(lua_State* L, const void* scene)
{
    if (L)
        LimitsOf(L)->unitsScene = scene;
}

void ReleaseSceneBytes(lua_State* L, const void* scene, size_t bytes)
{
    if (!L)
        return;
    ScriptLimits* limits = LimitsOf(L);
    auto it = limits->made.find(scene ? scene : limits->unitsScene);
    if (it != limits->made.end())
        it->second.bytes -= std::min(bytes, it->second.bytes);
}

size_t GetSceneBytesMade(lua_State* L, const void* scene)
{
    const auto& made = LimitsOf(L)->made;
    auto it = made.find(scene);
    return it == made.end() ? 0 : it->second.bytes;
}

size_t GetScriptMemory(lua_State* L)
{
    return LimitsOf(L)->bytes;
}

int LoadScriptText(lua_State* L, const char* text, size_t length, const char* chunkName)
{
    return luaL_loadbufferx(L, text, length, chunkName, "t");
}

}  // namespace Units
