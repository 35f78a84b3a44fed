/*
 * Holds the logging helper, the process-wide window state and the lookups over it. Every function
 * named with Locked expects the caller to already hold State::lock, while SdlWindowOf takes that
 * lock itself and can be called from outside. Windows marked destroyed stay in the map but are
 * skipped by every window lookup here, so callers see them as gone. Lists of windows come back
 * sorted by creation order, newest first.
 */
#include "window/WindowState.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "window/WindowHooks.h"

namespace qfwindow {

void Log(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::fputs("window: ", stderr);
    std::vfprintf(stderr, fmt, args);
    std::fputc('\n', stderr);
    va_end(args);
}

State& GetState()
{
    // Never destroyed: windows may be queried from static destructors.
    static State* s = new State;
    return *s;
}

// The map is keyed by the handle's numeric value, so a handle that was never issued simply misses.
std::shared_ptr<Window> FindLocked(HWND hwnd)
{
    auto& st = GetState();
    auto it = st.windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == st.windows.end() || it->second->destroyed)
        return nullptr;
    return it->second;
}

ThreadQueue& QueueLocked(DWORD threadId)
{
    // operator[] inserts an empty pointer for a thread seen for the first time, and that pointer
    // is filled just below. The returned reference points into a heap object held by the map, so
    // it does not move when other queues are added.
    auto& q = GetState().queues[threadId];
    if (!q) {
        q = std::make_shared<ThreadQueue>();
        q->threadId = threadId;
    }
    return *q;
}

std::shared_ptr<Window> FindBySdlIdLocked(uint32_t sdlId)
{
    // A linear scan over all windows. The sdl check keeps windows that have no SDL window from
    // matching an id of 0.
    for (auto& kv : GetState().windows)
        if (kv.second->sdl && kv.second->sdlId == sdlId && !kv.second->destroyed)
            return kv.second;
    return nullptr;
}

std::vector<std::shared_ptr<Window>> TopLevelLocked()
{
    std::vector<std::shared_ptr<Window>> out;
    for (auto& kv : GetState().windows)
        if (!kv.second->destroyed && !kv.second->parent && !kv.second->messageOnly)
            out.push_back(kv.second);
    // Descending order: windows made with orders 1, 3 and 2 come back as 3, 2, 1.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->order > b->order; });
    return out;
}

std::vector<std::shared_ptr<Window>> ChildrenLocked(HWND parent)
{
    std::vector<std::shared_ptr<Window>> out;
    for (auto& kv : GetState().windows)
        if (!kv.second->destroyed && kv.second->parent == parent)
            out.push_back(kv.second);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->order > b->order; });
    return out;
}

POINT ClientOriginLocked(const Window& w)
{
    // The window's own offset is added to each ancestor's left and top. For example, a child at
    // (5, 5) inside a top-level window at screen (100, 50) gives (105, 55). The walk stops at the
    // first destroyed or unknown ancestor.
    POINT p = {w.rect.left, w.rect.top};
    // Bounded by the number of windows: a parent chain cannot loop, but a
    // guard costs nothing.
    HWND parent = w.parent;
    for (size_t guard = 0; parent && guard < GetState().windows.size(); ++guard) {
        auto pw = FindLocked(parent);
        if (!pw)
            break;
        p.x += pw->rect.left;
        p.y += pw->rect.top;
        parent = pw->parent;
    }
    return p;
}

uint64_t NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // A monotonic clock in milliseconds, so changing the wall clock cannot shift Timer::due.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

SDL_Window* SdlWindowOf(HWND hwnd)
{
    auto& st = GetState();
    // std::mutex is not recursive, so a caller that already holds the lock must use FindLocked
    // instead.
    std::lock_guard<std::mutex> g(st.lock);
    auto w = FindLocked(hwnd);
    return w ? w->sdl : nullptr;
}

} // namespace qfwindow
