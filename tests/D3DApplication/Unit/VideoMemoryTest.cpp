// The framework's adapter memory: filled per monitor window at start-up,
// preferred by the video memory query over the system's total.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "../../Utils/FakeSysfs.h"
#include "Engine/D3DApplication.h"
#include "Engine/Log.h"

namespace {

// Exposes the framework's protected members to the tests. Its destructor destroys the windows that
// CreateWindows made for each monitor.
class Framework : public CD3DApplication {
public:
    Framework() : CD3DApplication("") {}
    ~Framework() override {
        for (DWORD i = 0; i < m_dwMonitorCount; ++i)
            if (m_Monitors[i].window) DestroyWindow(m_Monitors[i].window);
    }
    // One adapter record for the first display, as the device list leaves it.
    void MonitorWindows() {
        // Monitors are enumerated before windows are created for them, and a single adapter named
        // as the first display stands in for the device list.
        m_dwAdapterCount = 1;
        std::strcpy(m_Adapters[0].identifier.DeviceName, "\\\\.\\DISPLAY1");
        m_bWindowedMode = 1;
        EnumerateMonitors();
        CreateWindows();
    }
    using CD3DApplication::LogAdapterIdentifier;
};

}  // namespace

TEST(VideoMemory, StartUpFillsTheAdapterMemoryPerMonitorWindow) {
    CFakeSysfs fs;
    ASSERT_TRUE(fs.Ok());
    // 4294967296 bytes (4 GiB) does not fit the signed member. The stored value is 0xFFF00000,
    // which is 4 GiB minus 1 MiB, read back here as unsigned.
    fs.Card("card0", {{"vendor", "0x1002"}, {"device", "0x67df"}, {"mem_info_vram_total", "4294967296"}});
    Framework app;
    // -1 means start-up has not filled the amount in yet.
    EXPECT_EQ(-1, app.m_iAdapterRam);
    app.MonitorWindows();
    ASSERT_NE(nullptr, app.m_hMainWnd) << "no display (SDL_VIDEODRIVER=offscreen gives one)";
    EXPECT_EQ(0xFFF00000u, static_cast<UINT>(app.m_iAdapterRam));
    EXPECT_EQ(0xFFF00000u, app.GetDirectDrawVideoMemory());
}

TEST(VideoMemory, UnknownAdapterMemoryIsStoredAsZero) {
    CFakeSysfs fs;
    ASSERT_TRUE(fs.Ok());
    // A card that reports no memory size leaves 0 stored.
    fs.Card("card0", {{"vendor", "0x10de"}, {"device", "0x1b80"}});
    Framework app;
    app.MonitorWindows();
    ASSERT_NE(nullptr, app.m_hMainWnd);
    EXPECT_EQ(0, app.m_iAdapterRam);
    EXPECT_EQ(0u, app.GetDirectDrawVideoMemory());
}

// Trace of the cases: a positive stored amount is returned as is, and INT_MIN reads back as
// 0x80000000. Both -1 and 0 make the query ask the system, so 0 picks up 512 MiB from a fresh
// card, and with no size reported the answer is 0.
TEST(VideoMemory, StoredAmountWinsElseTheSystemTotalIsAskedEachTime) {
    CFakeSysfs fs;
    ASSERT_TRUE(fs.Ok());
    Framework app;
    struct Case {
        int stored;
        const char* vram;  // null: the card tells no size
        UINT expected;
    } cases[] = {
        {256 << 20, "1073741824", 256u << 20},
        {INT_MIN, "1073741824", 0x80000000u},  // a 2 GB count in the signed member
        {-1, "1073741824", 1u << 30},
        {0, "536870912", 512u << 20},           // asked afresh: a new answer
        {-1, nullptr, 0u},
        {0, nullptr, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // A new fake per case means each query sees only this case's card.
        CFakeSysfs sysfs;
        if (c.vram)
            sysfs.Card("card0", {{"mem_info_vram_total", c.vram}});
        app.m_iAdapterRam = c.stored;
        EXPECT_EQ(c.expected, app.GetDirectDrawVideoMemory());
    }
}

TEST(VideoMemory, AdapterIdentifierLines) {
    CFakeSysfs fs;
    ASSERT_TRUE(fs.Ok());
    Framework app;
    // 3 << 20 bytes is logged as 3MB.
    app.m_iAdapterRam = 3 << 20;
    D3DADAPTER_IDENTIFIER9 id = D3DADAPTER_IDENTIFIER9();
    std::strcpy(id.Description, "Card");
    std::strcpy(id.Driver, "drv");
    id.VendorId = 0x1002;
    id.DeviceId = 0x67DF;
    // HighPart's upper word, 0x15 = 21, is the product, and its lower word, 0x17 = 23, is the
    // version. LowPart's upper word, 0x0D = 13, follows the version, and its lower word, 0x1234 =
    // 4660, is the build.
    id.DriverVersion.HighPart = 0x00150017;
    id.DriverVersion.LowPart = 0x000D1234;
    const size_t start = g_Log.GetText().size();
    app.LogAdapterIdentifier(id);
    const std::string log = g_Log.GetText().substr(start);
    size_t at = 0;
    for (const char* line : {"Adapter description: Card\n", "Free video memory: 3MB\n", "Chipset VendorId: 4098(1002)\n",
                             "Chipset DeviceId: 26591(67df)\n", "Driver description: drv\n", "Product ID: 21\n",
                             "Version: 23.13\n", "Build: 4660\n"}) {
        // Each search starts where the last line was found, so the lines must appear in this
        // order.
        const size_t found = log.find(line, at);
        ASSERT_NE(std::string::npos, found) << line << log;
        at = found;
    }
}
