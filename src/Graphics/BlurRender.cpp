/*
 * Blurs a source texture through repeated passes, ping-ponging between two render-target work
 * textures. Each pass adds up several weighted copies of the previous result, each shifted by a
 * random offset. One offset table is shared by every instance and is refilled on each
 * construction. SetBlurLevel or SetParams choose the passes, taps and spread; Render then saves
 * the device's target and depth surface, runs the passes through RenderPass and restores them.
 * Each pass clears its target and draws its taps additively, grouping them through multitexture
 * stages when the device has several (DrawMulti) and drawing one at a time otherwise (DrawSingle).
 * Optional source regions limit drawing to rectangles around them, with a flat colour everywhere
 * else.
 */
#include "Engine/CRandomBlur.h"

#include "Engine/CRenderStateManager.h"
#include "Engine/CRenderToTexture.h"
#include "Engine/DXUtil.h"
#include "Engine/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Shared tuning values: every constructor resets them to 5, 4, 1e-4 and 5, and SetBlurLevel reads
// them.
int BlurMaxPasses = 0;
int BlurMaxTaps = 0;
float BlurSpreadStep = 0.0f;
int BlurFullLevel = 0;

namespace {

// Passed with a line number to LogSourceLine, so each failure is logged at a distinct mark.
const char* const kSource = "src\\Graphics\\BlurRender";

// Shared by all instances, and each construction clears and refills it, so a new CRandomBlur also
// changes the offsets that existing ones use.
std::vector<D3DXVECTOR2> g_Offsets;

void LogLine(unsigned line)
{
    LogSourceLine(kSource, line);
}

// The C runtime generator's 15 bits (0 to 32767).
float Draw15()
{
    return static_cast<float>(std::rand() & 0x7FFF);
}

DWORD TexCoordFVF(UINT count)
{
    // Maps a count of texture-coordinate sets to its FVF flag. Counts outside 1 to 8 are logged
    // and give 0, leaving an FVF with no texture coordinates.
    switch (count) {
    case 1: return D3DFVF_TEX1;
    case 2: return D3DFVF_TEX2;
    case 3: return D3DFVF_TEX3;
    case 4: return D3DFVF_TEX4;
    case 5: return D3DFVF_TEX5;
    case 6: return D3DFVF_TEX6;
    case 7: return D3DFVF_TEX7;
    case 8: return D3DFVF_TEX8;
    default:
        LogPrint("CRandomBlur::GetTextureFVF bad texture count %d.\n", static_cast<int>(count));
        return 0;
    }
}

// The weight of a tap as a colour byte, by the colour rule.
DWORD WeightByte(float weight)
{
    // Keeps bits 16 to 23 of the packed value. The draw methods then copy this one byte into each
    // colour channel of the texture factor.
    return ColorToARGB(weight, 0, 0, 0) >> 16 & 0xFF;
}

} // namespace

const std::vector<D3DXVECTOR2>& CRandomBlur::GetOffsetTable()
{
    // Empty until the first CRandomBlur is constructed.
    return g_Offsets;
}

void CRandomBlur::FillOffsetTable()
{
    // Clearing first keeps a refill from growing the table beyond kOffsetCount entries.
    g_Offsets.clear();
    g_Offsets.reserve(kOffsetCount);
    for (int i = 0; i < kOffsetCount; ++i) {
        // Two independent Box–Muller draws: each radius is sqrt(-2 ln u). The added 1e-4 keeps u
        // from being 0 when Draw15 returns 0. At Draw15 = 32767, u is about 0.9999, so the
        // logarithm stays negative and the root real.
        const float r1 = std::sqrt(-2.0f * std::log(Draw15() * 3.0512405e-05f + 1e-4f));
        const float a1 = Draw15() * 1.9175345e-04f;
        const float r2 = std::sqrt(-2.0f * std::log(Draw15() * 3.0512405e-05f + 1e-4f));
        const float a2 = Draw15() * 1.9175345e-04f;
        // The x offset comes from the second draw and the y offset from the first.
        g_Offsets.push_back(D3DXVECTOR2(r2 * std::cos(a2), r1 * std::cos(a1)));
    }
}

