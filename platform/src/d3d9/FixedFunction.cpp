/*
 * Builds GLSL 3.30 source text for Direct3D 9 fixed-function processing from a compact state key.
 * GenerateFFVertex emits a vertex shader that transforms positions, lights vertices, and computes
 * fog, texture coordinates and point size. It writes the varyings qf_v_color0/1, qf_v_tex<i> and
 * qf_v_fog. GenerateFFPixel emits a qf_ps_main function that reads those varyings and runs the
 * texture stage cascade. Both generators read only the key; per-draw values arrive through qf_ff_*
 * uniforms, whose layout must match what the caller uploads.
 */
#include "d3d9/FixedFunction.h"

#include <d3d9types.h>

#include "common/ShaderLink.h"

namespace qf {
namespace d3d9 {

namespace {

std::string Num(int v) { return std::to_string(v); }

std::string In(shaderlink::Usage u, int index) { return shaderlink::InputName(u, static_cast<unsigned>(index)); }

// Material colour by source: 0 material, 1 diffuse vertex colour, 2 specular vertex colour.
std::string MaterialColor(int src, int materialIndex)
{
    // Any source other than 1 or 2 falls back to the material uniform, so a source of 0 for
    // diffuse reads qf_ff_mat[0].
    if (src == 1)
        return In(shaderlink::kColor, 0);
    if (src == 2)
        return In(shaderlink::kColor, 1);
    return "qf_ff_mat[" + Num(materialIndex) + "]";
}

}  // namespace

// With a size of 10 and limits 1 and 64 this writes 10; with a minimum of 8 and a maximum of 4 it
// writes 4. The negated test also catches NaN, since NaN > 0.0 is false. Setting z to -2 with w 1
// puts the point beyond the near plane at -w.
std::string PointSizeText(const std::string& size) {
    // The minimum applies first and the maximum last, so a maximum below the
    // minimum wins (GLSL leaves clamp() undefined there). A point of size 0
    // draws nothing: it is moved outside the clip volume.
    return "    gl_PointSize = min(max(" + size +
           ", qf_ff_point[0].y), qf_ff_point[0].z);\n"
           "    if (!(" +
           size + " > 0.0)) gl_Position = vec4(0.0, 0.0, -2.0, 1.0);\n";
}

std::string GenerateFFVertex(const FFVertexKey& k)
{
    using namespace shaderlink;
    std::string s = "#version 330 core\n";
    s += VertexPrologue();
    // Pretransformed vertices read the XYZRHW attribute instead of the model-space position, and
    // only one of the two is declared.
    s += k.positionT ? "in vec4 " + In(kPositionT, 0) + ";\n" : "in vec4 " + In(kPosition, 0) + ";\n";
    if (k.hasNormal)
        s += "in vec4 " + In(kNormal, 0) + ";\n";
    if (k.hasColor0)
        s += "in vec4 " + In(kColor, 0) + ";\n";
    if (k.hasColor1)
        s += "in vec4 " + In(kColor, 1) + ";\n";
    if (k.hasPSize)
        s += "in vec4 " + In(kPSize, 0) + ";\n";
    // A coordinate set read by several stages is declared once. texSource values index this array,
    // so they must be below kMaxStages. Stages that generate coordinates, or whose set is absent
    // from the vertex, declare nothing.
    bool declared[kMaxStages] = {};
    for (int i = 0; i < k.numStages; ++i) {
        int src = k.texSource[i];
        if (k.texGen[i] == 0 && k.texComps[i] && !declared[src]) {
            declared[src] = true;
            s += "in vec4 " + In(kTexCoord, src) + ";\n";
        }
    }
    // The eye-space position is only computed when something reads it; a
    // plain draw takes one matrix (world x view x projection) per vertex.
    bool needEye = k.lighting || k.rangeFog || (k.fog && k.fogMode != 0) || (k.pointSize && k.pointScale);
    // Every generated coordinate reads pv or n, so any texGen forces the eye-space path.
    for (int i = 0; i < k.numStages; ++i) needEye = needEye || k.texGen[i] != 0;
    // qf_ff_light holds 7 vec4 per light for 8 lights (56 entries). qf_ff_mat holds diffuse,
    // ambient, specular and emissive at 0..3, and the specular power in [4].x.
    s += "uniform mat4 qf_ff_worldview;\n"
         "uniform mat4 qf_ff_proj;\n"
         "uniform mat4 qf_ff_wvp;\n"
         "uniform mat3 qf_ff_normal;\n"
         "uniform vec4 qf_ff_viewport;\n"
         "uniform vec4 qf_ff_mat[5];\n"
         "uniform vec4 qf_ff_ambient;\n"
         "uniform vec4 qf_ff_light[56];\n"
         "uniform vec4 qf_ff_fog;\n"
         "uniform mat4 qf_ff_texm[8];\n"
         "uniform vec4 qf_ff_point[2];\n"
         "out vec4 qf_v_color0;\nout vec4 qf_v_color1;\n";
    // One varying per output stage; the pixel program declares qf_v_tex<i> under the same names.
    for (int i = 0; i < k.numStages; ++i)
        s += "out vec4 qf_v_tex" + Num(i) + ";\n";
    if (k.fog)
        s += "out float qf_v_fog;\n";
    s += "void main()\n{\n";
    // With viewport (0, 0, 640, 480), a vertex at x 320, y 240 maps to ndc (0, 0). Scaling by w =
    // 1/rhw rebuilds clip coordinates, so the divide returns the same point with
    // perspective-correct interpolation; an rhw of 0 counts as 1. pv is declared so later fog and
    // texgen text still compiles. On the non-pretransformed path without eye space, foldFixup
    // skips qf_fixup because qf_ff_wvp already includes it.
    if (k.positionT) {
        // Screen-space input: undo Direct3D's viewport transform so the
        // shared fix-up (half pixel, flip, depth) applies as for any vertex.
        s += "    vec4 t = " + In(kPositionT, 0) + ";\n"
             "    float w = (t.w == 0.0) ? 1.0 : 1.0 / t.w;\n"
             "    vec2 ndc = vec2((t.x - qf_ff_viewport.x) / qf_ff_viewport.z * 2.0 - 1.0,\n"
             "                    1.0 - (t.y - qf_ff_viewport.y) / qf_ff_viewport.w * 2.0);\n"
             "    vec4 pv = vec4(0.0, 0.0, t.z * w, w);\n"
             "    gl_Position = qf_fixup(vec4(ndc * w, t.z * w, w));\n";
    } else {
        // Lighting, fog and generated coordinates use the eye-space point
        // itself: a world or view matrix that is not affine leaves w != 1.
        if (needEye)
            s += "    vec4 pv = qf_ff_worldview * vec4(" + In(kPosition, 0) +
                 ".xyz, 1.0);\n"
                 "    gl_Position = qf_fixup(qf_ff_proj * pv);\n"
                 "    if (pv.w != 0.0) pv /= pv.w;\n";
        else
            s += k.foldFixup
                     ? "    gl_Position = qf_ff_wvp * vec4(" + In(kPosition, 0) + ".xyz, 1.0);\n"
                     : "    gl_Position = qf_fixup(qf_ff_wvp * vec4(" + In(kPosition, 0) + ".xyz, 1.0));\n";
    }
    // Pretransformed vertices and vertices without normals get a zero normal, so every ndl is 0
    // and adds no diffuse light.
    if (k.hasNormal && !k.positionT) {
        s += "    vec3 n = qf_ff_normal * " + In(kNormal, 0) + ".xyz;\n";
        if (k.normalize)
            s += "    n = normalize(n);\n";
    } else {
        s += "    vec3 n = vec3(0.0);\n";
    }
    // Missing vertex colours default to white for colour0 and black for colour1.
    const std::string c0 = k.hasColor0 ? In(kColor, 0) : "vec4(1.0)";
    const std::string c1 = k.hasColor1 ? In(kColor, 1) : "vec4(0.0)";
    // The lit colour0 is emissive + ambient material x summed ambient + diffuse material x summed
    // diffuse, with alpha from the diffuse source. colour1 is specular material x summed specular,
    // with alpha from the specular source.
    if (k.lighting && !k.positionT) {
        s += "    vec4 md = " + MaterialColor(k.diffuseSrc, 0) + ";\n"
             "    vec4 ma = " + MaterialColor(k.ambientSrc, 1) + ";\n"
             "    vec4 ms = " + MaterialColor(k.specularSrc, 2) + ";\n"
             "    vec4 me = " + MaterialColor(k.emissiveSrc, 3) + ";\n"
             "    vec3 accA = qf_ff_ambient.rgb, accD = vec3(0.0), accS = vec3(0.0);\n";
        // A local viewer uses the true direction to the eye at the origin; otherwise the eye is
        // taken as infinitely far along -z.
        if (k.localViewer)
            s += "    vec3 toEye = -normalize(pv.xyz);\n";
        else
            s += "    vec3 toEye = vec3(0.0, 0.0, -1.0);\n";
        for (int i = 0; i < k.numLights; ++i) {
            const std::string b = "qf_ff_light[" + Num(i * 7);
            // Light i occupies qf_ff_light[7i] to [7i+6], and L(f) names entry f. As read below: 0
            // diffuse, 1 specular, 2 ambient, 3 position, 4 direction, then range, falloff,
            // attenuation and cone terms in 5 and 6.
            auto L = [&](int f) { return "qf_ff_light[" + Num(i * 7 + f) + "]"; };
            (void)b;
            s += "    {\n";
            // Directional lights are unattenuated, and l points back toward the light, against its
            // direction.
            if (k.lightType[i] == D3DLIGHT_DIRECTIONAL) {
                s += "        vec3 l = -" + L(4) + ".xyz;\n        float att = 1.0;\n";
            } else {
                // Past the range in L(5).x the light adds nothing. Otherwise att = 1 / (L(5).z +
                // L(5).w d + L(6).x d^2), floored at 1e-6; terms 1, 0.5, 0 at d = 2 give 0.5. A
                // light exactly at the vertex uses +z as its direction.
                s += "        vec3 d = " + L(3) + ".xyz - pv.xyz;\n"
                     "        float dist = length(d);\n"
                     "        vec3 l = dist > 0.0 ? d / dist : vec3(0.0, 0.0, 1.0);\n"
                     "        float att = dist > " + L(5) + ".x ? 0.0 : 1.0 / max(" + L(5) + ".z + " + L(5) +
                     ".w * dist + " + L(6) + ".x * dist * dist, 1e-6);\n";
                if (k.lightType[i] == D3DLIGHT_SPOT) {
                    // rho above L(6).y gives 1, and rho at or below L(6).z gives 0. In between the
                    // factor is ((rho - L(6).z) / (L(6).y - L(6).z)) raised to L(5).y, so halfway
                    // with an exponent of 1 gives 0.5.
                    s += "        float rho = dot(-l, " + L(4) + ".xyz);\n"
                         "        float spot = rho > " + L(6) + ".y ? 1.0 : (rho <= " + L(6) + ".z ? 0.0 :\n"
                         "            pow(max((rho - " + L(6) + ".z) / max(" + L(6) + ".y - " + L(6) +
                         ".z, 1e-6), 0.0), " + L(5) + ".y));\n"
                         "        att *= spot;\n";
                }
            }
            // Ambient light counts regardless of facing; diffuse and specular light count only
            // when ndl > 0.
            s += "        float ndl = dot(n, l);\n"
                 "        accA += " + L(2) + ".rgb * att;\n"
                 "        if (ndl > 0.0) {\n"
                 "            accD += " + L(0) + ".rgb * (ndl * att);\n";
            // Specular uses the half vector between the eye and light directions, raised to the
            // power in qf_ff_mat[4].x.
            if (k.specular)
                s += "            vec3 h = normalize(toEye + l);\n"
                     "            float ndh = max(dot(n, h), 0.0);\n"
                     "            if (ndh > 0.0) accS += " + L(1) + ".rgb * (pow(ndh, qf_ff_mat[4].x) * att);\n";
            s += "        }\n    }\n";
        }
        s += "    qf_v_color0 = clamp(vec4(me.rgb + ma.rgb * accA + md.rgb * accD, md.a), 0.0, 1.0);\n"
             "    qf_v_color1 = clamp(vec4(ms.rgb * accS, ms.a), 0.0, 1.0);\n";
    } else {
        s += "    qf_v_color0 = clamp(" + c0 + ", 0.0, 1.0);\n"
             "    qf_v_color1 = clamp(" + c1 + ", 0.0, 1.0);\n";
    }
    // Pretransformed vertices, or no vertex fog mode, take the factor from colour1's alpha, or 1
    // (no fog) when colour1 is absent.
    if (k.fog) {
        if (k.positionT || k.fogMode == 0) {
            s += "    qf_v_fog = " + std::string(k.hasColor1 ? In(kColor, 1) + ".a" : "1.0") + ";\n";
        } else {
            // Range fog uses the distance to the eye; otherwise the eye-space depth is used.
            s += k.rangeFog ? "    float fd = length(pv.xyz);\n" : "    float fd = abs(pv.z);\n";
            // Linear fog with fog.y 100 and fog.w 0.01 gives 0.6 at distance 40. EXP uses density
            // fog.z, and any other mode gets the squared exponential.
            if (k.fogMode == D3DFOG_LINEAR)
                s += "    qf_v_fog = clamp((qf_ff_fog.y - fd) * qf_ff_fog.w, 0.0, 1.0);\n";
            else if (k.fogMode == D3DFOG_EXP)
                s += "    qf_v_fog = clamp(exp(-fd * qf_ff_fog.z), 0.0, 1.0);\n";
            else
                s += "    qf_v_fog = clamp(exp(-(fd * qf_ff_fog.z) * (fd * qf_ff_fog.z)), 0.0, 1.0);\n";
        }
    }
    for (int i = 0; i < k.numStages; ++i) {
        const std::string out = "qf_v_tex" + Num(i);
        std::string in;
        int comps = 0;
        // texGen 1 gives the normal, 2 the position and 3 the reflection vector, all in eye space
        // with 3 components. 4 gives a 2-component sphere map, with the reflection's xy scaled
        // into 0..1. Any other value passes the vertex set through.
        switch (k.texGen[i]) {
        case 1: in = "vec4(n, 1.0)"; comps = 3; break;
        case 2: in = "vec4(pv.xyz, 1.0)"; comps = 3; break;
        case 3: in = "vec4(reflect(normalize(pv.xyz), normalize(n)), 1.0)"; comps = 3; break;
        case 4:
            in = "vec4(reflect(normalize(pv.xyz), normalize(n)).xy * 0.5 + 0.5, 1.0, 0.0)";
            comps = 2;
            break;
        default:
            comps = k.texComps[i];
            // A set missing from the vertex yields (0, 0, 0, 1), treated as 2 components for the
            // padding below.
            if (comps == 0) {
                in = "vec4(0.0, 0.0, 0.0, 1.0)";
                comps = 2;
            } else {
                in = In(kTexCoord, k.texSource[i]);
            }
            break;
        }
        // A 2-component (u, v) becomes (u, v, 1, 0), so the matrix column multiplied by the 1
        // supplies the offset. Coordinates with 4 components go through unpadded.
        if (k.texTransform[i]) {
            // Direct3D pads the coordinate with a 1 after its last component
            // (so 2D coordinates take their offset from the third row).
            std::string padded;
            switch (comps) {
            case 1: padded = "vec4(" + in + ".x, 1.0, 0.0, 0.0)"; break;
            case 2: padded = "vec4(" + in + ".xy, 1.0, 0.0)"; break;
            case 3: padded = "vec4(" + in + ".xyz, 1.0)"; break;
            default: padded = in; break;
            }
            s += "    " + out + " = qf_ff_texm[" + Num(i) + "] * " + padded + ";\n";
        } else {
            s += "    " + out + " = " + in + ";\n";
        }
    }
    // The size comes from the vertex, else from qf_ff_point[0].x. Scaling, which pretransformed
    // vertices skip, multiplies by the viewport height and sqrt(1 / (A + B d + C d^2)): height
    // 480, size 2 and A 4 with B and C 0 give 480.
    if (k.pointSize) {
        // Only points have a size.
        s += "    float psz = " + std::string(k.hasPSize ? In(kPSize, 0) + ".x" : "qf_ff_point[0].x") + ";\n";
        if (k.pointScale && !k.positionT)
            s += "    float pd = length(pv.xyz);\n"
                 "    psz = qf_ff_viewport.w * psz * sqrt(1.0 / max(qf_ff_point[1].x + qf_ff_point[1].y * pd +\n"
                 "          qf_ff_point[1].z * pd * pd, 1e-6));\n";
        s += PointSizeText("psz");
    }
    s += "}\n";
    return s;
}

namespace {

// Maps a D3DTA_* argument to a vec4 expression and applies alpha replicate, then complement. It
// returns the .rgb or .a part. CURRENT at stage 0 reads diffuse, CONSTANT reads this stage's
// qf_ff_const slot, and unknown selectors read zero. The colour form always ends in ".rgb", which
// Op depends on.
std::string Arg(uint8_t arg, int stage, bool alpha)
{
    std::string v;
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: v = "diffuse"; break;
    case D3DTA_CURRENT: v = stage == 0 ? "diffuse" : "cur"; break;
    case D3DTA_TEXTURE: v = "tex"; break;
    case D3DTA_TFACTOR: v = "qf_ff_tfactor"; break;
    case D3DTA_SPECULAR: v = "specular"; break;
    case D3DTA_TEMP: v = "temp"; break;
    case D3DTA_CONSTANT: v = "qf_ff_const[" + Num(stage) + "]"; break;
    default: v = "vec4(0.0)"; break;
    }
    if (arg & D3DTA_ALPHAREPLICATE)
        v = "vec4(" + v + ".a)";
    if (arg & D3DTA_COMPLEMENT)
        v = "(vec4(1.0) - " + v + ")";
    return alpha ? v + ".a" : v + ".rgb";
}

// The result of a texture operation on arguments a0, a1, a2 (vec3 or float).
std::string Op(uint8_t op, const std::string& a0, const std::string& a1, const std::string& a2, bool alpha,
               const std::string& one)
{
    // Results are bare joined expressions; "one" is vec3(1.0) for colour and 1.0 for alpha, so
    // ADDSIGNED subtracts 0.5 per channel.
    switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 + " * " + a2;
    case D3DTOP_MODULATE2X: return a1 + " * " + a2 + " * 2.0";
    case D3DTOP_MODULATE4X: return a1 + " * " + a2 + " * 4.0";
    case D3DTOP_ADD: return a1 + " + " + a2;
    case D3DTOP_ADDSIGNED: return a1 + " + " + a2 + " - " + one + " * 0.5";
    case D3DTOP_ADDSIGNED2X: return "(" + a1 + " + " + a2 + " - " + one + " * 0.5) * 2.0";
    case D3DTOP_SUBTRACT: return a1 + " - " + a2;
    case D3DTOP_ADDSMOOTH: return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    // mix(a2, a1, t) equals a1 * t + a2 * (1 - t), the weighting every blend op here uses.
    case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + a2 + ", " + a1 + ", diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + a2 + ", " + a1 + ", tex.a)";
    case D3DTOP_BLENDFACTORALPHA: return "mix(" + a2 + ", " + a1 + ", qf_ff_tfactor.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + " + " + a2 + " * (1.0 - tex.a)";
    case D3DTOP_BLENDCURRENTALPHA: return "mix(" + a2 + ", " + a1 + ", cur.a)";
    case D3DTOP_MULTIPLYADD: return a0 + " + " + a1 + " * " + a2;
    case D3DTOP_LERP: return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
    case D3DTOP_DOTPRODUCT3:
        // The colour form replicates the signed dot product into all three channels. The alpha
        // form just takes arg1, because GenerateFFPixel writes the dot3 alpha itself.
        return alpha ? a1 : one + " * dot((" + a1 + " - 0.5) * 2.0, (" + a2 + " - 0.5) * 2.0)";
    default: break;
    }
    if (!alpha) {
        // The colour ops that mix in an argument's alpha.
        const std::string a1a = a1.substr(0, a1.size() - 4) + ".a";
        switch (op) {
        case D3DTOP_MODULATEALPHA_ADDCOLOR: return a1 + " + " + a1a + " * " + a2;
        case D3DTOP_MODULATECOLOR_ADDALPHA: return a1 + " * " + a2 + " + " + a1a;
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return "(1.0 - " + a1a + ") * " + a2 + " + " + a1;
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return "(vec3(1.0) - " + a1 + ") * " + a2 + " + " + a1a;
        default: break;
        }
    }
    // Unknown ops, and the alpha forms of the colour-only ops, fall back to arg1.
    return a1;
}

