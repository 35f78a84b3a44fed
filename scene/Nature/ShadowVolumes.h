// Invisible boxes that mark shade in the landscape: a person or a fish whose
// position lies inside one has its material colours faded toward dark, and
// back when it leaves. Boxes come in groups, each with its own lowest ambient
// factor and fade time; the first group that holds a point decides.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <string>
#include <vector>

#include "Engine/Timer.h"

class GeomObject;
class Object;
class Scene;

// The colour block of a material that the fade rewrites.
struct ShadedColors {
    D3DCOLORVALUE diffuse = {0, 0, 0, 0};
    D3DCOLORVALUE ambient = {0, 0, 0, 0};
    D3DCOLORVALUE specular = {0, 0, 0, 0};
    D3DCOLORVALUE emissive = {0, 0, 0, 0};
    float power = 0;
};

class ShadowVolume {
public:
    struct Triangle {
        D3DXVECTOR3 p0, p1, p2, normal;
    };

    explicit ShadowVolume(GeomObject* object);

    // The planes of the box's faces in world space, near-duplicates (the
    // two triangles of one face) merged. Built once: the box does not move.
    void BuildPlanes();
    // Inside means on the side every face normal points to, or on a face.
    // A volume without planes holds nothing: a box object that lost its mesh
    // must not shade the whole valley.
    bool IsInside(const D3DXVECTOR3& point) const;
    void DrawDebug(int subItem) const;

    const std::vector<D3DXPLANE>& GetPlanes() const { return planes; }
    GeomObject* GetObject() const { return object; }

    std::vector<Triangle> triangles;
    std::vector<D3DXPLANE> planes;
    float minFactor = 0;
    GeomObject* object;
};

struct ShadedObject {
    ShadedColors baseColors;
    ShadedColors currentColors;
    GeomObject* object = nullptr;
    Object* positionObject = nullptr;
    float fadeTime = 1.0f;
    float ambientFactor = 1.0f;
    float diffuseFactor = 1.0f;
    float factorCap = 1.0f;
};

class ShadowVolumes {
public:
    // The frame time comes from the given timer (the program's timer when
    // none is given).
    explicit ShadowVolumes(Scene* scene, CTimer* timer = nullptr);
    ~ShadowVolumes();
    ShadowVolumes(const ShadowVolumes&) = delete;
    ShadowVolumes& operator=(const ShadowVolumes&) = delete;

    bool AddShadowVolume(int group, const std::string& name);
    ShadedObject* AddShadowedObject(GeomObject* object, Object* positionObject);
    ShadedObject* AddShadowedObject(const std::string& objectName, const std::string& positionName);
    void Update();
    void UpdateFade(ShadedObject& shaded, float dt, float target, bool inside);
    void SetMinFactor(int group, float value);
    void SetFadeTime(int group, float value);
    void SetFactorCap(const std::string& objectName, float value);
    ShadowVolume* FindVolume(const std::string& objectName) const;
    ShadedObject* FindShadedObject(const std::string& objectName) const;
    void DrawVolumes(int item, int subItem) const;

    size_t GetGroupCount() const { return groups.size(); }
    const std::vector<ShadowVolume*>& GetGroup(size_t g) const { return groups[g]; }
    float GetFadeTime(size_t g) const { return g < fadeTimes.size() ? fadeTimes[g] : 0.0f; }
    const std::vector<ShadedObject*>& GetShadedObjects() const { return shadedObjects; }

    // The copies of materials are numbered over the whole run.
    static int GetCopyCounter();

private:
    std::vector<std::vector<ShadowVolume*>> groups;
    std::vector<float> fadeTimes;
    std::vector<ShadedObject*> shadedObjects;
    Scene* scene;
    CLocalTimer timer;
};
