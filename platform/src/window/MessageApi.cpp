// The per-thread message queues, sending, timers and registered messages.
#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "win32/Win32Hooks.h"
#include "window/HostWindow.h"
#include "window/KeyMap.h"
#include "window/RemoteWindows.h"
#include "window/WindowState.h"

using namespace qfwindow;

namespace {

// A filter handle of -1 matches only thread messages (hwnd null) in WindowMatchesLocked.
// GetMessageA does not check it as a window.
const HWND kThreadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

// Completes what other threads still wait for when a thread with a queue ends,
// so their SendMessageA calls return instead of waiting forever.
struct QueueOwner {
    // Stays 0 until the thread first reaches its queue through MyQueueLocked. For a thread that
    // never did, the destructor has nothing to clean up.
    DWORD threadId = 0;
    ~QueueOwner()
    {
        if (!threadId)
            return;
        auto& st = GetState();
        std::lock_guard<std::mutex> g(st.lock);
        auto it = st.queues.find(threadId);
        if (it == st.queues.end())
            return;
        // Every send still waiting on this queue is marked done, and its result is left unchanged.
        // WaitForResult in the sending thread then returns true on its next check.
        for (auto& s : it->second->sent)
            s->done = true;
        st.queues.erase(it);
        st.sentDone.notify_all();
    }
};
// thread_local, so each thread gets its own owner, and its destructor runs when that thread ends.
thread_local QueueOwner t_owner;

// The caller must hold st.lock. Recording the id here is what arms the cleanup in QueueOwner for
// this thread.
ThreadQueue& MyQueueLocked()
{
    DWORD tid = GetCurrentThreadId();
    t_owner.threadId = tid;
    return QueueLocked(tid);
}

// A range of 0..0 means no filter, so every message matches. Otherwise the bounds are inclusive:
// lo = hi = WM_TIMER matches only WM_TIMER.
bool InRange(UINT msg, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi); }

// Walks up from hwnd through the parent links. The guard allows at most one step more than there
// are windows, so a cycle in the parent links still ends, with false.
bool IsSelfOrDescendantLocked(HWND filter, HWND hwnd)
{
    auto& st = GetState();
    for (size_t guard = 0; hwnd && guard <= st.windows.size(); ++guard) {
        if (hwnd == filter)
            return true;
        auto w = FindLocked(hwnd);
        hwnd = w ? w->parent : nullptr;
    }
    return false;
}

// A null filter matches every message, thread messages included. Any other filter matches that
// window and its descendants.
bool WindowMatchesLocked(HWND filter, HWND hwnd)
{
    if (!filter)
        return true;
    if (filter == kThreadOnly)
        return hwnd == nullptr;
    return IsSelfOrDescendantLocked(filter, hwnd);
}

// If GetCursorPos fails, the point stays at 0,0.
POINT CursorNow()
{
    POINT p = {0, 0};
    GetCursorPos(&p);
    return p;
}

// Handles every message other threads have sent to this one.
void HandleSentMessages()
{
    auto& st = GetState();
    // Takes one message at a time under the lock. The lock is released before the procedure runs,
    // so the procedure can post or send in turn.
    for (;;) {
        std::shared_ptr<SentMessage> s;
        {
            std::lock_guard<std::mutex> g(st.lock);
            auto& q = MyQueueLocked();
            if (q.sent.empty())
                return;
            s = q.sent.front();
            q.sent.pop_front();
        }
        // Runs unlocked because the procedure may call back into these functions, which take
        // st.lock themselves.
        LRESULT r = CallProcedure(s->hwnd, s->message, s->wParam, s->lParam);
        std::lock_guard<std::mutex> g(st.lock);
        s->result = r;
        // notify_all wakes every waiting sender, and each one checks only its own done flag.
        s->done = true;
        st.sentDone.notify_all();
    }
}

