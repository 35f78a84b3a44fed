// Compiling and linking translated stages on a bare GL context, for tests that
// check the GLSL the layer makes without going through the device.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <string>
#include <vector>

namespace qftest {

// Compiles one stage; the compiler's log goes to `log`.
inline bool CompileGlStage(GLenum type, const std::string& text, std::string& log)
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

// Links a vertex stage with a pixel stage. Pixel stages define qf_ps_main()
// rather than main() (the device appends its own), so a plain main() calling
// it is added here. Attribute i is bound to location i. Returns the program,
// or 0 with the compile and link logs in `log`.
inline GLuint LinkGlProgram(const std::string& vertex, const std::string& pixelStage,
                            const std::vector<std::string>& attributes, std::string& log)
{
    const std::string pixel = pixelStage + "\nvoid main() { qf_ps_main(); }\n";
    GLuint vs = glCreateShader(GL_VERTEX_SHADER);
    GLuint ps = glCreateShader(GL_FRAGMENT_SHADER);
    const char* vsrc = vertex.c_str();
    const char* psrc = pixel.c_str();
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

}  // namespace qftest
