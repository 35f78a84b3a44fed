// Where and how often the spray of one system is born: a main curve through
// points of the scene, along which particles appear, and two vector curves
// beside it, between which each newborn particle takes its direction.
#pragma once

#include <d3dx9.h>

#include <string>
#include <vector>

#include "Engine/TuningControl.h"

class Object;
class WaterParticleParameters;

struct WaterParticleSeed {
    D3DXVECTOR3 velocity = D3DXVECTOR3(0, 0, 0);
    D3DXVECTOR3 position = D3DXVECTOR3(0, 0, 0);
    float size = 0;
    float sizeSpeed = 0;
    float angle = 0;
    float angleSpeed = 0;
};

class WaterParticleEmitter {
public:
    struct PointPath {
        std::vector<D3DXVECTOR3> points;
        // The number of points minus one: the number of curve segments.
        int lastIndex = -1;
    };

    // The most particles one step may ask for: no more fit the renderer's
    // buffers, and a zero appear time must not count for ever.
    static constexpr int kMaxSpawnPerStep = 30000;

    WaterParticleEmitter() = default;
    WaterParticleEmitter(const WaterParticleEmitter&) = delete;
    WaterParticleEmitter& operator=(const WaterParticleEmitter&) = delete;

    void SetParameters(WaterParticleParameters* parameters) { m_pParameters = parameters; }
    void AddPathPoint(Object* main, Object* vector1, Object* vector2);
    void AddPathPoint(const D3DXVECTOR3& main, const D3DXVECTOR3& vector1, const D3DXVECTOR3& vector2);
    // The point on segment s at t; false (out untouched) past the last segment.
    static bool SamplePath(const PointPath& path, int s, float t, D3DXVECTOR3* out);
    int GetSpawnCount(float dt);
    // False, and nothing drawn, while the main curve has no segment.
    bool Spawn(WaterParticleSeed* seed);
    void Start();
    void Stop() { m_bStopped = true; }
    void BindDebugParameter(const std::string& prefix, TuningControl* tuning);
    void DrawDebugPaths();
    // Whether the paths allow any particle at all.
    bool CanEmit() const { return m_Main.lastIndex >= 1; }

    const PointPath& GetMainPath() const { return m_Main; }
    const PointPath& GetVector1Path() const { return m_Vector1; }
    const PointPath& GetVector2Path() const { return m_Vector2; }
    float GetSpawnInterval() const { return m_SpawnInterval; }
    float GetAccumulatedTime() const { return m_AccumulatedTime; }
    void SetSpawnInterval(float interval) { m_SpawnInterval = interval; }
    bool GetDrawDebug() const { return m_bDrawDebug; }

private:
    WaterParticleParameters* m_pParameters = nullptr;
    PointPath m_Main;
    PointPath m_Vector1;
    PointPath m_Vector2;
    float m_SpawnInterval = 0;
    float m_AccumulatedTime = 0;
    bool m_bStopped = false;
    bool m_bDrawDebug = false;
    TuningControl::CScopedHandler m_DebugHandler;
};

// A value between from and to from one rand() draw.
float WaterParticleRandom(float from, float to);
