// The whole shell on the headless device: creation, the loading screen,
// the testing mode's frame counts and shots, and the shut-down order.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/ScreensaverApp.h"
#include "Engine/SoundDevice.h"
#include "Engine/SystemUtils.h"

namespace {

class CountingApp : public CScreensaverApp {
public:
    explicit CountingApp(const std::string& line) : CScreensaverApp(line)
    {
        m_strApplicationName = "ShellTest";
        m_strScreensaverName = "ShellTest 3D Screensaver";
    }
    HRESULT UpdateFrame() override
    {
        ++updates;
        return S_OK;
    }
    HRESULT LoadScene() override
    {
        m_uProgressTotal = 4;
        for (int i = 0; i < 4; ++i)
            OnLoadingProgress();
        return S_OK;
    }
    void DeleteScene() override { ++deletes; }
    // DirectSound as the scene application makes it; the shell releases it.
    void InitSound() override
    {
        CScreensaverApp::InitSound();
        InitDirectSound(nullptr);
    }
    void RenderScene() override {}
    int updates = 0;
    int deletes = 0;
};

// Ends the run with WM_QUIT after a number of frames.
class QuittingApp : public CountingApp {
public:
    QuittingApp(const std::string& line, int quitAfter) : CountingApp(line), quitAfter(quitAfter) {}
    HRESULT UpdateFrame() override
    {
        if (++updates == quitAfter)
            PostQuitMessage(0);
        return S_OK;
    }
    int quitAfter;
};

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace

TEST(TestingMode, FramesBetweenShotsAndTheShots)
{
    char pattern[] = "/tmp/qf_shell_shots_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    CD3DApplication::SetScreenshotFolder(pattern);
    // No usage statistics: tests talk to no server they did not start.
    WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Tarvexa", "DisableAnalytics", "", true);
    CountingApp app("/TESTINGMODE=2,3,1");
    ASSERT_TRUE(app.m_bTestingMode);
    ASSERT_EQ(S_OK, app.CreateApplication(nullptr)) << "no headless device";
    EXPECT_EQ(4u + 100000u, app.m_uProgressCount);
    // The device objects' set-up applied the tuning values: "MipMapNumber"
    // (absent here: 0, a full chain) for every map kind, and the depth bias
    // of the materials' later passes.
    for (UINT levels : {Map::diffuseMipLevels, Map::diffuseAlphaMipLevels, Map::alphaMipLevels, Map::lightMipLevels})
        EXPECT_EQ(0u, levels);
    EXPECT_FLOAT_EQ(-0.00001f, GetMultipassDepthBias());
    struct MipCase {
        float value;
        UINT levels;
    } mipCases[] = {{3.7f, 3u}, {1.0f, 1u}, {-2.0f, 0u}, {1e9f, 0u}};
    for (const MipCase& c : mipCases) {
        app.m_Tuning.GetValueRef("MipMapNumber") = c.value;
        app.ApplyTextureFiltering();
        EXPECT_EQ(c.levels, Map::lightMipLevels) << c.value;
        EXPECT_EQ(c.levels, Map::diffuseMipLevels) << c.value;
    }
    app.m_Tuning.GetValueRef("MultipassDepthBias") = 0.25f;
    app.m_Tuning.CallChangeHandlers("MultipassDepthBias");
    EXPECT_FLOAT_EQ(0.25f, GetMultipassDepthBias());
    // The display-mode choice lists the formats the adapter supports under
    // three headings, in order.
    const std::string created = g_Log.GetText();
    size_t at = 0;
    for (const char* text : {"Setting video mode: ", "Supported texture formats for ", "D3DFMT_A8R8G8B8", "D3DFMT_DXT5",
                             "Supported depth/stencil buffer formats for ", "D3DFMT_D24S8",
                             "Supported render target texture formats for ", "D3DFMT_A8R8G8B8"}) {
        at = created.find(text, at);
        ASSERT_NE(std::string::npos, at) << text;
    }
    {
        HANDLE held = CreateMutexA(nullptr, FALSE, (app.m_strScreensaverName + " mutex").c_str());
        EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError()) << "the running instance holds its mutex";
        CloseHandle(held);
    }
    EXPECT_EQ(0, app.RunApplication());
    {
        // Once its resources are gone, another instance may start at once.
        HANDLE next = CreateMutexA(nullptr, TRUE, (app.m_strScreensaverName + " mutex").c_str());
        EXPECT_NE(ERROR_ALREADY_EXISTS, GetLastError());
        CloseHandle(next);
    }
    // 3 s and then 1 s of frames at 25 per second.
    EXPECT_EQ(100, app.updates);
    EXPECT_EQ(1, app.deletes);
    EXPECT_EQ(nullptr, app.m_pd3dDevice);
    for (const char* name : {"/ShellTest01.jpg", "/ShellTest02.jpg"}) {
        struct stat st;
        ASSERT_EQ(0, stat((std::string(pattern) + name).c_str(), &st)) << name;
        EXPECT_GT(st.st_size, 1000);
    }
    const std::string log = g_Log.GetText();
    size_t last = 0;
    for (const char* line : {"Deleting resources...", "Delete m_pMainScene", "Delete sounds", "Releasing DirectSound",
                             " Release g_pDSBPrimary", " Release g_pDSListener", " Release g_pDS\n",
                             "Releasing managers", "Deleting resources completed", "Release m_pd3dDevice",
                             "Release m_pD3D", "FinalCleanup"}) {
        const size_t at = log.find(line, last);
        ASSERT_NE(std::string::npos, at) << line;
        last = at;
    }
    std::system((std::string("rm -rf ") + pattern).c_str());
}

