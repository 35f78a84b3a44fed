/*
 * Draws a quad over a whole target texture that combines one or two source textures with the
 * fixed-function pipeline, scrolling each texture's coordinates by its own speed every frame. The
 * constructor and SetTexture size the viewport and quad to the target's top level. While
 * chooseTechnique is set, Render picks a technique by trying stage setups in Validate according to
 * mixMode, then draws with DrawTechnique1 or DrawTechnique2. Render saves the device's render
 * target and pushes the render-state manager's states, restoring both before it returns.
 */
#include "Engine/TextureMixer.h"

#include "Engine/CRenderStateManager.h"
#include "Engine/DXUtil.h"
#include "Engine/Log.h"

#include <dxerr.h>

namespace {

const char* const kSource = "src\\Graphics\\TextureMixer";

void LogLine(unsigned line)
{
    LogSourceLine(kSource, line);
}

} // namespace

// Without a readable target the quad is not built; SetTexture builds it later.
TextureMixer::TextureMixer(IDirect3DBaseTexture9* texture1_, IDirect3DBaseTexture9* texture2_,
                           IDirect3DTexture9* target_)
    : timer(GetGlobalTimer()), texture1(texture1_), texture2(texture2_), target(target_)
{
    if (target) {
        D3DSURFACE_DESC desc;
        if (SUCCEEDED(target->GetLevelDesc(0, &desc))) {
            viewport = {0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
            BuildQuad();
        }
    }
    // Two triangles, 0-1-2 and 2-3-0, cover the quad.
    indices = {0, 1, 2, 2, 3, 0};
}

// x and y span the viewport in pixels and both coordinate sets run from 0 to 1 across it, so a 256
// x 128 target gives corners (0,0), (256,0), (256,128), (0,128). Rebuilding resets any scrolling
// Render has done.
void TextureMixer::BuildQuad()
{
    const float w = static_cast<float>(viewport.Width), h = static_cast<float>(viewport.Height);
    vertices = {
        {0, 0, 0, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0},
        {w, 0, 0, 1, 0xFFFFFFFF, 0, 1, 0, 1, 0},
        {w, h, 0, 1, 0xFFFFFFFF, 0, 1, 1, 1, 1},
        {0, h, 0, 1, 0xFFFFFFFF, 0, 0, 1, 0, 1},
    };
}

// A null target is stored and makes Render fail; the quad is rebuilt only on a size change or when
// none exists, so the current scroll is kept otherwise.
void TextureMixer::SetTexture(IDirect3DTexture9* newTarget)
{
    target = newTarget;
    if (!target)
        return;
    D3DSURFACE_DESC desc;
    if (FAILED(target->GetLevelDesc(0, &desc)))
        return;
    if (desc.Width == viewport.Width && desc.Height == viewport.Height && !vertices.empty())
        return;
    viewport = {0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
    BuildQuad();
}

// 0xFFFFFFFF for colorArg2 or alphaArg2 leaves that argument unchanged, for ops that read only the
// first one; texture transforms are always switched off.
void TextureMixer::SetupStage(DWORD stage, DWORD texCoord, DWORD colorArg1, DWORD colorArg2, DWORD colorOp,
                              DWORD alphaArg1, DWORD alphaArg2, DWORD alphaOp)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    rs->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, texCoord);
    rs->SetTextureStageState(stage, D3DTSS_COLORARG1, colorArg1);
    if (colorArg2 != 0xFFFFFFFF)
        rs->SetTextureStageState(stage, D3DTSS_COLORARG2, colorArg2);
    rs->SetTextureStageState(stage, D3DTSS_COLOROP, colorOp);
    rs->SetTextureStageState(stage, D3DTSS_ALPHAARG1, alphaArg1);
    if (alphaArg2 != 0xFFFFFFFF)
        rs->SetTextureStageState(stage, D3DTSS_ALPHAARG2, alphaArg2);
    rs->SetTextureStageState(stage, D3DTSS_ALPHAOP, alphaOp);
    rs->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
}

