// Windows, the message queue, timers, registered messages, monitors and a
// device rendering into a window, on SDL's offscreen driver.
#include <SDL.h>
#include <d3d9.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "window/WindowHooks.h"

namespace {

// One call of RecordingProc. The calls are kept in order in g_seen, so tests can check which
// messages arrived and with which parameters.
struct Seen {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};
// Shared by all tests in the file; SetUp clears it, and tests clear it again before the step they
// check.
std::vector<Seen> g_seen;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Records each message before answering: WM_USER + 1 returns twice wParam, WM_USER + 2 returns
    // the id of the thread the procedure runs on, and all others go to the default procedure.
    g_seen.push_back({hwnd, msg, wParam, lParam});
    if (msg == WM_USER + 1)
        return static_cast<LRESULT>(wParam * 2);
    if (msg == WM_USER + 2)
        return static_cast<LRESULT>(GetCurrentThreadId());
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

bool SawMessage(UINT msg)
{
    for (auto& s : g_seen)
        if (s.msg == msg)
            return true;
    return false;
}

// Registers the recording class before each test; Make creates windows of that class at (10, 20).
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_seen.clear();
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = RecordingProc;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = "Test Window";
        RegisterClassExA(&wc);  // a second test in the process finds it registered
    }
    HWND Make(DWORD style, int w = 64, int h = 48, HWND parent = nullptr)
    {
        // Every window starts at (10, 20) with the title "title"; the geometry and lookup checks
        // rely on these values.
        return CreateWindowExA(0, "Test Window", "title", style, 10, 20, w, h, parent, nullptr, nullptr, nullptr);
    }
    // Removes everything waiting (including SDL's own start-up events).
    void Drain()
    {
        MSG m;
        // Stops at WM_QUIT, which PM_REMOVE has already taken off the queue, without dispatching
        // it.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE) && m.message != WM_QUIT)
            DispatchMessageA(&m);  // WM_PAINT stays until a procedure validates
    }
};