CRandomBlur::CRandomBlur(IDirect3DDevice9* device_, IDirect3DTexture9* source_, int sizeA, int sizeB,
                         bool useGain_)
    : device(device_), source(source_), useGain(useGain_)
{
    // Every early return leaves valid false and builds no work textures, so Render returns nullptr
    // from then on.
    if (!device || !source) {
        valid = false;
        return;
    }
    // Saving here only checks that the target and depth surface can be saved; they are restored at
    // once.
    if (!NoteDeviceState()) {
        valid = false;
        return;
    }
    RestoreDeviceState();

    D3DSURFACE_DESC desc = {};
    // The work textures take the size and format of the source's level 0.
    source->GetLevelDesc(0, &desc);
    UINT width = desc.Width, height = desc.Height;
    if (width == 0 || height == 0)
        LogPrint("CRandomBlur constructor. Width: %u; Height: %u\n", width, height);
    // sizeA sets the height and sizeB the width, and a zero in either keeps the source size. For
    // example, sizeA = -256 and sizeB = 512 give a target 512 wide and 256 high.
    if (sizeA != 0 && sizeB != 0) {
        // The sizes come from tuning values: take their magnitude without
        // overflowing on INT_MIN, and keep the source size for sizes no
        // render target can have.
        const UINT sideA = sizeA < 0 ? 0u - static_cast<UINT>(sizeA) : static_cast<UINT>(sizeA);
        const UINT sideB = sizeB < 0 ? 0u - static_cast<UINT>(sizeB) : static_cast<UINT>(sizeB);
        if (sideA > CRenderToTexture::kMaxSide || sideB > CRenderToTexture::kMaxSide) {
            LogPrint("CRandomBlur constructor. Size %d x %d is out of range; the source size %u x %u is used\n",
                     sizeB, sizeA, width, height);
        } else {
            height = sideA;
            width = sideB;
        }
    }
    // Two targets of the same size: passes alternate between reading one and drawing the other.
    workTextures.emplace_back(new CManagedTexture(width, height, desc.Format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT));
    workTextures.emplace_back(new CManagedTexture(width, height, desc.Format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT));
    // rect.right and rect.bottom serve as the texture's width and height in all later texel
    // arithmetic.
    rect = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    viewport = {0, 0, width, height, 0.0f, 1.0f};
    if (width == 0 || height == 0)
        LogPrint("CRandomBlur constructor. Width: %u; Height: %u\n", width, height);

    // Refills the shared offset table and resets the shared tuning values for every instance.
    FillOffsetTable();
    gain = 1.0f;
    BlurMaxPasses = 5;
    BlurMaxTaps = 4;
    BlurSpreadStep = 1e-4f;
    BlurFullLevel = 5;

    D3DCAPS9 caps = {};
    device->GetDeviceCaps(&caps);
    // At least one stage is used, even when the caps report zero.
    maxTextures = std::max<UINT>(1, caps.MaxSimultaneousTextures);
    // Each vertex holds x, y, z and rhw, then one u, v pair per stage; the stride counts 4 bytes
    // per float. With 8 stages that is 20 floats, or 80 bytes.
    vertexFloats = 4 + 2 * maxTextures;
    vertexStride = 4 * vertexFloats;
    // Sized for one quad of six vertices; DrawMulti resizes it to the number of rectangles in each
    // pass.
    vertexData.assign(6 * vertexFloats, 0.0f);
}

CRandomBlur::~CRandomBlur() = default;

