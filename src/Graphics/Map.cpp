// Texture maps: frame animation, UV animation and the loading of frame files
// into textures.
#include "Engine/Map.h"

#include "Engine/CRenderStateManager.h"
#include "Engine/ExitSteps.h"
#include "Engine/Log.h"
#include "Engine/Storage.h"

#include <d3dx9tex.h>
#include <dxerr.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

// Static settings shared by all maps: an optional hook that may change each frame's requested
// size, the D3DX filter used when loading, and the mip-level count each map kind passes to the
// loader.
Map::CTextureSizeModifier* Map::textureSizeModifier = nullptr;
DWORD Map::textureFilter = D3DX_FILTER_TRIANGLE;
UINT Map::diffuseMipLevels = 1;
UINT Map::diffuseAlphaMipLevels = 1;
UINT Map::alphaMipLevels = 1;
UINT Map::lightMipLevels = 1;

// Shared by every projection and environment map; their UpdateTransform goes no further than the
// base UV transform until the cameras and the view-matrix getter are set.
Camera* ProjectionMap::viewCamera = nullptr;
Camera* ProjectionMap::projector = nullptr;
ProjectionMap::ViewMatrixFunction ProjectionMap::viewMatrixOf = nullptr;
Camera* EnvironmentMap::camera_ = nullptr;

// ---- texture cache without a scene ----

IDirect3DBaseTexture9* CMapTextureCache::FindCachedTexture(const std::string& name, DWORD type)
{
    // Entries are keyed by both name and map type, so the same file loaded as two kinds of map is
    // cached twice.
    auto it = m_Textures.find({name, type});
    return it == m_Textures.end() ? nullptr : it->second;
}

void CMapTextureCache::AddCachedTexture(const std::string& name, DWORD type, IDirect3DBaseTexture9* texture)
{
    if (!texture)
        return;
    // The new texture is referenced before the old slot is released, so adding the same texture
    // again never drops its count to zero; the cache holds one reference per entry.
    texture->AddRef();
    IDirect3DBaseTexture9*& slot = m_Textures[{name, type}];
    if (slot)
        slot->Release();
    slot = texture;
}

void CMapTextureCache::Clear()
{
    // Drops the cache's own reference for each entry; maps that only point into the cache lose
    // their frames' last reference here.
    for (auto& entry : m_Textures)
        if (entry.second)
            entry.second->Release();
    m_Textures.clear();
}

// ---- Map ----

Map::Map()
{
    D3DXMatrixIdentity(&transform);
    for (float& v : uvTransform)
        v = 0;
    // Six values of the C library's generator, as the record was always
    // seeded; nothing reads them back.
    for (int i = 4; i < 10; ++i)
        uvTransform[i] = static_cast<float>(rand()) * 1000.0f / 32767.0f;
}

// Frame pointers are copied as plain pointers, with no AddRef.
Map& Map::operator=(const Map& other)
{
    if (this == &other)
        return *this;
    name = other.name;
    texCoordIndex = other.texCoordIndex;
    frames = other.frames;
    frameTimer = other.frameTimer;
    frameRate = other.frameRate;
    addressModes = other.addressModes;
    addressU = other.addressU;
    addressV = other.addressV;
    uvTimer = other.uvTimer;
    uvAnimationOn = other.uvAnimationOn;
    uvTransformSet = other.uvTransformSet;
    uvAnimation = other.uvAnimation;
    std::memcpy(uvTransform, other.uvTransform, sizeof(uvTransform));
    uvState = other.uvState;
    baseOffsetU = other.baseOffsetU;
    baseOffsetV = other.baseOffsetV;
    baseScaleU = other.baseScaleU;
    baseScaleV = other.baseScaleV;
    transform = other.transform;
    loadedFromData = other.loadedFromData;
    changed = other.changed;
    timeOffset = other.timeOffset;
    fixedFrame = other.fixedFrame;
    return *this;
}

void Map::UpdateTransform()
{
    if (frames.empty() || !uvAnimationOn)
        return;
    // Elapsed timer time scales the rotation and scroll speeds; the scale and the rotation centre
    // are taken as fixed values from the animation.
    const float t = static_cast<float>(uvTimer.GetTime());
    uvState.angle = t * uvAnimation.rotationSpeed;
    uvState.centerU = uvAnimation.rotationCenterU;
    uvState.centerV = uvAnimation.rotationCenterV;
    uvState.offsetU = t * uvAnimation.scrollSpeedU;
    uvState.offsetV = t * uvAnimation.scrollSpeedV;
    uvState.scaleU = uvAnimation.scaleU;
    uvState.scaleV = uvAnimation.scaleV;
    const D3DXVECTOR3 scaling(baseScaleU * uvState.scaleU, baseScaleV * uvState.scaleV, 0.0f);
    const D3DXVECTOR3 centre(uvState.centerU, uvState.centerV, 0.0f);
    // A quaternion for a rotation by angle a about the z axis: (0, 0, sin(a/2), cos(a/2)).
    const D3DXQUATERNION rotation(0.0f, 0.0f, std::sin(uvState.angle / 2), std::cos(uvState.angle / 2));
    const D3DXVECTOR3 translation(baseOffsetU + uvState.offsetU, baseOffsetV + uvState.offsetV, 0.0f);
    // The matrix scales and rotates about the centre, then translates by the base offset plus the
    // scroll; the base scale multiplies the animated scale.
    D3DXMatrixTransformation(&transform, nullptr, nullptr, &scaling, &centre, &rotation, &translation);
    // Two-component coordinates go through the matrix as (u, v, 1).
    transform._31 = transform._41;
    transform._32 = transform._42;
    changed = true;
}