TEST_F(WindowTest, ClassRegistrationAndCreationMessages)
{
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "TEST WINDOW";  // names match without regard to case
    // Fails because the name differs from "Test Window" only in case.
    EXPECT_EQ(RegisterClassExA(&wc), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    // cbSize 0 is not the size of WNDCLASSEXA, so registration fails even for a new name.
    wc.cbSize = 0;
    wc.lpszClassName = "Other";
    EXPECT_EQ(RegisterClassExA(&wc), 0);

    EXPECT_EQ(CreateWindowExA(0, "No Such Class", "", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));

    HWND hwnd = Make(WS_POPUP);
    ASSERT_NE(hwnd, nullptr);
    // Creation sends its messages synchronously, so g_seen already holds them in order:
    // WM_NCCREATE, WM_CREATE, WM_SIZE with the 64×48 client size packed by MAKELPARAM, then
    // WM_MOVE.
    ASSERT_GE(g_seen.size(), 4u);
    EXPECT_EQ(g_seen[0].msg, static_cast<UINT>(WM_NCCREATE));
    EXPECT_EQ(g_seen[1].msg, static_cast<UINT>(WM_CREATE));
    EXPECT_EQ(g_seen[2].msg, static_cast<UINT>(WM_SIZE));
    EXPECT_EQ(g_seen[2].lParam, MAKELPARAM(64, 48));
    EXPECT_EQ(g_seen[3].msg, static_cast<UINT>(WM_MOVE));
    // Hidden without WS_VISIBLE, but a real SDL window for a device to use.
    EXPECT_FALSE(IsWindowVisible(hwnd));
    // SdlWindowOf gives the SDL window behind a top-level window; children and message-only
    // windows have none, as later tests check.
    EXPECT_NE(qfwindow::SdlWindowOf(hwnd), nullptr);
    char name[64];
    // 11 is the length of "Test Window": the characters copied, without the terminator.
    EXPECT_EQ(GetClassNameA(hwnd, name, sizeof(name)), 11);
    EXPECT_STREQ(name, "Test Window");
    EXPECT_EQ(FindWindowA("test window", "TITLE"), hwnd);
    EXPECT_EQ(FindWindowA("Test Window", "other"), nullptr);

    g_seen.clear();
    // ShowWindow returns the earlier visibility, FALSE here. Showing the window also activates the
    // application and gives the window the focus.
    EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(SawMessage(WM_SHOWWINDOW));
    EXPECT_TRUE(SawMessage(WM_ACTIVATEAPP));
    EXPECT_TRUE(SawMessage(WM_SETFOCUS));
    EXPECT_EQ(GetForegroundWindow(), hwnd);
    EXPECT_EQ(GetFocus(), hwnd);

    g_seen.clear();
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_TRUE(SawMessage(WM_DESTROY));
    EXPECT_TRUE(SawMessage(WM_NCDESTROY));
    EXPECT_FALSE(IsWindow(hwnd));
    // Destroying the foreground window leaves no window in the foreground.
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    // The destroyed handle is no longer valid, so a second destroy fails.
    EXPECT_FALSE(DestroyWindow(hwnd));
}

// The window system reports focus changes as SDL window events.
void PushFocusEvent(HWND hwnd, Uint8 kind)
{
    // A focus event pushed into SDL's queue; draining the message queue afterwards turns it into
    // Win32 messages.
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = kind;
    e.window.windowID = SDL_GetWindowID(qfwindow::SdlWindowOf(hwnd));
    // ASSERT in a void helper returns only from the helper, and the calling test goes on.
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

int AppDeactivations(HWND hwnd)
{
    int n = 0;
    // Counts the WM_ACTIVATEAPP messages with wParam FALSE, the application-deactivation notice,
    // that hwnd received.
    for (auto& s : g_seen)
        n += s.hwnd == hwnd && s.msg == WM_ACTIVATEAPP && s.wParam == FALSE;
    return n;
}

TEST_F(WindowTest, TheApplicationIsDeactivatedOnlyWhenTheFocusLeavesTheProcess)
{
    HWND main = Make(WS_POPUP | WS_VISIBLE);
    HWND other = Make(WS_POPUP);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(other, nullptr);
    // WS_VISIBLE made main the foreground window; other stays hidden.
    ASSERT_EQ(GetForegroundWindow(), main);
    Drain();
    g_seen.clear();

    // The window system moves the focus from one window of ours to the
    // other: its loss comes first, the gain after it.
    PushFocusEvent(main, SDL_WINDOWEVENT_FOCUS_LOST);
    Drain();
    PushFocusEvent(other, SDL_WINDOWEVENT_FOCUS_GAINED);
    Drain();
    EXPECT_EQ(GetForegroundWindow(), other);
    // Waits 700 ms before draining, so a deactivation that arrives late would show up here; none
    // may.
    SDL_Delay(700);
    Drain();
    EXPECT_EQ(AppDeactivations(main), 0);
    EXPECT_EQ(AppDeactivations(other), 0);
    // Still the same application: no new activation either.
    for (auto& s : g_seen)
        EXPECT_FALSE(s.msg == WM_ACTIVATEAPP && s.wParam == TRUE);
    // The window that lost the focus still gets WM_ACTIVATE with WA_INACTIVE, although the
    // application stays active.
    bool deactivatedWindow = false;
    for (auto& s : g_seen)
        deactivatedWindow = deactivatedWindow || (s.hwnd == main && s.msg == WM_ACTIVATE && s.wParam == WA_INACTIVE);
    EXPECT_TRUE(deactivatedWindow);

    // Then the focus goes to another program's window.
    g_seen.clear();
    PushFocusEvent(other, SDL_WINDOWEVENT_FOCUS_LOST);
    // Polls for up to 40 × 50 ms = 2 s, because the deactivation may arrive some time after the
    // focus loss.
    for (int i = 0; i < 40 && AppDeactivations(other) == 0; ++i) {
        Drain();
        SDL_Delay(50);
    }
    EXPECT_EQ(AppDeactivations(other), 1);
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    DestroyWindow(main);
    DestroyWindow(other);
}

TEST_F(WindowTest, CreateFailsWhenTheProcedureRefuses)
{
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    // Returning -1 from WM_CREATE makes CreateWindowExA return null, and the half-made window must
    // not stay findable.
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        return m == WM_CREATE ? -1 : DefWindowProcA(h, m, w, l);
    };
    wc.lpszClassName = "Refusing";
    ASSERT_NE(RegisterClassExA(&wc), 0);
    EXPECT_EQ(CreateWindowExA(0, "Refusing", "", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(FindWindowA("Refusing", nullptr), nullptr);
}

TEST_F(WindowTest, GeometryDataAndChildren)
{
    // A 200×100 client area at (10, 20); the client rect starts at 0, and the window rect starts
    // at the creation position.
    HWND top = Make(WS_POPUP | WS_VISIBLE, 200, 100);
    ASSERT_NE(top, nullptr);
    RECT r;
    ASSERT_TRUE(GetClientRect(top, &r));
    EXPECT_EQ(r.right, 200);
    EXPECT_EQ(r.bottom, 100);
    ASSERT_TRUE(GetWindowRect(top, &r));
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);

    HWND child = CreateWindowExA(0, "Test Window", "c", WS_CHILD | WS_VISIBLE, 5, 6, 20, 10, top, nullptr, nullptr,
                                 nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(qfwindow::SdlWindowOf(child), nullptr);
    EXPECT_EQ(GetParent(child), top);
    EXPECT_TRUE(IsChild(top, child));
    POINT p = {1, 2};
    // The screen point is the parent origin (10, 20) plus the child offset (5, 6) plus the client
    // point (1, 2), which is (16, 28); ScreenToClient reverses it.
    ASSERT_TRUE(ClientToScreen(child, &p));
    EXPECT_EQ(p.x, 10 + 5 + 1);
    EXPECT_EQ(p.y, 20 + 6 + 2);
    ASSERT_TRUE(ScreenToClient(child, &p));
    EXPECT_EQ(p.x, 1);
    // The only child is at the top of the parent's child order.
    EXPECT_EQ(GetTopWindow(top), child);

    g_seen.clear();
    // Moving to (30, 40) at 120×80 sends WM_WINDOWPOSCHANGING, WM_MOVE and WM_SIZE; the new bottom
    // is 40 + 80 = 120.
    ASSERT_TRUE(SetWindowPos(top, nullptr, 30, 40, 120, 80, SWP_NOZORDER | SWP_NOACTIVATE));
    EXPECT_TRUE(SawMessage(WM_WINDOWPOSCHANGING));
    EXPECT_TRUE(SawMessage(WM_MOVE));
    EXPECT_TRUE(SawMessage(WM_SIZE));
    ASSERT_TRUE(GetWindowRect(top, &r));
    EXPECT_EQ(r.left, 30);
    EXPECT_EQ(r.bottom, 120);
    ASSERT_TRUE(GetWindowRect(child, &r));  // children move with their parent
    // The child keeps its offset of 5, so its left edge is 30 + 5 = 35.
    EXPECT_EQ(r.left, 35);

    SetWindowLongPtrA(top, GWLP_USERDATA, 0x1234);
    EXPECT_EQ(GetWindowLongPtrA(top, GWLP_USERDATA), 0x1234);
    // The class has no window extra bytes, so index 8 is out of range: the call returns 0 and sets
    // ERROR_INVALID_INDEX.
    EXPECT_EQ(GetWindowLongPtrA(top, 8), 0);  // no extra bytes
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
    EXPECT_EQ(SetWindowTextA(top, "new"), TRUE);
    char text[8];
    // A 3-byte buffer takes two characters of "new" and the terminator.
    EXPECT_EQ(GetWindowTextA(top, text, 3), 2);  // truncated, terminated
    EXPECT_STREQ(text, "ne");

    // A replaced procedure gets the messages; the old one can be chained.
    static WNDPROC s_old;
    static int s_calls;
    s_calls = 0;
    // The lambda captures nothing, so + turns it into a plain WNDPROC; it reaches the counter and
    // the old procedure through the statics. SetWindowLongPtrA returns the procedure it replaced.
    s_old = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            ++s_calls;
            return CallWindowProcA(s_old, h, m, w, l);
        })));
    EXPECT_EQ(s_old, &RecordingProc);
    // The message goes through the new procedure once and then reaches RecordingProc, which
    // returns 21 × 2 = 42.
    EXPECT_EQ(SendMessageA(top, WM_USER + 1, 21, 0), 42);
    EXPECT_EQ(s_calls, 1);

    // Destroying the parent takes the child along.
    EXPECT_TRUE(DestroyWindow(top));
    EXPECT_FALSE(IsWindow(child));
}

