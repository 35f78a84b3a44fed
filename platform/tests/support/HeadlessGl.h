// A headless OpenGL 3.3 core context (EGL surfaceless, pbuffer-capable
// config when there is one) for tests that drive GL directly.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <string>

namespace qftest {

class HeadlessGl {
public:
    HeadlessGl()
    {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        EGLDisplay dpy = getPlatformDisplay
                             ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                             : EGL_NO_DISPLAY;
        if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr)) {
            error_ = "no EGL display";
            return;
        }
        display_ = dpy;
        eglBindAPI(EGL_OPENGL_API);
        const EGLint pbufferAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                         EGL_NONE};
        const EGLint anyAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        if ((!eglChooseConfig(dpy, pbufferAttribs, &config, 1, &count) || count < 1) &&
            (!eglChooseConfig(dpy, anyAttribs, &config, 1, &count) || count < 1)) {
            error_ = "no EGL config";
            return;
        }
        const EGLint ctxAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
        EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, ctxAttribs);
        if (ctx == EGL_NO_CONTEXT || !eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) {
            if (ctx != EGL_NO_CONTEXT)
                eglDestroyContext(dpy, ctx);
            error_ = "no GL 3.3 core context";
            return;
        }
        context_ = ctx;
    }
    // The display is not terminated: it is one per process and shared with
    // the devices the same tests create, and terminating it unloads the
    // driver with its allocations still in place.
    ~HeadlessGl()
    {
        if (context_) {
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(display_, context_);
        }
    }
    HeadlessGl(const HeadlessGl&) = delete;
    HeadlessGl& operator=(const HeadlessGl&) = delete;

    bool Ok() const { return context_ != EGL_NO_CONTEXT; }
    const std::string& Error() const { return error_; }
    bool MakeCurrent() const { return Ok() && eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_); }

private:
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    std::string error_;
};

}  // namespace qftest