// One retrieval attempt in the documented order. Under no lock on entry.
bool Retrieve(MSG* out, HWND filter, UINT lo, UINT hi, UINT remove)
{
    // Runs without the lock, in Windows' order: SDL events are pumped on the video thread, then a
    // pending signal close is delivered, then sent messages are handled. Only after that is a
    // queued message picked.
    if (IsVideoThread())
        PumpSdlEvents();
    DeliverSignalClose();
    HandleSentMessages();
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto& q = MyQueueLocked();
    // Posted messages are scanned oldest first, and the first one in range that also matches the
    // window filter is returned.
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!InRange(it->message, lo, hi) || !WindowMatchesLocked(filter, it->hwnd))
            continue;
        *out = *it;
        if (remove & PM_REMOVE)
            q.posted.erase(it);
        return true;
    }
    // WM_QUIT comes only after the matching posted messages. PM_NOREMOVE leaves the flag set, so a
    // later GetMessageA still sees it.
    if (q.quit) {
        *out = MSG{};
        out->message = WM_QUIT;
        out->wParam = static_cast<WPARAM>(q.quitCode);
        out->time = GetTickCount();
        if (remove & PM_REMOVE)
            q.quit = false;
        return true;
    }
    // Only windows owned by this thread take part. A window that needs paint is reported again on
    // every call until it is validated.
    if (InRange(WM_PAINT, lo, hi)) {
        for (auto& kv : st.windows) {
            const Window& w = *kv.second;
            if (w.destroyed || !w.needsPaint || w.threadId != q.threadId || !WindowMatchesLocked(filter, w.handle))
                continue;
            // WM_PAINT stays until the window is validated (BeginPaint or
            // DefWindowProcA), whatever the remove flag says.
            *out = MSG{};
            out->hwnd = w.handle;
            out->message = WM_PAINT;
            out->time = GetTickCount();
            return true;
        }
    }
    // Timers come last. PM_REMOVE sets the next due time from now, not from the old due time, so a
    // timer that has fallen behind by several periods gives one WM_TIMER, not a burst.
    if (InRange(WM_TIMER, lo, hi)) {
        uint64_t now = NowMs();
        for (auto& t : q.timers) {
            if (t.due > now || !WindowMatchesLocked(filter, t.hwnd))
                continue;
            *out = MSG{};
            out->hwnd = t.hwnd;
            out->message = WM_TIMER;
            out->wParam = t.id;
            out->lParam = reinterpret_cast<LPARAM>(t.proc);
            out->time = GetTickCount();
            if (remove & PM_REMOVE)
                t.due = now + t.elapse;
            return true;
        }
    }
    return false;
}

// Milliseconds until the earliest timer of this thread (capped).
uint64_t WaitBudgetLocked(ThreadQueue& q, uint64_t cap)
{
    uint64_t now = NowMs();
    uint64_t budget = cap;
    for (auto& t : q.timers)
        budget = std::min<uint64_t>(budget, t.due > now ? t.due - now : 0);
    return budget;
}

// The caller holds st.lock and takes the cursor position before locking. Notifying wake rouses
// GetMessageA or WaitMessage waiting on this queue.
bool PostToThreadLocked(ThreadQueue& q, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, POINT pt)
{
    MSG m{};
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = GetTickCount();
    m.pt = pt;
    q.posted.push_back(m);
    q.wake.notify_all();
    return true;
}

// Waits for a sent message's result while still serving messages sent to
// this thread, so two threads sending to each other do not lock up.
bool WaitForResult(const std::shared_ptr<SentMessage>& s, uint64_t timeoutMs)
{
    auto& st = GetState();
    // UINT64_MAX means wait forever and is kept as is, so adding it to NowMs cannot overflow.
    uint64_t end = timeoutMs == UINT64_MAX ? UINT64_MAX : NowMs() + timeoutMs;
    for (;;) {
        // Sends to this thread are served before each check. If the target thread is itself
        // sending to us while we wait on it, both calls still complete.
        HandleSentMessages();
        std::unique_lock<std::mutex> g(st.lock);
        if (s->done)
            return true;
        uint64_t now = NowMs();
        if (now >= end)
            return false;
        // Incoming sends notify the queue's wake, not sentDone, so the wait is capped at 10 ms to
        // go back round and serve them.
        st.sentDone.wait_for(g, std::chrono::milliseconds(std::min<uint64_t>(10, end - now)));
        if (s->done)
            return true;
    }
}

