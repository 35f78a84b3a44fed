#include "d3d9/GlMemory.h"

#include <dlfcn.h>
#include <qf_adapter_api.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "d3d9/Gl.h"
#include "d3d9/GlContext.h"

namespace qf {
namespace d3d9 {

namespace {

// GLX_MESA_query_renderer: the video memory in megabytes that Mesa's driver
// tells for the current GLX context. The GLX calls are taken from a GLX
// library that is already loaded (nothing links against GLX, and a GL
// loader's look-up could hand out stubs for names it does not know); a
// context that is not a GLX one (EGL) has no current GLX context.
ULONGLONG GlxRendererVideoMemory()
{
    using GetCurrentContext = void* (*)();
    using GetCurrentDisplay = void* (*)();
    using QueryContext = int (*)(void*, void*, int, int*);
    using QueryExtensionsString = const char* (*)(void*, int);
    using QueryRendererInteger = int (*)(int, unsigned int*);
    using GetProcAddress = void* (*)(const unsigned char*);
    void* glx = dlopen("libGLX.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!glx)
        glx = dlopen("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!glx)
        return 0;
    // The handle only counts a reference to a library that stays loaded.
    dlclose(glx);
    auto look = [glx](const char* name) { return dlsym(glx, name); };
    auto getProc = reinterpret_cast<GetProcAddress>(look("glXGetProcAddressARB"));
    auto getContext = reinterpret_cast<GetCurrentContext>(look("glXGetCurrentContext"));
    auto getDisplay = reinterpret_cast<GetCurrentDisplay>(look("glXGetCurrentDisplay"));
    auto queryContext = reinterpret_cast<QueryContext>(look("glXQueryContext"));
    auto extensions = reinterpret_cast<QueryExtensionsString>(look("glXQueryExtensionsString"));
    if (!getProc || !getContext || !getDisplay || !queryContext || !extensions)
        return 0;
    void* context = getContext();
    void* display = getDisplay();
    if (!context || !display)
        return 0;
    const int kGlxScreen = 0x800C;
    int screen = 0;
    if (queryContext(display, context, kGlxScreen, &screen) != 0)
        return 0;
    const char* list = extensions(display, screen);
    if (!list || !std::strstr(list, "GLX_MESA_query_renderer"))
        return 0;
    auto query = reinterpret_cast<QueryRendererInteger>(
        getProc(reinterpret_cast<const unsigned char*>("glXQueryCurrentRendererIntegerMESA")));
    if (!query)
        return 0;
    // With unified memory (integrated and software renderers) the figure is
    // a share of the system's memory, not memory of the adapter: unknown.
    const int kVideoMemoryMesa = 0x8187, kUnifiedMemoryMesa = 0x8188;
    unsigned int unified = 1, megabytes = 0;
    if (!query(kUnifiedMemoryMesa, &unified) || unified != 0 || !query(kVideoMemoryMesa, &megabytes))
        return 0;
    return static_cast<ULONGLONG>(megabytes) << 20;
}

}  // namespace

void ReportGlVideoMemory(bool windowContext)
{
    QfNoteGlRenderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                     reinterpret_cast<const char*>(glGetString(GL_VERSION)));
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
    if (total == 0 && windowContext)
        total = GlxRendererVideoMemory();
    QfNoteGlVideoMemory(total, freeTexture);
}

}  // namespace d3d9
}  // namespace qf

namespace {
std::mutex g_probeLock;
bool g_probed = false;
bool g_probeAnswerSet = false;
ULONGLONG g_probeAnswer = 0;
}  // namespace

void QfProbeGlVideoMemory()
{
    std::lock_guard<std::mutex> lock(g_probeLock);
    if (g_probed)
        return;
    QF_ADAPTER_INFO info;
    QfGetPrimaryAdapter(&info);
    g_probed = true;
    if (info.VideoMemoryBytes)
        return;
    if (g_probeAnswerSet) {
        QfNoteGlVideoMemory(g_probeAnswer, 0);
        return;
    }
    // A thread of its own has no current context to disturb; the context is
    // gone before the answer is used.
    std::thread([] {
        if (qf::d3d9::GlContext* context = qf::d3d9::GlContext::Create(nullptr)) {
            qf::d3d9::ReportGlVideoMemory(false);
            delete context;
        }
    }).join();
}

void QfSetGlProbeAnswerForTesting(const ULONGLONG* bytes)
{
    std::lock_guard<std::mutex> lock(g_probeLock);
    g_probed = false;
    g_probeAnswerSet = bytes != nullptr;
    g_probeAnswer = bytes ? *bytes : 0;
}
