// The texture maps of a material: a list of frame textures shown one after
// another at a frame rate, a texture-coordinate index, two address modes and a
// texture transform that scrolls, rotates and scales over time. Six classes
// differ in how a frame file becomes a texture and in their transform.
#pragma once

#include "Engine/Timer.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class Camera;

// What a scene file's texture map record holds that loading needs.
struct TextureMapDesc {
    std::vector<std::string> textures;
    int32_t width = 0;
    int32_t height = 0;
    int32_t addressModes = 0;
    int32_t texCoordChannel = 0;
};

// The generated scene-file record (or anything with the same accessors).
template <class Record>
TextureMapDesc MakeTextureMapDesc(const Record& record)
{
    TextureMapDesc desc;
    for (int i = 0; i < record.texture_size(); ++i)
        desc.textures.push_back(record.texture(i));
    desc.width = record.width();
    desc.height = record.height();
    desc.addressModes = record.addressmodes();
    desc.texCoordChannel = record.texcoordchannel();
    return desc;
}

// The scene file's embedded images by name: bytes and length, read in place.
typedef std::map<std::string, std::pair<const void*, size_t>> TextureImageTable;

// The scene's texture cache as the maps see it: one texture per (prefixed
// name, map type), the cache holding the reference that keeps it alive.
class IMapTextureCache {
public:
    virtual IDirect3DBaseTexture9* FindCachedTexture(const std::string& name, DWORD type) = 0;
    // Takes its own reference.
    virtual void AddCachedTexture(const std::string& name, DWORD type, IDirect3DBaseTexture9* texture) = 0;
    // Counts the bytes a texture about to be made will take against the
    // owner's budget; false (with a log line) refuses it. Without a budget
    // everything fits.
    virtual bool ChargeTextureBytes(const std::string& name, uint64_t bytes)
    {
        (void)name;
        (void)bytes;
        return true;
    }
    virtual ~IMapTextureCache() = default;
};

// A plain cache for code that loads maps without a scene.
class CMapTextureCache : public IMapTextureCache {
public:
    CMapTextureCache() = default;
    ~CMapTextureCache() override { Clear(); }
    CMapTextureCache(const CMapTextureCache&) = delete;
    CMapTextureCache& operator=(const CMapTextureCache&) = delete;
    IDirect3DBaseTexture9* FindCachedTexture(const std::string& name, DWORD type) override;
    void AddCachedTexture(const std::string& name, DWORD type, IDirect3DBaseTexture9* texture) override;
    void Clear();
    size_t GetCount() const { return m_Textures.size(); }

private:
    std::map<std::pair<std::string, DWORD>, IDirect3DBaseTexture9*> m_Textures;
};

// One frame to load.
struct MapLoadRequest {
    UINT width = 0;
    UINT height = 0;
    std::string name;
    UINT frameCount = 0;
    UINT frameIndex = 0;
    UINT skipMipLevels = 0;
};

struct UVAnimation {
    float rotationSpeed = 0, rotationCenterU = 0, rotationCenterV = 0;
    float scrollSpeedU = 0, scrollSpeedV = 0;
    float scaleU = 1, scaleV = 1;
};

struct UVState {
    float angle = 0, centerU = 0, centerV = 0, offsetU = 0, offsetV = 0, scaleU = 1, scaleV = 1;
};

class Map {
public:
    // The type numbers, the same as the material's map kinds.
    enum { TypeDiffuse = 0, TypeEnvironment = 4, TypeAlpha = 5, TypeLight = 6, TypeDiffuseAlpha = 7,
           TypeProjection = 9, TypeSpecular = 10 };

    class CTextureSizeModifier {
    public:
        virtual void ModifyTextureSize(const std::string& name, int32_t& width, int32_t& height) = 0;
        virtual ~CTextureSizeModifier() = default;
    };

    Map();
    Map(const Map& other) { *this = other; }
    Map& operator=(const Map& other);
    virtual ~Map() = default;

    virtual void UpdateTransform();
    // A new texture reference for the frame, or null.
    virtual IDirect3DBaseTexture9* LoadFrame(IDirect3DDevice9* device, const void* data, size_t length,
                                             const MapLoadRequest& request) = 0;
    virtual DWORD GetType() const = 0;
    virtual DWORD GetFrameIndex();
    virtual void SetFrameRate(float rate);
    virtual void ShiftTime(float t);
    virtual void SetUVAnimation(const UVAnimation& animation, float startTime);
    virtual UVAnimation GetUVAnimation() const { return uvAnimation; }
    virtual void SetUVTransform(const float values[11]);
    virtual void AddFrame(IDirect3DBaseTexture9* texture);
    // Forgets every frame (the map holds no references of its own).
    void ClearFrames()
    {
        frames.clear();
        changed = true;
    }
    virtual DWORD GetTexCoordIndex() const { return texCoordIndex; }
    // The mesh points a light map at set 0 when its vertices carry only one
    // set; the material sees the change and rebinds.
    void SetTexCoordIndex(uint16_t index)
    {
        texCoordIndex = index;
        changed = true;
    }
    virtual DWORD GetTransformFlags() const;
    virtual IDirect3DBaseTexture9* GetTexture();

