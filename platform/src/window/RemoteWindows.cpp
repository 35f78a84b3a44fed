// Windows of other processes: a listener per process on a sequenced-packet
// socket in the user's runtime folder, and the client calls that use it.
#include "window/RemoteWindows.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "win32/Win32Internal.h"
#include "window/WindowState.h"

namespace qfwindow {

namespace {

// Every request and reply starts with this word; Serve drops a request without it, and Exchange
// fails a reply without it.
const uint32_t kMagic = 0x4D574651;  // "QFWM"
// Bounds the high half of a remote handle in IsRemoteHandle and the pids accepted by Peers;
// (HWND)-1 has a high half of 0xFFFFFFFF, above this bound, so it is never taken as remote.
const uint32_t kMaxPid = 4194304;    // the kernel's largest pid_max
// Caps one list reply: each Entry pads to 784 bytes, so a full ListReply is 8 + 64 * 784 = 50184
// bytes, which is why it is allocated on the heap. A process's windows after the 64th are not
// reported.
const size_t kMaxEntries = 64;
// Both ends clamp a send's wait to this; the client's socket waits 500 ms more, so the listener's
// own timeout runs out first.
const UINT kMaxSendMs = 5000;

enum Kind : uint32_t { kList = 1, kInfo = 2, kPost = 3, kSend = 4 };

// Sent as raw bytes in one packet, so both ends must share this exact layout; hwnd carries only
// the handle's low 32 bits.
struct Request {
    uint32_t magic;
    uint32_t kind;
    uint64_t hwnd;  // the handle in the receiving process
    uint32_t msg;
    uint32_t timeoutMs;
    uint64_t wParam;
    int64_t lParam;
};

// The reply to kPost and kSend, checked by size (24 bytes) in Message.
struct Status {
    uint32_t magic;
    uint32_t ok;
    uint32_t error;
    uint32_t pad;
    int64_t result;
};

// Fixed-size text fields, terminated by CopyText when written and bounded by TextOf when read.
struct Entry {
    uint64_t hwnd;
    uint32_t visible;
    char className[256];
    char title[512];
};

// Sent cut down to count entries, not at full size.
struct ListReply {
    uint32_t magic;
    uint32_t count;
    Entry entries[kMaxEntries];
};

// Returns "" when there is no runtime folder or the check fails. The result of mkdir is ignored
// because the lstat check decides either way.
std::string Folder()
{
    std::string base = qfwin32::RuntimeFolder();
    if (base.empty())
        return "";
    std::string dir = base + "/quillfern-windows";
    mkdir(dir.c_str(), 0700);
    struct stat st {};
    // Only a real folder of this user that nobody else may enter.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077))
        return "";
    return dir;
}

// For pid 1234 this gives dir + "/1234.sock".
std::string SocketPath(const std::string& dir, pid_t pid) { return dir + "/" + std::to_string(pid) + ".sock"; }

// False when the path and its terminating NUL do not fit sun_path; the zeroed address also
// terminates it.
bool FillAddress(const std::string& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// SO_PEERCRED reports the connected peer's credentials; both the listener and the client refuse a
// peer with another uid.
bool PeerIsThisUser(int fd)
{
    ucred cred{};
    socklen_t len = sizeof(cred);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// For 1500 ms this sets 1 s and 500000 us. An expired recv fails with EAGAIN, which Exchange turns
// into ERROR_TIMEOUT.
void SetTimeouts(int fd, UINT ms)
{
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// Truncates to size - 1 bytes and always terminates, so size must be at least 1.
void CopyText(char* out, size_t size, const std::string& text)
{
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

// strnlen keeps an unterminated field from a peer from being read past its end.
std::string TextOf(const char* in, size_t size) { return std::string(in, strnlen(in, size)); }

// For pid 1234 (0x4D2) and local handle 0x10 this gives 0x000004D200000010; only the local
// handle's low 32 bits are kept.
HWND Compose(pid_t pid, uint64_t local)
{
    return reinterpret_cast<HWND>((static_cast<uint64_t>(pid) << 32) | (local & 0xFFFFFFFFu));
}

pid_t PidOf(HWND hwnd) { return static_cast<pid_t>(reinterpret_cast<uintptr_t>(hwnd) >> 32); }
uint64_t LocalOf(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd) & 0xFFFFFFFFu; }

// The parameters a message may carry to another process; false when it may
// not cross at all. Pointers are dropped where the message still makes sense
// without them.
bool Sanitize(UINT msg, WPARAM wParam, LPARAM& lParam)
{
    if (msg >= WM_USER)
        return true;  // private and registered messages carry integers by contract
    // Messages below WM_USER cross only when they are listed here or fall in the key or mouse
    // ranges.
    switch (msg) {
    case WM_SETTINGCHANGE:
        lParam = 0;  // the section name stays behind
        return true;
    case WM_POWERBROADCAST:
        // This form carries a pointer in lParam, so it is refused; other power events cross with
        // lParam cleared.
        if (wParam == PBT_POWERSETTINGCHANGE)
            return false;
        lParam = 0;
        return true;
    case WM_NULL:
    case WM_MOVE:
    case WM_SIZE:
    case WM_ACTIVATE:
    case WM_ENABLE:
    case WM_CLOSE:
    case WM_SHOWWINDOW:
    case WM_COMMAND:
    case WM_SYSCOMMAND:
    case WM_DISPLAYCHANGE:
    case WM_DWMCOMPOSITIONCHANGED:
        return true;
    default:
        return (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) || (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST);
    }
}

// ---- the listener of this process ----

class Listener {
public:
    // Runs at process exit for the static in TheListener; it stops the thread and removes the
    // socket file.
    ~Listener() { Stop(); }

    // Runs only once: m_started is set before any step that can fail, so a failed start is never
    // retried and the process stays unreachable.
    void Start()
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_started)
            return;
        m_started = true;
        std::string dir = Folder();
        if (dir.empty()) {
            Log("windows of other processes: no private runtime folder; this process cannot be reached");
            return;
        }
        m_path = SocketPath(dir, getpid());
        sockaddr_un addr;
        if (!FillAddress(m_path, addr)) {
            Log("windows of other processes: socket path too long (%s)", m_path.c_str());
            m_path.clear();
            return;
        }
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        // bind fails on an existing path, so the stale file is removed first.
        unlink(m_path.c_str());  // left behind by an earlier process with this pid
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 16) != 0) {
            Log("windows of other processes: cannot listen on %s (%s)", m_path.c_str(), strerror(errno));
            close(fd);
            m_path.clear();
            return;
        }
        m_fd = fd;
        // The thread starts only after m_fd is valid; Run reads m_fd without a lock.
        m_thread = std::thread([this] { Run(); });
    }