// A delay of 171,798,692 s is 4 frames once x 25 wraps in 32 bits; here the
// run is still rendering when WM_QUIT ends it after 10 frames.
TEST(TestingMode, LongDelaysDoNotWrap)
{
    char pattern[] = "/tmp/qf_shell_shots_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    CD3DApplication::SetScreenshotFolder(pattern);
    std::string mutexName;
    {
        QuittingApp app("/TESTINGMODE=1,171798692,0", 10);
        ASSERT_EQ(S_OK, app.CreateApplication(nullptr)) << "no headless device";
        mutexName = app.m_strScreensaverName + " mutex";
        EXPECT_EQ(1, app.RunApplication());
        EXPECT_EQ(10, app.updates);
        struct stat st;
        EXPECT_NE(0, stat((std::string(pattern) + "/ShellTest01.jpg").c_str(), &st));
        EXPECT_EQ(nullptr, app.m_pd3dDevice);
    }
    // The run let go of its device (the leak check sees it) and of its
    // single-instance mutex, so the next start is not refused.
    HANDLE next = CreateMutexA(nullptr, TRUE, mutexName.c_str());
    EXPECT_NE(ERROR_ALREADY_EXISTS, GetLastError());
    CloseHandle(next);
    std::system((std::string("rm -rf ") + pattern).c_str());
}

// The shots are numbered like the screenshot key's, up to 999.
TEST(TestingMode, ShotCountIsCapped)
{
    CountingApp app("/TESTINGMODE=2147483647,0,0");
    EXPECT_EQ(999u, app.m_dwTestShots);
    CountingApp few("/TESTINGMODE=999,0,0");
    EXPECT_EQ(999u, few.m_dwTestShots);
}

// A shot that cannot be written ends the run (and every later one would
// fail the same way, for ever with a large count).
TEST(TestingMode, AFailedShotEndsTheRun)
{
    char pattern[] = "/tmp/qf_shell_shots_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const size_t before = Count(g_Log.GetText(), "Failed to save screenshot");
    CD3DApplication::SetScreenshotFolder(std::string(pattern) + "/missing/folder");
    CountingApp app("/TESTINGMODE=50,0,0");
    ASSERT_EQ(S_OK, app.CreateApplication(nullptr)) << "no headless device";
    EXPECT_NE(0, app.RunApplication());
    EXPECT_EQ(1u, Count(g_Log.GetText(), "Failed to save screenshot") - before);
    EXPECT_EQ(nullptr, app.m_pd3dDevice);
    EXPECT_EQ(1, app.deletes);
    CD3DApplication::SetScreenshotFolder("");
    std::system((std::string("rm -rf ") + pattern).c_str());
}
