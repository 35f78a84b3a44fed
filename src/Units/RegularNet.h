// The navigation graph of a walk surface: a regular grid of node slots, each
// holding a node where ground was found, every node linked to its existing
// neighbours in eight directions. Searches are breadth-first waves that count
// steps, then walk back from the goal along the shortest links.
#pragma once

#include <d3dx9.h>

#include <memory>
#include <string>
#include <vector>

class GeomObject;
class RegularNet;
struct NetNode;

struct NetLink {
    float distance = 0.0f;
    NetNode* target = nullptr;
};

struct NetNode {
    static const int kUnreached = 2147483647;
    static const int kStart = -1;

    float x = 0.0f, y = 0.0f, z = 0.0f;
    int wave = kUnreached;
    std::vector<NetLink> links;

    D3DXVECTOR3 GetPosition() const { return D3DXVECTOR3(x, y, z); }
    void AddLink(NetNode* target);
    size_t GetLinkCount() const { return links.size(); }
    // A zero link outside the range.
    NetLink GetLink(size_t index) const;
};

typedef std::vector<NetNode*> NodeList;

// A named set of nodes that the unit script fills by position and draws
// random targets from. Nodes are not owned; duplicates are allowed.
class NodeCollection {
public:
    NodeCollection(const std::string& name, RegularNet* owner);
    const std::string& GetName() const { return m_Name; }
    void AddNode(NetNode* node);
    void AddNodesByPosition(const D3DXVECTOR3& centre, float radius);
    void AddNodes(GeomObject* areaBoundingBox);
    NetNode* GetRandomNode() const;
    // Drops every entry of a node that the net frees.
    void Forget(NetNode* node);
    const NodeList& GetNodes() const { return m_Nodes; }

private:
    RegularNet* m_Owner;
    std::string m_Name;
    NodeList m_Nodes;
};

class RegularNet {
public:
    RegularNet();
    ~RegularNet();
    RegularNet(const RegularNet&) = delete;
    RegularNet& operator=(const RegularNet&) = delete;

    // Drops every node and collection and lays out an empty grid of
    // columns x rows slots; fewer than two of either gives no slots.
    void Init(float originX, float originY, float extentX, float extentY, int columns, int rows);
    void AddNode(float z, int row, int column);
    void RemoveNode(int row, int column);
    NetNode* GetNode(int row, int column) const;
    void BuildLinks();

    NetNode* GetRandomNode();
    NetNode* GetRandomNodeInRing(float minDistance, float maxDistance, const D3DXVECTOR3& centre);
    bool FindPath(NetNode* start, NetNode* goal, NodeList& out, bool thin);
    bool FindPathFromPosition(const D3DXVECTOR3& position, NetNode* goal, NodeList& out, bool thin);
    NetNode* FindStartNode(const D3DXVECTOR3& position, NetNode* goal);
    NetNode* FindNearestNode(const D3DXVECTOR3& position);
    bool IsInWalkableCell(const D3DXVECTOR3& position) const;
    bool IsStraightWalkable(const D3DXVECTOR3& from, const D3DXVECTOR3& to, int steps) const;
    void ThinPath(NodeList& path) const;
    bool ThinPathBy(std::vector<D3DXVECTOR3>& path, int factor) const;
    bool AllNodeReachable();
    void DrawLinks() const;
    void ResetWaves();

    // The row and column of the cell holding (x, y), truncated toward zero.
    // Positions too far away for an int land on a value far outside the grid.
    void CellOf(float x, float y, int* row, int* column) const;

    // Accessors.
    float GetOriginX() const { return m_OriginX; }
    float GetOriginY() const { return m_OriginY; }
    float GetMaxX() const { return m_OriginX + m_ExtentX; }
    float GetMaxY() const { return m_OriginY + m_ExtentY; }
    float GetExtentX() const { return m_ExtentX; }
    float GetExtentY() const { return m_ExtentY; }
    float GetCellSizeX() const { return m_CellSizeX; }
    float GetCellSizeY() const { return m_CellSizeY; }
    int GetCellsX() const { return m_CellsX; }
    int GetCellsY() const { return m_CellsY; }
    float GetLowestZ() const { return m_LowestZ; }
    float GetHighestZ() const { return m_HighestZ; }
    // The list of all nodes, row by row, gathered on first demand.
    const NodeList& GetNodeList();
    size_t GetNodeCount() { return GetNodeList().size(); }
    NetNode* GetNodeByIndex(size_t index);
    static float GetNodeZ(const NetNode* node) { return node ? node->z : 0.0f; }
    static bool IsCloser(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float distance);

    // Node collections.
    NodeCollection* CreateNodeCollection(const std::string& name);
    NodeCollection* FindNodeCollection(const std::string& name);
    void AddNodeToCollection(const std::string& name, NetNode* node);
    void AddNodesToCollectionByPosition(const std::string& name, const D3DXVECTOR3& centre, float radius);
    void AddNodesToCollectionByBoundingBox(const std::string& name, GeomObject* object);
    NetNode* GetRandomNodeFromCollection(const std::string& name);
    void DeleteNodeCollections();

private:
    NodeCollection* CollectionFor(const std::string& name);
    bool InGrid(int row, int column) const {
        return row >= 0 && column >= 0 && row <= m_CellsY && column <= m_CellsX && !m_Rows.empty();
    }
    void Clear();

    std::vector<std::vector<std::unique_ptr<NetNode>>> m_Rows;
    bool m_NodeListBuilt = false;
    NodeList m_AllNodes;
    float m_ExtentX = 0.0f, m_ExtentY = 0.0f;
    float m_CellSizeY = 0.0f, m_CellSizeX = 0.0f;
    float m_OriginX = 0.0f, m_OriginY = 0.0f;
    int m_CellsY = 0, m_CellsX = 0;
    float m_LowestZ, m_HighestZ;
    NodeList m_Frontier, m_NextFrontier;
    bool m_GoalReached = false;
    std::vector<std::unique_ptr<NodeCollection>> m_Collections;
};
