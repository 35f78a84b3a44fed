/*
 * Builds the spray's birth points and directions. AddPathPoint grows the main curve and the two
 * vector curves together, one point each, so a segment index means the same span on all three.
 * GetSpawnCount turns frame time into a birth count, and Spawn fills one seed for each birth by
 * sampling all three curves at the same segment and t. DrawDebugPaths draws those same samples as
 * lines, and WaterParticleRandom supplies every random value.
 */
#include "WaterParticleEmitter.h"

#include <algorithm>
#include <cstdlib>

#include "Engine/CDebugInfo.h"
#include "Engine/Object.h"
#include "WaterParticleParameters.h"

float WaterParticleRandom(float from, float to)
{
    // rand() times a fixed scale gives r; with r = 0.5, from 10 and to 50, the result is 30.
    const float r = static_cast<float>(std::rand()) * 3.051851e-05f;
    return from + r * (to - from);
}

void WaterParticleEmitter::AddPathPoint(Object* main, Object* vector1, Object* vector2)
{
    // A missing object adds no point to any curve, so the three curves keep equal lengths.
    if (!main || !vector1 || !vector2)
        return;
    const float* a = main->GetPosition();
    const float* b = vector1->GetPosition();
    const float* c = vector2->GetPosition();
    AddPathPoint(D3DXVECTOR3(a[0], a[1], a[2]), D3DXVECTOR3(b[0], b[1], b[2]), D3DXVECTOR3(c[0], c[1], c[2]));
}

void WaterParticleEmitter::AddPathPoint(const D3DXVECTOR3& main, const D3DXVECTOR3& vector1,
                                        const D3DXVECTOR3& vector2)
{
    PointPath* paths[] = {&m_Main, &m_Vector1, &m_Vector2};
    const D3DXVECTOR3* points[] = {&main, &vector1, &vector2};
    for (int i = 0; i < 3; ++i) {
        paths[i]->points.push_back(*points[i]);
        paths[i]->lastIndex = static_cast<int>(paths[i]->points.size()) - 1;
    }
}

bool WaterParticleEmitter::SamplePath(const PointPath& path, int s, float t, D3DXVECTOR3* out)
{
    // Segment s joins points s and s+1, so a valid s runs from 0 to lastIndex - 1.
    if (s < 0 || s >= path.lastIndex)
        return false;
    const int n = static_cast<int>(path.points.size());
    // The outer control points are clamped to the ends: with three points, s = 0 uses points
    // 0,0,1,2 and s = 1 uses points 0,1,2,2.
    const D3DXVECTOR3& p0 = path.points[std::max(s - 1, 0)];
    const D3DXVECTOR3& p1 = path.points[s];
    const D3DXVECTOR3& p2 = path.points[s + 1];
    const D3DXVECTOR3& p3 = path.points[std::min(s + 2, n - 1)];
    D3DXVec3CatmullRom(out, &p0, &p1, &p2, &p3, t);
    return true;
}

int WaterParticleEmitter::GetSpawnCount(float dt)
{
    if (m_bStopped)
        return 0;
    // Example: accumulated 0.03, dt 0.02 and interval 0.04 give a total of 0.05, which is past the
    // interval. The loop counts one birth, draws a new interval, sees that 0.05 is not past 0.07,
    // and returns 1.
    const float total = m_AccumulatedTime + dt;
    if (!(total > m_SpawnInterval)) {
        m_AccumulatedTime = total;
        return 0;
    }
    int count = 0;
    float a = m_AccumulatedTime;
    do {
        a += m_SpawnInterval;
        ++count;
        m_SpawnInterval = m_pParameters
                              ? WaterParticleRandom(m_pParameters->appearTimeFrom, m_pParameters->appearTimeTo)
                              : 0.0f;
        // An interval of 0 (appear times tuned to 0) would never pass the
        // gathered time: the step then asks for as many as can be drawn.
    } while (total > a && count < kMaxSpawnPerStep);
    // Time left over after the last birth is dropped, not carried to the next step.
    m_AccumulatedTime = 0;
    return count;
}

