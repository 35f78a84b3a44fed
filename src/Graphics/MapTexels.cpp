// Texel utilities on locked textures and the merge of a diffuse texture's
// colour into an alpha texture.
#include "Engine/Map.h"

#include "Engine/Log.h"

#include <cstring>

namespace {

// Copies two bytes at byte offset x * 2 of the row with memcpy, so a 16-bit texel is read without
// casting the row to a uint16_t pointer.
inline uint16_t Read16(const void* row, UINT x)
{
    uint16_t v;
    std::memcpy(&v, static_cast<const unsigned char*>(row) + x * 2, 2);
    return v;
}

// Counterpart of Read16: stores the 16-bit value at byte offset x * 2 of the row.
inline void Write16(void* row, UINT x, uint16_t v)
{
    std::memcpy(static_cast<unsigned char*>(row) + x * 2, &v, 2);
}

// Scales a 0..1 float to an integer channel with the given maximum. Example: 0.5 with maximum 31
// gives 15.5, stored as 15; 1.2 with maximum 255 gives 306, which is clamped to 255; -0.1 gives 0.
inline int Channel(float value, int maximum)
{
    // Truncated toward zero; out-of-range values are kept inside the field.
    int v = static_cast<int>(value * maximum);
    return v < 0 ? 0 : (v > maximum ? maximum : v);
}

// Block-compressed formats have no per-texel row layout, so CopyTexels checks for them before
// anything else and logs a message of their own.
bool IsDxt(D3DFORMAT format)
{
    return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
           format == D3DFMT_DXT5;
}

}  // namespace

// Returns the bit width and the mask and shift of each channel of a packed format, in the order
// bits, alpha, red, green, blue, as MakeAlphaFromColor reads them. Example for A8R8G8B8: red is
// (texel & 0x00FF0000) >> 16. Formats without alpha bits carry an alpha mask and shift of 0. A
// format with no case returns m as constructed, and MakeAlphaFromColor stops on a bits value of 0.
PixelFormatMasks GetPixelFormatMasks(D3DFORMAT format)
{
    PixelFormatMasks m;
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        m = {32, 0xFF000000, 24, 0x00FF0000, 16, 0x0000FF00, 8, 0x000000FF, 0};
        break;
    case D3DFMT_R5G6B5:
        m = {16, 0, 0, 0xF800, 11, 0x07E0, 5, 0x001F, 0};
        break;
    case D3DFMT_X1R5G5B5:
        m = {16, 0, 0, 0x7C00, 10, 0x03E0, 5, 0x001F, 0};
        break;
    case D3DFMT_A4R4G4B4:
        m = {16, 0xF000, 12, 0x0F00, 8, 0x00F0, 4, 0x000F, 0};
        break;
    case D3DFMT_A8:
        m = {8, 0xFF, 0, 0, 0, 0, 0, 0, 0};
        break;
    case D3DFMT_A8R3G3B2:
        m = {16, 0xFF00, 8, 0x00E0, 5, 0x001C, 2, 0x0003, 0};
        break;
    default:
        break;
    }
    return m;
}

// These are exactly the formats that ReadTexel and WriteTexel have a case for; CopyTexels refuses
// any other format before touching texels.
bool IsTexelFormatReadable(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_V8U8:
    case D3DFMT_L6V5U5:
    // Formats the texture loader keeps from DDS files besides the table.
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_R8G8B8:
    case D3DFMT_L8:
    case D3DFMT_A8L8:
    case D3DFMT_A8:
        return true;
    default:
        return false;
    }
}

// Writing uses the same switch as reading, so the writable set is the readable set.
bool IsTexelFormatWritable(D3DFORMAT format)
{
    return IsTexelFormatReadable(format);
}

