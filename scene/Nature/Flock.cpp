#include "Flock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Engine/CDebugInfo.h"
#include "Engine/GeomObject.h"
#include "Engine/MathHelpers.h"
#include "Engine/Scene.h"

namespace {

// rand() / 32767 as the flocks have always computed it, in single precision.
constexpr float kInvRandMax = 3.051851e-05f;
constexpr float kPi = 3.14159265f;

float RandomUnit() { return static_cast<float>(std::rand()) * kInvRandMax; }

float Length(const D3DXVECTOR3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Unit length; a zero vector stays zero.
D3DXVECTOR3 Normalise(const D3DXVECTOR3& v)
{
    const float length = Length(v);
    return length > 0.0f ? v * (1.0f / length) : D3DXVECTOR3(0, 0, 0);
}

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return D3DXVECTOR3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

bool IsFinite(const D3DXVECTOR3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// ---- Boid ----

Boid::Boid(GeomObject* geometry, Object* placement, BoidArea* area)
    : m_Geometry(geometry), m_Placement(placement), m_Area(area)
{
    // The creator places the boid; the draws still happen, in this order, so
    // that every later random value stays where it always was.
    m_Position.z = 2.0f * RandomUnit() - 1.0f;
    m_Position.y = 2.0f * RandomUnit() - 1.0f;
    m_Position.x = 2.0f * RandomUnit() - 1.0f;
    D3DXVECTOR3 direction;
    direction.z = 2.0f * RandomUnit() - 1.0f;
    direction.y = 2.0f * RandomUnit() - 1.0f;
    direction.x = 2.0f * RandomUnit() - 1.0f;
    SetDirection(Normalise(direction));
    m_NoiseTimer.SetTime(static_cast<float>(std::rand()) * 1000.0f / 32767.0f);
    if (area && area->IsFishVariant())
        m_SpeedNoiseOffset = static_cast<float>(std::rand()) * 20000.0f / 32767.0f - 10000.0f;
}

void Boid::SetDirection(const D3DXVECTOR3& direction)
{
    m_Direction = direction;
    m_PreviousDirection = direction;
}

void Boid::SetSpeedNoise(float frequency, float strength)
{
    m_SpeedNoiseTimer.SetSpeed(frequency);
    m_SpeedNoiseStrength = strength;
}

void Boid::Steer(const D3DXVECTOR3& v, float weight, float dt)
{
    const D3DXVECTOR3 steered = Normalise(m_Direction + v * (weight * dt));
    // Absurd weights from the tuning must not leave the heading undefined.
    if (IsFinite(steered))
        m_Direction = steered;
}

void Boid::Update(float dt)
{
    if (dt == 0.0f) {
        Place();
        return;
    }
    const BoidArea& area = *m_Area;
    const size_t count = area.GetNumBoids();

    // Cohesion.
    Steer(Normalise(area.GetCenterOfMass() - m_Position), CenterOfMassFactor, dt);

    // Separation. A neighbour at the very same place gives no direction to
    // keep away from; it is passed over instead of dividing by zero.
    D3DXVECTOR3 sum(0, 0, 0);
    for (size_t i = 0; i < count; ++i) {
        const Boid* b = area.GetBoid(i);
        if (!b || b == this)
            continue;
        const D3DXVECTOR3 d = b->m_Position - m_Position;
        const float distance = Length(d);
        if (distance <= CollisionCheckRadius && distance > 0.0f)
            sum += d * (1.0f / (distance * distance));
    }
    if (sum.x != 0.0f || sum.y != 0.0f || sum.z != 0.0f)
        Steer(-Normalise(sum), CollisionFactor, dt);

    // Back into the box; a point on a face counts as outside.
    if (!area.IsInsideArea(m_Position))
        Steer(Normalise(area.GetAreaPosition() - m_Position), AreaDimensionsFactor, dt);

    // Alignment.
    sum = D3DXVECTOR3(0, 0, 0);
    for (size_t i = 0; i < count; ++i) {
        const Boid* b = area.GetBoid(i);
        if (!b || b == this)
            continue;
        if (Length(b->m_Position - m_Position) <= FlockDirectionCheckRadius)
            sum += b->m_Direction;
    }
    if (Length(sum) != 0.0f)
        Steer(Normalise(sum), FlockDirectionFactor, dt);

    // Obstacles. The near test at a third of the look-ahead (0.3333333, not
    // 1/3 exactly) is the flocks' own constant and is kept as it is.
    for (size_t i = 0; i < area.GetNumObstacles(); ++i) {
        IObstacle* o = area.GetObstacle(i);
        if (ObstacleCheckDistance >= o->GetDistance(m_Position))
            Steer(Normalise(o->GetCorrection(m_Position, m_Direction)), ObstacleCorrectionFactor, dt);
        if (ObstacleCheckDistance * 0.3333333f >= o->GetDistance(m_Position))
            Steer(Normalise(m_Position - o->GetPosition()), ObstacleCorrectionFactor, dt);
    }

    // Vertical damping.
    m_Direction.z *= ZAxizMovementFactor;
    m_Direction = Normalise(m_Direction);

    if (!area.IsFishVariant()) {
        m_Position += m_Direction * (Speed * dt);
    } else {
        const float t = static_cast<float>(m_SpeedNoiseTimer.GetTime());
        const float n = ImprovedNoise3(t, m_SpeedNoiseOffset, 0.0f);
        const float s = std::max(Speed + m_SpeedNoiseStrength * n, 0.0f);
        m_Position += m_Direction * (s * dt);
        if (m_Geometry) {
            // The tail beats with the momentary speed relative to cruising.
            // Without a cruising speed that ratio has no meaning: a fish that
            // moves beats at the plain rate, one that stands still rests.
            const float ratio = Speed > 0.0f ? s / Speed : (s > 0.0f ? 1.0f : 0.0f);
            m_Geometry->meshClock.timer.SetSpeed(animationSpeedFactor * ratio);
        }
    }
    Place();
}

void Boid::Place()
{
    // A heading damped to nothing (straight up with no vertical movement
    // allowed) keeps the last heading for the placement.
    D3DXVECTOR3 d = Length(m_Direction) > 0.0f ? m_Direction : m_PreviousDirection;
    if (Length(d) == 0.0f)
        d = D3DXVECTOR3(0, 1, 0);

    // Turn since the last placement, signed by the turn about z.
    const D3DXVECTOR3 c = Cross(d, m_PreviousDirection);
    const float sign = c.z < 0.0f ? -1.0f : 1.0f;
    const float phi = std::atan2(sign * Length(c), Dot(d, m_PreviousDirection));
    m_PreviousDirection = d;

    // Bank: the 0.03 / 0.97 smoothing is the flocks' own and is kept.
    const float limit = std::fabs(rollMaxAngle) * kPi / 180.0f;
    const float term = std::min(std::max(phi * rollStrength, -limit), limit);
    m_Roll = term * 0.03f + m_Roll * 0.97f;

    D3DXVECTOR3 t = m_Position;
    if (noiseEnabled) {
        const float time = static_cast<float>(m_NoiseTimer.GetTime());
        const float u[3] = {time * noiseFrequency.x, time * noiseFrequency.y, time * noiseFrequency.z};
        t.x += ImprovedNoise3(u[0], u[0], u[0]) * noiseScale.x;
        t.y += ImprovedNoise3(u[1], u[1], u[1]) * noiseScale.y;
        t.z += ImprovedNoise3(u[2], u[2], u[2]) * noiseScale.z;
    }

    // Model +x to the horizontal side, +y (forward) to the heading, +z to the
    // up vector perpendicular to both. A heading straight up or down has no
    // horizontal side of its own: the last one serves.
    const float horizontal = std::sqrt(d.x * d.x + d.y * d.y);
    D3DXVECTOR3 a = m_Side;
    if (horizontal > 1e-6f) {
        a = D3DXVECTOR3(d.y / horizontal, -d.x / horizontal, 0.0f);
        m_Side = a;
    }
    const D3DXVECTOR3 b = Normalise(Cross(a, d));

    D3DXMATRIX world;
    world._11 = a.x * scale, world._12 = a.y * scale, world._13 = a.z * scale, world._14 = 0.0f;
    world._21 = d.x * scale, world._22 = d.y * scale, world._23 = d.z * scale, world._24 = 0.0f;
    world._31 = b.x * scale, world._32 = b.y * scale, world._33 = b.z * scale, world._34 = 0.0f;
    world._41 = t.x, world._42 = t.y, world._43 = t.z, world._44 = 1.0f;
    if (std::fabs(m_Roll) > 0.0f && rollStrength > 0.0f) {
        D3DXMATRIX roll;
        D3DXMatrixRotationY(&roll, m_Roll);
        D3DXMatrixMultiply(&world, &roll, &world);
    }
    if (m_Placement)
        m_Placement->SetLocalMatrix(world);
}

// ---- BoidArea ----

BoidArea::BoidArea(Scene* scene) : m_Scene(scene)
{
    m_FrameTimer.SetTime(0.0f);
}

BoidArea::~BoidArea()
{
    m_Handlers.clear();
    m_Boids.clear();
    m_Obstacles.clear();
}

Boid* BoidArea::AddBoid(const std::string& geometryName, const std::string& placementName)
{
    if (!m_Scene)
        return nullptr;
    GeomObject* geometry = m_Scene->GetGeomObject(geometryName);
    Object* placement = m_Scene->GetObject(placementName);
    if (!geometry || !placement)
        return nullptr;
    auto boid = std::make_unique<Boid>(geometry, placement, this);
    boid->SetPosition(RandomPointInArea());
    m_Boids.push_back(std::move(boid));
    m_CalibrationPending = true;
    return m_Boids.back().get();
}

void BoidArea::AddObstacle(IObstacle* obstacle)
{
    if (obstacle)
        m_Obstacles.emplace_back(obstacle);
}

D3DXVECTOR3 BoidArea::RandomPointInArea()
{
    D3DXVECTOR3 p;
    float* axes[3] = {&p.x, &p.y, &p.z};
    for (int i = 0; i < 3; ++i) {
        const float lo = (&m_Centre.x)[i] - (&m_Size.x)[i] / 2.0f;
        const float hi = (&m_Centre.x)[i] + (&m_Size.x)[i] / 2.0f;
        *axes[i] = lo + RandomUnit() * (hi - lo);
    }
    return p;
}

bool BoidArea::IsInsideArea(const D3DXVECTOR3& point) const
{
    for (int i = 0; i < 3; ++i) {
        const float c = (&m_Centre.x)[i], half = (&m_Size.x)[i] / 2.0f, v = (&point.x)[i];
        if (!(c - half < v && v < c + half))
            return false;
    }
    return true;
}

void BoidArea::Update(float dt)
{
    if (updateRecord)
        updateRecord->push_back(dt);
    if (!m_Boids.empty()) {
        D3DXVECTOR3 sum(0, 0, 0);
        for (const auto& boid : m_Boids)
            sum += boid->GetPosition();
        m_CenterOfMass = sum * (1.0f / static_cast<float>(m_Boids.size()));
    }
    for (size_t i = 0; i < m_Boids.size(); ++i)
        m_Boids[i]->Update(dt);
}

void BoidArea::Tick()
{
    const double now = m_FrameTimer.GetTime();
    const double elapsed = now - m_LastFrameTime;
    m_LastFrameTime = now;
    Tick(static_cast<float>(elapsed));
}

void BoidArea::Tick(float frameTime)
{
    if (m_CalibrationPending) {
        Calibrate();
        m_CalibrationPending = false;
    }
    // A clock set back gives no time; a long pause gives at most the
    // catch-up bound.
    const float f = std::isfinite(frameTime) ? std::min(std::max(frameTime, 0.0f), kMaxCatchUpSeconds) : 0.0f;
    if (!m_Smoothed || f <= m_MaxUpdateDelta) {
        Update(f);
        return;
    }
    // With no positive step length (set so in the tuning, and the
    // calibration measured nothing) the frame is cut into the most
    // sub-steps; the count is worked out before any conversion to an
    // integer, so a tiny step cannot overflow it.
    const double steps = m_MaxUpdateDelta > 0.0f ? static_cast<double>(f) / m_MaxUpdateDelta : 1e30;
    if (steps > m_MaxUpdates) {
        const float step = f / static_cast<float>(m_MaxUpdates);
        for (int i = 0; i < m_MaxUpdates; ++i)
            Update(step);
        return;
    }
    const int n = static_cast<int>(f / m_MaxUpdateDelta);
    for (int i = 0; i < n; ++i)
        Update(m_MaxUpdateDelta);
    Update(f - static_cast<float>(n) * m_MaxUpdateDelta);
}

void BoidArea::Calibrate()
{
    const double t0 = m_RealTimer.GetTime();
    Update(0.0f);
    m_LastUpdateCost = static_cast<float>(m_RealTimer.GetTime() - t0);
    if (2.0f * m_LastUpdateCost > m_MaxUpdateDelta)
        m_MaxUpdateDelta = 2.0f * m_LastUpdateCost;
}

void BoidArea::SetMaxUpdateDelta(float seconds)
{
    m_MaxUpdateDelta = seconds;
    m_CalibrationPending = true;
}

void BoidArea::SetMaxUpdates(float count)
{
    if (!(count >= 1.0f))
        m_MaxUpdates = 1;
    else if (count >= static_cast<float>(kMaxUpdatesLimit))
        m_MaxUpdates = kMaxUpdatesLimit;
    else
        m_MaxUpdates = static_cast<int>(count);
}

void BoidArea::DrawObstacles()
{
    for (auto& obstacle : m_Obstacles)
        obstacle->DrawDebug();
}

void BoidArea::DrawAreaBoundingBox()
{
    const D3DXVECTOR3 lo = m_Centre - m_Size * 0.5f, hi = m_Centre + m_Size * 0.5f;
    const D3DXCOLOR white(1.0f, 1.0f, 1.0f, 1.0f);
    CDebugInfo* debug = GetDebugInfo();
    auto corner = [&](int x, int y, int z) { return D3DXVECTOR3(x ? hi.x : lo.x, y ? hi.y : lo.y, z ? hi.z : lo.z); };
    // The four vertical edges, then the top face, then the bottom face.
    const int ring[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& c : ring)
        debug->AddLine(corner(c[0], c[1], 0), corner(c[0], c[1], 1), white);
    for (int z : {1, 0})
        for (int i = 0; i < 4; ++i) {
            const int* a = ring[i];
            const int* b = ring[(i + 1) % 4];
            debug->AddLine(corner(a[0], a[1], z), corner(b[0], b[1], z), white);
        }
}

// ---- set to every boid ----

#define QF_SET_TO_ALL(Name, field) \
    void BoidArea::SetToAll##Name(float v) { \
        for (auto& boid : m_Boids) boid->field = v; \
    }
QF_SET_TO_ALL(CenterOfMassFactor, CenterOfMassFactor)
QF_SET_TO_ALL(FlockSpeedFactor, FlockSpeedFactor)
QF_SET_TO_ALL(CollisionFactor, CollisionFactor)
QF_SET_TO_ALL(CollisionCheckRadius, CollisionCheckRadius)
QF_SET_TO_ALL(AreaDimensionsFactor, AreaDimensionsFactor)
QF_SET_TO_ALL(FlockDirectionFactor, FlockDirectionFactor)
QF_SET_TO_ALL(FlockDirectionCheckRadius, FlockDirectionCheckRadius)
QF_SET_TO_ALL(ZAxizMovementFactor, ZAxizMovementFactor)
QF_SET_TO_ALL(ObstacleCorrectionFactor, ObstacleCorrectionFactor)
QF_SET_TO_ALL(ObstacleCheckDistance, ObstacleCheckDistance)
QF_SET_TO_ALL(Speed, Speed)
QF_SET_TO_ALL(Scale, scale)
#undef QF_SET_TO_ALL

void BoidArea::SetNoiseScale(const D3DXVECTOR3& v)
{
    for (auto& boid : m_Boids)
        boid->noiseScale = v;
}

void BoidArea::SetNoiseFrequency(const D3DXVECTOR3& v)
{
    for (auto& boid : m_Boids)
        boid->noiseFrequency = v;
}

void BoidArea::EnableNoise()
{
    for (auto& boid : m_Boids)
        boid->noiseEnabled = true;
}

void BoidArea::SetRoll(float strength, float maxAngle)
{
    for (auto& boid : m_Boids) {
        boid->rollStrength = strength;
        boid->rollMaxAngle = maxAngle;
    }
}

void BoidArea::SetSpeedNoise(float frequency, float strength)
{
    for (auto& boid : m_Boids)
        boid->SetSpeedNoise(frequency, strength);
}

void BoidArea::SetAnimationSpeed(float value)
{
    m_AnimationSpeed = value;
    for (auto& boid : m_Boids)
        boid->animationSpeedFactor = value;
}
