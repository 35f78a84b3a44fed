// The villagers' shadows: their blurred silhouettes, seen from the projector
// camera, projected onto the ground and the buildings every frame, and the
// shade boxes that darken them (and what they carry) where they walk in.
#include "Quillfern.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Engine/CRandomBlur.h"
#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Engine/SystemUtils.h"
#include "ProjectionShadows.h"
#include "ShadowVolumes.h"
#include "Unit.h"
#include "UnitController.h"
#include "UnitManager.h"

namespace {

// The shadow image's colour where no silhouette lies ("no shadow").
const D3DCOLOR kShadowClearColour = 0x7F7F7F7F;

// A tuning value as a whole number; values beyond any texture side (or not
// numbers at all) count as 0, which no render target accepts.
int Truncated(float value) { return std::fabs(value) < 1e6f ? static_cast<int>(value) : 0; }

BYTE ColorByte(float v) {
    if (v >= 1.0f) return 255;
    if (!(v > 0.0f)) return 0;
    return static_cast<BYTE>(v * 255.0f + 0.5f);
}

std::vector<GeomObject*> GeomObjectsNamed(Scene* scene, const std::string& pattern) {
    std::vector<GeomObject*> found;
    for (auto it = Scene::CRegexObjectIterator<GeomObject>(scene->GetObjectsByRegex(pattern)); !it.AtEnd(); ++it)
        found.push_back(*it);
    return found;
}

}  // namespace

// ---- projected shadows ----

void CQuillfern::InitProjectionShadows() {
    DeleteProjectionShadows();
    int width = Truncated(m_Tuning.GetValueRefWithDefault("Shadow.Texture.Width", 1024.0f));
    int height = Truncated(m_Tuning.GetValueRefWithDefault("Shadow.Texture.Height", 1024.0f));
    if (!m_bHighQuality) {
        width /= 2;
        height /= 2;
    }
    auto create = [this](int w, int h) {
        return w > 0 && h > 0 &&
               SUCCEEDED(m_ShadowTexture.Create(m_pd3dDevice, false, static_cast<UINT>(w), static_cast<UINT>(h),
                                                D3DFMT_UNKNOWN, nullptr));
    };
    if (!create(width, height) && m_bHighQuality) create(width / 2, height / 2);
    if (!m_ShadowTexture.IsValid()) {
        m_bProjectionShadows = false;
        return;
    }

    m_pProjectorCamera = m_pMainScene->GetCamera("Cam_shadow01");
    if (Camera* projector = m_pProjectorCamera) {
        m_ShadowHandlers.emplace_back(m_Tuning, m_Tuning.AddChangeHandler("Shadow.CameraFov", [projector](float v) {
            projector->fieldOfView = v;
            projector->UpdateProjection();
        }));
        m_ShadowHandlers.emplace_back(m_Tuning, m_Tuning.AddChangeHandler("Shadow.AspectRatio", [projector](float v) {
            projector->aspectRatio = v;
            projector->UpdateProjection();
        }));
    }

    m_pShadowMaterial.reset(new Material(Material(), "ShadowMaterial"));
    D3DMATERIAL9& colours = m_pShadowMaterial->GetColours();
    colours.Diffuse = D3DCOLORVALUE{0, 0, 0, 1};
    colours.Ambient = D3DCOLORVALUE{1, 1, 1, 1};
    colours.Specular = D3DCOLORVALUE{0, 0, 0, 0};
    colours.Emissive = D3DCOLORVALUE{0, 0, 0, 0};
    colours.Power = 0;
    m_pShadowMaterial->SetMapPresent(SlotDiffuse, true);

    const int blurSize = Truncated(m_Tuning.GetValueRef("Shadow.Blur.ResultTextureSize"));
    if (!m_ShadowTexture.GetTexture()) m_ShadowTexture.CreateTexture();
    m_pShadowBlur.reset(new CRandomBlur(m_pd3dDevice, m_ShadowTexture.GetTexture(), blurSize, blurSize, false));
    CRandomBlur* blur = m_pShadowBlur.get();
    m_ShadowHandlers.emplace_back(m_Tuning, m_Tuning.AddChangeHandler("Shadow.Blur.TotalBlur", [blur](float v) {
        blur->SetBlurLevel(Truncated(v));
    }));

    m_pProjectionShadows.reset(new ProjectionShadows(m_pMainScene));
    m_pProjectionShadows->SetCamera(m_pMainScene->currentCamera);
    m_pProjectionShadows->SetProjectorCamera(m_pProjectorCamera);
    IDirect3DTexture9* blurred = blur->Render();
    if (!blurred) {
        m_bProjectionShadows = false;
        return;
    }
    m_pProjectionShadows->SetTexture(blurred);
    m_Tuning.GetValueRefWithDefault("Shadow.DepthBias", -0.00001f);
    ProjectionShadows* shadows = m_pProjectionShadows.get();
    m_ShadowHandlers.emplace_back(m_Tuning, m_Tuning.AddChangeHandler("Shadow.DepthBias", [shadows](float v) {
        shadows->SetDepthBias(v);
    }));

    // The receivers: copies of the listed objects without the maps the
    // projection does not draw. The copies are not in the scene: this
    // application owns them. Their children are of no use to the projection,
    // which draws the listed objects' own meshes only, so none are copied.
    std::vector<std::string> names;
    ReadStringList("shadowed.txt", names);
    for (const std::string& name : names) {
        GeomObject* source = m_pMainScene->GetGeomObject(name);
        if (!source) continue;
        GeomObject* copy = source->Clone("ShadowedObject", m_pMainScene, nullptr, false, false, false);
        if (!copy) continue;
        m_ShadowReceivers.push_back(copy);
        for (Mesh* mesh : copy->meshes)
            if (Material* material = mesh ? mesh->GetMaterial() : nullptr)
                for (int slot : {SlotBump, SlotEnvironment, SlotAlpha, SlotLight, SlotEnvironmentAlpha})
                    material->SetMapPresent(slot, false);
        m_pProjectionShadows->AddShadowedObject(copy);
    }
    // Validated with the receivers in place, so that the answer is about the
    // states they are drawn with; a device that refuses them (or a missing
    // camera) leaves nothing to draw, and the silhouettes are not rendered
    // and blurred every frame for nothing.
    if (!m_pProjectionShadows->ValidateDevice()) {
        LogPrint("Projection shadows are off: the receivers cannot be drawn\n");
        m_bProjectionShadows = false;
    }
}

