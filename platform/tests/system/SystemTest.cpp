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

// Walks a process snapshot and expects to find the test process itself, with the parent id that
// getppid reports and its own name; a count above one means the snapshot lists more than this
// process.
TEST(ProcessSnapshot, FindsThisProcessWithItsParentAndName)
{
    // Only process snapshots are supported: asking for modules alone yields INVALID_HANDLE_VALUE
    // rather than an empty snapshot.
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateToolhelp32Snapshot(0x8 /* modules */, 0));
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, snap);
    PROCESSENTRY32 e;
    // dwSize must hold the full structure size before the first call; a too-small value is tried
    // below.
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
    // The walk ends by setting ERROR_NO_MORE_FILES, which tells a finished list from a failed
    // call.
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), GetLastError());
    EXPECT_TRUE(found);
    EXPECT_GT(count, 1);
    // A second walk starts again at the first entry.
    EXPECT_TRUE(Process32First(snap, &e));
    // A dwSize of 4 is smaller than PROCESSENTRY32, so the next call is refused even though
    // entries remain.
    e.dwSize = 4;
    EXPECT_FALSE(Process32Next(snap, &e));
    CloseHandle(snap);
    e.dwSize = sizeof(e);
    // After CloseHandle the snapshot is gone, so even a correctly sized walk from the start fails.
    EXPECT_FALSE(Process32First(snap, &e));
}

// The screensaver-running mark follows this process's own set and clear calls, and is ignored once
// the process that set it has exited.
TEST(ScreensaverParameters, RunningMarkBelongsToTheSettingProcess)
{
    // Starts at TRUE so the first read must actually write FALSE for the check to pass.
    BOOL running = TRUE;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
    EXPECT_FALSE(running);
    // For the SET action the flag travels in uiParam and pvParam stays null.
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0));
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
    EXPECT_TRUE(running);
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0));
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
    EXPECT_FALSE(running);
    // A mark left by a process that is gone counts as no screensaver.
    pid_t child = fork();
    // The child sets the mark and leaves with _exit, which skips the copied process's atexit
    // handlers and stream flushing.
    if (child == 0) {
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
        _exit(0);
    }
    int status = 0;
    // Waiting guarantees the child has exited before the read, so the read sees a mark whose owner
    // is gone.
    waitpid(child, &status, 0);
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
    EXPECT_FALSE(running);
    // Starting at -1 shows that the call really wrote the timeout, which is 0.
    int timeout = -1;
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &timeout, 0));
    EXPECT_EQ(0, timeout);
    // A null output pointer and the unhandled action code 0x9999 each make the call fail instead
    // of being ignored.
    EXPECT_FALSE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, nullptr, 0));
    EXPECT_FALSE(SystemParametersInfoA(0x9999, 0, &timeout, 0));
}

