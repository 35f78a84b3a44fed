// Reference counting and interface queries shared by the layer's objects.
#pragma once

#include <d3d9.h>

#include <atomic>
#include <cstdio>

namespace qf {
namespace d3d9 {

// One log line per failure, as the rest of the layer reports errors.
void LogError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

template <class Iface>
class ComObject : public Iface {
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG r = --m_refs;
        if (r == 0)
            OnFinalRelease();
        return r;
    }
    HRESULT QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (riid == IID_IUnknown || Implements(riid)) {
            *out = static_cast<Iface*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }

protected:
    virtual bool Implements(REFIID riid) const = 0;
    virtual void OnFinalRelease() { delete this; }
    std::atomic<ULONG> m_refs{1};
};

template <class T>
inline void SafeAddRef(T* p)
{
    if (p)
        p->AddRef();
}
template <class T>
inline void SafeRelease(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}
// Replaces a held reference (AddRef the new one before releasing the old).
template <class T>
inline void Assign(T*& slot, T* value)
{
    SafeAddRef(value);
    T* old = slot;
    slot = value;
    SafeRelease(old);
}

}  // namespace d3d9
}  // namespace qf