// Disabling a stage's color op also ends the stage cascade, so higher stages are ignored.
void TextureMixer::DisableStage(DWORD stage)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    rs->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rs->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// Tries a technique's stage setup and asks ValidateDevice whether it runs; PushStates and
// PopStates undo the trial's states, and textures 0 and 1 are unbound afterwards. Without texture2
// every technique passes unchecked.
bool TextureMixer::Validate(int tech, IDirect3DDevice9* device)
{
    if (!texture2)
        return true;
    IDirect3DDevice9* validator = nullptr;
    // Technique 4 is checked on the render-state manager's device, the others on texture2's owning
    // device; each falls back to the passed device.
    if (tech == 4)
        validator = CRenderStateManager::GetInstance()->GetDevice();
    else if (FAILED(texture2->GetDevice(&validator)))
        validator = nullptr;
    else if (validator)
        validator->Release(); // the render-state manager's device holds it
    if (!validator)
        validator = device;
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    const DWORD none = 0xFFFFFFFF;
    rs->PushStates();
    // mixFactor fills the alpha byte of the texture factor, so 128 gives 0x80000000.
    rs->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(mixFactor) << 24);
    DWORD passes = 0;
    HRESULT hr = S_OK;
    switch (tech) {
    case 1:
        SetupStage(0, 0, D3DTA_TEXTURE, none, D3DTOP_SELECTARG1, D3DTA_TFACTOR, none, D3DTOP_SELECTARG1);
        validator->SetTexture(0, texture1);
        SetupStage(1, 1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_BLENDFACTORALPHA, D3DTA_CURRENT, none,
                   D3DTOP_DISABLE);
        validator->SetTexture(1, texture1);
        DisableStage(2);
        hr = validator->ValidateDevice(&passes);
        if (FAILED(hr))
            LogPrint("TextureMixer: ValidateDevice on tech 1 failed(Error: %s)\n", DXGetErrorStringA(hr));
        break;
    // Checks stage 0 alone, then again with texture2 bound to the disabled stage 1.
    case 2:
        SetupStage(0, 0, D3DTA_TEXTURE, none, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_MODULATE);
        DisableStage(1);
        validator->SetTexture(0, texture1);
        hr = validator->ValidateDevice(&passes);
        if (SUCCEEDED(hr)) {
            validator->SetTexture(1, texture2);
            hr = validator->ValidateDevice(&passes);
        } else {
            LogPrint("TextureMixer: this device doesn't support mix two textures in two stages\n");
        }
        if (FAILED(hr))
            LogPrint("TextureMixer: ValidateDevice on tech 2 failed(Error: %s)\n", DXGetErrorStringA(hr));
        break;
    case 4:
        SetupStage(0, 0, D3DTA_TEXTURE, none, D3DTOP_SELECTARG1, D3DTA_TEXTURE, none, D3DTOP_SELECTARG1);
        validator->SetTexture(0, texture1);
        SetupStage(1, 1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE2X, D3DTA_CURRENT, none, D3DTOP_SELECTARG1);
        validator->SetTexture(1, texture2);
        DisableStage(2);
        hr = validator->ValidateDevice(&passes);
        if (FAILED(hr))
            LogPrint("TextureMixer: ValidateDevice on tech 4 failed(Error: %s)\n", DXGetErrorStringA(hr));
        break;
    case 5:
        SetupStage(0, 0, D3DTA_TEXTURE, none, D3DTOP_SELECTARG1, D3DTA_TEXTURE, none, D3DTOP_SELECTARG1);
        DisableStage(1);
        validator->SetTexture(0, texture1);
        hr = validator->ValidateDevice(&passes);
        // The second check matches DrawTechnique2 with inverse set: texture2 on coordinate set 1,
        // the factor as alpha, and inverse blend factors.
        if (SUCCEEDED(hr)) {
            rs->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            rs->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA);
            rs->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHA);
            SetupStage(0, 1, D3DTA_TEXTURE, none, D3DTOP_SELECTARG1, D3DTA_TFACTOR, none, D3DTOP_SELECTARG1);
            validator->SetTexture(0, texture2);
            hr = validator->ValidateDevice(&passes);
        }
        if (FAILED(hr))
            LogPrint("TextureMixer: ValidateDevice on tech 5 failed(Error: %s)\n", DXGetErrorStringA(hr));
        break;
    default:
        hr = E_FAIL;
        break;
    }
    validator->SetTexture(0, nullptr);
    validator->SetTexture(1, nullptr);
    rs->PopStates();
    return SUCCEEDED(hr);
}

void TextureMixer::DrawQuad(IDirect3DDevice9* device)
{
    // Draws straight from memory with whatever FVF, stages and textures are set.
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices.data(), D3DFMT_INDEX16, vertices.data(),
                                   sizeof(MixVertex));
}

// One pass: stage 0 takes texture1's color with the factor as alpha, and stage 1 multiplies in
// texture2 on coordinate set 1. Blending is off, so the target is overwritten; without texture2
// only texture1 is drawn.
void TextureMixer::DrawTechnique1(IDirect3DDevice9* device)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    const DWORD none = 0xFFFFFFFF;
    // Wrap addressing repeats textures whose scrolled coordinates leave 0 to 1.
    for (DWORD s = 0; s < 2; ++s) {
        rs->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        rs->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    }
    SetupStage(0, 0, D3DTA_TEXTURE, none, D3DTOP_SELECTARG1, D3DTA_TFACTOR, none, D3DTOP_SELECTARG1);
    device->SetTexture(0, texture1);
    if (texture2) {
        SetupStage(1, 1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_CURRENT, none, D3DTOP_SELECTARG1);
        device->SetTexture(1, texture2);
        DisableStage(2);
    } else {
        DisableStage(1);
    }
    rs->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    DrawQuad(device);
}