// Sends to one window: directly on its own thread, else through its queue.
bool SendOne(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool notify, uint64_t timeoutMs, LRESULT* result)
{
    auto& st = GetState();
    std::shared_ptr<SentMessage> s;
    {
        std::lock_guard<std::mutex> g(st.lock);
        auto w = FindLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        // Only a call to a window of another thread goes through that thread's queue. A window of
        // this thread has its procedure called directly below.
        if (w->threadId != GetCurrentThreadId()) {
            s = std::make_shared<SentMessage>();
            s->hwnd = hwnd;
            s->message = msg;
            s->wParam = wParam;
            s->lParam = lParam;
            s->notify = notify;
            auto& q = QueueLocked(w->threadId);
            q.sent.push_back(s);
            q.wake.notify_all();
        }
    }
    if (!s) {
        LRESULT r = CallProcedure(hwnd, msg, wParam, lParam);
        if (result)
            *result = r;
        return true;
    }
    // For a notify, the send returns at once with true, and nobody ever reads the queued message's
    // result.
    if (notify)
        return true;
    // On timeout, the message stays queued and the other thread may still run it later. Its result
    // is simply not read.
    if (!WaitForResult(s, timeoutMs)) {
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    if (result)
        *result = s->result;
    return true;
}

std::vector<HWND> BroadcastTargets()
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    std::vector<HWND> out;
    for (auto& w : TopLevelLocked())
        out.push_back(w->handle);
    return out;
}

} // namespace

namespace qfwindow {

// Returns false for an unknown handle and sets no error. The cursor position is taken before
// locking.
bool PostToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    POINT pt = CursorNow();
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindLocked(hwnd);
    if (!w)
        return false;
    return PostToThreadLocked(QueueLocked(w->threadId), hwnd, msg, wParam, lParam, pt);
}

// The procedure pointer is read under the lock and called after the lock is released. A window
// that is unknown or has no procedure gives 0.
LRESULT CallProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc = nullptr;
    {
        auto& st = GetState();
        std::lock_guard<std::mutex> g(st.lock);
        auto w = FindLocked(hwnd);
        if (w)
            proc = w->proc;
    }
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

} // namespace qfwindow

BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg) ? TRUE : FALSE;
}

BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    auto& st = GetState();
    // A real window filter is checked once, up front. A null filter and the thread-only handle are
    // accepted without a check.
    if (hWnd && hWnd != kThreadOnly) {
        std::lock_guard<std::mutex> g(st.lock);
        if (!FindLocked(hWnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
    }
    for (;;) {
        if (Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, PM_REMOVE))
            return lpMsg->message == WM_QUIT ? FALSE : TRUE;
        std::unique_lock<std::mutex> g(st.lock);
        auto& q = MyQueueLocked();
        // Something may arrive between Retrieve releasing the lock and this one taking it. In that
        // case the loop retries at once instead of sleeping.
        if (!q.posted.empty() || !q.sent.empty() || q.quit)
            continue;
        // SDL has no way to wake this wait, so the thread that reads its
        // events looks again every few milliseconds.
        uint64_t budget = WaitBudgetLocked(q, IsVideoThread() ? 5 : 1000);
        // A budget of 0 means a timer is due, so the loop goes straight back to Retrieve.
        if (budget)
            q.wake.wait_for(g, std::chrono::milliseconds(budget));
    }
}

BOOL WINAPI WaitMessage(void)
{
    auto& st = GetState();
    std::unique_lock<std::mutex> g(st.lock);
    auto& q = MyQueueLocked();
    uint64_t budget = WaitBudgetLocked(q, IsVideoThread() ? 5 : 1000);
    // Returns at once when anything is pending or a timer is due. Otherwise it sleeps until woken
    // or until the budget runs out, and returns TRUE in either case.
    if (q.posted.empty() && q.sent.empty() && !q.quit && budget)
        q.wake.wait_for(g, std::chrono::milliseconds(budget));
    return TRUE;
}

