// The landscape's flocks: fish groups cloned from the templates of their own
// scene and seen only through the water, and the bird flock cloned from
// "Bird01" and drawn last of all in one blended batch.
#include "Quillfern.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Engine/CRenderStateManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Flock.h"
#include "ShadowVolumes.h"
#include "ShallowWater.h"

namespace {

constexpr float kInvRandMax = 3.051851e-05f;

std::string Numbered(const char* format, int a, int b = 0)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, a, b);
    return text;
}

}  // namespace

// The fish groups own their flocks by std::unique_ptr, so the destructor is defined here, where
// BoidArea is a complete type.
CQuillfern::TFishGroup::~TFishGroup() = default;

void CQuillfern::InitFish()
{
    // The fish live in a scene of their own; every object in it whose name matches "Fish.*"
    // becomes a template that groups clone from.
    m_pFishScene = std::make_shared<Scene>(m_pd3dDevice);
    m_pFishScene->LoadScene("Fish01.sss", nullptr);
    m_FishTemplates.clear();
    for (auto it = Scene::CRegexObjectIterator<GeomObject>(m_pFishScene->GetObjectsByRegex("Fish.*")); !it.AtEnd();
         ++it) {
        GeomObject* fish = *it;
        m_FishTemplates.push_back(fish);
        // Template materials take the "Diffuse2x" effect, and clones are made from these
        // templates, so clones made later carry the same setup.
        fish->EnableAmbient(false, false);
        for (size_t m = 0; m < fish->GetNumMeshes(); ++m)
            if (Material* material = fish->GetMesh(m)->GetMaterial())
                material->SetEffectNameTemplate("Diffuse2x");
    }
    // Fish.NumGroups defaults to 5. Groups are made only by the change handler below, which builds
    // any that are missing and then reapplies every group's keys.
    m_Tuning.GetValueWithDefault("Fish.NumGroups", 5.0f).MarkUsed();
    m_FishGroupsHandler = TuningControl::CScopedHandler(
        m_Tuning, m_Tuning.AddChangeHandler("Fish.NumGroups", [this](float wanted) {
            // Groups are only ever added; the count is bounded as every
            // group is a flock of clones.
            const float target = std::min(wanted, static_cast<float>(kMaxFishGroups));
            // Suppose there are 3 groups and 5 are wanted: FishGroup04 and FishGroup05 are added.
            // If 2 are wanted, nothing is removed. If 120 are wanted, the loop stops at 99.
            while (static_cast<float>(m_FishGroups.size()) < target)
                GenerateFishGroup(Numbered("FishGroup%02i", static_cast<int>(m_FishGroups.size()) + 1));
            ApplyFishParameters();
        }));
    ApplyFishParameters();
    UpdateFish();
}

bool CQuillfern::GenerateFishGroup(const std::string& groupName)
{
    const int q = GetGraphicsQuality();
    // The group is pushed before its boids are made, so a group with no boids still counts towards
    // Fish.NumGroups. The method returns true in every case.
    auto group = std::make_unique<TFishGroup>();
    group->flock = std::make_unique<BoidArea>(m_pFishScene.get());
    group->name = groupName;
    BoidArea* flock = group->flock.get();
    m_FishGroups.push_back(std::move(group));

    const std::string prefix = "Fish." + groupName + ".";
    auto value = [&](const char* key, float fallback) { return m_Tuning.GetValueRefWithDefault(prefix + key, fallback); };
    // These keys and defaults match the ones ApplyFishParameters reads, so a group keeps the same
    // area when it is reapplied.
    const float pz = value("AreaPosition.z", -100), py = value("AreaPosition.y", 800), px = value("AreaPosition.x", 0);
    flock->SetAreaPosition(D3DXVECTOR3(px, py, pz));
    const float sz = value("AreaDimension.z", 20), sy = value("AreaDimension.y", 300), sx = value("AreaDimension.x", 600);
    flock->SetAreaDimension(D3DXVECTOR3(sx, sy, sz));
    float counts[5];
    for (int i = 0; i < 5; ++i)
        counts[i] = value(Numbered("NumBoids_%i", i + 1).c_str(), 10);
    int count = 0;
    // Graphics quality 0 to 4 selects NumBoids_1 to NumBoids_5. Any other quality, or a count
    // below 1, gives no fish. For example, quality 2 with NumBoids_3 = 7.6 gives 7 boids, capped
    // at BoidArea::kMaxBoids.
    if (q >= 0 && q <= 4 && counts[q] >= 1.0f)
        count = static_cast<int>(std::min(counts[q], static_cast<float>(BoidArea::kMaxBoids)));
    // Without a template there is nothing to clone.
    if (m_FishTemplates.empty())
        count = 0;

    for (int j = 0; j < count; ++j) {
        // j starts at 2, and the counter is shared by all groups, so every clone name is unique.
        // The first clone ever made gets the suffix "_boid_02_01". The counter is not reset in
        // DeleteFlocks.
        const std::string suffix = Numbered("_boid_%02i_%02i", j + 2, m_FishCloneCounter++);
        // Each clone copies a template chosen at random.
        GeomObject* source = m_FishTemplates[static_cast<size_t>(std::rand()) % m_FishTemplates.size()];
        GeomObject* clone = source->Clone(suffix, m_pFishScene.get(), m_pFishScene->root, true, true, true);
        if (!clone)
            continue;
        clone->SetVisible(true, true);
        // Each clone is registered with both water surfaces that exist when it is made.
        for (int level = 0; level < 2; ++level)
            if (ShallowWater* water = GetWaterSurface(level))
                water->AddUnderwaterObject(clone);
        // A fish that swims into a shade box darkens like a villager.
        if (m_pShadowVolumes)
            m_pShadowVolumes->AddShadowedObject(clone, clone);
        // If AddBoid returns no boid, the clone stays in the scene and in the water and shade
        // lists, but it gets no animation and no direction.
        Boid* boid = flock->AddBoid(clone->GetName(), clone->GetName());
        if (!boid)
            continue;
        const float last = clone->meshKeyTimes.empty() ? 0.0f : clone->meshKeyTimes.back();
        // The time of the last mesh key is converted to milliseconds, rounded: 2.5 becomes 2500.
        // Times of 4.0e6 or more, or of zero or less, give 0, which keeps the product inside the
        // unsigned range.
        const unsigned end = last > 0.0f && last < 4.0e6f ? static_cast<unsigned>(last * 1000.0f + 0.5f) : 0u;
        clone->StartMeshAnimation(0, end, 0, 1.0f, -1, false);
        // Each std::rand() value is divided by 16384 and shifted by one, so 0 maps to -1 and 16384
        // maps to 0.
        const float y = static_cast<float>(std::rand()) / 16384.0f - 1.0f;
        const float x = static_cast<float>(std::rand()) / 16384.0f - 1.0f;
        // This is the exact length of (x, y, 0.1), so the direction has unit length. The 0.01
        // keeps the length above zero even when x and y are both 0.
        const float length = std::sqrt(x * x + y * y + 0.01f);
        boid->SetDirection(D3DXVECTOR3(x, y, 0.1f) * (1.0f / length));
    }
    return true;
}

