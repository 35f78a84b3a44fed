// Threads, waits and critical sections.
#include "KernelObject.h"
#include "Win32Internal.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <limits.h>
#include <new>
#include <pthread.h>
#include <vector>

using namespace qfwin32;

namespace {

// Kernel object behind a thread handle. ThreadMain sets done and exitCode under WaitLock once the
// routine returns, and IsSignaled reports done, so waits on the handle finish then; priority is
// only stored and read back.
class ThreadObject : public KernelObject {
public:
    bool Waitable() const override { return true; }
    bool IsSignaled(DWORD) override { return done; }
    bool done = false; // under WaitLock
    DWORD exitCode = STILL_ACTIVE;
    int priority = THREAD_PRIORITY_NORMAL;
};

// Handoff from CreateThread to the new thread, allocated with new. ThreadMain takes ownership, or
// CreateThread deletes it if the thread never starts; the promise carries the new thread's id
// back.
struct StartBlock {
    std::shared_ptr<ThreadObject> object;
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    std::promise<DWORD> started;
};

void* ThreadMain(void* arg)
{
    std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(arg));
    // self keeps the object alive until the result is stored, even if every handle was closed
    // meanwhile.
    std::shared_ptr<ThreadObject> self = block->object;
    LPTHREAD_START_ROUTINE routine = block->routine;
    LPVOID parameter = block->parameter;
    // set_value comes before the routine runs, so CreateThread returns as soon as the id is known
    // rather than when the routine ends.
    block->started.set_value(GetCurrentThreadId());
    // The block is freed before the routine runs, so it does not live as long as the thread.
    block.reset();
    DWORD code = routine(parameter);
    {
        std::lock_guard<std::mutex> lock(WaitLock());
        self->exitCode = code;
        self->done = true;
    }
    // Notified after the lock is released; every waiter wakes and rechecks its objects.
    WaitCondition().notify_all();
    return nullptr;
}

// QfStorage holds a recursive_mutex built in place by InitializeCriticalSection, so the owning
// thread may enter again; each Enter needs a matching Leave.
std::recursive_mutex* MutexOf(LPCRITICAL_SECTION cs) { return reinterpret_cast<std::recursive_mutex*>(cs->QfStorage); }

// The build fails if the critical section's storage cannot hold the mutex or the mutex needs
// alignment above 16.
static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::QfStorage), "critical section storage");
static_assert(alignof(std::recursive_mutex) <= 16, "critical section alignment");

} // namespace

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    // Suspended creation is refused here, and the security attributes are ignored.
    if (!lpStartAddress || (dwCreationFlags & CREATE_SUSPENDED)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>();
    auto* block = new StartBlock{object, lpStartAddress, lpParameter, {}};
    std::future<DWORD> started = block->started.get_future();

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Detached: nothing joins the thread, and its end is seen only through done.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (dwStackSize)
        pthread_attr_setstacksize(&attr, std::max<size_t>(dwStackSize, PTHREAD_STACK_MIN));
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, ThreadMain, block);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // ThreadMain never ran, so the block is still owned here.
        delete block;
        SetErrorFromErrno(rc);
        return nullptr;
    }
    // Blocks until the new thread has reported its id; the handle is added only after that.
    DWORD tid = started.get();
    if (lpThreadId)
        *lpThreadId = tid;
    return AddHandle(object);
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    auto t = LookUp<ThreadObject>(hThread);
    if (!t || !lpExitCode) {
        // An unknown handle is reported ahead of a null output pointer.
        SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Read under the lock so done and exitCode are seen as the pair ThreadMain wrote.
    std::lock_guard<std::mutex> lock(WaitLock());
    *lpExitCode = t->done ? t->exitCode : STILL_ACTIVE;
    return TRUE;
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority)
{
    // The current-thread pseudo-handle is accepted and nothing is stored.
    if (hThread == GetCurrentThread())
        return TRUE;
    auto t = LookUp<ThreadObject>(hThread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    t->priority = nPriority;
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread)
{
    if (hThread == GetCurrentThread())
        return THREAD_PRIORITY_NORMAL;
    auto t = LookUp<ThreadObject>(hThread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0x7fffffff; // THREAD_PRIORITY_ERROR_RETURN
    }
    return t->priority;
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Every handle is resolved before waiting and one bad entry fails the whole call; the held
    // shared_ptrs keep the objects alive through the wait even if their handles are closed.
    std::vector<std::shared_ptr<KernelObject>> objects;
    bool polling = false;
    for (DWORD i = 0; i < nCount; ++i) {
        auto o = LookUpHandle(lpHandles[i]);
        if (!o || !o->Waitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        polling = polling || o->NeedsPolling();
        objects.push_back(std::move(o));
    }
    const DWORD tid = GetCurrentThreadId();
    using Clock = std::chrono::steady_clock;
    const bool forever = dwMilliseconds == INFINITE;
    // The deadline is fixed once, so wakeups that change nothing do not extend the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : dwMilliseconds);
    std::unique_lock<std::mutex> lock(WaitLock());
    for (;;) {
        // Wait-all acquires only when every object is signaled in the same pass under the lock.
        if (bWaitAll) {
            bool all = true;
            for (auto& o : objects)
                all = all && o->IsSignaled(tid);
            if (all) {
                for (auto& o : objects)
                    o->TryAcquire(tid);
                return WAIT_OBJECT_0;
            }
        } else {
            // Wait-any takes the first ready object in array order; if only the second is ready
            // the result is WAIT_OBJECT_0 + 1.
            for (DWORD i = 0; i < nCount; ++i)
                if (objects[i]->TryAcquire(tid))
                    return WAIT_OBJECT_0 + i;
        }
        Clock::time_point now = Clock::now();
        // A timeout of zero makes one pass and then returns WAIT_TIMEOUT.
        if (!forever && now >= deadline)
            return WAIT_TIMEOUT;
        // Objects shared with other processes change without telling us.
        Clock::time_point until = forever ? now + std::chrono::hours(1) : deadline;
        // With any polling object the sleep is cut to 2 ms slices; otherwise INFINITE sleeps in
        // hour-long slices between notifications.
        if (polling)
            until = std::min(until, now + std::chrono::milliseconds(2));
        WaitCondition().wait_until(lock, until);
    }
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    // A single wait is wait-any over one handle, so success is WAIT_OBJECT_0.
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

// Builds the mutex in caller-owned storage; this must precede any other call on cs.
VOID WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) { new (cs->QfStorage) std::recursive_mutex(); }

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD)
{
    // The spin count is ignored.
    InitializeCriticalSection(cs);
    return TRUE;
}

// Runs only the destructor; the storage stays the caller's, and the section needs initializing
// again before reuse.
VOID WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) { MutexOf(cs)->~recursive_mutex(); }
VOID WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) { MutexOf(cs)->lock(); }
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return MutexOf(cs)->try_lock() ? TRUE : FALSE; }
VOID WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) { MutexOf(cs)->unlock(); }