void CRandomBlur::SetBlurLevel(int level)
{
    const int P = BlurMaxPasses, S = BlurMaxTaps, T = BlurFullLevel;
    const float K = BlurSpreadStep;
    // With the defaults P = 5, S = 4, T = 5 and K = 1e-4: level 2 gives fraction 0.4, so 2 passes
    // and 1 tap (1.6 truncated). Level 1 gives 0 taps (0.8 truncated), so Render returns the
    // source unblurred. Level 7 gives 5 passes, 4 taps and spread 2e-4 + 1e-6.
    if (level <= 0) {
        passes = taps = 0;
        spread = 0.0f;
    } else if (level < T) {
        const float fraction = static_cast<float>(level) * (1.0f / static_cast<float>(T));
        passes = static_cast<int>(static_cast<float>(P) * fraction);
        taps = static_cast<int>(static_cast<float>(S) * fraction);
        // 1e-6 stays above the 1e-7 below which Render treats the spread as none.
        spread = 1e-6f;
    } else {
        passes = P;
        taps = S;
        spread = static_cast<float>(level - T) * K + 1e-6f;
    }
}

void CRandomBlur::SetParams(int newPasses, int newTaps, float newSpread)
{
    // Negative counts become 0. The spread is not clamped, and a negative spread still blurs
    // because Render tests its absolute value.
    passes = std::max(newPasses, 0);
    taps = std::max(newTaps, 0);
    spread = newSpread;
}

bool CRandomBlur::NoteDeviceState()
{
    CSavedRenderTarget::EStep step = CSavedRenderTarget::STEP_NONE;
    if (SUCCEEDED(saved.Save(device, &step)))
        return true;
    // The source line logged tells which save step failed.
    if (step == CSavedRenderTarget::STEP_TARGET)
        LogLine(612);
    else if (step == CSavedRenderTarget::STEP_DEPTH)
        LogLine(619);
    return false;
}

void CRandomBlur::RestoreDeviceState()
{
    saved.Restore();
}

IDirect3DTexture9* CRandomBlur::Render()
{
    // Counts the draw calls made by this Render call.
    lastDrawCount = 0;
    if (!valid)
        return nullptr;
    if (!NoteDeviceState()) {
        valid = false;
        return nullptr;
    }
    // With nothing to blur, the source itself is returned instead of a work texture, after the
    // device state is restored.
    if (taps == 0 || passes == 0 || std::fabs(spread) < 1e-7f) {
        RestoreDeviceState();
        return source;
    }
    // Pass 0 reads the source and draws work[0]; pass i reads work[(i+1)%2] and draws work[i%2].
    // With 3 passes: source to w0, w0 to w1, w1 to w0, and w0 is returned.
    IDirect3DTexture9* work[2] = {workTextures[0]->GetTexture(), workTextures[1]->GetTexture()};
    // Limited to regions, each pass draws the part that can differ from
    // the flat colour: every region grown by the reach of each pass so far
    // (its farthest tap, and two texels for filtering and rounding), as
    // rectangles that do not overlap (the taps add up: a pixel drawn twice
    // would count twice). Mirrored taps at the edges read no farther than
    // direct ones would.
    const bool limited = regionSet && regionLimit;
    // Restarts from the set regions on every Render; nextRects then grows these copies in place,
    // so the reach of each pass adds to that of the passes before it.
    if (limited)
        grown = regions;
    auto nextRects = [&](int pass) {
        passRects.clear();
        if (!limited) {
            passRects.push_back(rect);
            return;
        }
        std::vector<D3DXVECTOR2> offsets;
        // The reach per axis, in texture units, is the largest absolute tap offset. These offsets
        // already include the half-texel shift.
        PassOffsets(pass, offsets);
        float rx = 0, ry = 0;
        for (const D3DXVECTOR2& o : offsets) {
            rx = std::max(rx, std::fabs(o.x));
            ry = std::max(ry, std::fabs(o.y));
        }
        const float w = static_cast<float>(rect.right), h = static_cast<float>(rect.bottom);
        // Two texels in texture units; at a width of 512 that is about 0.0039.
        rx += 2.0f / w;
        ry += 2.0f / h;
        auto clampTo = [](float v, LONG hi) {
            return static_cast<LONG>(std::min<float>(static_cast<float>(hi), std::max(0.0f, v)));
        };
        for (Region& g : grown) {
            g.u0 -= rx;
            g.v0 -= ry;
            g.u1 += rx;
            g.v1 += ry;
            // floor and ceil round outward to whole pixels, and the result is clamped to the
            // texture.
            const RECT r = {clampTo(std::floor(g.u0 * w), rect.right), clampTo(std::floor(g.v0 * h), rect.bottom),
                            clampTo(std::ceil(g.u1 * w), rect.right), clampTo(std::ceil(g.v1 * h), rect.bottom)};
            if (r.left < r.right && r.top < r.bottom)
                passRects.push_back(r);
        }
        // Overlapping rectangles become their bounding one, until none
        // overlap (what that adds is blurred like the rest).
        for (bool merged = true; merged;) {
            merged = false;
            // The scan restarts after every merge, because the grown rectangle may now overlap
            // ones it has already passed.
            for (size_t i = 0; i < passRects.size() && !merged; ++i)
                for (size_t j = i + 1; j < passRects.size() && !merged; ++j) {
                    RECT& a = passRects[i];
                    const RECT& b = passRects[j];
                    // Strict comparisons: rectangles that only share an edge are left apart.
                    if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) {
                        a = {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                             std::max(a.bottom, b.bottom)};
                        passRects.erase(passRects.begin() + static_cast<std::ptrdiff_t>(j));
                        merged = true;
                    }
                }
        }
    };
    nextRects(0);
    // A failed pass marks the object invalid, so every later Render returns nullptr.
    if (FAILED(RenderPass(source, work[0], 0))) {
        LogLine(1097);
        valid = false;
        RestoreDeviceState();
        return nullptr;
    }
    for (int i = 1; i < passes; ++i) {
        nextRects(i);
        if (FAILED(RenderPass(work[(i + 1) % 2], work[i % 2], i))) {
            LogLine(1106);
            valid = false;
            RestoreDeviceState();
            return nullptr;
        }
    }
    RestoreDeviceState();
    // Records the bounding box of the last pass's rectangles and the sum of their areas. Because
    // they do not overlap, that sum is the exact area drawn.
    lastDrawn = {0, 0, 0, 0};
    lastDrawnArea = 0;
    for (const RECT& r : passRects) {
        if (lastDrawnArea == 0)
            lastDrawn = r;
        lastDrawn = {std::min(lastDrawn.left, r.left), std::min(lastDrawn.top, r.top),
                     std::max(lastDrawn.right, r.right), std::max(lastDrawn.bottom, r.bottom)};
        lastDrawnArea += static_cast<long long>(r.right - r.left) * (r.bottom - r.top);
    }
    // The texture the last pass drew into, by the alternation above.
    return work[(passes - 1) % 2];
}