TEST_F(WindowTest, MessageOnlyWindowsAreNotTopLevel)
{
    // HWND_MESSAGE as the parent makes a message-only window. It has no SDL window and is found
    // only through FindWindowExA under HWND_MESSAGE, yet posted messages still reach it.
    HWND msgOnly = Make(0, 8, 8, HWND_MESSAGE);
    ASSERT_NE(msgOnly, nullptr);
    EXPECT_EQ(qfwindow::SdlWindowOf(msgOnly), nullptr);
    EXPECT_EQ(FindWindowA("Test Window", nullptr), nullptr);
    EXPECT_EQ(FindWindowExA(HWND_MESSAGE, nullptr, "Test Window", nullptr), msgOnly);
    EXPECT_TRUE(PostMessageA(msgOnly, WM_USER, 1, 2));
    MSG m;
    // Filtering by the window and by WM_USER alone picks out the posted message.
    ASSERT_TRUE(PeekMessageA(&m, msgOnly, WM_USER, WM_USER, PM_REMOVE));
    EXPECT_EQ(m.hwnd, msgOnly);
    DestroyWindow(msgOnly);
}

TEST_F(WindowTest, PostedMessagesKeepOrderAndFilters)
{
    HWND hwnd = Make(WS_POPUP);
    ASSERT_NE(hwnd, nullptr);
    Drain();
    // The queue now holds a window message with wParam 1, the thread message WM_APP with wParam 2,
    // a window message with wParam 3, and the quit request with exit code 7.
    PostMessageA(hwnd, WM_USER + 5, 1, 0);
    PostThreadMessageA(GetCurrentThreadId(), WM_APP, 2, 0);
    PostMessageA(hwnd, WM_USER + 6, 3, 0);
    PostQuitMessage(7);

    MSG m;
    // A range picks the later message first; PM_NOREMOVE leaves it there.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 6, WM_USER + 6, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, 3u);
    // (HWND)-1: thread messages only.
    ASSERT_TRUE(PeekMessageA(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_APP));
    EXPECT_EQ(m.hwnd, nullptr);

    std::vector<WPARAM> order;
    // GetMessageA returns 0 at WM_QUIT, which ends the loop with m still holding that message.
    // WM_APP was already removed, so the window messages come out in post order, 1 then 3.
    while (GetMessageA(&m, nullptr, 0, 0) > 0) {
        order.push_back(m.wParam);
        // RecordingProc passes WM_USER + 5 and WM_USER + 6 to the default procedure, which returns
        // 0.
        EXPECT_EQ(DispatchMessageA(&m), 0);
    }
    // WM_QUIT comes only after the posted messages, with the exit code.
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_EQ(order, (std::vector<WPARAM>{1, 3}));
    // GetMessageA took WM_QUIT, and the queue is now empty.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));

    EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(0x999), WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // An invalid window filter makes GetMessageA return -1, which is why the loops here test for >
    // 0 and not for non-zero.
    EXPECT_EQ(GetMessageA(&m, reinterpret_cast<HWND>(0x999), 0, 0), -1);
    // Messages for a destroyed window are dropped with it.
    PostMessageA(hwnd, WM_USER, 0, 0);
    DestroyWindow(hwnd);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_USER, WM_USER, PM_REMOVE));
}

