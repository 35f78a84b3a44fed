/*
 * Builds the Direct3D mode list for one adapter. The desktop mode goes in first. Each reported
 * mode that passes the size and depth checks is added as X8R8G8B8. The list is then sorted by
 * width, height and rate, and duplicates are removed, so the desktop mode is present even when SDL
 * reports nothing.
 */
#include "d3d9/DisplayModes.h"

#include <algorithm>
#include <tuple>

namespace qf {
namespace d3d9 {

std::vector<D3DDISPLAYMODE> ListDisplayModes(const std::vector<ReportedMode>& reported, const D3DDISPLAYMODE& desktop)
{
    std::vector<D3DDISPLAYMODE> out = {desktop};
    for (const ReportedMode& r : reported) {
        // A driver's list is short; a runaway one is cut rather than kept.
        if (out.size() >= 512)
            break;
        if (r.width <= 0 || r.height <= 0 || r.width > 16384 || r.height > 16384 || r.bitsPerPixel < 24)
            continue;
        D3DDISPLAYMODE m;
        m.Width = static_cast<UINT>(r.width);
        m.Height = static_cast<UINT>(r.height);
        // A rate of 0, a negative one or one of 1000 and above becomes 60, e.g. a reported 0 gives
        // 60 and 144 stays 144.
        m.RefreshRate = r.refreshRate > 0 && r.refreshRate < 1000 ? static_cast<UINT>(r.refreshRate) : 60;
        m.Format = D3DFMT_X8R8G8B8;
        out.push_back(m);
    }
    auto key = [](const D3DDISPLAYMODE& m) { return std::make_tuple(m.Width, m.Height, m.RefreshRate); };
    std::sort(out.begin(), out.end(), [&](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) { return key(a) < key(b); });
    // After sorting, equal keys sit next to each other, and std::unique keeps the first of each
    // run, so a desktop mode that SDL also reports appears once.
    out.erase(std::unique(out.begin(), out.end(),
                          [&](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) { return key(a) == key(b); }),
              out.end());
    return out;
}

}  // namespace d3d9
}  // namespace qf
