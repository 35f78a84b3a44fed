// WinINet's HTTP requests on libcurl. Handles are numbers into one table, so
// a stale handle is refused; requests of asynchronous internet handles run on
// one worker thread, in order, and end with the status callback.
#include <curl/curl.h>
#include <wininet.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Limit on jobs waiting for the worker. Queue refuses a job once 64 are waiting, and
// HttpSendRequestA then reports ERROR_NOT_ENOUGH_MEMORY.
const size_t kMaxWaiting = 64;
const long kConnectSeconds = 10;
const long kTotalSeconds = 30;
// Largest request body, 1 MiB. HttpSendRequestA refuses a larger bodyLength with
// ERROR_INVALID_PARAMETER before copying anything.
const size_t kMaxBody = 1u << 20;

// The virtual destructor makes Handle polymorphic, so Find's dynamic_pointer_cast can tell the
// kinds apart. A connection handle passed where a request is expected yields nullptr.
struct Handle {
    virtual ~Handle() = default;
};

struct Internet : Handle {
    std::string agent;
    bool async = false;
    // Atomic because the worker thread reads it in Complete while the caller may swap it through
    // InternetSetStatusCallback.
    std::atomic<INTERNET_STATUS_CALLBACK> callback{nullptr};
    // Set by InternetCloseHandle. Perform checks it before starting, and Progress polls it during
    // the transfer.
    std::atomic<bool> closed{false};
};

struct Connection : Handle {
    // Shared ownership keeps the Internet object alive after its handle is closed and erased from
    // the table, for as long as a connection or queued job refers to it.
    std::shared_ptr<Internet> internet;
    std::string host;
    INTERNET_PORT port = 0;
};

struct Request : Handle {
    std::shared_ptr<Connection> connection;
    std::string verb, object, referrer;
    DWORD flags = 0;
    DWORD_PTR context = 0;
};

// One send's own copy of headers and body. handle is the request's HINTERNET value, handed back to
// the status callback.
struct Job {
    HINTERNET handle;
    std::shared_ptr<Request> request;
    std::string headers, body;
};

std::mutex g_TableLock;
std::map<uintptr_t, std::shared_ptr<Handle>> g_Table;
// Only ever counts up, so an id erased by InternetCloseHandle is not given out again. A stale
// handle therefore finds nothing in Find.
uintptr_t g_NextHandle = 0x1000;

HINTERNET Add(std::shared_ptr<Handle> h)
{
    std::lock_guard<std::mutex> lock(g_TableLock);
    const uintptr_t id = g_NextHandle++;
    g_Table[id] = std::move(h);
    return reinterpret_cast<HINTERNET>(id);
}

// Returns nullptr for an unknown id or the wrong kind. The returned shared_ptr keeps the object
// alive after the lock is released, even if the handle is closed meanwhile.
template <class T>
std::shared_ptr<T> Find(HINTERNET h)
{
    std::lock_guard<std::mutex> lock(g_TableLock);
    auto it = g_Table.find(reinterpret_cast<uintptr_t>(h));
    return it == g_Table.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
}

// Host names and request paths go into a URL: anything that could change
// what the URL names is refused.
bool SafeUrlPart(const std::string& text, const char* forbidden)
{
    // Refuses control bytes, space, DEL and any listed character. A NUL byte is caught by the
    // first test, before strchr, which would otherwise match the terminator. For example, "host/x"
    // checked against "/?#@\\" fails at '/'.
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || std::strchr(forbidden, c))
            return false;
    return true;
}

// Unlisted curl results become ERROR_INTERNET_CONNECTION_ABORTED.
DWORD ErrorOf(CURLcode code)
{
    switch (code) {
    case CURLE_OK: return ERROR_SUCCESS;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    default: return ERROR_INTERNET_CONNECTION_ABORTED;
    }
}

// Reads the response body and drops it. Returning the full byte count tells curl the write
// succeeded; any other count would abort the transfer.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

struct Abort {
    const std::atomic<bool>* closed;
    const std::atomic<bool>* stopping;
};

// A nonzero return makes curl stop with CURLE_ABORTED_BY_CALLBACK, which ErrorOf turns into
// ERROR_INTERNET_OPERATION_CANCELLED.
int Progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const Abort* a = static_cast<const Abort*>(data);
    return (a->closed->load() || a->stopping->load()) ? 1 : 0;
}

// Set only by the Worker destructor. After that, Queue refuses jobs and Perform and Progress
// cancel them.
std::atomic<bool> g_Stopping{false};