    // Does not take m_lock. The join waits for the next poll timeout (at most 100 ms) plus any
    // Serve still running, which a send can stretch to about 5 s.
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        if (!m_path.empty())
            unlink(m_path.c_str());
        m_path.clear();
    }

private:
    // Polls in 100 ms steps so m_stop is noticed, and serves one connection at a time on this
    // thread.
    void Run()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            // Keeps a client that connects and stays silent from holding the listener for more
            // than 500 ms.
            SetTimeouts(c, 500);
            if (PeerIsThisUser(c))
                Serve(c);
            close(c);
        }
    }

    // Handles one request per connection; on a bad request it returns without replying.
    static void Serve(int c)
    {
        Request rq{};
        if (recv(c, &rq, sizeof(rq), 0) != static_cast<ssize_t>(sizeof(rq)) || rq.magic != kMagic)
            return;
        // Only the low half is used: the client sends the local handle, never the composed one.
        HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(rq.hwnd & 0xFFFFFFFFu));
        // kInfo uses the list format filtered to one handle; an unknown handle gives count 0,
        // which QueryRemoteWindow reports as ERROR_INVALID_WINDOW_HANDLE.
        if (rq.kind == kList || rq.kind == kInfo) {
            auto reply = std::make_unique<ListReply>();
            reply->magic = kMagic;
            reply->count = 0;
            {
                auto& st = GetState();
                std::lock_guard<std::mutex> g(st.lock);
                for (auto& w : TopLevelLocked()) {
                    if (reply->count == kMaxEntries)
                        break;
                    if (rq.kind == kInfo && w->handle != hwnd)
                        continue;
                    Entry& e = reply->entries[reply->count++];
                    e.hwnd = reinterpret_cast<uintptr_t>(w->handle);
                    e.visible = w->visible ? 1 : 0;
                    CopyText(e.className, sizeof(e.className), w->cls ? w->cls->name : "");
                    CopyText(e.title, sizeof(e.title), w->text);
                }
            }
            // Three windows give 8 + 3 * 784 = 2360 bytes.
            size_t size = offsetof(ListReply, entries) + reply->count * sizeof(Entry);
            send(c, reply.get(), size, MSG_NOSIGNAL);
            return;
        }
        Status s{};
        s.magic = kMagic;
        LPARAM lParam = static_cast<LPARAM>(rq.lParam);
        WPARAM wParam = static_cast<WPARAM>(rq.wParam);
        bool known;
        {
            auto& st = GetState();
            std::lock_guard<std::mutex> g(st.lock);
            known = FindLocked(hwnd) != nullptr;
        }
        if (!known) {
            s.error = ERROR_INVALID_WINDOW_HANDLE;
        } else if (!Sanitize(rq.msg, wParam, lParam)) {
            s.error = ERROR_MESSAGE_SYNC_ONLY;
        } else if (rq.kind == kPost) {
            s.ok = PostToWindow(hwnd, rq.msg, wParam, lParam) ? 1 : 0;
            s.error = s.ok ? 0 : ERROR_INVALID_WINDOW_HANDLE;
        } else if (rq.kind == kSend) {
            DWORD_PTR r = 0;
            UINT ms = std::min<UINT>(rq.timeoutMs, kMaxSendMs);
            s.ok = SendMessageTimeoutA(hwnd, rq.msg, wParam, lParam, SMTO_NORMAL, ms, &r) ? 1 : 0;
            s.error = s.ok ? 0 : GetLastError();
            s.result = static_cast<int64_t>(r);
        } else {
            // An unknown kind gets no reply; the client's recv then sees the connection close and
            // reports ERROR_INVALID_WINDOW_HANDLE.
            return;
        }
        send(c, &s, sizeof(s), MSG_NOSIGNAL);
    }

    std::mutex m_lock;
    bool m_started = false;
    // Atomic because Stop writes it while Run reads it on the listener thread.
    std::atomic<bool> m_stop{false};
    int m_fd = -1;
    std::string m_path;
    std::thread m_thread;
};

