// What the end-to-end tests of the player share: a private home for the
// players of one test run, the player as a child process, files read whole,
// waiting for a condition, and pictures of the screen.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <stb/stb_image.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// How much longer than written the waits last: QF_TEST_TIME_SCALE (1 to 10),
// for players that load several times slower (a sanitizer build run by hand:
// the test script runs these cases in the normal build only).
inline double TestTimeScale()
{
    const char* v = std::getenv("QF_TEST_TIME_SCALE");
    const double scale = v ? std::atof(v) : 1.0;
    return scale >= 1.0 && scale <= 10.0 ? scale : 1.0;
}

template <class Pred>
bool WaitFor(Pred pred, double seconds)
{
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * TestTimeScale());
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// This process's environment without the entries that start with any of the
// given prefixes ("DISPLAY=", ...).
inline std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& prefixes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        bool drop = false;
        for (const std::string& p : prefixes)
            drop = drop || v.rfind(p, 0) == 0;
        if (!drop)
            env.push_back(v);
    }
    return env;
}

// The player started with arguments and an environment; standard error goes
// to a file when one is named. Killed when still running at the end.
class PlayerProcess {
public:
    PlayerProcess(const std::vector<std::string>& args, std::vector<std::string> env,
                  const std::string& errorFile = std::string())
    {
        std::vector<char*> envp, argv;
        for (auto& v : env)
            envp.push_back(&v[0]);
        envp.push_back(nullptr);
        std::vector<std::string> a = {QF_PLAYER_PATH};
        a.insert(a.end(), args.begin(), args.end());
        for (auto& v : a)
            argv.push_back(&v[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!errorFile.empty())
            posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, QF_PLAYER_PATH, &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PlayerProcess()
    {
        if (m_pid > 0 && !m_done) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;
    void Signal(int sig)
    {
        if (m_pid > 0 && !m_done)
            kill(m_pid, sig);
    }
    // The exit code once the process ended within the time, else -1.
    int WaitExit(double seconds)
    {
        if (m_done)
            return m_code;
        WaitFor([this] {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_done = true;
                m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            return m_done;
        }, seconds);
        return m_done ? m_code : -1;
    }
    bool Running() { return WaitExit(0) == -1; }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_done = false;
    int m_code = -1;
};

// One private home for the players of this run (settings, logs, the
// pictures folder, the named objects), set in this process's environment;
// empty when it cannot be made.
inline std::string MakePlayerHome(const char* prefix)
{
    std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
    const char* home = mkdtemp(&pattern[0]);
    if (!home)
        return std::string();
    const std::string h = home;
    for (const char* sub : {"/config", "/state", "/cache", "/run"})
        mkdir((h + sub).c_str(), 0700);
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (h + "/state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (h + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (h + "/run").c_str(), 1);
    setenv("XDG_PICTURES_DIR", (h + "/Pictures").c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("ALSOFT_DRIVERS", "null", 1);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("EGL_PLATFORM");
    return h;
}

// A part of a window or pixmap as 0xRRGGBB values, row after row.
inline std::vector<unsigned> GrabDrawable(Display* display, Drawable drawable, int x, int y, int w, int h)
{
    std::vector<unsigned> out;
    XImage* img = XGetImage(display, drawable, x, y, w, h, AllPlanes, ZPixmap);
    if (!img)
        return out;
    out.resize(static_cast<size_t>(w) * h);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
            out[static_cast<size_t>(row) * w + col] = XGetPixel(img, col, row) & 0xFFFFFF;
    XDestroyImage(img);
    return out;
}

// A part of the screen.
inline std::vector<unsigned> GrabScreen(Display* display, int x, int y, int w, int h)
{
    return GrabDrawable(display, DefaultRootWindow(display), x, y, w, h);
}

// A JPEG the player writes (a screenshot), read once it is whole: its
// end-of-image marker is written. Its pixels as 0xRRGGBB; empty when no whole
// file came within the time.
inline std::vector<unsigned> WaitForJpeg(const std::string& path, double seconds, int& w, int& h)
{
    std::vector<unsigned> img;
    const bool whole = WaitFor([&] {
        const std::string bytes = ReadAll(path);
        return bytes.size() > 1000 && bytes.compare(bytes.size() - 2, 2, "\xFF\xD9") == 0;
    }, seconds);
    int n = 0;
    unsigned char* pixels = whole ? stbi_load(path.c_str(), &w, &h, &n, 3) : nullptr;
    if (!pixels)
        return img;
    img.resize(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < img.size(); ++i)
        img[i] = (pixels[3 * i] << 16) | (pixels[3 * i + 1] << 8) | pixels[3 * i + 2];
    stbi_image_free(pixels);
    return img;
}

// A frame of the landscape: a lit picture, neither the black loading screen
// nor a single cleared colour.
inline bool LooksLikeScene(const std::vector<unsigned>& img, int w, int h)
{
    if (img.empty())
        return false;
    double sum = 0, sum2 = 0;
    int n = 0;
    for (int y = 0; y < h; y += 4)
        for (int x = 0; x < w; x += 4, ++n) {
            const unsigned p = img[static_cast<size_t>(y) * w + x];
            const double l = ((p >> 16) & 0xFF) * 0.3 + ((p >> 8) & 0xFF) * 0.59 + (p & 0xFF) * 0.11;
            sum += l;
            sum2 += l * l;
        }
    const double mean = sum / n, deviation = std::sqrt(std::max(0.0, sum2 / n - mean * mean));
    return mean > 20.0 && deviation > 10.0;
}