// First texture1 is copied with blending off as Render set it, then texture2 is blended over it
// with the factor as alpha. With factor 192 (alpha 0.75), a normal blend gives 0.75 of texture2
// plus 0.25 of texture1, and inverse swaps the weights.
void TextureMixer::DrawTechnique2(IDirect3DDevice9* device, bool inverse)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    const DWORD none = 0xFFFFFFFF;
    for (DWORD s = 0; s < 2; ++s) {
        rs->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        rs->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    }
    rs->SetSamplerState(0, D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP);
    SetupStage(0, 0, D3DTA_TEXTURE, none, D3DTOP_SELECTARG1, D3DTA_TEXTURE, none, D3DTOP_SELECTARG1);
    DisableStage(1);
    device->SetTexture(0, texture1);
    DrawQuad(device);
    if (texture2) {
        rs->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        if (inverse) {
            rs->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA);
            rs->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHA);
        }
        // Only the coordinate set and alpha change for the second pass; stage 0 still selects its
        // texture's color.
        rs->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
        rs->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
        rs->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTexture(0, texture2);
        DrawQuad(device);
    }
}

HRESULT TextureMixer::Render(IDirect3DDevice9* device)
{
    if (vertices.empty() || !device || !target)
        return E_FAIL;
    // mixMode 2 tries only technique 5, mode 1 only 4, and any other mode tries 1 then 2. If none
    // validates, chooseTechnique stays set and the next call tries again.
    if (chooseTechnique) {
        int tried = 0;
        if (mixMode == 2)
            tried = Validate(5, device) ? 5 : 0;
        else if (mixMode == 1)
            tried = Validate(4, device) ? 4 : 0;
        else
            tried = Validate(1, device) ? 1 : (Validate(2, device) ? 2 : 0);
        if (tried == 0)
            return E_FAIL;
        technique = tried;
        chooseTechnique = false;
    } else if (technique == 0) {
        return E_FAIL;
    }

    const float dt = static_cast<float>(timer.GetFrameTime());
    // When an edge passes 5, every vertex shifts back by 5, and below -5 forward by 5. Offsets are
    // taken before the loop so all four vertices shift alike. E.g. tu0 of 4.2 and 5.2 become -0.8
    // and 0.2, plus this frame's movement.
    auto wrap = [](float high, float low) { return (high > 5.0f ? -5.0f : 0.0f) + (low < -5.0f ? 5.0f : 0.0f); };
    const float du0 = wrap(vertices[1].tu0, vertices[0].tu0);
    const float dv0 = wrap(vertices[3].tv0, vertices[0].tv0);
    const float du1 = wrap(vertices[1].tu1, vertices[0].tu1);
    const float dv1 = wrap(vertices[3].tv1, vertices[0].tv1);
    for (MixVertex& v : vertices) {
        v.tu0 += dt * moveSpeed1.x + du0;
        v.tv0 += dt * moveSpeed1.y + dv0;
        v.tu1 += dt * moveSpeed2.x + du1;
        v.tv1 += dt * moveSpeed2.y + dv1;
    }

    // Each failure after Save restores the saved state before returning.
    CSavedRenderTarget saved;
    CSavedRenderTarget::EStep step = CSavedRenderTarget::STEP_NONE;
    if (FAILED(saved.Save(device, &step))) {
        if (step == CSavedRenderTarget::STEP_TARGET)
            LogLine(769);
        else if (step == CSavedRenderTarget::STEP_DEPTH)
            LogLine(776);
        return E_FAIL;
    }
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(target->GetSurfaceLevel(0, &surface)) || !surface) {
        saved.Restore();
        LogLine(783);
        return E_FAIL;
    }
    // The target's top level is bound with no depth surface, since the quad uses no depth test.
    HRESULT hr = device->SetRenderTarget(0, surface);
    surface->Release();
    if (SUCCEEDED(hr))
        hr = device->SetDepthStencilSurface(nullptr);
    if (FAILED(hr)) {
        saved.Restore();
        LogLine(789);
        return E_FAIL;
    }
    if (FAILED(device->SetViewport(&viewport))) {
        saved.Restore();
        LogLine(795);
        return E_FAIL;
    }

    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    // States set here are undone by PopStates after the target is restored.
    rs->PushStates();
    rs->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rs->SetRenderState(D3DRS_ZENABLE, FALSE);
    rs->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    rs->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rs->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    rs->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rs->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    rs->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(mixFactor) << 24);
    // Fixed-function drawing: no shaders, with the vertex layout from kFVF.
    device->SetFVF(kFVF);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    // Technique 1 draws in one pass; 2, 4 and 5 draw up to two passes, with inverse blending only
    // for 5.
    if (technique == 1)
        DrawTechnique1(device);
    else
        DrawTechnique2(device, technique == 5);
    // Unbinds the sources so they are not left on the device.
    device->SetTexture(0, nullptr);
    device->SetTexture(1, nullptr);

    HRESULT result = S_OK;
    // A restore failure is reported, but the states are still popped.
    if (FAILED(saved.Restore(false, &step))) {
        LogLine(step == CSavedRenderTarget::STEP_VIEWPORT ? 846 : 839);
        result = E_FAIL;
    }
    rs->PopStates();
    return result;
}
