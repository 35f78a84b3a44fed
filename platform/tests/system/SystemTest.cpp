// Process snapshots, the screensaver parameters, the version resource and
// DirectInput's mouse.
#include <gtest/gtest.h>

#include <windows.h>
#include <dinput.h>
#include <tlhelp32.h>
#include <winver.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "win32/Win32Hooks.h"
#include "window/MouseMotion.h"

TEST(ProcessSnapshot, FindsThisProcessWithItsParentAndName)
{
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateToolhelp32Snapshot(0x8 /* modules */, 0));
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, snap);
    PROCESSENTRY32 e;
    e.dwSize = sizeof(e);
    bool found = false;
    int count = 0;
    for (BOOL ok = Process32First(snap, &e); ok; ok = Process32Next(snap, &e)) {
        ++count;
        if (e.th32ProcessID == static_cast<DWORD>(getpid())) {
            found = true;
            EXPECT_EQ(static_cast<DWORD>(getppid()), e.th32ParentProcessID);
            EXPECT_EQ(std::string("platform_system_tests"), e.szExeFile);
        }
    }
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), GetLastError());
    EXPECT_TRUE(found);
    EXPECT_GT(count, 1);
    // A second walk starts again at the first entry.
    EXPECT_TRUE(Process32First(snap, &e));
    e.dwSize = 4;
    EXPECT_FALSE(Process32Next(snap, &e));
    CloseHandle(snap);
    e.dwSize = sizeof(e);
    EXPECT_FALSE(Process32First(snap, &e));
}

TEST(ScreensaverParameters, RunningMarkBelongsToTheSettingProcess)
{
    BOOL running = TRUE;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
    EXPECT_FALSE(running);
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0));
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
    EXPECT_TRUE(running);
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0));
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
    EXPECT_FALSE(running);
    // A mark left by a process that is gone counts as no screensaver.
    pid_t child = fork();
    if (child == 0) {
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
    EXPECT_FALSE(running);
    int timeout = -1;
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &timeout, 0));
    EXPECT_EQ(0, timeout);
    EXPECT_FALSE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, nullptr, 0));
    EXPECT_FALSE(SystemParametersInfoA(0x9999, 0, &timeout, 0));
}

TEST(VersionResource, OwnProgramOnlyAndTheFixedInfo)
{
    char self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof(self)), 0u);
    DWORD handle = 0;
    EXPECT_EQ(0u, GetFileVersionInfoSizeA(self, &handle));  // not registered yet
    // A version block as the build writes it: header, key, fixed info 2.5.
    std::vector<unsigned char> block;
    auto put16 = [&](unsigned v) { block.push_back(v & 0xFF); block.push_back(v >> 8); };
    auto put32 = [&](unsigned v) { put16(v & 0xFFFF); put16(v >> 16); };
    put16(0);
    put16(52);
    put16(0);
    for (const char* c = "VS_VERSION_INFO"; *c; ++c)
        put16(static_cast<unsigned char>(*c));
    put16(0);
    while (block.size() % 4)
        block.push_back(0);
    const unsigned fixed[13] = {VS_FFI_SIGNATURE, 0x10000, (2u << 16) | 5u, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (unsigned v : fixed)
        put32(v);
    block[0] = static_cast<unsigned char>(block.size());
    static std::vector<unsigned char> keep = block;
    qfwin32::RegisterResource("VERSION", "1", keep.data(), keep.size());
    DWORD size = GetFileVersionInfoSizeA(self, &handle);
    ASSERT_EQ(keep.size(), size);
    std::vector<unsigned char> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(self, handle, size, data.data()));
    EXPECT_FALSE(GetFileVersionInfoA(self, handle, size - 1, data.data()));
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &len));
    EXPECT_EQ(2u, info->dwFileVersionMS >> 16);
    EXPECT_EQ(5u, info->dwFileVersionMS & 0xFFFF);
    EXPECT_FALSE(VerQueryValueA(data.data(), "\\StringFileInfo", reinterpret_cast<void**>(&info), &len));
    EXPECT_EQ(0u, GetFileVersionInfoSizeA("/bin/sh", &handle));
    // A damaged block is refused, not read past its end.
    data[0] = 10;
    EXPECT_FALSE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &len));
}

TEST(DirectInputMouse, ReportsMotionSinceTheLastRead)
{
    void* out = nullptr;
    EXPECT_EQ(DIERR_OLDDIRECTINPUTVERSION, DirectInput8Create(nullptr, 0x0700, IID_IDirectInput8A, &out, nullptr));
    ASSERT_EQ(DI_OK, DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A, &out, nullptr));
    IDirectInput8A* di = static_cast<IDirectInput8A*>(out);
    IDirectInputDevice8A* mouse = nullptr;
    GUID other = GUID_SysMouse;
    other.Data1 ^= 1;
    EXPECT_EQ(DIERR_DEVICENOTREG, di->CreateDevice(other, &mouse, nullptr));
    ASSERT_EQ(DI_OK, di->CreateDevice(GUID_SysMouse, &mouse, nullptr));
    DIMOUSESTATE state;
    EXPECT_EQ(DIERR_INVALIDPARAM, mouse->Acquire());  // no data format yet
    ASSERT_EQ(DI_OK, mouse->SetDataFormat(&c_dfDIMouse));
    EXPECT_EQ(DIERR_NOTACQUIRED, mouse->GetDeviceState(sizeof(state), &state));
    qfwindow::AddMouseMotion(100, 100);  // before Acquire: not reported
    ASSERT_EQ(DI_OK, mouse->Acquire());
    for (int i = 0; i < 3; ++i)
        qfwindow::AddMouseMotion(5, -2);
    qfwindow::AddMouseWheel(120);
    ASSERT_EQ(DI_OK, mouse->GetDeviceState(sizeof(state), &state));
    EXPECT_EQ(15, state.lX);
    EXPECT_EQ(-6, state.lY);
    EXPECT_EQ(120, state.lZ);
    ASSERT_EQ(DI_OK, mouse->GetDeviceState(sizeof(state), &state));
    EXPECT_EQ(0, state.lX);
    EXPECT_EQ(0, state.lY);
    EXPECT_EQ(DIERR_INVALIDPARAM, mouse->GetDeviceState(8, &state));
    mouse->Unacquire();
    EXPECT_EQ(DIERR_NOTACQUIRED, mouse->GetDeviceState(sizeof(state), &state));
    mouse->Release();
    di->Release();
}
