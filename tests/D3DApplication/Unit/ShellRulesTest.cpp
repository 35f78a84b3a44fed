// The framework's and the screensaver application's rules as pure
// functions: switches, limits, geometry, conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "Engine/D3DApplication.h"
#include "Engine/ScreensaverApp.h"

using namespace ScreensaverRules;

TEST(TestingSwitch, FoundAnywhereCaseSensitiveAndBounded)
{
    // The switch may stand anywhere in the line and takes exactly three comma-separated numbers.
    TestingSwitch s = ParseTestingSwitch("/s /TESTINGMODE=3,10,5 /x");
    EXPECT_TRUE(s.found);
    EXPECT_EQ(3u, s.shots);
    EXPECT_EQ(10u, s.firstDelay);
    EXPECT_EQ(5u, s.interval);
    // Lower case, only two numbers, or a non-digit each mean not found.
    EXPECT_FALSE(ParseTestingSwitch("/testingmode=3,10,5").found);
    EXPECT_FALSE(ParseTestingSwitch("/TESTINGMODE=3,10").found);
    EXPECT_FALSE(ParseTestingSwitch("/TESTINGMODE=a,1,1").found);
    // Numbers beyond 32 bits are refused, not wrapped.
    EXPECT_FALSE(ParseTestingSwitch("/TESTINGMODE=99999999999,1,1").found);
    // The limit is 2147483647 even though the fields are unsigned: one more is refused.
    EXPECT_FALSE(ParseTestingSwitch("/TESTINGMODE=2147483648,1,1").found);
    EXPECT_TRUE(ParseTestingSwitch("/TESTINGMODE=2147483647,0,0").found);
    // A long command line is searched in one linear pass.
    std::string longLine(1 << 20, '/');
    EXPECT_FALSE(ParseTestingSwitch(longLine).found);
    EXPECT_TRUE(ParseTestingSwitch(longLine + "/TESTINGMODE=1,2,3").found);
}

TEST(FrameCap, MultiplesOf25Get25OthersGet30)
{
    // 50 and 75 are multiples of 25 and get 25. 60 and 144 are not and get 30.
    EXPECT_EQ(25.0f, FrameCapForRefreshRate(50));
    EXPECT_EQ(25.0f, FrameCapForRefreshRate(75));
    EXPECT_EQ(30.0f, FrameCapForRefreshRate(60));
    EXPECT_EQ(30.0f, FrameCapForRefreshRate(144));
}

TEST(FrameLimiter, CarriesTheRemainderAndDoesNotCatchUp)
{
    float carry = -1.0f;
    // 0.03 s is under one 1/30 s period, so there is no present and the carry is left untouched at
    // -1.
    EXPECT_FALSE(FrameLimiterStep(0.03, 30.0f, &carry));
    EXPECT_EQ(-1.0f, carry);
    // 0.034 s presents, and the carry is the 0.00067 s overshoot past one period.
    ASSERT_TRUE(FrameLimiterStep(0.034, 30.0f, &carry));
    EXPECT_NEAR(0.034 - 1.0 / 30, carry, 1e-6);
    // A stall of several periods presents once and keeps only the phase.
    ASSERT_TRUE(FrameLimiterStep(0.2105, 30.0f, &carry));
    EXPECT_NEAR(0.2105 - 6.0 / 30, carry, 1e-5);
    // The long-run rate stays at the cap although each check comes late.
    double clock = 0.0, start = 0.0, offset = 0.0;
    int presents = 0;
    for (int ms = 1; ms <= 10000; ++ms) {
        clock = ms * 0.001;
        float c = 0.0f;
        if (FrameLimiterStep(clock - start + offset, 30.0f, &c)) {
            ++presents;
            start = clock;
            offset = c;
        }
    }
    EXPECT_NEAR(300, presents, 1);
}

TEST(DisplayModes, SortByWidthHeightThenFormatDescending)
{
    D3DDISPLAYMODE a = {800, 600, 0, D3DFMT_X8R8G8B8}, b = {800, 600, 0, D3DFMT_R5G6B5};
    D3DDISPLAYMODE c = {1024, 480, 0, D3DFMT_R5G6B5}, d = {800, 768, 0, D3DFMT_R5G6B5};
    // Same size: the larger format number first (R5G6B5 23 before X8R8G8B8 22).
    EXPECT_GT(CompareDisplayModes(a, b), 0);
    // A smaller width sorts first; with equal width, a smaller height does.
    EXPECT_LT(CompareDisplayModes(b, c), 0);
    EXPECT_LT(CompareDisplayModes(b, d), 0);
    EXPECT_EQ(0, CompareDisplayModes(a, a));
}