void CQuillfern::ApplyFishParameters()
{
    // This runs for every group each time Fish.NumGroups changes, and once at the end of InitFish.
    for (auto& group : m_FishGroups) {
        BoidArea* flock = group->flock.get();
        if (!flock)
            continue;
        const std::string prefix = "Fish." + group->name + ".";
        auto value = [&](const char* key, float fallback) {
            return m_Tuning.GetValueRefWithDefault(prefix + key, fallback);
        };
        // Any positive value turns smoothed updates on. The default of 0 leaves them off.
        flock->SetUsageSmoothedUpdate(value("SetUsageSmoothedUpdate", 0) > 0.0f);
        flock->SetMaxUpdateDelta(value("MaxUpdateDelta", 0));
        flock->SetMaxUpdates(value("MaxUpdates", 0));

        flock->SetToAllCenterOfMassFactor(value("SetToAll.CenterOfMassFactor", 0.6f));
        flock->SetToAllFlockSpeedFactor(value("SetToAll.FlockSpeedFactor", 0.8f));
        flock->SetToAllCollisionFactor(value("SetToAll.CollisionFactor", 0.7f));
        flock->SetToAllCollisionCheckRadius(value("SetToAll.CollisionCheckRadius", 40));
        flock->SetToAllAreaDimensionsFactor(value("SetToAll.AreaDimensionsFactor", 1));
        flock->SetToAllFlockDirectionFactor(value("SetToAll.FlockDirectionFactor", 0.1f));
        flock->SetToAllFlockDirectionCheckRadius(value("SetToAll.FlockDirectionCheckRadius", 50));
        flock->SetToAllZAxizMovementFactor(value("SetToAll.ZAxizMovementFactor", 0.3f));
        flock->SetToAllObstacleCheckDistance(value("SetToAll.ObstacleCheckDistance", 1));
        flock->SetToAllObstacleCorrectionFactor(value("SetToAll.ObstacleCorrectionFactor", 30));
        flock->SetToAllSpeed(value("SetToAll.Speed", 20));
        const float strength = value("SpeedNoise.Strength", 20);
        flock->SetSpeedNoise(value("SpeedNoise.Frequency", 0.2f), strength);
        flock->SetAnimationSpeed(value("AnimationSpeed", 5));

        // One scale for the whole group, drawn anew on every application.
        const float lo = value("SetToAll.ScaleMin", 0.1f), hi = value("SetToAll.ScaleMax", 0.12f);
        // The value is a random point between ScaleMin and ScaleMax, using std::rand() scaled by
        // kInvRandMax. With the defaults and a fraction of 0.5 it is 0.11.
        flock->SetToAllScale(lo + static_cast<float>(std::rand()) * kInvRandMax * (hi - lo));

        flock->SetAreaPosition(D3DXVECTOR3(value("AreaPosition.x", 0), value("AreaPosition.y", 800),
                                           value("AreaPosition.z", -100)));
        flock->SetAreaDimension(D3DXVECTOR3(value("AreaDimension.x", 600), value("AreaDimension.y", 300),
                                            value("AreaDimension.z", 20)));
        flock->SetNoiseScale(D3DXVECTOR3(value("Noise.Scale.x", 0), value("Noise.Scale.y", 0), value("Noise.Scale.z", 0)));
        flock->SetNoiseFrequency(
            D3DXVECTOR3(value("Noise.Frequency.x", 0), value("Noise.Frequency.y", 0), value("Noise.Frequency.z", 0)));
        // Noise is enabled even when the scale and frequency are left at zero.
        flock->EnableNoise();
    }
}

