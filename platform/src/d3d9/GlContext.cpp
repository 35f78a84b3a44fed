/*
 * Owns the device's OpenGL core context, created one of three ways. EGL on a Wayland connection is
 * used when the native-surface resolver describes the window; otherwise an SDL context is made on
 * the window, and with no window a headless EGL context. Create builds the context, makes it
 * current, then queries version and extension flags, which needs it current. The thread-local
 * t_current records which context this thread last bound through this class, so MakeCurrent can
 * skip a rebind. Every successful bind path updates it. The two resolvers are global hooks set
 * through their setters.
 */
#include "d3d9/GlContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL.h>

#include <cstring>

#include "d3d9/Com.h"
#include "d3d9/Gl.h"

namespace qf {
namespace d3d9 {

namespace {
WindowResolver g_resolver = nullptr;
NativeSurfaceResolver g_native = nullptr;
// Per thread, because a GL context is current per thread; it reflects only binds made through this
// class.
thread_local GlContext* t_current = nullptr;
}  // namespace

void SetWindowResolver(WindowResolver resolver) { g_resolver = resolver; }
void SetNativeSurfaceResolver(NativeSurfaceResolver resolver) { g_native = resolver; }

SDL_Window* ResolveWindow(HWND hwnd)
{
    // Returns null without a hwnd or an installed resolver.
    if (!hwnd || !g_resolver)
        return nullptr;
    return g_resolver(hwnd);
}

GlContext::~GlContext()
{
    // Clears this thread's record so Current never returns a deleted context; only the calling
    // thread's record is reached.
    if (t_current == this)
        t_current = nullptr;
    if (m_sdlContext) {
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(m_sdlContext));
    }
    if (m_eglContext) {
        EGLDisplay dpy = static_cast<EGLDisplay>(m_eglDisplay);
        // Unbinds first when this context is current on the calling thread.
        if (eglGetCurrentContext() == static_cast<EGLContext>(m_eglContext))
            eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (m_eglSurface)
            eglDestroySurface(dpy, static_cast<EGLSurface>(m_eglSurface));
        eglDestroyContext(dpy, static_cast<EGLContext>(m_eglContext));
    }
}

GlContext* GlContext::Create(SDL_Window* window)
{
    GlContext* ctx = new GlContext();
    NativeSurface native;
    // A window the native resolver describes takes the Wayland EGL path, and failure there does
    // not fall back to SDL.
    if (window && g_native && g_native(window, &native)) {
        if (!ctx->CreateOnWayland(native)) {
            delete ctx;
            return nullptr;
        }
        ctx->m_window = window;
    } else if (window) {
        // Requests 3.3 core before creation, since SDL applies these attributes when the context
        // is created.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GLContext gl = SDL_GL_CreateContext(window);
        if (!gl) {
            LogError("d3d9: no GL context for the window: %s", SDL_GetError());
            delete ctx;
            return nullptr;
        }
        ctx->m_window = window;
        ctx->m_sdlContext = gl;
    } else {
        // Headless: prefers Mesa's surfaceless platform, then falls back to the default display.
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        EGLDisplay dpy = EGL_NO_DISPLAY;
        if (getPlatformDisplay)
            dpy = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (dpy == EGL_NO_DISPLAY)
            dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        EGLint major = 0, minor = 0;
        if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, &major, &minor)) {
            LogError("d3d9: no EGL display for headless rendering");
            delete ctx;
            return nullptr;
        }
        eglBindAPI(EGL_OPENGL_API);
        const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                        EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        // If no pbuffer config matches, count stays 0 and the context is created with no config.
        if (!eglChooseConfig(dpy, configAttribs, &config, 1, &count))
            count = 0;
        // Prefer 4.5 (clip control), fall back to 3.3 core.
        const EGLint versions[][2] = {{4, 5}, {3, 3}};
        EGLContext gl = EGL_NO_CONTEXT;
        // Tries 4.5 first, then 3.3, keeping the first context that is created.
        for (const auto& v : versions) {
            const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, v[0], EGL_CONTEXT_MINOR_VERSION, v[1],
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                      EGL_NONE};
            gl = eglCreateContext(dpy, count ? config : nullptr, EGL_NO_CONTEXT, attribs);
            if (gl != EGL_NO_CONTEXT)
                break;
        }
        if (gl == EGL_NO_CONTEXT) {
            LogError("d3d9: no OpenGL 3.3 core context (EGL error 0x%x)", eglGetError());
            delete ctx;
            return nullptr;
        }
        ctx->m_eglDisplay = dpy;
        ctx->m_eglContext = gl;
    }
    // QueryExtensions calls GL, so the context must be current first. The Wayland path binds here
    // with no surface; its window surface comes later.
    if (!ctx->MakeCurrent()) {
        delete ctx;
        return nullptr;
    }
    ctx->QueryExtensions();
    return ctx;
}

