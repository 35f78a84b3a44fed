// Two monitors side by side (tests/with-two-monitors.sh: an X server with two
// RandR outputs, the left one primary): the layer's adapters, monitors and
// monitor names, a multi-head device, the settings program's monitor list,
// and the player on both monitors, each checked in the pixels of each half.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <d3d9.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Engine/SystemUtils.h"
#include "PlayerProcess.h"
#include "SettingsDlg.h"

namespace {

std::string g_Home;
const char kProduct[] = "Software\\Tarvexa\\Quillfern 3D Screensaver";
const char* const kNames[2] = {"Quillfern L", "Quillfern R"};

std::string LogPath() { return g_Home + "/state/quillfern/Quillfern.log"; }
bool InLog(const char* text) { return ReadAll(LogPath()).find(text) != std::string::npos; }

// An EDID base block naming the monitor (its product name descriptor).
std::vector<unsigned char> EdidNaming(const std::string& name)
{
    std::vector<unsigned char> e(128, 0);
    const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(e.data(), header, sizeof(header));
    e[18] = 1;
    e[19] = 4;
    unsigned char* d = e.data() + 54 + 18;
    d[3] = 0xFC;
    for (size_t i = 0; i < 13; ++i)
        d[5 + i] = i < name.size() ? name[i] : (i == name.size() ? 0x0A : 0x20);
    unsigned sum = 0;
    for (size_t i = 0; i < 127; ++i)
        sum += e[i];
    e[127] = static_cast<unsigned char>((256 - sum % 256) % 256);
    return e;
}

class Screen {
public:
    Screen() { WaitFor([this] { return (m_display = XOpenDisplay(nullptr)) != nullptr; }, 5); }
    ~Screen()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool Ok() const { return m_display != nullptr; }
    int Width() const { return DisplayWidth(m_display, DefaultScreen(m_display)); }
    int Height() const { return DisplayHeight(m_display, DefaultScreen(m_display)); }
    // Monitor 0 is the left half, monitor 1 the right one.
    std::vector<unsigned> Half(int monitor)
    {
        return GrabScreen(m_display, monitor * Width() / 2, 0, Width() / 2, Height());
    }
    // What a monitor with an EDID reports: the outputs DUMMY0 and DUMMY1.
    void NameMonitors()
    {
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(m_display, DefaultRootWindow(m_display));
        const Atom edid = XInternAtom(m_display, "EDID", False);
        for (int i = 0; res && i < res->noutput; ++i) {
            XRROutputInfo* info = XRRGetOutputInfo(m_display, res, res->outputs[i]);
            for (int m = 0; info && m < 2; ++m) {
                if (std::string(info->name) != "DUMMY" + std::to_string(m))
                    continue;
                std::vector<unsigned char> block = EdidNaming(kNames[m]);
                XRRChangeOutputProperty(m_display, res->outputs[i], edid, XA_INTEGER, 8, PropModeReplace,
                                        block.data(), static_cast<int>(block.size()));
            }
            if (info)
                XRRFreeOutputInfo(info);
        }
        if (res)
            XRRFreeScreenResources(res);
        XSync(m_display, False);
    }
    Display* Get() const { return m_display; }
    void PressKey(KeySym sym)
    {
        KeyCode code = XKeysymToKeycode(m_display, sym);
        XTestFakeKeyEvent(m_display, code, True, 0);
        XTestFakeKeyEvent(m_display, code, False, 0);
        XFlush(m_display);
    }

private:
    Display* m_display = nullptr;
};

bool AllBlack(const std::vector<unsigned>& img)
{
    if (img.empty())
        return false;
    for (unsigned p : img)
        if (((p >> 16) & 0xFF) > 8 || ((p >> 8) & 0xFF) > 8 || (p & 0xFF) > 8)
            return false;
    return true;
}

// The share of pixels near the colour.
double ShareOf(const std::vector<unsigned>& img, unsigned rgb)
{
    if (img.empty())
        return 0;
    size_t n = 0;
    for (unsigned p : img) {
        bool near = true;
        for (int shift : {0, 8, 16})
            near = near && std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF)) < 8;
        n += near;
    }
    return static_cast<double>(n) / img.size();
}