void CQuillfern::UpdateProjectionShadows() {
    if (!m_ShadowTexture.IsValid() || !m_pProjectionShadows || !m_pShadowBlur) return;
    if (SUCCEEDED(m_ShadowTexture.Begin(true))) {
        if (!m_ShadowColor.read) {
            m_ShadowColor.read = true;
            m_ShadowColor.r = m_Tuning.GetValueRef("Shadow.Color.R");
            m_ShadowColor.g = m_Tuning.GetValueRef("Shadow.Color.G");
            m_ShadowColor.b = m_Tuning.GetValueRef("Shadow.Color.B");
        }
        if (m_pProjectorCamera) m_pProjectorCamera->Apply(m_pd3dDevice);
        // Mid-grey is "no shadow" to the receivers' projection.
        m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, kShadowClearColour, 1.0f, 0);
        for (TUnitObjects& record : m_UnitObjects) {
            // A deleted unit's objects stay in the scene, hidden: it casts
            // no shadow.
            if (!record.unit.Get()) continue;
            float c[3] = {m_ShadowColor.r, m_ShadowColor.g, m_ShadowColor.b};
            // A villager inside a shade box loses his projected shadow as
            // his light factor falls.
            if (record.shadowLink) {
                const float f = record.shadowLink->diffuseFactor;
                for (float& channel : c) channel = f * channel + (1.0f - f) * 0.5f;
            }
            const D3DCOLOR colour = D3DCOLOR_ARGB(255, ColorByte(c[0]), ColorByte(c[1]), ColorByte(c[2]));
            for (GeomObject* object : record.objects)
                for (unsigned m = 0; m < object->GetNumMeshes(); ++m) {
                    Mesh* mesh = object->GetMesh(m);
                    if (!mesh) continue;
                    object->SetAmbient(colour);
                    Material* own = mesh->GetMaterial();
                    mesh->SetMaterial(mesh->GetHardwareSkinning() ? m_pSkinShadowMaterial : m_pShadowMaterial.get());
                    m_pd3dDevice->SetPixelShader(nullptr);
                    object->RenderMesh(m_pd3dDevice, m);
                    mesh->SetMaterial(own);
                    object->EnableAmbient(false, true);
                }
        }
        m_ShadowTexture.End();
        SetShadowBlurRegion();
    }
    Camera* camera = m_pMainScene->currentCamera;
    if (camera) camera->Apply(m_pd3dDevice);
    if (!m_ShadowTexture.GetTexture()) m_ShadowTexture.CreateTexture();
    m_pShadowBlur->SetSource(m_ShadowTexture.GetTexture());
    m_pProjectionShadows->SetTexture(m_pShadowBlur->Render());
    m_pProjectionShadows->SetCamera(camera);
    if (m_pProjectionShadows->IsEnabled()) m_pProjectionShadows->UpdateTextureMatrix(camera);
    m_pProjectionShadows->RenderShadowedObjects(camera);
}

