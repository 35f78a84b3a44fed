// The wallpaper's desktop windows (one per monitor) next to the icon window:
// when the window manager's stacking counts as still in place, and when they
// are put back.
#include <gtest/gtest.h>

#include <vector>

#include "window/DesktopWindow.h"

namespace {

struct Case {
    const char* what;
    std::vector<unsigned long> stacking;  // bottom first
    bool transparent;
    bool inPlace;
};

}  // namespace

TEST(DesktopStacking, AllDesktopWindowsSideBySideNextToTheIconWindow)
{
    const unsigned long icons = 5;  // 9 is a normal window
    const std::vector<unsigned long> ours = {1, 2};
    const Case cases[] = {
        {"both below transparent icons", {1, 2, 5, 9}, true, true},
        {"both below, the other way round", {2, 1, 5, 9}, true, true},
        {"only one directly below", {1, 9, 2, 5}, true, false},
        {"one above transparent icons", {1, 5, 2, 9}, true, false},
        {"both above opaque icons", {5, 2, 1, 9}, false, true},
        {"a normal window between them", {5, 2, 9, 1}, false, false},
        {"icons raised over both", {2, 1, 5, 9}, false, false},
        {"one not managed yet", {5, 2, 9}, false, true},
        {"one not managed yet, below", {9, 2, 5}, true, true},
        {"no room below the icons", {5, 1, 2}, true, false},
        {"no icon window managed", {1, 2, 9}, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inPlace, qfwindow::DesktopWindowsInPlace(c.stacking, icons, ours, c.transparent)) << c.what;
}
