// Shade boxes: planes from the box meshes, the inside test, and the fade of
// the shaded objects' material colours.
#include "ShadowVolumes.h"

#include <cmath>

#include "Engine/CDebugInfo.h"
#include "Engine/FormatString.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"

namespace {

// Numbers the material copies over the whole run, so that two objects
// sharing a material get copies of their own names.
int g_CopyCounter = 1;

// [0, 1]; a value that is not a number counts as 0.
float Unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Copies the material's four colours and its power into a fade record.
ShadedColors ColorsOf(const Material& material) {
    const D3DMATERIAL9& m = material.GetColours();
    ShadedColors c;
    c.diffuse = m.Diffuse;
    c.ambient = m.Ambient;
    c.specular = m.Specular;
    c.emissive = m.Emissive;
    c.power = m.Power;
    return c;
}

// Scales red, green and blue only; out keeps its own alpha.
void Scale(D3DCOLORVALUE& out, const D3DCOLORVALUE& base, float f) {
    out.r = base.r * f;
    out.g = base.g * f;
    out.b = base.b * f;
}

}  // namespace

// ---- one volume ----

ShadowVolume::ShadowVolume(GeomObject* volumeObject) : object(volumeObject) {}

// Planes are built in world space from the object's matrix at the time of this call, so a volume
// moved later needs another call. Each triangle's plane comes from p0 and the normal of (p1 - p0)
// x (p2 - p0). A face whose normalised plane lies within 0.001 of one already kept is dropped
// together with its triangle. For example, a box's twelve triangles give six planes and six
// triangles.
void ShadowVolume::BuildPlanes() {
    triangles.clear();
    planes.clear();
    if (!object) return;
    std::vector<D3DXVECTOR3> positions;
    for (size_t m = 0; m < object->GetNumMeshes(); ++m) {
        const Mesh* mesh = object->GetMesh(m);
        if (!mesh) continue;
        const D3DXMATRIX& world = object->worldMatrix;
        positions.assign(mesh->GetFullVertexCount(), D3DXVECTOR3(0, 0, 0));
        mesh->CopyVertices(positions.data(), positions.size() * sizeof(D3DXVECTOR3), D3DFVF_XYZ);
        const std::vector<WORD>& indices = mesh->GetIndexData();
        // Faces are limited to what the index data holds, and triangles with out-of-range indices
        // are skipped.
        const size_t faces = std::min<size_t>(mesh->GetFaceCount(), indices.size() / 3);
        for (size_t f = 0; f < faces; ++f) {
            const WORD i0 = indices[3 * f], i1 = indices[3 * f + 1], i2 = indices[3 * f + 2];
            if (i0 >= positions.size() || i1 >= positions.size() || i2 >= positions.size()) continue;
            D3DXVECTOR3 p0, p1, p2;
            D3DXVec3TransformCoord(&p0, &positions[i0], &world);
            D3DXVec3TransformCoord(&p1, &positions[i1], &world);
            D3DXVec3TransformCoord(&p2, &positions[i2], &world);
            D3DXVECTOR3 e1 = p1 - p0, e2 = p2 - p0, cross, n;
            D3DXVec3Cross(&cross, &e1, &e2);
            // A face without area has no direction: it bounds nothing.
            if (!(D3DXVec3Length(&cross) > 0.0f)) continue;
            D3DXVec3Normalize(&n, &cross);
            D3DXPLANE plane, normalised;
            D3DXPlaneFromPointNormal(&plane, &p0, &n);
            D3DXPlaneNormalize(&normalised, &plane);
            bool duplicate = false;
            for (const D3DXPLANE& q : planes) {
                const float da = q.a - normalised.a, db = q.b - normalised.b, dc = q.c - normalised.c,
                            dd = q.d - normalised.d;
                if (std::sqrt(da * da + db * db + dc * dc + dd * dd) <= 0.001f) {
                    duplicate = true;
                    break;
                }
            }
            if (duplicate) continue;
            triangles.push_back({p0, p1, p2, n});
            planes.push_back(normalised);
        }
    }
}

