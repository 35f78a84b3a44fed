// Drawing helpers over the device and the render-state manager: textured
// screen rectangles, the device gamma ramp, the scene fog states, a texture
// read from the main storage and the projection of a world point to the
// screen.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

// A colour of four floats as 32-bit ARGB: each channel 255 at 1 or more, 0 at
// 0 or less, otherwise value x 255 + 0.5 truncated.
DWORD ColorToARGB(float r, float g, float b, float a);
inline DWORD ColorToARGB(const D3DXCOLOR& c) { return ColorToARGB(c.r, c.g, c.b, c.a); }

void DrawTexturedRect(IDirect3DDevice9* device, const RECT* rect, IDirect3DBaseTexture9* texture, BYTE alpha,
                      D3DBLEND srcBlend, D3DBLEND destBlend, bool blendEnable, D3DCOLOR colour);
void DrawTexturedRectAlpha(IDirect3DDevice9* device, const RECT* rect, IDirect3DBaseTexture9* texture,
                           BYTE alpha, bool additive, bool blendEnable, D3DCOLOR colour);

namespace DXUtil {
// The texture over the rectangle (0, 0)-(width, height), pixel-centre aligned.
void DrwaRect(IDirect3DDevice9* device, int width, int height, IDirect3DBaseTexture9* texture);
}  // namespace DXUtil

typedef int (*GammaEntryFunction)(WORD entry, double factor);
// Scales entries 2..255 of the ramp saved on the first call; every call starts
// again from that saved ramp.
void ApplyGammaRamp(IDirect3DDevice9* device, GammaEntryFunction entryFunction, double factor);
int GammaScale(WORD entry, double factor);
int GammaCurve(WORD entry, double factor);
// The ramp saved by the first ApplyGammaRamp (for tests and diagnostics).
const D3DGAMMARAMP* GetSavedGammaRamp();

struct CFog {
    D3DCOLOR Color = 0;
    int Mode = 0;
    int RangeFog = 0;
    float Density = 0;
    float Start = 0;
    float End = 0;

    // The fog render states, set in the caller's state frame.
    void Apply() const;
};
// The program's fog record, filled by the scene application.
CFog& GetFog();

// "Error in <source>, line <line>": the failure lines of the passes that
// draw into textures, naming the source file and step that failed.
void LogSourceLine(const char* source, unsigned line);

// Render target 0, the depth-stencil surface and the viewport of a device,
// noted before a pass draws into a texture and set back after it. Holds a
// reference to each noted surface until Restore or Release.
class CSavedRenderTarget {
public:
    enum EStep { STEP_NONE, STEP_VIEWPORT, STEP_TARGET, STEP_DEPTH };

    CSavedRenderTarget() = default;
    CSavedRenderTarget(const CSavedRenderTarget&) = delete;
    CSavedRenderTarget& operator=(const CSavedRenderTarget&) = delete;
    ~CSavedRenderTarget() { Release(); }

    // Notes viewport, target and depth surface, in that order (a device
    // without depth surface is fine). On failure, returns the device's error
    // and names the step in failedStep; nothing stays noted.
    HRESULT Save(IDirect3DDevice9* device, EStep* failedStep = nullptr);
    // Sets target and depth surface back (then the viewport unless
    // targetsOnly), releases them and returns the first failure: its step in
    // failedStep.
    HRESULT Restore(bool targetsOnly = false, EStep* failedStep = nullptr);
    void Release();
    bool IsSaved() const { return m_Device != nullptr; }

private:
    IDirect3DDevice9* m_Device = nullptr;
    IDirect3DSurface9* m_Target = nullptr;
    IDirect3DSurface9* m_Depth = nullptr;
    D3DVIEWPORT9 m_Viewport = {};
};

// A texture from the main storage (one reference for the caller), or null.
IDirect3DTexture9* LoadTextureFromStorage(const char* name);

// The point through the cached view and projection to viewport pixels; z is
// not divided by w, and a point behind the eye comes out mirrored.
D3DXVECTOR3* ProjectToScreen(D3DXVECTOR3* out, const D3DXVECTOR3* point);
