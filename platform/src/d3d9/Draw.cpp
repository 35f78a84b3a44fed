// Drawing: framebuffer, GL state from Direct3D state, programs, vertex input.
#include <cmath>
#include <cstring>

#include "d3d9/Device.h"
#include "d3d9/SwapChain.h"

namespace qf {
namespace d3d9 {

namespace {

// Render and sampler states store floats as their raw bits in a DWORD; memcpy reinterprets them
// without breaking aliasing rules, e.g. 0x3F800000 gives 1.0f.
float AsFloat(DWORD d)
{
    float f;
    std::memcpy(&f, &d, 4);
    return f;
}

// D3DCOLOR packs A, R, G, B from the high byte down; each channel is scaled to 0..1 and written as
// r, g, b, a, e.g. 0x80FF0000 gives (1, 0, 0, about 0.502).
void ColorToVec(D3DCOLOR c, float* v)
{
    v[0] = ((c >> 16) & 0xFF) / 255.0f;
    v[1] = ((c >> 8) & 0xFF) / 255.0f;
    v[2] = (c & 0xFF) / 255.0f;
    v[3] = ((c >> 24) & 0xFF) / 255.0f;
}

// D3DCMP values run from 1 (NEVER) to 8 (ALWAYS) in the table's order from slot 1, so slot 0 is
// filler; anything above 8 falls back to GL_ALWAYS.
GLenum CompareFunc(DWORD f)
{
    static const GLenum k[] = {GL_NEVER, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL,
                               GL_ALWAYS};
    return f <= 8 ? k[f] : GL_ALWAYS;
}

// alpha selects the factor for the alpha slot of glBlendFuncSeparate, where a colour factor is
// given as its alpha counterpart (SRCCOLOR becomes SRC_ALPHA). Unknown values blend as ONE.
GLenum BlendFactor(DWORD b, bool alpha)
{
    switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return alpha ? GL_SRC_ALPHA : GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return alpha ? GL_ONE_MINUS_SRC_ALPHA : GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return alpha ? GL_DST_ALPHA : GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return alpha ? GL_ONE_MINUS_DST_ALPHA : GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
    }
}

// ADD and any unrecognised operation both map to GL_FUNC_ADD.
GLenum BlendOp(DWORD op)
{
    switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
    }
}

// D3DSTENCILOP values start at 1 (KEEP), so slot 0 is filler; values above 8 keep the stencil
// value.
GLenum StencilOp(DWORD op)
{
    static const GLenum k[] = {GL_KEEP, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP,
                               GL_DECR_WRAP};
    return op <= 8 ? k[op] : GL_KEEP;
}

// GL attribute format of one declaration type: the component count (or GL_BGRA), the component
// type, and whether integers are normalised.
struct DeclType {
    GLint size;
    GLenum type;
    GLboolean normalized;
};

// D3DCOLOR uses size GL_BGRA so GL reads the bytes in the order Direct3D stores them. UDEC3 and
// DEC3N use GL's packed 2_10_10_10 types with four components. Unknown types give size 0, which
// BindVertexInputs skips.
DeclType GlDeclType(BYTE t)
{
    switch (t) {
    case D3DDECLTYPE_FLOAT1: return {1, GL_FLOAT, GL_FALSE};
    case D3DDECLTYPE_FLOAT2: return {2, GL_FLOAT, GL_FALSE};
    case D3DDECLTYPE_FLOAT3: return {3, GL_FLOAT, GL_FALSE};
    case D3DDECLTYPE_FLOAT4: return {4, GL_FLOAT, GL_FALSE};
    case D3DDECLTYPE_D3DCOLOR: return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE};
    case D3DDECLTYPE_UBYTE4: return {4, GL_UNSIGNED_BYTE, GL_FALSE};
    case D3DDECLTYPE_SHORT2: return {2, GL_SHORT, GL_FALSE};
    case D3DDECLTYPE_SHORT4: return {4, GL_SHORT, GL_FALSE};
    case D3DDECLTYPE_UBYTE4N: return {4, GL_UNSIGNED_BYTE, GL_TRUE};
    case D3DDECLTYPE_SHORT2N: return {2, GL_SHORT, GL_TRUE};
    case D3DDECLTYPE_SHORT4N: return {4, GL_SHORT, GL_TRUE};
    case D3DDECLTYPE_USHORT2N: return {2, GL_UNSIGNED_SHORT, GL_TRUE};
    case D3DDECLTYPE_USHORT4N: return {4, GL_UNSIGNED_SHORT, GL_TRUE};
    case D3DDECLTYPE_UDEC3: return {4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE};
    case D3DDECLTYPE_DEC3N: return {4, GL_INT_2_10_10_10_REV, GL_TRUE};
    case D3DDECLTYPE_FLOAT16_2: return {2, GL_HALF_FLOAT, GL_FALSE};
    case D3DDECLTYPE_FLOAT16_4: return {4, GL_HALF_FLOAT, GL_FALSE};
    default: return {0, 0, GL_FALSE};
    }
}

// Component count a texture coordinate of this type supplies to the fixed-function key. UDEC3 and
// DEC3N count as 3 here, although GL reads them with size 4; every type not listed counts as 4.
int DeclComponents(BYTE t)
{
    switch (t) {
    case D3DDECLTYPE_FLOAT1: return 1;
    case D3DDECLTYPE_FLOAT2: case D3DDECLTYPE_SHORT2: case D3DDECLTYPE_SHORT2N: case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_FLOAT16_2: return 2;
    case D3DDECLTYPE_FLOAT3: case D3DDECLTYPE_UDEC3: case D3DDECLTYPE_DEC3N: return 3;
    default: return 4;
    }
}

// Byte size of one element of the type, looked up by its D3DDECLTYPE value. A type past the end of
// the table counts as 0 bytes in the buffer bound checks.
UINT DeclSize(BYTE t)
{
    static const UINT k[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
    return t < 17 ? k[t] : 0;
}

// Returns the shader object, or 0 after logging the info log and the full source when compilation
// fails; callers treat 0 as failure.
GLuint Compile(GLenum type, const std::string& src)
{
    GLuint s = glCreateShader(type);
    const char* p = src.c_str();
    glShaderSource(s, 1, &p, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        // Reading at most sizeof(log) - 1 bytes keeps the zero-initialised last byte as a
        // terminator.
        glGetShaderInfoLog(s, sizeof(log) - 1, nullptr, log);
        LogError("d3d9: GLSL compile failed: %s\n%s", log, src.c_str());
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// 3x3 inverse-transpose of the upper part of a row-vector matrix, as GL's
// column-major mat3 for column vectors.
void NormalMatrix(const D3DMATRIX& m, float out[9])
{
    const float a = m._11, b = m._12, c = m._13, d = m._21, e = m._22, f = m._23, g = m._31, h = m._32, i = m._33;
    // Determinant by cofactor expansion along the first row. A near-singular matrix (|det| at most
    // 1e-20) sets inv to 0 and yields an all-zero normal matrix instead of infinities.
    const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    const float inv = std::fabs(det) > 1e-20f ? 1.0f / det : 0.0f;
    // n' = n * inverse(M3)^T in row form; for GL column vector n' = inverse(M3) * ... in column-major layout the
    // inverse matrix rows become columns, which is exactly inverse(M3) stored row-major.
    const float r[9] = {(e * i - f * h) * inv, (c * h - b * i) * inv, (b * f - c * e) * inv,
                        (f * g - d * i) * inv, (a * i - c * g) * inv, (c * d - a * f) * inv,
                        (d * h - e * g) * inv, (b * g - a * h) * inv, (a * e - b * d) * inv};
    // GL mat3 column j = row j of inverse(M3).
    for (int k = 0; k < 9; ++k)
        out[k] = r[(k % 3) * 3 + k / 3];
}

// Row-major product a * b, so with Direct3D's row vectors Mul(world, view) applies world first and
// view second.
D3DMATRIX Mul(const D3DMATRIX& a, const D3DMATRIX& b)
{
    D3DMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

// General 4x4 inverse through the adjugate: each inv entry is a cofactor and the determinant is
// expanded along the first row from them. When |det| < 1e-30 it returns false and leaves out
// untouched.
bool Invert(const D3DMATRIX& m, D3DMATRIX& out)
{
    const float* a = &m._11;
    float inv[16];
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] + a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] + a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] - a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] - a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] + a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] - a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] + a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    const float det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    if (std::fabs(det) < 1e-30f)
        return false;
    for (int i = 0; i < 16; ++i)
        (&out._11)[i] = inv[i] / det;
    return true;
}

// A vertex shader that writes no point size draws points at
// D3DRS_POINTSIZE, within the size limits.
std::string WithPointSize(const std::string& vs) {
    // rfind finds the last void main() and the last closing brace, which is taken to close main.
    // The point-size text is inserted at that brace first, so mainPos stays valid because the
    // brace lies after it. The uniform declaration then goes ahead of main.
    const size_t mainPos = vs.rfind("void main()");
    const size_t end = vs.rfind('}');
    // A source without main(), or whose last brace comes before it, is returned unchanged.
    if (mainPos == std::string::npos || end == std::string::npos || end < mainPos) return vs;
    std::string s = vs;
    s.insert(end, PointSizeText("qf_ff_point[0].x"));
    s.insert(mainPos, "uniform vec4 qf_ff_point[2];\n");
    return s;
}

// The text with each line replaced by what edit returns for it (the line
// without its newline; the result may span lines or be empty).
template <class Edit>
std::string EditLines(const std::string& text, Edit edit) {
    // Lines are split on '\n' and the newlines are put back between edited lines. A trailing
    // newline produces no extra empty line, because the loop stops once pos passes the end.
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        out += edit(text.substr(pos, eol - pos));
        if (eol < text.size()) out += '\n';
        pos = eol + 1;
    }
    return out;
}

// A varying declaration line ("[qualifiers] in <type> <name>;"), not a statement.
bool IsInputDeclaration(const std::string& line, size_t name) {
    // Both "in " and the name must be found, with "in " before the name. Lines with a call, an
    // assignment or no semicolon are treated as statements and rejected.
    const size_t in = line.find("in ");
    return name != std::string::npos && in != std::string::npos && in < name &&
           line.find(';') != std::string::npos && line.find('(') == std::string::npos &&
           line.find('=') == std::string::npos;
}

// Flat shading: the colour inputs of the pixel stage take the provoking
// (first) vertex's value; the linker gives the vertex outputs the same
// qualifier.
std::string FlatColours(const std::string& ps) {
    // For example, "centroid in vec4 qf_v_color0;" becomes "flat in vec4 qf_v_color0;": everything
    // before "in " is dropped. Lines that already contain flat, and every other line, pass through
    // unchanged.
    return EditLines(ps, [](const std::string& line) {
        size_t name = line.find("qf_v_color0;");
        if (name == std::string::npos) name = line.find("qf_v_color1;");
        if (!IsInputDeclaration(line, name) || line.find("flat") != std::string::npos) return line;
        // Centroid and noperspective do not combine with flat.
        return "flat " + line.substr(line.find("in "));
    });
}