std::vector<unsigned long> Property(Display* d, ::Window w, const char* name, Atom type)
{
    std::vector<unsigned long> out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data && format == 32)
        out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    if (data)
        XFree(data);
    return out;
}

void PumpMessages()
{
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&m);
}

class Player : public PlayerProcess {
public:
    Player() : PlayerProcess({}, EnvironmentWithout({})) {}
    explicit Player(const std::vector<std::string>& args) : PlayerProcess(args, EnvironmentWithout({})) {}
    // The guest of a screensaver host, drawing into the host's window.
    explicit Player(::Window host)
        : PlayerProcess({"--root"}, WithHost(host))
    {
    }

private:
    static std::vector<std::string> WithHost(::Window host)
    {
        std::vector<std::string> env = EnvironmentWithout({"XSCREENSAVER_WINDOW="});
        char id[32];
        std::snprintf(id, sizeof(id), "0x%lx", static_cast<unsigned long>(host));
        env.push_back(std::string("XSCREENSAVER_WINDOW=") + id);
        return env;
    }
};

// A window manager, as on a desktop: it gives the focus to the windows the
// player shows (openbox, with its defaults).
class WindowManager {
public:
    explicit WindowManager(Display* display)
    {
        std::vector<std::string> env = EnvironmentWithout({});
        std::vector<char*> envp;
        for (auto& v : env)
            envp.push_back(&v[0]);
        envp.push_back(nullptr);
        char name[] = "openbox";
        char* argv[] = {name, nullptr};
        // Its complaints about the menus it has no files for stay out of the
        // test's output.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&m_pid, "openbox", &quiet, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&quiet);
        // It is ready once it names itself on the root window.
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        m_ready = m_pid > 0 && WaitFor([&] {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            const bool set = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                                                &type, &format, &count, &after, &data) == Success &&
                             count == 1;
            if (data)
                XFree(data);
            return set;
        }, 10);
    }
    ~WindowManager()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

class TwoMonitors : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::system(("rm -rf '" + g_Home + "/state'").c_str());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProduct);
        ASSERT_TRUE(m_screen.Ok()) << "no X display";
        ASSERT_EQ(m_screen.Width(), 2 * m_screen.Height() * 4 / 3) << "not two 4:3 monitors side by side";
    }
    void Store(const char* name, int value)
    {
        ASSERT_EQ(S_OK,
                  WriteRegistryString(HKEY_LOCAL_MACHINE, kProduct, name, "2: " + std::to_string(value), false));
    }
    // Waits for the player's frames, and gives the halves time to show
    // several of them.
    void RunUntilFrames(Player& player)
    {
        ASSERT_TRUE(WaitFor([&] { return InLog("Deleting splash screen") || !player.Running(); }, 90));
        ASSERT_TRUE(player.Running()) << ReadAll(LogPath());
        ASSERT_TRUE(WaitFor([&] { return !player.Running() || LooksLikeScene(m_screen.Half(m_main), 800, 600); }, 20))
            << "no frame of the valley on monitor " << m_main;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ASSERT_TRUE(player.Running()) << ReadAll(LogPath());
    }
    // A key on the screensaver ends it cleanly.
    void EndWithAKey(Player& player)
    {
        m_screen.PressKey(XK_x);
        EXPECT_EQ(0, player.WaitExit(30));
        EXPECT_FALSE(InLog("Another window took the foreground")) << ReadAll(LogPath());
    }
    Screen m_screen;
    int m_main = 0;
};

}  // namespace

