/*
 * Builds and searches a grid navigation net. Node slots sit in rows of columns and own their nodes
 * through unique pointers; BuildLinks joins each node to its present neighbours, and a flat node
 * list is gathered again lazily after any AddNode or RemoveNode. FindPath floods breadth-first
 * waves from the start, stamping each reached node's own wave field, then walks back from the goal
 * through neighbours one wave lower along the shortest stored link, and can thin the result. World
 * positions reach slots through CellOf. Named node collections keep non-owning node pointers,
 * which RemoveNode and Clear keep in step with the nodes.
 */
#include "RegularNet.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "Engine/CDebugInfo.h"
#include "Engine/Log.h"

namespace {

// Full 3D distance: heights count, so link lengths and the nearest-node scan weigh z as well as x
// and y.
float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    D3DXVECTOR3 d = a - b;
    return D3DXVec3Length(&d);
}

// Truncation toward zero of a grid coordinate that may be far outside any
// grid (or not a number): such values become a slot index no grid has, so
// that the caller's range checks refuse them instead of converting an
// out-of-range float to int.
int TruncateIndex(float value) {
    // The negated range test also catches NaN, which fails both comparisons and, not being greater
    // than zero, becomes -1000000000; 3.0e10 becomes 1000000000.
    if (!(value > -1.0e9f && value < 1.0e9f)) return value > 0 ? 1000000000 : -1000000000;
    return static_cast<int>(value);
}

}  // namespace

// The link length is measured once, here, from this node to the target; FindPath's walk back
// compares these stored lengths rather than measuring again.
void NetNode::AddLink(NetNode* target) {
    NetLink link;
    link.target = target;
    link.distance = Distance(GetPosition(), target->GetPosition());
    links.push_back(link);
}

// An index past the end gives a default link with distance 0 and a null target, so callers must
// test the target before using it.
NetLink NetNode::GetLink(size_t index) const {
    return index < links.size() ? links[index] : NetLink();
}

NodeCollection::NodeCollection(const std::string& name, RegularNet* owner) : m_Owner(owner), m_Name(name) {}

void NodeCollection::AddNode(NetNode* node) { m_Nodes.push_back(node); }

// Erase-remove drops every copy of the node, as a collection may list the same node more than
// once.
void NodeCollection::Forget(NetNode* node) { m_Nodes.erase(std::remove(m_Nodes.begin(), m_Nodes.end(), node), m_Nodes.end()); }

// The radius test is inclusive, and nodes already listed are appended again. With a net of 2000
// nodes the cap is max(4096, 8000) = 8000 entries; past it, matching nodes are skipped silently.
void NodeCollection::AddNodesByPosition(const D3DXVECTOR3& centre, float radius) {
    // Scripts may add the same nodes again and again; a collection never
    // holds more than a few times the net.
    const size_t cap = std::max<size_t>(4096, m_Owner->GetNodeList().size() * 4);
    for (NetNode* node : m_Owner->GetNodeList())
        if (m_Nodes.size() < cap && Distance(node->GetPosition(), centre) <= radius) m_Nodes.push_back(node);
}

// The box is ignored: the call only logs and leaves the collection unchanged.
void NodeCollection::AddNodes(GeomObject*) {
    LogPrint("NodeCollection::AddNodes(GeomObject* _pAreaBoundingBox) not implemented. \n");
}

NetNode* NodeCollection::GetRandomNode() const {
    // An empty collection gives null rather than taking a modulo by zero below.
    if (m_Nodes.empty()) return nullptr;
    return m_Nodes[static_cast<size_t>(rand()) % m_Nodes.size()];
}

// The height range starts inverted so that the first AddNode sets both bounds to its height.
RegularNet::RegularNet() : m_LowestZ(FLT_MAX), m_HighestZ(-FLT_MAX) {}

RegularNet::~RegularNet() = default;

void RegularNet::Clear() {
    // The flat list and both search frontiers hold raw node pointers, so they are emptied together
    // with the rows that own the nodes.
    m_Rows.clear();
    m_AllNodes.clear();
    m_NodeListBuilt = false;
    m_Frontier.clear();
    m_NextFrontier.clear();
    // Collections hold node pointers: they cannot outlive the nodes.
    m_Collections.clear();
    m_LowestZ = FLT_MAX;
    m_HighestZ = -FLT_MAX;
}

