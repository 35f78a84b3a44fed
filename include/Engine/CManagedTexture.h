// A texture of fixed size, format, usage and pool that makes itself on the
// device the first time it is asked for, and lets go of the device texture
// before a device reset unless it lives in the managed pool. Shared through
// counted handles (CManagedTexturePtr).
#pragma once

#include <d3d9.h>

#include <utility>

#include "Engine/CDeviceObject.h"
#include "Engine/RefCounter.h"

class CManagedTexture : public CDeviceObject, public RefCounter {
public:
    CManagedTexture(UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool);
    ~CManagedTexture() override;
    CManagedTexture(const CManagedTexture&) = delete;
    CManagedTexture& operator=(const CManagedTexture&) = delete;

    // The texture (no reference for the caller), made on first use; null
    // when it cannot be made, and the next call tries again.
    IDirect3DTexture9* GetTexture();
    void InvalidateDeviceObjects() override;

    UINT GetWidth() const { return width; }
    UINT GetHeight() const { return height; }
    D3DFORMAT GetFormat() const { return format; }
    HRESULT GetLastResult() const { return lastResult; }
    bool HasTexture() const { return texture != nullptr; }

private:
    IDirect3DTexture9* texture = nullptr;
    UINT width;
    UINT height;
    UINT levels = 1;
    D3DFORMAT format;
    DWORD usage;
    D3DPOOL pool;
    bool isManaged;
    HRESULT lastResult = 0;
};

// Counted handle of a CManagedTexture; the last handle destroys the texture.
class CManagedTexturePtr {
public:
    CManagedTexturePtr() = default;
    CManagedTexturePtr(CManagedTexture* texture) : m_Texture(texture) {
        if (m_Texture) m_Texture->AddRef();
    }
    CManagedTexturePtr(const CManagedTexturePtr& other) : CManagedTexturePtr(other.m_Texture) {}
    CManagedTexturePtr& operator=(const CManagedTexturePtr& other) {
        CManagedTexturePtr copy(other);
        std::swap(m_Texture, copy.m_Texture);
        return *this;
    }
    ~CManagedTexturePtr() { Reset(); }

    void Reset();
    CManagedTexture* Get() const { return m_Texture; }
    CManagedTexture* operator->() const { return m_Texture; }
    explicit operator bool() const { return m_Texture != nullptr; }

private:
    CManagedTexture* m_Texture = nullptr;
};

// Equality of two texts without regard to letter case.
bool StringEqualNoCase(const char* a, const char* b);
