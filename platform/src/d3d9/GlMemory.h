// The video memory that the current GL context's driver tells.
#pragma once

namespace qf {
namespace d3d9 {

// Asks the current context (GL_NVX_gpu_memory_info: dedicated memory;
// GL_ATI_meminfo: free texture memory) and hands the answers to the adapter
// query. A driver without either extension tells nothing.
void ReportGlVideoMemory();

}  // namespace d3d9
}  // namespace qf
