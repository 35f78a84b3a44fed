// The device's resource objects: buffers, images (textures, cube textures,
// surfaces), vertex declarations and shaders.
#pragma once

#include <d3d9.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/ShaderLink.h"
#include "d3d9/Com.h"
#include "d3d9/Formats.h"
#include "d3d9/Gl.h"

namespace qf {
namespace d3d9 {

class Device;

// Common part of every resource: the owning device (null once the device is
// gone: the resource then only answers queries), pool and usage.
class ResourceLink {
public:
    virtual ~ResourceLink() = default;
    // Called by the device when it is destroyed or reset: drop GL objects.
    virtual void OnDeviceGone() = 0;
    Device* device = nullptr;
    D3DPOOL pool = D3DPOOL_MANAGED;
    DWORD usage = 0;
};

// ---- buffers ----
template <class Iface, class Desc>
class Buffer : public ComObject<Iface>, public ResourceLink {
public:
    Buffer(Device* dev, UINT length, DWORD usage, D3DPOOL pool, D3DFORMAT format, DWORD fvf, GLenum target);
    ~Buffer() override;
    bool Init();

    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return D3DERR_INVALIDCALL; }
    HRESULT GetPrivateData(REFGUID, void*, DWORD*) override { return D3DERR_NOTFOUND; }
    HRESULT FreePrivateData(REFGUID) override { return D3DERR_NOTFOUND; }
    DWORD SetPriority(DWORD p) override { DWORD o = m_priority; m_priority = p; return o; }
    DWORD GetPriority() override { return m_priority; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override;
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(Desc* desc) override;

    void OnDeviceGone() override;
    // Uploads pending changes; the GL name to bind for drawing.
    GLuint GlBuffer();
    const uint8_t* Data() const { return m_data.data(); }
    UINT Length() const { return m_length; }
    D3DFORMAT Format() const { return m_format; }

protected:
    bool Implements(REFIID riid) const override;

private:
    UINT m_length;
    D3DFORMAT m_format;
    DWORD m_fvf;
    GLenum m_target;
    DWORD m_priority = 0;
    std::vector<uint8_t> m_data;  // the buffer's bytes (Direct3D's view of it)
    GLuint m_gl = 0;
    UINT m_dirtyBegin = 0, m_dirtyEnd = 0;
    int m_locks = 0;
};

using VertexBuffer = Buffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
using IndexBuffer = Buffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

// ---- images ----
// Storage of a texture, cube texture or stand-alone surface: every face and
// level, in GL (when the pool lives on the device) and/or in memory in
// Direct3D's byte layout (rows top first, DXT in block rows).
class ImageStore : public ResourceLink {
public:
    ~ImageStore() override;
    bool Init(Device* dev, UINT width, UINT height, UINT levels, UINT faces, const FormatInfo* fmt, DWORD usage,
              D3DPOOL pool);
    void OnDeviceGone() override;

    UINT LevelWidth(UINT level) const { return std::max(1u, m_width >> level); }
    UINT LevelHeight(UINT level) const { return std::max(1u, m_height >> level); }
    UINT Levels() const { return m_levels; }
    UINT Faces() const { return m_faces; }
    const FormatInfo* Format() const { return m_fmt; }
    GLuint GlTexture() const { return m_gl; }
    GLenum GlTarget() const { return m_faces == 6 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D; }
    GLenum GlFaceTarget(UINT face) const
    {
        return m_faces == 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
    }
    // True when GL holds the contents (render targets, depth): memory is a
    // temporary copy made for a lock or a read-back.
    bool GpuOwned() const { return (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) != 0; }
    bool HasGl() const { return m_gl != 0; }

    std::vector<uint8_t>& Memory(UINT face, UINT level) { return m_mem[face * m_levels + level]; }
    // Copies memory of a level to GL.
    void Upload(UINT face, UINT level);
    // Copies GL contents of a level to memory (render targets).
    bool Download(UINT face, UINT level);
    void GenerateMips();
    // Exchanges the GL images (and memory copies) of two stores of the same
    // size and format: the swap chain's flip of back and front images.
    void SwapImages(ImageStore& other)
    {
        std::swap(m_gl, other.m_gl);
        m_mem.swap(other.m_mem);
    }

