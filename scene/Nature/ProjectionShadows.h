// Projects a texture from a projector camera onto a list of receiver
// objects: each receiver mesh is drawn again over the finished frame with
// fixed-function projective texturing and a blend of twice the product of
// frame and texture, so mid-grey leaves the frame as it is, darker texels
// darken it, and the border (outside the projector's view) is mid-grey too.
// The owner supplies the texture, the cameras and the receivers.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <string>
#include <vector>

class Camera;
class CRenderStateManager;
class GeomObject;
class Material;
class Mesh;
class Scene;

class ProjectionShadows {
public:
    explicit ProjectionShadows(Scene* scene);
    ~ProjectionShadows();
    ProjectionShadows(const ProjectionShadows&) = delete;
    ProjectionShadows& operator=(const ProjectionShadows&) = delete;

    void SetCamera(Camera* camera);
    void SetProjectorCamera(Camera* camera);
    // Not owned: the previous texture is not released either.
    void SetTexture(IDirect3DTexture9* texture);
    void LoadProjectionTexture(const std::string& name);
    void SetDepthBias(float bias) { depthBias = bias; }
    void SetColor(float r, float g, float b, float a);
    void GetColor(float* r, float* g, float* b, float* a) const;
    void AddShadowedObject(GeomObject* object);
    void AddShadowedObject(const std::string& name);
    void AddAlphaShadowedObject(const std::string& name);
    bool IsAlphaShadowed(GeomObject* object) const;

    // Checks that the device draws every receiver with the projection's
    // states; only then does the object draw anything.
    bool ValidateDevice();
    void UpdateTextureMatrix();
    void UpdateTextureMatrix(Camera* camera);
    void RenderShadowedObjects(Camera* camera);

    void ApplyShadowedStates();
    void ApplyAlphaShadowedStates(Material* material);
    void ApplyLightMapShadowedStates(Material* material);

    bool IsEnabled() const { return enabled; }
    IDirect3DTexture9* GetTexture() const { return texture; }
    const D3DXMATRIX& GetTextureMatrix() const { return textureMatrix; }
    float GetDepthBias() const { return depthBias; }
    const std::vector<GeomObject*>& GetShadowedObjects() const { return shadowedObjects; }

    // inverse(viewing view) x projector view x projector projection x the
    // clip-to-texture scale: camera-space positions of the viewing camera to
    // projective texture coordinates. False, and out untouched, when the
    // viewing view cannot be inverted.
    static bool ComputeTextureMatrix(const D3DXMATRIX& viewingView, const D3DXMATRIX& projectorView,
                                     const D3DXMATRIX& projectorProjection, D3DXMATRIX* out);

private:
    void ApplyProjectedTexture(DWORD stage, DWORD borderColor);

    std::vector<GeomObject*> shadowedObjects;
    std::vector<GeomObject*> alphaShadowedObjects;
    D3DXMATRIX textureMatrix;
    CRenderStateManager* stateCache;
    IDirect3DTexture9* texture = nullptr;
    bool ownsTexture = false;
    Camera* camera = nullptr;
    Camera* projectorCamera = nullptr;
    float depthBias = -0.0002f;
    float color[4] = {0, 0, 0, 0};
    Scene* scene;
    bool enabled = false;
};
