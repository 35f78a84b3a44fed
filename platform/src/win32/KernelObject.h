// Handles of the Win32 base: every object behind a HANDLE (files, folder
// listings, threads, events, mutexes) derives from KernelObject and lives in
// one handle table. Handle values are never reused within a run, so a stale
// handle is refused instead of reaching another object.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace qfwin32 {

class KernelObject {
public:
    virtual ~KernelObject() = default;

    // Waiting. All calls below are made with WaitLock() held.
    virtual bool Waitable() const { return false; }
    // Signalled now, without changing anything.
    virtual bool IsSignaled(DWORD threadId) { (void)threadId; return false; }
    // Signalled: consume the signal (auto-reset event, mutex ownership) and return true.
    virtual bool TryAcquire(DWORD threadId) { return IsSignaled(threadId); }
    // The state can change without a notification in this process (another
    // process shares it), so waiters poll.
    virtual bool NeedsPolling() const { return false; }
};

// A device opened by name ("\\.\LCD"); the calls that take its handle
// look at the name.
class DeviceObject : public KernelObject {
public:
    explicit DeviceObject(const char* name) : m_name(name) {}
    const char* Name() const { return m_name; }

private:
    const char* m_name;
};

// The lock and condition that guard every waitable object of this process;
// whoever changes a waitable state notifies WaitCondition() under WaitLock().
std::mutex& WaitLock();
std::condition_variable& WaitCondition();

HANDLE AddHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookUpHandle(HANDLE handle);
template <class T> std::shared_ptr<T> LookUp(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(LookUpHandle(handle));
}
// Sets an event object (as SetEvent); false when it is no event.
bool SignalEvent(const std::shared_ptr<KernelObject>& object);

// Removes the handle; false when it was not a handle of this table.
bool RemoveHandle(HANDLE handle);

} // namespace qfwin32
