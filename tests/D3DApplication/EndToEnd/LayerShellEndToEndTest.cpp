// The animated wallpaper on a Wayland compositor that offers the layer shell:
// a headless sway of the test's own with swaybg's picture, the player's
// surface on the bottom layer above it (as the player's protocol log shows
// it), the valley read back from the compositor with grim, and stop, start
// and exit from another process.
//
// Skipped, with the reason, where sway cannot start here.
#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Engine/SystemUtils.h"
#include "PlayerProcess.h"

namespace {

std::string g_Home;

std::string LogPath() { return g_Home + "/state/quillfern/Quillfern.log"; }
std::string ErrPath() { return g_Home + "/player-stderr.txt"; }
bool InLog(const std::string& text) { return ReadAll(LogPath()).find(text) != std::string::npos; }

// A headless sway with one 640x480 output and no XWayland. sway refuses to
// run as root, so under root (as CI runs) it runs as the unprivileged
// "nobody"; the test and the player reach its socket all the same.
class HeadlessSway {
public:
    HeadlessSway()
    {
        m_dir = g_Home + "/sway";
        mkdir(m_dir.c_str(), 0700);
        const std::string config = m_dir + "/config";
        std::FILE* f = std::fopen(config.c_str(), "w");
        if (!f)
            return;
        // As sway's own configuration has it: swaybg draws a picture (here
        // a flat colour) on the background layer.
        std::fputs("output HEADLESS-1 mode 640x480 bg #203040 solid_color\nxwayland disable\n", f);
        std::fclose(f);
        const bool root = geteuid() == 0;
        if (root && chown(m_dir.c_str(), 65534, 65534) != 0)
            return;
        std::vector<std::string> args;
        if (root)
            args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        args.insert(args.end(), {"sway", "-c", config});
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + m_dir, "HOME=" + m_dir, "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                        "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"};
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = g_Home + "/sway.log";
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (m_pid > 0)
            WaitFor([this] { return access(Socket().c_str(), F_OK) == 0 || !Alive(); }, 10);
    }
    ~HeadlessSway()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            if (!WaitFor([this] { return !Alive(); }, 5)) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
    }
    bool Running() { return m_pid > 0 && Alive() && access(Socket().c_str(), F_OK) == 0; }
    std::string Why() { return "sway could not start here: " + ReadAll(g_Home + "/sway.log"); }
    std::string Socket() const { return m_dir + "/wayland-1"; }

    // The output as the compositor shows it (0xRRGGBB, row after row), read
    // with grim; empty when it cannot be read.
    std::vector<unsigned> Screenshot(int* w, int* h)
    {
        std::vector<unsigned> out;
        const std::string command =
            "XDG_RUNTIME_DIR='" + m_dir + "' WAYLAND_DISPLAY=wayland-1 grim -t ppm - 2>/dev/null";
        std::FILE* p = popen(command.c_str(), "r");
        if (!p)
            return out;
        int maxval = 0;
        if (std::fscanf(p, "P6 %d %d %d", w, h, &maxval) == 3 && maxval == 255 && *w > 0 && *h > 0 &&
            *w <= 8192 && *h <= 8192) {
            std::fgetc(p);  // the one white-space character before the pixels
            std::vector<unsigned char> rgb(static_cast<size_t>(*w) * *h * 3);
            if (std::fread(rgb.data(), 1, rgb.size(), p) == rgb.size()) {
                out.resize(static_cast<size_t>(*w) * *h);
                for (size_t i = 0; i < out.size(); ++i)
                    out[i] = (rgb[i * 3] << 16) | (rgb[i * 3 + 1] << 8) | rgb[i * 3 + 2];
            }
        }
        pclose(p);
        return out;
    }
    bool ShowsScene(double seconds)
    {
        return WaitFor([this] {
            int w = 0, h = 0;
            auto img = Screenshot(&w, &h);
            return LooksLikeScene(img, w, h);
        }, seconds);
    }
    // Nothing but swaybg's picture.
    bool ShowsPicture(double seconds)
    {
        return WaitFor([this] {
            int w = 0, h = 0;
            auto img = Screenshot(&w, &h);
            return !img.empty() && std::all_of(img.begin(), img.end(), [](unsigned p) { return p == 0x203040; });
        }, seconds);
    }

private:
    bool Alive() { return waitpid(m_pid, nullptr, WNOHANG) == 0; }
    std::string m_dir;
    pid_t m_pid = -1;
};

// The player's own lines on its standard error, without the protocol log.
std::string Messages()
{
    std::istringstream in(ReadAll(ErrPath()));
    std::string line, out;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '[')
            out += line + "\n";
    return out;
}

bool TrayCommand(WORD id)
{
    HWND player = FindWindowA("Direct3D Window", nullptr);
    return player && PostMessageA(player, WM_COMMAND, id, 0);
}

}  // namespace

TEST(LayerShellWallpaper, TheValleyShowsOnTheBottomLayerAndFollowsStopStartAndExit)
{
    HeadlessSway sway;
    if (!sway.Running())
        GTEST_SKIP() << sway.Why();
    ASSERT_TRUE(sway.ShowsPicture(10)) << "swaybg draws no picture";
    // The player sees only the compositor (no X display); its requests are
    // logged to its standard error.
    auto env = EnvironmentWithout({"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "XSCREENSAVER_WINDOW=",
                                   "DBUS_SESSION_BUS_ADDRESS="});
    env.insert(env.end(), {"WAYLAND_DISPLAY=" + sway.Socket(), "SDL_VIDEODRIVER=wayland", "WAYLAND_DEBUG=client"});
    PlayerProcess player({"/w"}, env, ErrPath());
    ASSERT_TRUE(WaitFor([] { return InLog("Deleting splash screen"); }, 90)) << ReadAll(ErrPath()).substr(0, 4000);
    EXPECT_TRUE(sway.ShowsScene(30)) << Messages();

    // On the wire: a layer surface on the bottom layer (1), above swaybg's
    // background one, anchored to all four edges, over the panels' zones,
    // taking no keyboard.
    const std::string wire = ReadAll(ErrPath());
    EXPECT_NE(wire.find(", 1, \"quillfern-wallpaper\")"), std::string::npos);
    EXPECT_NE(wire.find("zwlr_layer_surface_v1@"), std::string::npos);
    EXPECT_NE(wire.find(".set_anchor(15)"), std::string::npos);
    EXPECT_NE(wire.find(".set_exclusive_zone(-1)"), std::string::npos);
    EXPECT_NE(wire.find(".set_keyboard_interactivity(0)"), std::string::npos);

    // Stop: the surface goes and swaybg's picture shows again; start:
    // the valley again, on a new surface.
    ASSERT_TRUE(TrayCommand(1003));
    EXPECT_TRUE(sway.ShowsPicture(15));
    ASSERT_TRUE(TrayCommand(1002));
    EXPECT_TRUE(sway.ShowsScene(30));
    EXPECT_TRUE(player.Running());

    ASSERT_TRUE(TrayCommand(1001));
    EXPECT_EQ(0, player.WaitExit(30));
    EXPECT_TRUE(sway.ShowsPicture(10));
    EXPECT_TRUE(InLog("Deleting resources completed"));
}

int main(int argc, char** argv)
{
    g_Home = MakePlayerHome("qf_layer_e2e");
    if (g_Home.empty())
        return 1;
    // sway runs as another user under root: it must reach its folder.
    chmod(g_Home.c_str(), 0755);
    WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Tarvexa", "DisableAnalytics", "", false);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::system(("rm -rf '" + g_Home + "'").c_str());
    return result;
}
