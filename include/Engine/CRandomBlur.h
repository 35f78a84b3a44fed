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
    // The part of the source, in texture coordinates (u0, v0) to (u1, v1),
    // outside of which the source is one flat colour (outside). A blur of
    // a flat colour is that colour, so Render blurs only this part, grown by
    // the blur's reach, and leaves the rest of the result at the colour
    // (opaque). Taken back with ClearSourceRegion: the whole image is blurred.
    void SetSourceRegion(float u0, float v0, float u1, float v1, D3DCOLOR outside);
    // The same with several parts (none: nothing but the flat colour).
    struct Region {
        float u0, v0, u1, v1;
    };
    void SetSourceRegions(const Region* regions, size_t count, D3DCOLOR outside);
    void ClearSourceRegion() { regionSet = false; }
    // Off: the whole image is blurred even with a region (for comparisons).
    void SetRegionLimit(bool on) { regionLimit = on; }
    // The bounding rectangle of what the last Render drew (the whole result
    // without a region), and the pixels it drew.
    const RECT& GetLastDrawnRect() const { return lastDrawn; }
    long long GetLastDrawnArea() const { return lastDrawnArea; }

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
    // The tap offsets of a pass in texture coordinates.
    void PassOffsets(int pass, std::vector<D3DXVECTOR2>& offsets) const;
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
    // The source region and the flat colour around it.
    bool regionSet = false;
    bool regionLimit = true;
    std::vector<Region> regions;
    D3DCOLOR outsideColour = 0;
    // Per work texture: the parts that may hold anything but the flat
    // colour (all of it until a limited pass has cleared it).
    std::vector<RECT> workDirty[2];
    bool workFlat[2] = {false, false};
    RECT lastDrawn = {0, 0, 0, 0};
    long long lastDrawnArea = 0;
    // Kept from frame to frame: the regions grown pass by pass, the
    // rectangles the pass draws, the clear list and the single-tap quads.
    std::vector<Region> grown;
    std::vector<RECT> passRects;
    std::vector<D3DRECT> clearList;
    std::vector<float> quadData;
};

// Level mapping constants, set by every construction.
extern int BlurMaxPasses;
extern int BlurMaxTaps;
extern float BlurSpreadStep;
extern int BlurFullLevel;
