#include "d3d9/GlMemory.h"

#include <dlfcn.h>
#include <qf_adapter_api.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>

#include "d3d9/Gl.h"
#include "d3d9/GlContext.h"

namespace qf {
namespace d3d9 {

namespace {

const int kGlxRendererAcceleratedMesa = 0x8186;
const int kGlxRendererVideoMemoryMesa = 0x8187;

// GLX_MESA_query_renderer for the current GLX context: whether the driver is
// accelerated and the video memory in megabytes it tells (for an integrated
// adapter, the share of system memory it may use). The GLX calls are taken
// from a GLX library that is already loaded (nothing links against GLX, and
// a GL loader's look-up could hand out stubs for names it does not know); a
// context that is not a GLX one (EGL) has no current GLX context.
void GlxCurrentRendererFacts(QF_GL_RENDERER_FACTS* facts)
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
        return;
    // The handle only counts a reference to a library that stays loaded.
    dlclose(glx);
    auto look = [glx](const char* name) { return dlsym(glx, name); };
    auto getProc = reinterpret_cast<GetProcAddress>(look("glXGetProcAddressARB"));
    auto getContext = reinterpret_cast<GetCurrentContext>(look("glXGetCurrentContext"));
    auto getDisplay = reinterpret_cast<GetCurrentDisplay>(look("glXGetCurrentDisplay"));
    auto queryContext = reinterpret_cast<QueryContext>(look("glXQueryContext"));
    auto extensions = reinterpret_cast<QueryExtensionsString>(look("glXQueryExtensionsString"));
    if (!getProc || !getContext || !getDisplay || !queryContext || !extensions)
        return;
    void* context = getContext();
    void* display = getDisplay();
    if (!context || !display)
        return;
    const int kGlxScreen = 0x800C;
    int screen = 0;
    if (queryContext(display, context, kGlxScreen, &screen) != 0)
        return;
    const char* list = extensions(display, screen);
    if (!list || !std::strstr(list, "GLX_MESA_query_renderer"))
        return;
    auto query = reinterpret_cast<QueryRendererInteger>(
        getProc(reinterpret_cast<const unsigned char*>("glXQueryCurrentRendererIntegerMESA")));
    if (!query)
        return;
    unsigned int accelerated = 0, megabytes = 0;
    if (query(kGlxRendererAcceleratedMesa, &accelerated))
        facts->Accelerated = accelerated ? 1 : 0;
    if (query(kGlxRendererVideoMemoryMesa, &megabytes))
        facts->RendererMemoryBytes = static_cast<ULONGLONG>(megabytes) << 20;
}

// GLX_MESA_query_renderer asks the X server's screen, without a context:
// what the driver behind the display tells before any window exists. X and
// GLX are loaded for this alone and stay loaded (a GLX library keeps hooks
// on the displays it has seen). False when there is no display or no such
// query.
bool GlxScreenRendererFacts(QF_GL_RENDERER_FACTS* facts, std::string* renderer, std::string* version)
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using DefaultScreen = int (*)(void*);
    using QueryExtensionsString = const char* (*)(void*, int);
    using GetProcAddress = void* (*)(const unsigned char*);
    using QueryRendererInteger = int (*)(void*, int, int, int, unsigned int*);
    using QueryRendererString = const char* (*)(void*, int, int, int);
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    void* glx = dlopen("libGLX.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (!glx)
        glx = dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!x11 || !glx)
        return false;
    auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
    auto defaultScreen = reinterpret_cast<DefaultScreen>(dlsym(x11, "XDefaultScreen"));
    auto extensions = reinterpret_cast<QueryExtensionsString>(dlsym(glx, "glXQueryExtensionsString"));
    auto getProc = reinterpret_cast<GetProcAddress>(dlsym(glx, "glXGetProcAddressARB"));
    if (!open || !close || !defaultScreen || !extensions || !getProc)
        return false;
    void* display = open(name);
    if (!display)
        return false;
    bool told = false;
    const int screen = defaultScreen(display);
    const char* list = extensions(display, screen);
    auto query = reinterpret_cast<QueryRendererInteger>(
        getProc(reinterpret_cast<const unsigned char*>("glXQueryRendererIntegerMESA")));
    auto queryString = reinterpret_cast<QueryRendererString>(
        getProc(reinterpret_cast<const unsigned char*>("glXQueryRendererStringMESA")));
    if (list && std::strstr(list, "GLX_MESA_query_renderer") && query) {
        unsigned int accelerated = 0, megabytes = 0;
        if (query(display, screen, 0, kGlxRendererAcceleratedMesa, &accelerated)) {
            facts->Accelerated = accelerated ? 1 : 0;
            told = true;
        }
        if (query(display, screen, 0, kGlxRendererVideoMemoryMesa, &megabytes)) {
            facts->RendererMemoryBytes = static_cast<ULONGLONG>(megabytes) << 20;
            told = true;
        }
        // The device's name is the one a context's GL_RENDERER gives; the
        // version is written as a core context's GL_VERSION reads on Mesa,
        // from the newest core profile and the driver's own version.
        const int kGlxRendererDeviceIdMesa = 0x8184;
        const int kGlxRendererVersionMesa = 0x8185;
        const int kGlxRendererCoreProfileVersionMesa = 0x818A;
        if (queryString)
            if (const char* device = queryString(display, screen, 0, kGlxRendererDeviceIdMesa))
                *renderer = std::string(device).substr(0, 255);
        unsigned int driver[3] = {0, 0, 0}, core[2] = {0, 0};
        const bool haveCore = query(display, screen, 0, kGlxRendererCoreProfileVersionMesa, core) && core[0] > 0;
        const bool haveDriver = query(display, screen, 0, kGlxRendererVersionMesa, driver) && driver[0] > 0;
        char text[96] = "";
        if (haveCore && haveDriver)
            std::snprintf(text, sizeof(text), "%u.%u (Core Profile) Mesa %u.%u.%u", core[0], core[1], driver[0],
                          driver[1], driver[2]);
        else if (haveCore)
            std::snprintf(text, sizeof(text), "%u.%u (Core Profile)", core[0], core[1]);
        else if (haveDriver)
            std::snprintf(text, sizeof(text), "Mesa %u.%u.%u", driver[0], driver[1], driver[2]);
        *version = text;
    }
    close(display);
    return told;
}

}  // namespace