// A point is inside when it lies on, or on the normal side of, every plane, so the volume is the
// region all face normals point into. Zero distance counts as inside, and a volume with no planes
// contains nothing.
bool ShadowVolume::IsInside(const D3DXVECTOR3& p) const {
    if (planes.empty()) return false;
    for (const D3DXPLANE& q : planes)
        if (q.a * p.x + q.b * p.y + q.c * p.z + q.d < 0.0f) return false;
    return true;
}

// A subItem of -1 draws every kept triangle; any other value draws only that index. Corners are
// red, green and blue in p0, p1, p2 order, which shows the winding, and the arrow shows the normal
// at 15 units long.
void ShadowVolume::DrawDebug(int subItem) const {
    CDebugInfo* debug = GetDebugInfo();
    const D3DXCOLOR white(1, 1, 1, 1);
    for (size_t i = 0; i < triangles.size(); ++i) {
        if (subItem != -1 && static_cast<size_t>(subItem) != i) continue;
        const Triangle& t = triangles[i];
        const D3DXVECTOR3 centre = (t.p0 + t.p1 + t.p2) / 3.0f;
        debug->AddCube(centre, 2.0f, white);
        debug->AddArrow(centre, centre + t.normal * 15.0f, 0.5f, 0.0f, white);
        debug->AddCube(t.p0, 2.0f, D3DXCOLOR(1, 0, 0, 1));
        debug->AddCube(t.p1, 2.0f, D3DXCOLOR(0, 1, 0, 1));
        debug->AddCube(t.p2, 2.0f, D3DXCOLOR(0, 0, 1, 1));
    }
}

// ---- the set of volumes ----

ShadowVolumes::ShadowVolumes(Scene* owner, CTimer* parentTimer)
    : scene(owner), timer(parentTimer ? parentTimer : GetGlobalTimer()) {}

ShadowVolumes::~ShadowVolumes() {
    // Volumes and shaded records are deleted here; the material copies were handed to the scene.
    for (auto& group : groups)
        for (ShadowVolume* volume : group) delete volume;
    for (ShadedObject* shaded : shadedObjects) delete shaded;
}

int ShadowVolumes::GetCopyCounter() { return g_CopyCounter; }

// Negative groups and unknown names are rejected with a log message. The volume's object is
// hidden, and groups grows so that the index exists: group 3 on an empty set makes four groups,
// the first three of them empty.
bool ShadowVolumes::AddShadowVolume(int group, const std::string& name) {
    GeomObject* object = scene && group >= 0 ? scene->GetGeomObject(name) : nullptr;
    if (!object) {
        LogPrint("Error: trying to add NULL as shadow volume. Volume name: \"%s\"\n", name.c_str());
        return false;
    }
    object->SetVisible(false, true);
    auto* volume = new ShadowVolume(object);
    // More than one mesh only triggers a warning, and BuildPlanes still uses every mesh.
    if (object->GetNumMeshes() != 1)
        LogPrint("Warning: Shadow volume \"%s\" must contain one mesh, but it has %d.\n", object->name.c_str(),
                 static_cast<int>(object->GetNumMeshes()));
    volume->BuildPlanes();
    if (groups.size() < static_cast<size_t>(group) + 1) groups.resize(static_cast<size_t>(group) + 1);
    groups[static_cast<size_t>(group)].push_back(volume);
    return true;
}