DWORD Map::GetFrameIndex()
{
    if (fixedFrame >= 0)
        return static_cast<DWORD>(fixedFrame);
    if (frameRate <= 0 || frames.empty())
        return 0;
    // Example: frameRate 10 after 2.35 time units with no offset gives 23.5, truncated to 23; with
    // 8 frames that is index 7. With 3 frames, a product of -1 becomes 4294967295, which gives
    // index 0.
    const double product = static_cast<double>(frameRate) * frameTimer.GetTime() + timeOffset;
    // Truncated to 32 bits and taken unsigned: a time before the start
    // (after ShiftTime) counts from 2^32.
    const double clamped = std::fmax(std::fmin(product, 2147483647.0), -2147483648.0);
    const uint32_t index = static_cast<uint32_t>(static_cast<int32_t>(clamped));
    return index % static_cast<uint32_t>(frames.size());
}

void Map::SetFrameRate(float rate)
{
    // Changing the rate restarts the animation from frame 0 and drops any earlier offset.
    timeOffset = 0;
    frameTimer.SetTime(0);
    frameRate = rate;
}

void Map::ShiftTime(float t)
{
    // The timer is set negative, so GetFrameIndex sees times before the start until t has elapsed.
    frameTimer.SetTime(-t);
}

void Map::SetUVAnimation(const UVAnimation& animation, float startTime)
{
    uvAnimationOn = true;
    uvTimer.SetTime(startTime);
    uvAnimation = animation;
    // UV state and transform are reset, and the flag makes the next PollChanged report the change
    // even before UpdateTransform runs.
    uvState = UVState();
    D3DXMatrixIdentity(&transform);
    changed = true;
}

void Map::SetUVTransform(const float values[11])
{
    uvTransformSet = true;
    std::memcpy(uvTransform, values, sizeof(uvTransform));
}

void Map::AddFrame(IDirect3DBaseTexture9* texture)
{
    frames.push_back(texture);
    changed = true;
}

DWORD Map::GetTransformFlags() const
{
    // Texture-coordinate transforms are enabled only while UV animation drives a map that has
    // frames; two components match the (u, v, 1) layout UpdateTransform writes.
    return (!frames.empty() && uvAnimationOn) ? D3DTTFF_COUNT2 : D3DTTFF_DISABLE;
}

IDirect3DBaseTexture9* Map::GetTexture()
{
    const DWORD index = GetFrameIndex();
    // A fixedFrame beyond the frame list yields null rather than a read past the end.
    return index < frames.size() ? frames[index] : nullptr;
}

bool Map::PollChanged()
{
    // Maps with frames that are animated or pinned to a fixed frame report a change on every call
    // without clearing the flag; other maps report it once.
    if ((frameRate > 0 || fixedFrame >= 0) && !frames.empty())
        return true;
    const bool was = changed;
    changed = false;
    return was;
}

UINT Map::ComputeSkipMipLevels(int32_t recordWidth, int32_t wantedWidth)
{
    // The width field is optional in scene files, and a size hook may grant
    // 0: neither may divide by zero or take the logarithm of 0.
    if (recordWidth <= 0 || wantedWidth <= 0)
        return 0;
    const uint32_t q = static_cast<uint32_t>(recordWidth) / static_cast<uint32_t>(wantedWidth);
    if (q == 0)
        return 0;
    // log10 of q times 3.321928 is log2 of q, cut to a whole number: one skipped level for each
    // halving, so a ratio of 4 asks to skip two levels.
    const float levels = std::log10(static_cast<float>(q)) * 3.321928f;
    return levels > 0 ? static_cast<UINT>(levels) : 0;
}

