/*
 * Helpers for screen-space drawing, colour packing, gamma, fog, texture loading and render-target
 * capture on a Direct3D 9 device, working through the render state manager. The gamma functions
 * share a ramp saved from the device on first use, and every later ramp is computed from it. CFog
 * holds fog settings that Apply copies into render states, and GetFog provides one shared
 * instance. CSavedRenderTarget captures the viewport, render target and depth surface in Save and
 * puts them back, once, in Restore, releasing its references afterwards.
 */
#include "Engine/DXUtil.h"

#include "Engine/CBufferManager.h"
#include "Engine/CRenderStateManager.h"
#include "Engine/Storage.h"
#include "Engine/SystemUtils.h"

#include <d3dx9tex.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Holds the device ramp as first read, with each entry's low byte moved into the high byte.
// g_RampNotSaved stays true until ApplyGammaRamp fills it.
D3DGAMMARAMP g_SavedRamp;
bool g_RampNotSaved = true;

// Clamps the value to 0..1 and rounds it to the nearest byte. For example, 0.5 gives 128 (127.5 +
// 0.5) and 0.2 gives 51 (51 + 0.5, truncated).
BYTE ChannelByte(float value)
{
    if (value >= 1.0f)
        return 255;
    if (value <= 0.0f)
        return 0;
    return static_cast<BYTE>(static_cast<int>(value * 255.0f + 0.5f));
}

} // namespace

// Packs the colour as 0xAARRGGBB; for example, (1, 0.5, 0, 1) gives 0xFFFF8000.
DWORD ColorToARGB(float r, float g, float b, float a)
{
    return (static_cast<DWORD>(ChannelByte(a)) << 24) | (static_cast<DWORD>(ChannelByte(r)) << 16) |
           (static_cast<DWORD>(ChannelByte(g)) << 8) | ChannelByte(b);
}

// Draws the texture stretched over rect as two triangles taken from user memory, with texture
// coordinates running from 0 to 1. The corners are shifted by -0.5 pixel so that, under Direct3D
// 9's pixel mapping, texel centres land on pixel centres. States set through the manager sit
// between PushStates and PopStates. The colour argument reaches the output only in the
// multiply-by-two branch.
void DrawTexturedRect(IDirect3DDevice9* device, const RECT* rect, IDirect3DBaseTexture9* texture, BYTE alpha,
                      D3DBLEND srcBlend, D3DBLEND destBlend, bool blendEnable, D3DCOLOR colour)
{
    if (!device || !rect)
        return;
    struct Vertex {
        float x, y, z, rhw;
        DWORD colour;
        float u, v;
    };
    const float l = static_cast<float>(rect->left) - 0.5f, t = static_cast<float>(rect->top) - 0.5f;
    const float r = static_cast<float>(rect->right) - 0.5f, b = static_cast<float>(rect->bottom) - 0.5f;
    const Vertex vertices[6] = {
        {l, t, 0, 1, colour, 0, 0}, {r, t, 0, 1, colour, 1, 0}, {r, b, 0, 1, colour, 1, 1},
        {l, t, 0, 1, colour, 0, 0}, {r, b, 0, 1, colour, 1, 1}, {l, b, 0, 1, colour, 0, 1},
    };
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    rs->PushStates();
    rs->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    rs->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    rs->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    rs->SetRenderState(D3DRS_ZENABLE, FALSE);
    rs->SetRenderState(D3DRS_DEPTHBIAS, 0);
    rs->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rs->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    rs->SetRenderState(D3DRS_ALPHABLENDENABLE, blendEnable ? TRUE : FALSE);
    rs->SetRenderState(D3DRS_SRCBLEND, srcBlend);
    rs->SetRenderState(D3DRS_DESTBLEND, destBlend);
    rs->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    if (srcBlend == D3DBLEND_DESTCOLOR && destBlend == D3DBLEND_SRCCOLOR) {
        // Multiply-by-two blending: fade towards mid grey, which leaves the
        // destination nearly as it was, as the texture's alpha falls.
        rs->SetRenderState(D3DRS_TEXTUREFACTOR, (static_cast<DWORD>(alpha) << 24) | 0x7F7F7F);
        // Stage 0 tints the texture by the vertex colour and scales its alpha by the factor's
        // alpha. Stage 1 then blends that colour towards the grey in the texture factor by the
        // resulting alpha.
        rs->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        rs->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        rs->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        rs->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        rs->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        rs->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        rs->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
        rs->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        rs->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        rs->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
        rs->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
        rs->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    } else {
        // The colour is the texture's own. The alpha is the texture's alpha times alpha/255, so an
        // alpha of 128 roughly halves it before blending.
        rs->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(alpha) << 24);
        rs->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        rs->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        rs->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        rs->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        rs->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        rs->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
        rs->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        rs->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    device->SetTexture(0, texture);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof(Vertex));
    rs->PopStates();
}

