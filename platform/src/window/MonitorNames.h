// Monitor names as the monitors give them: the display product name of
// their EDID, read from the X server's RandR output properties.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qfwindow {

// The display product name descriptor(s) of an EDID base block: printable
// characters only, without the line end and padding; empty when the block
// is not an EDID or names no product.
std::string MonitorNameFromEdid(const uint8_t* edid, size_t size);

struct NamedOutput {
    RECT bounds;
    std::string name;
};
// The active RandR outputs of the X display whose EDID names the monitor
// (empty without an X display or RandR).
std::vector<NamedOutput> QueryEdidMonitorNames();

} // namespace qfwindow
