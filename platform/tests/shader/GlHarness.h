// A headless GL 3.3 context that links translated stages and draws them into
// a small float target, so tests can read what a shader computed.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <string>
#include <vector>

#include "shader/ShaderBlob.h"
#include "support/GlProgram.h"
#include "support/HeadlessGl.h"

namespace shadertest {

struct Texture {
    GLenum target = GL_TEXTURE_2D;
    int width = 1, height = 1;
    std::vector<float> rgba;  // width*height*4 (per face for cubes: 6 faces in +X -X +Y -Y +Z -Z order)
};

class GlHarness {
public:
    GlHarness();
    ~GlHarness();
    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }

    bool Compile(GLenum type, const std::string& text, std::string& log);

    // Draws a quad covering the target with the two stages; vertex attribute
    // (usage, index) inputs get `vertexData` (4 vertices, vec4 each, per
    // input in iface order; missing ones read (0,0,0,1)). Returns the colour
    // of the pixel at (x, y) of a size x size float target.
    bool Draw(const qf::shader::TranslatedStage& vs, const qf::shader::TranslatedStage& ps,
              const std::vector<std::vector<float>>& vertexData, const std::vector<float>& vsConst,
              const std::vector<float>& psConst, const std::vector<Texture>& textures, float out[4],
              std::string& log, int size = 4, int x = 1, int y = 1);

    std::vector<int> psInt;  // uploaded to qf_ps_i / qf_vs_i as ivec4 (both)
    std::vector<int> psBool;

private:
    bool ok_ = false;
    std::string error_;
    qftest::HeadlessGl gl_;
};

// Shared by all tests of the executable (creating contexts is slow on llvmpipe).
GlHarness& Harness();

}  // namespace shadertest
