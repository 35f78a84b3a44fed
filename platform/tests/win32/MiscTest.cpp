/*
 * The smaller parts of the layer are tested here: the runtime's rand sequence, performance
 * counters and multimedia timers, calendar conversions, names and texts of result codes, last
 * error and system messages, key state fed by SetKeyDown, and process queries such as module name,
 * command line, administrator membership and the 32-on-64 check. The message-box test installs a
 * recording presenter with qfwin32::SetMessageBoxPresenter and switches the ANSI code page with
 * QfSetAnsiCodePage, then resets both at its end.
 */
#include <gtest/gtest.h>

#include <dxerr.h>
#include <thread>
#include <windows.h>

#include "win32/Win32Hooks.h"

TEST(Rand, FollowsTheWindowsRuntimeSequence)
{
    EXPECT_EQ(32767, RAND_MAX);
    // srand(1) must give the same first ten values as the Windows runtime, with RAND_MAX 32767.
    srand(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (int e : expected)
        EXPECT_EQ(e, rand());
    // A new thread starts from seed 1 like the Windows runtime's threads.
    int first = -1;
    // The seed is per thread: a thread that never called srand starts from seed 1 and gets 41
    // first.
    std::thread([&] { first = rand(); }).join();
    EXPECT_EQ(41, first);
    // Reseeding with the same value replays the same sequence.
    srand(12345);
    int a = rand(), b = rand();
    srand(12345);
    EXPECT_EQ(a, rand());
    EXPECT_EQ(b, rand());
}

TEST(Time, ClocksAreMonotonicAndConsistent)
{
    LARGE_INTEGER freq, last, now;
    ASSERT_TRUE(QueryPerformanceFrequency(&freq));
    ASSERT_GT(freq.QuadPart, 0);
    QueryPerformanceCounter(&last);
    DWORD lastTick = timeGetTime();
    // 10000 back-to-back samples; neither the counter nor the millisecond tick may go backwards.
    for (int i = 0; i < 10000; ++i) {
        QueryPerformanceCounter(&now);
        ASSERT_GE(now.QuadPart, last.QuadPart);
        last = now;
        DWORD tick = timeGetTime();
        ASSERT_GE(tick, lastTick);
        lastTick = tick;
    }
    LARGE_INTEGER before;
    QueryPerformanceCounter(&before);
    Sleep(20);
    QueryPerformanceCounter(&now);
    // Counter ticks times 1000 over the frequency give milliseconds; after Sleep(20) at least 20
    // must have passed.
    EXPECT_GE((now.QuadPart - before.QuadPart) * 1000 / freq.QuadPart, 20);

    TIMECAPS caps;
    ASSERT_EQ((MMRESULT)TIMERR_NOERROR, timeGetDevCaps(&caps, sizeof(caps)));
    // Begin and end are paired with the same period, the smallest the caps report.
    EXPECT_EQ((MMRESULT)TIMERR_NOERROR, timeBeginPeriod(caps.wPeriodMin));
    EXPECT_EQ((MMRESULT)TIMERR_NOERROR, timeEndPeriod(caps.wPeriodMin));
}

TEST(Time, CalendarConversions)
{
    // The fixed date of the testing mode: a Monday.
    SYSTEMTIME st = {2022, 8, 0, 1, 1, 35, 25, 0};
    FILETIME ft;
    // Fields run year, month, day of week, day, hour, minute, second, milliseconds; the day of
    // week given as 0 is not checked on input.
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    ULARGE_INTEGER count;
    count.LowPart = ft.dwLowDateTime;
    count.HighPart = ft.dwHighDateTime;
    // A FILETIME counts 100 ns units: the moment's Unix seconds times 10000000, plus the distance
    // from the FILETIME epoch to the Unix epoch in those units.
    EXPECT_EQ(116444736000000000ull + 1659317725ull * 10000000ull, count.QuadPart);
    count.QuadPart += 9999999ull; // 0.9999999 s later
    ft.dwLowDateTime = count.LowPart;
    ft.dwHighDateTime = count.HighPart;
    SYSTEMTIME back;
    // Converting back truncates, so 0.9999999 s past second 25 is still second 25 with 999 ms, and
    // the day of week is filled in as Monday.
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(1, back.wDayOfWeek);
    EXPECT_EQ(25, back.wSecond);
    EXPECT_EQ(999, back.wMilliseconds);

    SYSTEMTIME bad = {2022, 2, 0, 29, 0, 0, 0, 0};
    // A 29 February is refused in a non-leap year and accepted in a leap year.
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
    SYSTEMTIME leap = {2024, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));

    SYSTEMTIME local;
    GetLocalTime(&local);
    EXPECT_GE(local.wYear, 2024);
    // The millisecond field stays within 0 to 999.
    EXPECT_LE(local.wMilliseconds, 999);
}