bool WaterParticleEmitter::Spawn(WaterParticleSeed* seed)
{
    // A main curve of one point has no segment to pick: nothing is born
    // (the segment draw would divide by zero and leave the seed unset).
    if (!CanEmit() || !seed)
        return false;
    // s picks a whole segment of the main curve and t a place within it. The same s and t are used
    // on the vector curves, which leave a or b at the main point when they have no segment s.
    const int s = std::rand() % m_Main.lastIndex;
    const float t = static_cast<float>(std::rand()) * 3.051851e-05f;
    D3DXVECTOR3 position = m_Main.points[static_cast<size_t>(s)];
    SamplePath(m_Main, s, t, &position);
    D3DXVECTOR3 a = position, b = position;
    SamplePath(m_Vector1, s, t, &a);
    SamplePath(m_Vector2, s, t, &b);
    seed->position = position;
    const float c = static_cast<float>(std::rand()) * 3.051851e-05f;
    // c blends the two vector points, so the direction aims somewhere on the line between them;
    // speed then scales that unit vector.
    const D3DXVECTOR3 target = c * b + (1 - c) * a;
    D3DXVECTOR3 direction = target - position;
    D3DXVec3Normalize(&direction, &direction);
    const WaterParticleParameters defaults;
    // Without parameters, a default-constructed block supplies the constructor's ranges.
    const WaterParticleParameters& p = m_pParameters ? *m_pParameters : defaults;
    seed->size = WaterParticleRandom(p.startSizeFrom, p.startSizeTo);
    seed->sizeSpeed = WaterParticleRandom(p.sizeSpeedFrom, p.sizeSpeedTo);
    const float speed = WaterParticleRandom(p.moveSpeedFrom, p.moveSpeedTo);
    seed->velocity = speed * direction;
    seed->angle = WaterParticleRandom(p.startAngleFrom, p.startAngleTo);
    seed->angleSpeed = WaterParticleRandom(p.angleSpeedFrom, p.angleSpeedTo);
    return true;
}

void WaterParticleEmitter::Start()
{
    m_bStopped = false;
    // Clears time gathered before Stop, so births start again from an empty count.
    m_AccumulatedTime = 0;
}

void WaterParticleEmitter::BindDebugParameter(const std::string& prefix, TuningControl* tuning)
{
    if (!tuning)
        return;
    // The key prefix + "DrawDebug" turns the debug lines on above 0.5; assigning replaces any
    // handler held before.
    m_DebugHandler = TuningControl::CScopedHandler(
        *tuning, tuning->AddChangeHandler(prefix + "DrawDebug", [this](float v) { m_bDrawDebug = v > 0.5f; }));
}

void WaterParticleEmitter::DrawDebugPaths()
{
    // Needs a main segment; where a vector curve is shorter, its last point is used instead.
    if (!m_bDrawDebug || m_Main.lastIndex < 1)
        return;
    CDebugInfo* debug = GetDebugInfo();
    const D3DXCOLOR white(1, 1, 1, 1);
    for (int s = 0; s < m_Main.lastIndex; ++s) {
        D3DXVECTOR3 m = m_Main.points[static_cast<size_t>(s)], a = m, b = m;
        if (!m_Vector1.points.empty())
            a = m_Vector1.points[std::min(static_cast<size_t>(s), m_Vector1.points.size() - 1)];
        if (!m_Vector2.points.empty())
            b = m_Vector2.points[std::min(static_cast<size_t>(s), m_Vector2.points.size() - 1)];
        D3DXVECTOR3 pm = m, pa = a, pb = b;
        // t steps 0, 0.2 ... 1.0, six samples a segment. Each sample draws the triangle between
        // the curves, and from the second sample on, the three curve pieces from the previous
        // sample.
        for (float t = 0; t < 1.01f; t += 0.2f) {
            SamplePath(m_Main, s, t, &m);
            SamplePath(m_Vector1, s, t, &a);
            SamplePath(m_Vector2, s, t, &b);
            debug->AddLine(m, a, white);
            debug->AddLine(m, b, white);
            debug->AddLine(a, b, white);
            if (t > 0.1f) {
                debug->AddLine(pm, m, white);
                debug->AddLine(pa, a, white);
                debug->AddLine(pb, b, white);
            }
            pm = m;
            pa = a;
            pb = b;
        }
    }
}
