/*
 * Owns one Direct3D 9 texture. It is created lazily on the first GetTexture from the stored size,
 * format, usage and pool, and it is dropped on device loss unless it lives in the managed pool.
 */
#include "Engine/CManagedTexture.h"

#include "Engine/CRenderStateManager.h"

#include <strings.h>

CManagedTexture::CManagedTexture(UINT width_, UINT height_, D3DFORMAT format_, DWORD usage_, D3DPOOL pool_)
    : width(width_), height(height_), format(format_), usage(usage_), pool(pool_), isManaged(pool_ == D3DPOOL_MANAGED)
{
}

CManagedTexture::~CManagedTexture()
{
    if (texture)
        texture->Release();
    texture = nullptr;
}

IDirect3DTexture9* CManagedTexture::GetTexture()
{
    if (!texture) {
        IDirect3DDevice9* device = CRenderStateManager::GetInstance()->GetDevice();
        if (!device) {
            lastResult = D3DERR_INVALIDCALL;
            return nullptr;
        }
        lastResult = device->CreateTexture(width, height, levels, usage, format, pool, &texture, nullptr);
        if (FAILED(lastResult))
            texture = nullptr;
    }
    return texture;
}

void CManagedTexture::InvalidateDeviceObjects()
{
    // Managed-pool textures survive a device reset, so only other pools are released here; the
    // next GetTexture recreates them.
    if (!isManaged && texture) {
        texture->Release();
        texture = nullptr;
    }
}

void CManagedTexturePtr::Reset()
{
    CManagedTexture* held = m_Texture;
    m_Texture = nullptr;
    if (held)
        held->Release();
}

bool StringEqualNoCase(const char* a, const char* b)
{
    if (!a || !b)
        return a == b;
    return strcasecmp(a, b) == 0;
}