TEST_F(TwoMonitors, EveryMonitorIsAnAdapterNamedAsItsEdidSays)
{
    m_screen.NameMonitors();
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    ASSERT_EQ(2u, d3d->GetAdapterCount());
    for (UINT a = 0; a < 2; ++a) {
        SCOPED_TRACE(a);
        D3DADAPTER_IDENTIFIER9 id;
        ASSERT_EQ(D3D_OK, d3d->GetAdapterIdentifier(a, 0, &id));
        EXPECT_EQ("\\\\.\\DISPLAY" + std::to_string(a + 1), id.DeviceName);
        // The adapter's monitor is the half it shows, under the same name.
        MONITORINFOEXA info = {};
        info.cbSize = sizeof(info);
        ASSERT_TRUE(GetMonitorInfoA(d3d->GetAdapterMonitor(a), reinterpret_cast<LPMONITORINFO>(&info)));
        EXPECT_STREQ(id.DeviceName, info.szDevice);
        EXPECT_EQ(static_cast<LONG>(a) * 800, info.rcMonitor.left);
        EXPECT_EQ(static_cast<LONG>(a + 1) * 800, info.rcMonitor.right);
        D3DDISPLAYMODE mode;
        ASSERT_EQ(D3D_OK, d3d->GetAdapterDisplayMode(a, &mode));
        EXPECT_EQ(800u, mode.Width);
        EXPECT_EQ(600u, mode.Height);
        bool listed = false;
        for (UINT m = 0; m < d3d->GetAdapterModeCount(a, D3DFMT_X8R8G8B8); ++m)
            listed = listed || (SUCCEEDED(d3d->EnumAdapterModes(a, D3DFMT_X8R8G8B8, m, &mode)) && mode.Width == 800 &&
                                mode.Height == 600);
        EXPECT_TRUE(listed);
        // One group led by the first adapter drives both.
        D3DCAPS9 caps;
        ASSERT_EQ(D3D_OK, d3d->GetDeviceCaps(a, D3DDEVTYPE_HAL, &caps));
        EXPECT_EQ(0u, caps.MasterAdapterOrdinal);
        EXPECT_EQ(a, caps.AdapterOrdinalInGroup);
        EXPECT_EQ(a == 0 ? 2u : 0u, caps.NumberOfAdaptersInGroup);
        DISPLAY_DEVICEA monitor = {};
        monitor.cb = sizeof(monitor);
        ASSERT_TRUE(EnumDisplayDevicesA(id.DeviceName, 0, &monitor, 0));
        EXPECT_STREQ(kNames[a], monitor.DeviceString);
    }
    d3d->Release();

    // The settings program lists both under those names.
    CSettingsDlg dialog;
    ASSERT_EQ(S_OK, dialog.EnumerateDisplayModes());
    ASSERT_EQ(2u, dialog.GetDisplayNameCount());
    EXPECT_STREQ(kNames[0], dialog.GetDisplayName(0).monitorName);
    EXPECT_STREQ(kNames[1], dialog.GetDisplayName(1).monitorName);
}

