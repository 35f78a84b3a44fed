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
thread_local GlContext* t_current = nullptr;
}  // namespace

void SetWindowResolver(WindowResolver resolver) { g_resolver = resolver; }

SDL_Window* ResolveWindow(HWND hwnd)
{
    if (!hwnd || !g_resolver)
        return nullptr;
    return g_resolver(hwnd);
}

GlContext::~GlContext()
{
    if (t_current == this)
        t_current = nullptr;
    if (m_sdlContext) {
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(m_sdlContext));
    }
    if (m_eglContext) {
        EGLDisplay dpy = static_cast<EGLDisplay>(m_eglDisplay);
        if (eglGetCurrentContext() == static_cast<EGLContext>(m_eglContext))
            eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(dpy, static_cast<EGLContext>(m_eglContext));
    }
}

GlContext* GlContext::Create(SDL_Window* window)
{
    GlContext* ctx = new GlContext();
    if (window) {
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
        if (!eglChooseConfig(dpy, configAttribs, &config, 1, &count))
            count = 0;
        // Prefer 4.5 (clip control), fall back to 3.3 core.
        const EGLint versions[][2] = {{4, 5}, {3, 3}};
        EGLContext gl = EGL_NO_CONTEXT;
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
    if (!ctx->MakeCurrent()) {
        delete ctx;
        return nullptr;
    }
    ctx->QueryExtensions();
    return ctx;
}

void GlContext::QueryExtensions()
{
    GLint count = 0, major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    m_viewportArray = major > 4 || (major == 4 && minor >= 1);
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
        m_viewportArray = bits >= 1 || (version && std::strstr(version, "Mesa"));
    }
}

bool GlContext::MakeCurrent()
{
    if (t_current == this)
        return true;
    bool ok;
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

bool GlContext::MakeCurrentOn(SDL_Window* window)
{
    if (!m_sdlContext)
        return window == nullptr && MakeCurrent();
    SDL_Window* target = window ? window : m_window;
    if (SDL_GL_MakeCurrent(target, static_cast<SDL_GLContext>(m_sdlContext)) != 0)
        return false;
    t_current = this;
    return true;
}

void GlContext::Swap(SDL_Window* window)
{
    if (m_sdlContext && window)
        SDL_GL_SwapWindow(window);
}

}  // namespace d3d9
}  // namespace qf
