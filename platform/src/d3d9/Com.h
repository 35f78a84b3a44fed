// Reference counting and interface queries shared by the layer's objects.
#pragma once

#include <d3d9.h>

#include <atomic>
#include <cstdio>

namespace qf {
namespace d3d9 {

// One log line per failure, as the rest of the layer reports errors.
void LogError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Internal references: what the device binds (textures, streams, targets,
// shaders) is kept alive by a count of its own. Only references the
// application holds keep the device alive, so a bound object and its device
// never hold each other forever.
class BindCounted {
public:
    virtual void BindAddRef() = 0;
    virtual void BindRelease() = 0;

protected:
    ~BindCounted() = default;
};

template <class Iface>
class ComObject : public Iface, public BindCounted {
public:
    ULONG AddRef() override
    {
        ULONG r = ++m_refs;
        if (r == 1 && m_parent)
            m_parent->AddRef();
        return r;
    }
    ULONG Release() override
    {
        // Objects an owner keeps (implicit surfaces, the implicit swap chain)
        // sit at zero between uses; releasing them again changes nothing.
        ULONG cur = m_refs.load();
        do {
            if (cur == 0)
                return 0;
        } while (!m_refs.compare_exchange_weak(cur, cur - 1));
        if (cur - 1 == 0) {
            IUnknown* parent = m_parent;
            if (m_binds == 0)
                OnFinalRelease();
            // After the object is gone: its destruction may still need the
            // device, and this may be the device's last reference.
            if (parent)
                parent->Release();
        }
        return cur - 1;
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
    void BindAddRef() override { ++m_binds; }
    void BindRelease() override
    {
        if (m_binds == 0)
            return;
        if (--m_binds == 0 && m_refs == 0)
            OnFinalRelease();
    }

    // The object holds its parent (the device, or the swap chain of a back
    // buffer) for as long as the application holds the object.
    void SetParent(IUnknown* parent)
    {
        m_parent = parent;
        if (parent && m_refs > 0)
            parent->AddRef();
    }
    // An object its owner keeps and destroys: it starts with no application
    // reference (call before SetParent).
    void MarkOwned() { m_refs = 0; }
    ULONG PublicRefs() const { return m_refs; }

protected:
    virtual bool Implements(REFIID riid) const = 0;
    virtual void OnFinalRelease() { delete this; }
    std::atomic<ULONG> m_refs{1};
    std::atomic<ULONG> m_binds{0};
    IUnknown* m_parent = nullptr;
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

// The device's bindings: internal references on the layer's own objects (an
// object of another kind gets an ordinary reference).
inline void BindAddRef(IUnknown* p)
{
    if (auto* b = dynamic_cast<BindCounted*>(p))
        b->BindAddRef();
    else if (p)
        p->AddRef();
}
inline void BindRelease(IUnknown* p)
{
    if (auto* b = dynamic_cast<BindCounted*>(p))
        b->BindRelease();
    else if (p)
        p->Release();
}
template <class T>
inline void Unbind(T*& slot)
{
    T* old = slot;
    slot = nullptr;
    BindRelease(old);
}
template <class T>
inline void Bind(T*& slot, T* value)
{
    if (slot == value)
        return;
    BindAddRef(value);
    T* old = slot;
    slot = value;
    BindRelease(old);
}

}  // namespace d3d9
}  // namespace qf