Listener& TheListener()
{
    static Listener listener;
    return listener;
}

// ---- the client side ----

struct Peer {
    pid_t pid;
    time_t since;
};

// Accepts only names that are digits followed by exactly ".sock", such as "1234.sock". "0.sock",
// names without digits (strtoul gives 0), pids above kMaxPid, this process and non-sockets of
// other users are skipped. At most 256 peers are kept, newest modification time first and higher
// pid first on ties.
std::vector<Peer> Peers(const std::string& dir)
{
    std::vector<Peer> out;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return out;
    pid_t self = getpid();
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(e->d_name, &end, 10);
        if (!end || std::strcmp(end, ".sock") != 0 || pid == 0 || pid > kMaxPid || static_cast<pid_t>(pid) == self)
            continue;
        struct stat st {};
        if (lstat((dir + "/" + e->d_name).c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid())
            continue;
        out.push_back({static_cast<pid_t>(pid), st.st_mtime});
        if (out.size() >= 256)
            break;
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const Peer& a, const Peer& b) {
        return a.since != b.since ? a.since > b.since : a.pid > b.pid;
    });
    return out;
}

// One request and its reply. False (with the Win32 error set) when the peer
// cannot be reached; a socket whose process is gone is removed.
bool Exchange(pid_t pid, const Request& rq, void* reply, size_t replySize, size_t* got, UINT timeoutMs)
{
    std::string dir = Folder();
    sockaddr_un addr;
    if (dir.empty() || !FillAddress(SocketPath(dir, pid), addr)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        qfwin32::SetErrorFromErrno(errno);
        return false;
    }
    SetTimeouts(fd, timeoutMs);
    bool ok = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        // Signal 0 only probes: the socket file is removed only when nobody listens and no process
        // with that pid exists.
        if ((errno == ECONNREFUSED || errno == ENOENT) && kill(pid, 0) != 0 && errno == ESRCH)
            unlink(addr.sun_path);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    } else if (!PeerIsThisUser(fd)) {
        SetLastError(ERROR_ACCESS_DENIED);
    } else if (send(fd, &rq, sizeof(rq), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(rq))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    } else {
        ssize_t n = recv(fd, reply, replySize, 0);
        // At least magic plus the second word (count or ok) must arrive before the reply is
        // trusted.
        ok = n >= static_cast<ssize_t>(sizeof(uint32_t) * 2) && *static_cast<uint32_t*>(reply) == kMagic;
        if (ok)
            *got = static_cast<size_t>(n);
        else
            SetLastError(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
    }
    close(fd);
    return ok;
}

Request MakeRequest(uint32_t kind, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeoutMs)
{
    Request rq{};
    rq.magic = kMagic;
    rq.kind = kind;
    rq.hwnd = LocalOf(hwnd);
    rq.msg = msg;
    rq.timeoutMs = timeoutMs;
    rq.wParam = static_cast<uint64_t>(wParam);
    rq.lParam = static_cast<int64_t>(lParam);
    return rq;
}

