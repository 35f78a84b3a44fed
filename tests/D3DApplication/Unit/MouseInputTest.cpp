// The process-wide mouse: motion between polls is summed into the totals.
#include <gtest/gtest.h>

#include "Engine/MouseInput.h"
#include "window/MouseMotion.h"

TEST(MouseInput, PollsSumTheMotionBetweenThem)
{
    MouseInput* mouse = GetMouseInput();
    ASSERT_NE(nullptr, mouse);
    ASSERT_NE(nullptr, mouse->device);
    ASSERT_EQ(DI_OK, mouse->device->Acquire());
    const int32_t* totals = mouse->PollTotals();
    const int32_t x0 = totals[0], y0 = totals[1], wheel0 = totals[2];
    totals = mouse->PollTotals();
    EXPECT_EQ(x0, totals[0]);  // no motion, same totals
    for (int i = 0; i < 3; ++i)
        qfwindow::AddMouseMotion(5, 0);
    qfwindow::AddMouseMotion(0, -7);
    qfwindow::AddMouseWheel(-120);
    totals = mouse->PollTotals();
    EXPECT_EQ(x0 + 15, totals[0]);
    EXPECT_EQ(y0 - 7, totals[1]);
    EXPECT_EQ(wheel0 - 120, totals[2]);
    // Without an acquired device polling changes nothing.
    mouse->device->Unacquire();
    qfwindow::AddMouseMotion(100, 100);
    totals = mouse->PollTotals();
    EXPECT_EQ(x0 + 15, totals[0]);
}
