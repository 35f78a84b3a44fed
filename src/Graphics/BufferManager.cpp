/*
 * Packs many vertex or index ranges into shared Direct3D buffers grouped by key, usage and pool.
 * CreateBuffer builds a Range, and AddManagedBuffer appends it to the first compatible,
 * non-exclusive pool buffer with room under Capacity elements, or starts a new one.
 * UpdateManagedBuffers creates or grows the device buffer once its contents no longer fit, then
 * copies the ranges that need writing and records each one's offset and device buffer.
 * InvalidateDeviceObjects releases every device buffer and marks all live ranges unclean, so the
 * next update rebuilds them. The singleton is created on first use and deleted by a registered
 * exit step.
 */
#include "Engine/CBufferManager.h"

#include <dxerr.h>

#include <cstring>

// Each template instantiation has its own instance pointer.
template <class TBuffer, class TKey, UINT Capacity, UINT Granule>
CBufferManager<TBuffer, TKey, Capacity, Granule>* CBufferManager<TBuffer, TKey, Capacity, Granule>::s_Instance =
    nullptr;

template <class TBuffer, class TKey, UINT Capacity, UINT Granule>
CBufferManager<TBuffer, TKey, Capacity, Granule>::TBufferInfo::~TBufferInfo()
{
    if (buffer)
        buffer->Release();
}

template <class TBuffer, class TKey, UINT Capacity, UINT Granule>
void CBufferManager<TBuffer, TKey, Capacity, Granule>::TBufferInfo::DropDeviceBuffer()
{
    // Reports the freed byte count before forgetting it.
    if (allocatedBytes)
        Traits::Released(allocatedBytes);
    allocatedBytes = 0;
    if (buffer) {
        buffer->Release();
        buffer = nullptr;
    }
    // Live ranges lose their device buffer and become unclean, so the next update rewrites them.
    // Expired entries are left for the update to erase.
    for (std::weak_ptr<Range>& entry : entries)
        if (std::shared_ptr<Range> range = entry.lock()) {
            range->m_DeviceBuffer = nullptr;
            range->m_Clean = false;
        }
}

