// D3DPERF_BeginEvent / D3DPERF_EndEvent: the named events a graphics
// debugger shows around the draws between them, as GL debug groups of the
// context current on the calling thread.
#include <d3d9.h>

#include <string>

#include "common/WideText.h"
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

}  // namespace

int WINAPI D3DPERF_BeginEvent(D3DCOLOR col, LPCWSTR wszName)
{
    const int level = t_depth++;
    if (level >= kMaxGroups)
        return level;
    qf::d3d9::GlContext* context = qf::d3d9::GlContext::Current();
    t_levels[level].pushedOn = nullptr;
    if (context && context->HasDebugGroups()) {
        const std::string name = qf::WideToUtf8(wszName, kMaxNameBytes);
        glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, col, static_cast<GLsizei>(name.size()), name.c_str());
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
