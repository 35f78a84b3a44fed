// The video memory that the current GL context's driver tells.
#pragma once

#include <qf_adapter_api.h>

namespace qf {
namespace d3d9 {

// Asks the current context (GL_NVX_gpu_memory_info: dedicated memory;
// GL_ATI_meminfo: free texture memory; for a window's context made through
// GLX, GLX_MESA_query_renderer: acceleration and video memory) and hands the
// answers to the adapter query. A driver without any of them tells nothing.
void ReportGlVideoMemory(bool windowContext);

// Hands the current context's GL_RENDERER and GL_VERSION to the adapter
// query, which names the adapter and driver by them.
void ReportGlRenderer();

// Hands a driver's answers to the adapter query: the video memory they give
// and whether the rendering is in software.
void NoteFacts(const QF_GL_RENDERER_FACTS& facts, ULONGLONG freeTexture);

}  // namespace d3d9
}  // namespace qf
