// Pools of vertex and index ranges in a few large Direct3D buffers. Every range
// keeps a system-memory copy of its bytes, so a pool buffer can grow, squeeze
// out released ranges and be rebuilt after a device reset without asking its
// users for data. Users hold ranges by shared pointer; the pools refer to them
// weakly, so dropping the last pointer releases a range.
#pragma once

#include <d3d9.h>
#include <dxerr.h>

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Engine/CDeviceObject.h"
#include "Engine/CRenderStateManager.h"
#include "Engine/ExitSteps.h"
#include "Engine/Log.h"

// Bytes of one vertex of a flexible vertex format.
UINT GetFVFVertexSize(DWORD fvf);

template <class TBuffer, class TKey>
struct TBufferTraits;

template <>
struct TBufferTraits<IDirect3DVertexBuffer9, DWORD> {
    static UINT ElementSize(DWORD fvf) { return GetFVFVertexSize(fvf); }
    static HRESULT Create(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** out) {
        return CRenderStateManager::GetInstance()->CreateVertexBuffer(length, usage, fvf, pool, out);
    }
    static void Released(UINT length) { CRenderStateManager::OnVertexBufferReleased(length); }
    static const int kExitStep = EXIT_STEP_VERTEX_BUFFER_POOL;
    static const char* ExitName() { return "vertex buffer pool"; }
    static const char* Name() {
        return "CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned long,4294967295,5000>::TBufferInfo::"
               "UpdateManagedBuffers";
    }
};

template <>
struct TBufferTraits<IDirect3DIndexBuffer9, D3DFORMAT> {
    static UINT ElementSize(D3DFORMAT format) { return format == D3DFMT_INDEX16 ? 2 : 4; }
    static HRESULT Create(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DIndexBuffer9** out) {
        return CRenderStateManager::GetInstance()->CreateIndexBuffer(length, usage, format, pool, out);
    }
    static void Released(UINT length) { CRenderStateManager::OnIndexBufferReleased(length); }
    static const int kExitStep = EXIT_STEP_INDEX_BUFFER_POOL;
    static const char* ExitName() { return "index buffer pool"; }
    static const char* Name() {
        return "CBufferManager<struct IDirect3DIndexBuffer9 *,enum _D3DFORMAT,1000000,40000>::TBufferInfo::"
               "UpdateManagedBuffers";
    }
};

template <class TBuffer, class TKey, UINT Capacity, UINT Granule>
class CBufferManager;

// One range of a pooled buffer.
template <class TBuffer, class TKey, UINT Capacity, UINT Granule>
class CManagedBuffer : public std::enable_shared_from_this<CManagedBuffer<TBuffer, TKey, Capacity, Granule>> {
public:
    typedef CBufferManager<TBuffer, TKey, Capacity, Granule> Manager;
    typedef typename Manager::TBufferInfo TBufferInfo;

    CManagedBuffer(UINT size, TKey key, DWORD usage, D3DPOOL pool, bool exclusive, const char* tag)
        : m_Data(size, 0),
          m_Exclusive(exclusive),
          m_Key(key),
          m_Usage(usage),
          m_Pool(pool),
          m_ElementSize(TBufferTraits<TBuffer, TKey>::ElementSize(key)),
          m_ElementCount(m_ElementSize ? size / m_ElementSize : 0),
          m_Tag(tag ? tag : "") {}
    CManagedBuffer(const CManagedBuffer&) = delete;
    CManagedBuffer& operator=(const CManagedBuffer&) = delete;

    // The system-memory copy; with modify set the next update uploads it.
    void* GetData(bool modify) {
        if (m_Data.empty()) return nullptr;
        if (modify) m_Clean = false;
        return m_Data.data();
    }

    // Uploads what changed. A range whose pool was destroyed (the pools go
    // at exit and between tests, ranges held in statics outlive them) joins
    // the current pool again instead of keeping the dead pool's buffer.
    void Update() {
        std::shared_ptr<TBufferInfo> info = m_PoolBuffer.lock();
        if (!info) {
            m_DeviceBuffer = nullptr;
            m_Offset = 0;
            m_Clean = false;
            Manager::GetInstance()->AddManagedBuffer(this->shared_from_this());
            info = m_PoolBuffer.lock();
        }
        if (!m_Clean && info) info->UpdateManagedBuffers();
    }

