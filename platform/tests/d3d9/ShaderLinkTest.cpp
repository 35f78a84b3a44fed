// Text-level checks of how a vertex stage is fitted to the pixel stage it is linked with.
#include <gtest/gtest.h>

#include "common/ShaderLink.h"

namespace {

using qf::shaderlink::LinkVertexStage;

// kVertex writes only qf_v_color0, leaves qf_v_tex0 and qf_v_fog unwritten, and gives qf_v_tex0 an
// explicit location, so a qualifier copied from the pixel stage must land between the layout and
// "out".
const char* const kVertex = "#version 330 core\n"
                            "out vec4 qf_v_color0;\n"
                            "layout(location = 1) out vec4 qf_v_tex0;\n"
                            "out float qf_v_fog;\n"
                            "void main()\n{\n    qf_v_color0 = vec4(1.0);\n}\n";

TEST(ShaderLink, MissingOutputsAreZeroedAndQualifiersFollowThePixelStage)
{
    const std::string pixel = "#version 330 core\n"
                              "in vec4 qf_v_color0;\n"
                              "centroid in vec4 qf_v_tex0;\n"
                              "flat in vec4 qf_v_tex5;\n"
                              "in float qf_v_fog;\n"
                              "void qf_ps_main() {}\n";
    // The pixel stage reads qf_v_tex0 as centroid and qf_v_tex5 as flat, and the vertex stage has
    // no qf_v_tex5 at all; the linker is expected to copy each qualifier onto the matching output
    // and to declare and zero the missing one before the stage's own main body runs.
    const std::string out = LinkVertexStage(kVertex, pixel);
    EXPECT_NE(out.find("\nlayout(location = 1) centroid out vec4 qf_v_tex0;\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nout vec4 qf_v_color0;\n"), std::string::npos) << out;
    const size_t decl = out.find("\nflat out vec4 qf_v_tex5;\n");
    const size_t main = out.find("void main()");
    const size_t zero = out.find("qf_v_tex5 = vec4(0.0);");
    ASSERT_NE(decl, std::string::npos) << out;
    ASSERT_NE(zero, std::string::npos) << out;
    EXPECT_LT(decl, main);
    EXPECT_LT(main, zero);
    EXPECT_LT(zero, out.find("qf_v_color0 = vec4(1.0);"));  // before the stage's own code
    EXPECT_EQ(out.find("qf_v_fog = "), std::string::npos);  // written or not, it is declared
}

TEST(ShaderLink, MatchingPairsComeBackUnchanged)
{
    // None of these pixel stages asks for anything the vertex stage lacks: a plain input, smooth
    // (the default interpolation), no inputs, and an input named without the qf_v_ prefix, so the
    // text must come back unchanged.
    const char* const pixels[] = {
        "in vec4 qf_v_color0;\nlayout(location = 0) out vec4 qf_out_color0;\n",
        "smooth in vec4 qf_v_tex0;\n",
        "",
        "in vec4 notavarying;\nin vec4 qf_v_color0 /* odd */;\n",
    };
    for (const char* p : pixels)
        EXPECT_EQ(LinkVertexStage(kVertex, p), kVertex) << p;
}

}  // namespace