// A version resource registered for the running program is found through its own file name only,
// its fixed file info reads back, and a damaged length is refused.
TEST(VersionResource, OwnProgramOnlyAndTheFixedInfo)
{
    char self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof(self)), 0u);
    DWORD handle = 0;
    EXPECT_EQ(0u, GetFileVersionInfoSizeA(self, &handle));  // not registered yet
    // A version block as the build writes it: header, key, fixed info 2.5.
    std::vector<unsigned char> block;
    // put16 appends a 16-bit value low byte first and put32 two such halves low half first, so
    // 0x00020005 becomes 05 00 02 00.
    auto put16 = [&](unsigned v) { block.push_back(v & 0xFF); block.push_back(v >> 8); };
    auto put32 = [&](unsigned v) { put16(v & 0xFFFF); put16(v >> 16); };
    // Header fields: wLength, patched at the end; wValueLength 52, the 13 DWORDs of
    // VS_FIXEDFILEINFO; and wType 0 for binary value data.
    put16(0);
    put16(52);
    put16(0);
    // The key goes in as 16-bit units plus a terminator; these ASCII characters need only their
    // low byte.
    for (const char* c = "VS_VERSION_INFO"; *c; ++c)
        put16(static_cast<unsigned char>(*c));
    put16(0);
    // The value must start on a 4-byte boundary: 6 header bytes plus 32 key bytes make 38, padded
    // to 40.
    while (block.size() % 4)
        block.push_back(0);
    // Signature, structure version 1.0 in the high word, then dwFileVersionMS with major 2 in the
    // high half and minor 5 in the low half; the other fields stay zero.
    const unsigned fixed[13] = {VS_FFI_SIGNATURE, 0x10000, (2u << 16) | 5u, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (unsigned v : fixed)
        put32(v);
    // Only the low byte of wLength is patched, which holds because the block is 40 + 52 = 92
    // bytes, under 256.
    block[0] = static_cast<unsigned char>(block.size());
    // The static copy lives until the program ends, so the pointer handed to RegisterResource
    // stays valid for later lookups.
    static std::vector<unsigned char> keep = block;
    qfwin32::RegisterResource("VERSION", "1", keep.data(), keep.size());
    DWORD size = GetFileVersionInfoSizeA(self, &handle);
    ASSERT_EQ(keep.size(), size);
    std::vector<unsigned char> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(self, handle, size, data.data()));
    // A buffer one byte short of the reported size is refused rather than filled in part.
    EXPECT_FALSE(GetFileVersionInfoA(self, handle, size - 1, data.data()));
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    // The root query "\\" yields a pointer to the VS_FIXEDFILEINFO inside data; the version is
    // split the same way it was built.
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &len));
    EXPECT_EQ(2u, info->dwFileVersionMS >> 16);
    EXPECT_EQ(5u, info->dwFileVersionMS & 0xFFFF);
    // The block has no children, so asking for StringFileInfo fails.
    EXPECT_FALSE(VerQueryValueA(data.data(), "\\StringFileInfo", reinterpret_cast<void**>(&info), &len));
    // Another program's file has no registered resource, so its size is 0.
    EXPECT_EQ(0u, GetFileVersionInfoSizeA("/bin/sh", &handle));
    // A damaged block is refused, not read past its end.
    data[0] = 10;
    EXPECT_FALSE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &len));
}

// DirectInput rejects an old version and an unknown device, needs a data format before Acquire,
// and GetDeviceState returns the motion gathered since the last read, then starts again from zero.
TEST(DirectInputMouse, ReportsMotionSinceTheLastRead)
{
    void* out = nullptr;
    // 0x0700 is below DIRECTINPUT_VERSION and is rejected with DIERR_OLDDIRECTINPUTVERSION.
    EXPECT_EQ(DIERR_OLDDIRECTINPUTVERSION, DirectInput8Create(nullptr, 0x0700, IID_IDirectInput8A, &out, nullptr));
    ASSERT_EQ(DI_OK, DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A, &out, nullptr));
    IDirectInput8A* di = static_cast<IDirectInput8A*>(out);
    IDirectInputDevice8A* mouse = nullptr;
    GUID other = GUID_SysMouse;
    // Flipping one bit of GUID_SysMouse gives a GUID that matches no device.
    other.Data1 ^= 1;
    EXPECT_EQ(DIERR_DEVICENOTREG, di->CreateDevice(other, &mouse, nullptr));
    ASSERT_EQ(DI_OK, di->CreateDevice(GUID_SysMouse, &mouse, nullptr));
    DIMOUSESTATE state;
    EXPECT_EQ(DIERR_INVALIDPARAM, mouse->Acquire());  // no data format yet
    ASSERT_EQ(DI_OK, mouse->SetDataFormat(&c_dfDIMouse));
    EXPECT_EQ(DIERR_NOTACQUIRED, mouse->GetDeviceState(sizeof(state), &state));
    qfwindow::AddMouseMotion(100, 100);  // before Acquire: not reported
    ASSERT_EQ(DI_OK, mouse->Acquire());
    // Three moves of (5, -2) add up to lX 15 and lY -6; the wheel's 120 lands in lZ.
    for (int i = 0; i < 3; ++i)
        qfwindow::AddMouseMotion(5, -2);
    qfwindow::AddMouseWheel(120);
    ASSERT_EQ(DI_OK, mouse->GetDeviceState(sizeof(state), &state));
    EXPECT_EQ(15, state.lX);
    EXPECT_EQ(-6, state.lY);
    EXPECT_EQ(120, state.lZ);
    // The first read used up the motion, so a read with no new input reports 0 on each axis.
    ASSERT_EQ(DI_OK, mouse->GetDeviceState(sizeof(state), &state));
    EXPECT_EQ(0, state.lX);
    EXPECT_EQ(0, state.lY);
    // 8 is not sizeof(DIMOUSESTATE), which the c_dfDIMouse format expects, so the call is refused.
    EXPECT_EQ(DIERR_INVALIDPARAM, mouse->GetDeviceState(8, &state));
    mouse->Unacquire();
    // After Unacquire, reads fail again as they did before Acquire.
    EXPECT_EQ(DIERR_NOTACQUIRED, mouse->GetDeviceState(sizeof(state), &state));
    mouse->Release();
    di->Release();
}