void CQuillfern::UpdateFish()
{
    // The flocks are ticked once per frame by RenderScene, and once at load by InitFish.
    for (auto& group : m_FishGroups)
        if (group->flock)
            group->flock->Tick();
}

void CQuillfern::InitBirds()
{
    // The birds are built in the main scene from "Bird01", and their number depends on the
    // graphics quality.
    m_pBirdFlock = std::make_unique<BoidArea>(m_pMainScene, &m_Tuning, GetGraphicsQuality(), "Bird01", "");
    m_pBirdFlock->RestartWingAnimations();
    UpdateBirds();
}

void CQuillfern::UpdateBirds()
{
    if (!m_pBirdFlock)
        return;
    m_pBirdFlock->Tick();
    // The addresses of the two debug keys are cached on the first tick. DeleteFlocks clears them,
    // so a reloaded scene looks them up again.
    if (!m_pBirdDebugKeys[0]) {
        m_pBirdDebugKeys[0] = &m_Tuning.GetValueRef("Boids.RenderAreaBoundingBox");
        m_pBirdDebugKeys[1] = &m_Tuning.GetValueRef("Boids.DrawObstacles");
    }
    if (*m_pBirdDebugKeys[0] > 0.0f)
        m_pBirdFlock->DrawAreaBoundingBox();
    if (*m_pBirdDebugKeys[1] > 0.0f)
        m_pBirdFlock->DrawObstacles();
}

void CQuillfern::RenderBirds()
{
    if (!m_pBirdFlock)
        return;
    // On the first draw the birds are taken out of the main scene and owned here. The first bird's
    // first material is applied once for all of them, and SetApplyMaterial(false) stops each mesh
    // applying its own. If the first bird has no meshes, no material is applied.
    if (!m_bBirdsTaken) {
        m_bBirdsTaken = true;
        for (size_t i = 0; i < m_pBirdFlock->GetNumBoids(); ++i) {
            GeomObject* bird = m_pBirdFlock->GetBoid(i)->GetGeometry();
            m_pMainScene->RemoveObject(bird);
            m_BirdObjects.push_back(bird);
        }
        if (!m_BirdObjects.empty() && m_BirdObjects.front()->GetNumMeshes() > 0)
            m_pBirdMaterial = m_BirdObjects.front()->GetMesh(0)->GetMaterial();
        for (GeomObject* bird : m_BirdObjects)
            for (size_t m = 0; m < bird->GetNumMeshes(); ++m)
                bird->GetMesh(m)->SetApplyMaterial(false);
    }
    // Out of the scene, the frame's walk no longer reaches the birds: their
    // wing beat and their placement are brought up to date here.
    D3DXMATRIX identity;
    // The birds no longer hang under the scene root, so they are placed with the identity matrix
    // as their parent.
    D3DXMatrixIdentity(&identity);
    for (GeomObject* bird : m_BirdObjects) {
        bird->UpdateAnimation();
        bird->UpdateWorldTransform(identity);
    }
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    // Blending is enabled between the push and the pop, so the alpha blending does not carry into
    // later passes.
    rs->PushStates();
    rs->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rs->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rs->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    if (m_pBirdMaterial)
        m_pBirdMaterial->Apply(m_pd3dDevice, 0);
    for (GeomObject* bird : m_BirdObjects)
        for (unsigned m = 0; m < bird->GetNumMeshes(); ++m)
            bird->RenderMesh(m_pd3dDevice, m);
    rs->PopStates();
}

void CQuillfern::DeleteFlocks()
{
    // The handler is dropped first, so a change to Fish.NumGroups cannot add groups while the
    // flocks are being torn down.
    m_FishGroupsHandler.Reset();
    // The flocks point at the objects: they go first.
    m_pBirdFlock.reset();
    m_FishGroups.clear();
    // The birds left the main scene on the first frame and are ours.
    for (GeomObject* bird : m_BirdObjects)
        delete bird;
    m_BirdObjects.clear();
    m_pBirdMaterial = nullptr;
    // Clearing the flag lets a reloaded scene take its birds again on its first draw.
    m_bBirdsTaken = false;
    m_pBirdDebugKeys[0] = m_pBirdDebugKeys[1] = nullptr;
    m_FishTemplates.clear();
    // The templates and clones belong to the fish scene, so they are gone once it is released.
    m_pFishScene.reset();
}
