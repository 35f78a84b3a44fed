#include "GlTestContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

namespace qftest {

GlTestContext::GlTestContext()
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay dpy = getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                                        : EGL_NO_DISPLAY;
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr)) {
        error_ = "no EGL display";
        return;
    }
    display_ = dpy;
    eglBindAPI(EGL_OPENGL_API);
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(dpy, configAttribs, &config, 1, &count) || count < 1) {
        const EGLint anyAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        if (!eglChooseConfig(dpy, anyAttribs, &config, 1, &count) || count < 1) {
            error_ = "no EGL config";
            return;
        }
    }
    const EGLint ctxAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, ctxAttribs);
    if (ctx == EGL_NO_CONTEXT || !eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) {
        error_ = "no GL 3.3 core context";
        return;
    }
    context_ = ctx;
    glGenFramebuffers(1, &fbo_);
    glGenRenderbuffers(1, &colour_);
    ok_ = true;
}

GlTestContext::~GlTestContext()
{
    if (context_) {
        glDeleteRenderbuffers(1, &colour_);
        glDeleteFramebuffers(1, &fbo_);
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
    }
    if (display_)
        eglTerminate(display_);
}

bool GlTestContext::CompileStage(GLenum type, const std::string& text, std::string& log)
{
    GLuint s = glCreateShader(type);
    const char* src = text.c_str();
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    char buf[4096] = {};
    glGetShaderInfoLog(s, sizeof(buf) - 1, nullptr, buf);
    log = buf;
    glDeleteShader(s);
    return ok != 0;
}

GLuint GlTestContext::Link(const std::string& vertex, const std::string& pixel, std::string& log,
                           const std::vector<std::string>& attributes)
{
    const std::string pixelText = pixel + "\nvoid main() { qf_ps_main(); }\n";
    GLuint vs = glCreateShader(GL_VERTEX_SHADER);
    GLuint ps = glCreateShader(GL_FRAGMENT_SHADER);
    const char* vsrc = vertex.c_str();
    const char* psrc = pixelText.c_str();
    glShaderSource(vs, 1, &vsrc, nullptr);
    glShaderSource(ps, 1, &psrc, nullptr);
    glCompileShader(vs);
    glCompileShader(ps);
    GLuint prog = glCreateProgram();
    glAttachShader(prog, vs);
    glAttachShader(prog, ps);
    for (size_t i = 0; i < attributes.size(); ++i)
        glBindAttribLocation(prog, static_cast<GLuint>(i), attributes[i].c_str());
    glLinkProgram(prog);
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    char buf[4096] = {};
    glGetShaderInfoLog(vs, sizeof(buf) - 1, nullptr, buf);
    log = buf;
    glGetShaderInfoLog(ps, sizeof(buf) - 1, nullptr, buf);
    log += buf;
    glGetProgramInfoLog(prog, sizeof(buf) - 1, nullptr, buf);
    log += buf;
    glDeleteShader(vs);
    glDeleteShader(ps);
    if (!ok) {
        glDeleteProgram(prog);
        return 0;
    }
    return prog;
}

std::vector<unsigned char> GlTestContext::DrawAndRead(GLuint program, int size)
{
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glBindRenderbuffer(GL_RENDERBUFFER, colour_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size, size);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    glViewport(0, 0, size, size);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    const float quad[] = {-1, -1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1, 1, 1, 0, 1, -1, 1, 0, 1};
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    glUseProgram(program);
    // The shared vertex prologue maps positions through qf_pos_fixup; this
    // harness has no half-pixel or depth conventions, so it leaves them alone.
    GLint fixup = glGetUniformLocation(program, "qf_pos_fixup");
    if (fixup >= 0)
        glUniform4f(fixup, 0.0f, 1.0f, 0.0f, 1.0f);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    std::vector<unsigned char> pixel(4);
    glReadPixels(size / 2, size / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    return pixel;
}

}  // namespace qftest
