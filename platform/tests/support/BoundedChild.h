// Runs a piece of a test in a forked child under a time limit, an address
// space limit and a small stack, so that a hang, an exhaustion or a runaway
// recursion ends the child and fails the test instead of taking the test
// program (or the machine) with it.
//
// Under AddressSanitizer the address space limit is left out: the sanitizer
// reserves terabytes of shadow memory up front, and any limit would fail its
// own allocations. There the test relies on the bound the code keeps; the
// time limit and the stack still apply.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define QF_BOUNDED_CHILD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QF_BOUNDED_CHILD_ASAN 1
#endif
#endif

namespace bounded_child {

struct Limits {
    unsigned seconds = 20;
    // Address space the child may add to what the test program has mapped.
    size_t extraBytes = size_t(512) << 20;
    // The stack of the thread that runs the body; a recursion a few thousand
    // levels deep overflows it.
    size_t stackBytes = size_t(4) << 20;
};

struct Outcome {
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    bool Passed() const { return exited && exitCode == 0; }
    std::string Describe() const {
        if (exited) return "exited with " + std::to_string(exitCode);
        return std::string("killed by signal ") + std::to_string(signal) +
               (signal == SIGALRM ? " (time limit)" : signal == SIGSEGV ? " (stack or memory fault)" : "");
    }
};

inline size_t MappedBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long pages = 0;
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
    return size_t(pages) * size_t(sysconf(_SC_PAGESIZE));
}

namespace detail {

struct Job {
    std::function<bool()>* body;
    bool ok;
};

inline void* RunJob(void* argument) {
    Job* job = static_cast<Job*>(argument);
    job->ok = (*job->body)();
    return nullptr;
}

}  // namespace detail

// The body returns true when its checks held. The child ends with _exit, so
// nothing of the test program's state is torn down twice.
inline Outcome Run(std::function<bool()> body, const Limits& limits = Limits()) {
    std::fflush(nullptr);
    pid_t pid = fork();
    Outcome outcome;
    if (pid < 0) return outcome;
    if (pid == 0) {
        alarm(limits.seconds);
#ifndef QF_BOUNDED_CHILD_ASAN
        rlimit space;
        space.rlim_cur = space.rlim_max = MappedBytes() + limits.extraBytes;
        setrlimit(RLIMIT_AS, &space);
#endif
        detail::Job job{&body, false};
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, limits.stackBytes);
        pthread_t thread;
        if (pthread_create(&thread, &attributes, detail::RunJob, &job) != 0) _exit(3);
        pthread_join(thread, nullptr);
        std::fflush(nullptr);
        _exit(job.ok ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

}  // namespace bounded_child
