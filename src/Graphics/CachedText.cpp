/*
 * Queues strings with a position, colour and scale, then turns them into one batch of textured
 * screen-space quads that use a bitmap font's texture. AddText and AddTextAligned append to the
 * queue and keep a running count of characters. Render uses that count to size the buffers through
 * CreateBuffers, fills the vertices once through BuildQuads, and issues a single indexed draw.
 * Clear empties the queue and marks the quads for rebuilding, since Render builds them only while
 * the built flag is unset. Font::DrawRect draws one solid, alpha-blended rectangle using its own
 * small shared buffers.
 */
#include "Engine/BitmapFont.h"

#include "Engine/CRenderStateManager.h"
#include "Engine/DXUtil.h"
#include "Engine/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

CachedText::CachedText() = default;

CachedText::~CachedText() = default;

// A null text is queued as an empty string. The position is snapped to the pixel grid plus a half,
// so x = 10.7 becomes 10.5 and x = -0.2 becomes -0.5. The character count adds every byte,
// including bytes the font has no glyph for, so it can exceed the number of quads built later. The
// return value is the scaled width from GetTextWidth, truncated to an int.
int CachedText::AddText(const char* text, const D3DXVECTOR2& position, const D3DXCOLOR& colour, float scale)
{
    if (!text)
        text = "";
    QueuedText queued;
    queued.text = text;
    queued.x = std::floor(position.x) + 0.5f;
    queued.y = std::floor(position.y) + 0.5f;
    queued.colour = colour;
    queued.scale = scale;
    texts.push_back(std::move(queued));
    characterCount += static_cast<int>(std::strlen(text));
    return static_cast<int>(GetTextWidth(text, scale));
}

// Alignment moves the position back by a fraction of the text's size. With a width of 80, a line
// height of 16, scale 1 and alignment (0.5, 1), text placed at (100, 50) is queued at (60, 34): it
// is centred horizontally and ends at y = 50. Without a font, both shifts are zero.
int CachedText::AddTextAligned(const char* text, const D3DXVECTOR2& position, const D3DXVECTOR2& alignment,
                               const D3DXCOLOR& colour, float scale)
{
    const float lineHeight = font ? static_cast<float>(font->GetLineHeight()) : 0.0f;
    const D3DXVECTOR2 at(position.x - GetTextWidth(text, scale) * alignment.x,
                         position.y - lineHeight * scale * alignment.y);
    return AddText(text, at, colour, scale);
}

// Sums, for each glyph, its advance plus the kerning its table gives for the next byte, all
// multiplied by scale. Bytes without a glyph add nothing, and the last character gets no kerning.
// Returns 0 for a null text or when no font is set.
float CachedText::GetTextWidth(const char* text, float scale) const
{
    if (!text || !font)
        return 0.0f;
    const size_t n = std::strlen(text);
    float width = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const BitmapFont::Glyph* g = font->FindGlyph(c);
        if (!g)
            continue;
        float kern = 0.0f;
        if (i + 1 < n) {
            auto found = g->kerning.find(static_cast<unsigned char>(text[i + 1]));
            if (found != g->kerning.end())
                kern = static_cast<float>(found->second);
        }
        width += (kern + g->xAdvance) * scale;
    }
    return width;
}

void CachedText::Clear()
{
    texts.clear();
    characterCount = 0;
    built = false;
}

// Sizes both buffers for newCapacity characters: 112 bytes of vertices (four vertices) and 12
// bytes of indices (six 16-bit indices) per character. It also caches the state manager and its
// device, which Render checks before drawing. With a capacity of 0, the counts are set but no
// buffer is made.
void CachedText::CreateBuffers(int newCapacity)
{
    stateCache = CRenderStateManager::GetInstance();
    device = stateCache->GetDevice();
    capacity = newCapacity;
    vertexCount = 4 * capacity;
    indexCount = 6 * capacity;
    if (capacity == 0)
        return;
    vertexRange = CVertexBufferManager::GetInstance()->CreateBuffer(
        static_cast<UINT>(112 * capacity), kFVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true,
        "CachedText");
    indexRange = CIndexBufferManager::GetInstance()->CreateBuffer(static_cast<UINT>(12 * capacity), D3DFMT_INDEX16,
                                                                  D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true,
                                                                  "CachedText");
    // The indices are written once here and never change, because quad k always uses vertices 4k
    // to 4k+3. BuildQuads refills only the vertices.
    WORD* indices = static_cast<WORD*>(indexRange->GetData(true));
    if (!indices)
        return;
    // Quad k gets the indices 4k, 4k+1, 4k+2, 4k+2, 4k+3, 4k. These form two triangles over the
    // corners in the order BuildQuads writes them: top-left, top-right, bottom-right, bottom-left.
    // For k = 2 the indices are 8, 9, 10, 10, 11, 8.
    for (int k = 0; 6 * k < indexCount; ++k) {
        const WORD base = static_cast<WORD>(4 * k);
        WORD* quad = indices + 6 * k;
        quad[0] = base;
        quad[1] = static_cast<WORD>(base + 1);
        quad[2] = static_cast<WORD>(base + 2);
        quad[3] = static_cast<WORD>(base + 2);
        quad[4] = static_cast<WORD>(base + 3);
        quad[5] = base;
    }
}

