// The static-object octree: collection, build and per-frame frustum culling.
#include "Engine/OctreeManager.h"

#include "Engine/CDebugInfo.h"
#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Scene.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <set>

namespace {

// The live managers. An object names its manager through the manager's
// root node, which lives exactly as long as the manager; the pointer is
// compared with the live roots before anything is read through it, so an
// object that outlives its scene's manager never follows a dead pointer.
std::set<COctreeManager*>& LiveManagers()
{
    static std::set<COctreeManager*> managers;
    return managers;
}

// This is installed as GeomObject::s_RemoveFromOctree. Objects point at a root rather than a leaf,
// so matching the root finds the owner. An object whose manager is gone matches nothing, and
// nothing happens.
void RemoveFromOctree(GeomObject* object)
{
    if (!object || !object->octreeNode)
        return;
    for (COctreeManager* manager : LiveManagers())
        if (manager->GetRoot() == object->octreeNode) {
            manager->RemoveStaticObject(object);
            return;
        }
}

// Children are deleted together with their subtrees. Records are only cleared, since staticObjects
// owns them.
void ResetNode(COctreeNode* node)
{
    for (COctreeNode* child : node->children)
        delete child;
    node->children.clear();
    node->records.clear();
    node->visible = 1;
    node->inside = 0;
}

// A record can sit in many nodes, so every node is searched.
void RemoveRecordFromNode(COctreeNode* node, COctreeRecord* record)
{
    node->records.erase(std::remove(node->records.begin(), node->records.end(), record), node->records.end());
    for (COctreeNode* child : node->children)
        RemoveRecordFromNode(child, record);
}

}  // namespace

COctreeNode::~COctreeNode()
{
    for (COctreeNode* child : children)
        delete child;
}

void COctreeNode::ComputeCorners()
{
    // Bit 0 picks x, bit 1 picks y and bit 2 picks z: i = 5 gives (max.x, min.y, max.z).
    for (int i = 0; i < 8; ++i)
        corners[i] = D3DXVECTOR3((i & 1) ? maximum.x : minimum.x, (i & 2) ? maximum.y : minimum.y,
                                 (i & 4) ? maximum.z : minimum.z);
}

// A box with all eight corners on or behind any one plane is out of view. A box that lies outside
// across several planes can pass, so visible means only possibly in view.
void COctreeNode::TestFrustum(const D3DXPLANE* planes)
{
    visible = 1;
    inside = 0;
    int count = 0;
    for (int p = 0; p < 6; ++p) {
        int front = 0;
        for (const D3DXVECTOR3& c : corners)
            if (planes[p].a * c.x + planes[p].b * c.y + planes[p].c * c.z + planes[p].d > 0)
                ++front;
        if (front == 0) {
            visible = 0;
            return;
        }
        count += front;
    }
    // 48 is 6 planes times 8 corners, so a node is inside only when every corner is in front of
    // every plane.
    inside = count == 48 ? 1 : 0;
}

COctreeManager::COctreeManager(Scene* owner) : scene(owner), root(new COctreeNode)
{
    root->manager = this;
    LiveManagers().insert(this);
    // Every manager installs the same hook.
    GeomObject::s_RemoveFromOctree = &RemoveFromOctree;
}

COctreeManager::~COctreeManager()
{
    // Leaving the live set first means the hook no longer finds this manager while Clear resets
    // the objects' flags and node pointers.
    LiveManagers().erase(this);
    Clear();
    delete root;
}

// The record gets no box until RefreshBoxes runs and no node until Rebuild runs. The excluded list
// is not consulted.
void COctreeManager::AddStaticObject(GeomObject* object)
{
    if (!object)
        return;
    COctreeRecord* record = new COctreeRecord;
    record->object = object;
    object->isStatic = true;
    object->octreeNode = root;
    staticObjects.push_back(record);
}