// An icon file holding one PNG image, registered as an ICON resource, loads by number; a directory
// whose size field points beyond the data is refused.
TEST(Icons, FromAnEmbeddedIconFile)
{
    // Number 4321 is never registered, so loading it gives null.
    EXPECT_EQ(nullptr, LoadIconA(nullptr, MAKEINTRESOURCEA(4321)));
    // An icon file with one 1 x 1 PNG image (opaque red).
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00,
        0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05,
        0x00, 0x01, 0xFF, 0x56, 0xC7, 0x2F, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42,
        0x60, 0x82};
    static std::vector<unsigned char> ico;
    // ICONDIR with reserved 0, type 1 for icon and one image, then the entry: width 1, height 1,
    // no palette, reserved, 1 plane, 32 bits per pixel; size and offset follow.
    ico = {0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 32, 0};
    // The image follows the 6-byte directory and one 16-byte entry, so it starts at 22; the file
    // totals 22 + 70 = 92 bytes.
    const unsigned size = sizeof(png), offset = 22;
    // Size and offset are each appended as four little-endian bytes.
    for (unsigned v : {size, offset})
        for (int i = 0; i < 4; ++i)
            ico.push_back(static_cast<unsigned char>(v >> (8 * i)));
    ico.insert(ico.end(), png, png + sizeof(png));
    qfwin32::RegisterResource("ICON", "4322", ico.data(), ico.size());
    HICON icon = LoadIconA(nullptr, MAKEINTRESOURCEA(4322));
    ASSERT_NE(nullptr, icon);
    // The same resource loads as IMAGE_ICON at a requested 16 x 16 but not as IMAGE_BITMAP.
    EXPECT_NE(nullptr, LoadImageA(nullptr, MAKEINTRESOURCEA(4322), IMAGE_ICON, 16, 16, 0));
    EXPECT_EQ(nullptr, LoadImageA(nullptr, MAKEINTRESOURCEA(4322), IMAGE_BITMAP, 0, 0, 0));
    EXPECT_TRUE(DestroyIcon(icon));
    // A second DestroyIcon on the same handle fails.
    EXPECT_FALSE(DestroyIcon(icon));
    // A directory that points past its data is refused.
    static std::vector<unsigned char> broken;
    broken = ico;
    // Bytes 14 and 15 are the low half of the entry's image size, raising it from 70 to 65535, far
    // beyond the 92-byte file.
    broken[14] = 0xFF;
    broken[15] = 0xFF;
    qfwin32::RegisterResource("ICON", "4323", broken.data(), broken.size());
    EXPECT_EQ(nullptr, LoadIconA(nullptr, MAKEINTRESOURCEA(4323)));
}