// Writes one quad per drawable glyph into consecutive slots and stores the total in quadCount,
// which sets the size of Render's draw. quadCount is reset first, so a missing buffer, font or
// vertex pointer leaves nothing to draw.
void CachedText::BuildQuads()
{
    quadCount = 0;
    if (!vertexRange || !font)
        return;
    Vertex* vertices = static_cast<Vertex*>(vertexRange->GetData(true));
    if (!vertices)
        return;
    int slot = 0;
    for (const QueuedText& queued : texts) {
        const DWORD colour = ColorToARGB(queued.colour);
        float pen = 0.0f;
        // previous holds the last byte that had a glyph, or -1 at the start of each string, so
        // kerning never carries over from one queued text to the next.
        int previous = -1;
        for (unsigned char c : queued.text) {
            const BitmapFont::Glyph* g = font->FindGlyph(c);
            if (!g)
                continue;
            float kern = 0.0f;
            if (previous >= 0) {
                // The kerning amount comes from the GetGlyphs entry at the previous byte, looked
                // up by the current byte.
                const BitmapFont::Glyph& p = font->GetGlyphs()[static_cast<size_t>(previous)];
                auto found = p.kerning.find(c);
                if (found != p.kerning.end())
                    kern = static_cast<float>(found->second);
            }
            previous = c;
            // Quads past the range (16-bit indices cap a batch) are dropped.
            if (slot >= capacity || g->corners.size() < 4) {
                // Glyphs that are dropped still advance the pen, so the glyphs that are drawn keep
                // their positions.
                pen += kern + g->xAdvance;
                continue;
            }
            // Offsets and sizes are in font pixels and are scaled from the queued origin. With
            // scale 2, a pen of 10, an xOffset of 1 and no kerning, x0 is queued.x + 22.
            const float x0 = queued.x + (pen + g->xOffset + kern) * queued.scale;
            const float y0 = queued.y + g->yOffset * queued.scale;
            const float x1 = x0 + g->width * queued.scale;
            const float y1 = y0 + g->height * queued.scale;
            Vertex* quad = vertices + 4 * slot;
            const float xs[4] = {x0, x1, x1, x0};
            const float ys[4] = {y0, y0, y1, y1};
            for (int i = 0; i < 4; ++i) {
                quad[i].x = xs[i];
                quad[i].y = ys[i];
                quad[i].z = 0.0f;
                quad[i].rhw = 1.0f;
                quad[i].colour = colour;
                // The glyph's corner list supplies the texture coordinates, in the same corner
                // order as xs and ys. Glyphs with fewer than four corners were already skipped
                // above.
                quad[i].u = g->corners[static_cast<size_t>(i)].x;
                quad[i].v = g->corners[static_cast<size_t>(i)].y;
            }
            ++slot;
            pen += kern + g->xAdvance;
        }
    }
    quadCount = slot;
}