// Decodes texel x of one row into floats in 0..1, using each format's byte order: A8R8G8B8 memory
// holds blue, green, red, alpha, so p[2] is red. Luminance formats copy one value into red, green
// and blue. For a format with no case it returns false and leaves c untouched.
bool ReadTexel(const void* row, D3DFORMAT format, UINT x, TexelColor* c)
{
    const unsigned char* p = static_cast<const unsigned char*>(row);
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        p += x * 4;
        c->r = p[2] / 255.0f, c->g = p[1] / 255.0f, c->b = p[0] / 255.0f, c->a = p[3] / 255.0f;
        return true;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
        p += x * 4;
        c->r = p[0] / 255.0f, c->g = p[1] / 255.0f, c->b = p[2] / 255.0f, c->a = p[3] / 255.0f;
        return true;
    case D3DFMT_R8G8B8:
        p += x * 3;
        c->r = p[2] / 255.0f, c->g = p[1] / 255.0f, c->b = p[0] / 255.0f, c->a = 1.0f;
        return true;
    case D3DFMT_L8:
        c->r = c->g = c->b = p[x] / 255.0f, c->a = 1.0f;
        return true;
    case D3DFMT_A8L8:
        c->r = c->g = c->b = p[x * 2] / 255.0f, c->a = p[x * 2 + 1] / 255.0f;
        return true;
    case D3DFMT_A8:
        c->r = c->g = c->b = 0.0f, c->a = p[x] / 255.0f;
        return true;
    case D3DFMT_R5G6B5: {
        const uint16_t v = Read16(row, x);
        c->r = ((v >> 11) & 31) / 31.0f, c->g = ((v >> 5) & 63) / 63.0f, c->b = (v & 31) / 31.0f, c->a = 0;
        return true;
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
        const uint16_t v = Read16(row, x);
        c->r = ((v >> 10) & 31) / 31.0f, c->g = ((v >> 5) & 31) / 31.0f, c->b = (v & 31) / 31.0f;
        c->a = static_cast<float>((v >> 15) & 1);
        return true;
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
        const uint16_t v = Read16(row, x);
        c->r = ((v >> 8) & 15) / 15.0f, c->g = ((v >> 4) & 15) / 15.0f, c->b = (v & 15) / 15.0f;
        c->a = ((v >> 12) & 15) / 15.0f;
        return true;
    }
    case D3DFMT_A8R3G3B2: {
        const uint16_t v = Read16(row, x);
        c->r = ((v >> 5) & 7) / 7.0f, c->g = ((v >> 2) & 7) / 7.0f, c->b = (v & 3) / 3.0f;
        c->a = ((v >> 8) & 255) / 255.0f;
        return true;
    }
    case D3DFMT_V8U8:
        p += x * 2;
        c->r = p[0] / 255.0f, c->g = p[1] / 255.0f, c->b = 0, c->a = 0;
        return true;
    case D3DFMT_L6V5U5: {
        const uint16_t v = Read16(row, x);
        c->r = (v & 31) / 31.0f, c->g = ((v >> 5) & 31) / 31.0f, c->b = ((v >> 10) & 63) / 63.0f, c->a = 0;
        return true;
    }
    default:
        return false;
    }
}

// Convenience overload that drops the result flag, so for an unsupported format the returned c is
// TexelColor as default-constructed.
TexelColor ReadTexel(const void* row, D3DFORMAT format, UINT x)
{
    TexelColor c;
    ReadTexel(row, format, x, &c);
    return c;
}

