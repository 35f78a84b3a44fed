// The adapter's display modes as Direct3D lists them, from what SDL reports.
#pragma once

#include <d3d9.h>

#include <vector>

namespace qf {
namespace d3d9 {

struct ReportedMode {
    int width, height, refreshRate, bitsPerPixel;
};

// The X8R8G8B8 modes among the reported ones (24 or 32 bits a pixel), each
// size and rate once, smallest first; an unknown rate counts as 60 Hz. The
// desktop mode is always among them, and alone when nothing is reported.
std::vector<D3DDISPLAYMODE> ListDisplayModes(const std::vector<ReportedMode>& reported, const D3DDISPLAYMODE& desktop);

}  // namespace d3d9
}  // namespace qf