// Every geometry object gets the root as its node, whether indexed or not. Bones of skinned meshes
// are gathered once each and made non-static afterwards, so their world matrices keep updating.
// New records are appended to staticObjects as they are found.
void COctreeManager::CollectStaticObjects()
{
    if (!scene)
        return;
    std::vector<GeomObject*> bones;
    std::set<GeomObject*> seenBones;
    for (auto& entry : scene->objects) {
        Object* candidate = entry.second;
        if (!candidate || !candidate->IsGeometry())
            continue;
        GeomObject* object = static_cast<GeomObject*>(candidate);
        object->octreeNode = root;
        bool skinned = false;
        for (Mesh* mesh : object->meshes)
            if (mesh && mesh->GetBoneCount() > 0) {
                skinned = true;
                for (size_t b = 0; b < mesh->GetBoneCount(); ++b) {
                    GeomObject* bone = scene->GetGeomObject(mesh->GetBone(b).name);
                    if (bone && seenBones.insert(bone).second)
                        bones.push_back(bone);
                }
            }
        const bool excluded = std::find(excludedObjects.begin(), excludedObjects.end(), object) != excludedObjects.end();
        // Billboards turn every frame and skinned meshes deform, so neither has a fixed box.
        if (object->meshes.empty() || object->billboard || skinned || excluded) {
            // Not indexed: the pointer stays so that ClearStatic can ask.
            continue;
        }
        COctreeRecord* record = new COctreeRecord;
        record->object = object;
        object->isStatic = true;
        staticObjects.push_back(record);
    }
    for (GeomObject* bone : bones)
        bone->ClearStatic();
    // A top-level child that did not become static has its whole subtree cleared, since
    // ClearStatic recurses.
    if (scene->root)
        for (Object* child : scene->root->children)
            if (!child->isStatic)
                child->ClearStatic();
}

void COctreeManager::RefreshBoxes()
{
    for (COctreeRecord* record : staticObjects) {
        GeomObject* object = record->object;
        // A meshless record gets a zero box at the origin.
        if (object->meshes.empty()) {
            record->maximum = record->minimum = D3DXVECTOR3(0, 0, 0);
            LogPrint("Error while updating bounding points for static object %s, object doesn't contain meshes.\n",
                     object->GetName().c_str());
            continue;
        }
        object->GetBoundingBoxMax(&record->maximum, false);
        object->GetBoundingBoxMin(&record->minimum, false);
    }
}

// Build gathers the scene's objects first; Rebuild alone keeps the records already held.
void COctreeManager::Build(int kind, int depth)
{
    CollectStaticObjects();
    Rebuild(kind, depth);
}

// Re-measures and re-splits the records already held. The depth is clamped, so -3 becomes 0, which
// gives the root alone, and 25 becomes 10.
void COctreeManager::Rebuild(int kind, int depth)
{
    RefreshBoxes();
    ResetNode(root);
    for (COctreeRecord* record : staticObjects)
        record->object->octreeNode = root;
    // Data never drives the depth beyond what a tree can hold.
    BuildNode(root, staticObjects, kind, nullptr, std::min(std::max(depth, 0), 10));
}

