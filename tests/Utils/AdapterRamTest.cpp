// The adapter id of a monitor and the adapter memory found through it,
// against DRM cards in a scratch sysfs tree.
#include <gtest/gtest.h>

#include <string>

#include "Engine/SystemUtils.h"
#include "FakeSysfs.h"

namespace {

class AdapterRam : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs.Ok());
        POINT origin = {0, 0};
        monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
        ASSERT_NE(nullptr, monitor) << "no display (SDL_VIDEODRIVER=offscreen gives one)";
    }
    CFakeSysfs fs;
    HMONITOR monitor = nullptr;
};

std::string Narrow(const WCHAR* text) {
    std::string s;
    for (; *text; ++text) s += static_cast<char>(*text);
    return s;
}

}  // namespace

TEST_F(AdapterRam, MonitorGivesTheRenderingAdaptersDeviceId) {
    WCHAR id[512];
    id[0] = L'#';
    // No DRM device: failure, buffer untouched.
    EXPECT_EQ(E_FAIL, GetDeviceIdFromMonitor(monitor, id));
    EXPECT_EQ(L'#', id[0]);

    fs.Card("card0", {{"vendor", "0x8086"}, {"device", "0x3e92"}, {"subsystem_vendor", "0x1043"},
                      {"subsystem_device", "0x8694"}, {"revision", "0x02"}});
    fs.Card("card1", {{"vendor", "0x1002"}, {"device", "0x67df"}, {"boot_vga", "1"}});
    ASSERT_EQ(S_OK, GetDeviceIdFromMonitor(monitor, id));
    EXPECT_EQ("PCI\\VEN_1002&DEV_67DF", Narrow(id));

    // A handle that names no monitor.
    id[0] = L'#';
    EXPECT_EQ(E_FAIL, GetDeviceIdFromMonitor(reinterpret_cast<HMONITOR>(static_cast<intptr_t>(0x7777)), id));
    EXPECT_EQ(L'#', id[0]);
}

TEST_F(AdapterRam, FirstControllerContainingTheIdAnswers) {
    UINT ram = 77;
    EXPECT_EQ(E_FAIL, GetAdapterRamFromWmi(monitor, &ram));  // no adapter at all
    EXPECT_EQ(0u, ram);

    // Two cards of one model: both contain the id, the first listed wins.
    fs.Card("card0", {{"vendor", "0x1002"}, {"device", "0x73bf"}, {"mem_info_vram_total", "2147483648"}});
    fs.Card("card1", {{"vendor", "0x1002"}, {"device", "0x73bf"}, {"mem_info_vram_total", "1073741824"}});
    ASSERT_EQ(S_OK, GetAdapterRamFromWmi(monitor, &ram));
    EXPECT_EQ(2147483648u, ram);
}

TEST_F(AdapterRam, SizesBeyond32BitsAndUnknownSizes) {
    UINT ram = 77;
    fs.Card("card0", {{"vendor", "0x1002"}, {"device", "0x73bf"}, {"mem_info_vram_total", "17163091968"}});
    ASSERT_EQ(S_OK, GetAdapterRamFromWmi(monitor, &ram));
    EXPECT_EQ(0xFFF00000u, ram);  // neither wrapped nor the all-ones "not asked" value

    CFakeSysfs other;
    ASSERT_TRUE(other.Ok());
    other.Card("card0", {{"vendor", "0x10de"}, {"device", "0x1b80"}});  // a driver that tells no size
    ram = 77;
    EXPECT_EQ(E_FAIL, GetAdapterRamFromWmi(monitor, &ram));
    EXPECT_EQ(0u, ram);
}