namespace {

// The largest side a map record may scale an image up to, and the most it
// may enlarge an image's own side: scaling up adds no detail, and a record
// asking for 2048 over a 1 x 1 image would otherwise make megabytes of one
// colour (a cube map six times over).
const UINT kMaxScaledSide = 2048;
const UINT kMaxUpscale = 8;

UINT CappedSide(UINT wanted, UINT own)
{
    // Example: own 1 and wanted 2048 give 8. Own 512 and wanted 2048 keep 2048, since 512 x 8 is
    // capped at 2048. A request no larger than the image's own side is kept, and wanted 0 stays 0,
    // which later stands for the image's own size.
    const uint64_t enlarged = std::min<uint64_t>(uint64_t(own) * kMaxUpscale, kMaxScaledSide);
    return static_cast<UINT>(std::min<uint64_t>(wanted, std::max<uint64_t>(own, enlarged)));
}

// What a frame's texture takes at most: its texels (compressed files stay
// compressed, anything else is made 32-bit) with a full mip chain (a third
// more), and for the first frame of a cube map six 32-bit faces too.
uint64_t EstimateTextureBytes(UINT width, UINT height, D3DFORMAT fileFormat, bool cubeToo)
{
    const uint64_t texels = uint64_t(width) * height;
    // DXT1 stores 8 bytes per 4 x 4 block (half a byte a texel), the other DXT formats 16 (one
    // byte a texel). Example: 256 x 256 DXT1 is 32768 bytes, 43690 with mips, plus 1572864 for the
    // six cube faces.
    uint64_t bytes = texels * 4;
    if (fileFormat == D3DFMT_DXT1)
        bytes = texels / 2;
    else if (fileFormat == D3DFMT_DXT2 || fileFormat == D3DFMT_DXT3 || fileFormat == D3DFMT_DXT4 ||
             fileFormat == D3DFMT_DXT5)
        bytes = texels;
    return bytes * 4 / 3 + (cubeToo ? texels * 4 * 6 : 0);
}

// What was found for one frame: the bytes with their length, and a storage file to close
// afterwards when the bytes came from storage.
struct StorageData {
    Storage::IStorageFile* file = nullptr;
    const void* data = nullptr;
    size_t length = 0;
};

}  // namespace

void Map::Load(const TextureMapDesc& record, const TextureImageTable& images, IMapTextureCache* cache,
               const std::string& prefix)
{
    changed = true;
    // The first texture name with the prefix names the map; it is also the cube cache key once the
    // six faces complete.
    name = record.textures.empty() ? std::string("Unloaded") : prefix + record.textures[0];
    const DWORD type = GetType();
    addressModes = static_cast<uint16_t>(record.addressModes);
    // Bits 2-3 and 4-5 hold the U and V modes as 0-3; adding 1 gives the D3DTADDRESS values from
    // WRAP (1) to BORDER (4). DiffuseAlphaMap reads bit 0 when it derives alpha.
    addressU = ((addressModes >> 2) & 3) + 1;
    addressV = ((addressModes >> 4) & 3) + 1;
    texCoordIndex = static_cast<uint16_t>(record.texCoordChannel);
    IDirect3DDevice9* device = CRenderStateManager::GetInstance()->GetDevice();

    for (size_t i = 0; i < record.textures.size(); ++i) {
        const std::string& textureName = record.textures[i];
        int32_t w = record.width, h = record.height;
        // The hook may change the size for each texture; the record's width is kept so the number
        // of mip levels this removes can be measured.
        if (textureSizeModifier)
            textureSizeModifier->ModifyTextureSize(textureName, w, h);
        const std::string key = prefix + textureName;
        IDirect3DBaseTexture9* texture = cache ? cache->FindCachedTexture(key, type) : nullptr;
        if (texture) {
            loadedFromData = false;
        } else {
            MapLoadRequest request;
            request.width = w > 0 ? static_cast<UINT>(w) : 0;
            request.height = h > 0 ? static_cast<UINT>(h) : 0;
            request.name = textureName;
            request.frameCount = static_cast<UINT>(record.textures.size());
            request.frameIndex = static_cast<UINT>(i);
            request.skipMipLevels = ComputeSkipMipLevels(record.width, w);

            StorageData found;
            auto image = images.find(textureName);
            // Images supplied with the scene data take precedence over the main storage.
            if (image != images.end()) {
                found.data = image->second.first;
                found.length = image->second.second;
            } else if (Storage::IStorage* storage = GetMainStorage()) {
                found.file = storage->Open(textureName.c_str());
                if (found.file) {
                    const int size = found.file->Size();
                    // An empty or unreadable file leaves data null, so nothing is loaded, but the
                    // file is still closed below.
                    if (size > 0) {
                        found.data = found.file->GetData(size);
                        found.length = found.data ? static_cast<size_t>(size) : 0;
                    }
                }
            }
            if (!found.data && !found.file)
                LogPrint("FAILED to find and load texture: %s\n", textureName.c_str());
            if (found.data && found.length > 0) {
                // A damaged record asking for a huge size would have the loader
                // scale a few pixels up to gigabytes (a cube map six times
                // over): a side grows to at most a few times the image's own.
                // Small images may still be scaled up to what the record asks
                // (an alpha map matching its diffuse map).
                D3DXIMAGE_INFO info = {};
                UINT width = request.width, height = request.height;
                if (SUCCEEDED(D3DXGetImageInfoFromFileInMemory(found.data, static_cast<UINT>(found.length), &info))) {
                    const UINT askedWidth = request.width, askedHeight = request.height;
                    request.width = CappedSide(request.width, info.Width);
                    request.height = CappedSide(request.height, info.Height);
                    if (request.width != askedWidth || request.height != askedHeight)
                        LogPrint("ERROR: texture %s: the map asks for %u x %u of a %u x %u image; it is made %u x %u\n",
                                 textureName.c_str(), askedWidth, askedHeight, info.Width, info.Height,
                                 request.width, request.height);
                    // A zero in the request means the image's own size, so in that case the
                    // estimate uses the file's dimensions.
                    width = request.width ? request.width : info.Width;
                    height = request.height ? request.height : info.Height;
                }
                // A frame is also charged for six cube faces while an environment or specular map
                // with six or more names has no cube yet.
                const bool cube = (type == TypeEnvironment || type == TypeSpecular) && record.textures.size() >= 6 &&
                                  !static_cast<EnvironmentMap*>(this)->cubeTexture;
                // When the cache refuses the charge, the length is zeroed, so the frame is skipped
                // below without loading.
                if (cache && !cache->ChargeTextureBytes(textureName, EstimateTextureBytes(width, height, info.Format, cube)))
                    found.length = 0;
            }
            if (found.data && found.length > 0) {
                texture = LoadFrame(device, found.data, found.length, request);
                if (texture) {
                    if (cache) {
                        cache->AddCachedTexture(key, type, texture);
                        // The cache keeps the texture alive; the map only points to it.
                        texture->Release();
                    } else {
                        // Without a cache nothing would ever release it: keep the frame
                        // out rather than leak it.
                        texture->Release();
                        texture = nullptr;
                    }
                }
            }
            // Set whether or not loading succeeded; since cache hits clear it, the flag reflects
            // the last name processed.
            loadedFromData = true;
            if (found.file) {
                // Data taken from a storage file is released and the file is closed whether or not
                // a texture was made.
                found.file->ReleaseData();
                GetMainStorage()->Close(found.file);
            }
        }
        if (texture)
            frames.push_back(texture);
        // When the first name matches a cube that another map already completed, that cube is
        // shared with a reference of its own, and the remaining names are not loaded.
        if (i == 0 && (type == TypeEnvironment || type == TypeSpecular)) {
            if (IDirect3DCubeTexture9* cube = EnvironmentMap::FindCachedCube(key)) {
                EnvironmentMap* env = static_cast<EnvironmentMap*>(this);
                if (env->cubeTexture)
                    env->cubeTexture->Release();
                env->cubeTexture = cube;
                cube->AddRef();
                env->cubeComplete = true;
                return;
            }
        }
    }
}

