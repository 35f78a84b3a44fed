// The window area's shared state: windows, classes and the per-thread message
// queues, all behind one lock. Window procedures are never called with the
// lock held.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct SDL_Window;

namespace qfwindow {

void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

struct WindowClass {
    std::string name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON iconSmall = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    int windowExtra = 0;
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> cls;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr;  // null for top-level and message-only windows
    bool messageOnly = false;
    HINSTANCE instance = nullptr;
    LONG_PTR id = 0;
    LONG_PTR userData = 0;
    std::string text;
    // Screen coordinates for top-level windows, the parent's client
    // coordinates for children. Window and client rectangles coincide.
    RECT rect = {0, 0, 0, 0};
    SDL_Window* sdl = nullptr;
    uint32_t sdlId = 0;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool needsPaint = false;
    bool erase = false;
    bool destroying = false;  // WM_DESTROY under way
    bool destroyed = false;
    std::vector<unsigned char> extra;  // cbWndExtra bytes
    DWORD threadId = 0;
    uint64_t order = 0;  // creation sequence
};

struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool notify = false;  // nobody waits for the result
    bool done = false;
    LRESULT result = 0;
};

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT elapse = 0;
    TIMERPROC proc = nullptr;
    uint64_t due = 0;  // ms, monotonic
};

struct ThreadQueue {
    DWORD threadId = 0;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    std::condition_variable wake;
};

struct State {
    std::mutex lock;
    std::condition_variable sentDone;  // a sent message got its result
    std::map<uintptr_t, std::shared_ptr<Window>> windows;
    std::map<std::string, std::shared_ptr<WindowClass>> classes;  // by upper-case name
    std::map<DWORD, std::shared_ptr<ThreadQueue>> queues;
    uintptr_t nextHandle = 0x10010;
    uint64_t nextOrder = 1;
    ATOM nextAtom = 0xC100;
    UINT_PTR nextThreadTimer = 0x7F00;
    HWND foreground = nullptr;
};

State& GetState();

// Under the lock: the window or null (also for destroyed windows).
std::shared_ptr<Window> FindLocked(HWND hwnd);
// Under the lock: the queue of a thread, made on first use.
ThreadQueue& QueueLocked(DWORD threadId);
// Under the lock: the window that has this SDL window id.
std::shared_ptr<Window> FindBySdlIdLocked(uint32_t sdlId);
// Under the lock: top-level windows, most recent first.
std::vector<std::shared_ptr<Window>> TopLevelLocked();
std::vector<std::shared_ptr<Window>> ChildrenLocked(HWND parent);
// Screen position of a window's client origin (children: through parents).
POINT ClientOriginLocked(const Window& w);

// DefWindowProc's WM_ERASEBKGND: paints the window with its class brush.
// 1 when the class has a brush (the window counts as erased), else 0.
int EraseWithClassBrush(HWND hwnd);

// Posts a message to the owning thread of the window (lock taken inside).
bool PostToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure on this thread (no lock held by the caller).
LRESULT CallProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

uint64_t NowMs();

// SDL video, started once on the first thread that needs it. False when no
// video driver could be started (logged once).
bool EnsureVideo();
bool VideoReady();
// On the thread that started SDL video: turns waiting SDL events into
// messages (input posted, window changes sent to the procedures).
void PumpSdlEvents();
bool IsVideoThread();

// Under the lock: a class by name or atom.
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name);

// The pseudo window of GetDesktopWindow.
extern const HWND kDesktopWindow;

// Activation and focus changes with their messages (no lock held).
void Activate(HWND hwnd);

} // namespace qfwindow
