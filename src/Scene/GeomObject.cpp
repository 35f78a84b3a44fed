/*
 * A renderable scene object that owns reference-counted meshes and, optionally, vertex animation.
 * For animation it keeps a software copy of every frame's meshes, and UpdateAnimation blends two
 * neighbouring frames into the first frame's vertex buffers. Loading is limited by a MeshBudget
 * kept per thread, which several objects loaded from one file can share. Each setter stores a
 * value and raises its override flag. Clone copies the object with a suffixed name and suffixed
 * materials, can attach the copy to its parent and the scene, and can clone its subtree. Clone
 * refuses copies that would lie too deep and removes copies the scene rejects. The destructor
 * removes the object from the octree through a hook and releases its meshes.
 */
#include "Engine/GeomObject.h"

#include <algorithm>
#include <deque>

#include "Engine/Camera.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "ScenePack/Scene.pb.h"

// When this hook is null, octree removal is skipped.
void (*GeomObject::s_RemoveFromOctree)(GeomObject* object) = nullptr;

GeomObject::GeomObject(const std::string& objectName) : Object(objectName) {
    ComputeLocalBounds();
}

namespace {
// Points at the innermost budget on this thread. Budgets nest as a stack through m_Outer.
thread_local GeomObject::MeshBudget* t_MeshBudget = nullptr;
}  // namespace

// The constructor pushes this budget and the destructor pops it, so budgets must end in reverse
// order on the thread that made them.
GeomObject::MeshBudget::MeshBudget(size_t meshes) : m_Remaining(meshes), m_Outer(t_MeshBudget) {
    t_MeshBudget = this;
}

GeomObject::MeshBudget::~MeshBudget() {
    t_MeshBudget = m_Outer;
}

GeomObject::GeomObject(const ScenePack::GeomObject& record, Scene* scene) : Object(record.object()) {
    int frames = record.meshframe_size();
    // The meshes of the first frame, bounded per object and by what the
    // file's budget has left; every further frame keeps a copy of each.
    size_t budget = t_MeshBudget ? t_MeshBudget->m_Remaining : kMaxMeshesPerFile;
    const size_t wanted = frames > 0 ? static_cast<size_t>(record.meshframe(0).mesh_size()) : 0;
    // kept is the smallest of the first frame's mesh count, the per-object cap and the budget
    // left. For example, 40 meshes against a budget of 30 keep 30, as long as the per-object cap
    // is at least 30.
    const size_t kept = std::min(wanted, std::min(kMaxMeshesPerObject, budget));
    if (kept < wanted)
        LogPrint("ERROR: object %s has more meshes than can be loaded (%u); only the first %u are kept\n",
                 name.c_str(), static_cast<unsigned>(wanted), static_cast<unsigned>(kept));
    budget -= kept;
    // Frames of nothing animate nothing.
    if (kept == 0 && frames > 1) frames = 1;
    // Each further frame copies kept meshes. Dividing instead of multiplying avoids overflow. For
    // example, kept 4 and a budget of 10 allow 2 more frames, so a 5-frame object is not animated.
    // kept is never 0 here, because frames was already cut to 1.
    if (frames >= 2 && static_cast<size_t>(frames - 1) > budget / kept) {
        LogPrint("ERROR: object %s has more mesh frames than can be loaded; it is not animated\n", name.c_str());
        frames = 1;
    }
    if (frames >= 2) budget -= static_cast<size_t>(frames - 1) * kept;
    if (t_MeshBudget) t_MeshBudget->m_Remaining = budget;
    if (frames >= 2) meshFrames.resize(static_cast<size_t>(frames));
    for (int c = 0; c < frames; ++c) {
        const ScenePack::MeshFrame& frame = record.meshframe(c);
        const int count = std::min(frame.mesh_size(), static_cast<int>(kept));
        float t = frame.time() * 0.001f;
        if (c == 0) {
            for (int m = 0; m < count; ++m) {
                // Meshes are GPU meshes built from the first frame only. The last argument is true
                // only when the object is not animated. The AddRef is matched by Release in the
                // destructor.
                Mesh* mesh = new Mesh(frame.mesh(m), scene, this, static_cast<unsigned>(m), frames == 1);
                mesh->AddRef();
                meshes.push_back(mesh);
            }
        }
        if (frames >= 2) {
            meshKeyTimes.push_back(t);
            MeshFrameData& data = meshFrames[static_cast<size_t>(c)];
            data.time = t;
            for (int m = 0; m < count; ++m)
                data.meshes.push_back(std::make_shared<SoftwareMesh>(frame.mesh(m)));
        }
    }
    // Frames must rise in time and hold the first frame's meshes with as
    // many vertices; otherwise the blend would divide by zero or read past
    // a frame's vertices, so the object keeps its first frame only.
    if (frames >= 2) {
        bool usable = true;
        for (size_t c = 0; c < meshFrames.size() && usable; ++c) {
            // Key times must rise strictly, since equal times would give a zero-length blend.
            if (c > 0 && !(meshKeyTimes[c] > meshKeyTimes[c - 1])) usable = false;
            if (meshFrames[c].meshes.size() < meshes.size()) usable = false;
            for (size_t m = 0; usable && m < meshes.size(); ++m)
                if (meshFrames[c].meshes[m]->GetCount() < meshes[m]->GetFullVertexCount()) usable = false;
        }
        if (!usable) {
            LogPrint("ERROR: Object %s has mesh frames that do not match its first frame; it is not animated\n",
                     name.c_str());
            meshFrames.clear();
            meshKeyTimes.clear();
        }
    }
    ComputeLocalBounds();
}

