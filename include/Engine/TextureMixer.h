// Renders two textures, each scrolling at its own speed, into a render-target
// texture, mixed by the first fixed-function technique the device validates.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <vector>

#include "Engine/Timer.h"

class TextureMixer {
public:
    // The field order follows the order Direct3D requires for kFVF: screen position with
    // reciprocal w, diffuse, specular, then one coordinate pair per texture.
    struct MixVertex {
        float x, y, z, rhw;
        D3DCOLOR diffuse;
        D3DCOLOR specular;
        float tu0, tv0;
        float tu1, tv1;
    };
    // XYZRHW marks the positions as already transformed, so the quad is drawn in viewport pixels
    // with no world, view or projection transform applied.
    static const DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;

    TextureMixer(IDirect3DBaseTexture9* texture1, IDirect3DBaseTexture9* texture2, IDirect3DTexture9* target);
    ~TextureMixer() = default;

    void SetTexture(IDirect3DTexture9* target);
    // Raises chooseTechnique again, as a newly made mixer starts with it raised.
    void SetMixMode(unsigned mode) {
        mixMode = mode;
        chooseTechnique = true;
    }
    void SetMoveSpeed1(const D3DXVECTOR2& speed) { moveSpeed1 = speed; }
    void SetMoveSpeed2(const D3DXVECTOR2& speed) { moveSpeed2 = speed; }
    HRESULT Render(IDirect3DDevice9* device);

    int GetTechnique() const { return technique; }
    const std::vector<MixVertex>& GetVertices() const { return vertices; }

private:
    void BuildQuad();
    bool Validate(int tech, IDirect3DDevice9* device);
    void SetupStage(DWORD stage, DWORD texCoord, DWORD colorArg1, DWORD colorArg2, DWORD colorOp,
                    DWORD alphaArg1, DWORD alphaArg2, DWORD alphaOp);
    void DisableStage(DWORD stage);
    void DrawQuad(IDirect3DDevice9* device);
    void DrawTechnique1(IDirect3DDevice9* device);
    void DrawTechnique2(IDirect3DDevice9* device, bool inverse);

    // Built by the default constructor, so it runs on the global timer; reading it advances it.
    CLocalTimer timer;
    IDirect3DBaseTexture9* texture1;
    IDirect3DBaseTexture9* texture2;
    IDirect3DTexture9* target;
    D3DVIEWPORT9 viewport = {};
    std::vector<MixVertex> vertices;
    // The indices are 16-bit, so they can address at most 65536 entries of vertices.
    std::vector<WORD> indices;
    D3DXVECTOR2 moveSpeed1{0, 0};
    D3DXVECTOR2 moveSpeed2{0, 0};
    BYTE mixFactor = 128;
    bool chooseTechnique = true;
    int technique = 0;
    unsigned mixMode = 0;
};