TEST_F(WindowTest, SendMessageCallsTheProcedureOnItsOwnThread)
{
    HWND hwnd = Make(WS_POPUP);
    ASSERT_NE(hwnd, nullptr);
    Drain();
    g_seen.clear();
    EXPECT_EQ(SendMessageA(hwnd, WM_USER + 1, 5, 0), 10);
    // A send on the same thread calls the procedure directly: exactly one message is recorded and
    // nothing is left in the queue.
    ASSERT_EQ(g_seen.size(), 1u);  // directly, nothing queued
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_USER, WM_USER + 10, PM_NOREMOVE));

    // From another thread the call waits until the owner retrieves messages,
    // and the procedure runs on the owner's thread.
    std::atomic<LRESULT> result{0};
    std::atomic<bool> finished{false};
    std::thread other([&] {
        result = SendMessageA(hwnd, WM_USER + 2, 0, 0);
        finished = true;
    });
    // The sender blocks until this thread retrieves messages; PeekMessageA with PM_NOREMOVE is
    // enough to run the pending sent message. The loop gives up after about 2000 × 1 ms.
    for (int i = 0; i < 2000 && !finished; ++i) {
        PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
        Sleep(1);
    }
    other.join();
    EXPECT_TRUE(finished);
    // RecordingProc returned the id of the thread it ran on, which must be this thread and not
    // other.
    EXPECT_EQ(static_cast<DWORD>(result), GetCurrentThreadId());

    // A timeout ends the wait when the owner does not answer.
    std::thread timed([&] {
        DWORD_PTR r = 0;
        // This thread retrieves no messages while timed waits, so the 30 ms timeout expires: the
        // call returns 0 and sets ERROR_TIMEOUT.
        EXPECT_EQ(SendMessageTimeoutA(hwnd, WM_USER + 1, 1, 0, SMTO_NORMAL, 30, &r), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    });
    timed.join();
    // Retrieves anything the timed-out send may have left pending, before the window is destroyed.
    Drain();
    DestroyWindow(hwnd);
}