void CRandomBlur::SetSourceRegion(float u0, float v0, float u1, float v1, D3DCOLOR outside)
{
    const Region r = {u0, v0, u1, v1};
    // A single-region form of SetSourceRegions.
    SetSourceRegions(&r, 1, outside);
}

void CRandomBlur::SetSourceRegions(const Region* list, size_t count, D3DCOLOR outside)
{
    // The new list replaces the old. A count of 0 leaves an empty list, so limited passes draw no
    // rectangles and the result is the flat colour throughout.
    regionSet = true;
    regions.clear();
    for (size_t i = 0; i < count; ++i) {
        const Region& r = list[i];
        // One non-finite coordinate discards every region, including earlier ones in the list, and
        // stops reading the rest.
        if (!(std::isfinite(r.u0) && std::isfinite(r.v0) && std::isfinite(r.u1) && std::isfinite(r.v1))) {
            // No place for it: the whole image.
            regions.assign(1, Region{0.0f, 0.0f, 1.0f, 1.0f});
            break;
        }
        // Corners are ordered so that u0 <= u1 and v0 <= v1.
        regions.push_back({std::min(r.u0, r.u1), std::min(r.v0, r.v1), std::max(r.u0, r.u1), std::max(r.v0, r.v1)});
    }
    // The work textures are refilled only when the colour actually changes.
    if (outside != outsideColour) {
        // The work textures hold the old colour around their regions.
        workFlat[0] = workFlat[1] = false;
        outsideColour = outside;
    }
}