// Columns and rows count node slots, so there is one cell fewer each way: extentX 100 with 11
// columns gives 10 cells of 10 units.
void RegularNet::Init(float originX, float originY, float extentX, float extentY, int columns, int rows) {
    Clear();
    m_OriginX = originX;
    m_OriginY = originY;
    m_ExtentX = extentX;
    m_ExtentY = extentY;
    m_CellsX = columns - 1;
    m_CellsY = rows - 1;
    // A grid without cells has no cell size rather than an infinite one.
    m_CellSizeX = m_CellsX > 0 ? extentX / m_CellsX : 0.0f;
    m_CellSizeY = m_CellsY > 0 ? extentY / m_CellsY : 0.0f;
    // The counts and sizes above are stored even here, but m_Rows stays empty, and InGrid refuses
    // every slot of an empty grid.
    if (columns < 2 || rows < 2) return;
    m_Rows.resize(static_cast<size_t>(rows));
    for (auto& row : m_Rows) row.resize(static_cast<size_t>(columns));
}

// x is the origin plus the column times the cell width, and y the origin plus the row times the
// cell height; only z comes from the caller. No links are made here, so BuildLinks must run after
// the nodes are placed. The node list is marked stale so that the next GetNodeList gathers it
// again.
void RegularNet::AddNode(float z, int row, int column) {
    if (!InGrid(row, column)) return;
    auto node = std::make_unique<NetNode>();
    node->x = m_OriginX + column * m_CellSizeX;
    node->y = m_OriginY + row * m_CellSizeY;
    node->z = z;
    // A node has at most eight neighbours to link, so this reserves its whole link list up front.
    node->links.reserve(8);
    m_Rows[row][column] = std::move(node);
    m_LowestZ = std::min(m_LowestZ, z);
    m_HighestZ = std::max(m_HighestZ, z);
    m_NodeListBuilt = false;
}

void RegularNet::RemoveNode(int row, int column) {
    if (!InGrid(row, column) || !m_Rows[row][column]) return;
    NetNode* gone = m_Rows[row][column].get();
    // Links only join neighbouring slots: those must not keep the freed node.
    for (int r = row - 1; r <= row + 1; ++r)
        for (int c = column - 1; c <= column + 1; ++c)
            if (NetNode* node = GetNode(r, c))
                node->links.erase(std::remove_if(node->links.begin(), node->links.end(),
                                                 [gone](const NetLink& l) { return l.target == gone; }),
                                  node->links.end());
    // Node collections may hold it too.
    for (auto& collection : m_Collections) collection->Forget(gone);
    m_Rows[row][column].reset();
    m_NodeListBuilt = false;
    // The flat list still holds the freed pointer until it is gathered again, so it is emptied now
    // as well as marked stale.
    m_AllNodes.clear();
}

NetNode* RegularNet::GetNode(int row, int column) const {
    return InGrid(row, column) ? m_Rows[row][column].get() : nullptr;
}

// The row uses a multiplied reciprocal and the column a division; both truncate toward zero. With
// origin 0 and cells of 10, x = 25 gives column 2 and x = -5 gives column 0, not -1. A zero cell
// size gives index 0.
void RegularNet::CellOf(float x, float y, int* row, int* column) const {
    *row = m_CellSizeY != 0.0f ? TruncateIndex((y - m_OriginY) * (1.0f / m_CellSizeY)) : 0;
    *column = m_CellSizeX != 0.0f ? TruncateIndex((x - m_OriginX) / m_CellSizeX) : 0;
}

