// How GLSL programs made by the layer talk to each other and to the device.
//
// Three producers make GLSL: the fixed-function generator (device), the
// shader-assembly translator and the HLSL path. A vertex stage from any of
// them must link with a pixel stage from any other, and the device must feed
// all of them the same way, so they share the names below.
//
// All stages are GLSL 330 core ("#version 330 core" first line).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qf {
namespace shaderlink {

// D3DDECLUSAGE values (same numbers as the Direct3D 9 enum).
enum Usage : uint8_t {
    kPosition = 0,
    kBlendWeight = 1,
    kBlendIndices = 2,
    kNormal = 3,
    kPSize = 4,
    kTexCoord = 5,
    kTangent = 6,
    kBinormal = 7,
    kTessFactor = 8,
    kPositionT = 9,
    kColor = 10,
    kFog = 11,
    kDepth = 12,
    kSample = 13,
};

// ---- vertex inputs ----
// A vertex stage declares one "in vec4" per (usage, index) it reads, named
//     qf_in_<usage>_<index>      e.g. qf_in_5_0 for TEXCOORD0, qf_in_0_0 for POSITION0
// Always vec4: the device supplies the Direct3D defaults for components the
// vertex format lacks (x,y,z default 0, w default 1); an input the
// declaration lacks altogether reads (0,0,0,1) in a vertex shader (the
// fixed-function stage reads a missing diffuse colour as (1,1,1,1)). The
// device binds locations with glBindAttribLocation before linking, from the
// VertexInput list of the stage.
std::string InputName(Usage usage, unsigned index);

// ---- varyings (vertex stage out, pixel stage in) ----
//     vec4  qf_v_color0, qf_v_color1           diffuse / specular (oD0, oD1)
//     vec4  qf_v_tex0 .. qf_v_tex7             texture coordinates (oT0..oT7)
//     float qf_v_fog                           fog factor or depth for the fog unit
// vs_3_0 / ps_3_0 outputs/inputs declared with other usages are mapped onto
// these slots: COLOR n -> qf_v_color n, TEXCOORD n -> qf_v_tex n, FOG -> qf_v_fog;
// any other usage/index takes the next free qf_v_tex slot in declaration order
// of the vertex stage (the pixel stage uses the same rule, so the two agree as
// long as both declare them in the same order, which Direct3D also requires for
// a sound match). Each stage declares only the varyings it uses; the linker
// tolerates a vertex output nobody reads. A pixel stage input that the vertex
// stage does not write reads undefined values on Direct3D too; the device links
// such pairs by adding the missing outputs (zero) to the vertex stage source
// (LinkVertexStage below), which also gives the vertex outputs the pixel
// stage's interpolation qualifiers (centroid, flat, noperspective) because
// GLSL 330 wants both sides to agree.
// Colour varyings of vs_1_x / vs_2_x and of the fixed-function vertex stage are
// written clamped to 0..1, as Direct3D does; vs_3_0 outputs are not clamped
// (Direct3D 9 leaves them as written), so a ps_3_0 colour input may exceed 1.

// ---- position ----
// A vertex stage computes the Direct3D clip-space position p and ends with
//     gl_Position = qf_fixup(p);
// where the shared prologue text (VertexPrologue()) defines
//     uniform vec4 qf_pos_fixup;      // (x shift, y scale, y shift, depth scale)
//     uniform float qf_depth_bias;    // D3DRS_DEPTHBIAS in 0..1 depth units
//     uniform vec4 qf_clip_planes[6]; // user clip planes in Direct3D clip space
//     vec4 qf_fixup(vec4 p);
// which applies the half-pixel offset, flips y so that row 0 of every render
// target is Direct3D's top row (textures and targets share one orientation),
// maps depth 0..1 to GL's -1..1 unless clip control is present, and writes
// gl_ClipDistance[0..5] for the user clip planes when the device enables any
// (kClipPlanesDefine below).
// Pre-transformed (XYZRHW) vertices never reach a vertex stage of a shader;
// the fixed-function generator converts them itself with the same uniform.

// ---- constants ----
// Vertex stage:  uniform vec4  qf_vs_c[256];  uniform ivec4 qf_vs_i[16];  uniform bool qf_vs_b[16];
// Pixel stage:   uniform vec4  qf_ps_c[224];  uniform ivec4 qf_ps_i[16];  uniform bool qf_ps_b[16];
// Element N is constant register cN / iN / bN, so SetVertexShaderConstantF(N, ...)
// and SetPixelShaderConstantF(N, ...) are uploads at element N for assembled
// and compiled shaders alike. Stages declare only the arrays they read (size
// may be smaller than the maximum when the stage reads fewer registers).

// ---- samplers ----
//     uniform sampler2D / samplerCube / sampler3D  qf_s<N>;   N = sampler register sN
// The device sets each qf_s<N> to texture unit N. Vertex texture fetch uses
// qf_vs_s<N> bound to units 16+N (D3DVERTEXTEXTURESAMPLER0 + N).
// Projected / biased lookups are the translator's business.

// ---- pixel output ----
//     layout(location = 0) out vec4 qf_out_color0;   (1..3 for multiple targets)
// Depth written by the stage goes to gl_FragDepth.
// A pixel stage does not define main(): it defines
//     void qf_ps_main()
// which writes qf_out_color0 (and the others it declares). The device appends
// PixelEpilogue() text with the real main(), which calls qf_ps_main() and then
// applies what Direct3D 9 does after the pixel stage and the render state asks
// for: fog blending (ps_2_x and lower, and fixed-function pixel stages) and the
// alpha test. Vertex stages define main() themselves.

enum class SamplerType : uint8_t { k2D, kCube, kVolume };

struct VertexInput {
    Usage usage;
    uint8_t index;
};

struct SamplerBinding {
    uint8_t reg;       // sN
    SamplerType type;
    bool vertexStage;  // vertex texture fetch sampler
};

// What a translated stage needs from the device.
struct StageInterface {
    std::vector<VertexInput> inputs;      // vertex stage only
    std::vector<SamplerBinding> samplers;
    unsigned floatConstants = 0;          // highest cN read + 1
    unsigned intConstants = 0;
    unsigned boolConstants = 0;
    bool writesDepth = false;             // pixel stage writes gl_FragDepth
    bool writesPointSize = false;         // vertex stage writes gl_PointSize
};

// Text a vertex stage includes after "#version 330 core" for qf_fixup.
const char* VertexPrologue();
// Defined (after the #version line) when user clip planes are enabled: the
// prologue then declares qf_clip_planes and writes gl_ClipDistance[0..5].
constexpr const char* kClipPlanesDefine = "#define QF_CLIP_PLANES 1\n";

// What follows the pixel stage after its own text; it declares its uniforms
// (qf_alpha_ref, qf_fog_color, ...) and main().
struct PixelEpilogueKey {
    uint8_t alphaFunc = 8;     // D3DCMP_* (8 = ALWAYS: no test)
    bool fogBlend = false;     // blend qf_v_fog (fog factor, 1 = no fog) with qf_fog_color
    uint8_t fogTable = 0;      // D3DFOG_* pixel (table) fog from the eye distance; overrides fogBlend
    bool fogTableZ = false;    // table fog reads depth (z) rather than the eye distance (w)
    bool srgbWrite = false;    // D3DRS_SRGBWRITEENABLE: encode the colour written as sRGB
};
std::string PixelEpilogue(const PixelEpilogueKey& key);

// The vertex stage text adjusted to link with the given pixel stage text:
// every qf_v_* input of the pixel stage that the vertex stage does not write
// is added as an output set to zero, and the outputs take the interpolation
// qualifiers of the matching pixel inputs. Text that needs no change comes
// back unchanged.
std::string LinkVertexStage(const std::string& vertexGlsl, const std::string& pixelGlsl);

}  // namespace shaderlink
}  // namespace qf
