// Softens a texture by summing many copies of it, each shifted by a random
// offset from a normal distribution, over several passes that ping-pong
// between two render targets. Fixed-function only: texture stages and
// additive blending add the taps up.
#pragma once

#include "Engine/DXUtil.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <vector>

#include "Engine/CManagedTexture.h"

class CRandomBlur {
public:
    static const int kOffsetCount = 10000;

    CRandomBlur(IDirect3DDevice9* device, IDirect3DTexture9* source, int sizeA, int sizeB, bool useGain);
    ~CRandomBlur();
    CRandomBlur(const CRandomBlur&) = delete;
    CRandomBlur& operator=(const CRandomBlur&) = delete;

    void SetBlurLevel(int level);
    void SetParams(int passes, int taps, float spread);
    void SetSource(IDirect3DTexture9* texture) { source = texture; }
    void SetGain(float value) { gain = value; }
    IDirect3DTexture9* Render();

    bool IsValid() const { return valid; }
    int GetPasses() const { return passes; }
    int GetTaps() const { return taps; }
    float GetSpread() const { return spread; }
    UINT GetMaxTextures() const { return maxTextures; }
    const RECT& GetRect() const { return rect; }
    CManagedTexture* GetWorkTexture(int i) const { return workTextures[static_cast<size_t>(i)].Get(); }
    // Draw calls made by the last Render (diagnostics and tests).
    int GetLastDrawCount() const { return lastDrawCount; }

    static const std::vector<D3DXVECTOR2>& GetOffsetTable();

private:
    HRESULT RenderPass(IDirect3DTexture9* from, IDirect3DTexture9* to, int pass);
    HRESULT DrawSingle(IDirect3DTexture9* from, float u, float v, float weight);
    HRESULT DrawMulti(int firstTap, int count, const D3DXVECTOR2* offsets, IDirect3DTexture9* from,
                      float weight);
    bool NoteDeviceState();
    void RestoreDeviceState();
    static void FillOffsetTable();

    RECT rect = {0, 0, 0, 0};
    bool valid = true;
    int passes = 1;
    int taps = 1;
    float spread = 0.0f;
    IDirect3DDevice9* device = nullptr;
    IDirect3DTexture9* source = nullptr;
    std::vector<CManagedTexturePtr> workTextures;
    CSavedRenderTarget saved;
    D3DVIEWPORT9 viewport = {};
    bool useGain = false;
    float gain = 1.0f;
    UINT maxTextures = 1;
    std::vector<float> vertexData;
    UINT vertexStride = 0;
    UINT vertexFloats = 0;
    int lastDrawCount = 0;
};

// Level mapping constants, set by every construction.
extern int BlurMaxPasses;
extern int BlurMaxTaps;
extern float BlurSpreadStep;
extern int BlurFullLevel;
