// A swap chain: a back buffer the device renders into and the front image
// it was last presented as (kept for GetFrontBufferData, also headless).
// With a discarded (or flipped) back buffer the two images trade places at
// each Present, so the front image costs no copy: the gamma ramp it was
// presented with is applied when someone reads it.
#pragma once

#include <d3d9.h>

#include "d3d9/Com.h"
#include "d3d9/Resources.h"

struct SDL_Window;

namespace qf {
namespace d3d9 {

class Device;

class SwapChain final : public ComObject<IDirect3DSwapChain9> {
public:
    SwapChain(Device* dev, bool implicit) : device(dev), m_implicit(implicit) {}
    ~SwapChain() override;
    // adapter: the display the chain shows on when full screen (a windowed
    // chain shows on its window's display).
    HRESULT Init(const D3DPRESENT_PARAMETERS& pp, SDL_Window* window, UINT adapter);
    void Destroy();

    // The mode a full-screen chain set on the adapter, as a mode switch
    // would leave it while the chain lives; false when none did.
    static bool FullScreenMode(UINT adapter, D3DDISPLAYMODE* mode);

    HRESULT Present(const RECT* src, const RECT* dst, HWND override, const struct _RGNDATA* dirty,
                    DWORD flags) override;
    HRESULT GetFrontBufferData(IDirect3DSurface9* dst) override;
    HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** bb) override;
    HRESULT GetRasterStatus(D3DRASTER_STATUS* status) override;
    HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override;
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* pp) override;

    Surface* BackBuffer() const { return m_back; }
    Device* device;

protected:
    bool Implements(REFIID riid) const override;
    void OnFinalRelease() override;

private:
    // The display the chain's image is on now.
    UINT DisplayAdapter() const;

    bool m_implicit;
    UINT m_adapter = 0;
    D3DPRESENT_PARAMETERS m_pp = {};
    SDL_Window* m_window = nullptr;
    // The swap interval last asked of the window's drawable (-1: not yet).
    int m_swapInterval = -1;
    Surface* m_back = nullptr;
    Surface* m_front = nullptr;
    // The images trade places at Present (else the front is a copy).
    bool m_flip = false;
    // The ramp the front image was presented with (flipping only).
    D3DGAMMARAMP m_frontRamp = {};
    bool m_frontRampIdentity = true;
};

}  // namespace d3d9
}  // namespace qf