// Point sprites replace every texture coordinate a pixel shader reads with
// the position inside the sprite: its qf_v_tex inputs become globals set
// first thing in qf_ps_main().
std::string SpriteCoordinates(const std::string& ps) {
    // assign collects one statement per replaced input while the lines are edited; the statements
    // are inserted into qf_ps_main() afterwards.
    std::string assign;
    std::string out = EditLines(ps, [&](const std::string& line) {
        const size_t name = line.find("qf_v_tex");
        if (!IsInputDeclaration(line, name)) return line;
        // The type is the word after "in " (extra spaces skipped), and the variable runs from
        // qf_v_tex to the semicolon. For example, "in vec2 qf_v_tex0;" becomes the global "vec2
        // qf_v_tex0;" plus the statement qf_v_tex0 = vec2(vec4(gl_PointCoord, 0.0, 1.0)); the
        // constructor cuts the vec4 to the declared size.
        size_t t = line.find("in ") + 3;
        while (t < line.size() && line[t] == ' ') ++t;
        const std::string type = line.substr(t, line.find(' ', t) - t);
        const std::string var = line.substr(name, line.find(';') - name);
        assign += "    " + var + " = " + type + "(vec4(gl_PointCoord, 0.0, 1.0));\n";
        return type + " " + var + ";";
    });
    // The assignments go right after the opening brace of qf_ps_main(); without that function they
    // are not inserted.
    const size_t mainPos = out.find("void qf_ps_main()");
    const size_t brace = mainPos == std::string::npos ? std::string::npos : out.find('{', mainPos);
    if (brace != std::string::npos) out.insert(brace + 1, "\n" + assign);
    return out;
}

}  // namespace

// outputs is the program's mask of the qf_out_colorN it writes (Program::outputs). The framebuffer
// object is bound once and then stays bound while m_fboBound holds, and attachments are rebuilt
// only while m_fboDirty is set.
void Device::BindDrawFramebuffer(uint8_t outputs) {
    if (!m_fboBound) {
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        m_fboBound = true;
    }
    // Only the targets the pixel stage writes take its output: Direct3D
    // leaves the others untouched, GL would write undefined values.
    uint8_t mask = 0;
    for (int i = 0; i < 4; ++i)
        if (m_rt[i] && m_rt[i]->Store()->HasGl() && (outputs & (1u << i)))
            mask |= static_cast<uint8_t>(1u << i);
    // Draw buffers are resent when attachments changed or the mask differs. For example, a program
    // writing only colour 0 with four targets set gives mask 1 and buffers {ATTACHMENT0, NONE,
    // NONE, NONE}.
    if (m_fboDirty || mask != m_drawBuffers) {
        GLenum bufs[4];
        for (int i = 0; i < 4; ++i) bufs[i] = (mask & (1u << i)) ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
        glDrawBuffers(4, bufs);
        m_drawBuffers = mask;
    }
    if (!m_fboDirty) return;
    // An empty slot, or a target without a GL texture, has its attachment cleared so drawing
    // cannot reach a stale texture.
    for (int i = 0; i < 4; ++i) {
        Surface* s = m_rt[i];
        if (s && s->Store()->HasGl())
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, s->Store()->GlFaceTarget(s->Face()),
                                   s->Store()->GlTexture(), s->Level());
        else
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, 0, 0);
    }
    // Clearing the combined depth-stencil point detaches both depth and stencil first, so
    // switching between a depth-only and a depth-stencil surface leaves nothing stale.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    // A depth surface larger than the target is allowed; a smaller one is not used.
    if (m_ds && m_ds->Store()->HasGl() && m_rt[0] && m_ds->Width() >= m_rt[0]->Width() &&
        m_ds->Height() >= m_rt[0]->Height()) {
        // A GL_DEPTH_STENCIL format attaches to both points at once; other depth formats attach
        // only to the depth point.
        const bool stencil = m_ds->Store()->Format()->glFormat == GL_DEPTH_STENCIL;
        glFramebufferTexture2D(GL_FRAMEBUFFER, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                               GL_TEXTURE_2D, m_ds->Store()->GlTexture(), 0);
    }
    // Cleared only after the attachments are rebuilt; the draw-buffer mask above is still
    // rechecked on every call.
    m_fboDirty = false;
}

void Device::ApplyRasterState()
{
    // The GL state the Direct3D state asks for, compared group by group with
    // what was last sent: a draw that changes one render state then costs one
    // GL call, not every raster call (each of which makes the GL driver
    // revalidate its state).
    GlRaster w;
    // Zeroing the whole struct, padding included, matters because changed() compares raw bytes
    // with memcmp.
    std::memset(static_cast<void*>(&w), 0, sizeof(w));
    const DWORD* rs = m_rs;
    // With the viewport array, the float viewport itself is moved by half a pixel. Without it, the
    // half-pixel offset goes through the fix-up uniform instead (fixup x and z in UploadUniforms).
    const bool shifted = m_gl->HasViewportArray();
    w.viewport[0] = static_cast<float>(m_viewport.X) + (shifted ? 0.5f : 0.0f);
    w.viewport[1] = static_cast<float>(m_viewport.Y) + (shifted ? 0.5f : 0.0f);
    w.viewport[2] = static_cast<float>(m_viewport.Width);
    w.viewport[3] = static_cast<float>(m_viewport.Height);
    w.depthRange[0] = m_viewport.MinZ;
    w.depthRange[1] = m_viewport.MaxZ;
    {
        // Direct3D draws nothing outside the viewport; with the shifted origin
        // GL's clip volume reaches half a pixel past it, so the scissor holds
        // drawing to the viewport (and to the scissor rectangle when enabled).
        long long l = m_viewport.X, t = m_viewport.Y;
        // long long keeps X + Width and the scissor intersection from overflowing before the clamp
        // below.
        long long r = l + m_viewport.Width, b = t + m_viewport.Height;
        if (rs[D3DRS_SCISSORTESTENABLE]) {
            l = std::max<long long>(l, m_scissor.left);
            t = std::max<long long>(t, m_scissor.top);
            r = std::min<long long>(r, m_scissor.right);
            b = std::min<long long>(b, m_scissor.bottom);
        }
        // A viewport over the whole target needs no scissor: the half pixel
        // past its right and bottom edges lies outside the target anyway.
        w.scissorTest = rs[D3DRS_SCISSORTESTENABLE] || m_viewport.X > 0 || m_viewport.Y > 0 ||
                        r < static_cast<long long>(m_rt[0]->Width()) ||
                        b < static_cast<long long>(m_rt[0]->Height());
        // Offsets and sizes are held to 2^24, and sizes to at least 0, so an empty intersection
        // gives a zero-size scissor. For example, a viewport 0..800 with scissor left 200 and
        // right 100 gives width 0.
        const long long kMax = 1 << 24;
        w.scissor[0] = static_cast<GLint>(std::min(l, kMax));
        w.scissor[1] = static_cast<GLint>(std::min(t, kMax));
        w.scissor[2] = static_cast<GLint>(std::min(std::max(0ll, r - l), kMax));
        w.scissor[3] = static_cast<GLint>(std::min(std::max(0ll, b - t), kMax));
    }
    // Depth testing needs both ZENABLE (any value but FALSE) and a depth-stencil surface; with
    // either missing, both the depth test and depth writes are off.
    const bool depth = rs[D3DRS_ZENABLE] != D3DZB_FALSE && m_ds;
    w.depthTest = depth;
    w.depthFunc = depth ? CompareFunc(rs[D3DRS_ZFUNC]) : GL_LESS;
    w.depthMask = depth && rs[D3DRS_ZWRITEENABLE];
    // Winding: targets are drawn with y flipped, so Direct3D's clockwise
    // (front) triangles are GL's counter-clockwise ones (glFrontFace stays CCW).
    w.cull = rs[D3DRS_CULLMODE] == D3DCULL_CCW || rs[D3DRS_CULLMODE] == D3DCULL_CW;
    // Culling CW, which Direct3D treats as front faces, culls GL's front faces; CCW culls GL's
    // back faces; NONE disables culling above.
    w.cullFace = rs[D3DRS_CULLMODE] == D3DCULL_CW ? GL_FRONT : GL_BACK;
    w.polygonMode = rs[D3DRS_FILLMODE] == D3DFILL_POINT       ? GL_POINT
                    : rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                                              : GL_FILL;
    // The constant depth bias is added by the vertex stage (qf_depth_bias);
    // only the slope-scaled part goes through GL's polygon offset.
    w.offsetFactor = AsFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
    // Polygon offset is enabled only for a non-zero slope scale, and its constant term is always
    // 0.
    w.offset = w.offsetFactor != 0.0f;
    // The low four bits are red, green, blue and alpha, matching the order glColorMask is called
    // with below.
    w.colorMask = static_cast<uint8_t>(rs[D3DRS_COLORWRITEENABLE] & 0xF);
    w.blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
    if (w.blend) {
        DWORD src = rs[D3DRS_SRCBLEND], dst = rs[D3DRS_DESTBLEND];
        // BOTHSRCALPHA and BOTHINVSRCALPHA set both factors from SRCBLEND alone, overriding
        // whatever DESTBLEND holds.
        if (src == D3DBLEND_BOTHSRCALPHA) {
            src = D3DBLEND_SRCALPHA;
            dst = D3DBLEND_INVSRCALPHA;
        } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
            src = D3DBLEND_INVSRCALPHA;
            dst = D3DBLEND_SRCALPHA;
        }
        // Without separate alpha blending, the alpha channel uses the colour factors and the
        // colour operation.
        DWORD srcA = src, dstA = dst, opA = rs[D3DRS_BLENDOP];
        if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
            srcA = rs[D3DRS_SRCBLENDALPHA];
            dstA = rs[D3DRS_DESTBLENDALPHA];
            opA = rs[D3DRS_BLENDOPALPHA];
        }
        w.blendFunc[0] = BlendFactor(src, false);
        w.blendFunc[1] = BlendFactor(dst, false);
        w.blendFunc[2] = BlendFactor(srcA, true);
        w.blendFunc[3] = BlendFactor(dstA, true);
        w.blendEq[0] = BlendOp(rs[D3DRS_BLENDOP]);
        w.blendEq[1] = BlendOp(opA);
        ColorToVec(rs[D3DRS_BLENDFACTOR], w.blendColor);
    }
    // Stencil needs the render state, a depth-stencil surface, and a format that has stencil bits.
    w.stencil = rs[D3DRS_STENCILENABLE] && m_ds && m_ds->Store()->Format()->stencil;
    if (w.stencil) {
        // The reference is masked to the buffer's 8 bits, not clamped.
        w.stencilRef = static_cast<GLint>(rs[D3DRS_STENCILREF] & 0xFF);
        w.stencilMask = rs[D3DRS_STENCILMASK];
        w.stencilWriteMask = rs[D3DRS_STENCILWRITEMASK];
        // Front in Direct3D terms (clockwise) is GL's front face here.
        const bool twoSided = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
        w.stencilFunc[0] = CompareFunc(rs[D3DRS_STENCILFUNC]);
        w.stencilOp[0][0] = StencilOp(rs[D3DRS_STENCILFAIL]);
        w.stencilOp[0][1] = StencilOp(rs[D3DRS_STENCILZFAIL]);
        w.stencilOp[0][2] = StencilOp(rs[D3DRS_STENCILPASS]);
        // Without two-sided mode, the back face gets the same function and operations as the
        // front.
        w.stencilFunc[1] = CompareFunc(rs[twoSided ? D3DRS_CCW_STENCILFUNC : D3DRS_STENCILFUNC]);
        w.stencilOp[1][0] = StencilOp(rs[twoSided ? D3DRS_CCW_STENCILFAIL : D3DRS_STENCILFAIL]);
        w.stencilOp[1][1] = StencilOp(rs[twoSided ? D3DRS_CCW_STENCILZFAIL : D3DRS_STENCILZFAIL]);
        w.stencilOp[1][2] = StencilOp(rs[twoSided ? D3DRS_CCW_STENCILPASS : D3DRS_STENCILPASS]);
    }
    // Six user clip planes: bit i of the mask enables GL_CLIP_DISTANCEi below.
    w.clipPlanes = static_cast<uint8_t>(rs[D3DRS_CLIPPLANEENABLE] & 0x3F);
    // Without clipping, geometry before the near or past the far plane is
    // drawn (its depth held to the range) rather than cut away.
    w.depthClamp = rs[D3DRS_CLIPPING] == FALSE;

    // While m_rasterKnown is false, changed() reports every group as changed, so the whole state
    // is sent once.
    const bool known = m_rasterKnown;
    GlRaster& g = m_glRaster;
    // Sizes known at compile time: the comparisons are inlined.
    auto changed = [&](const auto& a, const auto& b) {
        static_assert(sizeof(a) == sizeof(b), "same field");
        return !known || std::memcmp(&a, &b, sizeof(a)) != 0;
    };
    if (changed(w.viewport, g.viewport)) {
        if (shifted)
            glViewportIndexedf(0, w.viewport[0], w.viewport[1], w.viewport[2], w.viewport[3]);
        else
            glViewport(static_cast<GLint>(w.viewport[0]), static_cast<GLint>(w.viewport[1]),
                       static_cast<GLsizei>(w.viewport[2]), static_cast<GLsizei>(w.viewport[3]));
    }
    if (changed(w.depthRange, g.depthRange))
        glDepthRange(w.depthRange[0], w.depthRange[1]);
    if (!known) glFrontFace(GL_CCW);
    // glEnable and glDisable share a signature, so the ternary picks which one to call.
    if (changed(w.scissorTest, g.scissorTest)) (w.scissorTest ? glEnable : glDisable)(GL_SCISSOR_TEST);
    // A group's values are sent only while it is enabled; the bookkeeping after these calls keeps
    // the comparison honest for disabled groups.
    if (w.scissorTest && changed(w.scissor, g.scissor))
        glScissor(w.scissor[0], w.scissor[1], w.scissor[2], w.scissor[3]);
    if (changed(w.depthTest, g.depthTest)) (w.depthTest ? glEnable : glDisable)(GL_DEPTH_TEST);
    if (w.depthTest && changed(w.depthFunc, g.depthFunc)) glDepthFunc(w.depthFunc);
    if (changed(w.depthMask, g.depthMask)) glDepthMask(w.depthMask ? GL_TRUE : GL_FALSE);
    if (changed(w.cull, g.cull)) (w.cull ? glEnable : glDisable)(GL_CULL_FACE);
    if (w.cull && changed(w.cullFace, g.cullFace)) glCullFace(w.cullFace);
    if (changed(w.polygonMode, g.polygonMode))
        glPolygonMode(GL_FRONT_AND_BACK, w.polygonMode);
    // Fill and line offsets follow the one flag, so wireframe polygons get the same slope bias as
    // filled ones.
    if (changed(w.offset, g.offset)) {
        (w.offset ? glEnable : glDisable)(GL_POLYGON_OFFSET_FILL);
        (w.offset ? glEnable : glDisable)(GL_POLYGON_OFFSET_LINE);
    }
    if (w.offset && changed(w.offsetFactor, g.offsetFactor))
        glPolygonOffset(w.offsetFactor, 0.0f);
    if (changed(w.colorMask, g.colorMask))
        glColorMask((w.colorMask & 1) != 0, (w.colorMask & 2) != 0, (w.colorMask & 4) != 0,
                    (w.colorMask & 8) != 0);
    if (changed(w.blend, g.blend)) (w.blend ? glEnable : glDisable)(GL_BLEND);
    if (w.blend) {
        if (changed(w.blendFunc, g.blendFunc))
            glBlendFuncSeparate(w.blendFunc[0], w.blendFunc[1], w.blendFunc[2], w.blendFunc[3]);
        if (changed(w.blendEq, g.blendEq))
            glBlendEquationSeparate(w.blendEq[0], w.blendEq[1]);
        if (changed(w.blendColor, g.blendColor))
            glBlendColor(w.blendColor[0], w.blendColor[1], w.blendColor[2], w.blendColor[3]);
    }
    if (changed(w.stencil, g.stencil)) (w.stencil ? glEnable : glDisable)(GL_STENCIL_TEST);
    if (w.stencil) {
        // glStencilFuncSeparate carries the reference and read mask with the function, so a change
        // to either resends the function for both faces.
        const bool refs = changed(w.stencilRef, g.stencilRef) ||
                          changed(w.stencilMask, g.stencilMask);
        for (int f = 0; f < 2; ++f) {
            const GLenum face = f == 0 ? GL_FRONT : GL_BACK;
            if (refs || changed(w.stencilFunc[f], g.stencilFunc[f]))
                glStencilFuncSeparate(face, w.stencilFunc[f], w.stencilRef, w.stencilMask);
            if (changed(w.stencilOp[f], g.stencilOp[f]))
                glStencilOpSeparate(face, w.stencilOp[f][0], w.stencilOp[f][1], w.stencilOp[f][2]);
        }
        if (changed(w.stencilWriteMask, g.stencilWriteMask))
            glStencilMask(w.stencilWriteMask);
    }
    if (changed(w.depthClamp, g.depthClamp)) (w.depthClamp ? glEnable : glDisable)(GL_DEPTH_CLAMP);
    // All six clip-distance enables are rewritten whenever the mask changes.
    if (changed(w.clipPlanes, g.clipPlanes))
        for (int i = 0; i < 6; ++i)
            ((w.clipPlanes & (1u << i)) ? glEnable : glDisable)(GL_CLIP_DISTANCE0 + i);
    // Values of disabled groups are not sent: keep the last sent ones so a
    // later enable compares against what GL really holds.
    if (known) {
        // Only the values are carried over; the enable flags in w already match what was just
        // sent.
        if (!w.scissorTest) std::memcpy(w.scissor, g.scissor, sizeof(w.scissor));
        if (!w.depthTest) w.depthFunc = g.depthFunc;
        if (!w.cull) w.cullFace = g.cullFace;
        if (!w.offset) w.offsetFactor = g.offsetFactor;
        if (!w.blend) {
            std::memcpy(w.blendFunc, g.blendFunc, sizeof(w.blendFunc));
            std::memcpy(w.blendEq, g.blendEq, sizeof(w.blendEq));
            std::memcpy(w.blendColor, g.blendColor, sizeof(w.blendColor));
        }
        if (!w.stencil) {
            w.stencilRef = g.stencilRef;
            w.stencilMask = g.stencilMask;
            w.stencilWriteMask = g.stencilWriteMask;
            std::memcpy(w.stencilFunc, g.stencilFunc, sizeof(w.stencilFunc));
            std::memcpy(w.stencilOp, g.stencilOp, sizeof(w.stencilOp));
        }
    } else {
        // Nothing was sent for the disabled groups: send them on first use.
        if (!w.scissorTest) w.scissor[2] = -1;
        // Together with the scissor width of -1 above, a blend colour of -1 and a stencil
        // reference of -1 lie outside anything computed here, so those groups compare as changed
        // and are sent when first enabled.
        if (!w.depthTest) w.depthFunc = 0;
        if (!w.cull) w.cullFace = 0;
        if (!w.offset) w.offsetFactor = -1.0f;
        if (!w.blend) w.blendFunc[0] = 0, w.blendEq[0] = 0, w.blendColor[0] = -1.0f;
        if (!w.stencil)
            w.stencilFunc[0] = w.stencilFunc[1] = 0, w.stencilOp[0][0] = w.stencilOp[1][0] = 0,
            w.stencilWriteMask = 0xFFFFFFFFu, w.stencilRef = -1;
    }
    // g now holds what GL was sent, or for disabled groups what it still holds, so the next call
    // compares against it.
    g = w;
    m_rasterKnown = true;
}

