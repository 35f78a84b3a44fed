// Drawing geometric objects: render-state overrides, light selection,
// culling, the render-queue parts and the debug drawing.
#include <cmath>
#include <map>

#include <algorithm>

#include "Engine/BitmapFont.h"
#include "Engine/CDebugInfo.h"
#include "Engine/DXUtil.h"
#include "Engine/CRenderStateManager.h"
#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "SceneLights.h"

namespace {

// Set by RenderMesh just before a mesh's visibility tests and never cleared in this code, so
// GetCurrent returns the last object that got that far, even when that mesh was then culled.
GeomObject* g_CurrentGeomObject = nullptr;
// Gives each vertex buffer an ordinal in the order it is first seen; nullptr counts as a buffer
// too. Entries are never removed here, so an ordinal stays the same from frame to frame.
std::map<IDirect3DVertexBuffer9*, int> g_BufferOrdinals;

// Copies the float's bits unchanged into a DWORD, the form SetRenderState takes for float-valued
// states. For example, 1.0f becomes 0x3F800000.
DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

}  // namespace

GeomObject* GeomObject::GetCurrent() {
    return g_CurrentGeomObject;
}

// Z-write is set on every call; each other state is written only when its override flag is on, so
// the other states keep what the caller set. RenderMesh calls this between PushStates and
// PopStates, so these changes last only for that one mesh.
void GeomObject::ApplyRenderStates(CRenderStateManager* states) {
    states->SetRenderState(D3DRS_ZWRITEENABLE, zWriteEnable);
    if (ambientOverride) states->SetRenderState(D3DRS_AMBIENT, ambientColor);
    if (srcBlendOverride) states->SetRenderState(D3DRS_SRCBLEND, srcBlend);
    if (destBlendOverride) states->SetRenderState(D3DRS_DESTBLEND, destBlend);
    if (fogColorOverride) states->SetRenderState(D3DRS_FOGCOLOR, fogColor);
    if (alphaTestOverride) states->SetRenderState(D3DRS_ALPHATESTENABLE, alphaTestEnable);
    if (fogEnableOverride) states->SetRenderState(D3DRS_FOGENABLE, fogEnable ? 1 : 0);
    if (depthBiasOverride) states->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(depthBias));
    if (alphaBlendOverride) states->SetRenderState(D3DRS_ALPHABLENDENABLE, alphaBlendEnable ? 1 : 0);
    if (fogDensityOverride) states->SetRenderState(D3DRS_FOGDENSITY, FloatBits(fogDensity));
}

// Sets the world transform, then tests every mesh with no early exit. Returns true if any mesh is
// in the frustum; an object with no meshes returns false.
bool GeomObject::PrepareRender() {
    CRenderStateManager::GetInstance()->SetTransform(D3DTS_WORLD, &worldMatrix);
    bool any = false;
    for (Mesh* mesh : meshes)
        if (mesh->IsInFrustum(true)) any = true;
    return any;
}

// Excluded lights are switched off and recorded in switchedOff, so the caller can turn them back
// on. A single mesh whose material is not omni-pass ends the method before range culling.
// Out-of-range lights are switched off only when every mesh has no material or an omni-pass one.
void GeomObject::SelectLights(std::set<Light*>& switchedOff) {
    if (hasExcludedLights)
        for (Light* light : excludedLights) SceneLights::SwitchOffForObject(light, switchedOff);
    for (Mesh* mesh : meshes) {
        Material* material = mesh->GetMaterial();
        if (material && !material->IsOmniPass()) return;
    }
    SceneLights::SwitchOffOutOfRange(this, switchedOff);
}