// True only when the op really reads a texture argument. arg1 counts unless the op selects arg2,
// and arg2 counts unless it selects arg1. arg0 counts only for the two three-argument ops.
bool ReadsTexture(uint8_t op, uint8_t a0, uint8_t a1, uint8_t a2) {
    auto tex = [](uint8_t a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
    if (op == D3DTOP_DISABLE) return false;
    if (tex(a1) && op != D3DTOP_SELECTARG2) return true;
    if (tex(a2) && op != D3DTOP_SELECTARG1) return true;
    return tex(a0) && (op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP);
}

}  // namespace

std::string GenerateFFPixel(const FFPixelKey& k)
{
    // The vertex colours arrive as varyings, and constants arrive as qf_ff_tfactor and one
    // qf_ff_const per stage.
    std::string s = "#version 330 core\n"
                    "in vec4 qf_v_color0;\nin vec4 qf_v_color1;\n"
                    "uniform vec4 qf_ff_tfactor;\nuniform vec4 qf_ff_const[8];\n"
                    "layout(location = 0) out vec4 qf_out_color0;\n";
    // A varying is declared once even if several stages read it. With a vertex shader the stage's
    // coordSet picks it; otherwise the stage index does. Point sprites read gl_PointCoord and
    // declare none.
    bool varying[kMaxStages] = {};
    for (int i = 0; i < k.numStages; ++i) {
        const auto& st = k.stage[i];
        if (st.texType) {
            // texType 2 is cube, 3 is volume, and any other nonzero value is 2D.
            const char* type = st.texType == 2 ? "samplerCube" : (st.texType == 3 ? "sampler3D" : "sampler2D");
            s += std::string("uniform ") + type + " qf_s" + Num(i) + ";\n";
            int v = k.shaderVertex ? st.coordSet : i;
            if (!k.pointSprite && !varying[v]) {
                varying[v] = true;
                s += "in vec4 qf_v_tex" + Num(v) + ";\n";
            }
        }
    }
    // tex starts as white, so an op reading it before any sampling sees 1.
    s += "void qf_ps_main()\n{\n"
         "    vec4 diffuse = qf_v_color0;\n    vec4 specular = qf_v_color1;\n"
         "    vec4 cur = diffuse;\n    vec4 temp = vec4(0.0);\n    vec4 tex = vec4(1.0);\n";
    using Stage = FFPixelKey::Stage;
    for (int i = 0; i < k.numStages; ++i) {
        // The cascade stops at the first disabled colour op, and later stages emit nothing.
        if (k.stage[i].colorOp == D3DTOP_DISABLE) break;
        s += "    {\n";
        if (k.stage[i].texType) {
            const Stage& st = k.stage[i];
            const std::string c = k.pointSprite ? "vec4(gl_PointCoord, 0.0, 1.0)"
                                                : "qf_v_tex" + Num(k.shaderVertex ? st.coordSet : i);
            std::string coord;
            // For 2D textures, a projected value of 2 to 4 divides xy by y, z or w, so 4 gives xy
            // / w. Cube and volume lookups take xyz undivided.
            if (st.texType == 1) {
                static const char* const kComp[] = {"x", "x", "y", "z", "w"};
                coord = st.projected >= 2 && st.projected <= 4
                            ? "(" + c + ".xy / " + c + "." + kComp[st.projected] + ")"
                            : c + ".xy";
            } else {
                coord = c + ".xyz";
            }
            s += "        tex = texture(qf_s" + Num(i) + ", " + coord + ");\n";
        } else {
            // With no texture bound the texture argument reads the current colour.
            s += "        tex = cur;\n";
        }
        // An operation that reads the texture of a stage with none bound
        // passes the current colour through instead (separately for colour
        // and alpha).
        Stage st = k.stage[i];
        // Only the local copy is rewritten; the key is left as given.
        if (!st.texType) {
            if (ReadsTexture(st.colorOp, st.colorArg0, st.colorArg1, st.colorArg2)) {
                st.colorOp = D3DTOP_SELECTARG1;
                st.colorArg1 = D3DTA_CURRENT;
            }
            if (ReadsTexture(st.alphaOp, st.alphaArg0, st.alphaArg1, st.alphaArg2)) {
                st.alphaOp = D3DTOP_SELECTARG1;
                st.alphaArg1 = D3DTA_CURRENT;
            }
        }
        const std::string colorExpr = Op(st.colorOp, Arg(st.colorArg0, i, false), Arg(st.colorArg1, i, false),
                                         Arg(st.colorArg2, i, false), false, "vec3(1.0)");
        std::string alphaExpr;
        // A dot3 colour op also puts the dot product in alpha, overriding the alpha op. A disabled
        // alpha op keeps the current alpha.
        if (st.colorOp == D3DTOP_DOTPRODUCT3)
            alphaExpr = "dot((" + Arg(st.colorArg1, i, false) + " - 0.5) * 2.0, (" + Arg(st.colorArg2, i, false) +
                        " - 0.5) * 2.0)";
        else if (st.alphaOp == D3DTOP_DISABLE)
            alphaExpr = Arg(D3DTA_CURRENT, i, true);
        else
            alphaExpr = Op(st.alphaOp, Arg(st.alphaArg0, i, true), Arg(st.alphaArg1, i, true),
                           Arg(st.alphaArg2, i, true), true, "1.0");
        // Every stage result is clamped to 0..1 before it is stored.
        s += "        vec4 r = clamp(vec4(" + colorExpr + ", " + alphaExpr + "), 0.0, 1.0);\n";
        // Writing to temp leaves cur unchanged for the next stage.
        s += st.resultArg == D3DTA_TEMP ? "        temp = r;\n" : "        cur = r;\n";
        s += "    }\n";
    }
    s += "    qf_out_color0 = cur;\n";
    // Specular is added once after the last stage, then clamped.
    if (k.specular)
        s += "    qf_out_color0.rgb = clamp(qf_out_color0.rgb + specular.rgb, 0.0, 1.0);\n";
    s += "}\n";
    return s;
}

}  // namespace d3d9
}  // namespace qf
