// Events and mutexes, unnamed (this process) and named (shared with other
// processes of the user through files in the runtime folder).
//
// A named object NAME of kind K uses these files, RuntimeFolder()/quillfern-K-<NAME escaped>:
//   .guard  held exclusively while a process checks or changes the object's existence;
//   .ref    every process with a handle holds a shared lock: if an exclusive
//           try-lock succeeds, nobody else has the object (it "does not exist");
//   .own    (mutex) locked exclusively by the owning process;
//   .set    (event) exists while the event is set; .kind holds "manual" or "auto".
// Locks die with their process, so a crashed owner never leaves a name stuck.
#include "KernelObject.h"
#include "Win32Internal.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qfwin32;

namespace {

std::string EscapeName(const std::string& name)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.') {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void LockFile(int fd, int op)
{
    while (flock(fd, op) != 0 && errno == EINTR) {
    }
}

// One process's hold on a name. existedBefore tells whether any other handle
// (in another process) held the name when this one was taken.
class NamedPresence {
public:
    NamedPresence(const std::string& base) : m_base(base) {}
    ~NamedPresence()
    {
        if (m_refFd < 0)
            return;
        int guard = OpenGuard();
        bool last = flock(m_refFd, LOCK_EX | LOCK_NB) == 0;
        if (last && m_cleanup)
            m_cleanup(m_base);
        close(m_refFd);
        if (guard >= 0)
            close(guard);
    }