void GeomObject::RenderMesh(IDirect3DDevice9* device, unsigned meshIndex) {
    CRenderStateManager* states = CRenderStateManager::GetInstance();
    // This bound check comes first, so a bad index, or any index on an empty mesh list, draws
    // nothing, not even debug shapes.
    if (meshIndex >= meshes.size()) return;
    // A hidden or octree-culled object skips the mesh itself but still draws its debug shapes,
    // inside their own push/pop.
    if (meshes.empty() || !visible || octreeCulled) {
        if (debugFlags != 0) {
            states->PushStates();
            states->SetTransform(D3DTS_WORLD, &worldMatrix);
            DrawDebug(meshIndex);
            states->PopStates();
        }
        return;
    }
    g_CurrentGeomObject = this;
    states->SetTransform(D3DTS_WORLD, &worldMatrix);
    Mesh* mesh = meshes[meshIndex];
    // A mesh with visibility tests is dropped when it is outside the frustum or occluded.
    // IsOccluded is called for its effect, and its result is read back through GetOccluded.
    if (mesh->GetVisibilityTests()) {
        if (!mesh->IsInFrustum(true)) return;
        mesh->IsOccluded(device);
        if (mesh->GetOccluded()) return;
    }
    states->PushStates();
    ApplyRenderStates(states);
    // Lights switched off for this object are turned back on only after rendering and debug
    // drawing, and before the state stack is popped.
    std::set<Light*> switchedOff;
    SelectLights(switchedOff);
    mesh->Render(device);
    if (debugFlags != 0) DrawDebug(meshIndex);
    for (Light* light : switchedOff) SceneLights::SwitchBackOn(light);
    states->PopStates();
}

// Parts are built lazily and in order: asking for index 3 when only part 0 exists builds parts 1,
// 2 and 3. The bound check first makes sure meshes[i] exists for each part built. The parts vector
// keeps ownership; the caller gets a raw pointer.
RenderQueueObjectPart* GeomObject::GetPart(int index) {
    if (index < 0 || static_cast<size_t>(index) >= meshes.size()) return nullptr;
    while (parts.size() <= static_cast<size_t>(index)) {
        unsigned i = static_cast<unsigned>(parts.size());
        parts.push_back(std::make_shared<GeomObjectPart>(this, i, meshes[i]->IsTransparent()));
    }
    return parts[static_cast<size_t>(index)].get();
}

GeomObjectPart::GeomObjectPart(GeomObject* owner, unsigned index, bool isTransparent)
    : object(owner), meshIndex(index), transparent(isTransparent) {
    // Base priorities: 200000 for transparent parts and 100000 for opaque ones. PrepareSortKey
    // later adds the buffer ordinal to an opaque part's priority.
    priority = transparent ? 200000 : 100000;
}