// The 64-bit FNV-1a offset basis and prime. SamplerFor zeroes the descriptor before filling it, so
// unused fields such as the border colour hash the same on every call.
size_t Device::SamplerDescHash::operator()(const SamplerDesc& d) const
{
    // FNV-1a over the words (every field is four bytes: no padding).
    uint32_t words[sizeof(SamplerDesc) / 4];
    std::memcpy(words, &d, sizeof(words));
    uint64_t h = 1469598103934665603ull;
    for (uint32_t w : words)
        h = (h ^ w) * 1099511628211ull;
    return static_cast<size_t>(h);
}

GLuint Device::SamplerFor(const DWORD* s, DWORD textureLod)
{
    SamplerDesc d;
    // Zeroed so that unset fields, such as the border colour when no border mode is used, compare
    // and hash equal across calls.
    std::memset(static_cast<void*>(&d), 0, sizeof(d));
    auto wrap = [&](DWORD a) -> GLint {
        switch (a) {
        case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
        case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
        case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
        // MIRRORONCE falls back to clamping to the edge where GL lacks mirror-clamp.
        case D3DTADDRESS_MIRRORONCE: return m_gl->HasMirrorClamp() ? GL_MIRROR_CLAMP_TO_EDGE : GL_CLAMP_TO_EDGE;
        default: return GL_REPEAT;
        }
    };
    d.wrap[0] = wrap(s[D3DSAMP_ADDRESSU]);
    d.wrap[1] = wrap(s[D3DSAMP_ADDRESSV]);
    d.wrap[2] = wrap(s[D3DSAMP_ADDRESSW]);
    // The border colour matters only to a border address mode.
    if (d.wrap[0] == GL_CLAMP_TO_BORDER || d.wrap[1] == GL_CLAMP_TO_BORDER || d.wrap[2] == GL_CLAMP_TO_BORDER)
        ColorToVec(s[D3DSAMP_BORDERCOLOR], d.border);
    // Any filter from LINEAR up, anisotropic included, counts as linear minification.
    const bool minLinear = s[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
    d.magFilter = s[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST;
    // The mip filter picks the GL minification mode: NONE ignores mip levels, POINT takes the
    // nearest level, and LINEAR or above blends levels. For example, MIN=LINEAR with MIP=POINT
    // gives GL_LINEAR_MIPMAP_NEAREST.
    switch (s[D3DSAMP_MIPFILTER]) {
    case D3DTEXF_NONE: d.minFilter = minLinear ? GL_LINEAR : GL_NEAREST; break;
    case D3DTEXF_POINT: d.minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST; break;
    default: d.minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR; break;
    }
    d.lodBias = AsFloat(s[D3DSAMP_MIPMAPLODBIAS]);
    // The most detailed level sampled: the sampler's limit or the managed
    // texture's SetLOD, whichever is less detailed.
    d.minLod = static_cast<float>(std::max<DWORD>(s[D3DSAMP_MAXMIPLEVEL], textureLod));
    d.anisotropy = 1.0f;
    // Anisotropy is held to 1..16. It is used only when GL supports it and the min or mag filter
    // asks for it; otherwise it stays 1.
    if (m_gl->HasAnisotropy() &&
        (s[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC || s[D3DSAMP_MAGFILTER] == D3DTEXF_ANISOTROPIC))
        d.anisotropy = static_cast<float>(std::max<DWORD>(1, std::min<DWORD>(16, s[D3DSAMP_MAXANISOTROPY])));
    // Equal descriptors share one GL sampler object; the whole descriptor is the cache key.
    auto it = m_samplerCache.find(d);
    if (it != m_samplerCache.end())
        return it->second;
    // Applications use a handful of sampler states; one that sweeps a value
    // (a LOD bias animated per frame) must not grow the cache without bound.
    if (m_samplerCache.size() >= 1024)
        DeleteSamplers();
    GLuint smp = 0;
    glGenSamplers(1, &smp);
    glSamplerParameteri(smp, GL_TEXTURE_WRAP_S, d.wrap[0]);
    glSamplerParameteri(smp, GL_TEXTURE_WRAP_T, d.wrap[1]);
    glSamplerParameteri(smp, GL_TEXTURE_WRAP_R, d.wrap[2]);
    // The border colour is always set; it is zero unless a border address mode is used.
    glSamplerParameterfv(smp, GL_TEXTURE_BORDER_COLOR, d.border);
    glSamplerParameteri(smp, GL_TEXTURE_MAG_FILTER, d.magFilter);
    glSamplerParameteri(smp, GL_TEXTURE_MIN_FILTER, d.minFilter);
    glSamplerParameterf(smp, GL_TEXTURE_LOD_BIAS, d.lodBias);
    glSamplerParameterf(smp, GL_TEXTURE_MIN_LOD, d.minLod);
    if (m_gl->HasAnisotropy())
        glSamplerParameterf(smp, 0x84FE /* GL_TEXTURE_MAX_ANISOTROPY */, d.anisotropy);
    m_samplerCache.emplace(d, smp);
    return smp;
}

// Deletes every cached sampler object and resets each unit's sampler id. Units with a known
// binding record sampler 0, matching GL's unbinding on delete. Every unit is then marked
// sampler-dirty, one bit per unit.
void Device::DeleteSamplers()
{
    // Deleting a bound sampler unbinds it from its units (they sample with
    // the texture's own parameters until a draw binds another).
    for (const auto& e : m_samplerCache)
        glDeleteSamplers(1, &e.second);
    m_samplerCache.clear();
    for (int i = 0; i < kMaxSamplers; ++i) {
        m_samplers[i] = 0;
        if (m_units[i].known) m_units[i].sampler = 0;
    }
    m_sampDirty = (1u << kMaxSamplers) - 1;
}

void Device::ApplySamplers()
{
    // Only units whose texture or sampler state changed since the last draw.
    // Sampler state waits for a texture to be bound to its unit.
    uint32_t mask = m_unitDirty;
    // pending &= pending - 1 clears the lowest set bit, and ctz gives its index. A sampler-dirty
    // unit joins the mask only while a texture is bound; otherwise its bit stays in m_sampDirty
    // until one is.
    for (uint32_t pending = m_sampDirty; pending; pending &= pending - 1) {
        const int i = __builtin_ctz(pending);
        if (m_textures[i]) mask |= 1u << i;
    }
    m_unitDirty = 0;
    if (!mask) return;
    bool moved = false;  // the active texture unit left the parking unit
    const bool dsa = m_gl->HasDirectStateAccess();
    for (int i = 0; i < kMaxSamplers; ++i) {
        if (!(mask & (1u << i)))
            continue;
        // A null texture gives target, texture and sampler 0, so the unit is left unbound.
        ImageStore* st = TextureStore(m_textures[i]);
        // The sampler is rebuilt only when the unit's sampler state changed; st->lod supplies the
        // texture's LOD limit.
        if (st && (m_sampDirty & (1u << i))) {
            m_sampDirty &= ~(1u << i);
            m_samplers[i] = SamplerFor(m_samp[i], st->lod);
        }
        const GLenum target = st ? st->GlTarget() : 0;
        const GLuint texture = st ? st->GlTexture() : 0;
        const GLuint sampler = st ? m_samplers[i] : 0;
        UnitBinding& u = m_units[i];
        // With direct state access, binding goes by unit index and the active texture unit is not
        // changed.
        if ((!u.known || u.target != target || u.texture != texture) && dsa) {
            // Unbinding with 0 clears every target of the unit.
            if (!u.known || (u.target && u.target != target) || !target)
                glBindTextureUnit(i, 0);
            if (target)
                glBindTextureUnit(i, texture);
            u.target = target;
            u.texture = texture;
        } else if (!u.known || u.target != target || u.texture != texture) {
            glActiveTexture(GL_TEXTURE0 + i);
            moved = true;
            if (!u.known) {
                // Something else bound here: clear every target a shader might sample.
                glBindTexture(GL_TEXTURE_2D, 0);
                glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
                glBindTexture(GL_TEXTURE_3D, 0);
            } else if (u.target && u.target != target) {
                glBindTexture(u.target, 0);
            }
            if (target)
                glBindTexture(target, texture);
            u.target = target;
            u.texture = texture;
        }
        if (!u.known || u.sampler != sampler) {
            glBindSampler(i, sampler);
            u.sampler = sampler;
        }
        // From here on the unit's recorded binding matches GL's, and later draws compare against
        // it.
        u.known = true;
    }
    // Uploads elsewhere in the layer bind textures on the active unit: keep
    // that one out of the range draws use.
    if (moved) glActiveTexture(GL_TEXTURE0 + kMaxSamplers);
}

// Programs are cached by key, failed ones included (gl == 0). A source that fails to compile or
// link is therefore not retried, and each later lookup returns null.
Program* Device::GetProgram(const ProgramKey& key)
{
    auto it = m_programs.find(key);
    if (it != m_programs.end())
        return it->second.gl ? &it->second : nullptr;
    const FFVertexKey* vkey = &key.vk;
    const FFPixelKey* pkey = &key.pk;
    const shaderlink::PixelEpilogueKey& ekey = key.ek;

    Program p;
    // The pixel source is the bound pixel shader's GLSL or text generated from the fixed-function
    // key; the sprite and flat-shading rewrites are applied to it afterwards.
    std::string psBody = m_ps ? m_ps->glsl : GenerateFFPixel(*pkey);
    if (key.psSprite) psBody = SpriteCoordinates(psBody);
    if (key.flatShade) psBody = FlatColours(psBody);
    {
        std::string defines;
        // kComp turns the projected count (2 to 4) into the component to divide by. For example,
        // texProj[1] = 4 defines QF_TEXPROJ1(c) as ((c) / (c).w).
        static const char kComp[] = "xxyzw";
        for (int i = 0; i < 4; ++i)
            if (key.texProj[i])
                defines += "#define QF_TEXPROJ" + std::to_string(i) + "(c) ((c) / (c)." +
                           kComp[key.texProj[i]] + ")\n";
        const size_t version = psBody.find("#version");
        const size_t eol = version == std::string::npos ? std::string::npos : psBody.find('\n', version);
        // The defines go right after the #version line, which must stay first; without a #version
        // line they are not inserted.
        if (!defines.empty() && eol != std::string::npos) psBody.insert(eol + 1, defines);
    }
    // The epilogue, built from the epilogue key (alpha test, fog, sRGB write), is appended after
    // the body.
    const std::string psSrc = psBody + shaderlink::PixelEpilogue(ekey);
    std::string vsBody = m_vs ? m_vs->glsl : GenerateFFVertex(*vkey);
    if (key.vsPointSize) vsBody = WithPointSize(vsBody);
    // The vertex stage is linked against the complete pixel source, so its outputs can be matched
    // to what the pixel stage reads.
    std::string vsSrc = shaderlink::LinkVertexStage(vsBody, psSrc);
    if (key.clipPlanes) {
        // The define goes right after the #version line, ahead of the prologue.
        const size_t version = vsSrc.find("#version");
        const size_t eol = version == std::string::npos ? std::string::npos : vsSrc.find('\n', version);
        // Without a #version line the define goes at the very start.
        vsSrc.insert(eol == std::string::npos ? 0 : eol + 1, shaderlink::kClipPlanesDefine);
    }
    GLuint vs = Compile(GL_VERTEX_SHADER, vsSrc);
    GLuint ps = Compile(GL_FRAGMENT_SHADER, psSrc);
    GLuint prog = 0;
    // A program is created only when both stages compiled; otherwise prog stays 0 and is cached as
    // a failure.
    if (vs && ps) {
        prog = glCreateProgram();
        glAttachShader(prog, vs);
        glAttachShader(prog, ps);
        // Inputs: the shader's own list, or every usage the fixed-function stage may read.
        std::vector<shaderlink::VertexInput> inputs;
        if (m_vs) {
            inputs = m_vs->iface.inputs;
        } else {
            // The fixed-function inputs are position (pre-transformed or not), normal, two
            // colours, point size and eight texture sets, 13 in all, each taking the next
            // location.
            inputs.push_back({vkey->positionT ? shaderlink::kPositionT : shaderlink::kPosition, 0});
            inputs.push_back({shaderlink::kNormal, 0});
            inputs.push_back({shaderlink::kColor, 0});
            inputs.push_back({shaderlink::kColor, 1});
            inputs.push_back({shaderlink::kPSize, 0});
            for (uint8_t i = 0; i < 8; ++i)
                inputs.push_back({shaderlink::kTexCoord, i});
        }
        GLuint loc = 0;
        for (const auto& in : inputs) {
            // At most 16 attribute locations: inputs past that get no location and are never fed.
            if (loc >= 16)
                break;
            glBindAttribLocation(prog, loc, shaderlink::InputName(in.usage, in.index).c_str());
            p.attrs.push_back({in.usage, in.index, loc});
            ++loc;
        }
        // qf_out_color0 is bound to draw buffer 0 before linking.
        glBindFragDataLocation(prog, 0, "qf_out_color0");
        glLinkProgram(prog);
        GLint ok = 0;
        glGetProgramiv(prog, GL_LINK_STATUS, &ok);
        if (!ok) {
            char log[2048] = {};
            glGetProgramInfoLog(prog, sizeof(log) - 1, nullptr, log);
            LogError("d3d9: program link failed: %s", log);
            glDeleteProgram(prog);
            prog = 0;
        }
    }
    // Once attached and linked, the shader objects can be deleted; the program keeps what it
    // needs.
    if (vs)
        glDeleteShader(vs);
    if (ps)
        glDeleteShader(ps);
    p.gl = prog;
    // Only the fixed-function vertex stage folds the position fix-up into the
    // world-view-projection matrix.
    p.foldFixup = !m_vs && key.vk.foldFixup;
    // outputs gets bit i when the text qf_out_colori appears anywhere in the pixel source;
    // BindDrawFramebuffer uses it to choose the draw buffers.
    for (int i = 0; i < 4; ++i)
        if (psSrc.find("qf_out_color" + std::to_string(i)) != std::string::npos)
            p.outputs |= static_cast<uint8_t>(1u << i);
    if (prog) {
        // Drop inputs the linker removed so they are not fed.
        std::vector<Program::Attr> live;
        // An input the linker dropped has location -1 and is removed, so BindVertexInputs neither
        // enables nor defaults it.
        for (const auto& a : p.attrs)
            if (glGetAttribLocation(prog, shaderlink::InputName(static_cast<shaderlink::Usage>(a.usage), a.index).c_str()) >= 0)
                live.push_back(a);
        p.attrs.swap(live);
        // Absent uniforms have location -1; every upload checks for a location of at least 0
        // before sending.
        auto U = [&](const char* n) { return glGetUniformLocation(prog, n); };
        p.posFixup = U("qf_pos_fixup");
        p.depthBias = U("qf_depth_bias");
        p.clipPlanes = U("qf_clip_planes");
        p.alphaRef = U("qf_alpha_ref");
        p.fogColor = U("qf_fog_color");
        p.fogParams = U("qf_fog_params");
        p.vsC = U("qf_vs_c");
        p.vsI = U("qf_vs_i");
        p.vsB = U("qf_vs_b");
        p.psC = U("qf_ps_c");
        p.psI = U("qf_ps_i");
        p.psB = U("qf_ps_b");
        p.psBumpEnv = U("qf_ps_bumpenv");
        p.psBumpLum = U("qf_ps_bumplum");
        p.ffWorldView = U("qf_ff_worldview");
        p.ffProj = U("qf_ff_proj");
        p.ffWvp = U("qf_ff_wvp");
        p.ffNormal = U("qf_ff_normal");
        p.ffViewport = U("qf_ff_viewport");
        p.ffMat = U("qf_ff_mat");
        p.ffAmbient = U("qf_ff_ambient");
        p.ffLight = U("qf_ff_light");
        p.ffFog = U("qf_ff_fog");
        p.ffTexm = U("qf_ff_texm");
        p.ffPoint = U("qf_ff_point");
        p.ffTFactor = U("qf_ff_tfactor");
        p.ffConst = U("qf_ff_const");
        // Float constant counts sent for shaders: at least 1, and at most 256 for the vertex stage
        // and 224 for the pixel stage.
        p.vsConstCount = m_vs ? std::min(256u, std::max(m_vs->iface.floatConstants, 1u)) : 0;
        p.psConstCount = m_ps ? std::min(224u, std::max(m_ps->iface.floatConstants, 1u)) : 0;
        // Sampler uniforms are fixed once while the program is in use: qf_sN reads unit N and
        // qf_vs_sN reads unit 16 + N.
        glUseProgram(prog);
        char name[32];
        for (int i = 0; i < 16; ++i) {
            std::snprintf(name, sizeof(name), "qf_s%d", i);
            GLint l = U(name);
            if (l >= 0)
                glUniform1i(l, i);
        }
        for (int i = 0; i < 4; ++i) {
            std::snprintf(name, sizeof(name), "qf_vs_s%d", i);
            GLint l = U(name);
            if (l >= 0)
                glUniform1i(l, 16 + i);
        }
    }
    // The entry is stored even when prog is 0, which is how the failure is cached.
    auto res = m_programs.emplace(key, std::move(p));
    return prog ? &res.first->second : nullptr;
}

void Device::UploadUniforms(Program* p, VertexDeclaration* decl)
{
    // Each group of uniforms is sent again only when its state changed since
    // this program last saw it.
    bool stale[kUniformGroups];
    bool any = false;
    for (int g = 0; g < kUniformGroups; ++g) {
        // Each program keeps, per group, the serial of the device state it last received. A
        // mismatch marks the group stale, and the program's serial is updated at once.
        stale[g] = p->serial[g] != m_groupSerial[g];
        p->serial[g] = m_groupSerial[g];
        any = any || stale[g];
    }
    if (!any)
        return;
    // By their use below: group 0 feeds the fix-up, depth bias, clip planes and combined matrix; 1
    // the render-state values; 2 the fixed-function transforms and lights; 3 and 4 the shader
    // constants.
    const bool pos = stale[0], misc = stale[1], ff = stale[2], vsConst = stale[3], psConst = stale[4];
    const bool positionT = !m_vs && decl->HasPositionT();
    // Half-pixel offset and flip (see ShaderLink.h).
    const float fx = 1.0f / static_cast<float>(m_viewport.Width);
    const float fy = 1.0f / static_cast<float>(m_viewport.Height);
    // The fix-up holds an x offset, a y scale of -1 (the flip), a y offset, and a depth factor k.
    // With k = 2, Direct3D's 0..1 depth maps to GL's -1..1 when clip control is missing; with clip
    // control, k = 1 leaves depth as is.
    const float fixup[4] = {m_gl->HasViewportArray() ? 0.0f : fx, -1.0f, m_gl->HasViewportArray() ? 0.0f : fy,
                            m_gl->HasClipControl() ? 1.0f : 2.0f};
    // The position and render-state uniforms go out only where their value
    // differs from what this program was last sent (a new world matrix
    // leaves the fix-up and the depth bias as they were). Bits: the fields
    // of Program::Sent.
    Program::Sent& sent = p->sent;
    // Sends count vec4s only when the bit is not yet known or the bytes differ from the copy in
    // was, then records the new bytes and sets the bit.
    auto sendVec4 = [&](GLint loc, uint32_t bit, float* was, const float* v, int count) {
        const size_t bytes = sizeof(float) * 4 * static_cast<size_t>(count);
        if ((sent.known & bit) && std::memcmp(was, v, bytes) == 0) return;
        glUniform4fv(loc, count, v);
        std::memcpy(was, v, bytes);
        sent.known |= bit;
    };
    // Bits 10, 11 and 12 of sent.known stand for the fix-up, depth bias and clip planes; bits 0 to
    // 9 stand for the render-state values below.
    if (pos && p->posFixup >= 0) sendVec4(p->posFixup, 1u << 10, sent.fixup, fixup, 1);
    if (pos && p->depthBias >= 0) {
        // Depth units of the target, so through the viewport's depth range.
        const float range = m_viewport.MaxZ - m_viewport.MinZ;
        // For example, a bias of 0.001 with MinZ 0 and MaxZ 0.5 gives 0.002; an empty or inverted
        // depth range gives 0.
        const float bias = range > 0.0f ? AsFloat(m_rs[D3DRS_DEPTHBIAS]) / range : 0.0f;
        if (!(sent.known & (1u << 11)) || std::memcmp(&sent.depthBias, &bias, sizeof(bias)) != 0) {
            glUniform1f(p->depthBias, bias);
            sent.depthBias = bias;
            sent.known |= 1u << 11;
        }
    }
    if (pos && p->clipPlanes >= 0) {
        float planes[6][4] = {};
        // For pre-transformed vertices, every plane stays zero.
        if (!positionT) {
            // Fixed-function planes are in world space: the world matrix
            // must not enter, or every transformed object is clipped as if
            // it stood at the origin.
            D3DMATRIX inv;
            const D3DMATRIX vp = Mul(m_view, m_proj);
            // Planes are transformed only without a vertex shader and with an invertible
            // view-projection. Otherwise they are copied as given, which for shaders means clip
            // space.
            const bool haveInv = !m_vs && Invert(vp, inv);
            for (int i = 0; i < 6; ++i) {
                if (!(m_rs[D3DRS_CLIPPLANEENABLE] & (1u << i)))
                    continue;
                const float* q = m_clip[i];
                if (m_vs || !haveInv) {
                    std::memcpy(planes[i], q, sizeof(planes[i]));
                } else {
                    // World-space plane to clip space: q' = inverse(VP) * q.
                    for (int r = 0; r < 4; ++r)
                        planes[i][r] = inv.m[r][0] * q[0] + inv.m[r][1] * q[1] + inv.m[r][2] * q[2] + inv.m[r][3] * q[3];
                }
            }
        }
        // All six planes are sent together, and the disabled ones are zero.
        sendVec4(p->clipPlanes, 1u << 12, &sent.clipPlanes[0][0], &planes[0][0], 6);
    }
    if (misc && p->alphaRef >= 0) {
        // The low byte of ALPHAREF, sent as a float from 0 to 255.
        const float ref = static_cast<float>(m_rs[D3DRS_ALPHAREF] & 0xFF);
        if (!(sent.known & 1u) || std::memcmp(&sent.alphaRef, &ref, sizeof(ref)) != 0) {
            glUniform1f(p->alphaRef, ref);
            sent.alphaRef = ref;
            sent.known |= 1u;
        }
    }
    float v[4];
    if (misc && p->fogColor >= 0) {
        ColorToVec(m_rs[D3DRS_FOGCOLOR], v);
        sendVec4(p->fogColor, 1u << 1, sent.fogColor, v, 1);
    }
    const float fs = AsFloat(m_rs[D3DRS_FOGSTART]), fe = AsFloat(m_rs[D3DRS_FOGEND]);
    // fogParams holds start, end, density and 1/(end - start). The last is 0 when start equals
    // end, so linear fog never divides by zero.
    const float fogParams[4] = {fs, fe, AsFloat(m_rs[D3DRS_FOGDENSITY]), fe != fs ? 1.0f / (fe - fs) : 0.0f};
    if (misc && p->fogParams >= 0)
        sendVec4(p->fogParams, 1u << 2, sent.fogParams, fogParams, 1);
    // Shader constants are sent in full whenever their group is stale, without a byte comparison.
    if (vsConst && p->vsC >= 0)
        glUniform4fv(p->vsC, p->vsConstCount, &m_vsF[0][0]);
    if (vsConst && p->vsI >= 0)
        glUniform4iv(p->vsI, 16, &m_vsI[0][0]);
    if (vsConst && p->vsB >= 0)
        glUniform1iv(p->vsB, 16, reinterpret_cast<const GLint*>(m_vsB));
    if (psConst && p->psC >= 0)
        glUniform4fv(p->psC, p->psConstCount, &m_psF[0][0]);
    if (psConst && p->psI >= 0)
        glUniform4iv(p->psI, 16, &m_psI[0][0]);
    if (psConst && p->psB >= 0)
        glUniform1iv(p->psB, 16, reinterpret_cast<const GLint*>(m_psB));
    if (misc && (p->psBumpEnv >= 0 || p->psBumpLum >= 0)) {
        // Bump-environment matrix (00, 01, 10, 11) and luminance scale/offset of each stage.
        float env[kMaxStages][4], lum[kMaxStages][4] = {};
        for (int i = 0; i < kMaxStages; ++i) {
            for (int k = 0; k < 4; ++k)
                env[i][k] = AsFloat(m_tss[i][D3DTSS_BUMPENVMAT00 + k]);
            lum[i][0] = AsFloat(m_tss[i][D3DTSS_BUMPENVLSCALE]);
            lum[i][1] = AsFloat(m_tss[i][D3DTSS_BUMPENVLOFFSET]);
        }
        if (p->psBumpEnv >= 0)
            sendVec4(p->psBumpEnv, 1u << 3, &sent.bumpEnv[0][0], &env[0][0], kMaxStages);
        if (p->psBumpLum >= 0)
            sendVec4(p->psBumpLum, 1u << 4, &sent.bumpLum[0][0], &lum[0][0], kMaxStages);
    }
    if (misc && p->ffPoint >= 0) {
        const float pt[8] = {AsFloat(m_rs[D3DRS_POINTSIZE]),     AsFloat(m_rs[D3DRS_POINTSIZE_MIN]),
                             AsFloat(m_rs[D3DRS_POINTSIZE_MAX]), 0,
                             AsFloat(m_rs[D3DRS_POINTSCALE_A]),  AsFloat(m_rs[D3DRS_POINTSCALE_B]),
                             AsFloat(m_rs[D3DRS_POINTSCALE_C]),  0};
        sendVec4(p->ffPoint, 1u << 5, sent.point, pt, 2);
    }
    // With both shaders bound, the fixed-function uniforms below are unused and skipped.
    if (m_vs && m_ps)
        return;
    if (misc) {
        if (p->ffAmbient >= 0) {
            ColorToVec(m_rs[D3DRS_AMBIENT], v);
            sendVec4(p->ffAmbient, 1u << 6, sent.ambient, v, 1);
        }
        if (p->ffFog >= 0) sendVec4(p->ffFog, 1u << 7, sent.fog, fogParams, 1);
        if (p->ffTFactor >= 0) {
            ColorToVec(m_rs[D3DRS_TEXTUREFACTOR], v);
            sendVec4(p->ffTFactor, 1u << 8, sent.tfactor, v, 1);
        }
        if (p->ffConst >= 0) {
            float c[8][4];
            for (int i = 0; i < 8; ++i)
                ColorToVec(m_tss[i][D3DTSS_CONSTANT], c[i]);
            sendVec4(p->ffConst, 1u << 9, &sent.consts[0][0], &c[0][0], 8);
        }
    }
    // The combined matrix depends on the transforms (ff) and, when folded, on the
    // viewport-dependent fix-up (pos), so either change resends it.
    if (p->ffWvp >= 0 && (ff || pos)) {
        D3DMATRIX wvp = Mul(Mul(m_world[0], m_view), m_proj);
        if (p->foldFixup) {
            // The fix-up of qf_fixup() as columns of the row-vector matrix:
            // x += sx * w, y = y * sy + fy * w, z = k * z - (k - 1) * w.
            for (int r = 0; r < 4; ++r) {
                // Row r holds input component r's coefficients for x, y, z and w, so rewriting
                // each row's outputs applies the fix-up to every transformed position.
                float* m = wvp.m[r];
                const float x = m[0], y = m[1], z = m[2], w = m[3];
                m[0] = x + fixup[0] * w;
                m[1] = y * fixup[1] + fixup[2] * w;
                m[2] = fixup[3] * z - (fixup[3] - 1.0f) * w;
            }
        }
        // Sent without transposing: GL reads the row-major array as column-major, which means the
        // transpose of the Direct3D matrix.
        glUniformMatrix4fv(p->ffWvp, 1, GL_FALSE, &wvp._11);
    }
    // The remaining uniforms depend only on the ff group.
    if (!ff)
        return;
    const D3DMATRIX wv = Mul(m_world[0], m_view);
    if (p->ffWorldView >= 0)
        glUniformMatrix4fv(p->ffWorldView, 1, GL_FALSE, &wv._11);
    if (p->ffProj >= 0)
        glUniformMatrix4fv(p->ffProj, 1, GL_FALSE, &m_proj._11);

    if (p->ffNormal >= 0) {
        float n[9];
        // Normals use the world-view matrix, not the full projection.
        NormalMatrix(wv, n);
        glUniformMatrix3fv(p->ffNormal, 1, GL_FALSE, n);
    }
    if (p->ffViewport >= 0)
        glUniform4f(p->ffViewport, static_cast<float>(m_viewport.X), static_cast<float>(m_viewport.Y),
                    static_cast<float>(m_viewport.Width), static_cast<float>(m_viewport.Height));
    if (p->ffMat >= 0) {
        const float mat[20] = {m_material.Diffuse.r, m_material.Diffuse.g, m_material.Diffuse.b, m_material.Diffuse.a,
                               m_material.Ambient.r, m_material.Ambient.g, m_material.Ambient.b, m_material.Ambient.a,
                               m_material.Specular.r, m_material.Specular.g, m_material.Specular.b, m_material.Specular.a,
                               m_material.Emissive.r, m_material.Emissive.g, m_material.Emissive.b, m_material.Emissive.a,
                               m_material.Power, 0, 0, 0};
        // The material as five vec4s: diffuse, ambient, specular and emissive, then the power in
        // x.
        glUniform4fv(p->ffMat, 5, mat);
    }
    if (p->ffLight >= 0) {
        // Seven vec4s per light, 56 in all, with room for 8 lights: diffuse, specular, ambient,
        // view-space position (w = 1), view-space direction, then range, falloff and three
        // attenuations, then the cosines of the half cone angles.
        float L[56][4] = {};
        int n = 0;
        // Enabled lights go in m_lights' iteration order, up to kMaxLights. SelectProgram walks
        // the same order to fill lightType, so the slots line up.
        for (const auto& e : m_lights) {
            if (!e.second.enabled || n >= kMaxLights)
                continue;
            const D3DLIGHT9& l = e.second.light;
            float* b = L[n * 7];
            const D3DCOLORVALUE* cols[3] = {&l.Diffuse, &l.Specular, &l.Ambient};
            for (int c = 0; c < 3; ++c) {
                b[c * 4 + 0] = cols[c]->r;
                b[c * 4 + 1] = cols[c]->g;
                b[c * 4 + 2] = cols[c]->b;
                b[c * 4 + 3] = cols[c]->a;
            }
            const D3DVECTOR& P = l.Position;
            const D3DVECTOR& D = l.Direction;
            for (int k = 0; k < 3; ++k) {
                // The position goes through the full view matrix, taking the translation from its
                // fourth row; the direction uses the upper 3x3 only and is normalised below when
                // non-zero.
                b[12 + k] = P.x * m_view.m[0][k] + P.y * m_view.m[1][k] + P.z * m_view.m[2][k] + m_view.m[3][k];
                b[16 + k] = D.x * m_view.m[0][k] + D.y * m_view.m[1][k] + D.z * m_view.m[2][k];
            }
            b[15] = 1.0f;
            const float len = std::sqrt(b[16] * b[16] + b[17] * b[17] + b[18] * b[18]);
            if (len > 0.0f)
                for (int k = 16; k < 19; ++k)
                    b[k] /= len;
            b[20] = l.Range;
            b[21] = l.Falloff;
            b[22] = l.Attenuation0;
            b[23] = l.Attenuation1;
            b[24] = l.Attenuation2;
            // Theta and Phi are full cone angles, so the shader receives the cosines of the half
            // angles.
            b[25] = std::cos(l.Theta * 0.5f);
            b[26] = std::cos(l.Phi * 0.5f);
            ++n;
        }
        glUniform4fv(p->ffLight, 56, &L[0][0]);
    }
    if (p->ffTexm >= 0)
        glUniformMatrix4fv(p->ffTexm, 8, GL_FALSE, &m_texm[0]._11);
}

// Readies GL for a draw in a fixed order: program selection, framebuffer, raster state, samplers,
// program binding, then uniforms. It fails with no declaration or first target, while a reset is
// pending, or when the context cannot be made current.
bool Device::PrepareDraw(Program*& prog, VertexDeclaration*& decl)
{
    decl = m_decl;
    if (!decl || !m_rt[0] || m_needsReset || !MakeCurrent())
        return false;
    // kDirtyKey stays set when selection fails, so the next draw tries again.
    if ((m_dirty & kDirtyKey) || !m_currentProgram) {
        m_currentProgram = SelectProgram(decl);
        if (!m_currentProgram)
            return false;
        m_dirty &= ~kDirtyKey;
    }
    prog = m_currentProgram;
    // The framebuffer must follow program selection, because the program's outputs choose the draw
    // buffers.
    BindDrawFramebuffer(prog->outputs);
    if (m_dirty & kDirtyRaster) {
        ApplyRasterState();
        m_dirty &= ~kDirtyRaster;
    }
    ApplySamplers();
    if (m_lastProgram != prog) {
        glUseProgram(prog->gl);
        m_lastProgram = prog;
    }
    // Uniforms go last, after glUseProgram, because glUniform* writes to the program in use.
    UploadUniforms(prog, decl);
    return true;
}

// Builds the program key from the current state. Fixed-function vertex fields are filled only
// without a vertex shader, and fixed-function pixel stages only without a pixel shader. The
// epilogue and rewrite flags apply in every case.
Program* Device::SelectProgram(VertexDeclaration* decl)
{
    FFVertexKey vk;
    FFPixelKey pk;
    const bool positionT = decl->HasPositionT();
    if (!m_vs) {
        vk.positionT = positionT;
        vk.hasNormal = decl->Find(D3DDECLUSAGE_NORMAL, 0) != nullptr;
        vk.hasColor0 = decl->Find(D3DDECLUSAGE_COLOR, 0) != nullptr;
        vk.hasColor1 = decl->Find(D3DDECLUSAGE_COLOR, 1) != nullptr;
        vk.hasPSize = decl->Find(D3DDECLUSAGE_PSIZE, 0) != nullptr;
        // Pre-transformed vertices are never lit.
        vk.lighting = m_rs[D3DRS_LIGHTING] && !positionT;
        if (vk.lighting) {
            vk.localViewer = m_rs[D3DRS_LOCALVIEWER] != 0;
            vk.normalize = m_rs[D3DRS_NORMALIZENORMALS] != 0;
            vk.specular = m_rs[D3DRS_SPECULARENABLE] != 0;
            // A colour source the vertex lacks falls back to the material.
            auto src = [&](DWORD s) -> uint8_t {
                // Without COLORVERTEX every source is the material (0). COLOR1 needs a diffuse
                // colour in the vertex and COLOR2 a specular one.
                if (!m_rs[D3DRS_COLORVERTEX])
                    return 0;
                if (s == D3DMCS_COLOR1 && vk.hasColor0)
                    return 1;
                if (s == D3DMCS_COLOR2 && vk.hasColor1)
                    return 2;
                return 0;
            };
            vk.diffuseSrc = src(m_rs[D3DRS_DIFFUSEMATERIALSOURCE]);
            vk.ambientSrc = src(m_rs[D3DRS_AMBIENTMATERIALSOURCE]);
            vk.specularSrc = src(m_rs[D3DRS_SPECULARMATERIALSOURCE]);
            vk.emissiveSrc = src(m_rs[D3DRS_EMISSIVEMATERIALSOURCE]);
            for (const auto& e : m_lights)
                if (e.second.enabled && vk.numLights < kMaxLights)
                    vk.lightType[vk.numLights++] = static_cast<uint8_t>(e.second.light.Type);
        }
        // Vertex fog applies only while table fog is off; the table modes are handled by the pixel
        // epilogue.
        const bool fog = m_rs[D3DRS_FOGENABLE] && m_rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE;
        vk.fog = fog;
        // The low two bits of the vertex fog mode.
        vk.fogMode = fog ? static_cast<uint8_t>(m_rs[D3DRS_FOGVERTEXMODE] & 3) : 0;
        vk.rangeFog = fog && m_rs[D3DRS_RANGEFOGENABLE];
        vk.pointScale = m_rs[D3DRS_POINTSCALEENABLE] != 0;
        vk.pointSize = m_drawPoints;
        // The fix-up is folded into the matrix only when none of the six clip planes is enabled.
        vk.foldFixup = (m_rs[D3DRS_CLIPPLANEENABLE] & 0x3F) == 0;
        for (int i = 0; i < kMaxStages; ++i) {
            // A pixel shader reads texture coordinates whatever the stage
            // operations say; only the fixed-function stages stop at DISABLE.
            if (!m_ps && m_tss[i][D3DTSS_COLOROP] == D3DTOP_DISABLE)
                break;
            // In TEXCOORDINDEX, the low 3 bits pick the coordinate set and the upper 16 bits the
            // generation mode, held to 4. For example, D3DTSS_TCI_CAMERASPACENORMAL | 1 gives
            // source 1 and generation mode 1.
            const DWORD tci = m_tss[i][D3DTSS_TEXCOORDINDEX];
            vk.texSource[i] = static_cast<uint8_t>(tci & 7);
            vk.texGen[i] = positionT ? 0 : static_cast<uint8_t>(std::min<DWORD>((tci >> 16) & 0xFFFF, 4));
            const D3DVERTEXELEMENT9* e = decl->Find(D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(tci & 7));
            vk.texComps[i] = e ? static_cast<uint8_t>(DeclComponents(e->Type)) : 0;
            const DWORD ttff = m_tss[i][D3DTSS_TEXTURETRANSFORMFLAGS];
            // The low byte of the transform flags is the coordinate count, held to 4; PROJECTED is
            // a separate bit.
            vk.texTransform[i] = positionT ? 0 : static_cast<uint8_t>(std::min<DWORD>(ttff & 0xFF, 4));
            vk.numStages = static_cast<uint8_t>(i + 1);
        }
    }
    if (!m_ps) {
        pk.shaderVertex = m_vs != nullptr;
        pk.specular = m_rs[D3DRS_SPECULARENABLE] != 0;
        pk.pointSprite = m_rs[D3DRS_POINTSPRITEENABLE] != 0;
        for (int i = 0; i < kMaxStages; ++i) {
            const DWORD* t = m_tss[i];
            // Stages end at the first DISABLE colour operation, and numStages counts the stages
            // before it.
            if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE)
                break;
            auto& st = pk.stage[i];
            st.colorOp = static_cast<uint8_t>(t[D3DTSS_COLOROP]);
            st.colorArg0 = static_cast<uint8_t>(t[D3DTSS_COLORARG0]);
            st.colorArg1 = static_cast<uint8_t>(t[D3DTSS_COLORARG1]);
            st.colorArg2 = static_cast<uint8_t>(t[D3DTSS_COLORARG2]);
            st.alphaOp = static_cast<uint8_t>(t[D3DTSS_ALPHAOP]);
            st.alphaArg0 = static_cast<uint8_t>(t[D3DTSS_ALPHAARG0]);
            st.alphaArg1 = static_cast<uint8_t>(t[D3DTSS_ALPHAARG1]);
            st.alphaArg2 = static_cast<uint8_t>(t[D3DTSS_ALPHAARG2]);
            // Any result argument other than TEMP writes to CURRENT.
            st.resultArg = static_cast<uint8_t>(t[D3DTSS_RESULTARG] == D3DTA_TEMP ? D3DTA_TEMP : D3DTA_CURRENT);
            ImageStore* store = TextureStore(m_textures[i]);
            // texType is 0 with no texture, 1 for a single-face texture, and 2 for a six-face
            // cube.
            st.texType = store ? (store->Faces() == 6 ? 2 : 1) : 0;
            const DWORD ttff = t[D3DTSS_TEXTURETRANSFORMFLAGS];
            if (ttff & D3DTTFF_PROJECTED)
                st.projected = static_cast<uint8_t>((ttff & 0xFF) ? (ttff & 0xFF) : 4);
            st.coordSet = static_cast<uint8_t>(t[D3DTSS_TEXCOORDINDEX] & 7);
            pk.numStages = static_cast<uint8_t>(i + 1);
        }
    }
    shaderlink::PixelEpilogueKey ek;
    // The alpha function is held to 8 (ALWAYS), and 8 also stands for alpha test off.
    ek.alphaFunc = m_rs[D3DRS_ALPHATESTENABLE] ? static_cast<uint8_t>(std::min<DWORD>(m_rs[D3DRS_ALPHAFUNC], 8)) : 8;
    if (m_rs[D3DRS_FOGENABLE]) {
        // The second byte of the version token is the major version (ps_3_0 gives 3); shader model
        // 3 pixel shaders get no table fog or fog blend from the epilogue.
        const bool ps3 = m_ps && m_ps->tokens.size() && ((m_ps->tokens[0] >> 8) & 0xFF) >= 3;
        if (m_rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE && !ps3) {
            ek.fogTable = static_cast<uint8_t>(m_rs[D3DRS_FOGTABLEMODE] & 3);
            // Depth rather than eye distance for pre-transformed vertices and
            // affine projections (fourth column 0, 0, 0, 1).
            const bool affine =
                m_proj._14 == 0.0f && m_proj._24 == 0.0f && m_proj._34 == 0.0f && m_proj._44 == 1.0f;
            // Pre-transformed vertices use depth only when no vertex shader is bound.
            ek.fogTableZ = (positionT && !m_vs) || affine;
        } else if (!ps3) {
            // A vertex shader that writes no fog leaves the factor at 0
            // (fully fogged); the linker zeroes the missing output.
            ek.fogBlend = true;
        }
    }
    ek.srgbWrite = m_rs[D3DRS_SRGBWRITEENABLE] != 0;
    ProgramKey key;
    if (m_vs)
        key.vs = m_vs->id;
    else
        key.vk = vk;
    if (m_ps)
        key.ps = m_ps->id;
    else
        key.pk = pk;
    key.ek = ek;
    // Any of the six clip planes being enabled adds the clip-plane define to the vertex stage.
    key.clipPlanes = (m_rs[D3DRS_CLIPPLANEENABLE] & 0x3F) != 0;
    // A vertex shader that draws points without writing a size gets the D3DRS_POINTSIZE fallback;
    // a pixel shader drawing point sprites gets sprite coordinates.
    key.vsPointSize = m_drawPoints && m_vs && !m_vs->iface.writesPointSize;
    key.psSprite = m_drawPoints && m_ps && m_rs[D3DRS_POINTSPRITEENABLE];
    // Shader model 3 pixel stages choose their own interpolation.
    const bool ps3 = m_ps && m_ps->tokens.size() && ((m_ps->tokens[0] >> 8) & 0xFF) >= 3;
    key.flatShade = m_rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT && !ps3;
    // The low 16 bits of the version token at 0x103 or below mean ps_1_3 or earlier. For stages 0
    // to 3 with PROJECTED set, a count of 2 to 4 is used as given, and anything else becomes 4.
    if (m_ps && m_ps->tokens.size() && (m_ps->tokens[0] & 0xFFFF) <= 0x103) {
        // ps_1_1..1_3 tex reads follow the stage's projected flag.
        for (int i = 0; i < 4; ++i) {
            const DWORD ttff = m_tss[i][D3DTSS_TEXTURETRANSFORMFLAGS];
            if (ttff & D3DTTFF_PROJECTED) {
                const DWORD count = ttff & 0xFF;
                key.texProj[i] = static_cast<uint8_t>(count >= 2 && count <= 4 ? count : 4);
            }
        }
    }
    return GetProgram(key);
}

bool Device::BindVertexInputs(Program* p, VertexDeclaration* decl, INT baseVertex, const uint8_t* upData,
                              UINT upStride, UINT upBytes)
{
    // Attribute pointers and default values are sent only when they differ
    // from what the vertex array already holds: re-specifying them makes the
    // GL driver revalidate its vertex input on every draw.
    if (!m_vaoBound) {
        glBindVertexArray(m_vao);
        m_vaoBound = true;
    }
    // User-pointer vertices are copied into one streaming buffer on each draw, and m_upVbo stays
    // bound as the array buffer for the pointers set below.
    if (upData) {
        glBindBuffer(GL_ARRAY_BUFFER, m_upVbo);
        glBufferData(GL_ARRAY_BUFFER, upBytes, upData, GL_STREAM_DRAW);
    }
    // enabled collects the locations this draw feeds; locations left enabled from earlier draws
    // but not fed now are disabled at the end.
    uint32_t enabled = 0;
    // With separate vertex formats, a draw of another mesh in the same
    // layout rebinds its buffer once per stream instead of respecifying
    // every attribute.
    const bool separate = m_gl->HasVertexAttribBinding();
    uint32_t streams = 0;
    for (const auto& a : p->attrs) {
        const uint32_t bit = 1u << a.location;
        const D3DVERTEXELEMENT9* e = decl->Find(a.usage, a.index);
        if (!e) {
            // Direct3D's defaults for inputs the vertex lacks: (0, 0, 0, 1)
            // for a vertex shader; the fixed-function stage reads a missing
            // diffuse colour as white.
            float d[4] = {0, 0, 0, 1};
            if (!m_vs && a.usage == shaderlink::kColor) d[3] = 0.0f;
            if (!m_vs && a.usage == shaderlink::kColor && a.index == 0) d[0] = d[1] = d[2] = d[3] = 1.0f;
            // Defaults are current attribute values, sent only when they differ from the last
            // value sent to that location.
            if (!(m_defaultKnown & bit) || std::memcmp(m_attribDefault[a.location], d, sizeof(d)) != 0) {
                glVertexAttrib4f(a.location, d[0], d[1], d[2], d[3]);
                std::memcpy(m_attribDefault[a.location], d, sizeof(d));
                m_defaultKnown |= bit;
            }
            continue;
        }
        const DeclType t = GlDeclType(e->Type);
        // Unknown declaration types (size 0) are skipped and leave their attribute unfed.
        if (t.size == 0)
            continue;
        AttribBinding want;
        std::memset(static_cast<void*>(&want), 0, sizeof(want));
        if (upData) {
            // User-pointer draws read only stream 0, so elements on other streams are skipped.
            if (e->Stream != 0)
                continue;
            want.buffer = m_upVbo;
            want.stride = static_cast<GLsizei>(upStride);
            want.offset = e->Offset;
        } else {
            const Stream& s = m_streams[e->Stream];
            // A missing buffer, or one without GL storage, fails the draw.
            if (!s.vb)
                return false;
            GLuint buf = s.vb->GlBuffer();
            if (!buf) return false;
            // The byte offset adds the stream offset, the element's offset and baseVertex strides.
            // For example, stream offset 0, element at 12, base vertex 10 and stride 32 give 332,
            // and the element must then fit inside the buffer.
            const long long off = static_cast<long long>(s.offset) + e->Offset +
                                  static_cast<long long>(baseVertex) * static_cast<long long>(s.stride);
            if (off < 0 || off + DeclSize(e->Type) > s.vb->Length())
                return false;
            want.buffer = buf;
            want.stride = static_cast<GLsizei>(s.stride);
            want.offset = static_cast<uintptr_t>(off);
        }
        want.size = t.size;
        want.type = t.type;
        want.normalized = t.normalized;
        enabled |= bit;
        // Enable calls are tracked in m_enabledAttribs so each location is enabled only once.
        if (!(m_enabledAttribs & bit)) {
            glEnableVertexAttribArray(a.location);
            m_enabledAttribs |= bit;
        }
        if (separate) {
            // The format (with the element's offset in the vertex) per
            // attribute, the buffer per stream.
            const GLuint stream = upData ? 0u : e->Stream;
            AttribFormat f;
            std::memset(static_cast<void*>(&f), 0, sizeof(f));
            f.size = want.size;
            f.type = want.type;
            f.normalized = want.normalized;
            f.relativeOffset = e->Offset;
            f.binding = stream;
            // The format is resent only when it changed, and the binding index only when the
            // stream differs or is not yet known.
            if (!(m_formatKnown & bit) || std::memcmp(&m_formats[a.location], &f, sizeof(f)) != 0) {
                glVertexAttribFormat(a.location, f.size, f.type, f.normalized, f.relativeOffset);
                if (!(m_formatKnown & bit) || m_formats[a.location].binding != stream)
                    glVertexAttribBinding(a.location, stream);
                m_formats[a.location] = f;
                m_formatKnown |= bit;
            }
            // Each stream is bound once per draw, from the first attribute that reads it.
            if (!(streams & (1u << stream))) {
                streams |= 1u << stream;
                StreamBinding b;
                b.buffer = want.buffer;
                // The binding carries only the stream's own offset; the element's offset lives in
                // the attribute format.
                b.offset = upData ? 0 : static_cast<GLintptr>(m_streams[stream].offset);
                b.stride = want.stride;
                if (!(m_bindingKnown & (1u << stream)) || std::memcmp(&m_bindings[stream], &b, sizeof(b)) != 0) {
                    glBindVertexBuffer(stream, b.buffer, b.offset, b.stride);
                    m_bindings[stream] = b;
                    m_bindingKnown |= 1u << stream;
                }
            }
            continue;
        }
        if (!(m_attribKnown & bit) || std::memcmp(&m_attribs[a.location], &want, sizeof(want)) != 0) {
            // glVertexAttribPointer captures the array buffer bound at the time of the call, so
            // the buffer is bound first; for user data m_upVbo is already bound.
            if (!upData) glBindBuffer(GL_ARRAY_BUFFER, want.buffer);
            glVertexAttribPointer(a.location, want.size, want.type, want.normalized, want.stride,
                                  reinterpret_cast<const void*>(want.offset));
            m_attribs[a.location] = want;
            m_attribKnown |= bit;
        }
    }
    // Locations fed by the previous draw but not by this one are disabled, so they read their
    // current default values instead.
    for (GLuint loc = 0; loc < 16; ++loc)
        if ((m_enabledAttribs & ~enabled) & (1u << loc))
            glDisableVertexAttribArray(loc);
    m_enabledAttribs = enabled;
    return true;
}

namespace {

// Maps a primitive type and count to the GL mode and the number of vertices or indices drawn; for
// example, 4 triangles in a strip need 6 vertices. Unknown types fail.
bool PrimitiveInfo(D3DPRIMITIVETYPE type, UINT count, GLenum& mode, UINT& vertices)
{
    switch (type) {
    case D3DPT_POINTLIST: mode = GL_POINTS; vertices = count; return true;
    case D3DPT_LINELIST: mode = GL_LINES; vertices = count * 2; return true;
    case D3DPT_LINESTRIP: mode = GL_LINE_STRIP; vertices = count + 1; return true;
    case D3DPT_TRIANGLELIST: mode = GL_TRIANGLES; vertices = count * 3; return true;
    case D3DPT_TRIANGLESTRIP: mode = GL_TRIANGLE_STRIP; vertices = count + 2; return true;
    case D3DPT_TRIANGLEFAN: mode = GL_TRIANGLE_FAN; vertices = count + 2; return true;
    default: return false;
    }
}

}  // namespace

// Shared path for the four draw calls. It validates the count, updates the point flag and prepares
// the pipeline. It then feeds the vertex inputs and issues glDrawArrays, or an element draw from
// user or bound indices.
HRESULT Device::DrawCommon(D3DPRIMITIVETYPE type, UINT primCount, bool indexed, INT baseVertex, UINT startVertex,
                           UINT startIndex, const uint8_t* upVertices, UINT upStride, UINT upVertexBytes,
                           const void* upIndices, D3DFORMAT upIndexFormat, UINT upIndexBytes)
{
    GLenum mode;
    UINT count;
    // A primCount above 0xFFFFFF is rejected, which keeps count * 3 far from UINT overflow.
    if (primCount == 0 || primCount > 0xFFFFFF || !PrimitiveInfo(type, primCount, mode, count))
        return D3DERR_INVALIDCALL;
    // The fixed-function stage writes a point size only for points.
    const bool points = type == D3DPT_POINTLIST;
    // Switching between points and other primitives changes the program key, so program selection
    // runs again.
    if (points != m_drawPoints) {
        m_drawPoints = points;
        m_dirty |= kDirtyKey;
    }
    // A stream the declaration reads with no buffer set: Direct3D accepts
    // the call and draws nothing.
    if (!upVertices && m_decl)
        for (const auto& e : m_decl->Elements())
            if (e.Stream < kMaxStreams && !m_streams[e.Stream].vb) return D3D_OK;
    Program* prog = nullptr;
    VertexDeclaration* decl = nullptr;
    if (!PrepareDraw(prog, decl))
        return m_needsReset ? D3DERR_DEVICELOST : D3DERR_INVALIDCALL;
    if (!BindVertexInputs(prog, decl, upVertices ? 0 : (indexed ? 0 : 0), upVertices, upStride, upVertexBytes))
        return D3DERR_INVALIDCALL;
    if (!indexed) {
        if (!upVertices) {
            // Every stream must hold the vertices drawn.
            for (const auto& e : decl->Elements()) {
                const Stream& s = m_streams[e.Stream];
                if (!s.vb)
                    return D3DERR_INVALIDCALL;
                // End of the last vertex read from each stream, computed in 64 bits. For example,
                // startVertex 10, 6 vertices, stride 32, element at 12 of size 8 and stream offset
                // 0 give 15 * 32 + 20 = 500, which must not exceed the buffer length.
                const unsigned long long end = s.offset + e.Offset + DeclSize(e.Type) +
                                               (static_cast<unsigned long long>(startVertex) + count - 1) * s.stride;
                if (end > s.vb->Length())
                    return D3DERR_INVALIDCALL;
            }
        }
        glDrawArrays(mode, static_cast<GLint>(startVertex), static_cast<GLsizei>(count));
    } else {
        GLenum itype;
        UINT isize;
        const void* offset;
        if (upIndices) {
            // User indices go into a streaming element buffer, and the draw reads from its start.
            itype = upIndexFormat == D3DFMT_INDEX32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
            isize = upIndexFormat == D3DFMT_INDEX32 ? 4 : 2;
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_upIbo);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, upIndexBytes, upIndices, GL_STREAM_DRAW);
            offset = nullptr;
        } else {
            if (!m_indices)
                return D3DERR_INVALIDCALL;
            itype = m_indices->Format() == D3DFMT_INDEX32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
            isize = m_indices->Format() == D3DFMT_INDEX32 ? 4 : 2;
            // The index range, (startIndex + count) indices of isize bytes each, must fit in the
            // index buffer.
            const unsigned long long end = (static_cast<unsigned long long>(startIndex) + count) * isize;
            if (end > m_indices->Length())
                return D3DERR_INVALIDCALL;
            GLuint buf = m_indices->GlBuffer();
            if (!buf)
                return D3DERR_INVALIDCALL;
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buf);
            // With an element buffer bound, the pointer argument is a byte offset into it.
            offset = reinterpret_cast<const void*>(static_cast<uintptr_t>(startIndex) * isize);
        }
        // GL adds baseVertex to each index; the plain call is used when it is 0.
        if (baseVertex != 0)
            glDrawElementsBaseVertex(mode, static_cast<GLsizei>(count), itype, offset, baseVertex);
        else
            glDrawElements(mode, static_cast<GLsizei>(count), itype, offset);
    }
    return D3D_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primCount)
{
    return DrawCommon(type, primCount, false, 0, startVertex, 0, nullptr, 0, 0, nullptr, D3DFMT_UNKNOWN, 0);
}

