// The landscape's water: the waterfall with its refraction pre-pass and foam,
// the two water surfaces with their object lists, and the spray.
#include <d3dx9.h>

#include <algorithm>
#include <cstdio>

#include "Engine/CRenderStateManager.h"
#include "Engine/Camera.h"
#include "Engine/FarObject.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Engine/Storage.h"
#include "Engine/Technique.h"
#include "Quillfern.h"
#include "ShallowWater.h"
#include "WaterParticleSystem.h"
#include "WaterStorage.h"

namespace {

// The waterfall's colour and depth images: one size for both, whatever the
// screen, so the falls look alike on every monitor.
const UINT kWaterfallTargetSize = 1024;

// A list filter admits objects with a mesh drawn without hardware skinning.
bool DrawableForWater(GeomObject* object)
{
    // Null objects and objects without meshes are rejected; one null or skinned mesh does not
    // disqualify an object that also has a plain mesh.
    if (!object || object->GetNumMeshes() == 0)
        return false;
    for (Mesh* mesh : object->meshes)
        if (mesh && !mesh->GetHardwareSkinning())
            return true;
    return false;
}

// Far objects must never be cut by the water's clip planes: their effects
// switch them off before each pass (the pop after the mesh restores them).
void SwitchClipPlanesOff(Technique&)
{
    // The state is written only when clip planes are on, which avoids setting it again when it is
    // already off.
    CRenderStateManager* states = CRenderStateManager::GetInstance();
    if (states->GetRenderState(D3DRS_CLIPPLANEENABLE) != 0)
        states->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
}

}  // namespace

// ---- waterfall ----