TEST_F(TwoMonitors, GroupDeviceShowsEachHeadInItsMonitorsWindowAtItsMonitorsMode)
{
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "Head";
    RegisterClassExA(&wc);
    HWND windows[2];
    for (int i = 0; i < 2; ++i) {
        windows[i] = CreateWindowExA(WS_EX_TOPMOST, "Head", "head", WS_POPUP | WS_VISIBLE, 800 * i, 0, 800, 600,
                                     nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(windows[i], nullptr);
    }
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    // The second head at a mode of its own, smaller than its desktop.
    D3DPRESENT_PARAMETERS pp[2] = {};
    for (int i = 0; i < 2; ++i) {
        pp[i].BackBufferWidth = i == 0 ? 800 : 640;
        pp[i].BackBufferHeight = i == 0 ? 600 : 480;
        pp[i].BackBufferFormat = D3DFMT_X8R8G8B8;
        pp[i].BackBufferCount = 1;
        pp[i].SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp[i].hDeviceWindow = windows[i];
        pp[i].PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    }
    const DWORD group = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE;
    IDirect3DDevice9* device = nullptr;
    // Only the group's master makes a group device, and only full screen.
    EXPECT_EQ(D3DERR_INVALIDCALL, d3d->CreateDevice(1, D3DDEVTYPE_HAL, windows[1], group, pp, &device));
    pp[1].Windowed = TRUE;
    EXPECT_EQ(D3DERR_INVALIDCALL, d3d->CreateDevice(0, D3DDEVTYPE_HAL, windows[0], group, pp, &device));
    pp[1].Windowed = FALSE;
    ASSERT_EQ(D3D_OK, d3d->CreateDevice(0, D3DDEVTYPE_HAL, windows[0], group, pp, &device));
    EXPECT_EQ(2u, device->GetNumberOfSwapChains());

    const D3DCOLOR colours[2] = {0xFFC02010, 0xFF10C040};
    for (UINT head = 0; head < 2; ++head) {
        IDirect3DSwapChain9* chain = nullptr;
        IDirect3DSurface9* back = nullptr;
        ASSERT_EQ(D3D_OK, device->GetSwapChain(head, &chain));
        ASSERT_EQ(D3D_OK, chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back));
        ASSERT_EQ(D3D_OK, device->SetRenderTarget(0, back));
        ASSERT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET, colours[head], 1.0f, 0));
        back->Release();
        chain->Release();
    }
    bool shown = WaitFor([&] {
        device->Present(nullptr, nullptr, nullptr, nullptr);
        PumpMessages();
        return ShareOf(m_screen.Half(0), 0xC02010) > 0.99 && ShareOf(m_screen.Half(1), 0x10C040) > 0.99;
    }, 10);
    EXPECT_TRUE(shown) << "left " << ShareOf(m_screen.Half(0), 0xC02010) << ", right "
                       << ShareOf(m_screen.Half(1), 0x10C040);

    // Each head's monitor is at its head's mode while the device lives, and
    // each head's front buffer is read at that size.
    for (UINT head = 0; head < 2; ++head) {
        SCOPED_TRACE(head);
        D3DDISPLAYMODE mode;
        ASSERT_EQ(D3D_OK, d3d->GetAdapterDisplayMode(head, &mode));
        EXPECT_EQ(pp[head].BackBufferWidth, mode.Width);
        EXPECT_EQ(pp[head].BackBufferHeight, mode.Height);
        IDirect3DSwapChain9* chain = nullptr;
        ASSERT_EQ(D3D_OK, device->GetSwapChain(head, &chain));
        ASSERT_EQ(D3D_OK, chain->GetDisplayMode(&mode));
        EXPECT_EQ(pp[head].BackBufferWidth, mode.Width);
        chain->Release();
        IDirect3DSurface9* front = nullptr;
        ASSERT_EQ(D3D_OK, device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8,
                                                              D3DPOOL_SYSTEMMEM, &front, nullptr));
        ASSERT_EQ(D3D_OK, device->GetFrontBufferData(head, front));
        D3DLOCKED_RECT lr;
        ASSERT_EQ(D3D_OK, front->LockRect(&lr, nullptr, D3DLOCK_READONLY));
        const unsigned centre = *reinterpret_cast<const unsigned*>(static_cast<const unsigned char*>(lr.pBits) +
                                                                    mode.Height / 2 * lr.Pitch + mode.Width / 2 * 4);
        EXPECT_EQ(colours[head] & 0xFFFFFFu, centre & 0xFFFFFFu) << std::hex << centre;
        front->UnlockRect();
        front->Release();
    }
    device->Release();
    // The desktop's mode again once the device is gone.
    D3DDISPLAYMODE mode;
    ASSERT_EQ(D3D_OK, d3d->GetAdapterDisplayMode(1, &mode));
    EXPECT_EQ(800u, mode.Width);
    EXPECT_EQ(600u, mode.Height);

    // A windowed chain on the second monitor reads the second monitor: its
    // window's image at its place there, black around.
    HWND small = CreateWindowExA(0, "Head", "small", WS_POPUP | WS_VISIBLE, 800 + 100, 50, 200, 150, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(small, nullptr);
    PumpMessages();
    D3DPRESENT_PARAMETERS wpp = {};
    wpp.BackBufferFormat = D3DFMT_X8R8G8B8;
    wpp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    wpp.Windowed = TRUE;
    wpp.hDeviceWindow = small;
    ASSERT_EQ(D3D_OK, d3d->CreateDevice(0, D3DDEVTYPE_HAL, small, D3DCREATE_HARDWARE_VERTEXPROCESSING, &wpp, &device));
    ASSERT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET, colours[1], 1.0f, 0));
    ASSERT_EQ(D3D_OK, device->Present(nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(D3D_OK, device->GetDisplayMode(0, &mode));
    IDirect3DSurface9* screen = nullptr;
    ASSERT_EQ(D3D_OK, device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8,
                                                          D3DPOOL_SYSTEMMEM, &screen, nullptr));
    ASSERT_EQ(D3D_OK, device->GetFrontBufferData(0, screen));
    D3DLOCKED_RECT lr;
    ASSERT_EQ(D3D_OK, screen->LockRect(&lr, nullptr, D3DLOCK_READONLY));
    auto at = [&](int x, int y) {
        return *reinterpret_cast<const unsigned*>(static_cast<const unsigned char*>(lr.pBits) + y * lr.Pitch + x * 4) &
               0xFFFFFFu;
    };
    EXPECT_EQ(colours[1] & 0xFFFFFFu, at(200, 125)) << std::hex << at(200, 125);
    EXPECT_EQ(0u, at(50, 25)) << std::hex << at(50, 25);
    screen->UnlockRect();
    screen->Release();
    device->Release();
    DestroyWindow(small);
    d3d->Release();
    for (HWND w : windows)
        DestroyWindow(w);
}

