// Flocks of the landscape: fish groups under the water and the bird flock over
// the valley. A BoidArea holds boids that steer by weighted terms (towards the
// flock's centre, away from close neighbours, along the neighbours' headings,
// back into the area box, around obstacles), move, and write their placement
// into a scene object every update.
#pragma once

#include <d3dx9.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/Timer.h"
#include "Engine/TuningControl.h"

class BoidArea;
class GeomObject;
class Object;
class Scene;

// Something the boids steer around. The area owns the obstacles it holds.
class IObstacle {
public:
    virtual ~IObstacle() = default;
    virtual bool IsOnCollisionCourse(const D3DXVECTOR3& position, const D3DXVECTOR3& direction) = 0;
    virtual bool IsInside(const D3DXVECTOR3& position) = 0;
    // The direction in which to steer away.
    virtual D3DXVECTOR3 GetCorrection(const D3DXVECTOR3& position, const D3DXVECTOR3& direction) = 0;
    // Distance from the position to the obstacle's surface.
    virtual float GetDistance(const D3DXVECTOR3& position) = 0;
    virtual void DrawDebug() {}
    virtual D3DXVECTOR3 GetPosition() { return m_Position; }
    virtual void SetPosition(const D3DXVECTOR3& position) { m_Position = position; }

protected:
    D3DXVECTOR3 m_Position{0, 0, 0};
};

class Boid {
public:
    // Draws its provisional position and heading, the noise clock's start and
    // (fish) the speed-noise offset from rand(), in that order.
    Boid(GeomObject* geometry, Object* placement, BoidArea* area);
    Boid(const Boid&) = delete;
    Boid& operator=(const Boid&) = delete;

    void Update(float dt);
    // Writes heading, bank, scale and position into the placement object.
    void Place();

    const D3DXVECTOR3& GetPosition() const { return m_Position; }
    void SetPosition(const D3DXVECTOR3& position) { m_Position = position; }
    const D3DXVECTOR3& GetDirection() const { return m_Direction; }
    // A heading given from outside starts the boid afresh: it is no turn, so
    // the next placement banks nothing for it.
    void SetDirection(const D3DXVECTOR3& direction);
    float GetRoll() const { return m_Roll; }
    GeomObject* GetGeometry() const { return m_Geometry; }
    Object* GetPlacement() const { return m_Placement; }

    float Speed = 100.0f;
    float CenterOfMassFactor = 1.0f;
    float FlockSpeedFactor = 1.0f;  // kept for the tuning; no step reads it
    float CollisionFactor = 1.0f;
    float CollisionCheckRadius = 100.0f;
    float AreaDimensionsFactor = 1.0f;
    float FlockDirectionFactor = 1.0f;
    float FlockDirectionCheckRadius = 150.0f;
    float ObstacleCorrectionFactor = 1.0f;
    float ObstacleCheckDistance = 100.0f;
    float ZAxizMovementFactor = 0.98f;

    D3DXVECTOR3 noiseScale{1, 1, 1};
    D3DXVECTOR3 noiseFrequency{1, 1, 1};
    bool noiseEnabled = false;
    float scale = 1.0f;
    float rollMaxAngle = 0.0f;  // degrees
    float rollStrength = 0.0f;  // 0: no banking

    // Fish only: the swimming speed wanders by noise, and the tail beats
    // with the momentary speed.
    void SetSpeedNoise(float frequency, float strength);
    float GetSpeedNoiseStrength() const { return m_SpeedNoiseStrength; }
    float animationSpeedFactor = 10.0f;

private:
    void Steer(const D3DXVECTOR3& v, float weight, float dt);

    GeomObject* m_Geometry;
    Object* m_Placement;
    BoidArea* m_Area;
    D3DXVECTOR3 m_Position{0, 0, 0};
    D3DXVECTOR3 m_Direction{0, 1, 0};
    D3DXVECTOR3 m_PreviousDirection{0, 1, 0};
    // The last horizontal side vector, for a heading straight up or down.
    D3DXVECTOR3 m_Side{1, 0, 0};
    float m_Roll = 0.0f;
    CLocalTimer m_NoiseTimer;
    CLocalTimer m_SpeedNoiseTimer;
    float m_SpeedNoiseStrength = 0.0f;
    float m_SpeedNoiseOffset = 0.0f;
};

class BoidArea {
public:
    // A fish group: filled with AddBoid, given its values by its owner.
    explicit BoidArea(Scene* scene);
    // A flock made from one template object of the scene, with its "Boids."
    // keys bound to the setters (the bird flock).
    BoidArea(Scene* scene, TuningControl* tuning, int quality, const std::string& templateName,
             const std::string& prefix);
    ~BoidArea();
    BoidArea(const BoidArea&) = delete;
    BoidArea& operator=(const BoidArea&) = delete;

    // Null (and nothing added) when either object is not in the scene.
    Boid* AddBoid(const std::string& geometryName, const std::string& placementName);
    // Takes the obstacle over.
    void AddObstacle(IObstacle* obstacle);
    D3DXVECTOR3 RandomPointInArea();
    bool IsInsideArea(const D3DXVECTOR3& point) const;