namespace {

// Same version order as Create's headless path, but using the window config.
EGLContext CreateCoreContext(EGLDisplay dpy, EGLConfig config)
{
    // Prefer 4.5 (clip control), fall back to 3.3 core.
    const EGLint versions[][2] = {{4, 5}, {3, 3}};
    for (const auto& v : versions) {
        const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, v[0], EGL_CONTEXT_MINOR_VERSION, v[1],
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
        EGLContext gl = eglCreateContext(dpy, config, EGL_NO_CONTEXT, attribs);
        if (gl != EGL_NO_CONTEXT)
            return gl;
    }
    return EGL_NO_CONTEXT;
}

}  // namespace

bool GlContext::CreateOnWayland(const NativeSurface& native)
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    // Without eglGetPlatformDisplayEXT there is no Wayland display, and creation fails.
    EGLDisplay dpy = getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_WAYLAND_EXT, native.wlDisplay, nullptr)
                                        : EGL_NO_DISPLAY;
    EGLint major = 0, minor = 0;
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, &major, &minor)) {
        LogError("d3d9: no EGL display on the Wayland connection");
        return false;
    }
    eglBindAPI(EGL_OPENGL_API);
    // The frames are drawn into the device's own framebuffers: the window
    // surface needs colour only.
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                    EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 0,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(dpy, configAttribs, &config, 1, &count) || count < 1) {
        LogError("d3d9: no EGL window configuration on the Wayland display");
        return false;
    }
    EGLContext gl = CreateCoreContext(dpy, config);
    if (gl == EGL_NO_CONTEXT) {
        LogError("d3d9: no OpenGL 3.3 core context on the Wayland display (EGL error 0x%x)", eglGetError());
        return false;
    }
    // m_native routes later binds and swaps through an EGL window surface, created on demand in
    // MakeCurrentOnNative.
    m_native = true;
    m_eglDisplay = dpy;
    m_eglConfig = config;
    m_eglContext = gl;
    return true;
}

// GL 4.1, 4.3 and 4.5 enable the matching features, and the extension list can enable each of them
// too. Clip control, anisotropy and mirror clamp come only from extensions.
void GlContext::QueryExtensions()
{
    GLint count = 0, major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    m_viewportArray = major > 4 || (major == 4 && minor >= 1);
    m_dsa = major > 4 || (major == 4 && minor >= 5);
    m_attribBinding = major > 4 || (major == 4 && minor >= 3);
    m_debugGroups = major > 4 || (major == 4 && minor >= 3);
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i));
        if (!e)
            continue;
        if (!std::strcmp(e, "GL_ARB_clip_control"))
            m_clipControl = true;
        else if (!std::strcmp(e, "GL_EXT_texture_filter_anisotropic") || !std::strcmp(e, "GL_ARB_texture_filter_anisotropic"))
            m_anisotropy = true;
        else if (!std::strcmp(e, "GL_ARB_viewport_array"))
            m_viewportArray = true;
        else if (!std::strcmp(e, "GL_ARB_direct_state_access"))
            m_dsa = true;
        else if (!std::strcmp(e, "GL_ARB_vertex_attrib_binding"))
            m_attribBinding = true;
        else if (!std::strcmp(e, "GL_KHR_debug"))
            m_debugGroups = true;
        else if (!std::strcmp(e, "GL_ARB_texture_mirror_clamp_to_edge") || !std::strcmp(e, "GL_EXT_texture_mirror_clamp"))
            m_mirrorClamp = true;
    }
    // The half-pixel viewport origin needs sub-pixel viewport precision.
    // Mesa reports no sub-pixel bits yet hands its drivers the viewport as
    // floats, so it qualifies too.
    if (m_viewportArray) {
        GLint bits = 0;
        glGetIntegerv(GL_VIEWPORT_SUBPIXEL_BITS, &bits);
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        // A 4.5 driver that reports 0 sub-pixel bits keeps the viewport-array path only if its
        // version string contains "Mesa".
        m_viewportArray = bits >= 1 || (version && std::strstr(version, "Mesa"));
    }
}