TEST(CopyToOtherHeads, CentredSourceRectangleWithTheHeadsAspect)
{
    // A head of 1280 x 1024 has aspect 1.25, so the width is 1080 * 1.25 = 1350, centred at (1920
    // - 1350) / 2 = 285.
    RECT r = CopyRectForHead(1920, 1080, 1280, 1024);
    EXPECT_EQ(285, r.left);
    EXPECT_EQ(1635, r.right);
    EXPECT_EQ(0, r.top);
    EXPECT_EQ(1080, r.bottom);
    // A 16:9 head over a 1280-wide source gives a height of 720, so the top is (1024 - 720) / 2 =
    // 152.
    r = CopyRectForHead(1280, 1024, 1920, 1080);
    EXPECT_EQ(0, r.left);
    EXPECT_EQ(1280, r.right);
    EXPECT_EQ(152, r.top);
    EXPECT_EQ(872, r.bottom);
    // A head of size 0 gets the whole source width.
    r = CopyRectForHead(800, 600, 0, 0);
    EXPECT_EQ(800, r.right);
}

TEST(FadeQuad, ComponentsClampAndRound)
{
    EXPECT_EQ(0, FadeComponentByte(-0.5f));
    EXPECT_EQ(255, FadeComponentByte(2.0f));
    // 0.5 * 255 = 127.5 rounds up to 128, and NaN gives 0.
    EXPECT_EQ(128, FadeComponentByte(0.5f));
    EXPECT_EQ(0, FadeComponentByte(std::nanf("")));
}

TEST(DeviceStats, TypeAndVertexProcessing)
{
    EXPECT_EQ("HAL (hw vp): Card", BuildDeviceStatsText(D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING, "Card"));
    EXPECT_EQ("HAL (pure hw vp): Card",
              BuildDeviceStatsText(D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE, "Card"));
    // The REF device gives its own text and leaves out the adapter name.
    EXPECT_EQ("REF (simulated hw vp)", BuildDeviceStatsText(D3DDEVTYPE_REF, D3DCREATE_HARDWARE_VERTEXPROCESSING, "x"));
    EXPECT_EQ("HAL (sw vp): Card", BuildDeviceStatsText(D3DDEVTYPE_HAL, D3DCREATE_SOFTWARE_VERTEXPROCESSING, "Card"));
}

TEST(MonitorAspect, Codes)
{
    // Codes 0 to 3 and 5 are fixed ratios, code 4 returns the second argument (2.0), and an
    // unknown code such as 7 returns the third (1.5).
    EXPECT_FLOAT_EQ(1.25f, MonitorAspectForCode(0, 2.0f, 1.5f));
    EXPECT_FLOAT_EQ(1.3333334f, MonitorAspectForCode(1, 2.0f, 1.5f));
    EXPECT_FLOAT_EQ(1.7777778f, MonitorAspectForCode(2, 2.0f, 1.5f));
    EXPECT_FLOAT_EQ(1.6f, MonitorAspectForCode(3, 2.0f, 1.5f));
    EXPECT_FLOAT_EQ(2.0f, MonitorAspectForCode(4, 2.0f, 1.5f));
    EXPECT_FLOAT_EQ(2.3333333f, MonitorAspectForCode(5, 2.0f, 1.5f));
    EXPECT_FLOAT_EQ(1.5f, MonitorAspectForCode(7, 2.0f, 1.5f));
}

TEST(TextScale, ByBackBufferWidth)
{
    const float scales[4] = {1.5f, 1.35f, 1.2f, 1.1f};
    // Each tested width gets its own scale; 1281, past the largest, gets 1.0.
    EXPECT_EQ(1.5f, TextScaleForWidth(640, scales));
    EXPECT_EQ(1.35f, TextScaleForWidth(800, scales));
    EXPECT_EQ(1.2f, TextScaleForWidth(1024, scales));
    EXPECT_EQ(1.1f, TextScaleForWidth(1280, scales));
    EXPECT_EQ(1.0f, TextScaleForWidth(1281, scales));
}

TEST(Letterbox, FourThreeMonitorWithSixteenTenTarget)
{
    D3DVIEWPORT9 full = {0, 0, 1024, 768, 0.0f, 1.0f};
    // A 4:3 monitor showing 1.6 keeps the full width. The height is 768 * (4/3) / 1.6 = 640,
    // centred at Y = 64.
    D3DVIEWPORT9 vp = LetterboxViewport(full, 1.6f, 1.3333334f);
    EXPECT_EQ(1024u, vp.Width);
    EXPECT_NEAR(768 * (4.0 / 3.0) / 1.6, vp.Height, 1.0);
    EXPECT_EQ((768 - vp.Height) / 2, vp.Y);
    // A spanned 5760 x 1080 buffer with the target 3.0: pillars left and right.
    D3DVIEWPORT9 span = {0, 0, 5760, 1080, 0.0f, 1.0f};
    // A 5760 x 1080 buffer at aspect 3.0 gives width 1080 * 3 = 3240, centred at X = (5760 - 3240)
    // / 2 = 1260.
    vp = LetterboxViewport(span, 3.0f, 5760.0f / 1080.0f);
    EXPECT_EQ(1080u, vp.Height);
    EXPECT_EQ(3240u, vp.Width);
    EXPECT_EQ(1260u, vp.X);
    D3DVIEWPORT9 empty = {0, 0, 0, 0, 0.0f, 1.0f};
    // An empty viewport stays empty.
    EXPECT_EQ(0u, LetterboxViewport(empty, 1.6f, 1.0f).Width);
}