// Encodes only red, green and blue and keeps the alpha already in the row. In A8R8G8B8, byte 3 is
// never written. The packed 16-bit formats reread the old word and keep its alpha bits. A8 and the
// A8L8 alpha byte are left alone. This is what lets CopyTexels move a diffuse colour into a
// texture whose alpha must survive.
void WriteTexel(void* row, D3DFORMAT format, UINT x, const TexelColor& c)
{
    unsigned char* p = static_cast<unsigned char*>(row);
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        p += x * 4;
        p[2] = static_cast<unsigned char>(Channel(c.r, 255));
        p[1] = static_cast<unsigned char>(Channel(c.g, 255));
        p[0] = static_cast<unsigned char>(Channel(c.b, 255));
        break;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
        p += x * 4;
        p[0] = static_cast<unsigned char>(Channel(c.r, 255));
        p[1] = static_cast<unsigned char>(Channel(c.g, 255));
        p[2] = static_cast<unsigned char>(Channel(c.b, 255));
        break;
    case D3DFMT_R8G8B8:
        p += x * 3;
        p[2] = static_cast<unsigned char>(Channel(c.r, 255));
        p[1] = static_cast<unsigned char>(Channel(c.g, 255));
        p[0] = static_cast<unsigned char>(Channel(c.b, 255));
        break;
    case D3DFMT_L8:
        // Luminance is the plain average of the three channels, e.g. (1.0 + 0.5 + 0.0) / 3 = 0.5
        // is stored as 127.
        p[x] = static_cast<unsigned char>(Channel((c.r + c.g + c.b) / 3.0f, 255));
        break;
    case D3DFMT_A8L8:
        p[x * 2] = static_cast<unsigned char>(Channel((c.r + c.g + c.b) / 3.0f, 255));
        break;
    case D3DFMT_A8:
        // A8 has no colour bits, so the texel is left as it is.
        break;
    // R5G6B5 has no alpha bits, so the whole word is replaced.
    case D3DFMT_R5G6B5:
        Write16(row, x,
                static_cast<uint16_t>((Channel(c.r, 31) << 11) | (Channel(c.g, 63) << 5) | Channel(c.b, 31)));
        break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
        // Only the top alpha bit is kept from the old texel; the 15 colour bits are rebuilt.
        // Example: an old value of 0x8000 with c = (1, 0, 0) becomes 0x8000 | (31 << 10) = 0xFC00.
        const uint16_t keep = Read16(row, x) & 0x8000;
        Write16(row, x,
                static_cast<uint16_t>(keep | (Channel(c.r, 31) << 10) | (Channel(c.g, 31) << 5) | Channel(c.b, 31)));
        break;
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
        const uint16_t keep = Read16(row, x) & 0xF000;
        Write16(row, x,
                static_cast<uint16_t>(keep | (Channel(c.r, 15) << 8) | (Channel(c.g, 15) << 4) | Channel(c.b, 15)));
        break;
    }
    case D3DFMT_A8R3G3B2: {
        const uint16_t keep = Read16(row, x) & 0xFF00;
        Write16(row, x,
                static_cast<uint16_t>(keep | (Channel(c.r, 7) << 5) | (Channel(c.g, 7) << 2) | Channel(c.b, 3)));
        break;
    }
    case D3DFMT_V8U8:
        p += x * 2;
        p[0] = static_cast<unsigned char>(Channel(c.r, 255));
        p[1] = static_cast<unsigned char>(Channel(c.g, 255));
        break;
    case D3DFMT_L6V5U5:
        Write16(row, x, static_cast<uint16_t>(Channel(c.r, 31) | (Channel(c.g, 31) << 5) | (Channel(c.b, 63) << 10)));
        break;
    default:
        break;
    }
}