TEST(Errors, NamesOfResultCodes)
{
    struct Case {
        uint32_t code;
        const char* name;
    };
    const Case cases[] = {
        {0x00000000u, "S_OK"},
        {0x80004005u, "E_FAIL"},
        {0x80070057u, "E_INVALIDARG"},
        {0x8007000Eu, "E_OUTOFMEMORY"},
        {0x8876086Cu, "D3DERR_INVALIDCALL"},
        {0x88760868u, "D3DERR_DEVICELOST"},
        {0x8876017Cu, "D3DERR_OUTOFVIDEOMEMORY"},
        {0x88760B59u, "D3DXERR_INVALIDDATA"},
        {0x88780096u, "DSERR_BUFFERLOST"},
        {0x8878000Au, "DSERR_ALLOCATED"},
        {2u, "ERROR_FILE_NOT_FOUND"},
        {0x12345678u, "Unknown"},
    };
    // Direct3D, D3DX, DirectSound, COM and plain Win32 codes are all named; any other code reads
    // Unknown.
    for (const Case& c : cases)
        EXPECT_STREQ(c.name, DXGetErrorStringA((HRESULT)c.code)) << std::hex << c.code;
    // An unknown code's description is n/a, a known one's is a real text.
    EXPECT_STREQ("n/a", DXGetErrorDescriptionA((HRESULT)0x12345678));
    EXPECT_STRNE("n/a", DXGetErrorDescriptionA((HRESULT)0x8876086Cu));
}

TEST(Errors, SystemMessagesAndLastError)
{
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
    // Last error is per thread: a new thread sees 0 even after this one set ERROR_ACCESS_DENIED.
    std::thread([] { EXPECT_EQ(0u, GetLastError()); }).join(); // per thread

    char buf[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             ERROR_FILE_NOT_FOUND, 0, buf, sizeof(buf), nullptr);
    // The returned count excludes the terminator, and the text ends with CR LF.
    EXPECT_EQ(std::strlen(buf), n);
    EXPECT_STREQ("The system cannot find the file specified.\r\n", buf);
    LPSTR allocated = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives a pointer to a new block,
    // freed with LocalFree.
    n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_BADDB, 0,
                       reinterpret_cast<LPSTR>(&allocated), 0, nullptr);
    ASSERT_NE(nullptr, allocated);
    EXPECT_GT(n, 0u);
    LocalFree(allocated);
    // A code without a system message yields 0 characters.
    EXPECT_EQ(0u, FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xdead, 0, buf, sizeof(buf), nullptr));
}

TEST(Keys, NoKeyIsDownUntilTheWindowReportsOne)
{
    // Bit 0x8000 of GetKeyState means down; nothing is down before SetKeyDown reports a key.
    EXPECT_EQ(0, GetKeyState(VK_SHIFT) & 0x8000);
    EXPECT_EQ(0, GetAsyncKeyState(VK_ESCAPE));
    qfwin32::SetKeyDown(VK_LCONTROL, true);
    EXPECT_NE(0, GetKeyState(VK_LCONTROL) & 0x8000);
    // Pressing left control also shows the generic VK_CONTROL as down.
    EXPECT_NE(0, GetKeyState(VK_CONTROL) & 0x8000);
    // Bit 1 of GetAsyncKeyState reports a press since the last query and is cleared by that read.
    EXPECT_EQ(1, GetAsyncKeyState(VK_LCONTROL) & 1);
    EXPECT_EQ(0, GetAsyncKeyState(VK_LCONTROL) & 1); // only once per press
    qfwin32::SetKeyDown(VK_LCONTROL, false);
    EXPECT_EQ(0, GetKeyState(VK_CONTROL) & 0x8000);
    // After the release, bit 1 of GetKeyState holds the toggle left by the press.
    EXPECT_EQ(1, GetKeyState(VK_LCONTROL) & 1); // toggled by the press
    // A code outside the key range reads as 0.
    EXPECT_EQ(0, GetKeyState(1000));
}