void CQuillfern::InitWaterfall()
{
    m_pBumpTexture = LoadTextureFromStorage("Bump.dds");
    std::vector<char> cube;
    // The cube map is built from the file's bytes; if creation fails the texture stays null.
    // Materials and water surfaces take whatever value is held here.
    if (ReadWaterStorageFile("Environment.dds", &cube) &&
        FAILED(D3DXCreateCubeTextureFromFileInMemory(m_pd3dDevice, cube.data(), static_cast<UINT>(cube.size()),
                                                     &m_pEnvironmentTexture)))
        m_pEnvironmentTexture = nullptr;
    // Colour and depth targets of 1024 by 1024; the depth target stores 16-bit float values.
    m_WaterfallColorTarget.Create(m_pd3dDevice, true, kWaterfallTargetSize, kWaterfallTargetSize, D3DFMT_UNKNOWN,
                                  nullptr);
    m_WaterfallDepthTarget.Create(m_pd3dDevice, true, kWaterfallTargetSize, kWaterfallTargetSize, D3DFMT_R16F,
                                  nullptr);
    // A target whose Create left it without a texture gets one made here.
    if (!m_WaterfallColorTarget.GetTexture())
        m_WaterfallColorTarget.CreateTexture();
    if (!m_WaterfallDepthTarget.GetTexture())
        m_WaterfallDepthTarget.CreateTexture();

    struct Row {
        const char* water;
        const char* prefix;
        const char* foam;
    };
    // Each row names a water object, its tuning prefix and its foam object.
    const Row rows[] = {{"Water_middle01", "Water_middle.", "Water_middle_foam01"},
                        {"Waterfall01", "Waterfall.", "Waterfall_foam01"}};
    for (const Row& row : rows) {
        GeomObject* water = m_pMainScene->GetGeomObject(row.water);
        Material* m = water && water->GetMesh(0) ? water->GetMesh(0)->GetMaterial() : nullptr;
        // A missing water object skips its whole row, including the foam.
        if (!m) {
            LogPrint("FAILED to find %s object.\n", row.water);
            continue;
        }
        m->SetMapPresent(MapKindProjection, true);
        m->SetMapPresent(MapKindEnvironment, true);
        m->SetMapPresent(MapKindEnvAlpha, true);
        m->SetMapPresent(MapKindBump, true);
        m->SetMapPresent(MapKindDiffuse, false);
        m->SetMapPresent(MapKindDiffuseAlpha, false);
        m->SetEffectNameTemplate("Waterfall");
        MaterialMapSet& maps = m->GetMapSet();
        // The water shows the colour image through its projection map and the depth image through
        // its environment alpha map.
        maps.GetProjectionMap().AddFrame(m_WaterfallColorTarget.GetTexture());
        maps.GetMap(MapKindEnvAlpha)->AddFrame(m_WaterfallDepthTarget.GetTexture());
        maps.GetEnvironmentMap().SetCubeTexture(m_pEnvironmentTexture);
        maps.GetBumpMap().AddFrame(m_pBumpTexture);
        m->UpdateEffect();
        for (TuningControl::HandlerId id : m->RegisterTuningHandlers(m_Tuning, row.prefix))
            m_WaterHandlers.emplace_back(m_Tuning, id);
        m_WaterfallMaterials.push_back(m);
        m_WaterfallObjects.push_back(water);

        GeomObject* foam = m_pMainScene->GetGeomObject(row.foam);
        Material* f = foam && foam->GetMesh(0) ? foam->GetMesh(0)->GetMaterial() : nullptr;
        // A missing foam object skips only the foam; the water above is already set up.
        if (!f) {
            LogPrint("FAILED to find waterfall foam object: %s.\n", row.foam);
            continue;
        }
        f->SetMapPresent(MapKindProjection, true);
        f->SetEffectNameTemplate("WaterfallFoam");
        f->GetMapSet().GetProjectionMap().AddFrame(m_WaterfallDepthTarget.GetTexture());
        f->UpdateEffect();
        for (TuningControl::HandlerId id : f->RegisterTuningHandlers(m_Tuning, row.prefix))
            m_WaterHandlers.emplace_back(m_Tuning, id);
        m_FoamMaterials.push_back(f);
        // Every geometry object with a mesh that uses this foam material is gathered as foam.
        for (auto it = Scene::CRegexObjectIterator<GeomObject>(m_pMainScene->GetObjectsByRegex(".*")); !it.AtEnd();
             ++it)
            for (Mesh* mesh : (*it)->meshes)
                if (mesh && mesh->GetMaterial() == f)
                    m_FoamObjects.push_back(*it);
    }
    // The foam is drawn by the frame after the water, never by the scene.
    for (GeomObject* foam : m_FoamObjects) {
        foam->SetVisible(false, true);
        m_pMainScene->renderQueue.Remove(foam);
    }

    // The filter records each listed object as something behind the falls and admits all of them.
    m_pWaterfallList = std::make_shared<CObjectList>(m_pMainScene);
    m_pWaterfallList->SetFilter([this](GeomObject* object) {
        m_WaterfallBackObjects.push_back(object);
        return true;
    });
    m_pWaterfallList->Load("Underwater.txt");

    m_pWaterfallDepthMaterial.reset(CreateDefaultMaterial());
    m_pWaterfallDepthMaterial->SetEffectNameTemplate("WaterfallDepth");
    // Defaults of 0.9 and 0.85 are written only when the tuning text lacks the keys.
    if (!m_Tuning.FindLeaf("Waterfall.ProjectionScale.x"))
        m_Tuning.GetValueRefWithDefault("Waterfall.ProjectionScale.x", 0.9f);
    if (!m_Tuning.FindLeaf("Waterfall.ProjectionScale.y"))
        m_Tuning.GetValueRefWithDefault("Waterfall.ProjectionScale.y", 0.85f);
    // The handler keeps the third scale component at 1.
    m_WaterHandlers.emplace_back(m_Tuning, m_Tuning.AddChangeHandler2("Waterfall.ProjectionScale.x",
                                                                      "Waterfall.ProjectionScale.y",
                                                                      [this](float x, float y) {
                                                                          m_WaterfallProjectionScale[0] = x;
                                                                          m_WaterfallProjectionScale[1] = y;
                                                                          m_WaterfallProjectionScale[2] = 1;
                                                                      }));
    m_Tuning.GetValueRefWithDefault("Waterfall.ReflectDepthFadeFactor", 0.2f);
    m_pWaterfallDepthMaterial->UpdateEffect();
    for (TuningControl::HandlerId id : m_pWaterfallDepthMaterial->RegisterTuningHandlers(m_Tuning, "Waterfall."))
        m_WaterHandlers.emplace_back(m_Tuning, id);
}