void COctreeManager::BuildNode(COctreeNode* node, const std::vector<COctreeRecord*>& records, int kind,
                               COctreeNode* parent, int depth)
{
    node->manager = this;
    // The root takes every record and the union of their boxes. With no records, its box stays
    // inverted, with a FLT_MAX minimum and a -FLT_MAX maximum.
    if (!parent) {
        node->records = records;
        node->maximum = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
        node->minimum = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
        for (COctreeRecord* r : records) {
            D3DXVec3Maximize(&node->maximum, &node->maximum, &r->maximum);
            D3DXVec3Minimize(&node->minimum, &node->minimum, &r->minimum);
        }
    } else {
        // A child keeps those of the parent's records that lie wholly inside its box. The
        // inclusive tests put a record that touches a shared face in both children, and a record
        // across the split stays only in its ancestors.
        for (COctreeRecord* r : records)
            if (r->maximum.x <= node->maximum.x && r->maximum.y <= node->maximum.y &&
                r->maximum.z <= node->maximum.z && r->minimum.x >= node->minimum.x &&
                r->minimum.y >= node->minimum.y && r->minimum.z >= node->minimum.z)
                node->records.push_back(r);
    }
    node->ComputeCorners();
    // An unknown kind leaves the root as the only node.
    if (depth <= 0 || (kind != KindOctree && kind != KindQuadtree))
        return;
    const int count = kind == KindOctree ? 8 : 4;
    const D3DXVECTOR3 centre = (node->maximum + node->minimum) * 0.5f;
    for (int i = 0; i < count; ++i) {
        COctreeNode* child = new COctreeNode;
        child->manager = this;
        // Bit 0 set picks the upper x half, bit 1 clear the upper y half and bit 2 clear the upper
        // z half; a quadtree child keeps the full z range. For example, i = 0 gives lower x, upper
        // y and upper z.
        if (i & 1) {
            child->minimum.x = centre.x, child->maximum.x = node->maximum.x;
        } else {
            child->minimum.x = node->minimum.x, child->maximum.x = centre.x;
        }
        if (!(i & 2)) {
            child->minimum.y = centre.y, child->maximum.y = node->maximum.y;
        } else {
            child->minimum.y = node->minimum.y, child->maximum.y = centre.y;
        }
        if (kind == KindQuadtree) {
            child->minimum.z = node->minimum.z, child->maximum.z = node->maximum.z;
        } else if (!(i & 4)) {
            child->minimum.z = centre.z, child->maximum.z = node->maximum.z;
        } else {
            child->minimum.z = node->minimum.z, child->maximum.z = centre.z;
        }
        node->children.push_back(child);
        BuildNode(child, node->records, kind, node, depth - 1);
    }
}

// With no current frustum, the flags stay as the last cull left them.
void COctreeManager::Update()
{
    const D3DXPLANE* planes = Camera::GetCurrentFrustum();
    if (planes)
        Cull(planes);
}

void COctreeManager::Cull(const D3DXPLANE* planes)
{
    if (staticObjects.empty() || !enabled || !planes)
        return;
    // Resetting first leaves any record that no visited node decides as not culled.
    ResetCulledFlags();
    CullNode(root, planes);
}

void COctreeManager::CullNode(COctreeNode* node, const D3DXPLANE* planes)
{
    // An empty node has nothing to decide.
    if (node->records.empty())
        return;
    node->TestFrustum(planes);
    // Only partly visible nodes with children recurse. Records of such a node that fit no child
    // are left unset, so they stay drawn.
    if (node->visible && !node->inside && !node->children.empty()) {
        for (COctreeNode* child : node->children)
            CullNode(child, planes);
        return;
    }
    // A record on the face two siblings share is in both. A sibling out of
    // view has its whole box behind one plane, the shared record included,
    // so whichever sibling decides last decides rightly.
    for (COctreeRecord* record : node->records)
        record->object->octreeCulled = !node->visible;
}

void COctreeManager::SetEnabled(bool enable)
{
    // Clearing on disable keeps objects from staying hidden after culling stops.
    if (enabled && !enable)
        ResetCulledFlags();
    enabled = enable ? 1 : 0;
}

unsigned COctreeManager::CountCulled() const
{
    unsigned count = 0;
    for (const COctreeRecord* record : staticObjects)
        if (record->object->octreeCulled)
            ++count;
    return count;
}

void COctreeManager::ResetCulledFlags()
{
    for (COctreeRecord* record : staticObjects)
        record->object->octreeCulled = false;
}

void COctreeManager::SetMeshSwitch(bool on)
{
    for (COctreeRecord* record : staticObjects)
        for (Mesh* mesh : record->object->meshes)
            if (mesh)
                mesh->SetVisibilityTests(on);
}

