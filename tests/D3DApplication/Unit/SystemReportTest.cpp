// The system report: the processor lines from CPUID registers, the report's
// layout with the clocks of fake power sources, and the format lists.
#include <gtest/gtest.h>

#include <cstring>

#include "Engine/D3DApplication.h"
#include "Engine/Log.h"
#include "Engine/PatternMatch.h"
#include "Engine/SystemReport.h"
#include "FakePowerSources.h"

namespace {

// Builds a CpuIdentity that reports basic leaves up to 13 and every feature register at its
// default. It copies exactly 12 vendor bytes with no terminator, so every vendor given here is 12
// characters long. strncpy zero-fills the rest of the 48-byte brand.
CpuIdentity Cpu(const char* vendor, unsigned maxExtended, const char* brand)
{
    CpuIdentity c;
    c.maxBasicLeaf = 13;
    std::memcpy(c.vendor, vendor, 12);
    c.maxExtendedLeaf = maxExtended;
    std::strncpy(c.brand, brand, 48);
    return c;
}

// Returns only the log text written after offset at. Each test records the log size before an
// action, so older output cannot satisfy a find.
std::string LogSince(size_t at) { return g_Log.GetText().substr(at); }

}  // namespace

TEST(SystemReport, ProcessorLines)
{
    // Leaf 1 EDX bits 0, 23, 25, 26 and 28 come out as FPU, MMX, SSE, SSE2 and HTT. ECX bits 0, 7
    // and 9 come out as SSE3, EST and SSSE3. Names follow a fixed list rather than bit order, so
    // EST (bit 7) is printed after SSSE3 (bit 9), and every name is followed by a space.
    const unsigned edx = 1u | (1u << 23) | (1u << 25) | (1u << 26) | (1u << 28);
    const unsigned ecx = 1u | (1u << 7) | (1u << 9);
    // The brand keeps its leading spaces, giving three spaces after "CPU:", but loses its trailing
    // ones.
    CpuIdentity intel = Cpu("GenuineIntel", 0x80000008u, "  Intel(R) Core(TM) i7 CPU   ");
    intel.leaf1Edx = edx;
    intel.leaf1Ecx = ecx;
    EXPECT_EQ("CPU:   Intel(R) Core(TM) i7 CPU (GenuineIntel)\n features: FPU MMX SSE SSE2 SSE3 SSSE3 EST HTT \n",
              FormatCpuLines(intel));
    CpuIdentity amd = Cpu("AuthenticAMD", 0x80000008u, "AMD Athlon");
    amd.leaf1Edx = edx;
    amd.leaf1Ecx = ecx;
    // Extended bits 31, 30 and 22 add 3DNow!, Ex3DNow! and MmxExt. The AMD line drops SSSE3 and
    // EST although ECX is the same as Intel's.
    amd.extended1Edx = (1u << 31) | (1u << 30) | (1u << 22);
    EXPECT_EQ("CPU: AMD Athlon (AuthenticAMD)\n features: FPU MMX SSE SSE2 SSE3 HTT 3DNow! Ex3DNow! MmxExt \n",
              FormatCpuLines(amd));
    // Without the brand leaves the vendor alone names the processor; no
    // feature bits, no feature line; no basic leaf, no features at all.
    CpuIdentity old = Cpu("CyrixInstead", 0x80000003u, "ignored");
    // With 0x80000003 as the highest extended leaf, the brand text "ignored" must not appear.
    EXPECT_EQ("CPU: CyrixInstead\n", FormatCpuLines(old));
    // A highest basic leaf of 0 means leaf 1 is not used, so the EDX bits set next must print
    // nothing.
    old.maxBasicLeaf = 0;
    old.leaf1Edx = edx;
    EXPECT_EQ("CPU: CyrixInstead\n", FormatCpuLines(old));
    // This machine: one CPU line at least.
    EXPECT_EQ(0u, FormatCpuLines(ReadCpuIdentity()).find("CPU: "));
}

