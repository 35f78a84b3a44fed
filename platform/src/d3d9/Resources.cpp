/*
 * Direct3D 9 resources on top of GL objects. Vertex and index buffers keep a full CPU copy; Lock
 * widens a dirty byte range, and GlBuffer sends that range to GL only when it is asked for the
 * buffer. ImageStore holds per-face, per-level memory and one GL texture, and Texture, CubeTexture
 * and Surface all lock through it: LockRect hands out a pointer into that memory, and UnlockRect
 * uploads the whole level again. Each resource needs Init before use and is registered with the
 * device only after Init succeeds; OnDeviceGone deletes the GL object while the device can still
 * make its context current. Vertex declarations, their validation and the conversion from FVF
 * codes sit at the end.
 */
#include "d3d9/Resources.h"

#include <cstdarg>
#include <cstring>

#include "d3d9/Device.h"

namespace qf {
namespace d3d9 {

// Prints the formatted message to stderr and adds the newline itself, so callers pass format
// strings without one.
void LogError(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// ---------------------------------------------------------------- buffers

template <class I, class D>
Buffer<I, D>::Buffer(Device* dev, UINT length, DWORD use, D3DPOOL p, D3DFORMAT format, DWORD fvf, GLenum target)
    : m_length(length), m_format(format), m_fvf(fvf), m_target(target)
{
    // The device has to be set before Init, which calls device->MakeCurrent for every pool that
    // gets a GL buffer.
    device = dev;
    usage = use;
    pool = p;
}

template <class I, class D>
Buffer<I, D>::~Buffer()
{
    // Deletes the GL buffer while the device is still known, and only then takes the buffer off
    // the device's list.
    OnDeviceGone();
    if (device)
        device->Unregister(this);
}

template <class I, class D>
bool Buffer<I, D>::Init()
{
    // The CPU copy exists for every pool; an allocation failure, for example for a huge length,
    // makes Init return false instead of letting the exception escape.
    try {
        m_data.assign(m_length, 0);
    } catch (...) {
        return false;
    }
    // System-memory and scratch buffers never get a GL name, so m_gl stays 0 and GlBuffer returns
    // 0 for them.
    if (pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH)
        return true;
    if (!device->MakeCurrent())
        return false;
    glGenBuffers(1, &m_gl);
    glBindBuffer(GL_ARRAY_BUFFER, m_gl);
    // The GL store starts from the zeroed CPU copy, so both copies agree before the first Lock.
    glBufferData(GL_ARRAY_BUFFER, m_length, m_data.data(),
                 (usage & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return glGetError() == GL_NO_ERROR;
}

template <class I, class D>
void Buffer<I, D>::OnDeviceGone()
{
    // The device's cached vertex input state may still name this buffer, so it is cleared before
    // the name is deleted and can be handed out again.
    if (m_gl && device && device->MakeCurrent()) {
        device->ForgetVertexInputs();
        glDeleteBuffers(1, &m_gl);
    }
    // m_gl is zeroed even when the context could not be made current, so a second call never
    // deletes the name twice.
    m_gl = 0;
}

template <class I, class D>
HRESULT Buffer<I, D>::GetDevice(IDirect3DDevice9** ppDevice)
{
    // Follows the COM rule: the returned device carries a reference of its own, which the caller
    // releases.
    if (!ppDevice || !device)
        return D3DERR_INVALIDCALL;
    *ppDevice = device;
    device->AddRef();
    return D3D_OK;
}

template <>
D3DRESOURCETYPE VertexBuffer::GetType() { return D3DRTYPE_VERTEXBUFFER; }
template <>
D3DRESOURCETYPE IndexBuffer::GetType() { return D3DRTYPE_INDEXBUFFER; }
template <>
bool VertexBuffer::Implements(REFIID riid) const
{
    return riid == IID_IDirect3DVertexBuffer9 || riid == IID_IDirect3DResource9;
}
template <>
bool IndexBuffer::Implements(REFIID riid) const
{
    return riid == IID_IDirect3DIndexBuffer9 || riid == IID_IDirect3DResource9;
}

template <class I, class D>
HRESULT Buffer<I, D>::Lock(UINT offset, UINT size, void** data, DWORD flags)
{
    if (!data)
        return D3DERR_INVALIDCALL;
    *data = nullptr;
    // Size 0 locks the whole buffer from the offset.
    if (offset > m_length || (size && size > m_length - offset))
        return D3DERR_INVALIDCALL;
    if (size == 0)
        size = m_length - offset;
    // DISCARD gives fresh contents on Direct3D; the old bytes are as good as
    // undefined, so keeping them is a valid answer.
    *data = m_data.data() + offset;
    // Unlock only counts down; no GL work happens at lock time, because the upload waits until
    // GlBuffer.
    ++m_locks;
    // Read-only locks leave the dirty range alone, so reading back costs no upload.
    if (!(flags & D3DLOCK_READONLY)) {
        // An empty range (begin == end) is replaced rather than merged, so its stale begin cannot
        // stretch the range. Example: [0,0) then a lock of 40..60 gives [40,60); a further lock of
        // 10..20 gives [10,60), and bytes 20..40 are sent again unchanged.
        if (m_dirtyEnd == m_dirtyBegin) {
            m_dirtyBegin = offset;
            m_dirtyEnd = offset + size;
        } else {
            m_dirtyBegin = std::min(m_dirtyBegin, offset);
            m_dirtyEnd = std::max(m_dirtyEnd, offset + size);
        }
    }
    return D3D_OK;
}

template <class I, class D>
HRESULT Buffer<I, D>::Unlock()
{
    if (m_locks <= 0)
        return D3DERR_INVALIDCALL;
    --m_locks;
    return D3D_OK;
}

// The caller must have the context current, since this method does not call MakeCurrent. It leaves
// GL_ARRAY_BUFFER bound to m_gl.
template <class I, class D>
GLuint Buffer<I, D>::GlBuffer()
{
    if (m_gl && m_dirtyEnd > m_dirtyBegin) {
        glBindBuffer(GL_ARRAY_BUFFER, m_gl);
        // A fully dirty buffer re-specifies the whole store; otherwise only the range is sent.
        // Example: length 100 and dirty [10,60) gives glBufferSubData at offset 10 with 50 bytes.
        if (m_dirtyBegin == 0 && m_dirtyEnd == m_length)
            glBufferData(GL_ARRAY_BUFFER, m_length, m_data.data(),
                         (usage & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
        else
            glBufferSubData(GL_ARRAY_BUFFER, m_dirtyBegin, m_dirtyEnd - m_dirtyBegin, m_data.data() + m_dirtyBegin);
        m_dirtyBegin = m_dirtyEnd = 0;
    }
    return m_gl;
}

template <class I, class D>
HRESULT Buffer<I, D>::GetDesc(D* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    // Zeroes the fields that are not set below.
    std::memset(desc, 0, sizeof(*desc));
    desc->Format = m_format;
    desc->Type = GetType();
    desc->Usage = usage;
    desc->Pool = pool;
    desc->Size = m_length;
    // Only the vertex description has an FVF field, so the index instantiation skips this at
    // compile time.
    if constexpr (std::is_same<D, D3DVERTEXBUFFER_DESC>::value)
        desc->FVF = m_fvf;
    return D3D_OK;
}

// The member definitions live in this file, so both buffer kinds are instantiated here explicitly.
template class Buffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
template class Buffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

// ---------------------------------------------------------------- images

ImageStore::~ImageStore()
{
    OnDeviceGone();
    if (device)
        device->Unregister(this);
}

// m_mem holds faces * levels byte vectors, indexed face * levels + level; m_locked and m_readOnly
// use the same index.
bool ImageStore::Init(Device* dev, UINT width, UINT height, UINT levels, UINT faces, const FormatInfo* fmt,
                      DWORD use, D3DPOOL p)
{
    device = dev;
    usage = use;
    pool = p;
    m_width = width;
    m_height = height;
    m_levels = levels;
    m_faces = faces;
    m_fmt = fmt;
    m_mem.resize(static_cast<size_t>(faces) * levels);
    m_locked.assign(m_mem.size(), 0);
    m_readOnly.assign(m_mem.size(), 0);
    // A GPU-owned store keeps no CPU copy: its vectors stay empty, and LockRect fills one only for
    // the length of a lock.
    const bool gpu = GpuOwned();
    if (!gpu) {
        try {
            for (UINT f = 0; f < faces; ++f)
                for (UINT l = 0; l < levels; ++l)
                    Memory(f, l).assign(static_cast<size_t>(FormatPitch(*fmt, LevelWidth(l))) *
                                            FormatRows(*fmt, LevelHeight(l)),
                                        0);
        } catch (...) {
            return false;
        }
    }
    if (p == D3DPOOL_SYSTEMMEM || p == D3DPOOL_SCRATCH)
        return true;
    if (!device->MakeCurrent())
        return false;
    // Drains errors left by earlier GL calls, so the check after creation reports only this
    // texture.
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenTextures(1, &m_gl);
    const GLenum target = GlTarget();
    glBindTexture(target, m_gl);
    // Capping the top level at levels - 1 keeps a texture with a short mip chain complete.
    // Example: levels 1 gives max level 0.
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
    // Depth formats get no swizzle; the others take theirs from the format table.
    if (!fmt->depth)
        glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, fmt->swizzle);
    // The GL default min filter samples mipmaps, so a texture whose levels are not yet filled
    // would be incomplete; NEAREST avoids that.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Stops GL from assuming that each row is padded to 4 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    std::vector<uint8_t> zeros;
    for (UINT f = 0; f < faces; ++f) {
        for (UINT l = 0; l < levels; ++l) {
            const GLsizei w = LevelWidth(l), h = LevelHeight(l);
            // Compressed levels are filled from a zero buffer of exactly the level's byte size,
            // reused from one level to the next.
            if (fmt->compressed) {
                const size_t bytes = static_cast<size_t>(FormatPitch(*fmt, w)) * FormatRows(*fmt, h);
                zeros.assign(bytes, 0);
                glCompressedTexImage2D(GlFaceTarget(f), l, fmt->internal, w, h, 0, static_cast<GLsizei>(bytes),
                                       zeros.data());
            } else {
                // Uncompressed levels take the CPU copy; a GPU-owned store passes null and leaves
                // the contents undefined.
                glTexImage2D(GlFaceTarget(f), l, fmt->internal, w, h, 0, fmt->glFormat, fmt->glType,
                             gpu ? nullptr : Memory(f, l).data());
            }
        }
    }
    glBindTexture(target, 0);
    if (glGetError() != GL_NO_ERROR) {
        LogError("d3d9: cannot create a %ux%u texture of format %d", width, height, static_cast<int>(fmt->format));
        return false;
    }
    return true;
}

void ImageStore::OnDeviceGone()
{
    if (m_gl && device && device->MakeCurrent()) {
        glDeleteTextures(1, &m_gl);
        // Runs after the delete so that no cached unit binding keeps naming the dead texture.
        device->ForgetTextureUnits();
    }
    m_gl = 0;
}

// Always sends the whole level, whatever rectangle was locked.
void ImageStore::Upload(UINT face, UINT level)
{
    if (!m_gl || !device || !device->MakeCurrent())
        return;
    std::vector<uint8_t>& mem = Memory(face, level);
    const GLsizei w = LevelWidth(level), h = LevelHeight(level);
    const size_t bytes = static_cast<size_t>(FormatPitch(*m_fmt, w)) * FormatRows(*m_fmt, h);
    // Skips a level whose memory is smaller than the level, for example the empty vector of a
    // GPU-owned store.
    if (mem.size() < bytes)
        return;
    glBindTexture(GlTarget(), m_gl);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Resets any row length other code left behind, so rows are read at the level's width.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (m_fmt->compressed)
        glCompressedTexSubImage2D(GlFaceTarget(face), level, 0, 0, w, h, m_fmt->internal,
                                  static_cast<GLsizei>(bytes), mem.data());
    else
        glTexSubImage2D(GlFaceTarget(face), level, 0, 0, w, h, m_fmt->glFormat, m_fmt->glType, mem.data());
    glBindTexture(GlTarget(), 0);
}

// Reads a level back by attaching it to the device's read framebuffer; compressed levels cannot be
// read back this way, so it refuses them.
bool ImageStore::Download(UINT face, UINT level)
{
    if (!m_gl || !device || !device->MakeCurrent() || m_fmt->compressed)
        return false;
    const UINT w = LevelWidth(level), h = LevelHeight(level);
    std::vector<uint8_t>& mem = Memory(face, level);
    // The size is pitch times height in pixels; compressed formats never get this far.
    mem.resize(static_cast<size_t>(FormatPitch(*m_fmt, w)) * h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, device->ReadFbo());
    // Combined depth-stencil formats attach at the depth-stencil point, other depth formats at the
    // depth point, and colour formats at colour 0.
    const GLenum attach = m_fmt->depth ? (m_fmt->glFormat == GL_DEPTH_STENCIL ? GL_DEPTH_STENCIL_ATTACHMENT
                                                                               : GL_DEPTH_ATTACHMENT)
                                       : GL_COLOR_ATTACHMENT0;
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, attach, GlFaceTarget(face), m_gl, level);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, m_fmt->glFormat, m_fmt->glType, mem.data());
    // Detaches the texture so the read framebuffer holds no reference to it; the binding of
    // ReadFbo itself stays in place.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, attach, GlFaceTarget(face), 0, 0);
    return glGetError() == GL_NO_ERROR;
}

void ImageStore::GenerateMips()
{
    // One level, or a compressed format, has nothing to generate.
    if (!m_gl || m_levels <= 1 || m_fmt->compressed || !device || !device->MakeCurrent())
        return;
    glBindTexture(GlTarget(), m_gl);
    glGenerateMipmap(GlTarget());
    glBindTexture(GlTarget(), 0);
}

HRESULT ImageStore::LockRect(UINT face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    if (!locked || face >= m_faces || level >= m_levels)
        return D3DERR_INVALIDCALL;
    const size_t i = static_cast<size_t>(face) * m_levels + level;
    // Each face and level takes one lock at a time; a second lock before the unlock fails.
    if (m_locked[i])
        return D3DERR_INVALIDCALL;
    const UINT w = LevelWidth(level), h = LevelHeight(level);
    UINT x = 0, y = 0;
    if (rect) {
        // The rectangle must lie inside the level and be non-empty. Example: at width 64,
        // {0,0,64,32} passes, and {10,0,10,5} fails because left == right.
        if (rect->left < 0 || rect->top < 0 || rect->right > static_cast<LONG>(w) ||
            rect->bottom > static_cast<LONG>(h) || rect->left >= rect->right || rect->top >= rect->bottom)
            return D3DERR_INVALIDCALL;
        x = static_cast<UINT>(rect->left);
        y = static_cast<UINT>(rect->top);
        // Compressed levels lock whole 4x4 blocks.
        if (m_fmt->compressed && ((x & 3) || (y & 3)))
            return D3DERR_INVALIDCALL;
    }
    // A GPU-owned level is read back into fresh memory for the length of the lock; depth levels
    // cannot be locked.
    if (GpuOwned()) {
        if (m_fmt->depth || !Download(face, level))
            return D3DERR_INVALIDCALL;
    }
    std::vector<uint8_t>& mem = Memory(face, level);
    const UINT pitch = FormatPitch(*m_fmt, w);
    // For compressed formats m_fmt->bytes counts one 4-wide block, so rows and columns are counted
    // in blocks. Uncompressed example: 4 bytes per pixel, pitch 256, left 8, top 2 gives 2 * 256 +
    // 32 = 544 bytes in.
    const UINT row = m_fmt->compressed ? y / 4 : y;
    const UINT col = m_fmt->compressed ? (x / 4) * m_fmt->bytes : x * m_fmt->bytes;
    locked->Pitch = static_cast<INT>(pitch);
    locked->pBits = mem.data() + static_cast<size_t>(row) * pitch + col;
    m_locked[i] = 1;
    m_readOnly[i] = (flags & D3DLOCK_READONLY) ? 1 : 0;
    return D3D_OK;
}

HRESULT ImageStore::UnlockRect(UINT face, UINT level)
{
    if (face >= m_faces || level >= m_levels)
        return D3DERR_INVALIDCALL;
    const size_t i = static_cast<size_t>(face) * m_levels + level;
    if (!m_locked[i])
        return D3DERR_INVALIDCALL;
    m_locked[i] = 0;
    // Only a write lock on a store with a GL texture uploads; level 0 of an auto-mipmapped texture
    // then regenerates the levels below it.
    if (!m_readOnly[i] && m_gl) {
        Upload(face, level);
        if (level == 0 && (usage & D3DUSAGE_AUTOGENMIPMAP))
            GenerateMips();
    }
    if (GpuOwned())
        std::vector<uint8_t>().swap(Memory(face, level));
    return D3D_OK;
}

// ---------------------------------------------------------------- textures

template <class I>
TextureImpl<I>::~TextureImpl()
{
    // The surfaces were allocated in Init and counted through this texture, so they are deleted
    // with it and never on their own.
    for (Surface* s : m_surfaces)
        delete s;
}

template <class I>
bool TextureImpl<I>::Init(UINT width, UINT height, UINT levels, UINT faces, const FormatInfo* fmt, DWORD usage,
                          D3DPOOL pool)
{
    if (!m_store.Init(m_device, width, height, levels, faces, fmt, usage, pool))
        return false;
    // Registered only after Init succeeded, so the device never tracks a store without storage.
    m_device->Register(&m_store);
    for (UINT f = 0; f < faces; ++f)
        for (UINT l = 0; l < levels; ++l)
            m_surfaces.push_back(new Surface(this, &m_store, f, l));
    return true;
}

template <class I>
HRESULT TextureImpl<I>::GetDevice(IDirect3DDevice9** ppDevice)
{
    if (!ppDevice || !m_store.device)
        return D3DERR_INVALIDCALL;
    *ppDevice = m_store.device;
    m_store.device->AddRef();
    return D3D_OK;
}

template <class I>
DWORD TextureImpl<I>::SetLOD(DWORD lodNew)
{
    DWORD old = m_store.lod;
    if (m_store.pool == D3DPOOL_MANAGED) {
        // Only the managed pool keeps an LOD, clamped to the last level. Example: 5 levels and
        // lodNew 9 give 4; other pools keep 0 and get 0 back.
        m_store.lod = std::min<DWORD>(lodNew, m_store.Levels() - 1);
        // The device is told only when the value really changes.
        if (m_store.lod != old && m_store.device) m_store.device->TextureLodChanged();
    }
    return old;
}

template <class I>
DWORD TextureImpl<I>::GetLevelCount()
{
    // Automatically generated levels are not visible to the application.
    return (m_store.usage & D3DUSAGE_AUTOGENMIPMAP) ? 1 : m_store.Levels();
}

template <class I>
HRESULT TextureImpl<I>::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter)
{
    // NONE is refused; any other filter is stored as given.
    if (filter == D3DTEXF_NONE)
        return D3DERR_INVALIDCALL;
    m_store.autoGenFilter = filter;
    return D3D_OK;
}

template <class I>
void TextureImpl<I>::GenerateMipSubLevels()
{
    if (m_store.usage & D3DUSAGE_AUTOGENMIPMAP)
        m_store.GenerateMips();
}

template <class I>
Surface* TextureImpl<I>::SurfaceAt(UINT face, UINT level)
{
    if (face >= m_store.Faces() || level >= m_store.Levels())
        return nullptr;
    // Example: 4 levels, face 2, level 1 gives index 2 * 4 + 1 = 9.
    return m_surfaces[face * m_store.Levels() + level];
}

template <class I>
HRESULT TextureImpl<I>::LevelDesc(UINT level, D3DSURFACE_DESC* desc)
{
    Surface* s = SurfaceAt(0, level);
    // Checked against the visible count, so an auto-mipmapped texture describes only level 0.
    if (!s || !desc || level >= GetLevelCount())
        return D3DERR_INVALIDCALL;
    return s->GetDesc(desc);
}

template <>
D3DRESOURCETYPE TextureImpl<IDirect3DTexture9>::GetType() { return D3DRTYPE_TEXTURE; }
template <>
D3DRESOURCETYPE TextureImpl<IDirect3DCubeTexture9>::GetType() { return D3DRTYPE_CUBETEXTURE; }
template <>
bool TextureImpl<IDirect3DTexture9>::Implements(REFIID riid) const
{
    return riid == IID_IDirect3DTexture9 || riid == IID_IDirect3DBaseTexture9 || riid == IID_IDirect3DResource9;
}
template <>
bool TextureImpl<IDirect3DCubeTexture9>::Implements(REFIID riid) const
{
    return riid == IID_IDirect3DCubeTexture9 || riid == IID_IDirect3DBaseTexture9 || riid == IID_IDirect3DResource9;
}

template class TextureImpl<IDirect3DTexture9>;
template class TextureImpl<IDirect3DCubeTexture9>;

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    // Writes null on failure as well. AddRef on the surface goes to the texture, which owns it.
    Surface* s = level < GetLevelCount() ? SurfaceAt(0, level) : nullptr;
    *surface = s;
    if (!s)
        return D3DERR_INVALIDCALL;
    s->AddRef();
    return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    return m_store.LockRect(0, level, locked, rect, flags);
}

HRESULT Texture::UnlockRect(UINT level) { return m_store.UnlockRect(0, level); }

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    Surface* s = level < GetLevelCount() ? SurfaceAt(static_cast<UINT>(face), level) : nullptr;
    *surface = s;
    if (!s)
        return D3DERR_INVALIDCALL;
    s->AddRef();
    return D3D_OK;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                              DWORD flags)
{
    return m_store.LockRect(static_cast<UINT>(face), level, locked, rect, flags);
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level)
{
    return m_store.UnlockRect(static_cast<UINT>(face), level);
}

// ---------------------------------------------------------------- surfaces

Surface::Surface(Device* dev) : m_own(new ImageStore())
{
    m_store = m_own.get();
    m_store->device = dev;
}

// A contained surface uses the container's store, and its counts go to the container.
Surface::Surface(IUnknown* container, ImageStore* store, UINT face, UINT level)
    : m_container(container), m_store(store), m_face(face), m_level(level)
{
}

Surface::~Surface() = default;

// Only for surfaces built with their own store: a single face and level.
bool Surface::InitStandalone(UINT width, UINT height, const FormatInfo* fmt, DWORD usage, D3DPOOL pool,
                             D3DMULTISAMPLE_TYPE ms)
{
    Device* dev = m_store->device;
    m_ms = ms;
    if (!m_store->Init(dev, width, height, 1, 1, fmt, usage, pool))
        return false;
    dev->Register(m_store);
    return true;
}

// Forwarding keeps the whole texture alive for as long as any of its surfaces is held.
ULONG Surface::AddRef()
{
    if (m_container)
        return m_container->AddRef();
    return ComObject::AddRef();
}

ULONG Surface::Release()
{
    if (m_container)
        return m_container->Release();
    return ComObject::Release();
}

// Bind references follow the same rule as COM references: they go to the container when there is
// one.
void Surface::BindAddRef()
{
    if (m_container)
        d3d9::BindAddRef(m_container);
    else
        ComObject::BindAddRef();
}

void Surface::BindRelease()
{
    if (m_container)
        d3d9::BindRelease(m_container);
    else
        ComObject::BindRelease();
}

void Surface::OnFinalRelease()
{
    // Implicit surfaces die with their owner (device or swap chain).
    if (!m_implicit)
        delete this;
}

bool Surface::Implements(REFIID riid) const { return riid == IID_IDirect3DSurface9 || riid == IID_IDirect3DResource9; }

HRESULT Surface::GetDevice(IDirect3DDevice9** ppDevice)
{
    if (!ppDevice || !m_store->device)
        return D3DERR_INVALIDCALL;
    *ppDevice = m_store->device;
    m_store->device->AddRef();
    return D3D_OK;
}

// A surface without a container reports the device as its container.
HRESULT Surface::GetContainer(REFIID riid, void** container)
{
    if (!container)
        return D3DERR_INVALIDCALL;
    if (m_container)
        return m_container->QueryInterface(riid, container);
    if (m_store->device)
        return m_store->device->QueryInterface(riid, container);
    *container = nullptr;
    return E_NOINTERFACE;
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    desc->Format = m_store->Format()->format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = m_store->usage;
    desc->Pool = m_store->pool;
    desc->MultiSampleType = m_ms;
    // Multisample quality is always reported as 0.
    desc->MultiSampleQuality = 0;
    desc->Width = Width();
    desc->Height = Height();
    return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    return m_store->LockRect(m_face, m_level, locked, rect, flags);
}

HRESULT Surface::UnlockRect() { return m_store->UnlockRect(m_face, m_level); }

// ---------------------------------------------------------------- declarations

VertexDeclaration::VertexDeclaration(Device* dev, const D3DVERTEXELEMENT9* elements, UINT count, DWORD fvf)
    : device(dev), m_elements(elements, elements + count), m_fvf(fvf)
{
}

bool VertexDeclaration::Implements(REFIID riid) const { return riid == IID_IDirect3DVertexDeclaration9; }

HRESULT VertexDeclaration::GetDevice(IDirect3DDevice9** ppDevice)
{
    if (!ppDevice || !device)
        return D3DERR_INVALIDCALL;
    *ppDevice = device;
    device->AddRef();
    return D3D_OK;
}

HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count)
{
    if (!count)
        return D3DERR_INVALIDCALL;
    // n counts the terminator as well. A null array returns only the count, so callers can size
    // their array first.
    const UINT n = static_cast<UINT>(m_elements.size()) + 1;
    if (elements) {
        std::copy(m_elements.begin(), m_elements.end(), elements);
        elements[n - 1] = D3DVERTEXELEMENT9 D3DDECL_END();
    }
    *count = n;
    return D3D_OK;
}