TEST_F(WindowTest, TimersDeliverWmTimerAndStopWhenKilled)
{
    HWND hwnd = Make(WS_POPUP);
    ASSERT_NE(hwnd, nullptr);
    Drain();
    // A window timer with a non-zero id returns that same id.
    EXPECT_EQ(SetTimer(hwnd, 42, 20, nullptr), 42u);
    MSG m;
    DWORD start = GetTickCount();
    // Skips other messages until the first WM_TIMER, then checks that at least 15 ms have passed,
    // a little under the 20 ms period.
    while (GetMessageA(&m, nullptr, 0, 0) > 0 && m.message != WM_TIMER) {
    }
    EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(m.hwnd, hwnd);
    EXPECT_EQ(m.wParam, 42u);
    EXPECT_GE(GetTickCount() - start, 15u);
    EXPECT_TRUE(KillTimer(hwnd, 42));
    // A timer that was already killed cannot be killed again.
    EXPECT_FALSE(KillTimer(hwnd, 42));
    // Waits two periods, so any WM_TIMER queued after the kill would show up.
    Sleep(40);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));

    // A thread timer with a callback: DispatchMessageA calls it.
    static int s_fired;
    s_fired = 0;
    // With no window, SetTimer picks a new id, and DispatchMessageA calls the callback for each
    // WM_TIMER. The lambda has no captures so that it converts to TIMERPROC, hence the static
    // counter.
    UINT_PTR id = SetTimer(nullptr, 0, 10, [](HWND, UINT msg, UINT_PTR, DWORD) {
        if (msg == WM_TIMER)
            ++s_fired;
    });
    ASSERT_NE(id, 0u);
    // Two calls show that the timer repeats.
    while (s_fired < 2 && GetMessageA(&m, nullptr, 0, 0) > 0)
        DispatchMessageA(&m);
    EXPECT_EQ(s_fired, 2);
    EXPECT_TRUE(KillTimer(nullptr, id));
    // Window timers go with their window.
    SetTimer(hwnd, 1, 10, nullptr);
    DestroyWindow(hwnd);
    // Destroying the window removed its timer, so KillTimer finds nothing.
    EXPECT_FALSE(KillTimer(hwnd, 1));
}

