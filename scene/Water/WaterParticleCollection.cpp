/*
 * Simulates a list of water spray particles and packs them into a vertex buffer. Update refills
 * dead slots from the emitter's seeds, steps the others and appends new particles up to
 * kMaxParticles. FillVertices locks the buffer, and WriteVertices writes four vertices for each
 * particle in list order, with UVs from an atlas table that is cached for the current layout.
 */
#include "WaterParticleCollection.h"

#include <algorithm>
#include <cstdlib>

#include "WaterParticleEmitter.h"
#include "WaterParticleParameters.h"
#include "WaterParticleRenderer.h"

WaterParticle::WaterParticle(const WaterParticleSeed& seed, const WaterParticleParameters& p,
                             const CWaterParticleRenderer* renderer)
    : position(seed.position),
      size(seed.size),
      sizeSpeed(seed.sizeSpeed),
      velocity(seed.velocity),
      fadeIn(p.startTransparenceTime),
      fadeOut(p.endTransparenceTime),
      angle(seed.angle),
      angleSpeed(seed.angleSpeed),
      parameters(&p),
      drawPosition(seed.position)
{
    life = WaterParticleRandom(p.lifeTimeFrom, p.lifeTimeTo);
    const unsigned columns = renderer ? renderer->GetAtlasColumns() : 1;
    const unsigned rows = renderer ? renderer->GetAtlasRows() : 1;
    const unsigned used = renderer ? renderer->GetAtlasCellsUsed() : 1;
    // The cell is picked from the used cells, at least 1 and at most columns*rows: with 4 columns,
    // 2 rows and 6 used, k=5 gives column 1, row 1.
    const unsigned cells = std::max(1u, std::min(used, columns * rows));
    const unsigned k = static_cast<unsigned>(std::rand()) % cells;
    atlasColumn = k % columns;
    atlasRow = k / columns;
}

void WaterParticle::Step(float dt)
{
    age += dt;
    // A particle past its life is marked dead, but it still moves during this step.
    if (age > life)
        dead = true;
    // The fade ramps from 0 to 1 over fadeIn and back to 0 over the last fadeOut seconds: with
    // fadeIn 0.5, age 0.25 gives 0.5.
    float f = 1.0f;
    if (age < fadeIn)
        f = age / fadeIn;
    else if (age > life - fadeOut)
        f = (life - age) / fadeOut;
    alpha = f * parameters->maxTransparence;
    if (position.z > kWaterParticleLevel) {
        velocity.z += dt * parameters->gravity;
    } else {
        // At or below the water level, the vertical speed loses a tenth on each call whatever dt
        // is, and x gains 5 per second.
        velocity.z *= 0.9f;
        velocity.x += 5.0f * dt;
    }
    angle += dt * angleSpeed;
    size += dt * sizeSpeed;
    // The drag grows with the squared speed and is capped at 1, so it can stop a particle but
    // never turn it back: speed 10, coefficient 0.01 and dt 0.02 give k 0.02, which keeps 98% of
    // the speed.
    float k = ((velocity.x * velocity.x + velocity.y * velocity.y) + velocity.z * velocity.z) *
              parameters->airDragCoefficient * dt;
    k = std::min(k, 1.0f);
    velocity *= 1.0f - k;
    position += velocity * dt;
    drawPosition = position;
}

CWaterParticleSimpleList::CWaterParticleSimpleList(WaterParticleEmitter* emitter, WaterParticleParameters* parameters,
                                                   CWaterParticleRenderer* renderer)
    : m_pEmitter(emitter), m_pParameters(parameters), m_pRenderer(renderer)
{
}

void CWaterParticleSimpleList::Update(float dt)
{
    int n = m_pEmitter ? m_pEmitter->GetSpawnCount(dt) : 0;
    WaterParticleSeed seed;
    for (WaterParticle& particle : particles) {
        // A dead slot takes a new seed while spawns remain and is not stepped this frame; once
        // none remain, dead slots keep stepping.
        if (particle.dead && n > 0 && m_pEmitter->Spawn(&seed)) {
            particle = WaterParticle(seed, *m_pParameters, m_pRenderer);
            --n;
        } else {
            particle.Step(dt);
        }
    }
    // The store grows to the renderer's capacity and no further.
    while (n > 0 && static_cast<int>(particles.size()) < kMaxParticles && m_pEmitter->Spawn(&seed)) {
        particles.emplace_back(seed, *m_pParameters, m_pRenderer);
        --n;
    }
}