void ReportGlRenderer()
{
    QfNoteGlRenderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                     reinterpret_cast<const char*>(glGetString(GL_VERSION)));
}

void ReportGlVideoMemory(bool windowContext)
{
    ReportGlRenderer();
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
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
    QF_GL_RENDERER_FACTS facts = {renderer, -1, 0, 0};
    ULONGLONG freeTexture = 0;
    if (nvx) {
        GLint kb = 0;
        glGetIntegerv(GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX, &kb);
        if (glGetError() == GL_NO_ERROR && kb > 0)
            facts.DedicatedBytes = static_cast<ULONGLONG>(kb) * 1024u;
    }
    if (ati) {
        GLint kb[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_TEXTURE_FREE_MEMORY_ATI, kb);
        if (glGetError() == GL_NO_ERROR && kb[0] > 0)
            freeTexture = static_cast<ULONGLONG>(kb[0]) * 1024u;
    }
    if (windowContext)
        GlxCurrentRendererFacts(&facts);
    NoteFacts(facts, freeTexture);
}

void NoteFacts(const QF_GL_RENDERER_FACTS& facts, ULONGLONG freeTexture)
{
    const BOOL software = QfIsSoftwareRenderer(&facts);
    QfNoteGlSoftwareRenderer(software);
    QfNoteGlVideoMemory(QfGlVideoMemoryFromFacts(&facts), software ? 0 : freeTexture);
}

}  // namespace d3d9
}  // namespace qf

namespace {
std::mutex g_probeLock;
bool g_probed = false;
bool g_probeAnswerSet = false;
ULONGLONG g_probeAnswer = 0;
bool g_probeFactsSet = false;
QF_GL_RENDERER_FACTS g_probeFacts;
std::string g_probeRenderer;
}  // namespace

void QfProbeGlVideoMemory()
{
    std::lock_guard<std::mutex> lock(g_probeLock);
    if (g_probed)
        return;
    QF_ADAPTER_INFO info;
    QfGetPrimaryAdapter(&info);
    g_probed = true;
    // Where sysfs tells the card's memory, the driver is still asked, for
    // its name: the system report names the adapter and driver before any
    // device (or window) exists.
    const bool memoryKnown = info.VideoMemoryBytes != 0;
    if (g_probeAnswerSet) {
        if (!memoryKnown)
            QfNoteGlVideoMemory(g_probeAnswer, 0);
        return;
    }
    if (g_probeFactsSet) {
        if (!memoryKnown)
            qf::d3d9::NoteFacts(g_probeFacts, 0);
        return;
    }
    // The X server's driver answers without a context; elsewhere a context
    // of its own is made on a thread of its own, which has no current
    // context to disturb; the context is gone before the answer is used.
    QF_GL_RENDERER_FACTS facts = {nullptr, -1, 0, 0};
    std::string renderer, version;
    if (qf::d3d9::GlxScreenRendererFacts(&facts, &renderer, &version)) {
        if (!renderer.empty())
            QfNoteGlRenderer(renderer.c_str(), version.c_str());
        facts.Renderer = renderer.empty() ? nullptr : renderer.c_str();
        if (!memoryKnown)
            qf::d3d9::NoteFacts(facts, 0);
        return;
    }
    std::thread([memoryKnown] {
        if (qf::d3d9::GlContext* context = qf::d3d9::GlContext::Create(nullptr)) {
            if (memoryKnown)
                qf::d3d9::ReportGlRenderer();
            else
                qf::d3d9::ReportGlVideoMemory(false);
            delete context;
        }
    }).join();
}

void QfSetGlProbeAnswerForTesting(const ULONGLONG* bytes)
{
    std::lock_guard<std::mutex> lock(g_probeLock);
    g_probed = false;
    g_probeFactsSet = false;
    g_probeAnswerSet = bytes != nullptr;
    g_probeAnswer = bytes ? *bytes : 0;
}

void QfSetGlProbeFactsForTesting(const QF_GL_RENDERER_FACTS* facts)
{
    std::lock_guard<std::mutex> lock(g_probeLock);
    g_probed = false;
    g_probeAnswerSet = false;
    g_probeFactsSet = facts != nullptr;
    if (facts) {
        g_probeFacts = *facts;
        g_probeRenderer = facts->Renderer ? facts->Renderer : "";
        g_probeFacts.Renderer = facts->Renderer ? g_probeRenderer.c_str() : nullptr;
    }
}