TEST(RegisteredMessages, SameNameSameIdInTheRegisteredRange)
{
    // Names compare without regard to case, so a and b get the same id, and a different name gets
    // another one.
    UINT a = RegisterWindowMessageA("TarvexaReloadRegInfoMessage");
    UINT b = RegisterWindowMessageA("tarvexareloadreginfomessage");
    UINT c = RegisterWindowMessageA("TaskbarCreated");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    for (UINT id : {a, c}) {
        // Registered ids lie from 0xC000 to 0xFFFF, above the fixed message numbers.
        EXPECT_GE(id, 0xC000u);
        EXPECT_LE(id, 0xFFFFu);
    }
    // Empty and null names register nothing and return 0.
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);
    EXPECT_EQ(RegisterWindowMessageA(nullptr), 0u);
    // Derived from the name alone: another process gets the same number.
    std::string first = std::to_string(a);
    EXPECT_EQ(first, std::to_string(RegisterWindowMessageA("TARVEXARELOADREGINFOMESSAGE")));
}

TEST(Keys, CharactersOfTranslatedKeys)
{
    // TranslateMessage of a key posts its character before anything else.
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    // DefWindowProcA itself serves as the procedure; the test needs the queue, not any handling.
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "Keys";
    RegisterClassExA(&wc);
    HWND hwnd = CreateWindowExA(0, "Keys", "", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    MSG m;
    // Empties the queue of creation messages, so the first message peeked in each case is the one
    // that case produces.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&m);
    struct Case {
        WPARAM vk;
        UINT msg;
        int ch;
    } cases[] = {{'A', WM_KEYDOWN, 'a'}, {'7', WM_KEYDOWN, '7'}, {VK_RETURN, WM_KEYDOWN, 13},
                 {VK_OEM_MINUS, WM_KEYDOWN, '-'}, {'X', WM_SYSKEYDOWN, 'x'}, {VK_F5, WM_KEYDOWN, 0},
                 {VK_LEFT, WM_KEYDOWN, 0}};
    for (const Case& c : cases) {
        // A WM_USER marker is posted before the translation. A translated key must put its
        // character in front of the marker; an untranslated key leaves the marker first.
        PostMessageA(hwnd, WM_USER, 0, 0);
        // lParam 1 is the key's repeat count, which the character message keeps.
        MSG key = {hwnd, c.msg, c.vk, 1, 0, {0, 0}};
        // 'A' and 'X' give lower-case characters. F5 and the left arrow have no character, so
        // TranslateMessage returns FALSE and posts nothing.
        EXPECT_EQ(TranslateMessage(&key), c.ch ? TRUE : FALSE) << c.vk;
        ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
        if (c.ch) {
            // WM_KEYDOWN gives WM_CHAR, and WM_SYSKEYDOWN gives WM_SYSCHAR.
            EXPECT_EQ(m.message, c.msg == WM_KEYDOWN ? static_cast<UINT>(WM_CHAR) : static_cast<UINT>(WM_SYSCHAR));
            EXPECT_EQ(m.wParam, static_cast<WPARAM>(c.ch));
            EXPECT_EQ(m.lParam, 1);
            ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
        }
        EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
    }
    DestroyWindow(hwnd);
}

TEST(Monitors, QueriesAgreeWithOneAnother)
{
    int count = GetSystemMetrics(SM_CMONITORS);
    ASSERT_GE(count, 1);  // the offscreen driver has one display
    std::vector<std::pair<HMONITOR, RECT>> found;
    // The capture-less lambda converts to MONITORENUMPROC, and the vector reaches it through the
    // LPARAM.
    EnumDisplayMonitors(nullptr, nullptr,
                        [](HMONITOR h, HDC, LPRECT r, LPARAM p) -> BOOL {
                            reinterpret_cast<decltype(found)*>(p)->push_back({h, *r});
                            return TRUE;
                        },
                        reinterpret_cast<LPARAM>(&found));
    ASSERT_EQ(static_cast<int>(found.size()), count);
    EXPECT_EQ(found[0].first, qfwindow::MonitorFromDisplayIndex(0));
    // The first display's monitor handle is the value 1.
    EXPECT_EQ(found[0].first, reinterpret_cast<HMONITOR>(1));

    MONITORINFOEXA mi = {};
    mi.cbSize = sizeof(mi);
    ASSERT_TRUE(GetMonitorInfoA(found[0].first, reinterpret_cast<LPMONITORINFO>(&mi)));
    EXPECT_STREQ(mi.szDevice, "\\\\.\\DISPLAY1");
    EXPECT_EQ(mi.dwFlags, static_cast<DWORD>(MONITORINFOF_PRIMARY));
    EXPECT_EQ(mi.rcMonitor.right - mi.rcMonitor.left, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(mi.rcMonitor.bottom - mi.rcMonitor.top, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_GE(GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CXSCREEN));

    // cbSize must be a known structure size, and 3 is neither MONITORINFO nor MONITORINFOEXA.
    mi.cbSize = 3;
    EXPECT_FALSE(GetMonitorInfoA(found[0].first, reinterpret_cast<LPMONITORINFO>(&mi)));
    mi.cbSize = sizeof(MONITORINFO);
    EXPECT_FALSE(GetMonitorInfoA(nullptr, reinterpret_cast<LPMONITORINFO>(&mi)));
    EXPECT_FALSE(GetMonitorInfoA(reinterpret_cast<HMONITOR>(count + 1), reinterpret_cast<LPMONITORINFO>(&mi)));

    POINT far = {-100000, -100000};
    // A point far from every monitor gives null with MONITOR_DEFAULTTONULL, the primary with
    // MONITOR_DEFAULTTOPRIMARY, and some monitor with MONITOR_DEFAULTTONEAREST.
    EXPECT_EQ(MonitorFromPoint(far, MONITOR_DEFAULTTONULL), nullptr);
    EXPECT_EQ(MonitorFromPoint(far, MONITOR_DEFAULTTOPRIMARY), found[0].first);
    EXPECT_NE(MonitorFromPoint(far, MONITOR_DEFAULTTONEAREST), nullptr);
    POINT inside = {found[0].second.left + 1, found[0].second.top + 1};
    EXPECT_EQ(MonitorFromPoint(inside, MONITOR_DEFAULTTONULL), found[0].first);
    EXPECT_EQ(MonitorFromRect(&found[0].second, MONITOR_DEFAULTTONULL), found[0].first);

    // Display devices as the monitor enumeration of the program walks them.
    DISPLAY_DEVICEA dd = {};
    dd.cb = sizeof(dd);
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 0, &dd, 0));
    EXPECT_STREQ(dd.DeviceName, "\\\\.\\DISPLAY1");
    EXPECT_TRUE(dd.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP);
    EXPECT_TRUE(dd.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE);
    // Adapter indices run from 0 to count - 1, so index count is past the end.
    EXPECT_FALSE(EnumDisplayDevicesA(nullptr, static_cast<DWORD>(count), &dd, 0));
    DISPLAY_DEVICEA mon = {};
    mon.cb = sizeof(mon);
    ASSERT_TRUE(EnumDisplayDevicesA("\\\\.\\DISPLAY1", 0, &mon, 0));
    // Given an adapter name, index 0 is its one monitor, and index 1 finds nothing.
    EXPECT_FALSE(EnumDisplayDevicesA("\\\\.\\DISPLAY1", 1, &mon, 0));
    DEVMODEA dm = {};
    dm.dmSize = sizeof(dm);
    ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &dm));
    EXPECT_EQ(static_cast<int>(dm.dmPelsWidth), GetSystemMetrics(SM_CXSCREEN));
    EXPECT_GT(dm.dmDisplayFrequency, 0u);
    EXPECT_FALSE(EnumDisplaySettingsA("\\\\.\\DISPLAY99", ENUM_CURRENT_SETTINGS, &dm));

    // The Direct3D object names the same monitor for its adapter.
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    EXPECT_EQ(d3d->GetAdapterMonitor(0), found[0].first);
    d3d->Release();
}