// Every node's links are cleared and rebuilt in the fixed order up, right, down, left, then the
// four diagonals, so a second call replaces links rather than duplicating them. GetNode returns
// null past the grid's edge, which leaves border nodes with fewer links.
void RegularNet::BuildLinks() {
    for (int r = 0; r <= m_CellsY && !m_Rows.empty(); ++r)
        for (int c = 0; c <= m_CellsX; ++c) {
            NetNode* node = GetNode(r, c);
            if (!node) continue;
            node->links.clear();
            NetNode* up = GetNode(r - 1, c);
            NetNode* right = GetNode(r, c + 1);
            NetNode* down = GetNode(r + 1, c);
            NetNode* left = GetNode(r, c - 1);
            if (up) node->AddLink(up);
            if (right) node->AddLink(right);
            if (down) node->AddLink(down);
            if (left) node->AddLink(left);
            // Diagonals never cut the corner of a missing node.
            NetNode* diagonal;
            if (up && left && (diagonal = GetNode(r - 1, c - 1))) node->AddLink(diagonal);
            if (up && right && (diagonal = GetNode(r - 1, c + 1))) node->AddLink(diagonal);
            if (down && left && (diagonal = GetNode(r + 1, c - 1))) node->AddLink(diagonal);
            if (down && right && (diagonal = GetNode(r + 1, c + 1))) node->AddLink(diagonal);
        }
}

// Nodes are gathered row by row, column by column. The returned reference stays valid, but its
// contents change whenever the list is gathered again after an add or a remove.
const NodeList& RegularNet::GetNodeList() {
    if (!m_NodeListBuilt) {
        m_AllNodes.clear();
        for (auto& row : m_Rows)
            for (auto& node : row)
                if (node) m_AllNodes.push_back(node.get());
        m_NodeListBuilt = true;
    }
    return m_AllNodes;
}

NetNode* RegularNet::GetNodeByIndex(size_t index) {
    const NodeList& nodes = GetNodeList();
    return index < nodes.size() ? nodes[index] : nullptr;
}

bool RegularNet::IsCloser(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float distance) {
    return Distance(a, b) < distance;
}

void RegularNet::ResetWaves() {
    // FindPath relies on this: a node still holding a wave from an earlier search would be taken
    // as already reached.
    for (NetNode* node : GetNodeList()) node->wave = NetNode::kUnreached;
}

NetNode* RegularNet::GetRandomNode() {
    const NodeList& nodes = GetNodeList();
    if (nodes.empty()) return nullptr;
    return nodes[static_cast<size_t>(rand()) % nodes.size()];
}

// Candidates come from the box of slots within maxDistance of the centre's slot. Distance is
// measured between slot indices scaled by cell size, so it runs from the slot's corner rather than
// from the exact centre, and it ignores z. With cells of 10, maxDistance 25 and the centre in
// column 5, columns 2 to 7 are scanned, and column 2 (30 away) is then refused by the ring test.
NetNode* RegularNet::GetRandomNodeInRing(float minDistance, float maxDistance, const D3DXVECTOR3& centre) {
    if (m_Rows.empty() || m_CellSizeX <= 0.0f || m_CellSizeY <= 0.0f) return nullptr;
    int cy, cx;
    CellOf(centre.x, centre.y, &cy, &cx);
    float mx = maxDistance / m_CellSizeX, my = maxDistance / m_CellSizeY;
    int c0 = std::max(0, TruncateIndex(cx - mx)), c1 = std::min(TruncateIndex(cx + mx), m_CellsX);
    int r0 = std::max(0, TruncateIndex(cy - my)), r1 = std::min(TruncateIndex(cy + my), m_CellsY);
    NodeList candidates;
    for (int c = c0; c <= c1; ++c)
        for (int r = r0; r <= r1; ++r) {
            NetNode* node = GetNode(r, c);
            if (!node) continue;
            float dy = static_cast<float>(r - cy) * m_CellSizeY, dx = static_cast<float>(c - cx) * m_CellSizeX;
            float d = std::sqrt(dy * dy + dx * dx);
            if (minDistance <= d && d <= maxDistance) candidates.push_back(node);
        }
    if (candidates.empty()) return nullptr;
    return candidates[static_cast<size_t>(rand()) % candidates.size()];
}