bool VertexDeclaration::HasPositionT() const { return Find(D3DDECLUSAGE_POSITIONT, 0) != nullptr; }

// Returns the first element with that usage and index; ValidateDeclaration refuses duplicates.
const D3DVERTEXELEMENT9* VertexDeclaration::Find(BYTE usage, BYTE index) const
{
    for (const auto& e : m_elements)
        if (e.Usage == usage && e.UsageIndex == index)
            return &e;
    return nullptr;
}

// Returns the number of elements before the end marker, or -1. Example: two elements followed by
// D3DDECL_END give 2.
int ValidateDeclaration(const D3DVERTEXELEMENT9* elements)
{
    if (!elements)
        return -1;
    // Allows MAXD3DDECLLENGTH elements plus the end marker; no marker in that span gives -1.
    for (int i = 0; i < MAXD3DDECLLENGTH + 1; ++i) {
        const D3DVERTEXELEMENT9& e = elements[i];
        if (e.Stream == 0xFF)
            return e.Type == D3DDECLTYPE_UNUSED ? i : -1;
        // Offsets must be multiples of 4, and each usage and index pair may appear only once.
        if (e.Stream >= kMaxStreams || e.Type >= D3DDECLTYPE_UNUSED || e.Usage > MAXD3DDECLUSAGE ||
            e.UsageIndex > MAXD3DDECLUSAGEINDEX || (e.Offset & 3))
            return -1;
        for (int j = 0; j < i; ++j)
            if (elements[j].Usage == e.Usage && elements[j].UsageIndex == e.UsageIndex)
                return -1;
    }
    return -1;
}