// ---- loading frame files ----

void Map::SkipTopMipLevels(const void*& data, size_t& length, UINT count, std::vector<unsigned char>& copy)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Only DXT-compressed DDS files are shortened. The 128 bytes are the 4-byte magic plus the
    // 124-byte header; height, width and mip count sit at offsets 12, 16 and 28, and the FourCC at
    // 84.
    if (!bytes || length < 128 || std::memcmp(bytes, "DDS ", 4) != 0 || std::memcmp(bytes + 84, "DXT", 3) != 0)
        return;
    auto read32 = [bytes](size_t offset) {
        uint32_t v;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    };
    uint32_t height = read32(12), width = read32(16), mips = read32(28);
    const bool dxt1 = bytes[87] == '1';
    uint64_t skipped = 0;
    // Each dropped level removes its bytes and halves the sides, and at least one level always
    // remains. Example: a 1024 x 1024 DXT5 file with count 1 skips 1048576 bytes and becomes 512 x
    // 512 with one mip fewer.
    for (UINT dropped = 0; dropped < count && mips > 1; ++dropped) {
        const uint64_t texels = static_cast<uint64_t>(width) * height;
        skipped += dxt1 ? texels / 2 : texels;
        width /= 2;
        height /= 2;
        --mips;
    }
    // If nothing would be dropped, or the cut would leave no image data, the original bytes are
    // used unchanged.
    if (skipped == 0 || skipped + 128 >= length)
        return;
    const size_t newLength = length - static_cast<size_t>(skipped);
    // The header is copied and patched into the caller's buffer, which must outlive the data
    // pointer handed back.
    copy.assign(bytes, bytes + 128);
    std::memcpy(&copy[12], &height, 4);
    std::memcpy(&copy[16], &width, 4);
    std::memcpy(&copy[28], &mips, 4);
    copy.insert(copy.end(), bytes + 128 + skipped, bytes + length);
    data = copy.data();
    length = newLength;
}