// Buffers and quads are built on the first Render after a Clear; later calls reuse the vertices as
// they are. When the buffers are too small, they grow to the character count plus 1000, capped at
// kMaxCharacters. For example, with 250 characters queued, no buffers yet and a large enough cap,
// 1250 slots are made. The log line is written only while the capacity is still below the cap, so
// it does not repeat once the buffers are at full size.
void CachedText::Render()
{
    if (characterCount == 0)
        return;
    if (!built) {
        if (!stateCache || characterCount > capacity) {
            int wanted = characterCount + 1000;
            if (wanted > kMaxCharacters) {
                if (capacity < kMaxCharacters)
                    LogPrint("CachedText: %d characters queued, only %d can be drawn\n", characterCount,
                             kMaxCharacters);
                wanted = kMaxCharacters;
            }
            if (!stateCache || wanted > capacity)
                CreateBuffers(wanted);
        }
        BuildQuads();
        built = true;
    }
    // Drawing is skipped, and no state is touched, when no quad was built or when the device or a
    // buffer is missing.
    if (!device || quadCount == 0 || !vertexRange || !indexRange)
        return;

    CRenderStateManager* rs = stateCache;
    // Every state change made through the manager sits between PushStates and PopStates. The
    // textures, stream source, indices, FVF and shaders are set directly on the device.
    rs->PushStates();
    // Stage 0 multiplies the vertex colour by the font texture for both colour and alpha, so the
    // texture's alpha cuts out each letter and the queued colour tints it. Stages 1 and 2 are
    // disabled.
    rs->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    rs->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    rs->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    rs->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rs->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    rs->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    rs->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    rs->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    const DWORD filter = linearFilter ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    rs->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    rs->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    rs->SetSamplerState(0, D3DSAMP_MIPFILTER, filter);
    for (DWORD stage = 1; stage <= 2; ++stage) {
        rs->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        rs->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    rs->SetRenderState(D3DRS_LIGHTING, FALSE);
    rs->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rs->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    rs->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rs->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    rs->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rs->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);

    device->SetTexture(0, font ? font->GetTexture() : nullptr);
    device->SetTexture(1, nullptr);
    device->SetTexture(2, nullptr);
    // Update is called on both ranges before their buffer, offset and start index are read for the
    // draw.
    vertexRange->Update();
    indexRange->Update();
    device->SetStreamSource(0, vertexRange->GetBuffer(), vertexRange->GetOffset(), sizeof(Vertex));
    device->SetIndices(indexRange->GetBuffer());
    device->SetFVF(kFVF);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    // Each quad needs 4 vertices and 2 triangles, so 30 quads give 120 vertices and 60 triangles.
    if (vertexRange->GetBuffer() && indexRange->GetBuffer())
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(4 * quadCount),
                                     indexRange->GetStartIndex(), static_cast<UINT>(2 * quadCount));
    rs->PopStates();
}

namespace Font {

// Fills the rectangle from (left, top) to (right, bottom), in screen pixels, with one colour
// blended by its alpha. A null device falls back to the state manager's device. The static buffers
// are shared by all calls: they are made on the first call, the indices are written once, and the
// four vertices are rewritten on every call.
void DrawRect(IDirect3DDevice9* device, int left, int top, int right, int bottom, float r, float g, float b,
              float a)
{
    if (!device)
        device = CRenderStateManager::GetInstance()->GetDevice();
    if (!device)
        return;

    struct RectVertex {
        float x, y, z, rhw;
        DWORD colour;
    };
    static CManagedVertexBufferPtr s_Vertices;
    static CManagedIndexBufferPtr s_Indices;
    if (!s_Vertices) {
        s_Vertices = CVertexBufferManager::GetInstance()->CreateBuffer(
            4 * sizeof(RectVertex), D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
            D3DPOOL_DEFAULT, false, "Font::DrawRect");
        s_Indices = CIndexBufferManager::GetInstance()->CreateBuffer(12, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                                     D3DPOOL_DEFAULT, false, "Font::DrawRect");
        if (WORD* indices = static_cast<WORD*>(s_Indices->GetData(true))) {
            // The vertices are written top-left, top-right, bottom-left, bottom-right, so 0, 1, 2
            // and 1, 3, 2 are the two triangles.
            const WORD pattern[6] = {0, 1, 2, 1, 3, 2};
            std::memcpy(indices, pattern, sizeof(pattern));
        }
    }
    RectVertex* v = static_cast<RectVertex*>(s_Vertices->GetData(true));
    if (!v)
        return;
    // The float components are clamped and rounded to bytes by ColorToARGB.
    const DWORD colour = ColorToARGB(r, g, b, a);
    const float xs[4] = {static_cast<float>(left), static_cast<float>(right), static_cast<float>(left),
                         static_cast<float>(right)};
    const float ys[4] = {static_cast<float>(top), static_cast<float>(top), static_cast<float>(bottom),
                         static_cast<float>(bottom)};
    for (int i = 0; i < 4; ++i)
        v[i] = {xs[i], ys[i], 0.0f, 1.0f, colour};

    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    rs->PushStates();
    device->SetStreamSource(0, s_Vertices->GetBuffer(), s_Vertices->GetOffset(), sizeof(RectVertex));
    device->SetIndices(s_Indices->GetBuffer());
    device->SetVertexShader(nullptr);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    device->SetTexture(0, nullptr);
    device->SetTexture(1, nullptr);
    device->SetTexture(2, nullptr);
    // Stage 0 takes colour and alpha from the vertex alone, with no texture. Culling and depth
    // testing are off, so the rectangle is drawn whatever its winding and whatever the depth
    // buffer holds.
    rs->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rs->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    rs->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rs->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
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
    rs->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    if (s_Vertices->GetBuffer() && s_Indices->GetBuffer())
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, s_Indices->GetStartIndex(), 2);
    rs->PopStates();
}

} // namespace Font