void CQuillfern::UpdateWaterfallTextures()
{
    Camera* camera = m_pMainScene ? m_pMainScene->currentCamera : nullptr;
    // Returns when there is no camera or InitWaterfall has not run.
    if (!camera || !m_pWaterfallDepthMaterial)
        return;
    // The images are seen only through the falling water and its foam:
    // while none of them is in view the passes wait (the images keep their
    // last contents, which nothing shows).
    bool seen = false;
    // Once something is seen, the remaining objects are not tested.
    for (GeomObject* object : m_WaterfallObjects)
        seen = seen || WaterObjectInView(object, camera, m_pd3dDevice);
    for (GeomObject* object : m_FoamObjects)
        seen = seen || WaterObjectInView(object, camera, m_pd3dDevice);
    // Only what lies behind the falls and the foam on the screen is looked up.
    std::vector<GeomObject*> front(m_WaterfallObjects.begin(), m_WaterfallObjects.end());
    front.insert(front.end(), m_FoamObjects.begin(), m_FoamObjects.end());
    // When nothing is seen, the rectangle is left empty.
    const WaterViewRect rect =
        seen ? WaterViewRect::Of(front, camera, m_pd3dDevice, kWaterLookupMargin) : WaterViewRect();
    // The projection is scaled for the passes and restored afterwards. With 0.9 and 0.85 the scene
    // is drawn shrunk toward the image centre, so more of it fits in the images.
    const D3DXMATRIX saved = camera->projection;
    D3DXMATRIX scale;
    D3DXMatrixScaling(&scale, m_WaterfallProjectionScale[0], m_WaterfallProjectionScale[1], 1);
    camera->projection = saved * scale;
    camera->Apply(m_pd3dDevice);
    D3DXPLANE planes[5];
    // The extra cull planes come from the rectangle with the unscaled projection and last until
    // the method returns.
    const ScopedExtraCullPlanes cull(planes, rect.Planes(camera->view * saved, false, nullptr, planes));
    if (seen && m_WaterfallColorTarget.IsValid() && SUCCEEDED(m_WaterfallColorTarget.Begin(true))) {
        for (GeomObject* object : m_WaterfallBackObjects)
            for (unsigned i = 0; i < object->GetNumMeshes(); ++i)
                object->RenderMesh(m_pd3dDevice, i);
        m_WaterfallColorTarget.End();
    }
    if (seen && m_WaterfallDepthTarget.IsValid() && SUCCEEDED(m_WaterfallDepthTarget.Begin(true))) {
        for (GeomObject* object : m_WaterfallBackObjects)
            for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
                Mesh* mesh = object->GetMesh(i);
                Material* own = mesh->GetMaterial();
                // Each mesh is drawn once with the depth material in place of its own, and its own
                // material is put back at once.
                mesh->SetMaterial(m_pWaterfallDepthMaterial.get());
                object->RenderMesh(m_pd3dDevice, i);
                mesh->SetMaterial(own);
            }
        m_WaterfallDepthTarget.End();
    }
    camera->projection = saved;
    camera->Apply(m_pd3dDevice);

    // A target that lost its texture gets a new one here, so a later call may find different
    // pointers.
    if (!m_WaterfallColorTarget.GetTexture())
        m_WaterfallColorTarget.CreateTexture();
    if (!m_WaterfallDepthTarget.GetTexture())
        m_WaterfallDepthTarget.CreateTexture();
    IDirect3DTexture9* colour = m_WaterfallColorTarget.GetTexture();
    IDirect3DTexture9* depth = m_WaterfallDepthTarget.GetTexture();
    // The first call only records the textures that InitWaterfall already handed to the materials.
    if (!m_bWaterfallSeenTaken) {
        m_bWaterfallSeenTaken = true;
        m_pWaterfallSeen[0] = colour;
        m_pWaterfallSeen[1] = depth;
        return;
    }
    if (colour == m_pWaterfallSeen[0] && depth == m_pWaterfallSeen[1])
        return;
    m_pWaterfallSeen[0] = colour;
    m_pWaterfallSeen[1] = depth;
    // New textures after a device reset: every material takes them.
    for (Material* m : m_WaterfallMaterials) {
        MaterialMapSet& maps = m->GetMapSet();
        maps.GetProjectionMap().ClearFrames();
        maps.GetProjectionMap().AddFrame(colour);
        maps.GetMap(MapKindEnvAlpha)->ClearFrames();
        maps.GetMap(MapKindEnvAlpha)->AddFrame(depth);
    }
    for (Material* f : m_FoamMaterials) {
        f->GetMapSet().GetProjectionMap().ClearFrames();
        f->GetMapSet().GetProjectionMap().AddFrame(depth);
    }
}

// ---- water surfaces ----