// The defaults: the valley on the first monitor and a copy of it on the
// second; the black or copied second monitor's window taking the focus is
// no reason to end.
TEST_F(TwoMonitors, WithTheDefaultsTheValleyShowsOnBothUntilAKey)
{
    WindowManager wm(m_screen.Get());
    ASSERT_TRUE(wm.Ready()) << "openbox did not start";
    Player player;
    RunUntilFrames(player);
    EXPECT_TRUE(LooksLikeScene(m_screen.Half(1), 800, 600)) << "no copy of the valley on the second monitor";
    EXPECT_FALSE(InLog("Failed to create multihead device")) << ReadAll(LogPath());
    EndWithAKey(player);
}

// The second monitor at a mode of its own, smaller than its desktop, and the
// first one black: the black window is painted (the root under it has a
// colour), and the P key writes the frame at the mode the player set.
TEST_F(TwoMonitors, CurMonitorOneAtAModeOfItsOwnBlackensTheFirstAndPShootsThatMode)
{
    Store("CurMonitor", 1);
    Store("EnableMultiMonitorMode", 0);
    Store("UseDesktopRes", 0);
    Store("ModeWidth", 640);
    Store("ModeHeight", 480);
    m_main = 1;
    Display* d = m_screen.Get();
    WindowManager wm(d);
    ASSERT_TRUE(wm.Ready()) << "openbox did not start";
    const unsigned rootColour = 0x3060A0;
    XSetWindowBackground(d, DefaultRootWindow(d), rootColour);
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);
    ASSERT_GT(ShareOf(m_screen.Half(0), rootColour), 0.99);
    Player player;
    RunUntilFrames(player);
    EXPECT_TRUE(AllBlack(m_screen.Half(0))) << "the first monitor is not black: " << ShareOf(m_screen.Half(0), rootColour)
                                            << " of it shows the root";
    EXPECT_TRUE(InLog("Setting video mode: 640x480")) << ReadAll(LogPath());

    const std::string shot = g_Home + "/Pictures/Quillfern Screenshot 01.jpg";
    m_screen.PressKey(XK_p);
    int w = 0, h = 0;
    const std::vector<unsigned> img = WaitForJpeg(shot, 20, w, h);
    if (!img.empty()) {
        EXPECT_EQ(640, w);
        EXPECT_EQ(480, h);
        EXPECT_TRUE(LooksLikeScene(img, w, h)) << "the JPEG does not show the frame";
    } else {
        ADD_FAILURE() << "no screenshot: " << ReadAll(LogPath());
    }
    EndWithAKey(player);
}

TEST_F(TwoMonitors, MultiMonitorModeWithTheSecondAsMasterDrawsOnBoth)
{
    Store("CurMonitor", 1);
    Store("EnableMultiMonitorMode", 1);
    m_main = 1;
    WindowManager wm(m_screen.Get());
    ASSERT_TRUE(wm.Ready()) << "openbox did not start";
    Player player;
    RunUntilFrames(player);
    EXPECT_TRUE(LooksLikeScene(m_screen.Half(0), 800, 600)) << "no copy of the valley on the first monitor";
    EXPECT_FALSE(InLog("Failed to create multihead device")) << ReadAll(LogPath());
    EndWithAKey(player);
}

