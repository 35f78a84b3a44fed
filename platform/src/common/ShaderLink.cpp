#include "common/ShaderLink.h"

#include <algorithm>
#include <cctype>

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
// qf_depth_bias is D3DRS_DEPTHBIAS in Direct3D's 0..1 depth units: added
// here it means the same for every depth format and GL implementation
// (glPolygonOffset's unit is the implementation's own).
// The user clip planes are given in Direct3D clip space and evaluated here so
// every vertex stage honours them without writing gl_ClipDistance itself.
// Writing clip distances costs every vertex, so they are only there when the
// device adds kClipPlanesDefine (some plane is enabled).
const char* VertexPrologue()
{
    return "#ifdef QF_CLIP_PLANES\n"
           "out float gl_ClipDistance[6];\n"
           "uniform vec4 qf_clip_planes[6];\n"
           "#endif\n"
           "uniform vec4 qf_pos_fixup;\n"
           "uniform float qf_depth_bias;\n"
           "vec4 qf_fixup(vec4 p)\n"
           "{\n"
           "#ifdef QF_CLIP_PLANES\n"
           "    for (int i = 0; i < 6; ++i)\n"
           "        gl_ClipDistance[i] = dot(p, qf_clip_planes[i]);\n"
           "#endif\n"
           "    return vec4(p.x + qf_pos_fixup.x * p.w, p.y * qf_pos_fixup.y + qf_pos_fixup.z * p.w,\n"
           "                qf_pos_fixup.w * (p.z + qf_depth_bias * p.w) - (qf_pos_fixup.w - 1.0) * p.w, "
           "p.w);\n"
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
        // Pixel fog reads the eye distance (w of the position) for perspective
        // projections and depth (z) for affine ones and pre-transformed vertices.
        s +=
            key.fogTableZ ? "    float qf_d = gl_FragCoord.z;\n" : "    float qf_d = 1.0 / gl_FragCoord.w;\n";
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
    if (key.srgbWrite) {
        s += "    {\n        vec3 qf_l = clamp(qf_out_color0.rgb, 0.0, 1.0);\n"
             "        qf_out_color0.rgb = mix(qf_l * 12.92, 1.055 * pow(qf_l, vec3(1.0 / 2.4)) - 0.055,\n"
             "                                step(vec3(0.0031308), qf_l));\n    }\n";
    }
    s += "}\n";
    return s;
}

namespace {

// One "in"/"out" declaration of a qf_v_* varying on a line of its own, as
// every producer writes them.
struct Varying {
    size_t begin = 0, end = 0;  // the line, without its newline
    std::string layout;         // "layout(...) " or empty
    std::string quals;          // interpolation qualifiers, each followed by a space
    std::string type, name;
};

bool IsIdent(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::vector<Varying> FindVaryings(const std::string& src, const char* storage)
{
    std::vector<Varying> out;
    size_t pos = 0;
    while (pos < src.size()) {
        size_t eol = src.find('\n', pos);
        if (eol == std::string::npos)
            eol = src.size();
        Varying v;
        v.begin = pos;
        v.end = eol;
        size_t i = pos;
        auto skipSpace = [&] {
            while (i < eol && (src[i] == ' ' || src[i] == '\t'))
                ++i;
        };
        auto word = [&] {
            skipSpace();
            const size_t b = i;
            while (i < eol && IsIdent(src[i]))
                ++i;
            return src.substr(b, i - b);
        };
        pos = eol + 1;
        skipSpace();
        if (src.compare(i, 6, "layout") == 0) {
            const size_t close = src.find(')', i);
            if (close == std::string::npos || close > eol)
                continue;
            v.layout = src.substr(i, close + 1 - i) + " ";
            i = close + 1;
        }
        std::string w = word();
        while (w == "flat" || w == "noperspective" || w == "centroid" || w == "smooth") {
            v.quals += w + " ";
            w = word();
        }
        if (w != storage)
            continue;
        v.type = word();
        v.name = word();
        skipSpace();
        if (v.name.compare(0, 5, "qf_v_") != 0 || i >= eol || src[i] != ';')
            continue;
        out.push_back(std::move(v));
    }
    return out;
}

// The qualifiers that decide whether GLSL 330 accepts the pair; "smooth" is the default.
std::string Normalized(const std::string& quals)
{
    std::string r;
    for (const char* q : {"flat ", "noperspective ", "centroid "})
        if (quals.find(q) != std::string::npos)
            r += q;
    return r;
}

}  // namespace

std::string LinkVertexStage(const std::string& vertexGlsl, const std::string& pixelGlsl)
{
    const std::vector<Varying> ins = FindVaryings(pixelGlsl, "in");
    if (ins.empty())
        return vertexGlsl;
    const std::vector<Varying> outs = FindVaryings(vertexGlsl, "out");
    std::string added, zeroes;
    // Rewritten output lines, applied back to front so offsets stay valid.
    std::vector<std::pair<const Varying*, std::string>> rewrites;
    for (const Varying& in : ins) {
        const Varying* match = nullptr;
        for (const Varying& o : outs)
            if (o.name == in.name)
                match = &o;
        const std::string quals = Normalized(in.quals);
        if (!match) {
            added += quals + "out " + in.type + " " + in.name + ";\n";
            zeroes += "    " + in.name + " = " + in.type + "(0.0);\n";
        } else if (Normalized(match->quals) != quals) {
            rewrites.push_back({match, match->layout + quals + "out " + match->type + " " + match->name + ";"});
        }
    }
    if (added.empty() && rewrites.empty())
        return vertexGlsl;
    std::sort(rewrites.begin(), rewrites.end(),
              [](const auto& a, const auto& b) { return a.first->begin < b.first->begin; });
    std::string s = vertexGlsl;
    for (auto it = rewrites.rbegin(); it != rewrites.rend(); ++it)
        s.replace(it->first->begin, it->first->end - it->first->begin, it->second);
    if (!added.empty()) {
        // Zero the new outputs first thing in main(); the stage never writes them.
        const size_t mainPos = s.rfind("void main()");
        const size_t brace = mainPos == std::string::npos ? std::string::npos : s.find('{', mainPos);
        if (brace == std::string::npos)
            return s;
        s.insert(brace + 1, "\n" + zeroes);
        // Declared right before main() so any #extension lines stay first.
        s.insert(mainPos, added);
    }
    return s;
}

}  // namespace shaderlink
}  // namespace qf