    void Update(float dt);
    // Once per frame: the time since the last tick, in sub-steps when the
    // smoothed update is on.
    void Tick();
    // The same for a given frame time.
    void Tick(float frameTime);
    void Calibrate();

    size_t GetNumBoids() const { return m_Boids.size(); }
    Boid* GetBoid(size_t index) const { return index < m_Boids.size() ? m_Boids[index].get() : nullptr; }
    size_t GetNumObstacles() const { return m_Obstacles.size(); }
    IObstacle* GetObstacle(size_t index) const {
        return index < m_Obstacles.size() ? m_Obstacles[index].get() : nullptr;
    }
    void DrawObstacles();
    void DrawAreaBoundingBox();

    // Area settings.
    void SetAreaPosition(const D3DXVECTOR3& centre) { m_Centre = centre; }
    void SetAreaDimension(const D3DXVECTOR3& size) { m_Size = size; }
    const D3DXVECTOR3& GetAreaPosition() const { return m_Centre; }
    const D3DXVECTOR3& GetAreaDimension() const { return m_Size; }
    const D3DXVECTOR3& GetCenterOfMass() const { return m_CenterOfMass; }
    void SetUsageSmoothedUpdate(bool on) { m_Smoothed = on; }
    bool GetUsageSmoothedUpdate() const { return m_Smoothed; }
    void SetMaxUpdateDelta(float seconds);
    float GetMaxUpdateDelta() const { return m_MaxUpdateDelta; }
    void SetMaxUpdates(float count);
    int GetMaxUpdates() const { return m_MaxUpdates; }
    bool IsCalibrationPending() const { return m_CalibrationPending; }
    float GetLastUpdateCost() const { return m_LastUpdateCost; }

    // Written into every boid present at the call.
    void SetToAllCenterOfMassFactor(float v);
    void SetToAllFlockSpeedFactor(float v);
    void SetToAllCollisionFactor(float v);
    void SetToAllCollisionCheckRadius(float v);
    void SetToAllAreaDimensionsFactor(float v);
    void SetToAllFlockDirectionFactor(float v);
    void SetToAllFlockDirectionCheckRadius(float v);
    void SetToAllZAxizMovementFactor(float v);
    void SetToAllObstacleCorrectionFactor(float v);
    void SetToAllObstacleCheckDistance(float v);
    void SetToAllSpeed(float v);
    void SetToAllScale(float v);
    void SetNoiseScale(const D3DXVECTOR3& v);
    void SetNoiseFrequency(const D3DXVECTOR3& v);
    void EnableNoise();
    void SetRoll(float strength, float maxAngle);
    void SetSpeedNoise(float frequency, float strength);
    void SetAnimationSpeed(float value);
    float GetAnimationSpeed() const { return m_AnimationSpeed; }

    // The generated flock.
    void GenerateFromTemplate();
    void BindTuning();
    void SetWingWaveSpeed(float minimum, float maximum);
    void RestartWingAnimations();
    float GetWingWaveSpeedMin() const { return m_WingMin; }
    float GetWingWaveSpeedMax() const { return m_WingMax; }

    // Fish groups swim by the fish rule; the generated flock flies by the
    // plain one.
    bool IsFishVariant() const { return m_Fish; }

    // The most boids one flock makes and the most sub-steps of one frame:
    // the counts come from the tuning, and steering is quadratic in the
    // flock's size.
    static constexpr int kMaxBoids = 1000;
    static constexpr int kMaxUpdatesLimit = 100;
    // The longest stretch of time one tick catches up. After a pause (the
    // screen saver hidden, the monitor off) the flock goes on from where it
    // was instead of making up the whole pause in one giant step.
    static constexpr float kMaxCatchUpSeconds = 2.0f;

    // When set, every Update's time step is appended here.
    std::vector<float>* updateRecord = nullptr;

private:
    Scene* m_Scene;
    std::vector<std::unique_ptr<Boid>> m_Boids;
    D3DXVECTOR3 m_Centre{0, 0, 0};
    D3DXVECTOR3 m_Size{300, 300, 200};
    D3DXVECTOR3 m_CenterOfMass{0, 0, 0};
    std::vector<std::unique_ptr<IObstacle>> m_Obstacles;
    CQueryPerformanceTimer m_RealTimer;
    CLocalTimer m_FrameTimer;
    double m_LastFrameTime = 0.0;
    bool m_CalibrationPending = true;
    bool m_Smoothed = false;
    float m_LastUpdateCost = 0.0f;
    float m_MaxUpdateDelta = 0.1f;
    int m_MaxUpdates = 10;
    float m_AnimationSpeed = 0.0f;
    bool m_Fish = true;

    TuningControl* m_Tuning = nullptr;
    int m_Quality = 0;
    std::string m_TemplateName;
    std::string m_KeyPrefix;
    float m_WingMin = 0.0f, m_WingMax = 0.0f;
    // Unregistered when the flock goes: no handler outlives it.
    std::vector<TuningControl::CScopedHandler> m_Handlers;
};