template <class TBuffer, class TKey, UINT Capacity, UINT Granule>
void CBufferManager<TBuffer, TKey, Capacity, Granule>::TBufferInfo::UpdateManagedBuffers()
{
    bool created = false;
    // Growth rounds totalBytes up to whole granules and always adds at least one. With 32-byte
    // elements and Granule 5000 (160000 bytes), totals of both 160000 and 200000 get 320000 bytes.
    if (allocatedBytes < totalBytes) {
        DropDeviceBuffer();
        const UINT granuleBytes = elementSize * Granule;
        const UINT length = (totalBytes / granuleBytes + 1) * granuleBytes;
        HRESULT hr = Traits::Create(length, usage, key, pool, &buffer);
        // On failure nothing is allocated and the ranges stay unclean, so a later call tries
        // again.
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
    // A new or dynamic buffer is written in full from the first entry. A static one is walked to
    // find the smallest span that needs writing.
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
            // Nothing changed, so no lock is taken.
            if (firstChanged == entries.end()) return;  // everything is clean
            start = firstChanged;
            spanStart = firstChangedOffset;
            spanEnd = changedEnd;
            // Clean ranges between the first and last changed ones are rewritten at their same
            // offsets. Stopping at the last changed range leaves those after it untouched.
            stopAtLastChanged = true;
        }
    }

    if (spanEnd > allocatedBytes || spanStart > spanEnd)
        return;  // cannot happen while total bytes fit the buffer
    void* locked = nullptr;
    // DISCARD may drop the buffer's whole previous contents, which is why dynamic buffers are
    // always rewritten from the start.
    const DWORD flags = (usage & D3DUSAGE_DYNAMIC) ? D3DLOCK_DISCARD : 0;
    // A failed lock returns with the ranges still unclean.
    if (FAILED(buffer->Lock(spanStart, spanEnd - spanStart, &locked, flags)) || !locked) return;
    BYTE* bytes = static_cast<BYTE*>(locked);
    const UINT spanLength = spanEnd - spanStart;
    UINT position = 0;
    bool unlinked = false;
    for (auto it = start; it != entries.end();) {
        std::shared_ptr<Range> range = it->lock();
        if (!range) {
            // Erasing an expired entry moves the later ranges down, and their new offsets are
            // recorded below.
            it = entries.erase(it);
            unlinked = true;
            continue;
        }
        const UINT size = range->GetSize();
        // Copying stops at the first range that would run past the locked span.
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
    // The totals still counted the erased ranges, so they are recomputed.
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

template <class TBuffer, class TKey, UINT Capacity, UINT Granule>
CBufferManager<TBuffer, TKey, Capacity, Granule>* CBufferManager<TBuffer, TKey, Capacity, Granule>::GetInstance()
{
    if (!s_Instance) {
        s_Instance = new CBufferManager();
        // Registers the step that deletes the instance at exit.
        RegisterExitStep(Traits::kExitStep, [] { DestroyInstance(); }, Traits::ExitName());
    }
    return s_Instance;
}

template <class TBuffer, class TKey, UINT Capacity, UINT Granule>
void CBufferManager<TBuffer, TKey, Capacity, Granule>::DestroyInstance()
{
    DeleteSingleton(s_Instance);
}

template <class TBuffer, class TKey, UINT Capacity, UINT Granule>
CBufferManager<TBuffer, TKey, Capacity, Granule>::~CBufferManager()
{
    // Clears the pointer only when it refers to this object.
    if (s_Instance == this)
        s_Instance = nullptr;
}

template <class TBuffer, class TKey, UINT Capacity, UINT Granule>
std::shared_ptr<typename CBufferManager<TBuffer, TKey, Capacity, Granule>::Range>
CBufferManager<TBuffer, TKey, Capacity, Granule>::CreateBuffer(UINT size, TKey key, DWORD usage, D3DPOOL pool,
                                                               bool exclusive, const char* tag)
{
    // Without stream offsets a range cannot sit behind another in one
    // buffer, so every range gets a buffer of its own.
    // A key without element size (vertex format 0 from a scene file) would
    // divide by zero when the pool grows.
    if (TBufferTraits<TBuffer, TKey>::ElementSize(key) == 0) {
        LogPrint("Error: %s buffer \"%s\" of %u bytes has elements of size 0 (key 0x%x); refused\n",
                 TBufferTraits<TBuffer, TKey>::ExitName(), tag ? tag : "", size, static_cast<unsigned>(key));
        return nullptr;
    }
    const D3DCAPS9* caps = CRenderStateManager::GetInstance()->GetCaps();
    if (!(caps->DevCaps2 & D3DDEVCAPS2_STREAMOFFSET))
        exclusive = true;
    // The range is placed at once but written to the device only by UpdateManagedBuffers.
    std::shared_ptr<Range> range = std::make_shared<Range>(size, key, usage, pool, exclusive, tag);
    AddManagedBuffer(range);
    return range;
}

template <class TBuffer, class TKey, UINT Capacity, UINT Granule>
void CBufferManager<TBuffer, TKey, Capacity, Granule>::AddManagedBuffer(const std::shared_ptr<Range>& range)
{
    if (!range->m_Exclusive) {
        for (std::shared_ptr<TBufferInfo>& info : m_Buffers) {
            // A range shares a buffer only with a non-exclusive one of the same key, usage and
            // pool.
            if (info->exclusive || info->key != range->m_Key || info->usage != range->m_Usage || info->pool != range->m_Pool)
                continue;
            // The 64-bit sum cannot overflow, even against the vertex Capacity of 4294967295.
            if (static_cast<unsigned long long>(info->elementTotal) + range->m_ElementCount > Capacity)
                continue;
            info->totalBytes += range->GetSize();
            info->elementTotal += range->m_ElementCount;
            info->entries.push_back(range);
            range->m_PoolBuffer = info;
            return;
        }
    }
    // A new pool entry has no device buffer until the next update creates one.
    std::shared_ptr<TBufferInfo> info = std::make_shared<TBufferInfo>();
    info->totalBytes = range->GetSize();
    info->usage = range->m_Usage;
    info->pool = range->m_Pool;
    info->key = range->m_Key;
    info->elementSize = range->m_ElementSize;
    info->elementTotal = range->m_ElementCount;
    info->exclusive = range->m_Exclusive;
    info->entries.push_back(range);
    m_Buffers.push_back(info);
    range->m_PoolBuffer = info;
}

template <class TBuffer, class TKey, UINT Capacity, UINT Granule>
void CBufferManager<TBuffer, TKey, Capacity, Granule>::InvalidateDeviceObjects()
{
    for (std::shared_ptr<TBufferInfo>& info : m_Buffers)
        info->DropDeviceBuffer();
}

// Vertex buffers use DWORD keys, a capacity of 4294967295 elements and a granule of 5000; index
// buffers use D3DFORMAT keys, 1000000 and 40000.
template class CBufferManager<IDirect3DVertexBuffer9, DWORD, 4294967295u, 5000>;
template class CBufferManager<IDirect3DIndexBuffer9, D3DFORMAT, 1000000, 40000>;