// The minimum-index and vertex-count hints are not used; only the index range is bounds-checked,
// in DrawCommon.
HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT, UINT, UINT startIndex,
                                     UINT primCount)
{
    return DrawCommon(type, primCount, true, baseVertex, 0, startIndex, nullptr, 0, 0, nullptr, D3DFMT_UNKNOWN, 0);
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primCount, const void* data, UINT stride)
{
    GLenum mode;
    UINT count;
    if (!data || stride == 0 || !PrimitiveInfo(type, primCount, mode, count) || primCount == 0)
        return D3DERR_INVALIDCALL;
    // The UP draws leave stream 0 and the indices unset, as Direct3D does.
    Unbind(m_streams[0].vb);
    // Stream 0's offset and stride are zeroed along with its buffer.
    m_streams[0].offset = m_streams[0].stride = 0;
    // The bytes uploaded are count * stride; for example, a two-triangle list with stride 24
    // copies 144 bytes.
    return DrawCommon(type, primCount, false, 0, 0, 0, static_cast<const uint8_t*>(data), stride, count * stride,
                      nullptr, D3DFMT_UNKNOWN, 0);
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT primCount,
                                       const void* indices, D3DFORMAT indexFormat, const void* data, UINT stride)
{
    GLenum mode;
    UINT count;
    if (!data || !indices || stride == 0 || numVertices == 0 || primCount == 0 ||
        (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32) || !PrimitiveInfo(type, primCount, mode, count))
        return D3DERR_INVALIDCALL;
    // Indices must stay inside the vertices given.
    const UINT isize = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
    // Every index must be below minIndex + numVertices; for example, minIndex 4 and numVertices 10
    // allow any index up to 13.
    const UINT limit = minIndex + numVertices;
    for (UINT i = 0; i < count; ++i) {
        UINT v;
        if (isize == 4)
            v = static_cast<const uint32_t*>(indices)[i];
        else
            v = static_cast<const uint16_t*>(indices)[i];
        if (v >= limit)
            return D3DERR_INVALIDCALL;
    }
    Unbind(m_streams[0].vb);
    Unbind(m_indices);
    // The upload covers vertices 0 to limit - 1, so limit * stride bytes of data are read.
    return DrawCommon(type, primCount, true, 0, 0, 0, static_cast<const uint8_t*>(data), stride, limit * stride,
                      indices, indexFormat, count * isize);
}

