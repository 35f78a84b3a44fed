// The landscape's shafts of sunlight: the "bb_Ray" billboards drawn
// additively from a render list of their own, late in the frame, each with
// its own material copy whose opacity the sun rays change.
#include "Quillfern.h"

#include <algorithm>

#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "SunRays.h"

void CQuillfern::InitSunRays()
{
    // Clearing first lets a second call start without the first call's handlers and render parts.
    m_SunRayHandlers.clear();
    m_SunRayRenderList.clear();
    m_pSunRays = std::make_unique<SunRays>();
    std::vector<GeomObject*> billboards;
    // Every object whose name begins with bb_Ray is blended and drawn below; only those named
    // bb_Ray followed by digits are handed to SunRays further down.
    for (auto it = Scene::CRegexObjectIterator<GeomObject>(m_pMainScene->GetObjectsByRegex("bb_Ray.*")); !it.AtEnd();
         ++it)
        billboards.push_back(*it);
    for (GeomObject* ray : billboards) {
        // Additive light, weighted by the ray's alpha.
        ray->SetAlphaBlendEnable(true);
        ray->DisableAlphaTest();
        ray->SetSrcBlend(D3DBLEND_SRCALPHA);
        // A source weighted by its alpha and added in full to the destination makes the rays
        // brighten what lies behind them.
        ray->SetDestBlendOne();
        // Each ray fades on its own: a copy of the material per ray, kept by
        // the scene with its other materials.
        Mesh* mesh = ray->GetMesh(0);
        if (Material* material = mesh ? mesh->GetMaterial() : nullptr) {
            // Example: a material named Ray on bb_Ray03 gets a copy named Ray_bb_Ray03.
            Material* copy = m_pMainScene->AddMaterial(new Material(*material, material->GetName() + "_" + ray->name));
            mesh->SetMaterial(copy);
        }
        for (int i = 0; i < ray->GetPartCount(); ++i)
            if (RenderQueueObjectPart* part = ray->GetPart(i))
                m_SunRayRenderList.push_back(part);
        // With the ray gone from the scene's render queue, its parts are drawn only by
        // RenderSunRays, never twice.
        m_pMainScene->renderQueue.Remove(ray);
    }
    m_pMainScene->ForEachObjectByRegex("bb_Ray\\d+", &SunRays::AddRay, m_pSunRays.get());

    // Built-in values for a tuning text without the keys.
    const struct {
        const char* name;
        float value;
    } defaults[] = {
        {"SunRays.LifeTime.Min", 14},           {"SunRays.LifeTime.Max", 20},
        {"SunRays.ShowTime.Min", 4},            {"SunRays.ShowTime.Max", 7},
        {"SunRays.HideTime.Min", 4},            {"SunRays.HideTime.Max", 7},
        {"SunRays.NumSimulateousRays.Min", 5},  {"SunRays.NumSimulateousRays.Max", 9},
        {"SunRays.MaxOpacity", 1},              {"SunRays.HideCameraDistance.Min", 1000},
        {"SunRays.HideCameraDistance.Max", 4000},
    };
    for (const auto& key : defaults)
        m_Tuning.GetValueRefWithDefault(key.name, key.value);

    SunRays* rays = m_pSunRays.get();
    // Binds a pair of tuning keys to a SunRays setter. The handler ids are kept in
    // m_SunRayHandlers, which DeleteSunRays clears before the SunRays object the lambdas point to
    // is freed.
    auto bind2 = [&](const char* a, const char* b, void (SunRays::*set)(float, float)) {
        m_SunRayHandlers.emplace_back(
            m_Tuning, m_Tuning.AddChangeHandler2(a, b, [rays, set](float x, float y) { (rays->*set)(x, y); }));
    };
    bind2("SunRays.LifeTime.Min", "SunRays.LifeTime.Max", &SunRays::SetLifeTime);
    bind2("SunRays.ShowTime.Min", "SunRays.ShowTime.Max", &SunRays::SetShowTime);
    bind2("SunRays.HideTime.Min", "SunRays.HideTime.Max", &SunRays::SetHideTime);
    bind2("SunRays.NumSimulateousRays.Min", "SunRays.NumSimulateousRays.Max", &SunRays::SetRayCount);
    m_SunRayHandlers.emplace_back(
        m_Tuning, m_Tuning.AddChangeHandler("SunRays.MaxOpacity", [rays](float v) { rays->SetMaxOpacity(v); }));
    bind2("SunRays.HideCameraDistance.Min", "SunRays.HideCameraDistance.Max", &SunRays::SetHideCameraDistance);
}

void CQuillfern::UpdateSunRays()
{
    if (m_bSunRays && m_pSunRays)
        m_pSunRays->Update(m_pMainScene->currentCamera);
}

void CQuillfern::RenderSunRays()
{
    // Sort keys are refreshed each frame, since they can change with the view.
    for (RenderQueueObjectPart* part : m_SunRayRenderList)
        part->PrepareSortKey();
    // Parts sort by priority, then by sort key; the stable sort keeps equal parts in their
    // gathering order.
    std::stable_sort(m_SunRayRenderList.begin(), m_SunRayRenderList.end(),
                     [](const RenderQueueObjectPart* a, const RenderQueueObjectPart* b) {
                         return a->priority != b->priority ? a->priority < b->priority : a->sortKey < b->sortKey;
                     });
    for (RenderQueueObjectPart* part : m_SunRayRenderList)
        part->Render();
}

void CQuillfern::DeleteSunRays()
{
    // The handlers go first, because their lambdas hold a plain pointer to the SunRays object
    // reset below.
    m_SunRayHandlers.clear();
    m_SunRayRenderList.clear();
    m_pSunRays.reset();
}
