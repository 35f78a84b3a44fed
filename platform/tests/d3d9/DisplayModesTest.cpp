// The adapter's mode list built from the modes a display reports.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "d3d9/DisplayModes.h"

using qf::d3d9::ListDisplayModes;
using qf::d3d9::ReportedMode;

namespace {

// Every mode built here carries X8R8G8B8, so the desktop mode passed in differs from the others
// only in size and rate.
D3DDISPLAYMODE Mode(UINT w, UINT h, UINT hz) { return D3DDISPLAYMODE{w, h, hz, D3DFMT_X8R8G8B8}; }

// Reduces each listed mode to a (width, height, rate) triple so that whole lists compare with one
// EXPECT_EQ. It also checks that every listed mode is X8R8G8B8, whatever bit depth was reported
// for it.
std::vector<std::tuple<UINT, UINT, UINT>> Sizes(const std::vector<D3DDISPLAYMODE>& modes)
{
    std::vector<std::tuple<UINT, UINT, UINT>> out;
    for (const auto& m : modes) {
        EXPECT_EQ(D3DFMT_X8R8G8B8, m.Format);
        out.emplace_back(m.Width, m.Height, m.RefreshRate);
    }
    return out;
}

}  // namespace

TEST(DisplayModes, ListedOnceEachSmallestFirstWithTheDesktopModeAmongThem)
{
    using T = std::tuple<UINT, UINT, UINT>;
    struct Case {
        const char* what;
        std::vector<ReportedMode> reported;
        std::vector<T> expected;
    } cases[] = {
        {"nothing reported: the desktop mode alone", {}, {T{1280, 1024, 60}}},
        {"a display's list, largest first as SDL gives it",
         {{1920, 1080, 60, 32}, {1920, 1080, 50, 24}, {1280, 1024, 60, 24}, {800, 600, 75, 24}},
         {T{800, 600, 75}, T{1280, 1024, 60}, T{1920, 1080, 50}, T{1920, 1080, 60}}},
        {"no rate known counts as 60 Hz, so it joins the same mode",
         {{1280, 1024, 0, 24}, {1024, 768, 0, 32}},
         {T{1024, 768, 60}, T{1280, 1024, 60}}},
        {"16-bit modes, empty and absurd sizes and rates are left out",
         {{640, 480, 60, 16}, {0, 768, 60, 24}, {-5, 5, 60, 24}, {100000, 10, 60, 24}, {800, 600, 5000, 24}},
         {T{800, 600, 60}, T{1280, 1024, 60}}},
    };
    // Each case passes a 1280x1024 60 Hz desktop mode. The expected lists show it added when
    // unreported and kept once when reported. Sorting is by width, then height, then rate:
    // 1920x1080 at 50 Hz comes before 60 Hz. The 24- and 32-bit reports there stay two entries
    // because their rates differ.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Sizes(ListDisplayModes(c.reported, Mode(1280, 1024, 60)))) << c.what;
}

TEST(DisplayModes, ARunawayListIsCut)
{
    std::vector<ReportedMode> many;
    // Gives 5000 distinct square modes at 60 Hz. Only the upper bound of the result is checked,
    // not which modes survive.
    for (int i = 1; i <= 5000; ++i)
        many.push_back({i, i, 60, 32});
    EXPECT_LE(ListDisplayModes(many, Mode(800, 600, 60)).size(), 512u);
}