IDirect3DTexture9* Map::LoadTextureFromMemory(const void* data, size_t length, const MapLoadRequest& request,
                                              UINT mipLevels, D3DFORMAT format)
{
    std::vector<unsigned char> shortened;
    if (request.skipMipLevels)
        SkipTopMipLevels(data, length, request.skipMipLevels, shortened);
    CRenderStateManager* cache = CRenderStateManager::GetInstance();
    IDirect3DTexture9* texture = nullptr;
    // The texture is created in the managed pool, so it survives device resets, and 0 sizes take
    // the file's own size; the loaded bytes are added to the manager's total.
    HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(cache->GetDevice(), data, static_cast<UINT>(length),
                                                     request.width, request.height, mipLevels, 0, format,
                                                     D3DPOOL_MANAGED, textureFilter, D3DX_DEFAULT, 0, nullptr,
                                                     nullptr, &texture);
    if (SUCCEEDED(hr)) {
        cache->AddLoadedTextureBytes(GetTextureMemorySize(texture));
        return texture;
    }
    LogPrint("Error loading texture %s: %s\n", request.name.c_str(), DXGetErrorString(hr));
    // Only requests with a side of 2048 or more get a second attempt, at half width and half
    // height.
    if (request.width >= 2048 || request.height >= 2048) {
        hr = D3DXCreateTextureFromFileInMemoryEx(cache->GetDevice(), data, static_cast<UINT>(length),
                                                 request.width / 2, request.height / 2, mipLevels, 0, format,
                                                 D3DPOOL_MANAGED, textureFilter, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                 &texture);
        if (SUCCEEDED(hr)) {
            cache->AddLoadedTextureBytes(GetTextureMemorySize(texture));
            LogPrint("Trying to load half sized texture: %s\n", "SUCCEEDED");
            return texture;
        }
        LogPrint("Trying to load half sized texture: %s\n", "FAILED");
        LogPrint("Error: %s\n", DXGetErrorString(hr));
    }
    return nullptr;
}

namespace {

std::string Extension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool EndsWithDdsAnyCase(const std::string& name)
{
    if (name.size() < 4)
        return false;
    const char* tail = name.c_str() + name.size() - 4;
    return strcasecmp(tail, ".dds") == 0;
}

bool KeepsOwnAlpha(const std::string& extension)
{
    return extension == ".png" || extension == ".tga" || extension == ".dds";
}

}  // namespace

IDirect3DBaseTexture9* DiffuseMap::LoadFrame(IDirect3DDevice9* device, const void* data, size_t length,
                                             const MapLoadRequest& request)
{
    const std::string extension = Extension(request.name);
    D3DFORMAT format;
    if (extension == ".dds")
        format = D3DFMT_UNKNOWN;
    else if (extension == ".png" || extension == ".tga")
        format = ChooseAlphaTextureFormat(device);
    else
        format = ChooseOpaqueTextureFormat(device);
    return LoadTextureFromMemory(data, length, request, diffuseMipLevels, format);
}

IDirect3DBaseTexture9* DiffuseAlphaMap::LoadFrame(IDirect3DDevice9* device, const void* data, size_t length,
                                                  const MapLoadRequest& request)
{
    // A name ending in .dds, in any case, keeps the file's own format; other files take the first
    // supported alpha format for the display.
    const D3DFORMAT format = EndsWithDdsAnyCase(request.name) ? D3DFMT_UNKNOWN : ChooseDiffuseAlphaTextureFormat(device);
    IDirect3DTexture9* texture = LoadTextureFromMemory(data, length, request, diffuseAlphaMipLevels, format);
    // Files other than .png, .tga and .dds (compared exactly, in lower case) have their alpha
    // derived from colour, with address-mode bit 0 passed as the flag.
    if (texture && !KeepsOwnAlpha(Extension(request.name)))
        MakeAlphaFromColor(texture, (addressModes & 1) != 0);
    return texture;
}

IDirect3DBaseTexture9* AlphaMap::LoadFrame(IDirect3DDevice9* device, const void* data, size_t length,
                                           const MapLoadRequest& request)
{
    const D3DFORMAT format = EndsWithDdsAnyCase(request.name) ? D3DFMT_UNKNOWN : ChooseAlphaTextureFormat(device);
    IDirect3DTexture9* texture = LoadTextureFromMemory(data, length, request, alphaMipLevels, format);
    if (texture && !KeepsOwnAlpha(Extension(request.name)))
        MakeAlphaFromColor(texture, false);
    return texture;
}

IDirect3DBaseTexture9* LightMap::LoadFrame(IDirect3DDevice9* device, const void* data, size_t length,
                                           const MapLoadRequest& request)
{
    const D3DFORMAT format = Extension(request.name) == ".dds" ? D3DFMT_UNKNOWN : ChooseLightMapTextureFormat(device);
    return LoadTextureFromMemory(data, length, request, lightMipLevels, format);
}

// ---- projection and environment maps ----

void ProjectionMap::UpdateTransform()
{
    // The base UV transform runs first; its translation becomes the projection offset below, and
    // the rest of it is replaced.
    Map::UpdateTransform();
    if (!projector || !viewCamera || !viewMatrixOf)
        return;
    const D3DXMATRIX* view = viewMatrixOf(viewCamera);
    const D3DXMATRIX* projectorView = viewMatrixOf(projector);
    if (!view || !projectorView)
        return;
    const float u = uvAnimationOn && !frames.empty() ? transform._41 : 0.0f;
    const float v = uvAnimationOn && !frames.empty() ? transform._42 : 0.0f;
    D3DXMATRIX bias;
    D3DXMatrixIdentity(&bias);
    // The bias maps projected x and y from [-width, width] and [-height, height] to [0, 1],
    // flipping v; a zero size collapses that axis to the offset.
    bias._11 = projectionWidth != 0 ? 0.5f / projectionWidth : 0.0f;
    bias._22 = projectionHeight != 0 ? -0.5f / projectionHeight : 0.0f;
    bias._41 = u + 0.5f;
    bias._42 = v + 0.5f;
    D3DXMATRIX inverseView;
    if (!D3DXMatrixInverse(&inverseView, nullptr, view))
        return;
    D3DXMATRIX product;
    // The inverse view carries camera-space positions back to world space; they then go into the
    // projector's space and finally into texture coordinates.
    D3DXMatrixMultiply(&product, &inverseView, projectorView);
    D3DXMatrixMultiply(&transform, &product, &bias);
    changed = true;
}

