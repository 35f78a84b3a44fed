// CPU skinning kernels: an SSE2 one, four floats a register, and a plain one
// with the same operation order, so that the two agree to rounding.
#include "Engine/SkinningKernel.h"

#include <d3dx9mesh.h>

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)
// Defined on x64 builds and on any build with SSE2 enabled; otherwise only the plain kernel is
// compiled.
#define QF_SKIN_SSE2 1
#include <emmintrin.h>
#endif

// Example: D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2 with default two-float sets gives normal at
// 12, sets 0 and 1 at 24 and 32, and a vertex size of 40.
FvfLayout::FvfLayout(DWORD code) : fvf(code)
{
    vertexSize = D3DXGetFVFVertexSize(code);
    // True only for plain XYZ; other position kinds give false and a normal offset of 0.
    hasPosition = (code & D3DFVF_POSITION_MASK) == D3DFVF_XYZ;
    hasNormal = (code & D3DFVF_NORMAL) != 0;
    normalOffset = hasPosition ? 12 : 0;
    hasDiffuse = (code & D3DFVF_DIFFUSE) != 0;
    diffuseOffset = normalOffset + (hasNormal ? 12 : 0);
    hasSpecular = (code & D3DFVF_SPECULAR) != 0;
    specularOffset = diffuseOffset + (hasDiffuse ? 4 : 0);
    // The texture-set count is read from bits 8–11 and capped at 8.
    texCoordCount = (code >> 8) & 0xF;
    if (texCoordCount > 8)
        texCoordCount = 8;
    UINT offset = specularOffset + (hasSpecular ? 4 : 0);
    for (UINT s = 0; s < 8; ++s) {
        static const UINT floats[4] = {2, 3, 4, 1};
        // Two bits per set starting at bit 16: code 0 means 2 floats, 1 means 3, 2 means 4 and 3
        // means 1.
        texCoordFloats[s] = floats[(code >> (16 + 2 * s)) & 3];
        texCoordOffsets[s] = offset;
        // Sets past the count get an offset but do not advance it.
        if (s < texCoordCount)
            offset += 4 * texCoordFloats[s];
    }
}

// Every slot starts as identity, so a slot that is never filled leaves vertices unchanged.
SkinPalette::SkinPalette() : m_Storage(kSkinPaletteSize)
{
    for (size_t i = 0; i < kSkinPaletteSize; ++i)
        D3DXMatrixIdentity(&Get()[i]);
}

void SetSkinWeights(SkinVertexNarrow& vertex, const float weights[3], const uint8_t bones[4])
{
    vertex.weights[0] = weights[0];
    vertex.weights[1] = weights[1];
    vertex.weights[2] = weights[2];
    // The fourth weight is whatever remains of 1 after the three stored ones.
    vertex.weights[3] = 1.0f - (weights[0] + weights[1] + weights[2]);
    vertex.influenceCount = 0;
    for (int i = 0; i < 4; ++i) {
        vertex.bones[i] = bones[i];
        // Bone id 255 is not counted as an influence, but it is still stored in its position.
        if (bones[i] != 255)
            ++vertex.influenceCount;
    }
    const float sum = vertex.weights[0] + vertex.weights[1] + vertex.weights[2] + vertex.weights[3];
    // Weights that sum to nothing cannot be normalised: the vertex follows
    // its first bone alone.
    if (!(sum > 1e-20f || sum < -1e-20f)) {
        vertex.weights[0] = 1.0f;
        vertex.weights[1] = vertex.weights[2] = vertex.weights[3] = 0.0f;
        return;
    }
    // The reciprocal estimate refined by one Newton step, r' = 2r - r^2 sum:
    // the same value on both kernel paths.
    float r = 1.0f / sum;
#if QF_SKIN_SSE2
    // On SSE2 builds the roughly 12-bit reciprocal estimate replaces the division before
    // refinement.
    r = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(sum)));
#endif
    // Example: sum 1 and estimate 0.9998 give 2·0.9998 − 0.9998² ≈ 0.99999996.
    r = 2.0f * r - r * r * sum;
    for (float& w : vertex.weights)
        w *= r;
}