    HRESULT LockRect(UINT face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
    HRESULT UnlockRect(UINT face, UINT level);

    D3DTEXTUREFILTERTYPE autoGenFilter = D3DTEXF_LINEAR;
    DWORD lod = 0;

private:
    UINT m_width = 0, m_height = 0, m_levels = 1, m_faces = 1;
    const FormatInfo* m_fmt = nullptr;
    GLuint m_gl = 0;
    std::vector<std::vector<uint8_t>> m_mem;
    std::vector<uint8_t> m_locked;  // per face*level lock flag
    std::vector<uint8_t> m_readOnly;
};

class Surface;

// Textures and cube textures share their implementation.
template <class Iface>
class TextureImpl : public ComObject<Iface> {
public:
    TextureImpl(Device* dev) : m_device(dev) {}
    ~TextureImpl() override;
    bool Init(UINT width, UINT height, UINT levels, UINT faces, const FormatInfo* fmt, DWORD usage, D3DPOOL pool);

    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return D3DERR_INVALIDCALL; }
    HRESULT GetPrivateData(REFGUID, void*, DWORD*) override { return D3DERR_NOTFOUND; }
    HRESULT FreePrivateData(REFGUID) override { return D3DERR_NOTFOUND; }
    DWORD SetPriority(DWORD p) override { DWORD o = m_priority; m_priority = p; return o; }
    DWORD GetPriority() override { return m_priority; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override;
    DWORD SetLOD(DWORD lodNew) override;
    DWORD GetLOD() override { return m_store.lod; }
    DWORD GetLevelCount() override;
    HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
    D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return m_store.autoGenFilter; }
    void GenerateMipSubLevels() override;

    ImageStore& Store() { return m_store; }
    Surface* SurfaceAt(UINT face, UINT level);
    HRESULT LevelDesc(UINT level, D3DSURFACE_DESC* desc);

protected:
    bool Implements(REFIID riid) const override;
    Device* m_device;
    DWORD m_priority = 0;
    ImageStore m_store;
    std::vector<Surface*> m_surfaces;
};

class Texture final : public TextureImpl<IDirect3DTexture9> {
public:
    using TextureImpl::TextureImpl;
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override { return LevelDesc(level, desc); }
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;
    HRESULT AddDirtyRect(const RECT*) override { return D3D_OK; }
};

class CubeTexture final : public TextureImpl<IDirect3DCubeTexture9> {
public:
    using TextureImpl::TextureImpl;
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override { return LevelDesc(level, desc); }
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                     DWORD flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
    HRESULT AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) override { return D3D_OK; }
};

// A level/face of a texture (reference count shared with the container) or a
// stand-alone surface owning a one-level store.
class Surface final : public ComObject<IDirect3DSurface9> {
public:
    // Stand-alone.
    Surface(Device* dev);
    // Part of a container.
    Surface(IUnknown* container, ImageStore* store, UINT face, UINT level);
    ~Surface() override;
    bool InitStandalone(UINT width, UINT height, const FormatInfo* fmt, DWORD usage, D3DPOOL pool,
                        D3DMULTISAMPLE_TYPE ms);

