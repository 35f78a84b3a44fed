/*
 * Loads a binary bitmap font and turns it into a per-byte glyph table with kerning and one managed
 * texture page. The layout is a 32-byte header, then 32-byte glyph records, then 8-byte kerning
 * records, then the encoded image. The file and resource loaders fetch the bytes and hand them to
 * LoadFromMemory, which checks the header's promises against the data size before reading
 * anything. When the header marks UTF-16 codes, CUnitToByte maps them to bytes of the font's code
 * page, so glyphs and kerning are stored by single byte. FreeFontData releases the texture and
 * both tables, and the destructor calls it.
 */
#include "Engine/BitmapFont.h"

#include "Engine/CodePage.h"
#include "Engine/CRenderStateManager.h"
#include "Engine/Log.h"
#include "Engine/SystemUtils.h"

#include <d3dx9.h>
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <cstring>
#include <memory>

namespace {

// Reads little-endian. For example, bytes 10 00 00 00 give 16, and FF FF FF FF gives -1.
int32_t ReadInt32(const BYTE* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

uint16_t ReadUInt16(const BYTE* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Converts UTF-16 code units to bytes of one Windows code page, as the
// system conversion does without a default character: '?' for a unit the
// code page lacks. The table comes from the C library's converter.
class CUnitToByte {
public:
    // emplace keeps the first entry for a repeated unit, so the lowest byte wins. Zero units are
    // skipped except at code 0. An unknown code page maps only 0 to 127 to themselves.
    explicit CUnitToByte(unsigned codePage)
    {
        uint16_t units[256];
        if (!CodePageUnits(codePage, units)) {
            LogPrint("BitmapFont: code page %u is unknown; only ASCII kerning is kept\n", codePage);
            for (int code = 0; code < 128; ++code)
                m_Bytes[static_cast<uint16_t>(code)] = static_cast<unsigned char>(code);
            return;
        }
        for (int code = 0; code < 256; ++code)
            if (units[code] != 0 || code == 0)
                m_Bytes.emplace(units[code], static_cast<unsigned char>(code));
    }
    unsigned char operator()(uint16_t unit) const
    {
        auto it = m_Bytes.find(unit);
        // Units outside the table map to '?', so every such glyph shares one slot, and the last
        // one read wins.
        return it == m_Bytes.end() ? '?' : it->second;
    }

private:
    std::map<uint16_t, unsigned char> m_Bytes;
};

const size_t kHeaderSize = 32;
const size_t kGlyphRecordSize = 32;
const size_t kKerningRecordSize = 8;

} // namespace

BitmapFont::BitmapFont()
{
    // The text member is bound to this font for its whole lifetime.
    text.SetFont(this);
}

BitmapFont::~BitmapFont()
{
    FreeFontData();
}

void BitmapFont::FreeFontData()
{
    if (texture) {
        texture->Release();
        texture = nullptr;
    }
    // shrink_to_fit releases the capacity too, not just the elements.
    kerningPairs.clear();
    kerningPairs.shrink_to_fit();
    glyphs.clear();
    glyphs.shrink_to_fit();
}

bool BitmapFont::LoadFromMemory(const void* data, size_t size)
{
    const BYTE* bytes = static_cast<const BYTE*>(data);
    // Null data, data shorter than the header, or a wrong magic value are rejected before any
    // header field is read.
    if (!bytes || size < kHeaderSize || std::memcmp(bytes, "fnt0", 4) != 0)
        return false;

    // The header's counts and sizes come from the file: make sure the data
    // really holds what they promise before anything is read or changed.
    const int32_t glyphCount = ReadInt32(bytes + 24);
    const int32_t kerningCount = ReadInt32(bytes + 28);
    const int32_t imageSize = ReadInt32(bytes + 20);
    const int32_t pageWidth = ReadInt32(bytes + 12);
    const int32_t pageHeight = ReadInt32(bytes + 16);
    if (glyphCount < 0 || kerningCount < 0 || imageSize < 0) {
        LogPrint("BitmapFont: FAILED to load font: negative count in header (glyphs %d, kerning pairs %d, "
                 "image %d)\n",
                 glyphCount, kerningCount, imageSize);
        return false;
    }
    // The total is summed in unsigned long long, so huge counts cannot wrap. For example, 95
    // glyphs, 10 pairs and a 4096-byte image need 32 + 3040 + 80 + 4096 = 7248 bytes.
    const unsigned long long needed = kHeaderSize + kGlyphRecordSize * static_cast<unsigned long long>(glyphCount) +
                                      kKerningRecordSize * static_cast<unsigned long long>(kerningCount) +
                                      static_cast<unsigned long long>(imageSize);
    if (needed > size) {
        LogPrint("BitmapFont: FAILED to load font: header promises %llu bytes, data holds %zu\n", needed, size);
        return false;
    }
    // The page size divides the texture coordinates, so it is checked only when there are glyphs.
    if (glyphCount > 0 && (pageWidth <= 0 || pageHeight <= 0)) {
        LogPrint("BitmapFont: FAILED to load font: bad page size %d x %d\n", pageWidth, pageHeight);
        return false;
    }

    // The byte '1' at offset 4 means 16-bit codes; anything else means single-byte codes.
    const int encoding = (bytes[4] == '1') ? 1 : 0;
    lineHeight = ReadInt32(bytes + 8);
    const CUnitToByte toByte(codePage);

    // resize leaves glyphs already present untouched. Codes absent from the file keep default
    // entries.
    glyphs.resize(256);
    const float invW = pageWidth > 0 ? 1.0f / static_cast<float>(pageWidth) : 0.0f;
    const float invH = pageHeight > 0 ? 1.0f / static_cast<float>(pageHeight) : 0.0f;
    const BYTE* record = bytes + kHeaderSize;
    for (int32_t i = 0; i < glyphCount; ++i, record += kGlyphRecordSize) {
        const unsigned char code = encoding == 1 ? toByte(ReadUInt16(record)) : record[0];
        Glyph& g = glyphs[code];
        const float x = static_cast<float>(ReadInt32(record + 12));
        const float y = static_cast<float>(ReadInt32(record + 16));
        const float w = static_cast<float>(ReadInt32(record + 20));
        const float h = static_cast<float>(ReadInt32(record + 24));
        g.width = w;
        g.height = h;
        // Coordinates are normalized by the page size. For example, x = 64 on a 256-wide page
        // gives u = 0.25. The corners run top-left, top-right, bottom-right, bottom-left.
        const float u = x * invW, v = y * invH, du = w * invW, dv = h * invH;
        g.corners.push_back(D3DXVECTOR2(u, v));
        g.corners.push_back(D3DXVECTOR2(u + du, v));
        g.corners.push_back(D3DXVECTOR2(u + du, v + dv));
        g.corners.push_back(D3DXVECTOR2(u, v + dv));
        g.xOffset = static_cast<float>(ReadInt32(record + 4));
        g.yOffset = static_cast<float>(ReadInt32(record + 8));
        g.xAdvance = static_cast<float>(ReadInt32(record + 28));
        g.present = true;
    }

    // Kerning records follow the glyph records directly, so record simply carries on.
    kerningPairs.resize(static_cast<size_t>(kerningCount));
    for (int32_t i = 0; i < kerningCount; ++i, record += kKerningRecordSize) {
        KerningPair& pair = kerningPairs[static_cast<size_t>(i)];
        pair.first = ReadUInt16(record);
        pair.second = ReadUInt16(record + 2);
        pair.amount = ReadInt32(record + 4);
        // Each pair is kept both in the raw list and in the first glyph's map, keyed by the
        // converted second byte.
        glyphs[toByte(pair.first)].kerning[toByte(pair.second)] = pair.amount;
    }

    CRenderStateManager* manager = CRenderStateManager::GetInstance();
    IDirect3DTexture9* created = nullptr;
    D3DXIMAGE_INFO info;
    // The image occupies the imageSize bytes after the kerning records. It becomes a single-level
    // managed texture, so it survives a device reset.
    HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(manager->GetDevice(), record, static_cast<UINT>(imageSize),
                                                     D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN,
                                                     D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER,
                                                     D3DX_FILTER_BOX, 0, &info, nullptr, &created);
    if (FAILED(hr) || !created)
        return false;
    // A second load into the same font replaces the page instead of leaking it.
    if (texture)
        texture->Release();
    texture = created;
    // The texture's memory is added to the render-state manager's running total.
    manager->AddLoadedTextureBytes(GetTextureMemorySize(texture));
    return true;
}

bool BitmapFont::LoadFromFile(const char* name)
{
    // A font is a glyph table and one texture page: far below this.
    const size_t kMaxFontFileBytes = 64u << 20;
    std::string data;
    if (!name || !ReadFileBounded(name, kMaxFontFileBytes, data))
        return false;
    return LoadFromMemory(data.data(), data.size());
}

bool BitmapFont::LoadFromResource(const char* name)
{
    // A null module means the resource is looked up in the executable as RT_RCDATA.
    HRSRC resource = FindResourceA(nullptr, name, RT_RCDATA);
    if (!resource)
        return false;
    HGLOBAL handle = LoadResource(nullptr, resource);
    if (!handle)
        return false;
    const void* data = LockResource(handle);
    const DWORD size = SizeofResource(nullptr, resource);
    if (!data)
        return false;
    LoadFromMemory(data, size);
    return true;
}
