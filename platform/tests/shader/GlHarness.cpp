/*
 * Runs translated vertex and pixel stages on a headless GL context and reads back what they
 * computed. Draw links the pair under attribute names built from the vertex stage's inputs,
 * uploads constant, integer and boolean arrays and textures as uniforms, draws four vertices into
 * a float framebuffer and reads one pixel. Every GL object Draw creates is deleted before it
 * returns, so successive draws share only the context and the harness's psInt and psBool vectors.
 * Harness() returns one instance built on its first call.
 */
#include "GlHarness.h"

#include <cstring>

namespace shadertest {

GlHarness::GlHarness()
{
    // Copied once from the context at construction; Ok and Error only report these copies.
    ok_ = gl_.Ok();
    error_ = gl_.Error();
}

GlHarness::~GlHarness() = default;

bool GlHarness::Compile(GLenum type, const std::string& text, std::string& log)
{
    // Uses no harness state; it forwards to the shared compile helper.
    return qftest::CompileGlStage(type, text, log);
}

namespace {

// Uploads data.size()/4 vec4s, so trailing floats that don't fill a vec4 are dropped (10 floats
// give 2); nothing happens when the program has no such uniform or the data is empty.
void UploadArrays(GLuint prog, const char* name, const std::vector<float>& data)
{
    GLint loc = glGetUniformLocation(prog, name);
    if (loc >= 0 && !data.empty())
        glUniform4fv(loc, static_cast<GLsizei>(data.size() / 4), data.data());
}

}  // namespace

bool GlHarness::Draw(const qf::shader::TranslatedStage& vs, const qf::shader::TranslatedStage& ps,
                     const std::vector<std::vector<float>>& vertexData, const std::vector<float>& vsConst,
                     const std::vector<float>& psConst, const std::vector<Texture>& textures, float out[4],
                     std::string& log, int size, int x, int y)
{
    // Names follow the vertex stage's input order, the same order in which Draw later feeds
    // vertexData[i] to attribute index i.
    std::vector<std::string> attributes;
    for (const auto& in : vs.iface.inputs)
        attributes.push_back(qf::shaderlink::InputName(in.usage, in.index));
    GLuint prog = qftest::LinkGlProgram(vs.glsl, ps.glsl, attributes, log);
    if (!prog)
        return false;
    glUseProgram(prog);
    GLint fix = glGetUniformLocation(prog, "qf_pos_fixup");
    if (fix >= 0)
        glUniform4f(fix, 0.0f, 1.0f, 0.0f, 1.0f);  // positions already in GL clip space
    UploadArrays(prog, "qf_vs_c", vsConst);
    UploadArrays(prog, "qf_ps_c", psConst);
    // Both stage names receive the same psInt array, as ivec4s counted by size/4.
    for (const char* n : {"qf_vs_i", "qf_ps_i"}) {
        GLint loc = glGetUniformLocation(prog, n);
        if (loc >= 0 && !psInt.empty())
            glUniform4iv(loc, static_cast<GLsizei>(psInt.size() / 4), psInt.data());
    }
    // One int per boolean, so the count is the whole vector's size.
    for (const char* n : {"qf_vs_b", "qf_ps_b"}) {
        GLint loc = glGetUniformLocation(prog, n);
        if (loc >= 0 && !psBool.empty())
            glUniform1iv(loc, static_cast<GLsizei>(psBool.size()), psBool.data());
    }

    // Texture i lives on unit i, and sampler uniform qf_s<i> is pointed at that unit below.
    std::vector<GLuint> texNames(textures.size());
    if (!textures.empty())
        glGenTextures(static_cast<GLsizei>(textures.size()), texNames.data());
    for (size_t i = 0; i < textures.size(); ++i) {
        const Texture& t = textures[i];
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(t.target, texNames[i]);
        if (t.target == GL_TEXTURE_CUBE_MAP) {
            // Floats per face; a 1x1 cube face is 4 floats, so face f starts at float 4f.
            size_t face = static_cast<size_t>(t.width * t.height * 4);
            for (int f = 0; f < 6; ++f)
                glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_RGBA32F, t.width, t.height, 0, GL_RGBA,
                             GL_FLOAT, t.rgba.data() + face * f);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, t.width, t.height, 0, GL_RGBA, GL_FLOAT, t.rgba.data());
        }
        // Nearest filtering with edge clamping makes each coordinate pick exactly one texel: on a
        // 2x2 texture, 0.75 lands wholly in texel 1.
        glTexParameteri(t.target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(t.target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(t.target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(t.target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        std::string name = "qf_s" + std::to_string(i);
        GLint loc = glGetUniformLocation(prog, name.c_str());
        if (loc >= 0)
            glUniform1i(loc, static_cast<GLint>(i));
    }

    GLuint fbo = 0, rb = 0, vao = 0;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    // A 32-bit float target keeps negatives, values above 1 and infinities exactly as the shader
    // wrote them.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA32F, size, size);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    glViewport(0, 0, size, size);
    // A value no test writes, so a pixel the shader discarded reads back as -7.
    glClearColor(-7.0f, -7.0f, -7.0f, -7.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    std::vector<GLuint> vbos(vertexData.size());
    if (!vbos.empty())
        glGenBuffers(static_cast<GLsizei>(vbos.size()), vbos.data());
    // Extra vertexData entries are ignored; inputs without data stay disabled and read GL's
    // default attribute value of (0,0,0,1).
    for (size_t i = 0; i < vertexData.size() && i < vs.iface.inputs.size(); ++i) {
        glBindBuffer(GL_ARRAY_BUFFER, vbos[i]);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertexData[i].size() * sizeof(float)),
                     vertexData[i].data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(static_cast<GLuint>(i));
        // Four tightly packed floats per vertex, so one input for four vertices takes 16 floats.
        glVertexAttribPointer(static_cast<GLuint>(i), 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    }
    // A four-vertex strip covers the whole target when the positions span the clip square.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, out);
    // Reports success only if no GL error was raised anywhere in the setup, draw or readback
    // above.
    bool good = glGetError() == GL_NO_ERROR;
    if (!vbos.empty())
        glDeleteBuffers(static_cast<GLsizei>(vbos.size()), vbos.data());
    glDeleteVertexArrays(1, &vao);
    // Unbinds before deleting so that no deleted framebuffer stays bound for the next draw.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &rb);
    if (!texNames.empty())
        glDeleteTextures(static_cast<GLsizei>(texNames.size()), texNames.data());
    glDeleteProgram(prog);
    return good;
}

GlHarness& Harness()
{
    // A function-local static, built on the first call and reused by every later call.
    static GlHarness harness;
    return harness;
}

}  // namespace shadertest