    TBuffer* GetBuffer() {
        Update();
        return m_DeviceBuffer;
    }
    UINT GetOffset() {
        Update();
        return m_Offset;
    }
    UINT GetStartIndex() {
        Update();
        return m_ElementSize ? m_Offset / m_ElementSize : 0;
    }

    UINT GetSize() const { return static_cast<UINT>(m_Data.size()); }
    UINT GetCount() const { return m_ElementCount; }
    UINT GetStride() const { return m_ElementSize; }
    TKey GetFormat() const { return m_Key; }
    DWORD GetUsage() const { return m_Usage; }
    D3DPOOL GetPool() const { return m_Pool; }
    bool IsExclusive() const { return m_Exclusive; }
    bool IsClean() const { return m_Clean; }
    const std::string& GetTag() const { return m_Tag; }

private:
    friend class CBufferManager<TBuffer, TKey, Capacity, Granule>;

    std::vector<BYTE> m_Data;
    std::weak_ptr<TBufferInfo> m_PoolBuffer;
    TBuffer* m_DeviceBuffer = nullptr;
    UINT m_Offset = 0;
    bool m_Clean = false;
    bool m_Exclusive;
    TKey m_Key;
    DWORD m_Usage;
    D3DPOOL m_Pool;
    UINT m_ElementSize;
    UINT m_ElementCount;
    std::string m_Tag;
};

template <class TBuffer, class TKey, UINT Capacity, UINT Granule>
class CBufferManager : public CDeviceObject {
public:
    typedef CManagedBuffer<TBuffer, TKey, Capacity, Granule> Range;
    typedef TBufferTraits<TBuffer, TKey> Traits;

    // One pooled device buffer and the ranges placed in it, in buffer order.
    struct TBufferInfo {
        UINT totalBytes = 0;
        UINT allocatedBytes = 0;
        DWORD usage = 0;
        D3DPOOL pool = D3DPOOL_DEFAULT;
        TKey key{};
        TBuffer* buffer = nullptr;
        UINT elementSize = 0;
        UINT elementTotal = 0;
        // Made for one exclusive range: no other range joins it.
        bool exclusive = false;
        std::list<std::weak_ptr<Range>> entries;

        TBufferInfo() = default;
        TBufferInfo(const TBufferInfo&) = delete;
        TBufferInfo& operator=(const TBufferInfo&) = delete;
        // The manager is going away: the bytes are not reported back.
        ~TBufferInfo();

        // Lets go of the device buffer; every range uploads again on its next use.
        void DropDeviceBuffer();
        // Makes the device buffer when the ranges outgrew it and uploads what
        // changed: the changed span when only data changed, everything from a
        // new range on, and the whole buffer, squeezed, when a range was released.
        void UpdateManagedBuffers();
    };

    // The pool, made on first use; it registers its own exit step.
    static CBufferManager* GetInstance();
    static CBufferManager* PeekInstance() { return s_Instance; }
    static void DestroyInstance();

    ~CBufferManager() override;

    // Null (with a log line) when the key gives elements of size 0.
    std::shared_ptr<Range> CreateBuffer(UINT size, TKey key, DWORD usage, D3DPOOL pool, bool exclusive,
                                        const char* tag);
    void AddManagedBuffer(const std::shared_ptr<Range>& range);
    void InvalidateDeviceObjects() override;

    const std::vector<std::shared_ptr<TBufferInfo>>& GetPoolBuffers() const { return m_Buffers; }

private:
    CBufferManager() = default;

    std::vector<std::shared_ptr<TBufferInfo>> m_Buffers;
    static CBufferManager* s_Instance;
};

// Both pools are instantiated once, in BufferManager.cpp.
extern template class CBufferManager<IDirect3DVertexBuffer9, DWORD, 4294967295u, 5000>;
extern template class CBufferManager<IDirect3DIndexBuffer9, D3DFORMAT, 1000000, 40000>;

typedef CBufferManager<IDirect3DVertexBuffer9, DWORD, 4294967295u, 5000> CVertexBufferManager;
typedef CBufferManager<IDirect3DIndexBuffer9, D3DFORMAT, 1000000, 40000> CIndexBufferManager;
typedef CVertexBufferManager::Range CManagedVertexBuffer;
typedef CIndexBufferManager::Range CManagedIndexBuffer;
typedef std::shared_ptr<CManagedVertexBuffer> CManagedVertexBufferPtr;
typedef std::shared_ptr<CManagedIndexBuffer> CManagedIndexBufferPtr;