// additive chooses a destination factor of one, which adds the source on top, instead of the usual
// inverse-source-alpha mix.
void DrawTexturedRectAlpha(IDirect3DDevice9* device, const RECT* rect, IDirect3DBaseTexture9* texture, BYTE alpha,
                           bool additive, bool blendEnable, D3DCOLOR colour)
{
    DrawTexturedRect(device, rect, texture, alpha, D3DBLEND_SRCALPHA, additive ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA,
                     blendEnable, colour);
}

namespace DXUtil {

// Draws the texture over the area from (0, 0) to (width, height) with texture coordinates from 0
// to 1, shifted by -0.5 pixel like DrawTexturedRect. The static buffers are made on the first
// call; the vertices are rewritten on each call and the indices are written once. This function
// does not push or pop states, so the states it sets remain in effect after it returns. Both
// colour and alpha come from the texture alone.
void DrwaRect(IDirect3DDevice9* device, int width, int height, IDirect3DBaseTexture9* texture)
{
    if (!device)
        return;
    struct Vertex {
        float x, y, z, rhw, u, v;
    };
    static CManagedVertexBufferPtr s_Vertices;
    static CManagedIndexBufferPtr s_Indices;
    if (!s_Vertices)
        s_Vertices = CVertexBufferManager::GetInstance()->CreateBuffer(
            4 * sizeof(Vertex), D3DFVF_XYZRHW | D3DFVF_TEX1, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT,
            true, "DXUtil::DrwaRect");
    if (Vertex* v = static_cast<Vertex*>(s_Vertices->GetData(true))) {
        const float w = static_cast<float>(width) - 0.5f, h = static_cast<float>(height) - 0.5f;
        // The vertices go top-left, top-right, bottom-left, bottom-right, which matches the index
        // pattern 0, 1, 2 and 1, 3, 2.
        v[0] = {-0.5f, -0.5f, 0, 1, 0, 0};
        v[1] = {w, -0.5f, 0, 1, 1, 0};
        v[2] = {-0.5f, h, 0, 1, 0, 1};
        v[3] = {w, h, 0, 1, 1, 1};
    }
    if (!s_Indices) {
        s_Indices = CIndexBufferManager::GetInstance()->CreateBuffer(12, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                                     D3DPOOL_DEFAULT, true, "DXUtil::DrwaRect");
        if (WORD* indices = static_cast<WORD*>(s_Indices->GetData(true))) {
            const WORD pattern[6] = {0, 1, 2, 1, 3, 2};
            for (int i = 0; i < 6; ++i)
                indices[i] = pattern[i];
        }
    }
    s_Vertices->Update();
    s_Indices->Update();
    device->SetStreamSource(0, s_Vertices->GetBuffer(), s_Vertices->GetOffset(), sizeof(Vertex));
    device->SetIndices(s_Indices->GetBuffer());
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    device->SetVertexShader(nullptr);
    device->SetTexture(0, texture);
    device->SetTexture(1, nullptr);
    device->SetTexture(2, nullptr);
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    rs->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rs->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    rs->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rs->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rs->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    for (DWORD stage = 1; stage <= 2; ++stage) {
        rs->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        rs->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    rs->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    rs->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rs->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rs->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    rs->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rs->SetRenderState(D3DRS_ZENABLE, FALSE);
    rs->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    rs->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rs->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    rs->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
    if (s_Vertices->GetBuffer() && s_Indices->GetBuffer())
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
}

} // namespace DXUtil

// The first call saves the device's current ramp and moves each entry's low byte into the high
// byte, so 0x00AB becomes 0xAB00. Each call then builds the ramp afresh from that saved copy, so
// factors do not compound: calling twice with 1.2 gives the same ramp as calling once. Entries 0
// and 1 of each channel keep their saved values; from entry 2 on, each becomes
// entryFunction(saved, factor) cut to a WORD. Nothing happens for a null device or function.
void ApplyGammaRamp(IDirect3DDevice9* device, GammaEntryFunction entryFunction, double factor)
{
    if (!device || !entryFunction)
        return;
    if (g_RampNotSaved) {
        device->GetGammaRamp(0, &g_SavedRamp);
        g_RampNotSaved = false;
        WORD* channels[3] = {g_SavedRamp.red, g_SavedRamp.green, g_SavedRamp.blue};
        for (WORD* channel : channels)
            for (int i = 0; i < 256; ++i)
                channel[i] = static_cast<WORD>(channel[i] << 8);
    }
    D3DGAMMARAMP ramp = g_SavedRamp;
    WORD* out[3] = {ramp.red, ramp.green, ramp.blue};
    const WORD* saved[3] = {g_SavedRamp.red, g_SavedRamp.green, g_SavedRamp.blue};
    for (int c = 0; c < 3; ++c)
        for (int i = 2; i < 256; ++i)
            out[c][i] = static_cast<WORD>(entryFunction(saved[c][i], factor));
    device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
}

// Scales the entry linearly and truncates the result; entry 0x8000 with a factor of 1.5 gives
// 49152.
int GammaScale(WORD entry, double factor)
{
    return static_cast<int>(entry * factor);
}

// Applies a power curve with exponent 1/factor over the 0..1 range. A factor of 2 lifts 16384
// (0.25) to 0.5, giving 32767. A factor of 1 leaves the entry unchanged apart from rounding down.
int GammaCurve(WORD entry, double factor)
{
    return static_cast<int>(65535.0 * std::pow(entry * (1.0 / 65535.0), 1.0 / factor));
}

// Returns null until ApplyGammaRamp has run once with a device and a function. The returned ramp
// holds entries already moved into the high byte.
const D3DGAMMARAMP* GetSavedGammaRamp()
{
    return g_RampNotSaved ? nullptr : &g_SavedRamp;
}

// Render states take a float as its bit pattern stored in a DWORD, which is why bits uses memcpy.
// Linear fog sends start and end; any other mode sends only the density. A non-zero Mode enables
// fog and also serves as the vertex fog mode. RangeFog is only ever switched on here, so a zero
// value leaves that render state as it was.
void CFog::Apply() const
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    rs->SetRenderState(D3DRS_FOGENABLE, Mode != 0 ? 1 : 0);
    rs->SetRenderState(D3DRS_FOGCOLOR, Color);
    rs->SetRenderState(D3DRS_FOGVERTEXMODE, static_cast<DWORD>(Mode));
    auto bits = [](float value) {
        DWORD word;
        std::memcpy(&word, &value, sizeof(word));
        return word;
    };
    if (Mode == D3DFOG_LINEAR) {
        rs->SetRenderState(D3DRS_FOGSTART, bits(Start));
        rs->SetRenderState(D3DRS_FOGEND, bits(End));
    } else {
        rs->SetRenderState(D3DRS_FOGDENSITY, bits(Density));
    }
    if (RangeFog != 0)
        rs->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
}