const D3DXMATRIX& GetSphereMapMatrix()
{
    // Scales camera-space normal x and y from [-1, 1] into [0, 1], flipping v.
    static const D3DXMATRIX sphere(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);
    return sphere;
}

namespace {

// The cube-map space: the world's z-up axis becomes the cube's y axis.
const D3DXMATRIX& CubeSpaceMatrix()
{
    static const D3DXMATRIX matrix = [] {
        D3DXMATRIX r, s, rs;
        D3DXMatrixRotationX(&r, -D3DX_PI / 2);
        D3DXMatrixScaling(&s, 1, 1, -1);
        D3DXMatrixMultiply(&rs, &r, &s);
        return rs;
    }();
    return matrix;
}

// Held through a pointer and emptied by an exit step: a static map would be
// destroyed before the exit steps run.
std::unordered_map<std::string, IDirect3DCubeTexture9*>& CubeCache()
{
    static auto* cache = [] {
        RegisterExitStep(EXIT_STEP_TEXTURE_CACHE, [] { EnvironmentMap::ClearCubeCache(); }, "environment maps");
        return new std::unordered_map<std::string, IDirect3DCubeTexture9*>();
    }();
    return *cache;
}

}  // namespace

// Starts from a default Map, then copies the base fields and shares the other map's cube with a
// reference of its own.
EnvironmentMap::EnvironmentMap(const EnvironmentMap& other) : Map()
{
    Map::operator=(other);
    cubeTexture = other.cubeTexture;
    if (cubeTexture)
        cubeTexture->AddRef();
}

EnvironmentMap& EnvironmentMap::operator=(const EnvironmentMap& other)
{
    if (this == &other)
        return *this;
    Map::operator=(other);
    // The new cube is referenced before the old one is released, so assigning between maps that
    // share one cube keeps it alive.
    if (other.cubeTexture)
        other.cubeTexture->AddRef();
    if (cubeTexture)
        cubeTexture->Release();
    cubeTexture = other.cubeTexture;
    cubeComplete = other.cubeComplete;
    return *this;
}

EnvironmentMap::~EnvironmentMap()
{
    if (cubeTexture)
        cubeTexture->Release();
}

void EnvironmentMap::UpdateTransform()
{
    Map::UpdateTransform();
    // Without a cube the map is a sphere map, and the fixed sphere matrix replaces any UV
    // animation.
    if (!cubeTexture) {
        transform = GetSphereMapMatrix();
        changed = true;
        return;
    }
    ProjectionMap::ViewMatrixFunction viewOf = ProjectionMap::GetViewMatrixFunction();
    if (!camera_ || !viewOf)
        return;
    const D3DXMATRIX* view = viewOf(camera_);
    D3DXMATRIX inverse;
    if (!view || !D3DXMatrixInverse(&inverse, nullptr, view))
        return;
    // The translation is cleared so that only the camera's rotation acts on reflection vectors.
    inverse._41 = inverse._42 = inverse._43 = 0;
    D3DXMatrixMultiply(&transform, &inverse, &CubeSpaceMatrix());
    changed = true;
}

DWORD EnvironmentMap::GetTexCoordIndex() const
{
    // Cube maps look textures up by reflection vector, with three components; sphere maps look
    // them up by camera-space normal, with two.
    return cubeTexture ? D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR : D3DTSS_TCI_CAMERASPACENORMAL;
}

DWORD EnvironmentMap::GetTransformFlags() const
{
    return cubeTexture ? D3DTTFF_COUNT3 : D3DTTFF_COUNT2;
}

// A cube, once set, takes precedence over the frames.
IDirect3DBaseTexture9* EnvironmentMap::GetTexture()
{
    if (cubeTexture)
        return cubeTexture;
    return frames.empty() ? nullptr : frames[0];
}

void EnvironmentMap::SetCubeTexture(IDirect3DCubeTexture9* cube)
{
    if (cube)
        cube->AddRef();
    if (cubeTexture)
        cubeTexture->Release();
    cubeTexture = cube;
    cubeComplete = true;
}

IDirect3DCubeTexture9* EnvironmentMap::FindCachedCube(const std::string& name)
{
    auto it = CubeCache().find(name);
    return it == CubeCache().end() ? nullptr : it->second;
}