    void Load(const TextureMapDesc& record, const TextureImageTable& images, IMapTextureCache* cache,
              const std::string& prefix);
    void LoadAndCombine(const TextureMapDesc& record, const TextureImageTable& images, IMapTextureCache* cache,
                        Map* diffuseMap);
    void CombineWithDiffuse(Map* diffuseMap);

    bool PollChanged();
    DWORD GetAddressU() const { return addressU; }
    DWORD GetAddressV() const { return addressV; }
    uint16_t GetAddressModes() const { return addressModes; }
    const D3DXMATRIX& GetTransform() const { return transform; }
    const std::string& GetName() const { return name; }
    size_t GetFrameCount() const { return frames.size(); }
    IDirect3DBaseTexture9* GetFrame(size_t index) const { return index < frames.size() ? frames[index] : nullptr; }
    float GetFrameRate() const { return frameRate; }
    int32_t GetFixedFrame() const { return fixedFrame; }
    void SetFixedFrame(int32_t frame) { fixedFrame = frame; }
    bool IsLoadedFromData() const { return loadedFromData; }
    bool IsChanged() const { return changed; }
    const UVState& GetUVState() const { return uvState; }
    void SetUVOffset(float u, float v)
    {
        baseOffsetU = u;
        baseOffsetV = v;
    }
    void SetUVScale(float u, float v)
    {
        baseScaleU = u;
        baseScaleV = v;
    }
    // The animation clocks, for tests and for callers that drive them.
    CLocalTimer& GetFrameTimer() { return frameTimer; }
    CLocalTimer& GetUVTimer() { return uvTimer; }

    static IDirect3DTexture9* LoadTextureFromMemory(const void* data, size_t length, const MapLoadRequest& request,
                                                    UINT mipLevels, D3DFORMAT format);
    // Drops the top mip levels of a DXT DDS file: the input, or a new shorter
    // copy in 'copy' (data and length then point into it).
    static void SkipTopMipLevels(const void*& data, size_t& length, UINT count, std::vector<unsigned char>& copy);
    // How many top levels a wanted width drops from an authored one; 0 when
    // either is 0 or the wanted width is not smaller.
    static UINT ComputeSkipMipLevels(int32_t recordWidth, int32_t wantedWidth);
    static void SetTextureSizeModifier(CTextureSizeModifier* modifier) { textureSizeModifier = modifier; }

    static CTextureSizeModifier* textureSizeModifier;
    static DWORD textureFilter;
    static UINT diffuseMipLevels, diffuseAlphaMipLevels, alphaMipLevels, lightMipLevels;

protected:
    std::string name;
    uint16_t texCoordIndex = 0;
    std::vector<IDirect3DBaseTexture9*> frames;
    CLocalTimer frameTimer;
    float frameRate = 0;
    uint16_t addressModes = 0;
    DWORD addressU = D3DTADDRESS_WRAP, addressV = D3DTADDRESS_WRAP;
    CLocalTimer uvTimer;
    bool uvAnimationOn = false;
    bool uvTransformSet = false;
    UVAnimation uvAnimation;
    float uvTransform[11];
    UVState uvState;
    float baseOffsetU = 0, baseOffsetV = 0, baseScaleU = 1, baseScaleV = 1;
    D3DXMATRIX transform;
    bool loadedFromData = false;
    bool changed = false;
    float timeOffset = 0;
    int32_t fixedFrame = -1;
};

class DiffuseMap : public Map {
public:
    DWORD GetType() const override { return TypeDiffuse; }
    IDirect3DBaseTexture9* LoadFrame(IDirect3DDevice9* device, const void* data, size_t length,
                                     const MapLoadRequest& request) override;
    virtual void SetAlpha(DWORD value) { alpha = static_cast<BYTE>(value & 0xFF); }
    virtual BYTE GetAlpha() const { return alpha; }

protected:
    BYTE alpha = 255;
};

class DiffuseAlphaMap : public DiffuseMap {
public:
    DWORD GetType() const override { return TypeDiffuseAlpha; }
    IDirect3DBaseTexture9* LoadFrame(IDirect3DDevice9* device, const void* data, size_t length,
                                     const MapLoadRequest& request) override;
};