GeomObject::GeomObject(const GeomObject& source, const std::string& newName, bool deepMeshes)
    : Object(source, newName), CObjectInformation(), RenderQueueObject(), IMeshParent(), IMeshBone() {
    excludedLights = source.excludedLights;
    hasExcludedLights = source.hasExcludedLights;
    meshClock = source.meshClock;
    meshKeyTimes = source.meshKeyTimes;
    meshFrames = source.meshFrames;  // software meshes are shared, counted by shared_ptr
    visible = source.visible;
    ambientColor = source.ambientColor;
    ambientOverride = source.ambientOverride;
    zWriteEnable = source.zWriteEnable;
    depthBias = source.depthBias;
    depthBiasOverride = source.depthBiasOverride;
    srcBlendOverride = source.srcBlendOverride;
    srcBlend = source.srcBlend;
    destBlendOverride = source.destBlendOverride;
    destBlend = source.destBlend;
    fogColorOverride = source.fogColorOverride;
    fogColor = source.fogColor;
    alphaTestOverride = source.alphaTestOverride;
    alphaTestEnable = source.alphaTestEnable;
    alphaBlendOverride = source.alphaBlendOverride;
    alphaBlendEnable = source.alphaBlendEnable;
    fogEnableOverride = source.fogEnableOverride;
    fogEnable = source.fogEnable;
    debugFlags = source.debugFlags;
    occlusionTest = source.occlusionTest;
    localBoundsMin = source.localBoundsMin;
    localBoundsMax = source.localBoundsMax;
    fogDensityOverride = source.fogDensityOverride;
    fogDensity = source.fogDensity;
    // The clone is not in the octree: a static source would otherwise leave
    // a clone that never moves.
    isStatic = false;
    octreeNode = nullptr;
    octreeCulled = false;
    for (size_t i = 0; i < source.meshes.size(); ++i) {
        // Either way each copied mesh is pointed at the clone with its index and gets its own
        // reference.
        Mesh* mesh = deepMeshes ? source.meshes[i]->CloneFrom() : new Mesh(*source.meshes[i]);
        mesh->SetParent(this, static_cast<unsigned>(i));
        mesh->AddRef();
        meshes.push_back(mesh);
    }
}

GeomObject::~GeomObject() {
    if (octreeNode && s_RemoveFromOctree) s_RemoveFromOctree(this);
    for (Mesh* mesh : meshes) mesh->Release();
    meshes.clear();
    ObjectInspector* inspector = PeekObjectInspector();
    // Clears the inspector's selection so it no longer points at a deleted object.
    if (inspector && inspector->selectedObject == this) inspector->selectedObject = nullptr;
}

