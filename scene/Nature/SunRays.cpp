// Sun rays: which rays shine, and how strongly each shows this frame.
#include "SunRays.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"

namespace {

// A float count from the tuning text as an int, truncated toward zero;
// values beyond the int range (or no number) are held at its ends.
int TruncatedCount(float value) {
    // NaN fails the self-comparison and counts as 0. Otherwise the cast truncates, so 3.9 gives 3
    // and -3.9 gives -3. Anything at or past the largest float below 2^31 is held at ±2147483647.
    if (!(value == value)) return 0;
    if (value >= 2147483520.0f) return 2147483647;
    if (value <= -2147483520.0f) return -2147483647;
    return static_cast<int>(value);
}

}  // namespace

SunRay::SunRay(GeomObject* geometry) : object(geometry) { timer.SetTime(0); }

void SunRay::Activate(float show, float hide, float life) {
    showTime = show;
    hideTime = hide;
    lifeTime = life;
    active = true;
    timer.SetTime(0);
}

// The pair is stored in order, so (6, 2) and (2, 6) give the same band.
void SunRay::SetHideCameraDistance(float a, float b) {
    hideDistanceMin = std::min(a, b);
    hideDistanceMax = std::max(a, b);
}

float SunRay::DistanceFactor(Camera* camera) const {
    if (!camera || !object) return 0.0f;
    const float* c = camera->GetPosition();
    const float* p = object->GetPosition();
    const D3DXMATRIX& w = object->worldMatrix;
    // The third row of the world matrix is the object's z axis in world space, which is taken as
    // the ray's axis.
    D3DXVECTOR3 axis(w._31, w._32, w._33);
    D3DXVec3Normalize(&axis, &axis);
    const D3DXVECTOR3 d(c[0] - p[0], c[1] - p[1], c[2] - p[2]);
    const float g = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const float cosine = (d.x * axis.x + d.y * axis.y + d.z * axis.z) / g;
    // The camera's distance from the axis line is g times the sine of the angle between the offset
    // and the axis, with the sine taken as sqrt(1 − cos²).
    const float distance = std::sqrt(1.0f - cosine * cosine) * g;
    // The distance is mapped over the hide band. With a band of 2..6, a distance of 4 gives 0.5,
    // anything nearer than 2 clamps to 0 and anything beyond 6 clamps to 1. The default band
    // leaves almost every camera at 1.
    const float k = (distance - hideDistanceMin) / (hideDistanceMax - hideDistanceMin);
    // A camera at the ray's position gives no number: hidden.
    if (!(k == k)) return 0.0f;
    return std::min(std::max(k, 0.0f), 1.0f);
}

unsigned SunRay::OpacityByte(float opacity, float maxOpacity, float distanceFactor) {
    const float strength = opacity * 255.0f * maxOpacity;
    const float value = distanceFactor * strength;
    // Zero, negative and NaN products all give 0. Example: opacity 0.5, maximum 0.8 and factor 1
    // give 102.
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return static_cast<unsigned>(value);
}

void SunRay::Update(Camera* camera) {
    opacity = 1.0f;
    const float t = static_cast<float>(timer.GetTime());
    // With show 2, hide 3 and life 10, t = 1 gives 0.5, t = 5 gives 1, t = 8.5 gives 0.5, and from
    // t = 10 on the ray is inactive. When the fades overlap, the fade-out is written last and
    // wins.
    if (showTime > t) opacity = t / showTime;
    if (t > lifeTime - hideTime) {
        if (t < lifeTime)
            opacity = (lifeTime - t) / hideTime;
        else
            active = false;
    }
    if (!object) return;
    if (!active) {
        object->SetVisible(false, true);
        return;
    }
    const float k = DistanceFactor(camera);
    object->SetVisible(true, true);
    Mesh* mesh = object->GetMesh(0);
    Material* material = mesh ? mesh->GetMaterial() : nullptr;
    // Only the first mesh's material gets the byte, as the alpha of its diffuse alpha map.
    if (material) material->GetMapSet().GetDiffuseAlphaMap().SetAlpha(OpacityByte(opacity, maxOpacity, k));
}

SunRays::SunRays() { timer.SetTime(0); }

void SunRays::AddRay(Object* object, void* rays) {
    if (!object || !rays || !object->IsGeometry()) return;
    static_cast<SunRays*>(rays)->Add(static_cast<GeomObject*>(object));
}

void SunRays::Add(GeomObject* object) {
    object->zWriteEnable = FALSE;
    object->SetVisible(false, true);
    rays.emplace_back(object);
}

void SunRays::SetRayCount(float min, float max) {
    rayCountMin = TruncatedCount(min);
    rayCountMax = TruncatedCount(max);
}

// Only rays already in the list get the value; rays added later keep 1.
void SunRays::SetMaxOpacity(float value) {
    for (SunRay& ray : rays) ray.SetMaxOpacity(value);
}

void SunRays::SetHideCameraDistance(float a, float b) {
    for (SunRay& ray : rays) ray.SetHideCameraDistance(a, b);
}

float SunRays::RandomRange(float min, float max) {
    return min + static_cast<float>(rand()) * (1.0f / 32767.0f) * (max - min);
}

// Only inactive rays are counted, so index 0 is the first inactive ray in list order. An index at
// or past their number gives null.
SunRay* SunRays::InactiveRay(unsigned index) {
    unsigned count = 0;
    for (SunRay& ray : rays) {
        if (ray.active) continue;
        if (count == index) return &ray;
        ++count;
    }
    return nullptr;
}

void SunRays::Update(Camera* camera) {
    const size_t rayCount = rays.size();
    // When no ray shines, up to rayCountMin rays start at once. Each pick is a random index among
    // the rays still inactive, so no ray is started twice.
    if (activeCount == 0) {
        for (int i = 0; i < rayCountMin; ++i) {
            if (activeCount >= rayCount) break;
            const unsigned r = static_cast<unsigned>(rand()) % static_cast<unsigned>(rayCount - activeCount);
            if (SunRay* ray = InactiveRay(r)) {
                const float life = RandomRange(lifeTimeMin, lifeTimeMax);
                const float hide = RandomRange(hideTimeMin, hideTimeMax);
                const float show = RandomRange(showTimeMin, showTimeMax);
                ray->Activate(show, hide, life);
                ++activeCount;
            }
        }
    }
    // Besides that burst, one more ray may start once this timer passes nextArmTime, a fresh
    // random wait of 1 to 3 seconds. It starts only while fewer than rayCountMax rays shine and an
    // inactive ray remains.
    if (timer.GetTime() >= nextArmTime) {
        timer.SetTime(0);
        nextArmTime = 1.0f + 2.0f * static_cast<float>(rand()) / 32767.0f;
        if (static_cast<int>(activeCount) < rayCountMax && activeCount < rayCount) {
            const unsigned r = static_cast<unsigned>(rand()) % static_cast<unsigned>(rayCount - activeCount);
            if (SunRay* ray = InactiveRay(r)) {
                const float show = RandomRange(showTimeMin, showTimeMax);
                const float hide = RandomRange(hideTimeMin, hideTimeMax);
                const float life = RandomRange(lifeTimeMin, lifeTimeMax);
                ray->Activate(show, hide, life);
                ++activeCount;
            }
        }
    }
    for (SunRay& ray : rays) {
        const bool wasActive = ray.active;
        ray.Update(camera);
        // A ray that turned inactive in its own Update frees one slot. The zero check keeps the
        // unsigned count from wrapping.
        if (wasActive && !ray.active && activeCount > 0) --activeCount;
    }
}
