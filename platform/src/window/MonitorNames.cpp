/*
 * Reads monitor model names out of EDID data for the monitor lookup. QueryEdidMonitorNames opens
 * its own connection to the default X display and walks the RandR outputs of the root window's
 * screen. For each connected output that drives a CRTC, it reads the start of the output's EDID
 * property and passes it to MonitorNameFromEdid. Each name found is paired with the CRTC's
 * rectangle in root coordinates, which the caller matches against display bounds, and the
 * connection is closed before returning.
 */
#include "window/MonitorNames.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "window/HostWindow.h"

namespace qfwindow {

namespace {

// The base block is 128 bytes; its four 18-byte descriptors start at byte 54, so the last one ends
// at byte 125.
const size_t kEdidBlock = 128;
const size_t kDescriptorSize = 18;
const size_t kFirstDescriptor = 54;
const uint8_t kProductNameTag = 0xFC;
// Longer names are cut, as the system's friendly-name query cuts them.
const size_t kMaxNameLength = 64;

} // namespace

std::string MonitorNameFromEdid(const uint8_t* edid, size_t size)
{
    static const uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    // Null data, fewer than 128 bytes or a header mismatch give an empty string, which the caller
    // treats as no name.
    if (!edid || size < kEdidBlock)
        return std::string();
    for (size_t i = 0; i < sizeof(kHeader); ++i)
        if (edid[i] != kHeader[i])
            return std::string();
    std::string name;
    // Descriptor d starts at 54 + 18 * d (d = 3 starts at 108); when several name descriptors are
    // present, their text is joined in order.
    for (size_t d = 0; d < 4; ++d) {
        const uint8_t* p = edid + kFirstDescriptor + d * kDescriptorSize;
        // Display descriptors start with a zero pixel clock; detailed timings
        // do not, whatever their fourth byte holds.
        if (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != kProductNameTag)
            continue;
        // The text sits in bytes 5 to 17 and stops at the first 0x0A byte; bytes outside printable
        // ASCII are dropped.
        for (size_t i = 5; i < kDescriptorSize && p[i] != 0x0A; ++i)
            if (p[i] >= 0x20 && p[i] < 0x7F)
                name += static_cast<char>(p[i]);
    }
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    while (!name.empty() && name.front() == ' ')
        name.erase(name.begin());
    if (name.size() > kMaxNameLength)
        name.resize(kMaxNameLength);
    return name;
}

std::vector<NamedOutput> QueryEdidMonitorNames()
{
    std::vector<NamedOutput> out;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return out;
    // An output that goes away between two requests costs a log line.
    InstallXErrorHandler();
    int eventBase = 0, errorBase = 0;
    // Only an existing atom is looked up, so a server with no EDID atom yields None and no output
    // is queried.
    const Atom edidAtom = XInternAtom(dpy, "EDID", True);
    XRRScreenResources* res = nullptr;
    if (edidAtom != None && XRRQueryExtension(dpy, &eventBase, &errorBase))
        res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
    for (int i = 0; res && i < res->noutput && i < 64; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(dpy, res, res->outputs[i]);
        if (!info)
            continue;
        // Disconnected outputs and outputs without a CRTC are skipped, since they have no position
        // to match.
        if (info->connection == RR_Connected && info->crtc) {
            XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, res, info->crtc);
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // The base block is all the name needs (32 longs of 32 bits).
            if (crtc && XRRGetOutputProperty(dpy, res->outputs[i], edidAtom, 0, kEdidBlock / 4, False, False,
                                             AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
                data && format == 8) {
                // count is the number of bytes returned in format 8; fewer than 128 give an empty
                // name.
                std::string name = MonitorNameFromEdid(data, count);
                if (!name.empty()) {
                    // The rectangle uses the same form as the displays' bounds, with exclusive
                    // right and bottom, so SameBounds can compare them exactly.
                    RECT r = {crtc->x, crtc->y, crtc->x + static_cast<LONG>(crtc->width),
                              crtc->y + static_cast<LONG>(crtc->height)};
                    out.push_back({r, name});
                }
            }
            if (data)
                XFree(data);
            if (crtc)
                XRRFreeCrtcInfo(crtc);
        }
        XRRFreeOutputInfo(info);
    }
    if (res)
        XRRFreeScreenResources(res);
    XCloseDisplay(dpy);
    return out;
}

} // namespace qfwindow