// ---------------------------------------------------------------- present pass

void Device::PresentBlit(GLuint texture, UINT, UINT, const D3DGAMMARAMP* ramp, bool flip)
{
    // Built on first use. Three vertices derived from gl_VertexID form one oversized triangle that
    // covers the target without a vertex buffer, and the pixel stage maps each channel through the
    // gamma texture.
    if (!m_blitProgram) {
        const char* vs = "#version 330 core\n"
                         "uniform float qf_flip;\n"
                         "out vec2 uv;\n"
                         "void main() {\n"
                         "    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"
                         "    uv = p * 0.5 + 0.5;\n"
                         "    if (qf_flip > 0.5) uv.y = 1.0 - uv.y;\n"
                         "    gl_Position = vec4(p, 0.0, 1.0);\n"
                         "}\n";
        // Each channel is clamped and moved onto texel centres by i * 255/256 + 0.5/256, so 0
        // samples entry 0 and 1 samples entry 255.
        const char* fs = "#version 330 core\n"
                         "uniform sampler2D qf_image;\n"
                         "uniform sampler2D qf_gamma;\n"
                         "in vec2 uv;\n"
                         "layout(location = 0) out vec4 color;\n"
                         "void main() {\n"
                         "    vec4 c = texture(qf_image, uv);\n"
                         "    vec3 i = clamp(c.rgb, 0.0, 1.0) * (255.0 / 256.0) + 0.5 / 256.0;\n"
                         "    color = vec4(texture(qf_gamma, vec2(i.r, 0.5)).r, texture(qf_gamma, vec2(i.g, 0.5)).g,\n"
                         "                 texture(qf_gamma, vec2(i.b, 0.5)).b, 1.0);\n"
                         "}\n";
        GLuint v = Compile(GL_VERTEX_SHADER, vs), f = Compile(GL_FRAGMENT_SHADER, fs);
        m_blitProgram = glCreateProgram();
        glAttachShader(m_blitProgram, v);
        glAttachShader(m_blitProgram, f);
        glLinkProgram(m_blitProgram);
        glDeleteShader(v);
        glDeleteShader(f);
        glUseProgram(m_blitProgram);
        glUniform1i(glGetUniformLocation(m_blitProgram, "qf_image"), 0);
        glUniform1i(glGetUniformLocation(m_blitProgram, "qf_gamma"), 1);
        m_blitFlip = glGetUniformLocation(m_blitProgram, "qf_flip");
    }
    // The gamma ramp as a 256x1 lookup (identity when none is given).
    uint16_t lut[256 * 3];
    // The identity ramp i * 257 spans 0..65535; entry 255 gives 65535.
    for (int i = 0; i < 256; ++i) {
        lut[i * 3 + 0] = ramp ? ramp->red[i] : static_cast<uint16_t>(i * 257);
        lut[i * 3 + 1] = ramp ? ramp->green[i] : static_cast<uint16_t>(i * 257);
        lut[i * 3 + 2] = ramp ? ramp->blue[i] : static_cast<uint16_t>(i * 257);
    }
    glActiveTexture(GL_TEXTURE1);
    // Sampler objects are unbound on units 1 and 0, so the texture parameters set here take
    // effect.
    glBindSampler(1, 0);
    glBindTexture(GL_TEXTURE_2D, m_gammaTex);
    // The lookup is sent again only when the ramp changed.
    if (!m_gammaLutSent || std::memcmp(lut, m_gammaLut, sizeof(lut)) != 0) {
        // Unpack alignment 1 suits the tightly packed 16-bit RGB row.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB16, 256, 1, 0, GL_RGB, GL_UNSIGNED_SHORT, lut);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        std::memcpy(m_gammaLut, lut, sizeof(lut));
        m_gammaLutSent = true;
    }
    glActiveTexture(GL_TEXTURE0);
    glBindSampler(0, 0);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Nearest filtering, so the image is copied pixel for pixel.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glUseProgram(m_blitProgram);
    glUniform1f(m_blitFlip, flip ? 1.0f : 0.0f);
    // The blit overrides raster state the draw path caches; the calls at the end make the next
    // draw send its own state again.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    for (int i = 0; i < 6; ++i)
        glDisable(GL_CLIP_DISTANCE0 + i);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthRange(0.0, 1.0);
    glBindVertexArray(m_blitVao);
    // The three vertices of the screen-covering triangle.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Uploads bind on the active unit: back to the one draws leave alone.
    glActiveTexture(GL_TEXTURE0 + kMaxSamplers);
    // Clearing m_lastProgram makes the next draw rebind its program after the blit program
    // replaced it.
    m_lastProgram = nullptr;
    MarkDirty();
}

}  // namespace d3d9
}  // namespace qf
