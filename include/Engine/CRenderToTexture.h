// A render-target texture with an optional depth-stencil surface. Between
// Begin and End everything the device draws lands in the texture; End puts
// back the render target, depth surface and viewport bound before. Targets of
// one size and depth format share their depth surface through a program-wide
// cache.
#pragma once

#include "Engine/DXUtil.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include "Engine/CDeviceObject.h"

class CRenderToTexture : public CDeviceObject {
public:
    // Sides above this are refused: no device makes such targets, and a size
    // read from data must not ask the device for gigabytes.
    static const UINT kMaxSide = 16384;

    CRenderToTexture();
    ~CRenderToTexture() override;
    CRenderToTexture(const CRenderToTexture&) = delete;
    CRenderToTexture& operator=(const CRenderToTexture&) = delete;

    HRESULT Create(IDirect3DDevice9* device, bool useDepth, UINT width, UINT height, D3DFORMAT format,
                   IDirect3DSurface9* externalDepth);
    HRESULT CreateTexture();
    IDirect3DTexture9* GetTexture();
    HRESULT GetDepthBuffer(UINT w, UINT h, D3DFORMAT f, IDirect3DSurface9** out);
    IDirect3DSurface9* GetDepthSurface();
    HRESULT Begin(bool clear);
    HRESULT End();
    bool IsValid() const { return valid; }
    void SetClearColor(const D3DXCOLOR& colour) { clearColor = colour; }
    void ReleaseTexture();
    void InvalidateDeviceObjects() override;

    UINT GetWidth() const { return width; }
    UINT GetHeight() const { return height; }
    D3DFORMAT GetFormat() const { return format; }
    bool HasStencil() const { return hasStencil; }
    bool UsesExternalDepth() const { return externalDepth; }

    // Empties the shared depth-surface cache, releasing the cache's own
    // references (program exit).
    static void ClearDepthBufferCache();
    static size_t GetDepthBufferCacheSize();

private:
    bool valid = false;
    bool useDepth = false;
    bool hasStencil = false;
    bool capsKnown = false;
    bool capPow2 = false;
    UINT width = 0;
    UINT height = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    D3DSURFACE_DESC backBufferDesc = {};
    bool externalDepth = false;
    IDirect3DTexture9* texture = nullptr;
    CSavedRenderTarget saved;
    IDirect3DSurface9* depthSurface = nullptr;
    IDirect3DDevice9* device = nullptr;
    UINT depthWidth = 0;
    UINT depthHeight = 0;
    D3DFORMAT depthFormat = D3DFMT_UNKNOWN;
    D3DVIEWPORT9 viewport = {};
    D3DXCOLOR clearColor{0, 0, 0, 1};
};

const char* GetD3DFormatName(D3DFORMAT format);
UINT NearestPowerOfTwo(UINT n);
bool IsPowerOfTwo(UINT n);