void CQuillfern::SetShadowBlurRegion() {
    // Outside the villagers' silhouettes the shadow image is its mid-grey
    // clear colour, which the blur leaves as it is: it need blur only the
    // part of the image the villagers can cover, seen from the projector.
    // Each villager is bounded by his objects' boxes, which follow him,
    // grown by a quarter of their size (at least two units) for the limbs
    // his animations swing past his bind pose; without any box, by a reach
    // around where he stands (a figure is about 18 units tall).
    const float kReach = 24.0f;
    if (!m_pProjectorCamera) {
        m_pShadowBlur->ClearSourceRegion();
        return;
    }
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, &m_pProjectorCamera->view, &m_pProjectorCamera->projection);
    // One part per villager: the villagers stand apart over the valley, and
    // their bounding rectangle would take in most of the image between them.
    std::vector<CRandomBlur::Region> parts;
    parts.reserve(m_UnitObjects.size());
    bool whole = false;
    for (const TUnitObjects& record : m_UnitObjects) {
        Units::CUnit* unit = record.unit.Get();
        if (!unit) continue;
        CRandomBlur::Region part = {1e30f, 1e30f, -1e30f, -1e30f};
        auto add = [&](const D3DXVECTOR3& lo, const D3DXVECTOR3& hi) {
            for (int corner = 0; corner < 8 && !whole; ++corner) {
                const D3DXVECTOR3 p((corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y,
                                    (corner & 4) ? hi.z : lo.z);
                D3DXVECTOR4 c;
                D3DXVec3Transform(&c, &p, &viewProjection);
                // A point at or behind the projector's eye has no place in
                // the image: the whole image is blurred.
                if (!(c.w > 1e-6f)) {
                    whole = true;
                    break;
                }
                const float u = 0.5f + 0.5f * c.x / c.w, v = 0.5f - 0.5f * c.y / c.w;
                part.u0 = std::min(part.u0, u);
                part.v0 = std::min(part.v0, v);
                part.u1 = std::max(part.u1, u);
                part.v1 = std::max(part.v1, v);
            }
        };
        bool boxed = false;
        for (GeomObject* object : record.objects) {
            if (!object || object->GetNumMeshes() == 0) continue;
            D3DXVECTOR3 lo, hi;
            object->GetBoundingBoxMin(&lo, false);
            object->GetBoundingBoxMax(&hi, false);
            if (!(lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z)) continue;
            const D3DXVECTOR3 size = hi - lo;
            const D3DXVECTOR3 grow(std::max(2.0f, 0.25f * size.x), std::max(2.0f, 0.25f * size.y),
                                   std::max(2.0f, 0.25f * size.z));
            add(lo - grow, hi + grow);
            boxed = true;
        }
        if (!boxed) {
            D3DXVECTOR3 at(0, 0, 0);
            if (Object* root = unit->GetRootDummy())
                at = D3DXVECTOR3(root->worldMatrix._41, root->worldMatrix._42, root->worldMatrix._43);
            else
                at = unit->GetPosition();
            add(at - D3DXVECTOR3(kReach, kReach, kReach), at + D3DXVECTOR3(kReach, kReach, kReach));
        }
        if (whole) break;
        // Wholly off the image: nothing of him is drawn.
        if (part.u1 < 0.0f || part.v1 < 0.0f || part.u0 > 1.0f || part.v0 > 1.0f) continue;
        parts.push_back(part);
    }
    if (whole)
        m_pShadowBlur->ClearSourceRegion();
    else
        m_pShadowBlur->SetSourceRegions(parts.data(), parts.size(), kShadowClearColour);
}