void GeomObject::ComputeLocalBounds() {
    GetLocalBoundingBoxMin(&localBoundsMin);
    GetLocalBoundingBoxMax(&localBoundsMax);
}

bool GeomObject::IsTransparent() {
    // Only the first mesh's material decides whether the object is transparent.
    if (meshes.empty() || !meshes[0]->GetMaterial()) return false;
    return meshes[0]->GetMaterial()->HasAlphaMap();
}

void GeomObject::ClearStatic() {
    if (octreeNode && s_RemoveFromOctree) s_RemoveFromOctree(this);
    Object::ClearStatic();
}

unsigned GeomObject::GetInfoVertexCount() {
    unsigned total = 0;
    for (Mesh* mesh : meshes) total += mesh->GetFullVertexCount();
    return total;
}

unsigned GeomObject::GetInfoFaceCount() {
    unsigned total = 0;
    for (Mesh* mesh : meshes) total += mesh->GetFaceCount();
    return total;
}

D3DXMATRIX GeomObject::GetMeshBindPose() {
    // The object's first matrix frame is multiplied by each ancestor's, from the child up to the
    // root. For a chain object, A, B this gives object * A * B.
    D3DXMATRIX m = GetFirstMatrixFrame().matrix;
    for (Object* ancestor = parent; ancestor; ancestor = ancestor->parent) {
        D3DXMATRIX a = ancestor->GetFirstMatrixFrame().matrix;
        D3DXMatrixMultiply(&m, &m, &a);
    }
    return m;
}

void GeomObject::StartMeshAnimation(unsigned startMs, unsigned endMs, unsigned offsetMs, float speed,
                                    int loopCount, bool rewindAtEnd) {
    // There must be at least two key times and start must come before end.
    if (meshKeyTimes.size() < 2 || startMs >= endMs) return;
    // Times are in milliseconds and converted to seconds. If start and end become equal as floats,
    // the clock is left as it was.
    if (endMs * 0.001f != startMs * 0.001f) {
        meshClock.loopCount = loopCount;
        meshClock.start = startMs * 0.001f;
        meshClock.length = (endMs - startMs) * 0.001f;
        meshClock.timer.SetSpeed(speed);
        meshClock.rewindAtEnd = rewindAtEnd;
        meshClock.running = true;
        meshClock.timer.SetTime(offsetMs * 0.001f);
    }
    // An animated object cannot stay static, so it leaves the octree.
    if (isStatic) ClearStatic();
    // The meshes get dynamic vertex usage so their buffers can be rewritten each frame.
    for (Mesh* mesh : meshes) mesh->UpdateGeometry(mesh->GetVertexUsage() | D3DUSAGE_DYNAMIC);
}

void GeomObject::UpdateAnimation() {
    if (isStatic || !meshClock.running || meshFrames.size() < 2) return;
    int i;
    float u, now;
    // GetFrame gives the key index i and the blend weight u between key i and key i + 1.
    meshClock.GetFrame(meshKeyTimes, &i, &u, &now);
    if (i < 0 || static_cast<size_t>(i) + 1 >= meshFrames.size()) return;
    const MeshFrameData& fa = meshFrames[static_cast<size_t>(i)];
    const MeshFrameData& fb = meshFrames[static_cast<size_t>(i) + 1];
    for (size_t m = 0; m < meshes.size(); ++m) {
        Mesh* mesh = meshes[m];
        CManagedVertexBufferPtr range = mesh->GetVertexRange();
        if (!range || m >= fa.meshes.size() || m >= fb.meshes.size()) continue;
        BYTE* data = static_cast<BYTE*>(range->GetData(true));
        if (!data) continue;
        UINT stride = mesh->GetStride();
        // The loop is limited to the vertices that the buffer and both frames all hold.
        size_t count = std::min<size_t>(range->GetSize() / stride,
                                        std::min(fa.meshes[m]->GetCount(), fb.meshes[m]->GetCount()));
        const SoftwareMesh::Vertex* a = fa.meshes[m]->GetVertices();
        const SoftwareMesh::Vertex* b = fb.meshes[m]->GetVertices();
        for (size_t v = 0; v < count; ++v) {
            // A linear blend: with u = 0.25, the result is 75% of frame i and 25% of frame i + 1.
            D3DXVECTOR3 p = a[v].position * (1 - u) + b[v].position * u;
            D3DXVECTOR3 n = a[v].normal * (1 - u) + b[v].normal * u;
            std::memcpy(data + v * stride, &p, 12);
            // The position fills the first 12 bytes of each vertex. The normal is written to the
            // next 12 bytes only when the stride leaves room for it.
            if (stride >= 24) std::memcpy(data + v * stride + 12, &n, 12);
        }
    }
}

