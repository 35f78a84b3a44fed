// A headless GL 3.3 core context (EGL surfaceless) with a small render
// target, for checking translated stages without the device.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <string>
#include <vector>

#include "support/GlProgram.h"
#include "support/HeadlessGl.h"

namespace qftest {

class GlTestContext {
public:
    GlTestContext();
    ~GlTestContext();
    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }

    // Compiles and links the two stages (the pixel stage gets a main() that
    // calls qf_ps_main()). Returns 0 with the log in `log` on failure.
    GLuint Link(const std::string& vertex, const std::string& pixel, std::string& log,
                const std::vector<std::string>& attributes = {});
    // Compiles one stage alone; false with the log on failure.
    bool CompileStage(GLenum type, const std::string& text, std::string& log);

    // Draws one triangle pair covering the target with attribute 0 as the
    // position (x, y in -1..1) and reads the pixel at the centre (RGBA bytes).
    std::vector<unsigned char> DrawAndRead(GLuint program, int size = 4);

private:
    bool ok_ = false;
    std::string error_;
    HeadlessGl gl_;
    GLuint fbo_ = 0;
    GLuint colour_ = 0;
};

}  // namespace qftest