// An X screen may put its primary monitor anywhere: here on the right.
TEST_F(TwoMonitors, ThePrimaryMonitorOnTheRightIsTheFirst)
{
    // (The second query probes the outputs, as the set-up script does.)
    ASSERT_EQ(0, std::system("xrandr --output DUMMY1 --primary && xrandr >/dev/null"));
    Store("EnableMultiMonitorMode", 0);
    m_main = 1;
    WindowManager wm(m_screen.Get());
    ASSERT_TRUE(wm.Ready()) << "openbox did not start";
    Player player;
    RunUntilFrames(player);
    EXPECT_TRUE(AllBlack(m_screen.Half(0))) << "the left monitor is not black";
    EndWithAKey(player);
}

// A host (XScreenSaver) gives each monitor a window of its own; the guest
// on the first one leaves the second to the host.
TEST_F(TwoMonitors, InAHostsWindowTheOtherMonitorStaysTheHosts)
{
    Display* d = m_screen.Get();
    const unsigned hostsOther = 0x3060A0;
    ::Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 800, 0, 800, 600, 0, 0, hostsOther);
    ::Window host = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 800, 600, 0, 0, 0x203040);
    XMapWindow(d, other);
    XMapWindow(d, host);
    XSync(d, False);
    Player player(host);
    RunUntilFrames(player);
    EXPECT_GT(ShareOf(m_screen.Half(1), hostsOther), 0.99) << "a window of the player covers the second monitor";
    player.Signal(SIGTERM);
    EXPECT_EQ(0, player.WaitExit(30));
}

// The wallpaper with the defaults under a window manager: a desktop window
// on each monitor, neither kept on top, the valley on both, and a normal
// window above them.
TEST_F(TwoMonitors, TheWallpaperLiesOnBothMonitorsBelowNormalWindows)
{
    Display* d = m_screen.Get();
    const ::Window root = DefaultRootWindow(d);
    WindowManager wm(d);
    ASSERT_TRUE(wm.Ready()) << "openbox did not start";
    Player player({"/w"});
    RunUntilFrames(player);
    EXPECT_TRUE(WaitFor([&] { return LooksLikeScene(m_screen.Half(1), 800, 600); }, 10))
        << "no valley on the second monitor";

    const Atom desktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    const Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    std::vector<unsigned long> ours;
    std::vector<int> lefts;
    for (unsigned long w : Property(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW)) {
        const auto type = Property(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
        if (type.empty() || type[0] != desktop)
            continue;
        ours.push_back(w);
        const auto state = Property(d, w, "_NET_WM_STATE", XA_ATOM);
        EXPECT_EQ(state.end(), std::find(state.begin(), state.end(), above)) << "a wallpaper window is kept on top";
        int x = 0, y = 0;
        ::Window child;
        XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
        lefts.push_back(x);
    }
    std::sort(lefts.begin(), lefts.end());
    EXPECT_EQ((std::vector<int>{0, 800}), lefts) << "not one desktop window per monitor";

    // A normal window stays above both, and its own colour shows.
    ::Window normal = XCreateSimpleWindow(d, root, 850, 50, 200, 150, 0, 0, 0xCC3333);
    XMapWindow(d, normal);
    XSync(d, False);
    EXPECT_TRUE(WaitFor([&] {
        const auto s = Property(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
        const auto n = std::find(s.begin(), s.end(), normal);
        bool below = n != s.end() && !ours.empty();
        for (unsigned long w : ours)
            below = below && std::find(s.begin(), s.end(), w) < n;
        return below;
    }, 10));
    EXPECT_TRUE(WaitFor([&] {
        int x = 0, y = 0;
        ::Window child;
        XTranslateCoordinates(d, normal, root, 0, 0, &x, &y, &child);
        const auto p = GrabScreen(d, x + 90, y + 65, 20, 20);
        return !p.empty() && std::count(p.begin(), p.end(), 0xCC3333u) == 400;
    }, 10));

    player.Signal(SIGTERM);
    EXPECT_EQ(0, player.WaitExit(30)) << ReadAll(LogPath());
    XDestroyWindow(d, normal);
    XSync(d, False);
}

int main(int argc, char** argv)
{
    g_Home = MakePlayerHome("qf_two_monitors");
    if (g_Home.empty())
        return 1;
    WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Tarvexa", "DisableAnalytics", "", false);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::system(("rm -rf '" + g_Home + "'").c_str());
    return result;
}