    ULONG AddRef() override;
    ULONG Release() override;
    void BindAddRef() override;
    void BindRelease() override;

    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return D3DERR_INVALIDCALL; }
    HRESULT GetPrivateData(REFGUID, void*, DWORD*) override { return D3DERR_NOTFOUND; }
    HRESULT FreePrivateData(REFGUID) override { return D3DERR_NOTFOUND; }
    DWORD SetPriority(DWORD) override { return 0; }
    DWORD GetPriority() override { return 0; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetContainer(REFIID riid, void** container) override;
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;
    HRESULT GetDC(HDC*) override { return D3DERR_INVALIDCALL; }
    HRESULT ReleaseDC(HDC) override { return D3DERR_INVALIDCALL; }

    ImageStore* Store() const { return m_store; }
    UINT Face() const { return m_face; }
    UINT Level() const { return m_level; }
    UINT Width() const { return m_store->LevelWidth(m_level); }
    UINT Height() const { return m_store->LevelHeight(m_level); }
    Device* OwnerDevice() const { return m_store->device; }
    bool IsStandalone() const { return m_container == nullptr; }
    // Implicit surfaces (a swap chain's images, the automatic depth surface)
    // belong to their owner, which destroys them; the application's
    // references only keep the owner alive.
    void SetImplicit(bool v) { m_implicit = v; }
    bool IsImplicit() const { return m_implicit; }
    // A swap chain's image counts its references on the chain.
    void SetContainer(IUnknown* container) { m_container = container; }

protected:
    bool Implements(REFIID riid) const override;
    void OnFinalRelease() override;

private:
    IUnknown* m_container = nullptr;
    ImageStore* m_store = nullptr;
    std::unique_ptr<ImageStore> m_own;
    UINT m_face = 0, m_level = 0;
    D3DMULTISAMPLE_TYPE m_ms = D3DMULTISAMPLE_NONE;
    bool m_implicit = false;
};

// ---- vertex declarations and shaders ----
class VertexDeclaration final : public ComObject<IDirect3DVertexDeclaration9> {
public:
    VertexDeclaration(Device* dev, const D3DVERTEXELEMENT9* elements, UINT count, DWORD fvf);
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;

    const std::vector<D3DVERTEXELEMENT9>& Elements() const { return m_elements; }
    DWORD Fvf() const { return m_fvf; }
    bool HasPositionT() const;
    const D3DVERTEXELEMENT9* Find(BYTE usage, BYTE index) const;
    Device* device;

protected:
    bool Implements(REFIID riid) const override;

private:
    std::vector<D3DVERTEXELEMENT9> m_elements;  // without the end marker
    DWORD m_fvf;
};

// Checks a declaration (end marker within MAXD3DDECLLENGTH, known types,
// no duplicate usage) and returns the element count, or -1.
int ValidateDeclaration(const D3DVERTEXELEMENT9* elements);
// The declaration an FVF code stands for; false for invalid codes.
bool FvfToDeclaration(DWORD fvf, std::vector<D3DVERTEXELEMENT9>& out);
UINT FvfStride(DWORD fvf);

template <class Iface>
class ShaderObject final : public ComObject<Iface> {
public:
    ShaderObject(Device* dev, std::vector<DWORD> tokens, std::string glsl, shaderlink::StageInterface iface,
                 uint32_t id)
        : device(dev), tokens(std::move(tokens)), glsl(std::move(glsl)), iface(std::move(iface)), id(id)
    {
    }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetFunction(void* data, UINT* size) override
    {
        if (!size)
            return D3DERR_INVALIDCALL;
        const UINT bytes = static_cast<UINT>(tokens.size() * sizeof(DWORD));
        if (!data) {
            *size = bytes;
            return D3D_OK;
        }
        if (*size < bytes)
            return D3DERR_INVALIDCALL;
        std::copy(tokens.begin(), tokens.end(), static_cast<DWORD*>(data));
        return D3D_OK;
    }

    Device* device;
    std::vector<DWORD> tokens;
    std::string glsl;
    shaderlink::StageInterface iface;
    uint32_t id;  // unique per device, key of the program cache

protected:
    bool Implements(REFIID riid) const override;
};

using VertexShader = ShaderObject<IDirect3DVertexShader9>;
using PixelShader = ShaderObject<IDirect3DPixelShader9>;

// Surface/texture casts from the application's interface pointers. The layer
// only ever sees its own objects, so these are static casts guarded by null.
inline Surface* AsSurface(IDirect3DSurface9* s) { return static_cast<Surface*>(s); }

}  // namespace d3d9
}  // namespace qf
