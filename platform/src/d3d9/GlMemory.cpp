#include "d3d9/GlMemory.h"

#include <qf_adapter_api.h>

#include <cstring>

#include "d3d9/Gl.h"

namespace qf {
namespace d3d9 {

void ReportGlVideoMemory()
{
    bool nvx = false, ati = false;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i));
        if (!e)
            continue;
        nvx = nvx || !std::strcmp(e, "GL_NVX_gpu_memory_info");
        ati = ati || !std::strcmp(e, "GL_ATI_meminfo");
    }
    // Both extensions count in kilobytes.
    ULONGLONG total = 0, freeTexture = 0;
    if (nvx) {
        GLint kb = 0;
        glGetIntegerv(GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX, &kb);
        if (glGetError() == GL_NO_ERROR && kb > 0)
            total = static_cast<ULONGLONG>(kb) * 1024u;
    }
    if (ati) {
        GLint kb[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_TEXTURE_FREE_MEMORY_ATI, kb);
        if (glGetError() == GL_NO_ERROR && kb[0] > 0)
            freeTexture = static_cast<ULONGLONG>(kb[0]) * 1024u;
    }
    QfNoteGlVideoMemory(total, freeTexture);
}

}  // namespace d3d9
}  // namespace qf