TEST(Process, ModuleAndCommandLine)
{
    char path[4096];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
    ASSERT_GT(n, 0u);
    EXPECT_NE(std::string::npos, std::string(path).find("test_platform_win32"));
    // A 4-byte buffer gets 3 characters and the terminator, the return is the buffer size, and the
    // last error is ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(4u, GetModuleFileNameA(nullptr, path, 4)); // cut and terminated
    EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ('\0', path[3]);
    EXPECT_NE(nullptr, std::strstr(GetCommandLineA(), "test_platform_win32"));
    // MessageBoxA returns IDOK without waiting for a user.
    EXPECT_EQ(IDOK, MessageBoxA(nullptr, "shown on stderr", "Test", MB_ICONERROR));

    // The administrators test of the foundation: the superuser is the administrator.
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &admins));
    BOOL member = FALSE;
    // A null token means the calling process; membership of the administrators group must match
    // running as root.
    EXPECT_TRUE(CheckTokenMembership(nullptr, admins, &member));
    EXPECT_EQ(geteuid() == 0, member != FALSE);
    FreeSid(admins);

    // The 32-on-64 test finds its calls and answers "no".
    HMODULE kernel = GetModuleHandleA("kernel32");
    ASSERT_NE(nullptr, kernel);
    typedef BOOL(WINAPI * IsWow64Fn)(HANDLE, PBOOL);
    auto isWow64 = reinterpret_cast<IsWow64Fn>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, "IsWow64Process")));
    ASSERT_NE(nullptr, isWow64);
    // Starts TRUE so the call must write FALSE.
    BOOL wow = TRUE;
    EXPECT_TRUE(isWow64(GetCurrentProcess(), &wow));
    EXPECT_FALSE(wow);
    // Unknown exports give null, and ole32.dll gives no module.
    EXPECT_EQ(nullptr, GetProcAddress(kernel, "NoSuchCall"));
    EXPECT_EQ(nullptr, LoadLibraryA("ole32.dll"));
}

namespace {
// Text and caption of the last box that RecordBox received.
std::string g_shownText, g_shownCaption;
// Presenter that records what would be shown and answers IDOK as if the user had confirmed.
int RecordBox(HWND, const char* text, const char* caption, UINT)
{
    g_shownText = text;
    g_shownCaption = caption;
    return IDOK;
}
} // namespace

// Translations arrive in the language's 8-bit code page; the display shows
// UTF-8, so MessageBoxA converts from the process's code page.
TEST(Process, MessageBoxTextsConvertFromTheAnsiCodePage)
{
    qfwin32::SetMessageBoxPresenter(RecordBox);
    // Each case holds a code page, bytes in that code page and the UTF-8 bytes expected; 0x81 has
    // no character in 1252 and turns into a question mark.
    struct Case {
        UINT codePage;
        const char* text;
        const char* shown;
    } cases[] = {
        {1252, "Caract\xe8re \x80 d\xe9j\xe0", "Caract\xc3\xa8re \xe2\x82\xac d\xc3\xa9j\xc3\xa0"},
        {1252, "undefined \x81 byte", "undefined ? byte"},
        {1251, "\xcf\xf0\xe8\xe2\xe5\xf2!", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82!"},
        {1250, "\x9a", "\xc5\xa1"},
    };
    for (const Case& c : cases) {
        QfSetAnsiCodePage(c.codePage);
        // GetACP reports the code page just set.
        EXPECT_EQ(c.codePage, GetACP());
        // The same bytes go in as text and as caption, so both conversions are checked.
        EXPECT_EQ(IDOK, MessageBoxA(nullptr, c.text, c.text, MB_OK));
        EXPECT_EQ(c.shown, g_shownText) << c.codePage;
        EXPECT_EQ(c.shown, g_shownCaption) << c.codePage;
    }
    // A code page the converter does not know leaves the last one in force.
    QfSetAnsiCodePage(424242);
    // 1250 comes from the last case, so it is still in force.
    EXPECT_EQ(1250u, GetACP());
    // Sets 1252 and then removes the recorder, so later boxes no longer write into these globals.
    QfSetAnsiCodePage(1252);
    qfwin32::SetMessageBoxPresenter(nullptr);
}