TEST(Cursor, CounterPositionAndClip)
{
    int base = ShowCursor(TRUE);
    EXPECT_EQ(ShowCursor(FALSE), base - 1);
    EXPECT_EQ(ShowCursor(FALSE), base - 2);
    ShowCursor(TRUE);
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    EXPECT_NE(arrow, nullptr);
    EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(1)), nullptr);
    SetCursor(nullptr);
    EXPECT_EQ(SetCursor(arrow), nullptr);

    RECT clip = {100, 100, 200, 150};
    ASSERT_TRUE(ClipCursor(&clip));
    ASSERT_TRUE(SetCursorPos(500, 10));
    POINT p;
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, 199);
    EXPECT_EQ(p.y, 100);
    ClipCursor(nullptr);
}

TEST_F(WindowTest, DeviceRendersIntoTheWindow)
{
    HWND hwnd = Make(WS_POPUP | WS_VISIBLE, 32, 24);
    ASSERT_NE(hwnd, nullptr);
    ASSERT_NE(qfwindow::SdlWindowOf(hwnd), nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_UNKNOWN;  // the window's client size and the desktop format
    pp.hDeviceWindow = hwnd;
    IDirect3DDevice9* dev = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    D3DSURFACE_DESC desc;
    bb->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 32u);
    EXPECT_EQ(desc.Height, 24u);

    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(200, 40, 10), 1.0f, 0), D3D_OK);
    IDirect3DSurface9* sys = nullptr;
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(32, 24, desc.Format, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
    // The render target is read back by copying it into a system-memory surface of the same
    // format, which can then be locked.
    ASSERT_EQ(dev->GetRenderTargetData(bb, sys), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Pixel (16, 12), near the centre: row 12 at the surface's pitch, then column 16 at 4 bytes
    // per pixel. The bytes are in blue, green, red order, so [2] is red 200 and [0] is blue 10.
    const uint8_t* px = static_cast<const uint8_t*>(lr.pBits) + 12 * lr.Pitch + 16 * 4;
    EXPECT_EQ(px[2], 200);
    EXPECT_EQ(px[1], 40);
    EXPECT_EQ(px[0], 10);
    sys->UnlockRect();
    sys->Release();

    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // The front buffer is read as A8R8G8B8, as Direct3D requires.
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(32, 24, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
    // After Present, the front buffer holds the same clear colour.
    ASSERT_EQ(dev->GetFrontBufferData(0, sys), D3D_OK);
    ASSERT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    px = static_cast<const uint8_t*>(lr.pBits) + 12 * lr.Pitch + 16 * 4;
    EXPECT_EQ(px[2], 200);
    EXPECT_EQ(px[1], 40);
    EXPECT_EQ(px[0], 10);
    sys->UnlockRect();
    sys->Release();
    bb->Release();
    dev->Release();
    d3d->Release();
    DestroyWindow(hwnd);
}

} // namespace