void GeomObject::SetEnableHardwareSkinning(bool enable) {
    for (Mesh* mesh : meshes) mesh->SetEnableHardwareSkinning(enable);
}

void GeomObject::SetVisible(bool value, bool recursive) {
    visible = value;
    if (!recursive) return;
    // The walk goes only through direct GeomObject children, so a child of another type stops it
    // on that branch.
    for (Object* child : children)
        if (child->GetType() == 0) static_cast<GeomObject*>(child)->SetVisible(value, true);
}

void GeomObject::EnableAmbient(bool enable, bool recursive) {
    ambientOverride = enable;
    if (!recursive) return;
    std::deque<Object*> queue(children.begin(), children.end());
    // Bounded by the number of nodes: a node reached twice (a malformed
    // hierarchy) is not walked again.
    std::set<Object*> seen;
    while (!queue.empty()) {
        Object* node = queue.front();
        queue.pop_front();
        if (!seen.insert(node).second) continue;
        // Unlike SetVisible, this reaches geometry below nodes of any type.
        if (node->GetType() == 0) static_cast<GeomObject*>(node)->ambientOverride = enable;
        queue.insert(queue.end(), node->children.begin(), node->children.end());
    }
}

void GeomObject::SetAmbient(D3DCOLOR color) {
    // None of these setters ever clears an override flag.
    ambientColor = color;
    ambientOverride = true;
}

void GeomObject::SetSrcBlend(DWORD blend) {
    srcBlend = blend;
    srcBlendOverride = true;
}

void GeomObject::SetFogColor(D3DCOLOR color) {
    fogColor = color;
    fogColorOverride = true;
}

void GeomObject::SetAlphaBlendEnable(bool enable) {
    alphaBlendEnable = enable;
    alphaBlendOverride = true;
}

void GeomObject::SetFogEnable(bool enable) {
    fogEnable = enable;
    fogEnableOverride = true;
}

void GeomObject::SetFogDensity(float density) {
    fogDensity = density;
    fogDensityOverride = true;
}

void GeomObject::SetDestBlendOne() {
    destBlend = D3DBLEND_ONE;
    destBlendOverride = true;
}

void GeomObject::DisableAlphaTest() {
    alphaTestEnable = 0;
    alphaTestOverride = true;
}

void GeomObject::SetDepthBias() {
    // The depth bias is a fixed 0.0001.
    depthBias = 0.0001f;
    depthBiasOverride = true;
}

void GeomObject::AddExcludedLight(Light* light) {
    excludedLights.push_back(light);
    hasExcludedLights = true;
}

// ------------------------------------------------------------------ cloning

namespace {

// A copy hung under target would lie deeper than any walk of the hierarchy
// may recurse (see Object::kMaxDepth): it is not made.
bool IsTooDeepFor(const Object* target, const std::string& name) {
    // A null target is never too deep. Otherwise the copy's depth, the target's depth plus one,
    // must not go past kMaxDepth.
    if (!target || target->GetDepth() + 1 <= Object::kMaxDepth) return false;
    LogPrint("ERROR: object %s cannot be cloned more than %d levels deep\n", name.c_str(), Object::kMaxDepth);
    return true;
}

}  // namespace

