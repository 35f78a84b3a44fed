// The device's available texture memory follows what the system tells of the
// adapter.
#include <gtest/gtest.h>

#include <qf_adapter_api.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/HeadlessDevice.h"

namespace {

class TextureMemory : public qftest::HeadlessDeviceTest {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qf_sysfs_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root_ = pattern;
        for (const char* d : {"/class", "/class/drm", "/class/drm/card0", "/class/drm/card0/device"})
            mkdir((root_ + d).c_str(), 0755);
        ASSERT_TRUE(OpenDevice(8, 8));
    }
    void TearDown() override
    {
        HeadlessDeviceTest::TearDown();
        QfSetSysfsRootForTesting(nullptr);
        std::system(("rm -rf '" + root_ + "'").c_str());
    }
    void WriteVram(const char* text)
    {
        FILE* f = std::fopen((root_ + "/class/drm/card0/device/mem_info_vram_total").c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs(text, f);
        std::fclose(f);
    }
    std::string root_;
};

}  // namespace

TEST_F(TextureMemory, ReportsTheAdapterMemoryInWholeMegabytes)
{
    QfSetSysfsRootForTesting(root_.c_str());
    WriteVram("3221749760\n");  // 3 GB and half a megabyte
    EXPECT_EQ(3072u << 20, dev->GetAvailableTextureMem());
    WriteVram("17179869184\n");  // beyond 32 bits: the largest whole megabyte
    EXPECT_EQ(0xFFF00000u, dev->GetAvailableTextureMem());
}

TEST_F(TextureMemory, UnknownMemoryKeepsTheFixedFigure)
{
    QfSetSysfsRootForTesting(root_.c_str());  // a card that tells no memory
    EXPECT_EQ(512u << 20, dev->GetAvailableTextureMem());
}