// Takes taps consecutive table entries starting at pass * taps, wrapping by the table size; with 4
// taps, pass 2 uses entries 8 to 11. It subtracts their mean so the blur does not shift the image,
// scales them by spread and adds half a texel.
void CRandomBlur::PassOffsets(int pass, std::vector<D3DXVECTOR2>& offsets) const
{
    const int n = taps;
    const size_t m = g_Offsets.size();
    offsets.assign(static_cast<size_t>(n), D3DXVECTOR2(0, 0));
    // With an empty table or no taps, every offset is zero.
    if (m == 0 || n <= 0)
        return;
    float mx = 0, my = 0;
    for (int j = 0; j < n; ++j) {
        offsets[static_cast<size_t>(j)] = g_Offsets[(static_cast<size_t>(pass) * n + j) % m];
        mx += offsets[static_cast<size_t>(j)].x;
        my += offsets[static_cast<size_t>(j)].y;
    }
    mx /= static_cast<float>(n);
    my /= static_cast<float>(n);
    // Half a texel in each axis, or 0 when the size is 0.
    const float halfU = rect.right > 0 ? 0.5f / static_cast<float>(rect.right) : 0.0f;
    const float halfV = rect.bottom > 0 ? 0.5f / static_cast<float>(rect.bottom) : 0.0f;
    for (D3DXVECTOR2& o : offsets) {
        o.x = (o.x - mx) * spread + halfU;
        o.y = (o.y - my) * spread + halfV;
    }
}

HRESULT CRandomBlur::RenderPass(IDirect3DTexture9* from, IDirect3DTexture9* to, int pass)
{
    if (!from || !to) {
        LogLine(778);
        valid = false;
        return E_FAIL;
    }
    IDirect3DSurface9* target = nullptr;
    HRESULT hr = to->GetSurfaceLevel(0, &target);
    if (SUCCEEDED(hr)) {
        hr = device->SetRenderTarget(0, target);
        // The device keeps its own reference to the bound target, so this one is released.
        target->Release();
    }
    if (SUCCEEDED(hr))
        hr = device->SetDepthStencilSurface(nullptr);
    if (FAILED(hr)) {
        LogLine(778);
        valid = false;
        return hr;
    }
    // On failure the sizes are logged and valid is cleared, but S_OK is returned, so Render goes
    // on with the later passes.
    if (FAILED(device->SetViewport(&viewport))) {
        D3DSURFACE_DESC desc = {};
        source->GetLevelDesc(0, &desc);
        LogPrint("ViewPort.W = %i, ViewPort.H = %i \n", static_cast<int>(viewport.Width),
                 static_cast<int>(viewport.Height));
        LogPrint(" Texture.W = %i,  Texture.H = %i \n", static_cast<int>(desc.Width), static_cast<int>(desc.Height));
        LogLine(794);
        valid = false;
        return S_OK;
    }
    const int t = pass % 2;  // the work texture drawn (see Render)
    if (regionSet && regionLimit) {
        // Outside the pass's rectangles the result is the flat colour: the
        // texture is filled with it once, and afterwards only where the
        // last rectangles drawn into it lay.
        const D3DCOLOR flat = 0xFF000000 | (outsideColour & 0xFFFFFF);
        auto clearRects = [&](const std::vector<RECT>& list, D3DCOLOR colour) {
            clearList.clear();
            for (const RECT& r : list)
                clearList.push_back({r.left, r.top, r.right, r.bottom});
            if (!clearList.empty())
                device->Clear(static_cast<DWORD>(clearList.size()), clearList.data(), D3DCLEAR_TARGET, colour, 1.0f,
                              0);
        };
        // The first fill clears the whole texture. After that, only the rectangles last drawn into
        // this texture (workDirty) are put back to the flat colour, since everything else already
        // holds it.
        if (!workFlat[t]) {
            device->Clear(0, nullptr, D3DCLEAR_TARGET, flat, 1.0f, 0);
            workFlat[t] = true;
        } else {
            clearRects(workDirty[t], flat);
        }
        // Remembered for the next pass that draws into this texture.
        workDirty[t] = passRects;
        if (passRects.empty())
            return S_OK;
        // Opaque black inside the rectangles, so the additive taps sum from zero.
        clearRects(passRects, 0xFF000000);
    } else {
        // Marked not flat, so a later limited pass refills the whole texture first.
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        workFlat[t] = false;
    }

    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    rs->PushStates();
    // ONE/ONE blending adds each tap to what the target already holds.
    rs->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rs->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    rs->SetRenderState(D3DRS_ZENABLE, FALSE);
    rs->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    rs->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);

    const int n = taps;
    std::vector<D3DXVECTOR2> offsets;
    PassOffsets(pass, offsets);
    // Each tap weighs 1/n, so 4 taps give 0.25 each and sum to 1, multiplied by gain when useGain
    // is set.
    float weight = 1.0f / static_cast<float>(n);
    if (useGain)
        weight *= gain;

    int j = 0;
    // Taps are drawn in groups of up to maxTextures per call; a single leftover tap goes to
    // DrawSingle. For example, 5 taps with 4 stages give one DrawMulti of 4 and one DrawSingle.
    // Their results are not checked.
    while (j < n) {
        const int remaining = n - j;
        if (remaining >= 2 && maxTextures > 1) {
            const int k = std::min<int>(remaining, static_cast<int>(maxTextures));
            DrawMulti(j, k, offsets.data(), from, weight);
            j += k;
        } else {
            DrawSingle(from, offsets[static_cast<size_t>(j)].x, offsets[static_cast<size_t>(j)].y, weight);
            ++j;
        }
    }
    rs->PopStates();
    return S_OK;
}