// Each mesh's material is replaced by a named copy, registered with the scene, with white diffuse
// and ambient and zero specular, emissive and power. Fading then changes only this object. For a
// material "Bark" with the counter at 1, the copy is "Bark_ShadVol01".
ShadedObject* ShadowVolumes::AddShadowedObject(GeomObject* object, Object* positionObject) {
    if (!object || !positionObject) return nullptr;
    for (size_t m = 0; m < object->GetNumMeshes(); ++m) {
        Mesh* mesh = object->GetMesh(m);
        Material* source = mesh ? mesh->GetMaterial() : nullptr;
        // A mesh without a material has no colours to fade; without a scene
        // nothing would own the copy.
        if (!source || !scene) continue;
        const std::string name = source->GetName() + FormatString("_ShadVol%02i", g_CopyCounter++);
        auto* copy = new Material(*source, name);
        D3DMATERIAL9& c = copy->GetColours();
        c.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
        c.Ambient = D3DCOLORVALUE{1, 1, 1, 1};
        c.Specular = D3DCOLORVALUE{0, 0, 0, 0};
        c.Emissive = D3DCOLORVALUE{0, 0, 0, 0};
        c.Power = 0;
        mesh->SetMaterial(copy);
        scene->AddMaterial(copy);
    }
    auto* shaded = new ShadedObject;
    Mesh* first = object->GetMesh(0);
    // Base colours come from the first mesh's material, which is its copy when one was made. With
    // no first material, they keep the record's defaults.
    if (first && first->GetMaterial()) shaded->baseColors = ColorsOf(*first->GetMaterial());
    shaded->currentColors = shaded->baseColors;
    shaded->object = object;
    shaded->positionObject = positionObject;
    shadedObjects.push_back(shaded);
    return shaded;
}

ShadedObject* ShadowVolumes::AddShadowedObject(const std::string& objectName, const std::string& positionName) {
    GeomObject* object = scene ? scene->GetGeomObject(objectName) : nullptr;
    GeomObject* position = scene ? scene->GetGeomObject(positionName) : nullptr;
    if (!object) {
        LogPrint("Error: trying to add NULL as shadowed object. Object name: \"%s\"\n", objectName.c_str());
        return nullptr;
    }
    if (!position) {
        LogPrint("Error: trying to add NULL as position object. Object name: \"%s\"\n", positionName.c_str());
        return nullptr;
    }
    return AddShadowedObject(object, position);
}

void ShadowVolumes::Update() {
    // One frame time from this object's timer drives every shaded object's fade.
    const float dt = static_cast<float>(timer.GetFrameTime());
    for (ShadedObject* shaded : shadedObjects) {
        const float* p = shaded->positionObject->GetPosition();
        const D3DXVECTOR3 point(p[0], p[1], p[2]);
        bool inside = false;
        float target = 1.0f;
        // Groups are tried in index order, and the first volume that contains the position point
        // wins. Its clamped minFactor becomes the target and its group's fade time becomes the
        // fade time. Outside every volume, the fade time keeps its last value.
        for (size_t g = 0; g < groups.size() && !inside; ++g)
            for (const ShadowVolume* volume : groups[g])
                if (volume->IsInside(point)) {
                    inside = true;
                    target = Unit(volume->minFactor);
                    shaded->fadeTime = GetFadeTime(g);
                    break;
                }
        UpdateFade(*shaded, dt, target, inside);
    }
}