// The output list is appended to, not cleared: `first` marks where this path begins, and only that
// tail is reversed and thinned. A null node, or a start equal to the goal, returns false and adds
// nothing.
bool RegularNet::FindPath(NetNode* start, NetNode* goal, NodeList& out, bool thin) {
    if (!start || !goal || start == goal) return false;
    m_GoalReached = false;
    ResetWaves();
    m_Frontier.clear();
    m_NextFrontier.clear();
    m_Frontier.push_back(start);
    // The start is stamped -1 so that no link can reach it again, and its neighbours get wave 1.
    // The walk back recognises the start by identity, not by its wave.
    start->wave = NetNode::kStart;
    for (int wave = 1; !m_Frontier.empty() && !m_GoalReached; ++wave) {
        for (NetNode* node : m_Frontier) {
            for (const NetLink& link : node->links) {
                if (link.target->wave != NetNode::kUnreached) continue;
                link.target->wave = wave;
                m_NextFrontier.push_back(link.target);
                // The search stops the moment the goal is stamped and leaves the rest of the
                // frontier unexpanded.
                if (link.target == goal) {
                    m_GoalReached = true;
                    break;
                }
            }
            if (m_GoalReached) break;
        }
        m_Frontier.swap(m_NextFrontier);
        m_NextFrontier.clear();
    }
    m_Frontier.clear();
    m_NextFrontier.clear();
    if (!m_GoalReached) return false;

    // Walk back from the goal, one wave at a time, along the shortest link.
    size_t first = out.size();
    out.push_back(goal);
    NetNode* current = goal;
    // Each step lowers the wave by one, so the walk ends within the goal's
    // wave count; the bound only guards against a corrupted net.
    for (int steps = goal->wave; steps > 0; --steps) {
        NetNode* best = nullptr;
        float bestDistance = FLT_MAX;
        bool atStart = false;
        // In a full grid with cells of 10, a goal three rows up gets wave 3. The walk picks a wave
        // 2 neighbour, preferring a straight link of 10 over a diagonal of about 14.1, then a wave
        // 1 node, whose link to the start ends the walk. The result is start, two nodes, goal.
        for (const NetLink& link : current->links) {
            if (link.target == start) {
                atStart = true;
                break;
            }
            if (link.target->wave == current->wave - 1 && link.distance < bestDistance) {
                best = link.target;
                bestDistance = link.distance;
            }
        }
        if (atStart || !best) break;
        out.push_back(best);
        current = best;
    }
    out.push_back(start);
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());

    // Thinning works on a copy of the tail and then replaces the tail, so nodes the caller already
    // had in out are kept.
    if (thin && out.size() - first >= 3) {
        NodeList path(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
        ThinPath(path);
        out.resize(first);
        out.insert(out.end(), path.begin(), path.end());
    }
    return true;
}

// Drops each middle node whose following node lies within reach of the last kept node; the first
// and last nodes are never removed. With cells of 10 by 10 the reach is 30, so two straight steps
// (20) or two diagonal steps (about 28.3) collapse to one, but three straight steps (30) do not.
// Only distances are compared; the cells in between are not tested.
void RegularNet::ThinPath(NodeList& path) const {
    if (path.size() < 3) return;
    const float reach = (m_CellSizeX + m_CellSizeY) * 1.5f;
    NetNode* anchor = path[0];
    size_t current = 1;
    while (current + 1 < path.size()) {
        if (Distance(anchor->GetPosition(), path[current + 1]->GetPosition()) < reach) {
            path.erase(path.begin() + static_cast<std::ptrdiff_t>(current));
        } else {
            anchor = path[current];
            ++current;
        }
    }
}