// Copies the colour of source into destination level by level, converting the format through
// TexelColor and keeping the destination's alpha. Returns true only when the level counts match,
// every level has the same size and every surface fetch and lock succeeded. When counts or sizes
// differ, the overlapping levels and rectangles are still copied, but the result is false.
bool CopyTexels(IDirect3DTexture9* destination, IDirect3DTexture9* source)
{
    if (!destination || !source)
        return false;
    D3DSURFACE_DESC sourceDesc, destinationDesc;
    if (FAILED(source->GetLevelDesc(0, &sourceDesc)) || FAILED(destination->GetLevelDesc(0, &destinationDesc)))
        return false;
    if (IsDxt(sourceDesc.Format)) {
        LogPrint("FAILED to read info from DXT texture!\n");
        return false;
    }
    // A format the texel table cannot convert would copy colours that were
    // never read: refuse the merge instead.
    if (!IsTexelFormatReadable(sourceDesc.Format) || !IsTexelFormatWritable(destinationDesc.Format)) {
        LogPrint("FAILED to combine textures of formats %u and %u!\n", static_cast<unsigned>(destinationDesc.Format),
                 static_cast<unsigned>(sourceDesc.Format));
        return false;
    }
    const DWORD destinationLevels = destination->GetLevelCount();
    const DWORD sourceLevels = source->GetLevelCount();
    bool ok = destinationLevels == sourceLevels;
    // Only levels that both textures have are visited; e.g. 9 and 7 levels copy levels 0 to 6 and
    // return false.
    const DWORD levels = destinationLevels < sourceLevels ? destinationLevels : sourceLevels;
    for (DWORD level = 0; level < levels; ++level) {
        IDirect3DSurface9* to = nullptr;
        IDirect3DSurface9* from = nullptr;
        // Only what was obtained is released: if the destination surface was fetched and the
        // source was not, to is released here and the loop moves on to the next level.
        if (FAILED(destination->GetSurfaceLevel(level, &to)) || FAILED(source->GetSurfaceLevel(level, &from))) {
            if (to)
                to->Release();
            ok = false;
            continue;
        }
        D3DSURFACE_DESC toDesc, fromDesc;
        to->GetDesc(&toDesc);
        from->GetDesc(&fromDesc);
        // The copied rectangle is the overlap of both surfaces; a size mismatch still copies it
        // but makes the result false below.
        const UINT rows = toDesc.Height < fromDesc.Height ? toDesc.Height : fromDesc.Height;
        const UINT columns = toDesc.Width < fromDesc.Width ? toDesc.Width : fromDesc.Width;
        D3DLOCKED_RECT toRect, fromRect;
        if (FAILED(to->LockRect(&toRect, nullptr, 0))) {
            LogPrint("FAILED to lock destination texture!\n");
            ok = false;
        } else if (FAILED(from->LockRect(&fromRect, nullptr, 0))) {
            LogPrint("FAILED to lock source texture!\n");
            to->UnlockRect();
            ok = false;
        } else {
            for (UINT y = 0; y < rows; ++y) {
                // Rows are stepped by Pitch, not by width times texel size, because a locked row
                // may be padded.
                unsigned char* toRow = static_cast<unsigned char*>(toRect.pBits) + y * toRect.Pitch;
                const unsigned char* fromRow = static_cast<const unsigned char*>(fromRect.pBits) + y * fromRect.Pitch;
                for (UINT x = 0; x < columns; ++x) {
                    TexelColor colour;
                    ReadTexel(fromRow, fromDesc.Format, x, &colour);
                    WriteTexel(toRow, toDesc.Format, x, colour);
                }
            }
            from->UnlockRect();
            to->UnlockRect();
            ok = ok && toDesc.Width == fromDesc.Width && toDesc.Height == fromDesc.Height;
        }
        from->Release();
        to->Release();
    }
    return ok;
}