// The ambient factor a moves toward t = min(factorCap, target), floored at 0, at max(1 - t, t) / T
// per second, so the longest trip takes T. The diffuse factor b falls at 1 / T inside and rises
// back at 1 / T outside. With T = 2 and t = 0.3, speed is 0.35 and rate is 0.5; a 0.1 s frame
// moves a from 1 to 0.965 and b from 1 to 0.95. A fade time of 0 makes both rates 100000 per
// second.
void ShadowVolumes::UpdateFade(ShadedObject& s, float dt, float target, bool inside) {
    float a = s.ambientFactor, b = s.diffuseFactor;
    const float T = s.fadeTime;
    float t = std::min(s.factorCap, target);
    if (!(t > 0.0f)) t = 0.0f;
    float rate, speed;
    if (T == 0.0f) {
        rate = speed = 100000.0f;
    } else {
        rate = 1.0f / T;
        speed = std::max((1.0f - t) / T, t / T);
    }
    const float step = speed * dt;
    if (inside) {
        // Settled states return early and leave the materials untouched.
        if (a == t && b == 0.0f) return;
        // A step that would overshoot snaps a to t.
        if (step >= std::fabs(std::fabs(t) - std::fabs(a)))
            a = t;
        else if (a > t)
            a -= step;
        else
            a += step;
        // b may go negative here; the clamp below floors it at 0.
        b -= rate * dt;
    } else {
        if (a == 1.0f && b == 1.0f) return;
        if (step > std::fabs(1.0f - std::fabs(a)))
            a = 1.0f;
        else
            a += step;
        if (rate * dt > std::fabs(1.0f - std::fabs(b)))
            b = 1.0f;
        else
            b += rate * dt;
    }
    s.ambientFactor = a = Unit(a);
    s.diffuseFactor = b = Unit(b);
    // Diffuse and specular follow b, ambient and emissive follow a, and power is copied unchanged.
    Scale(s.currentColors.diffuse, s.baseColors.diffuse, b);
    Scale(s.currentColors.ambient, s.baseColors.ambient, a);
    Scale(s.currentColors.specular, s.baseColors.specular, b);
    Scale(s.currentColors.emissive, s.baseColors.emissive, a);
    if (!s.object) return;
    // The same colours go to every mesh's material.
    for (size_t m = 0; m < s.object->GetNumMeshes(); ++m) {
        Mesh* mesh = s.object->GetMesh(m);
        Material* material = mesh ? mesh->GetMaterial() : nullptr;
        if (!material) continue;
        D3DMATERIAL9& c = material->GetColours();
        c.Diffuse = s.currentColors.diffuse;
        c.Ambient = s.currentColors.ambient;
        c.Specular = s.currentColors.specular;
        c.Emissive = s.currentColors.emissive;
        c.Power = s.currentColors.power;
    }
}

void ShadowVolumes::SetMinFactor(int group, float value) {
    // Only existing groups change, and only the volumes already in them; volumes added later keep
    // their own value.
    if (group < 0 || static_cast<size_t>(group) >= groups.size()) return;
    for (ShadowVolume* volume : groups[static_cast<size_t>(group)]) volume->minFactor = value;
}

void ShadowVolumes::SetFadeTime(int group, float value) {
    if (group < 0) return;
    // Unlike SetMinFactor, this may come before the group's volumes exist: the list grows and any
    // gaps are filled with 0.
    if (fadeTimes.size() < static_cast<size_t>(group) + 1) fadeTimes.resize(static_cast<size_t>(group) + 1, 0.0f);
    fadeTimes[static_cast<size_t>(group)] = value;
}

void ShadowVolumes::SetFactorCap(const std::string& objectName, float value) {
    // Unknown names are ignored, and the cap takes effect from the next Update.
    if (ShadedObject* shaded = FindShadedObject(objectName)) shaded->factorCap = value;
}

ShadowVolume* ShadowVolumes::FindVolume(const std::string& objectName) const {
    // Returns the first match by object name, searching the groups in order.
    for (const auto& group : groups)
        for (ShadowVolume* volume : group)
            if (volume->object && volume->object->name == objectName) return volume;
    return nullptr;
}

ShadedObject* ShadowVolumes::FindShadedObject(const std::string& objectName) const {
    for (ShadedObject* shaded : shadedObjects)
        if (shaded->object && shaded->object->name == objectName) return shaded;
    return nullptr;
}

void ShadowVolumes::DrawVolumes(int item, int subItem) const {
    // item numbers volumes across all groups in order, and -1 means all of them. With groups of
    // two and three volumes, item 3 is the second volume of group 1.
    int number = 0;
    for (const auto& group : groups)
        for (const ShadowVolume* volume : group) {
            if (item == -1 || item == number) volume->DrawDebug(subItem);
            ++number;
        }
}