CFog& GetFog()
{
    // There is one instance, made on the first call and shared by every caller.
    static CFog fog;
    return fog;
}

// Reads the named file whole from the main storage and creates a texture from its bytes with D3DX.
// The file is used only when FileSizeWithin accepts its size against the 256 MiB limit and the
// read returns exactly that many bytes. Otherwise, or when creation fails, null is returned. On
// success, the texture's memory size is added to the state manager's count and the caller receives
// the texture's reference. The file, once opened, is always closed.
IDirect3DTexture9* LoadTextureFromStorage(const char* name)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    Storage::IStorage* storage = GetMainStorage();
    if (!storage || !name)
        return nullptr;
    Storage::IStorageFile* file = storage->Open(name);
    if (!file)
        return nullptr;
    // Far above any texture of the program; a larger file is not read.
    const size_t kMaxTextureFileBytes = 256u << 20;
    const int size = FileSizeWithin(name, file->Size(), kMaxTextureFileBytes) ? file->Size() : 0;
    std::vector<BYTE> data(size > 0 ? static_cast<size_t>(size) : 0);
    const bool read = !data.empty() && file->Read(data.data(), size) == size;
    IDirect3DTexture9* texture = nullptr;
    if (read &&
        SUCCEEDED(D3DXCreateTextureFromFileInMemory(rs->GetDevice(), data.data(), static_cast<UINT>(data.size()),
                                                    &texture)) &&
        texture)
        rs->AddLoadedTextureBytes(GetTextureMemorySize(texture));
    else
        texture = nullptr;
    storage->Close(file);
    return texture;
}

