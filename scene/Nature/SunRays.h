// Shafts of sunlight: billboards whose axis is their own z axis. A random
// subset shines at any time; each ray fades in, shines for a random life,
// fades out and goes dark, and fades as the camera comes near its axis.
#pragma once

#include <list>

#include "Engine/Timer.h"

class Camera;
class GeomObject;
class Object;

class SunRay {
public:
    explicit SunRay(GeomObject* object);

    void Activate(float show, float hide, float life);
    // The fades of this frame; an inactive ray hides its object.
    void Update(Camera* camera);
    void SetMaxOpacity(float value) { maxOpacity = value; }
    void SetHideCameraDistance(float a, float b);

    // The opacity byte a shown ray gives its material: the product clamped
    // to 0..255 (a maximum opacity above 1 must not wrap to dark).
    static unsigned OpacityByte(float opacity, float maxOpacity, float distanceFactor);
    // How far the camera is from the ray's axis, as a 0..1 fade factor.
    float DistanceFactor(Camera* camera) const;

    CLocalTimer timer;
    GeomObject* object;
    bool active = false;
    float showTime = 0;
    float hideTime = 0;
    float lifeTime = 0;
    float maxOpacity = 1.0f;
    float hideDistanceMin = 0.0f;
    float hideDistanceMax = 0.001f;
    float opacity = 0;
};

class SunRays {
public:
    SunRays();

    // Callback of the scene's pattern walk: the ray writes no depth, starts
    // hidden and joins the list. The user pointer is the SunRays.
    static void AddRay(Object* object, void* rays);
    void Add(GeomObject* object);

    void SetLifeTime(float min, float max) {
        lifeTimeMin = min;
        lifeTimeMax = max;
    }
    void SetShowTime(float min, float max) {
        showTimeMin = min;
        showTimeMax = max;
    }
    void SetHideTime(float min, float max) {
        hideTimeMin = min;
        hideTimeMax = max;
    }
    void SetRayCount(float min, float max);
    void SetMaxOpacity(float value);
    void SetHideCameraDistance(float a, float b);

    // Burst when none shines, one more now and then, every ray's fades.
    void Update(Camera* camera);

    const std::list<SunRay>& GetRays() const { return rays; }
    std::list<SunRay>& GetRays() { return rays; }
    unsigned GetActiveCount() const { return activeCount; }
    int GetRayCountMin() const { return rayCountMin; }
    int GetRayCountMax() const { return rayCountMax; }

    // min + r x (max - min) with r from the program's rand() over 0..1.
    static float RandomRange(float min, float max);

private:
    // The inactive ray with this count among the inactive ones.
    SunRay* InactiveRay(unsigned index);

    std::list<SunRay> rays;
    CLocalTimer timer;
    float lifeTimeMin = 0, lifeTimeMax = 0;
    float showTimeMin = 0, showTimeMax = 0;
    float hideTimeMin = 0, hideTimeMax = 0;
    int rayCountMin = 0, rayCountMax = 0;
    unsigned activeCount = 0;
    float nextArmTime = 0;
};