void CQuillfern::InitWater()
{
    const char* levels[2] = {"high", "low"};
    const char* names[2] = {"Water_high01", "Water_low01"};
    for (int level = 0; level < 2; ++level) {
        GeomObject* object = m_pMainScene->GetGeomObject(names[level]);
        if (!object) {
            // The levels are set up in order and a missing one ends the
            // set-up: without the upper water the lower one stays a plain
            // scene object too.
            LogPrint("FAILED to find water object: %s\n", names[level]);
            return;
        }
        // The water object leaves the scene but is kept in the list of removed water objects.
        m_pMainScene->RemoveObject(object);
        m_RemovedWaterObjects.push_back(object);
        m_pWater[level].reset(new ShallowWater());
        ShallowWater* water = m_pWater[level].get();
        // Full quality at every graphics quality: the reduced mode is kept
        // for a switched-off water option only.
        water->SetWaterMode(m_bWater ? 2 : 1);
        water->SetWaterObject(object);
        water->SetEnvironmentTexture(m_pEnvironmentTexture);
        water->SetBumpTexture(m_pBumpTexture);
        water->SetLightSystem(&m_pMainScene->lights);
        water->SetEffectFileName("JapaneseWater.fx");
        water->Setup(&m_Tuning);
        // When Setup leaves the water in mode 0, the object lists, reflections and far materials
        // of that level are skipped.
        if (water->GetWaterMode() == 0)
            continue;

        char file[64];
        // Example: the upper level reads UnderwaterObjects_high.txt and then
        // AbovewaterObjects_high.txt.
        std::snprintf(file, sizeof file, "UnderwaterObjects_%s.txt", levels[level]);
        m_UnderwaterLists[level] = std::make_shared<CObjectList>(m_pMainScene);
        // Admits only objects that pass DrawableForWater and adds each one to this level's
        // underwater set.
        m_UnderwaterLists[level]->SetFilter([water](GeomObject* o) {
            if (!DrawableForWater(o))
                return false;
            water->AddUnderwaterObject(o);
            return true;
        });
        m_UnderwaterLists[level]->Load(file);
        std::snprintf(file, sizeof file, "AbovewaterObjects_%s.txt", levels[level]);
        m_AbovewaterLists[level] = std::make_shared<CObjectList>(m_pMainScene);
        m_AbovewaterLists[level]->SetFilter([water](GeomObject* o) {
            if (!DrawableForWater(o))
                return false;
            water->AddAbovewaterObject(o);
            return true;
        });
        m_AbovewaterLists[level]->Load(file);

        // The sky scene's skybox is wrapped as a far object for this level's reflections; without
        // it a failure is logged and set-up goes on.
        if (GeomObject* sky = m_pSkyScene ? m_pSkyScene->GetGeomObject("Skybox01") : nullptr) {
            m_WaterFarObjects.emplace_back(new FarObject(sky));
            water->AddToReflectionList(m_WaterFarObjects.back().get());
        } else {
            LogPrint("FAILED to find water object: %s\n", "Skybox01");
        }
        for (auto it = Scene::CRegexObjectIterator<GeomObject>(
                 m_pMainScene->GetObjectsByRegex(".*(far|Gristwheel_stone01).*"));
             !it.AtEnd(); ++it) {
            GeomObject* far = *it;
            // Meshes are counted from 1 for the name suffix. Example: the second mesh of
            // Hill_far01 with material Rock gets a copy named Rock_Hill_far01_2.
            for (unsigned n = 1; n <= far->GetNumMeshes(); ++n) {
                Mesh* mesh = far->GetMesh(n - 1);
                Material* own = mesh ? mesh->GetMaterial() : nullptr;
                if (!own)
                    continue;
                char suffix[32];
                std::snprintf(suffix, sizeof suffix, "_%u", n);
                std::unique_ptr<Material> copy(new Material(*own, own->GetName() + "_" + far->name + suffix));
                mesh->SetMaterial(copy.get());
                if (copy->IsDirty())
                    copy->UpdateEffect();
                if (Technique* technique = copy->GetTechnique())
                    technique->SetCallback(SwitchClipPlanesOff);
                // The copies are owned by this list, not by the scene.
                m_FarMaterialCopies.push_back(std::move(copy));
            }
        }
    }
}