void EnvironmentMap::CacheCube(const std::string& name, IDirect3DCubeTexture9* cube)
{
    if (!cube)
        return;
    cube->AddRef();
    // Replacing an entry releases the old cube only after the new one is referenced.
    IDirect3DCubeTexture9*& slot = CubeCache()[name];
    if (slot)
        slot->Release();
    slot = cube;
}

void EnvironmentMap::ClearCubeCache()
{
    for (auto& entry : CubeCache())
        if (entry.second)
            entry.second->Release();
    CubeCache().clear();
}

IDirect3DBaseTexture9* EnvironmentMap::LoadFrame(IDirect3DDevice9* device, const void* data, size_t length,
                                                 const MapLoadRequest& request)
{
    // Once the cube is complete, or could not be made, further names load nothing.
    if (cubeComplete)
        return nullptr;
    // With more than six names, name 0 is a flat texture and names 1 to 6 are the faces. With
    // exactly six, names 0 to 5 are the faces and name 0 is also loaded flat. Example: with seven
    // names, name 0 loads flat, name 1 creates the cube and name 6 completes it.
    const UINT faceBase = request.frameCount > 6 ? 1 : 0;
    const D3DFORMAT format = ChooseOpaqueTextureFormat(device);
    CRenderStateManager* cache = CRenderStateManager::GetInstance();
    IDirect3DTexture9* flat = nullptr;
    if (request.frameIndex == 0) {
        const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
            cache->GetDevice(), data, static_cast<UINT>(length), request.width, request.height, 1, 0, format,
            D3DPOOL_MANAGED, textureFilter, D3DX_DEFAULT, 0, nullptr, nullptr, &flat);
        if (FAILED(hr)) {
            LogPrint("Error in %s, line %u\n", "src\\Graphics\\TexMap", 1080u);
            LogPrint("Error creating EnvironmentMap %s: %s\n", request.name.c_str(), DXGetErrorString(hr));
            flat = nullptr;
        } else {
            cache->AddLoadedTextureBytes(GetTextureMemorySize(flat));
        }
        if (request.frameCount > 6)
            return flat;
    }
    // Fewer than six names cannot fill a cube: such a map is a sphere map of
    // its first image rather than a cube with one face drawn.
    if (request.frameCount < 6)
        return flat;
    // The cube is created once, with the request's width as its edge and a single level; its bytes
    // are counted six times.
    if (!cubeTexture) {
        IDirect3DCubeTexture9* cube = nullptr;
        if (FAILED(D3DXCreateCubeTexture(cache->GetDevice(), request.width, 1, 0, format, D3DPOOL_MANAGED, &cube)) ||
            !cube) {
            LogPrint("Warning: Can't create cube environment map!\n");
            // A failed cube marks the map complete, so later names stop trying.
            cubeComplete = true;
            return flat;
        }
        cubeTexture = cube;
        cache->AddCreatedTextureBytes(6 * GetTextureMemorySize(cube));
        CResourceManager::GetInstance()->AddTexture(cube);
    }
    if (request.frameIndex < faceBase)
        return flat;
    const UINT face = request.frameIndex - faceBase;
    if (face > 5)
        return flat;
    IDirect3DSurface9* surface = nullptr;
    if (SUCCEEDED(cubeTexture->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &surface)) && surface) {
        const HRESULT hr = D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, data, static_cast<UINT>(length),
                                                           nullptr, D3DX_DEFAULT, 0, nullptr);
        if (FAILED(hr)) {
            LogPrint("Error in %s, line %u\n", "src\\Graphics\\TexMap", 1106u);
            LogPrint("Error: %s\n", DXGetErrorString(hr));
        }
        surface->Release();
    }
    // The sixth face completes the cube and caches it under the map's name so that other maps can
    // share it.
    if (face == 5) {
        cubeComplete = true;
        CacheCube(name, cubeTexture);
    }
    // Only name 0 hands a texture back for the frame list; face names add nothing to it.
    return request.frameIndex == 0 ? flat : nullptr;
}

// ---- formats ----

namespace {

// One Direct3D object and its adapter display mode, reused across format queries until the device
// changes.
struct FormatQueryState {
    IDirect3D9* d3d = nullptr;
    D3DDISPLAYMODE mode = {};
    IDirect3DDevice9* device = nullptr;
};

// Held through a pointer and released by an exit step (the Direct3D object
// it keeps a reference to must not outlive the program's objects).
FormatQueryState& FormatState()
{
    static FormatQueryState* state = [] {
        RegisterExitStep(EXIT_STEP_TEXTURE_CACHE, [] {
            FormatQueryState& s = FormatState();
            if (s.d3d)
                s.d3d->Release();
            s.d3d = nullptr;
            // The device is only compared and never referenced, so it is simply forgotten here.
            s.device = nullptr;
        }, "texture format queries");
        return new FormatQueryState();
    }();
    return *state;
}

bool DisplayIs16Bit(IDirect3DDevice9* device)
{
    D3DDISPLAYMODE mode = {};
    // Only an R5G6B5 display mode counts as 16-bit; a null device or a failed query counts as not
    // 16-bit.
    return device && SUCCEEDED(device->GetDisplayMode(0, &mode)) && mode.Format == D3DFMT_R5G6B5;
}

D3DFORMAT FirstSupported(IDirect3DDevice9* device, std::initializer_list<std::pair<D3DFORMAT, bool>> candidates)
{
    // Candidates are tried in order and the first supported one wins; D3DFMT_UNKNOWN comes back
    // when none is supported, which the D3DX loaders take as the file's own format.
    for (const auto& candidate : candidates)
        if (IsTextureFormatSupported(device, candidate.first, candidate.second))
            return candidate.first;
    return D3DFMT_UNKNOWN;
}

}  // namespace