    // Takes the name. mustExist: fail (false) when nobody holds it (Open*).
    // onCreate runs under the guard when this process is the first holder.
    bool Acquire(bool mustExist, bool& existedBefore, const std::function<void(const std::string&)>& onCreate)
    {
        if (m_base.empty()) // no private runtime folder
            return false;
        int guard = OpenGuard();
        if (guard < 0)
            return false;
        int ref = open((m_base + ".ref").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (ref < 0) {
            close(guard);
            return false;
        }
        bool alone = flock(ref, LOCK_EX | LOCK_NB) == 0;
        existedBefore = !alone;
        if (alone && mustExist) {
            close(ref);
            close(guard);
            return false;
        }
        if (alone && onCreate)
            onCreate(m_base);
        LockFile(ref, LOCK_SH);
        m_refFd = ref;
        close(guard);
        return true;
    }

    void SetCleanup(std::function<void(const std::string&)> cleanup) { m_cleanup = std::move(cleanup); }
    const std::string& Base() const { return m_base; }

private:
    int OpenGuard()
    {
        int guard = open((m_base + ".guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (guard >= 0)
            LockFile(guard, LOCK_EX);
        return guard;
    }

    std::string m_base;
    int m_refFd = -1;
    std::function<void(const std::string&)> m_cleanup;
};

class EventObject : public KernelObject {
public:
    EventObject(bool manual, bool state) : m_manual(manual), m_state(state) {}
    bool Waitable() const override { return true; }
    bool NeedsPolling() const override { return m_presence != nullptr; }

    bool IsSignaled(DWORD) override
    {
        if (!m_presence)
            return m_state;
        struct stat st {};
        return stat(SetFile().c_str(), &st) == 0;
    }

    bool TryAcquire(DWORD) override
    {
        if (!m_presence) {
            bool was = m_state;
            if (!m_manual)
                m_state = false;
            return was;
        }
        if (m_manual)
            return IsSignaled(0);
        // Only one process's unlink succeeds: it takes the signal.
        return unlink(SetFile().c_str()) == 0;
    }

    void Set()
    {
        if (!m_presence) {
            m_state = true;
            return;
        }
        int fd = open(SetFile().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }

    void Reset()
    {
        if (!m_presence)
            m_state = false;
        else
            unlink(SetFile().c_str());
    }

    std::unique_ptr<NamedPresence> m_presence;
    bool m_manual;

private:
    std::string SetFile() const { return m_presence->Base() + ".set"; }
    bool m_state;
};

class MutexObject : public KernelObject {
public:
    ~MutexObject() override
    {
        if (m_ownFd >= 0)
            close(m_ownFd);
    }
    bool Waitable() const override { return true; }
    bool NeedsPolling() const override { return m_presence != nullptr; }

    bool IsSignaled(DWORD tid) override
    {
        if (m_owner == tid && m_count > 0)
            return true;
        if (m_count > 0)
            return false;
        if (m_ownFd < 0)
            return true;
        if (flock(m_ownFd, LOCK_EX | LOCK_NB) != 0)
            return false;
        flock(m_ownFd, LOCK_UN);
        return true;
    }

    bool TryAcquire(DWORD tid) override
    {
        if (m_count > 0) {
            if (m_owner != tid)
                return false;
            ++m_count;
            return true;
        }
        if (m_ownFd >= 0 && flock(m_ownFd, LOCK_EX | LOCK_NB) != 0)
            return false;
        m_owner = tid;
        m_count = 1;
        return true;
    }

    bool Release(DWORD tid)
    {
        if (m_count == 0 || m_owner != tid)
            return false;
        if (--m_count == 0) {
            m_owner = 0;
            if (m_ownFd >= 0)
                flock(m_ownFd, LOCK_UN);
        }
        return true;
    }

    std::unique_ptr<NamedPresence> m_presence;
    int m_ownFd = -1;

private:
    DWORD m_owner = 0;
    unsigned m_count = 0;
};

// Named objects of this process, so that a second handle to a name reaches
// the same object (and its in-process ownership).
std::map<std::string, std::weak_ptr<KernelObject>>& NamedObjects()
{
    static auto* m = new std::map<std::string, std::weak_ptr<KernelObject>>;
    // A forked child is another process: the parent's objects (copied with its
    // memory) are not its own and must not answer for the names. They are
    // dropped without destruction, which would release the parent's locks.
    static pid_t owner = getpid();
    if (owner != getpid()) {
        owner = getpid();
        m = new std::map<std::string, std::weak_ptr<KernelObject>>;
    }
    return *m;
}

std::string BaseFor(const char* kind, const std::string& name)
{
    std::string folder = RuntimeFolder();
    if (folder.empty())
        return std::string();
    return folder + "/quillfern-" + kind + "-" + EscapeName(name);
}

void CleanUpEvent(const std::string& base)
{
    unlink((base + ".set").c_str());
    unlink((base + ".kind").c_str());
}

std::shared_ptr<EventObject> MakeNamedEvent(const std::string& name, bool manual, bool initial, bool mustExist,
                                            bool& existed)
{
    auto ev = std::make_shared<EventObject>(manual, initial);
    ev->m_presence.reset(new NamedPresence(BaseFor("event", name)));
    bool ok = ev->m_presence->Acquire(mustExist, existed, [&](const std::string& base) {
        // First holder: a fresh object, whatever an earlier run left behind.
        CleanUpEvent(base);
        int fd = open((base + ".kind").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const char* kind = manual ? "manual" : "auto";
            ssize_t ignored = write(fd, kind, std::strlen(kind));
            (void)ignored;
            close(fd);
        }
        if (initial) {
            fd = open((base + ".set").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0)
                close(fd);
        }
    });
    if (!ok) {
        ev->m_presence.reset();
        return nullptr;
    }
    ev->m_presence->SetCleanup(CleanUpEvent);
    if (existed) {
        // The creator decided the kind.
        char buf[16] = {};
        int fd = open((ev->m_presence->Base() + ".kind").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ssize_t n = read(fd, buf, sizeof(buf) - 1);
            close(fd);
            if (n > 0)
                ev->m_manual = std::strncmp(buf, "manual", 6) == 0;
        }
    }
    return ev;
}

std::shared_ptr<MutexObject> MakeNamedMutex(const std::string& name, bool mustExist, bool& existed)
{
    auto m = std::make_shared<MutexObject>();
    std::string base = BaseFor("mutex", name);
    m->m_presence.reset(new NamedPresence(base));
    if (!m->m_presence->Acquire(mustExist, existed, nullptr)) {
        m->m_presence.reset();
        return nullptr;
    }
    m->m_ownFd = open((base + ".own").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m->m_ownFd < 0)
        return nullptr;
    return m;
}

void NotifyWaiters() { WaitCondition().notify_all(); }

} // namespace

namespace qfwin32 {
bool SignalEvent(const std::shared_ptr<KernelObject>& object)
{
    auto ev = std::dynamic_pointer_cast<EventObject>(object);
    if (!ev)
        return false;
    {
        std::lock_guard<std::mutex> lock(WaitLock());
        ev->Set();
    }
    NotifyWaiters();
    return true;
}
} // namespace qfwin32

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName)
{
    if (!lpName || !*lpName) {
        SetLastError(ERROR_SUCCESS);
        return AddHandle(std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE));
    }
    std::lock_guard<std::mutex> lock(WaitLock());
    std::string key = std::string("event:") + lpName;
    if (auto existing = NamedObjects()[key].lock()) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return AddHandle(existing);
    }
    if (NamedObjects().count(std::string("mutex:") + lpName) && NamedObjects()[std::string("mutex:") + lpName].lock()) {
        SetLastError(ERROR_INVALID_HANDLE); // the name belongs to an object of another kind
        return nullptr;
    }
    bool existed = false;
    auto ev = MakeNamedEvent(lpName, bManualReset != FALSE, bInitialState != FALSE, false, existed);
    if (!ev) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    NamedObjects()[key] = ev;
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return AddHandle(ev);
}

HANDLE WINAPI OpenEventA(DWORD, BOOL, LPCSTR lpName)
{
    if (!lpName || !*lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(WaitLock());
    std::string key = std::string("event:") + lpName;
    if (auto existing = NamedObjects()[key].lock())
        return AddHandle(existing);
    bool existed = false;
    auto ev = MakeNamedEvent(lpName, false, false, true, existed);
    if (!ev) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    NamedObjects()[key] = ev;
    return AddHandle(ev);
}

BOOL WINAPI SetEvent(HANDLE hEvent)
{
    if (!SignalEvent(LookUpHandle(hEvent))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent)
{
    auto ev = LookUp<EventObject>(hEvent);
    if (!ev) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(WaitLock());
    ev->Reset();
    return TRUE;
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName)
{
    const DWORD tid = GetCurrentThreadId();
    if (!lpName || !*lpName) {
        auto m = std::make_shared<MutexObject>();
        if (bInitialOwner)
            m->TryAcquire(tid);
        SetLastError(ERROR_SUCCESS);
        return AddHandle(m);
    }
    std::lock_guard<std::mutex> lock(WaitLock());
    std::string key = std::string("mutex:") + lpName;
    if (auto existing = NamedObjects()[key].lock()) {
        // As on Windows, an existing mutex is opened without taking ownership.
        SetLastError(ERROR_ALREADY_EXISTS);
        return AddHandle(existing);
    }
    bool existed = false;
    auto m = MakeNamedMutex(lpName, false, existed);
    if (!m) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (bInitialOwner && !existed)
        m->TryAcquire(tid);
    NamedObjects()[key] = m;
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return AddHandle(m);
}

HANDLE WINAPI OpenMutexA(DWORD, BOOL, LPCSTR lpName)
{
    if (!lpName || !*lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(WaitLock());
    std::string key = std::string("mutex:") + lpName;
    if (auto existing = NamedObjects()[key].lock())
        return AddHandle(existing);
    bool existed = false;
    auto m = MakeNamedMutex(lpName, true, existed);
    if (!m) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    NamedObjects()[key] = m;
    return AddHandle(m);
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex)
{
    auto m = LookUp<MutexObject>(hMutex);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    bool ok;
    {
        std::lock_guard<std::mutex> lock(WaitLock());
        ok = m->Release(GetCurrentThreadId());
    }
    if (!ok) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    NotifyWaiters();
    return TRUE;
}