HRESULT CRandomBlur::DrawSingle(IDirect3DTexture9* from, float u, float v, float weight)
{
    // Matches the XYZRHW | TEX1 layout set below.
    struct Vertex {
        float x, y, z, rhw, u, v;
    };
    // The pass's rectangles, with the texture coordinates the whole image
    // would give their corners.
    const float w = std::max(1.0f, static_cast<float>(rect.right)), h = std::max(1.0f, static_cast<float>(rect.bottom));
    quadData.clear();
    for (const RECT& pr : passRects) {
        const float l = static_cast<float>(pr.left), t = static_cast<float>(pr.top);
        const float r = static_cast<float>(pr.right), b = static_cast<float>(pr.bottom);
        // Every corner's texture coordinate is shifted by the same tap offset.
        const float u0 = u + l / w, v0 = v + t / h, u1 = u + r / w, v1 = v + b / h;
        const float corners[6][4] = {{l, t, u0, v0}, {r, t, u1, v0}, {r, b, u1, v1},
                                     {l, t, u0, v0}, {r, b, u1, v1}, {l, b, u0, v1}};
        for (const auto& c : corners)
            quadData.insert(quadData.end(), {c[0], c[1], 0.0f, 1.0f, c[2], c[3]});
    }
    if (passRects.empty())
        return S_OK;
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    rs->PushStates();
    // Taps that reach past an edge read mirrored texels.
    rs->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    rs->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
    rs->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    device->SetTexture(0, from);
    // The weight itself goes through the colour rule; scaling it by 255 first
    // would saturate every tap to full strength and brighten the image N-fold.
    const DWORD t8 = WeightByte(weight);
    // Opaque alpha, with the weight byte in each colour channel.
    rs->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000 | (t8 << 16) | (t8 << 8) | t8);
    rs->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    rs->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    // A weight of about 1 selects the texture directly and skips the modulation.
    rs->SetTextureStageState(0, D3DTSS_COLOROP,
                             std::fabs(1.0f - weight) < 1e-5f ? D3DTOP_SELECTARG1 : D3DTOP_MODULATE);
    rs->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rs->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    // Disabling stage 1 leaves stage 0 as the only contributor.
    rs->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rs->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    rs->SetRenderState(D3DRS_FOGENABLE, 0);
    rs->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    rs->SetRenderState(D3DRS_ZENABLE, 0);
    rs->SetRenderState(D3DRS_DEPTHBIAS, 0);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    // Two triangles for each rectangle.
    HRESULT hr = device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(2 * passRects.size()), quadData.data(),
                                         sizeof(Vertex));
    ++lastDrawCount;
    device->SetTexture(0, nullptr);
    rs->PopStates();
    return hr;
}