TEST(CustomFrameLimit, NumbersAtTheStartOthersRefused)
{
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"60", true, 60},     {"  60", true, 60},     {"60fps", true, 60},  {"+30", true, 30},
        {"-5", true, -5},     {"0", true, 0},         {"abc", false, 0},    {"", false, 0},
        {"-", false, 0},      {"99999999999", false, 0}, {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN}, {"2147483648", false, 0},
    };
    for (const Case& c : cases) {
        // Preset to 12345, so a refused text can be seen to leave the output untouched.
        int v = 12345;
        EXPECT_EQ(c.ok, ParseFrameLimit(c.text, &v)) << c.text;
        if (c.ok)
            EXPECT_EQ(c.value, v) << c.text;
        else
            EXPECT_EQ(12345, v) << c.text;
    }
}

TEST(TextureSizeModifier, HalvesButNeverBelowOne)
{
    UINT w = 1024, h = 512;
    // Low quality halves each side, but a side of 1 stays 1: 4 x 1 becomes 2 x 1. High quality
    // changes nothing.
    ModifyTextureSize(false, w, h);
    EXPECT_EQ(512u, w);
    EXPECT_EQ(256u, h);
    w = 1, h = 1;
    ModifyTextureSize(false, w, h);
    EXPECT_EQ(1u, w);
    EXPECT_EQ(1u, h);
    w = 4, h = 1;
    ModifyTextureSize(false, w, h);
    EXPECT_EQ(2u, w);
    EXPECT_EQ(1u, h);
    w = 1024, h = 512;
    ModifyTextureSize(true, w, h);
    EXPECT_EQ(1024u, w);
}

TEST(LoadingScreen, PercentAndColours)
{
    EXPECT_EQ(0u, LoadingPercent(0, 1000));
    // 999 of 1000 truncates to 99 and does not round up to 100.
    EXPECT_EQ(99u, LoadingPercent(999, 1000));
    EXPECT_EQ(100u, LoadingPercent(1000, 1000));
    // A total of 0 divides nothing: loading counts as finished.
    EXPECT_EQ(100u, LoadingPercent(5, 0));
    EXPECT_EQ(255, ColorComponentByte(1.0f));
    EXPECT_EQ(0, ColorComponentByte(0.0f));
    // 0.7372549 * 255 is about 188.
    EXPECT_EQ(188, ColorComponentByte(0.7372549f));
}

TEST(LoadingText, TranslationNeverActsAsAFormat)
{
    // The first integer conversion takes the number and "%%" becomes "%".
    EXPECT_EQ("Loading... 42%", FormatLoadingText("Loading... %.1i%%", 42));
    EXPECT_EQ("Laden... 7%", FormatLoadingText("Laden... %.1i%%", 7));
    // Other conversions in a translation stay text: nothing is read from
    // the stack for them.
    EXPECT_EQ("%s %n 3 %x%", FormatLoadingText("%s %n %i %x%%", 3));
    // A second "%d" also stays text. A lone trailing "%" after "%u" is kept as it is.
    EXPECT_EQ("100 and %d", FormatLoadingText("%d and %d", 100));
    EXPECT_EQ("no number", FormatLoadingText("no number", 5));
    EXPECT_EQ("50%", FormatLoadingText("%u%", 50));
}

TEST(LanguageCode, OnlyTheExactTypedTexts)
{
    // Only these three exact typed texts give a code. Other case, a missing prefix or space, a
    // trailing space or an unknown language all give "en".
    EXPECT_EQ("de", LanguageCodeForRegistryText("3: de"));
    EXPECT_EQ("fr", LanguageCodeForRegistryText("3: fr"));
    EXPECT_EQ("ru", LanguageCodeForRegistryText("3: ru"));
    for (const char* other : {"3: DE", "de", "3:de", "", "3: it", "3: de "})
        EXPECT_EQ("en", LanguageCodeForRegistryText(other)) << other;
}

TEST(StartedByExplorer, FirstExplorerCountsOnly)
{
    // The parent 10 is the first explorer entry. The name matches regardless of case.
    std::vector<ProcessEntry> list = {{10, 1, "Explorer.EXE"}, {20, 10, "quillfern"}, {30, 1, "explorer.exe"}};
    EXPECT_TRUE(StartedByExplorer(list, 20));
    // A parent that is a later explorer process is not considered.
    list = {{10, 1, "explorer.exe"}, {20, 30, "quillfern"}, {30, 1, "explorer.exe"}};
    // The parent 30 is an explorer, but not the first one in the list, so it does not count.
    EXPECT_FALSE(StartedByExplorer(list, 20));
    // Own entry first, then its parent.
    list = {{20, 30, "quillfern"}, {30, 1, "explorer.exe"}};
    // With its own entry first, the first explorer is its parent 30.
    EXPECT_TRUE(StartedByExplorer(list, 20));
    list = {{20, 30, "quillfern"}, {30, 1, "bash"}};
    EXPECT_FALSE(StartedByExplorer(list, 20));
    // An empty list finds no parent.
    EXPECT_FALSE(StartedByExplorer({}, 20));
}