DWORD Perform(const Job& job)
{
    const Request& r = *job.request;
    const Connection& c = *r.connection;
    // Checked before any curl work, so a request on a closed internet handle ends cancelled
    // without connecting.
    if (r.connection->internet->closed || g_Stopping)
        return ERROR_INTERNET_OPERATION_CANCELLED;
    CURL* curl = curl_easy_init();
    if (!curl)
        return ERROR_NOT_ENOUGH_MEMORY;
    const bool secure = (r.flags & INTERNET_FLAG_SECURE) != 0;
    // Port 0 means the scheme's default. With INTERNET_FLAG_SECURE that is 443, otherwise 80.
    const INTERNET_PORT port = c.port ? c.port : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    std::string url = std::string(secure ? "https://" : "http://") + c.host + ":" + std::to_string(port);
    url += (r.object.empty() || r.object[0] != '/') ? "/" + r.object : r.object;
    curl_slist* headers = nullptr;
    size_t from = 0;
    // Splits the header block on '\n', trims a trailing '\r' and skips empty lines. For example,
    // "A: 1\r\nB: 2\r\n" gives two entries.
    while (from < job.headers.size()) {
        size_t end = job.headers.find('\n', from);
        if (end == std::string::npos)
            end = job.headers.size();
        std::string line = job.headers.substr(from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            headers = curl_slist_append(headers, line.c_str());
        from = end + 1;
    }
    // Lives on this stack frame. Progress only runs inside curl_easy_perform below, while abort is
    // still valid.
    Abort abort = {&r.connection->internet->closed, &g_Stopping};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for its timeouts, since transfers may run on the worker
    // thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTotalSeconds);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    // curl calls the progress function only when NOPROGRESS is 0, so this enables the cancellation
    // checks.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abort);
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!r.connection->internet->agent.empty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, r.connection->internet->agent.c_str());
    if (!r.referrer.empty())
        curl_easy_setopt(curl, CURLOPT_REFERER, r.referrer.c_str());
    // POST sends the body with an explicit size. Other verbs besides GET are sent as a custom
    // request and carry no body.
    if (r.verb == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(job.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, job.body.c_str());
    } else if (r.verb != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.verb.c_str());
    }
    const CURLcode result = curl_easy_perform(curl);
    // Freed only after the transfer, because curl uses the list during curl_easy_perform.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return ErrorOf(result);
}

// With no callback set, the result is dropped. dwResult is TRUE only on success, and dwError
// carries the code.
void Complete(const Job& job, DWORD error)
{
    INTERNET_STATUS_CALLBACK cb = job.request->connection->internet->callback.load();
    if (!cb)
        return;
    INTERNET_ASYNC_RESULT result = {error == ERROR_SUCCESS ? static_cast<DWORD_PTR>(TRUE) : 0, error};
    cb(job.handle, job.request->context, INTERNET_STATUS_REQUEST_COMPLETE, &result, sizeof(result));
}

// The worker of asynchronous requests. At the end of the process it ends
// the transfer in progress and reports every request still waiting as
// cancelled, so each request's owner hears of it once.
class Worker {
public:
    // A thread that is not joinable means no job was ever queued, so there is nothing to stop. Run
    // keeps taking jobs after g_Stopping is set. Perform cancels each one without connecting, and
    // the thread returns once the queue is empty.
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (!m_Thread.joinable())
                return;
            g_Stopping = true;
        }
        m_Wake.notify_all();
        m_Thread.join();
    }
    // Starts the thread on the first job, under the lock, so only one thread is made. Returns
    // false once stopping or when 64 jobs are already waiting.
    bool Queue(Job job)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (g_Stopping || m_Jobs.size() >= kMaxWaiting)
            return false;
        if (!m_Thread.joinable())
            m_Thread = std::thread([this] { Run(); });
        m_Jobs.push_back(std::move(job));
        m_Wake.notify_one();
        return true;
    }

private:
    void Run()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_Lock);
                m_Wake.wait(lock, [this] { return g_Stopping || !m_Jobs.empty(); });
                // The queue can only be empty here after g_Stopping was set.
                if (m_Jobs.empty())
                    return;
                job = std::move(m_Jobs.front());
                m_Jobs.pop_front();
            }
            // Runs outside the lock, so Queue is not blocked for the length of a transfer. The
            // callback is called on this thread.
            Complete(job, Perform(job));
        }
    }
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::deque<Job> m_Jobs;
    std::thread m_Thread;
};

