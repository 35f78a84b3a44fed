#include "KernelObject.h"

#include <pthread.h>
#include <unordered_map>

namespace qfwin32 {

namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Multiples of 4 as on Windows, starting high enough to stay clear of the
    // pseudo handles and of small integers passed by mistake.
    uintptr_t next = 0x1000;
};

HandleTable* g_table = nullptr;
std::mutex* g_waitLock = nullptr;

// A fork while another thread (a registry watcher, a streaming thread) holds
// one of these locks would leave the child with a lock nobody releases; the
// locks are taken around fork, in the order the code nests them.
void LockForFork()
{
    g_waitLock->lock();
    g_table->mutex.lock();
}

void UnlockAfterFork()
{
    g_table->mutex.unlock();
    g_waitLock->unlock();
}

void CreateLocks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_waitLock = new std::mutex;
        g_table = new HandleTable; // never destroyed: handles may be closed from exit steps
        pthread_atfork(LockForFork, UnlockAfterFork, UnlockAfterFork);
    });
}

HandleTable& Table()
{
    CreateLocks();
    return *g_table;
}

} // namespace

std::mutex& WaitLock()
{
    CreateLocks();
    return *g_waitLock;
}

std::condition_variable& WaitCondition()
{
    static std::condition_variable* c = new std::condition_variable;
    return *c;
}

HANDLE AddHandle(std::shared_ptr<KernelObject> object)
{
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookUpHandle(HANDLE handle)
{
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle)
{
    std::shared_ptr<KernelObject> doomed;
    {
        HandleTable& t = Table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.objects.end())
            return false;
        doomed = std::move(it->second);
        t.objects.erase(it);
    }
    // The object dies here, outside the table's lock (its destructor may wait).
    return true;
}

} // namespace qfwin32

BOOL WINAPI CloseHandle(HANDLE hObject)
{
    if (!qfwin32::RemoveHandle(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
