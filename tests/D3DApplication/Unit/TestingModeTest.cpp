// The whole shell on the headless device: creation, the loading screen,
// the testing mode's frame counts and shots, and the shut-down order.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Engine/Log.h"
#include "Engine/ScreensaverApp.h"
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
    void RenderScene() override {}
    int updates = 0;
    int deletes = 0;
};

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
    EXPECT_EQ(0, app.RunApplication());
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
                             "Releasing managers", "Deleting resources completed", "Release m_pd3dDevice",
                             "Release m_pD3D", "FinalCleanup"}) {
        const size_t at = log.find(line, last);
        ASSERT_NE(std::string::npos, at) << line;
        last = at;
    }
    std::system((std::string("rm -rf ") + pattern).c_str());
}
