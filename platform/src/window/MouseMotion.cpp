// The process-wide sums of relative mouse motion.
#include "window/MouseMotion.h"

#include <mutex>

namespace qfwindow {

namespace {
// One mutex guards every field of g_totals, so ReadMouseMotion returns x, y, wheel and buttons
// together as a single snapshot, never half of an update.
std::mutex g_lock;
MouseMotionTotals g_totals;
}  // namespace

void AddMouseMotion(int dx, int dy)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_totals.x += dx;
    g_totals.y += dy;
}

void AddMouseWheel(int delta)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_totals.wheel += delta;
}

void SetMouseButtons(uint8_t buttons)
{
    std::lock_guard<std::mutex> g(g_lock);
    // Buttons are replaced, not summed: the caller passes the whole mask.
    g_totals.buttons = buttons;
}

MouseMotionTotals ReadMouseMotion()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_totals;
}

}  // namespace qfwindow