bool IsTextureFormatSupported(IDirect3DDevice9* device, D3DFORMAT format, bool refresh)
{
    FormatQueryState& state = FormatState();
    if (!device)
        return false;
    // The Direct3D object and the display mode are fetched again on request, on first use, or when
    // a different device is passed.
    if (refresh || !state.d3d || state.device != device) {
        if (state.d3d)
            state.d3d->Release();
        state.d3d = nullptr;
        state.device = device;
        if (FAILED(device->GetDirect3D(&state.d3d)) || !state.d3d)
            return false;
        state.d3d->GetAdapterDisplayMode(0, &state.mode);
    }
    // Checks texture support on adapter 0 with a hardware device against the cached display
    // format.
    return SUCCEEDED(state.d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, state.mode.Format, 0, D3DRTYPE_TEXTURE, format));
}

D3DFORMAT ChooseAlphaTextureFormat(IDirect3DDevice9* device)
{
    if (DisplayIs16Bit(device))
        return FirstSupported(device, {{D3DFMT_A4R4G4B4, false}, {D3DFMT_A8R3G3B2, false}, {D3DFMT_A8R8G8B8, false}});
    return FirstSupported(device, {{D3DFMT_A8R8G8B8, false}, {D3DFMT_A8R3G3B2, false}, {D3DFMT_A4R4G4B4, false}});
}

D3DFORMAT ChooseDiffuseAlphaTextureFormat(IDirect3DDevice9* device)
{
    if (DisplayIs16Bit(device))
        return FirstSupported(device, {{D3DFMT_A4R4G4B4, false}, {D3DFMT_A8R3G3B2, false}});
    return FirstSupported(device, {{D3DFMT_A8R8G8B8, false}, {D3DFMT_A4R4G4B4, false}, {D3DFMT_A8R3G3B2, false}});
}

D3DFORMAT ChooseOpaqueTextureFormat(IDirect3DDevice9* device)
{
    // The first candidate passes refresh, so each choice on a 16-bit display queries the adapter
    // mode afresh.
    if (DisplayIs16Bit(device))
        return FirstSupported(device, {{D3DFMT_X8R8G8B8, true}, {D3DFMT_R5G6B5, false}, {D3DFMT_X1R5G5B5, false},
                                       {D3DFMT_R3G3B2, false}});
    return FirstSupported(device, {{D3DFMT_X8R8G8B8, false}, {D3DFMT_R8G8B8, false}, {D3DFMT_R5G6B5, false},
                                   {D3DFMT_X1R5G5B5, false}, {D3DFMT_R3G3B2, false}});
}

D3DFORMAT ChooseLightMapTextureFormat(IDirect3DDevice9* device)
{
    if (DisplayIs16Bit(device))
        return FirstSupported(device, {{D3DFMT_A8R8G8B8, true}, {D3DFMT_A4R4G4B4, false}, {D3DFMT_R5G6B5, false},
                                       {D3DFMT_X1R5G5B5, false}, {D3DFMT_R3G3B2, false}});
    return FirstSupported(device, {{D3DFMT_A8R8G8B8, false}, {D3DFMT_X8R8G8B8, false}});
}

CResourceManager* CResourceManager::GetInstance()
{
    // A function-local static, made on the first call and shared by all callers.
    static CResourceManager instance;
    return &instance;
}

void CResourceManager::AddTexture(IDirect3DBaseTexture9* texture)
{
    if (!texture)
        return;
    const D3DRESOURCETYPE type = texture->GetType();
    if (type == D3DRTYPE_TEXTURE) {
        IDirect3DTexture9* flat = static_cast<IDirect3DTexture9*>(texture);
        D3DSURFACE_DESC desc;
        for (DWORD level = 0; level < flat->GetLevelCount(); ++level)
            flat->GetLevelDesc(level, &desc);
    } else if (type == D3DRTYPE_CUBETEXTURE) {
        IDirect3DCubeTexture9* cube = static_cast<IDirect3DCubeTexture9*>(texture);
        D3DSURFACE_DESC desc;
        for (DWORD level = 0; level < cube->GetLevelCount(); ++level)
            cube->GetLevelDesc(level, &desc);
    } else {
        LogPrint("CResourceManager: unknown texture type: %u\n", static_cast<unsigned>(type));
    }
}