HRESULT CRandomBlur::DrawMulti(int firstTap, int count, const D3DXVECTOR2* offsets, IDirect3DTexture9* from,
                               float weight)
{
    // A group needs at least 2 taps and at most one per stage.
    if (count < 2 || count > static_cast<int>(maxTextures))
        return E_FAIL;
    if (passRects.empty())
        return S_OK;
    const float w = std::max(1.0f, static_cast<float>(rect.right)), h = std::max(1.0f, static_cast<float>(rect.bottom));
    vertexData.resize(passRects.size() * 6 * vertexFloats);
    size_t at = 0;
    for (const RECT& pr : passRects) {
        const float l = static_cast<float>(pr.left), t = static_cast<float>(pr.top);
        const float r = static_cast<float>(pr.right), b = static_cast<float>(pr.bottom);
        // Unshifted coordinates; each stage adds its own tap offset below.
        const float u0 = l / w, v0 = t / h, u1 = r / w, v1 = b / h;
        const float corners[6][4] = {{l, t, u0, v0}, {r, t, u1, v0}, {r, b, u1, v1},
                                     {l, t, u0, v0}, {r, b, u1, v1}, {l, b, u0, v1}};
        for (int i = 0; i < 6; ++i, at += vertexFloats) {
            float* v = &vertexData[at];
            v[0] = corners[i][0];
            v[1] = corners[i][1];
            v[2] = 0.0f;
            v[3] = 1.0f;
            for (UINT s = 0; s < maxTextures; ++s) {
                // Stages beyond count repeat the last tap's offset, so every coordinate set the
                // FVF declares holds a value.
                const D3DXVECTOR2& o = offsets[firstTap + std::min<int>(static_cast<int>(s), count - 1)];
                v[4 + 2 * s] = corners[i][2] + o.x;
                v[5 + 2 * s] = corners[i][3] + o.y;
            }
        }
    }
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    rs->PushStates();
    rs->SetRenderState(D3DRS_FOGENABLE, 0);
    rs->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    rs->SetRenderState(D3DRS_ZENABLE, 0);
    rs->SetRenderState(D3DRS_DEPTHBIAS, 0);
    const DWORD t8 = WeightByte(weight);
    // The weight byte goes in all four channels; its alpha is what the later stages scale each
    // texture by.
    rs->SetRenderState(D3DRS_TEXTUREFACTOR, (t8 << 24) | (t8 << 16) | (t8 << 8) | t8);
    rs->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    rs->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    rs->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    // Stage 0 outputs texture times weight as colour and the weight as alpha.
    rs->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    rs->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    for (int s = 1; s < count; ++s) {
        rs->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_CURRENT);
        rs->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_TEXTURE);
        // MODULATEALPHA_ADDCOLOR computes Arg1.rgb + Arg1.a * Arg2.rgb, that is, current + weight
        // * texture, so each stage adds one more weighted tap.
        rs->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MODULATEALPHA_ADDCOLOR);
        rs->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
        rs->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    }
    for (int s = 0; s < count; ++s) {
        rs->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
        rs->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
        rs->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, s);
        device->SetTexture(s, from);
    }
    // Disables the stage after the last one used so the chain ends there; with 8 stages, none
    // follows.
    if (count < 8) {
        rs->SetTextureStageState(count, D3DTSS_COLOROP, D3DTOP_DISABLE);
        rs->SetTextureStageState(count, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    // Declares maxTextures coordinate sets to match vertexStride, even when count is smaller.
    device->SetFVF(D3DFVF_XYZRHW | TexCoordFVF(maxTextures));
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    HRESULT hr = device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(2 * passRects.size()), vertexData.data(),
                                         vertexStride);
    ++lastDrawCount;
    for (int s = 0; s < count; ++s)
        device->SetTexture(s, nullptr);
    rs->PopStates();
    return hr;
}