// Replaces the alpha of every level with the average of its red, green and blue fields, or with 0
// or full alpha when threshold is set. Example for A8R8G8B8 texel 0x00306090: (48 + 96 + 144) / 3
// = 96, so the texel becomes 0x60306090. With threshold on, 96 is at least 5, so alpha becomes
// 0xFF.
void MakeAlphaFromColor(IDirect3DTexture9* texture, bool threshold)
{
    if (!texture)
        return;
    // The level count is reread on every iteration. A failed level description ends the whole
    // walk, while a failed lock only skips that level.
    for (DWORD level = 0; level < texture->GetLevelCount(); ++level) {
        D3DSURFACE_DESC desc;
        if (FAILED(texture->GetLevelDesc(level, &desc)))
            return;
        const PixelFormatMasks m = GetPixelFormatMasks(desc.Format);
        if (m.bits == 0) {
            LogPrint("Error in %s, line %u\n", "src\\Graphics\\TexMap", 482u);
            return;
        }
        D3DLOCKED_RECT rect;
        if (FAILED(texture->LockRect(level, &rect, nullptr, 0))) {
            LogPrint("Error in %s, line %u\n", "src\\Graphics\\TexMap", 540u);
            continue;
        }
        // Only 32- and 16-bit layouts are rewritten; an 8-bit format such as A8 is locked and
        // unlocked unchanged.
        if (m.bits == 32 || m.bits == 16) {
            // The largest alpha value, e.g. 0xF000 >> 12 = 15 for A4R4G4B4. Formats without alpha
            // give 0, and the alpha mask of 0 then leaves their texels unchanged.
            const DWORD alphaMax = m.alphaMask >> m.alphaShift;
            for (UINT y = 0; y < desc.Height; ++y) {
                unsigned char* row = static_cast<unsigned char*>(rect.pBits) + y * rect.Pitch;
                for (UINT x = 0; x < desc.Width; ++x) {
                    DWORD texel = 0;
                    // The texel is copied into a zeroed DWORD, so for 16-bit texels the unused
                    // upper bytes stay zero.
                    std::memcpy(&texel, row + x * (m.bits / 8), m.bits / 8);
                    DWORD v = (((texel & m.redMask) >> m.redShift) + ((texel & m.greenMask) >> m.greenShift) +
                               ((texel & m.blueMask) >> m.blueShift)) /
                              3;
                    if (threshold)
                        v = v < 5 ? 0 : alphaMax;
                    // Shifting and masking keep v within the alpha field; the colour bits are
                    // untouched.
                    texel = (texel & ~m.alphaMask) | ((v << m.alphaShift) & m.alphaMask);
                    std::memcpy(row + x * (m.bits / 8), &texel, m.bits / 8);
                }
            }
        }
        texture->UnlockRect(level);
    }
}

// ---- the merge ----

void Map::LoadAndCombine(const TextureMapDesc& record, const TextureImageTable& images, IMapTextureCache* cache,
                         Map* diffuseMap)
{
    // Without a diffuse map this is a plain load with an empty name.
    if (!diffuseMap) {
        Load(record, images, cache, std::string());
        return;
    }
    // The diffuse map's name is passed to Load, and the merge runs only when loadedFromData is set
    // after that load.
    Load(record, images, cache, diffuseMap->GetName());
    if (loadedFromData)
        CombineWithDiffuse(diffuseMap);
}

void Map::CombineWithDiffuse(Map* diffuse)
{
    // Frames are paired by index, so both maps must have the same nonzero frame count; otherwise
    // nothing is merged.
    if (!diffuse || frames.size() != diffuse->frames.size() || frames.empty())
        return;
    for (size_t i = 0; i < frames.size(); ++i) {
        // Only plain 2D textures are merged; null frames and other resource types are skipped.
        if (!frames[i] || !diffuse->frames[i] || frames[i]->GetType() != D3DRTYPE_TEXTURE ||
            diffuse->frames[i]->GetType() != D3DRTYPE_TEXTURE)
            continue;
        IDirect3DTexture9* mine = static_cast<IDirect3DTexture9*>(frames[i]);
        IDirect3DTexture9* theirs = static_cast<IDirect3DTexture9*>(diffuse->frames[i]);
        if (CopyTexels(mine, theirs))
            continue;
        // On failure the log names both maps and adds any difference in level count or size. A
        // failure caused by unsupported formats shows only this first sentence, because CopyTexels
        // has already logged the formats. snprintf cuts each added part to fit the 160-byte
        // buffer.
        std::string line = "Can't combine two textures: '" + name + "' and '" + diffuse->name + "'. ";
        char buffer[160];
        if (mine->GetLevelCount() != theirs->GetLevelCount()) {
            snprintf(buffer, sizeof(buffer), "There are have different mipmap levels: %u and %u. ",
                     static_cast<unsigned>(mine->GetLevelCount()), static_cast<unsigned>(theirs->GetLevelCount()));
            line += buffer;
        }
        D3DSURFACE_DESC a, b;
        mine->GetLevelDesc(0, &a);
        theirs->GetLevelDesc(0, &b);
        if (a.Width != b.Width || a.Height != b.Height) {
            snprintf(buffer, sizeof(buffer), "There are have different sizes: (%u, %u) and (%u, %u).", a.Width,
                     a.Height, b.Width, b.Height);
            line += buffer;
        }
        LogPrint("%s\n", line.c_str());
    }
}