Worker& TheWorker()
{
    static Worker worker;
    return worker;
}

}  // namespace

HINTERNET WINAPI InternetOpenA(LPCSTR agent, DWORD, LPCSTR, LPCSTR, DWORD flags)
{
    static std::once_flag once;
    // call_once makes curl_global_init run exactly once, even when the first opens race.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto h = std::make_shared<Internet>();
    h->agent = agent ? agent : "";
    h->async = (flags & INTERNET_FLAG_ASYNC) != 0;
    // The worker exists before the first request, so it outlives every
    // caller's static objects.
    if (h->async)
        TheWorker();
    return Add(h);
}

// Returns the previous callback. An unknown handle gives (INTERNET_STATUS_CALLBACK)-1 with
// ERROR_INVALID_HANDLE.
INTERNET_STATUS_CALLBACK WINAPI InternetSetStatusCallback(HINTERNET internet, INTERNET_STATUS_CALLBACK callback)
{
    auto h = Find<Internet>(internet);
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return reinterpret_cast<INTERNET_STATUS_CALLBACK>(-1);
    }
    return h->callback.exchange(callback);
}

HINTERNET WINAPI InternetConnectA(HINTERNET internet, LPCSTR server, INTERNET_PORT port, LPCSTR, LPCSTR, DWORD service,
                                  DWORD, DWORD_PTR)
{
    auto h = Find<Internet>(internet);
    // Only the HTTP service is accepted. A valid handle with another service reports an incorrect
    // handle type.
    if (!h || service != INTERNET_SERVICE_HTTP) {
        SetLastError(h ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto c = std::make_shared<Connection>();
    c->internet = h;
    c->host = server && *server ? server : "localhost";
    c->port = port;
    // The host is limited to 255 bytes and may not contain characters that would begin a path,
    // query, fragment or user part. For example, "a@b" is refused.
    if (c->host.size() > 255 || !SafeUrlPart(c->host, "/?#@\\")) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    return Add(c);
}

HINTERNET WINAPI HttpOpenRequestA(HINTERNET connect, LPCSTR verb, LPCSTR object, LPCSTR, LPCSTR referrer, LPCSTR*,
                                  DWORD flags, DWORD_PTR context)
{
    auto c = Find<Connection>(connect);
    if (!c) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto r = std::make_shared<Request>();
    r->connection = c;
    // A null or empty verb means GET.
    r->verb = verb && *verb ? verb : "GET";
    r->object = object ? object : "";
    r->referrer = referrer ? referrer : "";
    r->flags = flags;
    r->context = context;
    // The object is limited to 2048 bytes. '?' is allowed so query strings pass, while '#' and
    // '\\' are refused. Verb and referrer are checked only for blanks and control bytes.
    if (r->object.size() > 2048 || !SafeUrlPart(r->object, "#\\") || !SafeUrlPart(r->verb, "") ||
        !SafeUrlPart(r->referrer, "")) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    return Add(r);
}

BOOL WINAPI HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID body, DWORD bodyLength)
{
    auto r = Find<Request>(request);
    if (!r) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (bodyLength > kMaxBody) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Job job;
    job.handle = request;
    job.request = r;
    if (headers)
        job.headers = headersLength == static_cast<DWORD>(-1) ? std::string(headers) : std::string(headers, headersLength);
    if (body && bodyLength)
        job.body.assign(static_cast<const char*>(body), bodyLength);
    // A synchronous request runs on the caller's thread. Its code is set as the last error even on
    // success.
    if (!r->connection->internet->async) {
        const DWORD error = Perform(job);
        SetLastError(error);
        return error == ERROR_SUCCESS;
    }
    if (!TheWorker().Queue(std::move(job))) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // An asynchronous send always returns FALSE with ERROR_IO_PENDING. The result arrives through
    // INTERNET_STATUS_REQUEST_COMPLETE.
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL WINAPI InternetCloseHandle(HINTERNET handle)
{
    std::shared_ptr<Handle> h;
    {
        // Erasing the entry makes the handle stale at once. The object itself lives on while jobs
        // or child handles hold it. Only closing an internet handle stops its transfers.
        std::lock_guard<std::mutex> lock(g_TableLock);
        auto it = g_Table.find(reinterpret_cast<uintptr_t>(handle));
        if (it == g_Table.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        h = it->second;
        g_Table.erase(it);
    }
    // Closing the internet handle ends the requests made through it.
    if (auto internet = std::dynamic_pointer_cast<Internet>(h))
        internet->closed = true;
    return TRUE;
}