// Compares each point's two neighbours on the list as it stands. After an erase, i still advances,
// so the point that moved into slot i is skipped in this pass; the return tells whether anything
// was removed. With cells of 10 by 10 and factor 2, the reach is 20.
bool RegularNet::ThinPathBy(std::vector<D3DXVECTOR3>& path, int factor) const {
    const float reach = (m_CellSizeX + m_CellSizeY) * static_cast<float>(factor) * 0.5f;
    bool removed = false;
    for (size_t i = 1; i + 1 < path.size(); ++i)
        if (Distance(path[i - 1], path[i + 1]) < reach) {
            path.erase(path.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
    return removed;
}

bool RegularNet::FindPathFromPosition(const D3DXVECTOR3& position, NetNode* goal, NodeList& out, bool thin) {
    NetNode* start = FindStartNode(position, goal);
    if (!start) return false;
    // When the start node found is the goal itself, the result is a one-node path rather than the
    // failure FindPath reports for a start equal to the goal.
    if (start == goal) {
        out.push_back(goal);
        return true;
    }
    return FindPath(start, goal, out, thin);
}

// Among the four corners of the position's cell, picks the one whose direction from the position
// lies closest to the direction of the goal. Only cosines of at least zero count, and a later
// corner wins a tie. A position exactly on the goal gives null, and a corner exactly on the
// position is taken at once. When every corner is missing or lies behind the position, the nearest
// node is used instead.
NetNode* RegularNet::FindStartNode(const D3DXVECTOR3& position, NetNode* goal) {
    if (!goal) return nullptr;
    int r, c;
    CellOf(position.x, position.y, &r, &c);
    D3DXVECTOR3 g = goal->GetPosition() - position;
    if (g == D3DXVECTOR3(0, 0, 0)) return nullptr;
    const float gLength = D3DXVec3Length(&g);
    NetNode* corners[4] = {GetNode(r, c), GetNode(r, c + 1), GetNode(r + 1, c + 1), GetNode(r + 1, c)};
    NetNode* best = nullptr;
    float bestCosine = 0.0f;
    for (int i = 0; i < 4; ++i) {
        NetNode* corner = corners[i];
        if (!corner) continue;
        D3DXVECTOR3 v = corner->GetPosition() - position;
        if (v == D3DXVECTOR3(0, 0, 0)) return corner;
        float cosine = D3DXVec3Dot(&v, &g) / (D3DXVec3Length(&v) * gLength);
        if (cosine < bestCosine) continue;
        if (i == 3) return corner;  // D wins at once when it aligns at least as well
        best = corner;
        bestCosine = cosine;
    }
    return best ? best : FindNearestNode(position);
}

// Far outside the grid, once the squared slot distance reaches the node count (for 100 nodes, 10
// slots out), every node is compared by 3D distance. Otherwise rings of slots around the
// position's slot are searched outward, and the first node met is returned. That node is nearest
// by ring, not always nearest in space.
NetNode* RegularNet::FindNearestNode(const D3DXVECTOR3& position) {
    if (m_Rows.empty()) return nullptr;
    int r, c;
    CellOf(position.x, position.y, &r, &c);
    long long outside = 0;
    if (r < 0 || r > m_CellsY || c < 0 || c > m_CellsX) {
        long long d = r < 0 ? -static_cast<long long>(r) : std::max(0LL, static_cast<long long>(r) - m_CellsY);
        long long e = c < 0 ? -static_cast<long long>(c) : std::max(0LL, static_cast<long long>(c) - m_CellsX);
        outside = std::max(d, e);
        if (outside * outside >= static_cast<long long>(GetNodeList().size())) {
            NetNode* best = nullptr;
            float bestDistance = FLT_MAX;
            for (NetNode* node : GetNodeList()) {
                float distance = Distance(node->GetPosition(), position);
                if (!best || distance < bestDistance) {
                    best = node;
                    bestDistance = distance;
                }
            }
            return best;
        }
    }
    if (NetNode* own = GetNode(r, c)) return own;
    // Rings around the slot; from a slot outside the grid they reach
    // further, so that every slot of the grid is met.
    const long long lastRing = std::max(m_CellsX, m_CellsY) + outside;
    for (long long k = 0; k <= lastRing; ++k) {
        // Ring k is the square border k + 1 slots away: the top and bottom rows first, column by
        // column, then the side columns between them.
        const long long r0 = r - k - 1, r1 = r + k + 1, c0 = c - k - 1, c1 = c + k + 1;
        for (long long col = c0; col <= c1; ++col) {
            if (NetNode* n = GetNode(static_cast<int>(r0), static_cast<int>(col))) return n;
            if (NetNode* n = GetNode(static_cast<int>(r1), static_cast<int>(col))) return n;
        }
        for (long long row = r0 + 1; row < r1; ++row) {
            if (NetNode* n = GetNode(static_cast<int>(row), static_cast<int>(c0))) return n;
            if (NetNode* n = GetNode(static_cast<int>(row), static_cast<int>(c1))) return n;
        }
    }
    return nullptr;
}

bool RegularNet::IsInWalkableCell(const D3DXVECTOR3& position) const {
    int r, c;
    CellOf(position.x, position.y, &r, &c);
    // A cell counts as walkable only when all four of its corner slots hold nodes; z plays no
    // part.
    return GetNode(r, c) && GetNode(r, c + 1) && GetNode(r + 1, c + 1) && GetNode(r + 1, c);
}

// Samples `steps` points from just past `from` up to `to` itself, in x and y only; steps 4 tests
// the fractions 0.25, 0.5, 0.75 and 1. Zero or negative steps test nothing and report walkable.
bool RegularNet::IsStraightWalkable(const D3DXVECTOR3& from, const D3DXVECTOR3& to, int steps) const {
    if (steps < 1) return true;
    for (int i = 1; i <= steps; ++i) {
        float f = static_cast<float>(i) / static_cast<float>(steps);
        D3DXVECTOR3 p(from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f, 0.0f);
        if (!IsInWalkableCell(p)) return false;
    }
    return true;
}

// Searches from the first listed node to each other node in turn and stops at the first one that
// cannot be reached; a net of one node passes.
bool RegularNet::AllNodeReachable() {
    const NodeList nodes = GetNodeList();
    if (nodes.empty()) {
        LogPrint("Error at RegularNet::AllNodeReachable nodes list is empty.\n");
        return false;
    }
    NodeList path;
    for (size_t i = 1; i < nodes.size(); ++i) {
        path.clear();
        if (!FindPath(nodes[0], nodes[i], path, false)) {
            LogPrint("Warning not all nodes are reachable.\n");
            return false;
        }
    }
    return true;
}

// Each link is drawn from its own node, so a pair linked both ways gets two lines. Without debug
// info nothing is drawn.
void RegularNet::DrawLinks() const {
    CDebugInfo* debug = GetDebugInfo();
    if (!debug) return;
    for (const auto& row : m_Rows)
        for (const auto& node : row)
            if (node)
                for (const NetLink& link : node->links)
                    debug->AddLine(node->GetPosition(), link.target->GetPosition(), D3DXCOLOR(1, 1, 1, 1));
}

// Existing names are not checked: a second collection with the same name is created, and
// FindNodeCollection, which returns the first match, never finds it.
NodeCollection* RegularNet::CreateNodeCollection(const std::string& name) {
    m_Collections.push_back(std::make_unique<NodeCollection>(name, this));
    return m_Collections.back().get();
}

NodeCollection* RegularNet::FindNodeCollection(const std::string& name) {
    for (auto& collection : m_Collections)
        if (collection->GetName() == name) return collection.get();
    return nullptr;
}

// Find-or-create for the script-facing adders. The three add calls create a collection on first
// use, while GetRandomNodeFromCollection only looks one up.
NodeCollection* RegularNet::CollectionFor(const std::string& name) {
    NodeCollection* found = FindNodeCollection(name);
    if (found) return found;
    // New names come from scripts: past this many none is made.
    if (m_Collections.size() >= 256) {
        LogPrint("Error: failed to add node collection %s, there are 256 collections already.\n", name.c_str());
        return nullptr;
    }
    return CreateNodeCollection(name);
}

void RegularNet::AddNodeToCollection(const std::string& name, NetNode* node) {
    if (NodeCollection* collection = CollectionFor(name)) collection->AddNode(node);
}

void RegularNet::AddNodesToCollectionByPosition(const std::string& name, const D3DXVECTOR3& centre, float radius) {
    if (NodeCollection* collection = CollectionFor(name)) collection->AddNodesByPosition(centre, radius);
}

void RegularNet::AddNodesToCollectionByBoundingBox(const std::string& name, GeomObject* object) {
    if (NodeCollection* collection = CollectionFor(name)) collection->AddNodes(object);
}

NetNode* RegularNet::GetRandomNodeFromCollection(const std::string& name) {
    NodeCollection* collection = FindNodeCollection(name);
    return collection ? collection->GetRandomNode() : nullptr;
}

// Every NodeCollection pointer handed out earlier is invalid afterwards.
void RegularNet::DeleteNodeCollections() { m_Collections.clear(); }
