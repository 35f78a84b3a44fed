#include "common/ShaderLink.h"

namespace qf {
namespace shaderlink {

std::string InputName(Usage usage, unsigned index)
{
    return "qf_in_" + std::to_string(static_cast<unsigned>(usage)) + "_" + std::to_string(index);
}

// qf_pos_fixup = (x shift, y scale, y shift, depth scale k):
//   x' = x + shift_x * w         half-pixel offset (1/width of the viewport)
//   y' = y * scale_y + shift_y*w  flip so row 0 of a target is Direct3D's top row, plus the half pixel
//   z' = k * z - (k - 1) * w      k = 2 maps Direct3D's 0..1 depth to GL's -1..1, k = 1 keeps it
// The user clip planes are given in Direct3D clip space and evaluated here so
// every vertex stage honours them without writing gl_ClipDistance itself.
const char* VertexPrologue()
{
    return "out float gl_ClipDistance[6];\n"
           "uniform vec4 qf_pos_fixup;\n"
           "uniform vec4 qf_clip_planes[6];\n"
           "vec4 qf_fixup(vec4 p)\n"
           "{\n"
           "    for (int i = 0; i < 6; ++i)\n"
           "        gl_ClipDistance[i] = dot(p, qf_clip_planes[i]);\n"
           "    return vec4(p.x + qf_pos_fixup.x * p.w, p.y * qf_pos_fixup.y + qf_pos_fixup.z * p.w,\n"
           "                qf_pos_fixup.w * p.z - (qf_pos_fixup.w - 1.0) * p.w, p.w);\n"
           "}\n";
}

std::string PixelEpilogue(const PixelEpilogueKey& key)
{
    std::string s;
    const bool alphaTest = key.alphaFunc != 8;
    const bool tableFog = key.fogTable >= 1 && key.fogTable <= 3;
    if (alphaTest)
        s += "uniform float qf_alpha_ref;\n";
    if (key.fogBlend || tableFog) {
        s += "uniform vec4 qf_fog_color;\n";
        s += "uniform vec4 qf_fog_params;\n";  // start, end, density, 1/(end-start)
    }
    if (key.fogBlend && !tableFog)
        s += "in float qf_v_fog;\n";
    s += "void main()\n{\n    qf_ps_main();\n";
    if (alphaTest) {
        // Direct3D compares the 8-bit alpha with the 8-bit reference.
        s += "    float qf_a = floor(clamp(qf_out_color0.a, 0.0, 1.0) * 255.0 + 0.5);\n";
        static const char* const kCompare[] = {
            "",                                          // 0 (invalid: treated as never)
            "false",                                     // NEVER
            "qf_a < qf_alpha_ref",                       // LESS
            "qf_a == qf_alpha_ref",                      // EQUAL
            "qf_a <= qf_alpha_ref",                      // LESSEQUAL
            "qf_a > qf_alpha_ref",                       // GREATER
            "qf_a != qf_alpha_ref",                      // NOTEQUAL
            "qf_a >= qf_alpha_ref",                      // GREATEREQUAL
        };
        const char* cond = (key.alphaFunc >= 1 && key.alphaFunc <= 7) ? kCompare[key.alphaFunc] : "false";
        s += std::string("    if (!(") + cond + ")) discard;\n";
    }
    if (tableFog) {
        // Pixel fog on the eye distance (w of the position), as hardware with w-fog does.
        s += "    float qf_d = 1.0 / gl_FragCoord.w;\n";
        if (key.fogTable == 3)
            s += "    float qf_f = (qf_fog_params.y - qf_d) * qf_fog_params.w;\n";
        else if (key.fogTable == 1)
            s += "    float qf_f = exp(-qf_d * qf_fog_params.z);\n";
        else
            s += "    float qf_f = exp(-(qf_d * qf_fog_params.z) * (qf_d * qf_fog_params.z));\n";
        s += "    qf_f = clamp(qf_f, 0.0, 1.0);\n";
        s += "    qf_out_color0.rgb = mix(qf_fog_color.rgb, qf_out_color0.rgb, qf_f);\n";
    } else if (key.fogBlend) {
        s += "    qf_out_color0.rgb = mix(qf_fog_color.rgb, qf_out_color0.rgb, clamp(qf_v_fog, 0.0, 1.0));\n";
    }
    s += "}\n";
    return s;
}

}  // namespace shaderlink
}  // namespace qf