// Transforms the point by view times projection, divides x and y by w, and maps the result to
// viewport pixels with y flipped. Clip values x/w = 0 and y/w = 0 land at (Width/2, Height/2), and
// y/w = 1 lands on the top row. out->z is the clip-space z before the divide. Without a device the
// viewport is all zero, so x and y come out as 0.
D3DXVECTOR3* ProjectToScreen(D3DXVECTOR3* out, const D3DXVECTOR3* point)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    D3DVIEWPORT9 viewport = {};
    if (rs->GetDevice())
        rs->GetDevice()->GetViewport(&viewport);
    D3DXMATRIX viewProj;
    D3DXMatrixMultiply(&viewProj, static_cast<const D3DXMATRIX*>(rs->GetTransform(D3DTS_VIEW)),
                       static_cast<const D3DXMATRIX*>(rs->GetTransform(D3DTS_PROJECTION)));
    D3DXVECTOR4 p;
    D3DXVec3Transform(&p, point, &viewProj);
    out->x = (p.x / p.w + 1.0f) * 0.5f * static_cast<float>(viewport.Width);
    out->y = (0.5f - 0.5f * p.y / p.w) * static_cast<float>(viewport.Height);
    out->z = p.z;
    return out;
}

void LogSourceLine(const char* source, unsigned line)
{
    LogPrint("Error in %s, line %u\n", source, line);
}

// Drops anything already held, then reads the viewport, render target and depth surface in that
// order, each only while every earlier step has succeeded. failedStep, when given, receives the
// failing step, or STEP_NONE on success. On failure, any captured surface is released and m_Device
// stays null, so a later Restore does nothing.
HRESULT CSavedRenderTarget::Save(IDirect3DDevice9* device, EStep* failedStep)
{
    Release();
    EStep step = STEP_NONE;
    HRESULT hr = device ? S_OK : D3DERR_INVALIDCALL;
    if (SUCCEEDED(hr) && FAILED(hr = device->GetViewport(&m_Viewport)))
        step = STEP_VIEWPORT;
    if (SUCCEEDED(hr) && FAILED(hr = device->GetRenderTarget(0, &m_Target)))
        step = STEP_TARGET;
    if (SUCCEEDED(hr)) {
        hr = device->GetDepthStencilSurface(&m_Depth);
        // A device without a depth surface answers D3DERR_NOTFOUND.
        if (hr == D3DERR_NOTFOUND)
            hr = S_OK;
        if (FAILED(hr))
            step = STEP_DEPTH;
    }
    if (failedStep)
        *failedStep = step;
    if (FAILED(hr)) {
        Release();
        return hr;
    }
    m_Device = device;
    return S_OK;
}

// Sets the target, then the depth surface, then the viewport unless targetsOnly is set. Each step
// is attempted even if an earlier one failed, but only the first failure's HRESULT and step are
// reported. The references are released afterwards, so one Save serves one Restore. Without a
// successful Save, it returns S_OK and does nothing.
HRESULT CSavedRenderTarget::Restore(bool targetsOnly, EStep* failedStep)
{
    EStep step = STEP_NONE;
    HRESULT hr = S_OK;
    if (m_Device) {
        hr = m_Device->SetRenderTarget(0, m_Target);
        if (FAILED(hr))
            step = STEP_TARGET;
        const HRESULT depth = m_Device->SetDepthStencilSurface(m_Depth);
        if (SUCCEEDED(hr) && FAILED(depth)) {
            hr = depth;
            step = STEP_DEPTH;
        }
        if (!targetsOnly) {
            const HRESULT viewport = m_Device->SetViewport(&m_Viewport);
            if (SUCCEEDED(hr) && FAILED(viewport)) {
                hr = viewport;
                step = STEP_VIEWPORT;
            }
        }
    }
    if (failedStep)
        *failedStep = step;
    Release();
    return hr;
}

// Releases the references the device added when the surfaces were fetched and clears the device
// pointer. Calling it twice is harmless because the pointers are nulled.
void CSavedRenderTarget::Release()
{
    if (m_Target)
        m_Target->Release();
    if (m_Depth)
        m_Depth->Release();
    m_Target = m_Depth = nullptr;
    m_Device = nullptr;
}
