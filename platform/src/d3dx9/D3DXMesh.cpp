// Vertex sizes of flexible vertex formats and cache-friendly ordering of
// indexed triangle lists.
#include <d3dx9mesh.h>

#include <algorithm>
#include <cmath>
#include <vector>

UINT D3DXGetFVFVertexSize(DWORD FVF) {
    UINT size = 0;
    switch (FVF & D3DFVF_POSITION_MASK) {
        case 0: break;
        case D3DFVF_XYZ: size = 12; break;
        case D3DFVF_XYZRHW: size = 16; break;
        case D3DFVF_XYZB1: size = 16; break;
        case D3DFVF_XYZB2: size = 20; break;
        case D3DFVF_XYZB3: size = 24; break;
        case D3DFVF_XYZB4: size = 28; break;
        case D3DFVF_XYZB5: size = 32; break;
        case D3DFVF_XYZW: size = 16; break;
        default: return 0;
    }
    if (FVF & D3DFVF_NORMAL) size += 12;
    if (FVF & D3DFVF_PSIZE) size += 4;
    if (FVF & D3DFVF_DIFFUSE) size += 4;
    if (FVF & D3DFVF_SPECULAR) size += 4;
    // Each texture coordinate set has two bits above bit 16 for its width;
    // a count above 8 is kept at 8, the most a vertex can carry.
    UINT sets = std::min<UINT>((FVF & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
    for (UINT i = 0; i < sets; ++i) {
        static const UINT kFloats[4] = {2, 3, 4, 1};  // by D3DFVF_TEXTUREFORMATn
        size += 4 * kFloats[(FVF >> (16 + 2 * i)) & 3];
    }
    return size;
}

namespace {

// Reads the list into 32-bit indices, checking each against the vertex count.
bool ReadIndices(LPCVOID data, UINT faces, UINT vertices, BOOL wide, std::vector<DWORD>* out) {
    out->resize((size_t)faces * 3);
    for (size_t i = 0; i < out->size(); ++i) {
        DWORD v = wide ? static_cast<const DWORD*>(data)[i] : static_cast<const WORD*>(data)[i];
        if (v >= vertices) return false;
        (*out)[i] = v;
    }
    return true;
}

// Scores after the well-known linear-speed vertex cache method: vertices of
// the last triangle are worth a little less than the next ones in the cache
// (they sit in the cache already whichever triangle comes next), and
// vertices with few faces left are favoured so no lonely triangles strand.
const int kCacheSize = 32;

float VertexScore(int cachePos, int facesLeft) {
    if (facesLeft == 0) return -1.0f;
    float score = 0.0f;
    if (cachePos >= 0) {
        if (cachePos < 3)
            score = 0.75f;
        else
            score = std::pow(1.0f - float(cachePos - 3) / float(kCacheSize - 3), 1.5f);
    }
    return score + 2.0f / std::sqrt(float(facesLeft));
}

}  // namespace

HRESULT D3DXOptimizeFaces(LPCVOID pIndices, UINT NumFaces, UINT NumVertices, BOOL Indices32Bit,
                          DWORD* pFaceRemap) {
    if (!pIndices || !pFaceRemap || NumVertices == 0) return D3DERR_INVALIDCALL;
    if (!Indices32Bit && (NumFaces > 65535 || NumVertices > 65536)) return D3DERR_INVALIDCALL;
    std::vector<DWORD> idx;
    if (!ReadIndices(pIndices, NumFaces, NumVertices, Indices32Bit, &idx)) return D3DERR_INVALIDCALL;

    // Faces of each vertex (a degenerate face is listed once per vertex).
    std::vector<UINT> start(NumVertices + 1, 0);
    for (UINT f = 0; f < NumFaces; ++f)
        for (int k = 0; k < 3; ++k) {
            DWORD v = idx[f * 3 + k];
            if ((k == 1 && v == idx[f * 3]) || (k == 2 && (v == idx[f * 3] || v == idx[f * 3 + 1]))) continue;
            ++start[v + 1];
        }
    for (UINT v = 0; v < NumVertices; ++v) start[v + 1] += start[v];
    std::vector<UINT> faceList(start[NumVertices]);
    std::vector<UINT> fill(start.begin(), start.end() - 1);
    for (UINT f = 0; f < NumFaces; ++f)
        for (int k = 0; k < 3; ++k) {
            DWORD v = idx[f * 3 + k];
            if ((k == 1 && v == idx[f * 3]) || (k == 2 && (v == idx[f * 3] || v == idx[f * 3 + 1]))) continue;
            faceList[fill[v]++] = f;
        }

    std::vector<int> facesLeft(NumVertices), cachePos(NumVertices, -1);
    std::vector<float> vscore(NumVertices);
    for (UINT v = 0; v < NumVertices; ++v) {
        facesLeft[v] = (int)(start[v + 1] - start[v]);
        vscore[v] = VertexScore(-1, facesLeft[v]);
    }
    std::vector<float> fscore(NumFaces);
    std::vector<char> done(NumFaces, 0);
    auto faceScore = [&](UINT f) {
        float s = vscore[idx[f * 3]];
        if (idx[f * 3 + 1] != idx[f * 3]) s += vscore[idx[f * 3 + 1]];
        if (idx[f * 3 + 2] != idx[f * 3] && idx[f * 3 + 2] != idx[f * 3 + 1]) s += vscore[idx[f * 3 + 2]];
        return s;
    };
    for (UINT f = 0; f < NumFaces; ++f) fscore[f] = faceScore(f);

    std::vector<DWORD> cache;  // most recent first
    UINT scan = 0;             // first face that may not be emitted yet
    for (UINT out = 0; out < NumFaces; ++out) {
        // Best face among those touching the cache, else the next one left.
        long best = -1;
        float bestScore = -1e30f;
        for (DWORD v : cache)
            for (UINT i = start[v]; i < start[v + 1]; ++i) {
                UINT f = faceList[i];
                if (!done[f] && fscore[f] > bestScore) {
                    bestScore = fscore[f];
                    best = f;
                }
            }
        if (best < 0) {
            while (done[scan]) ++scan;
            best = scan;
        }
        UINT f = (UINT)best;
        done[f] = 1;
        pFaceRemap[out] = f;

        // Its vertices move to the front of the cache; one face fewer each.
        std::vector<DWORD> next;
        for (int k = 0; k < 3; ++k) {
            DWORD v = idx[f * 3 + k];
            if (std::find(next.begin(), next.end(), v) != next.end()) continue;
            next.push_back(v);
            --facesLeft[v];
        }
        for (DWORD v : cache)
            if (std::find(next.begin(), next.end(), v) == next.end()) next.push_back(v);
        for (size_t i = kCacheSize; i < next.size(); ++i) cachePos[next[i]] = -1;
        if (next.size() > (size_t)kCacheSize) next.resize(kCacheSize);
        cache.swap(next);
        for (size_t i = 0; i < cache.size(); ++i) {
            cachePos[cache[i]] = (int)i;
            vscore[cache[i]] = VertexScore((int)i, facesLeft[cache[i]]);
        }
        // Vertices that dropped out of the cache lose their cache bonus.
        for (DWORD v : next)
            if (cachePos[v] < 0) vscore[v] = VertexScore(-1, facesLeft[v]);
        for (DWORD v : cache)
            for (UINT i = start[v]; i < start[v + 1]; ++i)
                if (!done[faceList[i]]) fscore[faceList[i]] = faceScore(faceList[i]);
    }
    return D3D_OK;
}

HRESULT D3DXOptimizeVertices(LPCVOID pIndices, UINT NumFaces, UINT NumVertices, BOOL Indices32Bit,
                             DWORD* pVertexRemap) {
    if (!pIndices || !pVertexRemap || NumVertices == 0) return D3DERR_INVALIDCALL;
    if (!Indices32Bit && NumVertices > 65536) return D3DERR_INVALIDCALL;
    std::vector<DWORD> idx;
    if (!ReadIndices(pIndices, NumFaces, NumVertices, Indices32Bit, &idx)) return D3DERR_INVALIDCALL;
    std::vector<char> placed(NumVertices, 0);
    UINT n = 0;
    for (DWORD v : idx)
        if (!placed[v]) {
            placed[v] = 1;
            pVertexRemap[n++] = v;
        }
    // Vertices no face uses keep their relative order at the end, so the
    // map stays a whole permutation the caller can apply blindly.
    for (UINT v = 0; v < NumVertices; ++v)
        if (!placed[v]) pVertexRemap[n++] = v;
    return D3D_OK;
}