BOOL WINAPI TranslateMessage(const MSG* lpMsg)
{
    if (!lpMsg || (lpMsg->message != WM_KEYDOWN && lpMsg->message != WM_SYSKEYDOWN))
        return FALSE;
    // The high bit of GetKeyState means the key is down, and the low bit means the key's toggle,
    // caps lock here, is on.
    bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    bool caps = (GetKeyState(VK_CAPITAL) & 1) != 0;
    int ch = CharacterOfKey(static_cast<int>(lpMsg->wParam), shift, control, caps);
    if (ch <= 0)
        return FALSE;
    // A character from a WM_SYSKEYDOWN becomes WM_SYSCHAR, and one from a WM_KEYDOWN becomes
    // WM_CHAR.
    UINT charMsg = lpMsg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto& q = MyQueueLocked();
    MSG m = *lpMsg;
    m.message = charMsg;
    m.wParam = static_cast<WPARAM>(ch);
    // The character comes next, before anything posted after the key.
    q.posted.push_front(m);
    return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG* lpMsg)
{
    if (!lpMsg)
        return 0;
    // For a timer with a callback, the procedure pointer travels in lParam, as Retrieve put it
    // there. The callback is called with the tick count, and the window procedure is not called.
    if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
        proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
        return 0;
    }
    if (!lpMsg->hwnd)
        return 0;
    {
        auto& st = GetState();
        std::lock_guard<std::mutex> g(st.lock);
        auto w = FindLocked(lpMsg->hwnd);
        // Only the thread that owns a window may dispatch its messages.
        if (!w || w->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    }
    return CallProcedure(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    // The broadcast goes to local top-level windows, and to other processes only for messages
    // CrossesProcesses accepts. It reports TRUE whatever the single posts gave.
    if (hWnd == HWND_BROADCAST) {
        for (HWND h : BroadcastTargets())
            PostToWindow(h, Msg, wParam, lParam);
        if (CrossesProcesses(Msg))
            BroadcastRemote(Msg, wParam, lParam);
        return TRUE;
    }
    // A null window posts a thread message to the calling thread.
    if (!hWnd)
        return PostThreadMessageA(GetCurrentThreadId(), Msg, wParam, lParam);
    if (IsRemoteHandle(hWnd))
        return PostRemote(hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
    if (!PostToWindow(hWnd, Msg, wParam, lParam)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    POINT pt = CursorNow();
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    if (idThread == GetCurrentThreadId()) {
        // The calling thread's queue is reached through MyQueueLocked, which also arms its cleanup
        // at thread exit.
        MyQueueLocked();
    } else if (!st.queues.count(idThread)) {
        // As on Windows: a thread that never asked for messages has no queue.
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return PostToThreadLocked(QueueLocked(idThread), nullptr, Msg, wParam, lParam, pt) ? TRUE : FALSE;
}

VOID WINAPI PostQuitMessage(int nExitCode)
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    auto& q = MyQueueLocked();
    q.quit = true;
    q.quitCode = nExitCode;
    q.wake.notify_all();
}

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    // Broadcast sends wait without limit for each window in turn, and their results are dropped,
    // so the call returns 0.
    if (hWnd == HWND_BROADCAST) {
        for (HWND h : BroadcastTargets())
            SendOne(h, Msg, wParam, lParam, false, UINT64_MAX, nullptr);
        return 0;
    }
    LRESULT r = 0;
    if (IsRemoteHandle(hWnd)) {
        // Another process may hang: the wait is bounded there.
        SendRemote(hWnd, Msg, wParam, lParam, 5000, &r);
        return r;
    }
    // If the send fails, r stays 0, which is returned.
    SendOne(hWnd, Msg, wParam, lParam, false, UINT64_MAX, &r);
    return r;
}

LRESULT WINAPI SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT, UINT uTimeout,
                                   PDWORD_PTR lpdwResult)
{
    if (hWnd == HWND_BROADCAST) {
        // Each window gets the whole timeout separately. The broadcast returns TRUE whatever the
        // single sends gave.
        for (HWND h : BroadcastTargets())
            SendOne(h, Msg, wParam, lParam, false, uTimeout, nullptr);
        return TRUE;
    }
    LRESULT r = 0;
    if (IsRemoteHandle(hWnd)) {
        if (!SendRemote(hWnd, Msg, wParam, lParam, uTimeout, &r))
            return 0;
        if (lpdwResult)
            *lpdwResult = static_cast<DWORD_PTR>(r);
        return TRUE;
    }
    if (!SendOne(hWnd, Msg, wParam, lParam, false, uTimeout, &r))
        return 0;
    if (lpdwResult)
        *lpdwResult = static_cast<DWORD_PTR>(r);
    return TRUE;
}

BOOL WINAPI SendNotifyMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (hWnd == HWND_BROADCAST) {
        // Local windows get non-waiting sends, and other processes get posts, only for messages
        // CrossesProcesses accepts.
        for (HWND h : BroadcastTargets())
            SendOne(h, Msg, wParam, lParam, true, 0, nullptr);
        if (CrossesProcesses(Msg))
            BroadcastRemote(Msg, wParam, lParam);
        return TRUE;
    }
    if (IsRemoteHandle(hWnd))  // nobody waits for the result, so a post does
        return PostRemote(hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
    return SendOne(hWnd, Msg, wParam, lParam, true, 0, nullptr) ? TRUE : FALSE;
}

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    // The interval is clamped to the Windows limits, so a value of 0 becomes USER_TIMER_MINIMUM.
    uElapse = std::min<UINT>(std::max<UINT>(uElapse, USER_TIMER_MINIMUM), USER_TIMER_MAXIMUM);
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    ThreadQueue* q;
    UINT_PTR id = nIDEvent;
    // A window timer keeps the caller's id and lives on the queue of the window's thread.
    if (hWnd) {
        auto w = FindLocked(hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        q = &QueueLocked(w->threadId);
    } else {
        q = &MyQueueLocked();
        // A thread timer whose id this thread already uses is reset. For any other thread timer,
        // the caller's id is replaced by a fresh one.
        bool known = false;
        for (auto& t : q->timers)
            known = known || (!t.hwnd && t.id == nIDEvent);
        if (!known) {
            // A new thread timer: an id that no timer of the process uses.
            bool clash;
            // Tries ids from the process-wide counter, skipping 0 and any id held by a thread
            // timer on any queue.
            do {
                id = st.nextThreadTimer++;
                clash = false;
                for (auto& kv : st.queues)
                    for (auto& t : kv.second->timers)
                        clash = clash || (!t.hwnd && t.id == id);
            } while (clash || id == 0);
        }
    }
    Timer t;
    t.hwnd = hWnd;
    t.id = id;
    t.elapse = uElapse;
    t.proc = lpTimerFunc;
    t.due = NowMs() + uElapse;
    // The same window and id replace the existing timer, which restarts its period from now.
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const Timer& x) { return x.hwnd == hWnd && x.id == id; });
    if (it != q->timers.end())
        *it = t;
    else
        q->timers.push_back(t);
    // Wakes a waiting GetMessageA, so its next budget includes the new due time.
    q->wake.notify_all();
    // A window timer with id 0 still needs a non-zero (success) result.
    return id ? id : 1;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    auto& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    // All queues are searched, because a window timer lives on its window's thread queue, not the
    // caller's.
    for (auto& kv : st.queues) {
        auto& timers = kv.second->timers;
        auto it = std::find_if(timers.begin(), timers.end(),
                               [&](const Timer& x) { return x.hwnd == hWnd && x.id == uIDEvent; });
        if (it != timers.end()) {
            timers.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

UINT WINAPI RegisterWindowMessageA(LPCSTR lpString)
{
    if (!lpString || !*lpString) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Only ASCII a-z are upper-cased, so "MyMsg" and "MYMSG" get the same id.
    std::string key;
    for (const char* p = lpString; *p; ++p)
        key += (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 32) : *p;
    // FNV-1a of the folded name: the same id in every process.
    uint32_t h = 2166136261u;
    for (unsigned char c : key)
        h = (h ^ c) * 16777619u;
    // Static, so a name keeps its id for the life of the process, and asking again returns the
    // same id.
    static std::mutex lock;
    static std::unordered_map<std::string, UINT> byName;
    static std::unordered_map<UINT, std::string> byId;
    std::lock_guard<std::mutex> g(lock);
    auto it = byName.find(key);
    if (it != byName.end())
        return it->second;
    // Two names on one id within this process would mix their messages up:
    // the later name moves on to the next free id.
    UINT id = 0xC000 + (h % 0x4000);
    for (UINT tries = 0; tries < 0x4000 && byId.count(id); ++tries)
        id = 0xC000 + ((id - 0xC000 + 1) % 0x4000);
    // All 0x4000 ids are in use, so there is none left to give.
    if (byId.count(id)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    byName[key] = id;
    byId[id] = key;
    return id;
}