void CWaterParticleSimpleList::BuildUVTable(unsigned columns, unsigned rows)
{
    // Each cell has four corners, and cells are indexed column by column as g*rows+i, the same as
    // in WriteVertices: with 4 columns and 2 rows, cell 3 spans (0.25,0.5) to (0.5,1).
    uvTable.resize(static_cast<size_t>(columns) * rows * 4);
    const float du = 1.0f / static_cast<float>(columns), dv = 1.0f / static_cast<float>(rows);
    for (unsigned g = 0; g < columns; ++g)
        for (unsigned i = 0; i < rows; ++i) {
            D3DXVECTOR2* q = &uvTable[(static_cast<size_t>(g) * rows + i) * 4];
            q[0] = D3DXVECTOR2(g * du, i * dv);
            q[1] = D3DXVECTOR2((g + 1) * du, i * dv);
            q[2] = D3DXVECTOR2((g + 1) * du, (i + 1) * dv);
            q[3] = D3DXVECTOR2(g * du, (i + 1) * dv);
        }
}

void CWaterParticleSimpleList::WriteVertices(WaterParticleVertex* out)
{
    const unsigned columns = m_pRenderer ? m_pRenderer->GetAtlasColumns() : 1;
    const unsigned rows = m_pRenderer ? m_pRenderer->GetAtlasRows() : 1;
    // The table is rebuilt only when the renderer's atlas layout changes.
    if (columns != cachedColumns || rows != cachedRows)
        uvTable.clear();
    cachedColumns = columns;
    cachedRows = rows;
    if (uvTable.empty())
        BuildUVTable(columns, rows);
    for (const WaterParticle& p : particles) {
        if (p.dead) {
            // A dead particle keeps its four vertices with size 0, so each quad stays at four
            // times its particle's index.
            for (int k = 0; k < 4; ++k)
                out[k].size = 0;
            out += 4;
            continue;
        }
        // Opacity past the range gives full or no opacity, never a byte
        // that wrapped round.
        const float a = std::max(0.0f, std::min(1.0f, p.alpha));
        const D3DCOLOR colour = D3DCOLOR_ARGB(static_cast<DWORD>(a * 255.0f), 255, 255, 255);
        // A cell of an atlas made smaller since the particle was born is
        // taken modulo the new layout.
        const size_t cell = static_cast<size_t>(p.atlasColumn % columns) * rows + p.atlasRow % rows;
        const D3DXVECTOR2* uv = &uvTable[cell * 4];
        float angle = p.angle;
        for (int k = 0; k < 4; ++k) {
            out[k].x = p.drawPosition.x;
            out[k].y = p.drawPosition.y;
            out[k].z = p.drawPosition.z;
            out[k].colour = colour;
            out[k].angle = angle;
            out[k].size = p.size;
            out[k].u = uv[k].x;
            out[k].v = uv[k].y;
            // Each later corner gets a further quarter turn added to the base angle.
            angle += 1.5707964f;
        }
        out += 4;
    }
}

HRESULT CWaterParticleSimpleList::FillVertices(IDirect3DVertexBuffer9* buffer)
{
    if (!buffer)
        return E_FAIL;
    // Only the vertices of count particles are locked, and an empty list returns S_OK without
    // locking.
    const UINT count = static_cast<UINT>(std::min<size_t>(particles.size(), kMaxParticles));
    if (count == 0)
        return S_OK;
    void* data = nullptr;
    HRESULT hr = buffer->Lock(0, count * 4 * sizeof(WaterParticleVertex), &data, D3DLOCK_DISCARD);
    if (FAILED(hr) || !data)
        return FAILED(hr) ? hr : E_FAIL;
    WriteVertices(static_cast<WaterParticleVertex*>(data));
    return buffer->Unlock();
}