void CQuillfern::DeleteProjectionShadows() {
    // The handlers point at the blur, the record and the projector camera.
    m_ShadowHandlers.clear();
    m_pProjectionShadows.reset();
    m_pShadowBlur.reset();
    for (GeomObject* copy : m_ShadowReceivers) {
        // A copy hangs below its source's parent in the scene's hierarchy.
        if (copy->parent) copy->parent->RemoveChild(copy);
        delete copy;
    }
    m_ShadowReceivers.clear();
    m_pShadowMaterial.reset();
    m_ShadowTexture.ReleaseTexture();
    m_pProjectorCamera = nullptr;
}

// ---- shade boxes ----

void CQuillfern::InitShadowVolumes() {
    DeleteShadowVolumes();
    if (m_pMainScene->root) m_pMainScene->root->Update();
    m_pShadowVolumes.reset(new ShadowVolumes(m_pMainScene));
    ShadowVolumes* volumes = m_pShadowVolumes.get();
    for (GeomObject* box : GeomObjectsNamed(m_pMainScene, "Shadow_[bB]ox\\d+")) volumes->AddShadowVolume(0, box->name);
    for (GeomObject* box : GeomObjectsNamed(m_pMainScene, "House_[bB]ox\\d+")) volumes->AddShadowVolume(1, box->name);

    Units::UnitManager* manager = m_pUnitController ? m_pUnitController->GetUnitManager() : nullptr;
    const size_t count = manager ? manager->GetUnitCount() : 0;
    for (size_t i = 0; i < count; ++i) {
        Units::CUnit* unit = manager->GetUnitByIndex(i);
        GeomObject* own = unit ? unit->GetGeomObject() : nullptr;
        if (!own) continue;
        // A villager stands where his root dummy stands; the dummy is a plain
        // node, not a geometric object, so it is found as any object.
        const std::string ownName = own->name;
        const std::string positionName = unit->GetRootDummy() ? unit->GetRootDummy()->name : std::string();
        auto add = [this, volumes, &positionName](const std::string& objectName) {
            GeomObject* object = m_pMainScene->GetGeomObject(objectName);
            Object* position = m_pMainScene->GetObject(positionName);
            if (!object)
                LogPrint("Error: trying to add NULL as shadowed object. Object name: \"%s\"\n", objectName.c_str());
            else if (!position)
                LogPrint("Error: trying to add NULL as position object. Object name: \"%s\"\n",
                         positionName.c_str());
            else
                volumes->AddShadowedObject(object, position);
        };
        add(ownName);
        TUnitObjects* record = nullptr;
        for (TUnitObjects& r : m_UnitObjects)
            if (r.unit.Get() == unit) {
                record = &r;
                break;
            }
        if (!record) continue;
        record->shadowLink = volumes->FindShadedObject(ownName);
        for (GeomObject* object : record->objects) {
            if (object == own) continue;
            add(object->name);
            for (Mesh* mesh : object->meshes)
                if (Material* material = mesh ? mesh->GetMaterial() : nullptr) material->SetEffectNameTemplate(".*2x");
        }
    }

    for (size_t g = 0; g < volumes->GetGroupCount(); ++g) {
        const int group = static_cast<int>(g);
        char name[64];
        std::snprintf(name, sizeof(name), "ShadowVolumes.MinFactor_%02i", group + 1);
        m_ShadowVolumeHandlers.emplace_back(
            m_Tuning, m_Tuning.AddChangeHandler(name, [volumes, group](float v) { volumes->SetMinFactor(group, v); }));
        std::snprintf(name, sizeof(name), "ShadowVolumes.FadeTime_%02i", group + 1);
        m_ShadowVolumeHandlers.emplace_back(
            m_Tuning, m_Tuning.AddChangeHandler(name, [volumes, group](float v) { volumes->SetFadeTime(group, v); }));
    }
}

void CQuillfern::UpdateShadowVolumes() {
    if (m_pShadowVolumes) m_pShadowVolumes->Update();
}

void CQuillfern::DeleteShadowVolumes() {
    m_ShadowVolumeHandlers.clear();
    for (TUnitObjects& record : m_UnitObjects) record.shadowLink = nullptr;
    m_pShadowVolumes.reset();
}