bool IsSkinPathAvailable(SkinPath path)
{
#if QF_SKIN_SSE2
    (void)path;
    return true;
#else
    return path == SkinPath::Plain;
#endif
}

SkinPath GetDefaultSkinPath()
{
    return IsSkinPathAvailable(SkinPath::SSE2) ? SkinPath::SSE2 : SkinPath::Plain;
}

namespace {

// The number of matrices a vertex blends: at least its first.
inline int InfluenceCount(const SkinVertexNarrow& v)
{
    int n = v.influenceCount;
    // Clamped to 1–4: a count of 0 still blends the first bone, and any count above 4 uses four.
    return n < 1 ? 1 : (n > 4 ? 4 : n);
}

// The weighted palette matrices are summed into one matrix m, and the row vector is multiplied by
// it. The output is 3 position floats, 3 normal floats and 2 uv floats, 32 bytes in total.
void SkinPlain(const SkinJob& job, UINT extra)
{
    const D3DXMATRIX* palette = job.palette;
    for (size_t i = 0; i < job.count; ++i) {
        const SkinVertexNarrow& v = job.wide ? static_cast<const SkinVertexNarrow&>(job.wide[i]) : job.narrow[i];
        const int n = InfluenceCount(v);
        float m[16];
        const float* first = &palette[v.bones[0]]._11;
        for (int k = 0; k < 16; ++k)
            m[k] = v.weights[0] * first[k];
        for (int j = 1; j < n; ++j) {
            const float* b = &palette[v.bones[j]]._11;
            for (int k = 0; k < 16; ++k)
                m[k] += v.weights[j] * b[k];
        }
        float out[8];
        const float* p = v.position;
        const float* q = v.normal;
        for (int c = 0; c < 3; ++c) {
            // Position uses the fourth row because its w is 1. The normal skips that row, so
            // translation does not move it.
            out[c] = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + p[3] * m[12 + c];
            out[3 + c] = q[0] * m[c] + q[1] * m[4 + c] + q[2] * m[8 + c];
        }
        out[6] = v.uv0[0];
        out[7] = v.uv0[1];
        BYTE* d = job.destination + i * job.stride;
        std::memcpy(d, out, sizeof out);
        if (job.wide)
            std::memcpy(d + 32, job.wide[i].uv1, extra);
        if (job.tangents && job.tangentDestination) {
            for (int t = 0; t < 2; ++t) {
                const float* s = &job.tangents[2 * i + t].x;
                float* o = &job.tangentDestination[2 * i + t].x;
                float r[4];
                for (int c = 0; c < 3; ++c)
                    r[c] = s[0] * m[c] + s[1] * m[4 + c] + s[2] * m[8 + c];
                // The tangent's w passes through unchanged.
                r[3] = s[3];
                std::memcpy(o, r, sizeof r);
            }
        }
    }
}

#if QF_SKIN_SSE2
void SkinSSE2(const SkinJob& job, UINT extra)
{
    const float* palette = &job.palette[0]._11;
    for (size_t i = 0; i < job.count; ++i) {
        const SkinVertexNarrow& v = job.wide ? static_cast<const SkinVertexNarrow&>(job.wide[i]) : job.narrow[i];
        const int n = InfluenceCount(v);
        // These aligned loads need each vertex's weights, position and normal, and each palette
        // matrix, on 16-byte boundaries.
        const __m128 weights = _mm_load_ps(v.weights);
        const float* b = palette + 16 * v.bones[0];
        __m128 w = _mm_shuffle_ps(weights, weights, _MM_SHUFFLE(0, 0, 0, 0));
        __m128 r0 = _mm_mul_ps(w, _mm_load_ps(b));
        __m128 r1 = _mm_mul_ps(w, _mm_load_ps(b + 4));
        __m128 r2 = _mm_mul_ps(w, _mm_load_ps(b + 8));
        __m128 r3 = _mm_mul_ps(w, _mm_load_ps(b + 12));
        // The accumulation order matches SkinPlain, bone by bone, so both paths round alike.
        for (int j = 1; j < n; ++j) {
            b = palette + 16 * v.bones[j];
            switch (j) {
            case 1: w = _mm_shuffle_ps(weights, weights, _MM_SHUFFLE(1, 1, 1, 1)); break;
            case 2: w = _mm_shuffle_ps(weights, weights, _MM_SHUFFLE(2, 2, 2, 2)); break;
            default: w = _mm_shuffle_ps(weights, weights, _MM_SHUFFLE(3, 3, 3, 3)); break;
            }
            r0 = _mm_add_ps(r0, _mm_mul_ps(w, _mm_load_ps(b)));
            r1 = _mm_add_ps(r1, _mm_mul_ps(w, _mm_load_ps(b + 4)));
            r2 = _mm_add_ps(r2, _mm_mul_ps(w, _mm_load_ps(b + 8)));
            r3 = _mm_add_ps(r3, _mm_mul_ps(w, _mm_load_ps(b + 12)));
        }
        const __m128 p = _mm_load_ps(v.position);
        const __m128 q = _mm_load_ps(v.normal);
        __m128 position = _mm_mul_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 0, 0)), r0);
        position = _mm_add_ps(position, _mm_mul_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1)), r1));
        position = _mm_add_ps(position, _mm_mul_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2)), r2));
        position = _mm_add_ps(position, _mm_mul_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3)), r3));
        __m128 normal = _mm_mul_ps(_mm_shuffle_ps(q, q, _MM_SHUFFLE(0, 0, 0, 0)), r0);
        normal = _mm_add_ps(normal, _mm_mul_ps(_mm_shuffle_ps(q, q, _MM_SHUFFLE(1, 1, 1, 1)), r1));
        normal = _mm_add_ps(normal, _mm_mul_ps(_mm_shuffle_ps(q, q, _MM_SHUFFLE(2, 2, 2, 2)), r2));
        alignas(16) float out[8];
        _mm_store_ps(out, position);
        // This unaligned store overwrites position's w in out[3]. The normal's fourth lane lands
        // in out[6], which the uv0 write then replaces, so these stores must stay in this order.
        _mm_storeu_ps(out + 3, normal);
        out[6] = v.uv0[0];
        out[7] = v.uv0[1];
        BYTE* d = job.destination + i * job.stride;
        std::memcpy(d, out, sizeof out);
        if (job.wide)
            std::memcpy(d + 32, job.wide[i].uv1, extra);
        if (job.tangents && job.tangentDestination) {
            for (int t = 0; t < 2; ++t) {
                // Tangents are loaded unaligned, and only three rows are used, as for the normal.
                const __m128 s = _mm_loadu_ps(&job.tangents[2 * i + t].x);
                __m128 r = _mm_mul_ps(_mm_shuffle_ps(s, s, _MM_SHUFFLE(0, 0, 0, 0)), r0);
                r = _mm_add_ps(r, _mm_mul_ps(_mm_shuffle_ps(s, s, _MM_SHUFFLE(1, 1, 1, 1)), r1));
                r = _mm_add_ps(r, _mm_mul_ps(_mm_shuffle_ps(s, s, _MM_SHUFFLE(2, 2, 2, 2)), r2));
                alignas(16) float o[4];
                _mm_store_ps(o, r);
                // The source w replaces the computed lane, matching the plain path.
                o[3] = job.tangents[2 * i + t].w;
                std::memcpy(&job.tangentDestination[2 * i + t].x, o, sizeof o);
            }
        }
    }
}
#endif

}  // namespace

void SkinVertices(SkinPath path, const SkinJob& job)
{
    // Nothing is written when the palette, destination or vertices are missing, or when the stride
    // cannot hold 32 bytes.
    if (!job.palette || !job.destination || (!job.narrow && !job.wide) || job.stride < 32)
        return;
    // Never past the vertex: a destination of 40 bytes takes set 1 only.
    UINT extra = job.wide ? std::min<UINT>(std::min<UINT>(job.extraTexCoordBytes, 16), job.stride - 32) : 0;
    // Rounds down to whole two-float sets; for example, 12 becomes 8.
    extra &= ~7u;
#if QF_SKIN_SSE2
    // Requesting SSE2 on a build without it falls through to the plain kernel.
    if (path == SkinPath::SSE2) {
        SkinSSE2(job, extra);
        return;
    }
#else
    (void)path;
#endif
    SkinPlain(job, extra);
}
