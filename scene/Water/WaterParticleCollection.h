// The particle store of one spray system: it steps its particles by fixed
// steps, asks the emitter for new ones, and writes four vertices a particle
// into the renderer's vertex buffer.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <vector>

class CWaterParticleRenderer;
class WaterParticleEmitter;
class WaterParticleParameters;
struct WaterParticleSeed;

// The level of the pool under the falls: below it the spray stops falling and
// drifts downstream, and the particle shader hides it.
const float kWaterParticleLevel = -32.791f;

// The particle vertex: centre, colour, corner angle, size, texture coordinate.
struct WaterParticleVertex {
    float x, y, z;
    D3DCOLOR colour;
    float angle;
    float size;
    float u, v;
};

class CWaterParticleCollection {
public:
    virtual ~CWaterParticleCollection() = default;
    virtual void Update(float dt) = 0;
    virtual HRESULT FillVertices(IDirect3DVertexBuffer9* buffer) = 0;
    virtual int GetCount() = 0;
};

struct WaterParticle {
    WaterParticle() = default;
    WaterParticle(const WaterParticleSeed& seed, const WaterParticleParameters& parameters,
                  const CWaterParticleRenderer* renderer);
    void Step(float dt);

    bool dead = false;
    D3DXVECTOR3 position = D3DXVECTOR3(0, 0, 0);
    float size = 0;
    float sizeSpeed = 0;
    D3DXVECTOR3 velocity = D3DXVECTOR3(0, 0, 0);
    float age = 0;
    float alpha = 0;
    float fadeIn = 0;
    float fadeOut = 0;
    float life = 0;
    float angle = 0;
    float angleSpeed = 0;
    const WaterParticleParameters* parameters = nullptr;
    D3DXVECTOR3 drawPosition = D3DXVECTOR3(0, 0, 0);
    unsigned atlasColumn = 0;
    unsigned atlasRow = 0;
};

class CWaterParticleSimpleList : public CWaterParticleCollection {
public:
    // The most particles one store keeps: what the renderer's buffers hold.
    static constexpr int kMaxParticles = 30000;

    CWaterParticleSimpleList(WaterParticleEmitter* emitter, WaterParticleParameters* parameters,
                             CWaterParticleRenderer* renderer);

    void Update(float dt) override;
    HRESULT FillVertices(IDirect3DVertexBuffer9* buffer) override;
    int GetCount() override { return static_cast<int>(particles.size()); }
    // The vertices of every slot into memory of GetCount() * 4 vertices.
    void WriteVertices(WaterParticleVertex* out);

    std::vector<WaterParticle> particles;
    const std::vector<D3DXVECTOR2>& GetUVTable() const { return uvTable; }

private:
    void BuildUVTable(unsigned columns, unsigned rows);

    WaterParticleEmitter* m_pEmitter;
    WaterParticleParameters* m_pParameters;
    CWaterParticleRenderer* m_pRenderer;
    unsigned cachedColumns = 0;
    unsigned cachedRows = 0;
    std::vector<D3DXVECTOR2> uvTable;
};
