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
    static const char* Name() {
        return "CBufferManager<struct IDirect3DIndexBuffer9 *,enum _D3DFORMAT,1000000,40000>::TBufferInfo::"
               "UpdateManagedBuffers";
    }
};

template <class TBuffer, class TKey, UINT Capacity, UINT Granule>
class CBufferManager;

// One range of a pooled buffer.
template <class TBuffer, class TKey, UINT Capacity, UINT Granule>
class CManagedBuffer {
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

    void Update() {
        if (m_Clean) return;
        if (std::shared_ptr<TBufferInfo> info = m_PoolBuffer.lock()) info->UpdateManagedBuffers();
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
        std::list<std::weak_ptr<Range>> entries;

        TBufferInfo() = default;
        TBufferInfo(const TBufferInfo&) = delete;
        TBufferInfo& operator=(const TBufferInfo&) = delete;
        ~TBufferInfo() {
            // The manager is going away: the bytes are not reported back.
            if (buffer) buffer->Release();
        }

        void DropDeviceBuffer() {
            if (allocatedBytes) Traits::Released(allocatedBytes);
            allocatedBytes = 0;
            if (buffer) {
                buffer->Release();
                buffer = nullptr;
            }
            for (std::weak_ptr<Range>& entry : entries)
                if (std::shared_ptr<Range> range = entry.lock()) {
                    range->m_DeviceBuffer = nullptr;
                    range->m_Clean = false;
                }
        }

        void UpdateManagedBuffers() {
            bool created = false;
            if (allocatedBytes < totalBytes) {
                DropDeviceBuffer();
                const UINT granuleBytes = elementSize * Granule;
                const UINT length = (totalBytes / granuleBytes + 1) * granuleBytes;
                HRESULT hr = Traits::Create(length, usage, key, pool, &buffer);
                if (FAILED(hr) || !buffer) {
                    buffer = nullptr;
                    LogPrint("FAILED to create buffer: %s (%s)\n", Traits::Name(), DXGetErrorStringA(hr));
                    return;
                }
                allocatedBytes = length;
                created = true;
            }
            if (!buffer) return;

            auto start = entries.begin();
            UINT spanStart = 0, spanEnd = totalBytes;
            bool stopAtLastChanged = false;
            auto lastChanged = entries.end();
            if (!created && !(usage & D3DUSAGE_DYNAMIC)) {
                UINT running = 0;
                auto firstChanged = entries.end();
                UINT firstChangedOffset = 0, changedEnd = 0;
                bool walkedAll = true;
                for (auto it = entries.begin(); it != entries.end(); ++it) {
                    std::shared_ptr<Range> range = it->lock();
                    if (!range) {
                        // A released range leaves a hole: pack the whole buffer.
                        start = entries.begin();
                        spanStart = 0;
                        spanEnd = totalBytes;
                        walkedAll = false;
                        break;
                    }
                    if (!range->m_DeviceBuffer) {
                        // A new range: write from the first change on to the
                        // end. Writing starts at that first change, so that the
                        // ranges between it and the new one keep their places.
                        if (firstChanged != entries.end()) {
                            start = firstChanged;
                            spanStart = firstChangedOffset;
                        } else {
                            start = it;
                            spanStart = running;
                        }
                        spanEnd = totalBytes;
                        walkedAll = false;
                        break;
                    }
                    if (!range->m_Clean) {
                        if (firstChanged == entries.end()) {
                            firstChanged = it;
                            firstChangedOffset = running;
                        }
                        lastChanged = it;
                        changedEnd = running + range->GetSize();
                    }
                    running += range->GetSize();
                }
                if (walkedAll) {
                    if (firstChanged == entries.end()) return;  // everything is clean
                    start = firstChanged;
                    spanStart = firstChangedOffset;
                    spanEnd = changedEnd;
                    stopAtLastChanged = true;
                }
            }

            if (spanEnd > allocatedBytes || spanStart > spanEnd)
                return;  // cannot happen while total bytes fit the buffer
            void* locked = nullptr;
            const DWORD flags = (usage & D3DUSAGE_DYNAMIC) ? D3DLOCK_DISCARD : 0;
            if (FAILED(buffer->Lock(spanStart, spanEnd - spanStart, &locked, flags)) || !locked) return;
            BYTE* bytes = static_cast<BYTE*>(locked);
            const UINT spanLength = spanEnd - spanStart;
            UINT position = 0;
            bool unlinked = false;
            for (auto it = start; it != entries.end();) {
                std::shared_ptr<Range> range = it->lock();
                if (!range) {
                    it = entries.erase(it);
                    unlinked = true;
                    continue;
                }
                const UINT size = range->GetSize();
                if (position + size > spanLength) break;
                range->m_Offset = spanStart + position;
                range->m_DeviceBuffer = buffer;
                if (size) std::memcpy(bytes + position, range->m_Data.data(), size);
                range->m_Clean = true;
                position += size;
                if (stopAtLastChanged && it == lastChanged) break;
                ++it;
            }
            buffer->Unlock();
            if (unlinked) {
                totalBytes = 0;
                elementTotal = 0;
                for (std::weak_ptr<Range>& entry : entries)
                    if (std::shared_ptr<Range> range = entry.lock()) {
                        totalBytes += range->GetSize();
                        elementTotal += range->GetCount();
                    }
            }
        }
    };