TEST(SystemReport, LayoutWithClocksAndWithout)
{
    // The fake's single clock pair {1200, 3000} should appear as the current and maximum frequency
    // of core 0.
    FakePowerSources power;
    power.clocks = {{1200, 3000}};
    size_t at = g_Log.GetText().size();
    LogSystemReport();
    std::string text = LogSince(at);
    // The pattern fixes the field widths: two digits, two digits, four digits, a two-digit field
    // starting with 0, then hh:mm:ss.
    EXPECT_TRUE(Utils::CPatternMatcher("Local date/time: \\d\\d\\.\\d\\d\\.\\d{4} 0\\d \\d\\d:\\d\\d:\\d\\d\n").Finds(text))
        << text;
    EXPECT_NE(std::string::npos, text.find(" core 0 frequency: current 1200 Mhz, maximum 3000 Mhz\n")) << text;
    EXPECT_NE(std::string::npos, text.find("(kernel ")) << text;
    EXPECT_NE(std::string::npos, text.find("User has administrative rights: ")) << text;
    EXPECT_NE(std::string::npos, text.find("Screensaver active: no\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Screensaver timeout: 0\n")) << text;
    // The report order is CPU lines, then per-core clocks, then the kernel line.
    EXPECT_LT(text.find("CPU: "), text.find(" core 0"));
    EXPECT_LT(text.find(" core 0"), text.find("(kernel "));

    // With no clocks, the power query fails with the status in the expected message, and the
    // report falls back to a single estimated CPU figure with no core lines.
    power.clocks.clear();
    at = g_Log.GetText().size();
    LogSystemReport();
    text = LogSince(at);
    const size_t failed = text.find("CallNtPowerInformation call failed (error: c0000002).\n");
    ASSERT_NE(std::string::npos, failed) << text;
    // The search starts at the failure message, so the estimate must come after it.
    EXPECT_TRUE(Utils::CPatternMatcher(" - CPU ~ \\d+ Mhz\\.\n").Finds(text.substr(failed))) << text;
    EXPECT_EQ(std::string::npos, text.find(" core 0"));
}

TEST(SystemReport, FormatNamesAndLists)
{
    EXPECT_STREQ("D3DFMT_X8R8G8B8", GetFormatName(D3DFMT_X8R8G8B8));
    EXPECT_STREQ("D3DFMT_MULTI2_ARGB8", GetFormatName(D3DFMT_MULTI2_ARGB8));
    EXPECT_STREQ("D3DFMT_DXT5", GetFormatName(D3DFMT_DXT5));
    // A real format with no entry in the name table gets the same fallback as a number outside the
    // enumeration.
    EXPECT_STREQ("UNKNOWN FORMAT", GetFormatName(D3DFMT_D24FS8));
    EXPECT_STREQ("UNKNOWN FORMAT", GetFormatName(static_cast<D3DFORMAT>(12345)));

    // m_pD3D starts out null here.
    class App : public CD3DApplication {
    public:
        App() : CD3DApplication("") {}
    } app;
    // Without a Direct3D object there is nothing to query, and no formats are counted.
    EXPECT_EQ(0, LogSupportedTextureFormats(&app, 0, D3DFMT_X8R8G8B8));
    app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(nullptr, app.m_pD3D);
    size_t at = g_Log.GetText().size();
    const int textures = LogSupportedTextureFormats(&app, 0, D3DFMT_X8R8G8B8);
    std::string text = LogSince(at);
    EXPECT_GT(textures, 0);
    EXPECT_NE(std::string::npos, text.find("D3DFMT_A8R8G8B8\n"));
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    // The returned count equals the number of lines logged, so each supported format writes
    // exactly one line and nothing else is written.
    EXPECT_EQ(static_cast<size_t>(textures), lines);
    at = g_Log.GetText().size();
    EXPECT_GT(LogSupportedDepthFormats(&app, D3DFMT_X8R8G8B8), 0);
    EXPECT_NE(std::string::npos, LogSince(at).find("D3DFMT_D24S8\n"));
    app.m_pD3D->Release();
    // Reset after Release so the app does not keep a pointer to a released object.
    app.m_pD3D = nullptr;
}