class ProjectionMap : public DiffuseMap {
public:
    DWORD GetType() const override { return TypeProjection; }
    void UpdateTransform() override;
    void SetProjectionSize(float width, float height)
    {
        projectionWidth = width;
        projectionHeight = height;
    }
    static void SetCamera(Camera* camera) { viewCamera = camera; }
    static void SetProjector(Camera* camera) { projector = camera; }
    static Camera* GetCamera() { return viewCamera; }
    static Camera* GetProjector() { return projector; }
    // A camera that goes away is no longer the view or the projector.
    static void ForgetCamera(Camera* camera)
    {
        if (viewCamera == camera)
            viewCamera = nullptr;
        if (projector == camera)
            projector = nullptr;
    }
    // The view matrices the transform reads; the scene's camera type supplies
    // them (set once by the scene module).
    typedef const D3DXMATRIX* (*ViewMatrixFunction)(Camera* camera);
    static void SetViewMatrixFunction(ViewMatrixFunction function) { viewMatrixOf = function; }
    static ViewMatrixFunction GetViewMatrixFunction() { return viewMatrixOf; }

private:
    float projectionWidth = 1024, projectionHeight = 768;
    static Camera* viewCamera;
    static Camera* projector;
    static ViewMatrixFunction viewMatrixOf;
};

class AlphaMap : public Map {
public:
    DWORD GetType() const override { return type; }
    void SetType(DWORD value) { type = value; }
    IDirect3DBaseTexture9* LoadFrame(IDirect3DDevice9* device, const void* data, size_t length,
                                     const MapLoadRequest& request) override;

private:
    DWORD type = TypeAlpha;
};

class LightMap : public Map {
public:
    DWORD GetType() const override { return TypeLight; }
    IDirect3DBaseTexture9* LoadFrame(IDirect3DDevice9* device, const void* data, size_t length,
                                     const MapLoadRequest& request) override;
};

class EnvironmentMap : public Map {
public:
    EnvironmentMap() = default;
    EnvironmentMap(const EnvironmentMap& other);
    EnvironmentMap& operator=(const EnvironmentMap& other);
    ~EnvironmentMap() override;

    DWORD GetType() const override { return TypeEnvironment; }
    void UpdateTransform() override;
    IDirect3DBaseTexture9* LoadFrame(IDirect3DDevice9* device, const void* data, size_t length,
                                     const MapLoadRequest& request) override;
    DWORD GetTexCoordIndex() const override;
    DWORD GetTransformFlags() const override;
    IDirect3DBaseTexture9* GetTexture() override;

    void SetCubeTexture(IDirect3DCubeTexture9* cube);
    IDirect3DCubeTexture9* GetCubeTexture() const { return cubeTexture; }
    bool IsCubeComplete() const { return cubeComplete; }
    static void SetCamera(Camera* camera) { camera_ = camera; }
    static Camera* GetCamera() { return camera_; }
    // A camera that goes away no longer turns the environment maps.
    static void ForgetCamera(Camera* camera)
    {
        if (camera_ == camera)
            camera_ = nullptr;
    }

    // The process-wide cache of completed cubes by map name. It holds a
    // reference of its own, so a cube outlives the map and scene that made
    // it; Clear releases them (an exit step).
    static IDirect3DCubeTexture9* FindCachedCube(const std::string& name);
    static void CacheCube(const std::string& name, IDirect3DCubeTexture9* cube);
    static void ClearCubeCache();

private:
    friend class Map;
    IDirect3DCubeTexture9* cubeTexture = nullptr;
    bool cubeComplete = false;
    static Camera* camera_;
};

// The sphere-map matrix of 2D environment textures.
const D3DXMATRIX& GetSphereMapMatrix();

// Texture-format choice by device support; D3DFMT_UNKNOWN when none fits.
bool IsTextureFormatSupported(IDirect3DDevice9* device, D3DFORMAT format, bool refresh);
D3DFORMAT ChooseAlphaTextureFormat(IDirect3DDevice9* device);
D3DFORMAT ChooseDiffuseAlphaTextureFormat(IDirect3DDevice9* device);
D3DFORMAT ChooseOpaqueTextureFormat(IDirect3DDevice9* device);
D3DFORMAT ChooseLightMapTextureFormat(IDirect3DDevice9* device);

// Texel utilities on locked surfaces.
struct TexelColor {
    float r = 0, g = 0, b = 0, a = 0;
};
struct PixelFormatMasks {
    DWORD bits = 0;
    DWORD alphaMask = 0, alphaShift = 0, redMask = 0, redShift = 0, greenMask = 0, greenShift = 0, blueMask = 0,
          blueShift = 0;
};
PixelFormatMasks GetPixelFormatMasks(D3DFORMAT format);
// False for a format the table does not know (the colour is then left as it
// was given).
bool ReadTexel(const void* row, D3DFORMAT format, UINT x, TexelColor* colour);
TexelColor ReadTexel(const void* row, D3DFORMAT format, UINT x);
void WriteTexel(void* row, D3DFORMAT format, UINT x, const TexelColor& colour);
bool IsTexelFormatReadable(D3DFORMAT format);
bool IsTexelFormatWritable(D3DFORMAT format);
bool CopyTexels(IDirect3DTexture9* destination, IDirect3DTexture9* source);
void MakeAlphaFromColor(IDirect3DTexture9* texture, bool threshold);

// Texture bookkeeping: reads the description of every level of a texture it
// is given (a check that the texture is complete) and keeps nothing.
class CResourceManager {
public:
    static CResourceManager* GetInstance();
    void AddTexture(IDirect3DBaseTexture9* texture);
};