    static CBufferManager* GetInstance() {
        if (!s_Instance) s_Instance = new CBufferManager();
        return s_Instance;
    }
    static CBufferManager* PeekInstance() { return s_Instance; }
    static void DestroyInstance() {
        delete s_Instance;
        s_Instance = nullptr;
    }

    ~CBufferManager() override {
        if (s_Instance == this) s_Instance = nullptr;
    }

    std::shared_ptr<Range> CreateBuffer(UINT size, TKey key, DWORD usage, D3DPOOL pool, bool exclusive,
                                        const char* tag) {
        // Without stream offsets a range cannot sit behind another in one
        // buffer, so every range gets a buffer of its own.
        const D3DCAPS9* caps = CRenderStateManager::GetInstance()->GetCaps();
        if (!(caps->DevCaps2 & D3DDEVCAPS2_STREAMOFFSET)) exclusive = true;
        std::shared_ptr<Range> range = std::make_shared<Range>(size, key, usage, pool, exclusive, tag);
        AddManagedBuffer(range);
        return range;
    }

    void AddManagedBuffer(const std::shared_ptr<Range>& range) {
        if (!range->m_Exclusive) {
            for (std::shared_ptr<TBufferInfo>& info : m_Buffers) {
                if (info->key != range->m_Key || info->usage != range->m_Usage || info->pool != range->m_Pool)
                    continue;
                if (static_cast<unsigned long long>(info->elementTotal) + range->m_ElementCount > Capacity)
                    continue;
                info->totalBytes += range->GetSize();
                info->elementTotal += range->m_ElementCount;
                info->entries.push_back(range);
                range->m_PoolBuffer = info;
                return;
            }
        }
        std::shared_ptr<TBufferInfo> info = std::make_shared<TBufferInfo>();
        info->totalBytes = range->GetSize();
        info->usage = range->m_Usage;
        info->pool = range->m_Pool;
        info->key = range->m_Key;
        info->elementSize = range->m_ElementSize;
        info->elementTotal = range->m_ElementCount;
        info->entries.push_back(range);
        m_Buffers.push_back(info);
        range->m_PoolBuffer = info;
    }

    void InvalidateDeviceObjects() override {
        for (std::shared_ptr<TBufferInfo>& info : m_Buffers) info->DropDeviceBuffer();
    }

    const std::vector<std::shared_ptr<TBufferInfo>>& GetPoolBuffers() const { return m_Buffers; }

private:
    CBufferManager() = default;

    std::vector<std::shared_ptr<TBufferInfo>> m_Buffers;
    static CBufferManager* s_Instance;
};

template <class TBuffer, class TKey, UINT Capacity, UINT Granule>
CBufferManager<TBuffer, TKey, Capacity, Granule>*
    CBufferManager<TBuffer, TKey, Capacity, Granule>::s_Instance = nullptr;

typedef CBufferManager<IDirect3DVertexBuffer9, DWORD, 4294967295u, 5000> CVertexBufferManager;
typedef CBufferManager<IDirect3DIndexBuffer9, D3DFORMAT, 1000000, 40000> CIndexBufferManager;
typedef CVertexBufferManager::Range CManagedVertexBuffer;
typedef CIndexBufferManager::Range CManagedIndexBuffer;
typedef std::shared_ptr<CManagedVertexBuffer> CManagedVertexBufferPtr;
typedef std::shared_ptr<CManagedIndexBuffer> CManagedIndexBufferPtr;
