// D3DPERF_BeginEvent / D3DPERF_EndEvent: the named events a graphics
// debugger shows around the draws between them, as GL debug groups of the
// context current on the calling thread.
#include <d3d9.h>

#include <cstring>

#include "d3d9/Gl.h"
#include "d3d9/GlContext.h"

namespace {

// GL guarantees at least 64 levels of debug groups (the default group
// included); deeper events still count but push nothing, so the context's
// stack never overflows.
const int kMaxGroups = 63;
// A name longer than this is cut: it is a label, not data.
const size_t kMaxNameBytes = 255;

struct Level {
    // The context the group was pushed on; null when none was pushed.
    qf::d3d9::GlContext* pushedOn;
};

thread_local int t_depth = 0;
thread_local Level t_levels[kMaxGroups];

// The name in UTF-8 (wide characters are UTF-32 here), cut at a whole
// character within kMaxNameBytes.
size_t Utf8Name(LPCWSTR name, char* out)
{
    size_t n = 0;
    for (size_t i = 0; name && name[i] && i < kMaxNameBytes; ++i) {
        const unsigned long c = static_cast<unsigned long>(name[i]);
        char bytes[4];
        size_t len;
        if (c < 0x80) {
            bytes[0] = static_cast<char>(c);
            len = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (c >> 6));
            bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
            len = 2;
        } else if (c < 0x10000 && (c < 0xD800 || c > 0xDFFF)) {
            bytes[0] = static_cast<char>(0xE0 | (c >> 12));
            bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
            len = 3;
        } else if (c >= 0x10000 && c <= 0x10FFFF) {
            bytes[0] = static_cast<char>(0xF0 | (c >> 18));
            bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
            len = 4;
        } else {
            bytes[0] = '?';  // a lone surrogate or no character at all
            len = 1;
        }
        if (n + len > kMaxNameBytes)
            break;
        std::memcpy(out + n, bytes, len);
        n += len;
    }
    out[n] = 0;
    return n;
}

}  // namespace

int WINAPI D3DPERF_BeginEvent(D3DCOLOR col, LPCWSTR wszName)
{
    const int level = t_depth++;
    if (level >= kMaxGroups)
        return level;
    qf::d3d9::GlContext* context = qf::d3d9::GlContext::Current();
    t_levels[level].pushedOn = nullptr;
    if (context && context->HasDebugGroups()) {
        char name[kMaxNameBytes + 1];
        const size_t length = Utf8Name(wszName, name);
        glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, col, static_cast<GLsizei>(length), name);
        t_levels[level].pushedOn = context;
    }
    return level;
}

int WINAPI D3DPERF_EndEvent(void)
{
    if (t_depth == 0)
        return -1;
    const int level = --t_depth;
    // The group is popped where it was pushed; were another context current
    // now, popping there would end one of its own groups.
    if (level < kMaxGroups && t_levels[level].pushedOn &&
        t_levels[level].pushedOn == qf::d3d9::GlContext::Current())
        glPopDebugGroup();
    return level;
}