void CQuillfern::RenderWaterTextures()
{
    Camera* camera = m_pMainScene ? m_pMainScene->currentCamera : nullptr;
    // Each water surface renders its textures from the current camera, which may be null.
    for (auto& water : m_pWater)
        if (water)
            water->RenderTextures(camera);
}

void CQuillfern::RenderWater()
{
    // Each surface is blurred and drawn first; the foam lies on top of it.
    for (auto& water : m_pWater)
        if (water)
            water->BlurAndRender();
    // The foam over the falls and the rapids, after the water it lies on.
    for (GeomObject* foam : m_FoamObjects) {
        // The foam is visible only while it is drawn here, so the scene never draws it.
        foam->SetVisible(true, true);
        for (unsigned i = 0; i < foam->GetNumMeshes(); ++i)
            foam->RenderMesh(m_pd3dDevice, i);
        foam->SetVisible(false, true);
    }
}

// ---- spray ----

void CQuillfern::InitWaterParticles()
{
    const int q = m_Settings.GetItem("GraphicsQuality").GetInt();
    if (!m_pParticleTexture)
        m_pParticleTexture = LoadTextureFromStorage("WaterParticle.tga");
    char name[64], vector1[64], vector2[64];
    // Emitters are numbered from 01 to 99; the search stops at the first number without an
    // Emitter..._main01 object.
    for (int e = 1; e < 100; ++e) {
        std::snprintf(name, sizeof name, "Emitter%02i_main01", e);
        if (!m_pMainScene->GetGeomObject(name))
            break;
        auto system = std::make_shared<CWaterParticleSystem>();
        // A path point needs its main object and both vector objects; the first incomplete point
        // ends that emitter's path.
        for (int p = 1; p < 100; ++p) {
            std::snprintf(name, sizeof name, "Emitter%02i_main%02i", e, p);
            std::snprintf(vector1, sizeof vector1, "Emitter%02i_vector01_%02i", e, p);
            std::snprintf(vector2, sizeof vector2, "Emitter%02i_vector02_%02i", e, p);
            GeomObject* a = m_pMainScene->GetGeomObject(name);
            GeomObject* b = m_pMainScene->GetGeomObject(vector1);
            GeomObject* c = m_pMainScene->GetGeomObject(vector2);
            if (!a || !b || !c)
                break;
            system->GetEmitter()->AddPathPoint(a, b, c);
        }
        system->SetDiffuseTexture(m_pParticleTexture);
        // Example: graphics quality 4 gives an appear factor of 1, quality 1 gives 4.
        system->GetParameters()->appearFactor = static_cast<float>(4 - q + 1);
        std::snprintf(name, sizeof name, "WaterParticles%02i", e);
        // The tuning name matches the emitter number, for example WaterParticles01.
        system->BindParameters(name, &m_Tuning);
        // Each system is advanced fifty times with a step of 1 before it is first drawn.
        for (int i = 0; i < 50; ++i)
            system->Advance(1.0f);
        m_WaterParticleSystems.push_back(system);
    }
}

void CQuillfern::UpdateWaterParticles()
{
    Camera* camera = m_pMainScene ? m_pMainScene->currentCamera : nullptr;
    // The camera is applied to the device before the systems update; each system gets it as its
    // eye object even when it is null.
    if (camera)
        camera->Apply(m_pd3dDevice);
    for (auto& system : m_WaterParticleSystems) {
        system->SetEyeObject(camera);
        system->Update();
    }
}

void CQuillfern::DeleteWater()
{
    // The tuning handlers go first, since many of them point into the materials and members
    // cleared below.
    m_WaterHandlers.clear();
    m_WaterParticleSystems.clear();
    for (auto& list : m_UnderwaterLists)
        list.reset();
    for (auto& list : m_AbovewaterLists)
        list.reset();
    for (auto& water : m_pWater)
        water.reset();
    m_WaterFarObjects.clear();
    m_pWaterfallList.reset();
    m_WaterfallBackObjects.clear();
    m_WaterfallMaterials.clear();
    m_WaterfallObjects.clear();
    m_FoamMaterials.clear();
    m_FoamObjects.clear();
    m_pWaterfallDepthMaterial.reset();
    // Clearing the flag lets the next InitWaterfall and first update record the textures again.
    m_bWaterfallSeenTaken = false;
    if (m_pParticleTexture) {
        // The particle texture is released and cleared, so the next InitWaterParticles loads it
        // again.
        m_pParticleTexture->Release();
        m_pParticleTexture = nullptr;
    }
}
