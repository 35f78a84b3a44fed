// ID3DXBuffer: a reference-counted, zero-filled block of bytes.
#include <d3dx9core.h>

#include <atomic>
#include <new>
#include <vector>

// The interface id that QueryInterface accepts besides IUnknown's; it is declared extern "C" so
// other units can link to it by its plain name.
extern "C" const IID IID_ID3DXBuffer = {
    0x8ba5fb08, 0x5195, 0x40e2, {0xac, 0x58, 0x0d, 0x98, 0x9c, 0x3a, 0x01, 0x02}};

namespace {
// {00000000-0000-0000-C000-000000000046}, kept here so the buffer needs no other library.
const IID kIIDUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Lifetime rests on the reference count alone: the object starts with one reference held by its
// creator and deletes itself when Release brings the count to zero.
class D3DXBufferImpl final : public ID3DXBuffer {
public:
    explicit D3DXBufferImpl(std::vector<BYTE>&& bytes) : m_bytes(std::move(bytes)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // Both ids return the same pointer and take a new reference, so each successful call needs
        // its own Release.
        if (riid == kIIDUnknown || riid == IID_ID3DXBuffer) {
            AddRef();
            *ppv = static_cast<ID3DXBuffer*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    // A zero-byte buffer reports a null pointer rather than a pointer into an empty vector.
    LPVOID GetBufferPointer() override { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    DWORD GetBufferSize() override { return (DWORD)m_bytes.size(); }

private:
    std::atomic<ULONG> m_refs{1};
    std::vector<BYTE> m_bytes;
};
}  // namespace

// On any failure *ppBuffer is left null; a NumBytes of zero still succeeds and yields an empty
// buffer.
HRESULT D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer) {
    if (!ppBuffer) return D3DERR_INVALIDCALL;
    *ppBuffer = nullptr;
    std::vector<BYTE> bytes;
    try {
        bytes.assign(NumBytes, 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    *ppBuffer = new (std::nothrow) D3DXBufferImpl(std::move(bytes));
    return *ppBuffer ? S_OK : E_OUTOFMEMORY;
}