// Only CollectStaticObjects reads this list, so names must be added before Build.
void COctreeManager::AddExcludedStaticObject(const std::string& name)
{
    GeomObject* object = scene ? scene->GetGeomObject(name) : nullptr;
    if (!object) {
        LogPrint("Error at function COctreeManager::AddExcludedStaticObject no object with name %s\n", name.c_str());
        return;
    }
    excludedObjects.push_back(object);
}

void COctreeManager::RemoveStaticObject(GeomObject* object)
{
    // Removes the first matching record from the list and from every node, then deletes it.
    for (auto it = staticObjects.begin(); it != staticObjects.end(); ++it) {
        if ((*it)->object != object)
            continue;
        COctreeRecord* record = *it;
        staticObjects.erase(it);
        RemoveRecordFromNode(root, record);
        delete record;
        object->octreeCulled = false;
        break;
    }
    // The node pointer is also cleared for collected objects that were never indexed, as long as
    // it points at this root.
    if (object && object->octreeNode == root)
        object->octreeNode = nullptr;
}

void COctreeManager::RemoveStaticObject(Object* object)
{
    // Only geometry objects can be indexed.
    if (object && object->IsGeometry())
        RemoveStaticObject(static_cast<GeomObject*>(object));
}

// Also empties the excluded list; the root survives and is reset.
void COctreeManager::Clear()
{
    for (COctreeRecord* record : staticObjects) {
        record->object->octreeCulled = false;
        if (record->object->octreeNode == root)
            record->object->octreeNode = nullptr;
        delete record;
    }
    staticObjects.clear();
    excludedObjects.clear();
    ResetNode(root);
}

namespace {

// The corners use the same bit order as ComputeCorners.
void AddBox(CDebugInfo* info, const D3DXVECTOR3& minimum, const D3DXVECTOR3& maximum, const D3DXCOLOR& colour)
{
    D3DXVECTOR3 c[8];
    for (int i = 0; i < 8; ++i)
        c[i] = D3DXVECTOR3((i & 1) ? maximum.x : minimum.x, (i & 2) ? maximum.y : minimum.y,
                           (i & 4) ? maximum.z : minimum.z);
    // The twelve edges: corners that differ in one bit.
    for (int i = 0; i < 8; ++i)
        for (int bit = 1; bit < 8; bit <<= 1)
            if (!(i & bit))
                info->AddLine(c[i], c[i | bit], colour);
}

void DrawEmptyLeaves(CDebugInfo* info, const COctreeNode* node)
{
    // Leaves without records are drawn in red.
    if (node->children.empty()) {
        if (node->records.empty())
            AddBox(info, node->minimum, node->maximum, D3DXCOLOR(1, 0, 0, 1));
        return;
    }
    for (const COctreeNode* child : node->children)
        DrawEmptyLeaves(info, child);
}

}  // namespace

void COctreeManager::DrawDebug()
{
    CDebugInfo* info = GetDebugInfo();
    if (!info)
        return;
    // The text goes at fixed coordinates, and the record boxes are drawn in white.
    char text[96];
    snprintf(text, sizeof text, "Total object count: %u", static_cast<unsigned>(staticObjects.size()));
    info->AddText(200, 100, text, D3DXCOLOR(1, 1, 1, 1), false);
    snprintf(text, sizeof text, "Cctree occluded count: %d", static_cast<int>(CountCulled()));
    info->AddText(200, 120, text, D3DXCOLOR(1, 1, 1, 1), false);
    DrawEmptyLeaves(info, root);
    for (const COctreeRecord* record : staticObjects)
        AddBox(info, record->minimum, record->maximum, D3DXCOLOR(1, 1, 1, 1));
}

void COctreeManager::DumpStaticObjects() const
{
    const std::string line(50, '=');
    LogPrint("%s\n", line.c_str());
    LogPrint("= Scene static objects (%d)\n", static_cast<int>(staticObjects.size()));
    int n = 0;
    // The numbering starts at 1.
    for (const COctreeRecord* record : staticObjects)
        LogPrint("(% 4i) Static object: \"%s\"\n", ++n, record->object->GetName().c_str());
    LogPrint("%s\n", line.c_str());
}
