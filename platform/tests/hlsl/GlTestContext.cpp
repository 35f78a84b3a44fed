/*
 * Implements the GL test context. The constructor creates a framebuffer and a renderbuffer only
 * when the headless GL reports it is ready, and ok_ records this so the destructor deletes them
 * only if they exist. Compiling and linking are handed to the shared GL program helpers.
 * DrawAndRead sizes the colour storage on each call, draws a quad over the whole target and reads
 * back the centre pixel.
 */
#include "GlTestContext.h"

#include <cstring>

namespace qftest {

GlTestContext::GlTestContext()
{
    if (!gl_.Ok()) {
        error_ = gl_.Error();
        return;
    }
    glGenFramebuffers(1, &fbo_);
    glGenRenderbuffers(1, &colour_);
    ok_ = true;
}

GlTestContext::~GlTestContext()
{
    // The context is made current first so the deletes apply to the context that owns these
    // objects.
    if (ok_ && gl_.MakeCurrent()) {
        glDeleteRenderbuffers(1, &colour_);
        glDeleteFramebuffers(1, &fbo_);
    }
}

bool GlTestContext::CompileStage(GLenum type, const std::string& text, std::string& log)
{
    return CompileGlStage(type, text, log);
}

GLuint GlTestContext::Link(const std::string& vertex, const std::string& pixel, std::string& log,
                           const std::vector<std::string>& attributes)
{
    return LinkGlProgram(vertex, pixel, attributes, log);
}

std::vector<unsigned char> GlTestContext::DrawAndRead(GLuint program, int size)
{
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glBindRenderbuffer(GL_RENDERBUFFER, colour_);
    // Storage is set again on every call, so successive draws may use different sizes.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size, size);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    glViewport(0, 0, size, size);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // Six (x, y, z, w) vertices form two triangles covering -1..1 in x and y.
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
    // glGetUniformLocation returns -1 for a program without this uniform, and then the upload is
    // skipped.
    if (fixup >= 0)
        glUniform4f(fixup, 0.0f, 1.0f, 0.0f, 1.0f);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    std::vector<unsigned char> pixel(4);
    // For the default size 4, this reads pixel (2, 2).
    glReadPixels(size / 2, size / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    // Only the per-call buffer and vertex array are deleted; the program and framebuffer stay
    // bound.
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    return pixel;
}

}  // namespace qftest