// Packs every element into stream 0 in FVF order, each offset following the size of the element
// before it.
bool FvfToDeclaration(DWORD fvf, std::vector<D3DVERTEXELEMENT9>& out)
{
    out.clear();
    WORD offset = 0;
    auto add = [&](BYTE type, BYTE usage, BYTE index, WORD size) {
        out.push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
        offset = static_cast<WORD>(offset + size);
    };
    const DWORD pos = fvf & D3DFVF_POSITION_MASK;
    int weights = 0;
    switch (pos) {
    case 0: break;
    case D3DFVF_XYZ: add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12); break;
    case D3DFVF_XYZRHW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0, 16); break;
    case D3DFVF_XYZW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0, 16); break;
    case D3DFVF_XYZB1: weights = 1; break;
    case D3DFVF_XYZB2: weights = 2; break;
    case D3DFVF_XYZB3: weights = 3; break;
    case D3DFVF_XYZB4: weights = 4; break;
    case D3DFVF_XYZB5: weights = 5; break;
    default: return false;
    }
    if (weights) {
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
        // A last beta that holds indices takes one weight slot. Example: XYZB3 with
        // LASTBETA_UBYTE4 gives position at 0, a two-float weight at 12, indices at 20 and a next
        // offset of 24.
        const bool lastIndices = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
        const int floats = lastIndices ? weights - 1 : weights;
        if (floats > 0)
            add(static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + std::min(floats, 4) - 1), D3DDECLUSAGE_BLENDWEIGHT, 0,
                static_cast<WORD>(4 * floats));
        if (lastIndices)
            add((fvf & D3DFVF_LASTBETA_D3DCOLOR) ? D3DDECLTYPE_D3DCOLOR : D3DDECLTYPE_UBYTE4,
                D3DDECLUSAGE_BLENDINDICES, 0, 4);
    }
    if (fvf & D3DFVF_NORMAL)
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
    if (fvf & D3DFVF_PSIZE)
        add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0, 4);
    if (fvf & D3DFVF_DIFFUSE)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
    if (fvf & D3DFVF_SPECULAR)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
    // More than eight texture coordinate sets are refused.
    const UINT texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (texCount > 8)
        return false;
    for (UINT i = 0; i < texCount; ++i) {
        // Each set has two format bits starting at bit 16; the value not matched below means two
        // components.
        const DWORD f = (fvf >> (16 + 2 * i)) & 3;
        int comps = f == D3DFVF_TEXTUREFORMAT1 ? 1 : f == D3DFVF_TEXTUREFORMAT3 ? 3 : f == D3DFVF_TEXTUREFORMAT4 ? 4 : 2;
        add(static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + comps - 1), D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(i),
            static_cast<WORD>(4 * comps));
    }
    return true;
}

// Elements are packed, so the vertex size is the last element's offset plus that element's size
// from kSizes, indexed by type. An invalid or empty FVF gives 0.
UINT FvfStride(DWORD fvf)
{
    std::vector<D3DVERTEXELEMENT9> d;
    if (!FvfToDeclaration(fvf, d) || d.empty())
        return 0;
    static const UINT kSizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
    const auto& last = d.back();
    return last.Offset + kSizes[last.Type];
}

template <>
bool VertexShader::Implements(REFIID riid) const { return riid == IID_IDirect3DVertexShader9; }
template <>
bool PixelShader::Implements(REFIID riid) const { return riid == IID_IDirect3DPixelShader9; }
template <class I>
HRESULT ShaderObject<I>::GetDevice(IDirect3DDevice9** ppDevice)
{
    if (!ppDevice || !device)
        return D3DERR_INVALIDCALL;
    *ppDevice = device;
    device->AddRef();
    return D3D_OK;
}
template class ShaderObject<IDirect3DVertexShader9>;
template class ShaderObject<IDirect3DPixelShader9>;

}  // namespace d3d9
}  // namespace qf