void ReadEntries(pid_t pid, const ListReply& reply, size_t got, std::vector<RemoteWindow>& out)
{
    // For got = 2360: (2360 - 8) / 784 = 3. Taking the minimum with the claimed count and 64 keeps
    // a wrong count from reading past the bytes received.
    size_t fits = got < offsetof(ListReply, entries) ? 0 : (got - offsetof(ListReply, entries)) / sizeof(Entry);
    size_t count = std::min<size_t>({reply.count, fits, kMaxEntries});
    for (size_t i = 0; i < count; ++i) {
        const Entry& e = reply.entries[i];
        RemoteWindow w;
        w.handle = Compose(pid, e.hwnd);
        w.visible = e.visible != 0;
        w.className = TextOf(e.className, sizeof(e.className));
        w.title = TextOf(e.title, sizeof(e.title));
        out.push_back(std::move(w));
    }
}

// Sanitizes before connecting, so a refused message never reaches the peer. The cleared lParam is
// what is sent.
bool Message(uint32_t kind, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeoutMs, LRESULT* result)
{
    LPARAM l = lParam;
    if (!Sanitize(msg, wParam, l)) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return false;
    }
    Status s{};
    size_t got = 0;
    // A send with timeoutMs 10000 gets a 5500 ms socket timeout (5000 + 500); a post waits 1000
    // ms.
    UINT wait = kind == kSend ? std::min<UINT>(timeoutMs, kMaxSendMs) + 500 : 1000;
    if (!Exchange(PidOf(hwnd), MakeRequest(kind, hwnd, msg, wParam, l, timeoutMs), &s, sizeof(s), &got, wait))
        return false;
    // A short reply, or one with ok but error 0, still sets a nonzero error.
    if (got != sizeof(s) || !s.ok) {
        SetLastError(got == sizeof(s) && s.error ? s.error : ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (result)
        *result = static_cast<LRESULT>(s.result);
    return true;
}

} // namespace

// Handles of this process have a zero high half; this process's own pid is also excluded.
bool IsRemoteHandle(HWND hwnd)
{
    uint64_t high = reinterpret_cast<uintptr_t>(hwnd) >> 32;
    return high != 0 && high <= kMaxPid && static_cast<pid_t>(high) != getpid();
}

void EnsureWindowListener() { TheListener().Start(); }

// One reply buffer is reused for every peer; peers that fail the exchange are skipped without an
// error.
std::vector<RemoteWindow> ListRemoteWindows()
{
    std::vector<RemoteWindow> out;
    std::string dir = Folder();
    if (dir.empty())
        return out;
    auto reply = std::make_unique<ListReply>();
    for (const Peer& p : Peers(dir)) {
        size_t got = 0;
        if (Exchange(p.pid, MakeRequest(kList, nullptr, 0, 0, 0, 0), reply.get(), sizeof(ListReply), &got, 1000))
            ReadEntries(p.pid, *reply, got, out);
    }
    return out;
}

bool QueryRemoteWindow(HWND hwnd, RemoteWindow& out)
{
    if (!IsRemoteHandle(hwnd))
        return false;
    auto reply = std::make_unique<ListReply>();
    size_t got = 0;
    if (!Exchange(PidOf(hwnd), MakeRequest(kInfo, hwnd, 0, 0, 0, 0), reply.get(), sizeof(ListReply), &got, 1000))
        return false;
    std::vector<RemoteWindow> one;
    ReadEntries(PidOf(hwnd), *reply, got, one);
    // The peer answered but no longer has that window.
    if (one.empty()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    out = one.front();
    return true;
}

bool PostRemote(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return Message(kPost, hwnd, msg, wParam, lParam, 0, nullptr);
}

bool SendRemote(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeoutMs, LRESULT* result)
{
    return Message(kSend, hwnd, msg, wParam, lParam, timeoutMs, result);
}

// Each post opens its own connection, and failures are ignored.
void BroadcastRemote(UINT msg, WPARAM wParam, LPARAM lParam)
{
    for (const RemoteWindow& w : ListRemoteWindows())
        PostRemote(w.handle, msg, wParam, lParam);
}

// wParam is taken as 0, so WM_POWERBROADCAST counts as crossing even though its
// PBT_POWERSETTINGCHANGE form is refused when actually posted.
bool CrossesProcesses(UINT msg)
{
    LPARAM l = 0;
    return Sanitize(msg, 0, l);
}

} // namespace qfwindow
