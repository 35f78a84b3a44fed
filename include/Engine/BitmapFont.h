// Bitmap screen fonts ("fnt0": one texture page and a table of glyph
// rectangles) and the batch of queued texts that one font draws with a single
// indexed draw call from a dynamic vertex range.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <map>
#include <string>
#include <vector>

#include "Engine/CBufferManager.h"

class BitmapFont;
class CRenderStateManager;

class CachedText {
public:
    struct QueuedText {
        std::string text;
        float x, y;
        D3DXCOLOR colour;
        float scale;
    };

    // One pre-transformed, coloured, textured corner of a glyph quad.
    struct Vertex {
        float x, y, z, rhw;
        DWORD colour;
        float u, v;
    };
    static const DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    // Indices are 16-bit: no batch can address more quads than this.
    static const int kMaxCharacters = 16384;

    CachedText();
    ~CachedText();
    CachedText(const CachedText&) = delete;
    CachedText& operator=(const CachedText&) = delete;

    void SetFont(BitmapFont* font) { this->font = font; }
    BitmapFont* GetFont() const { return font; }
    void SetLinearFilter(bool linear) { linearFilter = linear; }
    bool GetLinearFilter() const { return linearFilter; }

    // Queues a text at position (snapped to the pixel centre) and returns its
    // width in pixels at that scale.
    int AddText(const char* text, const D3DXVECTOR2& position, const D3DXCOLOR& colour, float scale);
    int AddTextAligned(const char* text, const D3DXVECTOR2& position, const D3DXVECTOR2& alignment,
                       const D3DXCOLOR& colour, float scale);
    float GetTextWidth(const char* text, float scale) const;
    void Clear();
    void Render();
    void CreateBuffers(int capacity);
    void BuildQuads();

    const std::vector<QueuedText>& GetTexts() const { return texts; }
    int GetCharacterCount() const { return characterCount; }
    int GetCapacity() const { return capacity; }
    int GetQuadCount() const { return quadCount; }
    bool IsBuilt() const { return built; }
    const CManagedVertexBufferPtr& GetVertexRange() const { return vertexRange; }

private:
    std::vector<QueuedText> texts;
    CManagedVertexBufferPtr vertexRange;
    CManagedIndexBufferPtr indexRange;
    IDirect3DDevice9* device = nullptr;
    CRenderStateManager* stateCache = nullptr;
    int vertexCount = 0;
    int indexCount = 0;
    int capacity = 0;
    BitmapFont* font = nullptr;
    int characterCount = 0;
    bool built = false;
    int quadCount = 0;
    bool linearFilter = true;
};

class BitmapFont {
public:
    struct Glyph {
        std::map<unsigned char, int> kerning;
        bool present = false;
        std::vector<D3DXVECTOR2> corners;
        float width = 0, height = 0;
        float xOffset = 0, yOffset = 0;
        float xAdvance = 0;
    };

    struct KerningPair {
        uint16_t first;
        uint16_t second;
        int32_t amount;
    };

    BitmapFont();
    ~BitmapFont();
    BitmapFont(const BitmapFont&) = delete;
    BitmapFont& operator=(const BitmapFont&) = delete;

    // The Windows code page of the font's character bytes (1252 unless set):
    // kerning records, and glyph records of UTF-16 fonts, name their
    // characters as UTF-16 code units, converted through it. The Russian font
    // is a 1251 font. Set it before loading.
    void SetCodePage(unsigned codePage) { this->codePage = codePage; }
    unsigned GetCodePage() const { return codePage; }

    bool LoadFromMemory(const void* data, size_t size);
    bool LoadFromFile(const char* name);
    bool LoadFromResource(const char* name);
    void FreeFontData();

    IDirect3DTexture9* GetTexture() const { return texture; }
    const std::vector<Glyph>& GetGlyphs() const { return glyphs; }
    const std::vector<KerningPair>& GetKerningPairs() const { return kerningPairs; }
    int GetLineHeight() const { return lineHeight; }
    CachedText& GetText() { return text; }

    // The glyph of a byte when the font has a table and the glyph is present.
    const Glyph* FindGlyph(unsigned char c) const {
        if (glyphs.size() != 256 || !glyphs[c].present) return nullptr;
        return &glyphs[c];
    }

private:
    IDirect3DTexture9* texture = nullptr;
    std::vector<Glyph> glyphs;
    std::vector<KerningPair> kerningPairs;
    int lineHeight = 0;
    unsigned codePage = 1252;
    CachedText text;
};

namespace Font {
// A filled screen rectangle, drawn at once (so it ends up behind the text
// queued in the same frame). A null device means the render-state manager's.
void DrawRect(IDirect3DDevice9* device, int left, int top, int right, int bottom, float r, float g, float b,
              float a);
}  // namespace Font