// An embedded icon reads back through GetIconInfo and GetDIBits as the
// device cursor's conversion reads it; an image of absurd size is refused.
TEST(Icons, BitmapsOfAnEmbeddedIcon)
{
    // One 1 x 1 PNG image (opaque red), as above.
    static const unsigned char red[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00,
        0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05,
        0x00, 0x01, 0xFF, 0x56, 0xC7, 0x2F, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42,
        0x60, 0x82};
    // A valid PNG of 1025 x 1 opaque red pixels: wider than any icon.
    static const unsigned char wide[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x04, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xAF, 0xCC, 0xB7, 0x0B, 0x00,
        0x00, 0x00, 0x1D, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0xED, 0xC3, 0x01, 0x09, 0x00, 0x00, 0x0C, 0x04,
        0xA1, 0xEB, 0x5F, 0xFA, 0xD7, 0x63, 0x28, 0xD8, 0x6A, 0xAA, 0xAA, 0xAA, 0xEA, 0xFF, 0x07, 0xAF, 0x89,
        0xFA, 0x68, 0x3C, 0x4D, 0xCA, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60,
        0x82};
    // Wraps an image in the same one-entry directory as the test above, with the size field taken
    // from size and the image at offset 22.
    auto iconFile = [](const unsigned char* png, unsigned size) {
        std::vector<unsigned char> ico = {0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 32, 0};
        for (unsigned v : {size, 22u})
            for (int i = 0; i < 4; ++i)
                ico.push_back(static_cast<unsigned char>(v >> (8 * i)));
        ico.insert(ico.end(), png, png + size);
        return ico;
    };
    // Static so the registered bytes outlive this test; the assignments refill them on each run.
    static std::vector<unsigned char> redIco, wideIco;
    redIco = iconFile(red, sizeof(red));
    wideIco = iconFile(wide, sizeof(wide));
    qfwin32::RegisterResource("ICON", "4324", redIco.data(), redIco.size());
    qfwin32::RegisterResource("ICON", "4325", wideIco.data(), wideIco.size());
    // Although its directory entry claims the same 1 x 1, this icon is refused.
    EXPECT_EQ(nullptr, LoadIconA(nullptr, MAKEINTRESOURCEA(4325)));

    HICON icon = LoadIconA(nullptr, MAKEINTRESOURCEA(4324));
    ASSERT_NE(nullptr, icon);
    ICONINFO info = {};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    EXPECT_TRUE(info.fIcon);
    ASSERT_NE(nullptr, info.hbmColor);
    ASSERT_NE(nullptr, info.hbmMask);
    BITMAP bm = {};
    // GetObjectA returns the number of bytes written, here a whole BITMAP.
    ASSERT_EQ(static_cast<int>(sizeof(bm)), GetObjectA(info.hbmColor, sizeof(bm), &bm));
    EXPECT_EQ(1, bm.bmWidth);
    EXPECT_EQ(1, bm.bmHeight);
    EXPECT_EQ(32, bm.bmBitsPixel);
    ASSERT_EQ(static_cast<int>(sizeof(bm)), GetObjectA(info.hbmMask, sizeof(bm), &bm));
    EXPECT_EQ(1, bm.bmBitsPixel);

    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi = {};
    // One row of one pixel at 32 bits, uncompressed; a positive height means bottom-up rows.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 1, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    // Pre-filled with a pattern so a call that wrote nothing fails the next check.
    uint32_t px = 0x12345678;
    // GetDIBits returns the number of scan lines copied, 1 here.
    EXPECT_EQ(1, GetDIBits(dc, info.hbmColor, 0, 1, &px, &bi, DIB_RGB_COLORS));
    EXPECT_EQ(0xFFFF0000u, px);
    EXPECT_EQ(1, GetDIBits(dc, info.hbmMask, 0, 1, &px, &bi, DIB_RGB_COLORS));
    EXPECT_EQ(0u, px);  // opaque: not masked
    // Only 32-bit rows are handed out, and only through a context.
    bi.bmiHeader.biBitCount = 24;
    // A 24-bit request copies no lines.
    EXPECT_EQ(0, GetDIBits(dc, info.hbmColor, 0, 1, &px, &bi, DIB_RGB_COLORS));
    bi.bmiHeader.biBitCount = 32;
    // A null device context copies none either.
    EXPECT_EQ(0, GetDIBits(nullptr, info.hbmColor, 0, 1, &px, &bi, DIB_RGB_COLORS));
    EXPECT_TRUE(DeleteDC(dc));
    // GetIconInfo hands back bitmaps that the caller deletes apart from the icon; deleting the
    // mask twice fails and its handle then gives GetObjectA nothing.
    EXPECT_TRUE(DeleteObject(info.hbmColor));
    EXPECT_TRUE(DeleteObject(info.hbmMask));
    EXPECT_FALSE(DeleteObject(info.hbmMask));
    EXPECT_EQ(0, GetObjectA(info.hbmMask, sizeof(bm), &bm));
    EXPECT_TRUE(DestroyIcon(icon));
    // A destroyed icon no longer yields its bitmaps.
    EXPECT_FALSE(GetIconInfo(icon, &info));
    // 2048 x 2048 at 32 bits is refused instead of being allocated.
    EXPECT_EQ(nullptr, CreateBitmap(2048, 2048, 1, 32, nullptr));
}