GeomObject* GeomObject::Clone(const std::string& suffix, Scene* scene, GeomObject* newParent, bool deepMeshes,
                              bool attach, bool recursive) {
    // Depth is checked only when attaching, against newParent or, without one, this object's own
    // parent.
    if (attach && IsTooDeepFor(newParent ? static_cast<Object*>(newParent) : parent, name)) return nullptr;
    GeomObject* clone = new GeomObject(*this, name + suffix, deepMeshes);
    for (Mesh* mesh : clone->meshes) {
        Material* material = mesh->GetMaterial();
        // Without a scene the clone keeps the source's materials.
        if (!material || !scene) continue;
        // Materials are copied once per suffix: the first clone makes "name + suffix" and later
        // clones with the same suffix reuse it.
        std::string materialName = material->GetName() + suffix;
        Material* copy = scene->GetMaterial(materialName);
        if (!copy) copy = scene->AddMaterial(new Material(*material, materialName));
        mesh->SetMaterial(copy);
    }
    if (attach) {
        Object* target = newParent ? static_cast<Object*>(newParent) : parent;
        if (target) target->AddChild(clone);
    }
    // A clone the scene refuses (its name is taken) is deleted, not left
    // linked in the hierarchy; its subtree is then not cloned either.
    if (attach && scene && !scene->AddObject(clone)) {
        if (clone->parent) clone->parent->RemoveChild(clone);
        delete clone;
        return nullptr;
    }
    if (recursive) {
        // The walk runs over a copy of the list, so a child added to this object during the walk
        // is not cloned.
        std::vector<Object*> sourceChildren = children;
        for (Object* child : sourceChildren) CloneSubtree(child, suffix, scene, clone, deepMeshes, attach);
    }
    return clone;
}

Object* GeomObject::CloneSubtree(Object* node, const std::string& suffix, Scene* scene, Object* newParent,
                                 bool deepMeshes, bool attach) {
    // A GeomObject is cloned by Clone. When newParent is not a GeomObject, Clone hangs the copy
    // under the source's own parent, and the caller below then adds it under the copy.
    if (node->GetType() == 0) {
        GeomObject* geom = static_cast<GeomObject*>(node);
        return geom->Clone(suffix, scene, newParent && newParent->GetType() == 0 ? static_cast<GeomObject*>(newParent)
                                                                                 : nullptr,
                           deepMeshes, attach, true);
    }
    // Cameras and plain nodes are copied with their subtree, so a villager's
    // hand or dummy node comes along with the geometry below it; lights are
    // copied by the scene, which knows them.
    if (IsTooDeepFor(attach && newParent ? newParent : node->parent, node->name)) return nullptr;
    Object* copy = nullptr;
    // Type 2 is copied as a Camera and type 3 as a plain Object. Other types are copied only
    // through the scene's CopyLight, and only when a scene is given.
    if (node->GetType() == 2) {
        copy = new Camera(*static_cast<Camera*>(node));
        copy->name = node->name + suffix;
    } else if (node->GetType() == 3) {
        copy = new Object(*node);
        copy->name = node->name + suffix;
    } else if (scene) {
        copy = scene->CopyLight(node, node->name + suffix);
    }
    if (!copy) {
        LogPrint("ERROR: object %s cannot be cloned\n", node->name.c_str());
        return nullptr;
    }
    // The copy drops the children, modifiers, parent and static flag it took from the source, so
    // it starts bare before being attached.
    copy->children.clear();
    copy->hasChildren = false;
    copy->modifiers.clear();
    copy->parent = nullptr;
    copy->isStatic = false;
    // Without attach, or without newParent, the copy goes beside its source.
    Object* target = attach && newParent ? newParent : node->parent;
    if (target) target->AddChild(copy);
    if (attach && scene && !scene->AddObject(copy)) {
        if (copy->parent) copy->parent->RemoveChild(copy);
        delete copy;
        return nullptr;
    }
    std::vector<Object*> nodeChildren = node->children;
    for (Object* child : nodeChildren) {
        Object* childCopy = CloneSubtree(child, suffix, scene, copy, deepMeshes, attach);
        // Below a copied node the copies always hang under the copy.
        if (childCopy && childCopy->parent != copy) copy->AddChild(childCopy);
    }
    return copy;
}
