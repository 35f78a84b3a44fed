/*
 * Checks this program's Win32 threading and synchronization calls on a POSIX system: threads with
 * exit codes, auto- and manual-reset events, recursive critical sections, the interlocked
 * operations, and named mutexes and events shared between processes. The cross-process cases fork
 * the test process. Results come back through the child's exit status or a pipe, and each failing
 * step in a child gives its own exit code. Object names carry the process id, so concurrent test
 * runs never share a name.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

namespace {

std::string UniqueName(const char* what)
{
    // Appending the pid keeps the names of concurrent runs apart; forked children use the names
    // the parent already built, so both sides agree.
    return std::string("qf-test ") + what + " " + std::to_string(getpid());
}

// Each thread adds 1000 to the shared counter and exits with 7, which the test reads back through
// GetExitCodeThread.
DWORD WINAPI CountTo(LPVOID param)
{
    auto* counter = static_cast<LONG*>(param);
    for (int i = 0; i < 1000; ++i)
        InterlockedIncrement(counter);
    return 7;
}

// Runs body in a child process; its exit status is the result.
int InChild(const std::function<int()>& body)
{
    pid_t pid = fork();
    // _exit skips atexit handlers and static destructors in the forked copy; only the low 8 bits
    // of body's result reach the parent.
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal reports 99, which no body here returns, so the caller's check for
    // 0 fails.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

} // namespace

TEST(Threads, RunWaitAndReportTheirExitCode)
{
    LONG counter = 0;
    HANDLE threads[4];
    DWORD ids[4];
    for (int i = 0; i < 4; ++i) {
        threads[i] = CreateThread(nullptr, 0, CountTo, &counter, 0, &ids[i]);
        ASSERT_NE(nullptr, threads[i]);
        EXPECT_NE(GetCurrentThreadId(), ids[i]);
    }
    // TRUE waits for all four threads, and 10000 ms bounds a hang. Only once all have finished is
    // the counter exactly 4 × 1000 = 4000, which needs InterlockedIncrement to be atomic.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(4, threads, TRUE, 10000));
    EXPECT_EQ(4000, counter);
    for (HANDLE t : threads) {
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(t, &code));
        EXPECT_EQ(7u, code);
        EXPECT_TRUE(CloseHandle(t));
    }
    // After CloseHandle the handle names nothing, so even a zero-timeout wait fails rather than
    // reporting the finished thread as signalled.
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(threads[0], 0));
}

TEST(Threads, EventsAndCriticalSections)
{
    // Auto-reset (FALSE) and initially signalled (TRUE): the first wait succeeds and resets it, so
    // the second times out.
    HANDLE autoEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(autoEvent, 0));
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(autoEvent, 0)); // consumed
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetEvent(manual);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0)); // stays set
    ResetEvent(manual);
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(manual, 10));
    HANDLE both[2] = {autoEvent, manual};
    SetEvent(manual);
    // autoEvent was consumed above and only manual is set, so waiting for any returns
    // WAIT_OBJECT_0 + 1, the index of manual in both.
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, FALSE, 0));
    CloseHandle(autoEvent);
    CloseHandle(manual);

    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs)); // recursive, as on Windows
    // Two leaves balance the two entries; with only one, the section would still be owned at
    // DeleteCriticalSection.
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);

    LONG v = 5;
    // Each call returns the value before the change except InterlockedDecrement: 5 matches the
    // comparand so v becomes 9; exchange stores 1 and returns 9; adding 2 returns 1 and leaves 3;
    // decrement returns the new value 2.
    EXPECT_EQ(5, InterlockedCompareExchange(&v, 9, 5));
    EXPECT_EQ(9, InterlockedExchange(&v, 1));
    EXPECT_EQ(1, InterlockedExchangeAdd(&v, 2));
    EXPECT_EQ(2, InterlockedDecrement(&v));
}

// The wallpaper hand-over: a second process finds the named mutex taken,
// signals the named event, and gets the mutex once the first releases it.
TEST(NamedObjects, MutexAndEventWorkAcrossProcesses)
{
    const std::string mutexName = UniqueName("mutex"), eventName = UniqueName("event");
    // bInitialOwner TRUE: the parent owns the mutex from the start, and ERROR_SUCCESS shows the
    // name was new.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, mutexName.c_str());
    ASSERT_NE(nullptr, mutex);
    EXPECT_EQ((DWORD)ERROR_SUCCESS, GetLastError());
    HANDLE quit = CreateEventA(nullptr, FALSE, FALSE, eventName.c_str());
    ASSERT_NE(nullptr, quit);

    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    // The child reaches both objects only by their names, as a second program would.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipeFds[0]);
        HANDLE m = CreateMutexA(nullptr, TRUE, mutexName.c_str());
        // Each failed step exits with its own code, so the parent's WEXITSTATUS check names the
        // step that went wrong.
        if (!m || GetLastError() != ERROR_ALREADY_EXISTS)
            _exit(1);
        // The parent still owns the mutex, so a short wait must time out.
        if (WaitForSingleObject(m, 20) != WAIT_TIMEOUT)
            _exit(2);
        HANDLE e = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName.c_str());
        if (!e)
            _exit(3);
        DWORD rc;
        // Keeps signalling until the mutex is won. The auto-reset event holds at most one signal
        // until the parent's wait consumes it, so repeated sets are harmless.
        do {
            SetEvent(e);
            rc = WaitForSingleObject(m, 100);
        } while (rc == WAIT_TIMEOUT);
        if (rc != WAIT_OBJECT_0)
            _exit(4);
        // The pipe byte tells the parent that the child owned the mutex; it is written before the
        // child releases it.
        char done = 'x';
        if (write(pipeFds[1], &done, 1) != 1)
            _exit(5);
        ReleaseMutex(m);
        _exit(0);
    }
    close(pipeFds[1]);
    // Returns once the child has signalled; the child is then waiting on the mutex.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(quit, 10000));
    EXPECT_TRUE(ReleaseMutex(mutex));
    // The first release gave up the only ownership, so a second one fails with ERROR_NOT_OWNER.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ((DWORD)ERROR_NOT_OWNER, GetLastError());
    char got = 0;
    // Blocks until the child writes, that is, until it has acquired the mutex the parent released.
    EXPECT_EQ(1, read(pipeFds[0], &got, 1));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    CloseHandle(quit);
    CloseHandle(mutex);

    // Once every handle is closed, the name is free again.
    EXPECT_EQ(0, InChild([&] { return OpenMutexA(SYNCHRONIZE, FALSE, mutexName.c_str()) == nullptr ? 0 : 1; }));
    // A fresh child creates the mutex by name and gets ERROR_SUCCESS, which shows a new object
    // rather than the old one reopened.
    EXPECT_EQ(0, InChild([&] {
        HANDLE m = CreateMutexA(nullptr, TRUE, mutexName.c_str());
        return m && GetLastError() == ERROR_SUCCESS ? 0 : 1;
    }));
}

TEST(NamedObjects, ASecondHandleInTheSameProcessSharesTheObject)
{
    const std::string name = UniqueName("same");
    HANDLE a = CreateMutexA(nullptr, TRUE, name.c_str());
    HANDLE b = CreateMutexA(nullptr, TRUE, name.c_str());
    EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
    // Held by this thread already (through a), so b's wait succeeds recursively.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(b, 0));
    // Only a's creation and b's wait count as acquisitions; the second create does not add one. So
    // exactly two releases succeed, through either handle, and the third fails.
    EXPECT_TRUE(ReleaseMutex(a));
    EXPECT_TRUE(ReleaseMutex(b));
    EXPECT_FALSE(ReleaseMutex(a));
    CloseHandle(a);
    CloseHandle(b);
}
