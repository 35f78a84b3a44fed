// The root background's picture on several monitors: every monitor shows
// the whole frame on its own, not one frame stretched over all of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "window/DesktopWindow.h"

namespace {

// A 40x20 frame: left half red, right half green, with a blue top row.
std::vector<uint32_t> Frame()
{
    std::vector<uint32_t> f(40 * 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            f[y * 40 + x] = y == 0 ? 0x0000FF : (x < 20 ? 0xFF0000 : 0x00FF00);
    return f;
}

}  // namespace

TEST(RootFrame, EachMonitorShowsTheWholeFrame)
{
    const auto frame = Frame();
    std::vector<uint32_t> out;
    // Two monitors of the frame's aspect side by side on a 160x40 screen.
    qfwindow::DrawFramePerMonitor(frame.data(), 40, 20, 160, 40, {{0, 0, 80, 40}, {80, 0, 80, 40}}, out);
    ASSERT_EQ(160u * 40u, out.size());
    for (int m = 0; m < 2; ++m) {
        const int left = m * 80;
        EXPECT_EQ(0x0000FFu, out[left + 40]) << m;                 // the frame's top row at each monitor's top
        EXPECT_EQ(0xFF0000u, out[20 * 160 + left + 10]) << m;      // red on each monitor's left half
        EXPECT_EQ(0x00FF00u, out[20 * 160 + left + 70]) << m;      // green on its right half
        EXPECT_EQ(0xFF0000u, out[39 * 160 + left + 39]) << m;
        EXPECT_EQ(0x00FF00u, out[39 * 160 + left + 40]) << m;
    }
}

TEST(RootFrame, OtherAspectsTakeTheCentredPartAndUncoveredScreenStaysBlack)
{
    const auto frame = Frame();
    std::vector<uint32_t> out;
    // A square monitor takes the frame's middle 20x20 (half red, half
    // green); one partly off the screen is cut; the gap between stays black.
    qfwindow::DrawFramePerMonitor(frame.data(), 40, 20, 100, 20, {{0, 0, 20, 20}, {60, 0, 80, 20}}, out);
    ASSERT_EQ(100u * 20u, out.size());
    EXPECT_EQ(0xFF0000u, out[10 * 100 + 5]);
    EXPECT_EQ(0x00FF00u, out[10 * 100 + 15]);
    EXPECT_EQ(0u, out[10 * 100 + 40]);
    EXPECT_EQ(0xFF0000u, out[10 * 100 + 60]);  // the cut monitor starts with the frame's left edge
    // No frame at all: black, nothing read.
    qfwindow::DrawFramePerMonitor(nullptr, 0, 0, 10, 10, {{0, 0, 10, 10}}, out);
    EXPECT_EQ(std::vector<uint32_t>(100, 0u), out);
}