void GeomObjectPart::PrepareSortKey() {
    float d = 0;
    Camera* camera = Camera::GetCurrent();
    if (camera) {
        const float* a = object->GetPosition();
        const float* b = camera->GetPosition();
        float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
        d = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    // A NaN key would break the queue's ordering.
    if (!std::isfinite(d)) d = 0;
    // A tiny per-mesh offset keeps parts of one object from tying. At distance 10, mesh 2 gets
    // 10.0002.
    sortKey = d + meshIndex * 0.0001f;
    if (transparent) {
        // Transparent parts negate the key, which reverses their distance order compared with
        // opaque parts. They also skip the buffer-ordinal step.
        sortKey = -sortKey;
        return;
    }
    // The buffer lookup runs only once per part; later calls refresh only sortKey.
    if (prepared) return;
    prepared = true;
    Mesh* mesh = object->GetMesh(meshIndex);
    CManagedVertexBufferPtr range = mesh ? mesh->GetVertexRange() : nullptr;
    IDirect3DVertexBuffer9* buffer = range ? range->GetBuffer() : nullptr;
    auto it = g_BufferOrdinals.find(buffer);
    int ordinal;
    if (it == g_BufferOrdinals.end()) {
        // A new buffer takes the map's size before insertion, so the first buffer seen is 0 and
        // the second is 1. Opaque parts sharing a buffer get the same priority; ordinal 2 gives
        // 100002.
        ordinal = static_cast<int>(g_BufferOrdinals.size());
        g_BufferOrdinals[buffer] = ordinal;
    } else {
        ordinal = it->second;
    }
    priority = 100000 + ordinal;
}

void GeomObjectPart::Render() {
    CRenderStateManager* states = CRenderStateManager::GetInstance();
    // These states are set outside RenderMesh's push/pop, so they remain after the part is drawn.
    // The object's own overrides inside RenderMesh can still change them for this draw.
    if (transparent) {
        states->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        states->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    } else {
        states->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        states->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    }
    object->RenderMesh(states->GetDevice(), meshIndex);
}

void GeomObject::DrawDebug(unsigned meshIndex) {
    CDebugInfo* debug = GetDebugInfo();
    // Each debug bit acts on its own: 0x20 draws mesh debug, 0x01 draws axes, 0x08 and 0x10 draw
    // name labels, and 0x02 draws the world bounding box.
    if ((debugFlags & 0x20) && meshIndex < meshes.size()) meshes[meshIndex]->RenderDebug();
    D3DXVECTOR3 position(worldMatrix._41, worldMatrix._42, worldMatrix._43);
    if (debugFlags & 0x01) {
        const D3DXCOLOR colours[3] = {D3DXCOLOR(1, 0, 0, 1), D3DXCOLOR(0, 1, 0, 1), D3DXCOLOR(0, 0, 1, 1)};
        for (int axis = 0; axis < 3; ++axis) {
            // The first three rows of the world matrix are the object's axes. They are normalized
            // so each line is 30 units long whatever the scale.
            D3DXVECTOR3 dir(worldMatrix.m[axis][0], worldMatrix.m[axis][1], worldMatrix.m[axis][2]), n;
            D3DXVec3Normalize(&n, &dir);
            debug->AddLine(position, position + n * 30.0f, colours[axis]);
        }
    }
    // RenderMesh calls this once per mesh, so the label is limited to mesh 0 to draw it once per
    // object.
    if ((debugFlags & (0x08 | 0x10)) && meshIndex == 0) {
        // With no device the viewport keeps zero size, so inside is false and only the clamped
        // 0x10 label can appear.
        D3DVIEWPORT9 viewport = {0, 0, 0, 0, 0, 1};
        IDirect3DDevice9* device = CRenderStateManager::GetInstance()->GetDevice();
        if (device) device->GetViewport(&viewport);
        D3DXVECTOR3 screen;
        ProjectToScreen(&screen, &position);
        bool inFront = screen.z > 0;
        // The negative checks come before the DWORD casts, so negative coordinates cannot wrap
        // into large values.
        bool inside = screen.x >= 0 && screen.y >= 0 && static_cast<DWORD>(screen.x) < viewport.Width &&
                      static_cast<DWORD>(screen.y) < viewport.Height;
        if ((debugFlags & 0x08) && inside && inFront) {
            debug->AddText(static_cast<UINT>(screen.x), static_cast<UINT>(screen.y), name.c_str(),
                           D3DXCOLOR(1, 1, 1, 1), false);
        } else if ((debugFlags & 0x10) && inFront) {
            float x = std::min(std::max(screen.x, 0.0f), float(viewport.Width));
            float y = std::min(std::max(screen.y, 0.0f), float(viewport.Height));
            BitmapFont& font = debug->GetFont();
            float width = font.GetText().GetTextWidth(name.c_str(), 1.0f);
            // The label flips to right or bottom alignment when it would run past the edge. At x =
            // 790 on an 800-wide viewport with text 40 wide, alignX becomes 1.
            float alignX = x + width > viewport.Width ? 1.0f : 0.0f;
            float alignY = y + font.GetLineHeight() > viewport.Height ? 1.0f : 0.0f;
            debug->AddTextAligned(static_cast<UINT>(x), static_cast<UINT>(y), alignX, alignY, name.c_str(),
                                  D3DXCOLOR(1, 0.7f, 0.7f, 1), false);
        }
    }
    if ((debugFlags & 0x02)) {
        const D3DXVECTOR3& n = localBoundsMin;
        const D3DXVECTOR3& x = localBoundsMax;
        // Corners 0 to 3 lie at min z and 4 to 7 at max z, going round the same way. The edges
        // join the bottom ring, the top ring, then the four verticals.
        D3DXVECTOR3 c[8] = {{n.x, n.y, n.z}, {x.x, n.y, n.z}, {x.x, x.y, n.z}, {n.x, x.y, n.z},
                            {n.x, n.y, x.z}, {x.x, n.y, x.z}, {x.x, x.y, x.z}, {n.x, x.y, x.z}};
        for (D3DXVECTOR3& p : c) D3DXVec3TransformCoord(&p, &p, &worldMatrix);
        const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                  {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
        for (const auto& e : edges) debug->AddLine(c[e[0]], c[e[1]], D3DXCOLOR(1, 1, 1, 1));
    }
}