GlContext* GlContext::Current() { return t_current; }

bool GlContext::MakeCurrent()
{
    // A context this thread already bound through this class is not bound again.
    if (t_current == this)
        return true;
    bool ok;
    // The EGL branch binds no surface, so headless and Wayland contexts bound here draw only into
    // framebuffer objects.
    if (m_sdlContext)
        ok = SDL_GL_MakeCurrent(m_window, static_cast<SDL_GLContext>(m_sdlContext)) == 0;
    else
        ok = eglMakeCurrent(static_cast<EGLDisplay>(m_eglDisplay), EGL_NO_SURFACE, EGL_NO_SURFACE,
                            static_cast<EGLContext>(m_eglContext)) == EGL_TRUE;
    if (!ok) {
        LogError("d3d9: cannot make the device's GL context current");
        return false;
    }
    t_current = this;
    return true;
}

bool GlContext::MakeCurrentOnNative(SDL_Window* window)
{
    EGLDisplay dpy = static_cast<EGLDisplay>(m_eglDisplay);
    EGLContext gl = static_cast<EGLContext>(m_eglContext);
    // Cleared first so a failure below leaves nothing recorded as current. The one exception is a
    // failed surface creation, which rebinds without a surface.
    t_current = nullptr;
    if (!window) {
        if (eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, gl) != EGL_TRUE)
            return false;
        t_current = this;
        return true;
    }
    NativeSurface native;
    if (window != m_window || !g_native || !g_native(window, &native) || !native.eglWindow)
        return false;  // nothing to draw on now (hidden, or not configured yet)
    // A new serial means the native window was replaced. The old EGL surface is unbound and
    // destroyed before one is made on the current native window.
    if (!m_eglSurface || native.serial != m_surfaceSerial) {
        // The window area made a new surface (shown again after hiding).
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, gl);
        if (m_eglSurface)
            eglDestroySurface(dpy, static_cast<EGLSurface>(m_eglSurface));
        m_eglSurface = eglCreateWindowSurface(dpy, static_cast<EGLConfig>(m_eglConfig),
                                              reinterpret_cast<EGLNativeWindowType>(native.eglWindow), nullptr);
        // The serial is stored even on failure, but a null m_eglSurface still triggers another
        // attempt on the next call.
        m_surfaceSerial = native.serial;
        if (!m_eglSurface) {
            LogError("d3d9: no EGL surface on the Wayland surface (EGL error 0x%x)", eglGetError());
            eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, gl);
            t_current = this;
            return false;
        }
    }
    EGLSurface surface = static_cast<EGLSurface>(m_eglSurface);
    if (eglMakeCurrent(dpy, surface, surface, gl) != EGL_TRUE)
        return false;
    // The context was first current without a window, which leaves the
    // window framebuffer's draw buffer unset.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    // Presenting never waits for the compositor's frame callback: a surface
    // nobody sees (covered, or its output off) gets none, and the frame loop
    // paces itself.
    eglSwapInterval(dpy, 0);
    t_current = this;
    return true;
}

bool GlContext::MakeCurrentOn(SDL_Window* window)
{
    if (m_native)
        return MakeCurrentOnNative(window);
    // A headless context has no window, so only a null window succeeds.
    if (!m_sdlContext)
        return window == nullptr && MakeCurrent();
    // A null window binds the context to its own window.
    SDL_Window* target = window ? window : m_window;
    if (SDL_GL_MakeCurrent(target, static_cast<SDL_GLContext>(m_sdlContext)) != 0)
        return false;
    t_current = this;
    return true;
}

void GlContext::Swap(SDL_Window* window)
{
    // Only the Wayland surface or an SDL window is presented; headless contexts and null windows
    // swap nothing.
    if (m_native && window && m_eglSurface)
        eglSwapBuffers(static_cast<EGLDisplay>(m_eglDisplay), static_cast<EGLSurface>(m_eglSurface));
    else if (m_sdlContext && window)
        SDL_GL_SwapWindow(window);
}

void GlContext::DrawableSize(SDL_Window* window, int* w, int* h)
{
    NativeSurface native;
    // Native windows report the size the resolver gives; every other window asks SDL for its
    // drawable size in pixels.
    if (m_native && g_native && g_native(window, &native)) {
        *w = native.width;
        *h = native.height;
    } else {
        SDL_GL_GetDrawableSize(window, w, h);
    }
}

}  // namespace d3d9
}  // namespace qf
