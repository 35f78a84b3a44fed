// The navigation net: linking without cutting corners, the wave search and
// its walk back, thinning, start and nearest nodes, rings and collections.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "RegularNet.h"

namespace {

// A net of unit cells from a map: line r is row r, '#' a node, '.' none;
// heights are 0.
void Build(RegularNet& net, const std::vector<std::string>& map) {
    int rows = static_cast<int>(map.size()), columns = static_cast<int>(map[0].size());
    net.Init(0, 0, static_cast<float>(columns - 1), static_cast<float>(rows - 1), columns, rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            if (map[r][c] == '#') net.AddNode(0.0f, r, c);
    net.BuildLinks();
}

bool Linked(NetNode* a, NetNode* b) {
    for (const NetLink& link : a->links)
        if (link.target == b) return true;
    return false;
}

std::vector<std::pair<int, int>> Slots(const NodeList& path) {
    std::vector<std::pair<int, int>> out;
    for (NetNode* n : path) out.push_back({static_cast<int>(n->y), static_cast<int>(n->x)});
    return out;
}

typedef std::vector<std::pair<int, int>> SlotList;

}  // namespace

TEST(RegularNet, LinksEightWaysWithoutCuttingCorners) {
    RegularNet net;
    Build(net, {"###", "###", "###"});
    NetNode* centre = net.GetNode(1, 1);
    ASSERT_EQ(centre->GetLinkCount(), 8u);
    // Straight neighbours first (up, right, down, left), then the diagonals.
    EXPECT_EQ(centre->GetLink(0).target, net.GetNode(0, 1));
    EXPECT_EQ(centre->GetLink(1).target, net.GetNode(1, 2));
    EXPECT_EQ(centre->GetLink(4).target, net.GetNode(0, 0));
    EXPECT_FLOAT_EQ(centre->GetLink(4).distance, std::sqrt(2.0f));
    EXPECT_EQ(centre->GetLink(8).target, nullptr);

    // (r-1, c) is there but (r, c-1) is not: no diagonal to (r-1, c-1).
    RegularNet gap;
    Build(gap, {"##", ".#"});
    EXPECT_TRUE(Linked(gap.GetNode(1, 1), gap.GetNode(0, 1)));
    EXPECT_FALSE(Linked(gap.GetNode(1, 1), gap.GetNode(0, 0)));
    EXPECT_EQ(gap.GetNodeCount(), 3u);
}

TEST(RegularNet, WaveSearchWalksBackAlongShortestLinks) {
    RegularNet net;
    Build(net, {"###", "###", "###", "..#", "#.."});
    NodeList path;
    // Neighbours: just the two, thinned or not.
    ASSERT_TRUE(net.FindPath(net.GetNode(0, 0), net.GetNode(0, 1), path, true));
    EXPECT_EQ(Slots(path), (SlotList{{0, 0}, {0, 1}}));
    // Two rows apart: the straight step wins over the diagonals.
    path.clear();
    ASSERT_TRUE(net.FindPath(net.GetNode(0, 1), net.GetNode(2, 1), path, false));
    EXPECT_EQ(Slots(path), (SlotList{{0, 1}, {1, 1}, {2, 1}}));
    // An island: false and the list untouched.
    path.assign(1, net.GetNode(1, 1));
    EXPECT_FALSE(net.FindPath(net.GetNode(0, 0), net.GetNode(4, 0), path, false));
    EXPECT_EQ(path.size(), 1u);
    // Null and equal ends.
    EXPECT_FALSE(net.FindPath(nullptr, net.GetNode(0, 0), path, false));
    EXPECT_FALSE(net.FindPath(net.GetNode(0, 0), net.GetNode(0, 0), path, false));
    // Appends to what the list held, start first.
    ASSERT_TRUE(net.FindPath(net.GetNode(0, 0), net.GetNode(3, 2), path, false));
    EXPECT_EQ(path.front(), net.GetNode(1, 1));
    EXPECT_EQ(path[1], net.GetNode(0, 0));
    EXPECT_EQ(path.back(), net.GetNode(3, 2));
    EXPECT_FALSE(net.AllNodeReachable());
}

TEST(RegularNet, ThinningKeepsPointsAboutOneAndAHalfCellsApart) {
    RegularNet square;
    Build(square, {"######", "######"});
    NodeList path;
    ASSERT_TRUE(square.FindPath(square.GetNode(0, 0), square.GetNode(0, 5), path, true));
    EXPECT_EQ(Slots(path), (SlotList{{0, 0}, {0, 2}, {0, 4}, {0, 5}}));
    std::vector<D3DXVECTOR3> points;
    for (int c = 0; c < 6; ++c) points.push_back(D3DXVECTOR3(static_cast<float>(c), 0, 0));
    // Factor 3: points whose neighbours lie closer than 3 go.
    EXPECT_TRUE(square.ThinPathBy(points, 3));
    EXPECT_EQ(points.size(), 4u);
    EXPECT_TRUE(square.AllNodeReachable());
}

TEST(RegularNet, StartAndNearestNodes) {
    RegularNet net;
    Build(net, {"###", "###", "###"});
    NetNode* goal = net.GetNode(1, 1);
    NodeList path;
    // From inside the cell whose best-aligned corner is the goal: the goal alone.
    ASSERT_TRUE(net.FindPathFromPosition(D3DXVECTOR3(0.6f, 0.6f, 0), goal, path, true));
    EXPECT_EQ(Slots(path), (SlotList{{1, 1}}));
    // From the goal's exact position: no start.
    path.clear();
    EXPECT_FALSE(net.FindPathFromPosition(goal->GetPosition(), goal, path, true));
    // A start corner aligned with the goal direction, then the search.
    ASSERT_TRUE(net.FindPathFromPosition(D3DXVECTOR3(0.2f, 0.1f, 0), net.GetNode(0, 2), path, false));
    EXPECT_EQ(path.front(), net.GetNode(0, 1));

    // Nearest: own slot, ring search just outside, brute force far outside.
    RegularNet holes;
    Build(holes, {"#....", ".....", "....#"});
    EXPECT_EQ(holes.FindNearestNode(D3DXVECTOR3(4.2f, 2.3f, 0)), holes.GetNode(2, 4));
    EXPECT_EQ(holes.FindNearestNode(D3DXVECTOR3(3.5f, 1.5f, 0)), holes.GetNode(2, 4));
    EXPECT_EQ(holes.FindNearestNode(D3DXVECTOR3(-0.5f, -1.5f, 0)), holes.GetNode(0, 0));
    EXPECT_EQ(holes.FindNearestNode(D3DXVECTOR3(500.0f, 0.0f, 0)), holes.GetNode(2, 4));
    // Positions no grid can hold are answered, not indexed.
    EXPECT_NE(holes.FindNearestNode(D3DXVECTOR3(NAN, 1e30f, 0)), nullptr);
    EXPECT_NE(holes.FindNearestNode(D3DXVECTOR3(-1e30f, -1e30f, 0)), nullptr);
    EXPECT_TRUE(net.IsInWalkableCell(D3DXVECTOR3(1.5f, 1.5f, 0)));
    EXPECT_FALSE(holes.IsInWalkableCell(D3DXVECTOR3(0.5f, 0.5f, 0)));
    EXPECT_TRUE(net.IsStraightWalkable(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1.9f, 1.9f, 0), 4));
    EXPECT_FALSE(holes.IsStraightWalkable(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(3.9f, 1.9f, 0), 4));
}

TEST(RegularNet, RingsAndCollections) {
    RegularNet net;
    Build(net, {"###", "###", "###"});
    // Min 0, max one cell around the last slot: itself and its straight neighbours.
    std::set<NetNode*> seen;
    for (int i = 0; i < 200; ++i) seen.insert(net.GetRandomNodeInRing(0.0f, 1.0f, D3DXVECTOR3(2, 2, 0)));
    EXPECT_EQ(seen, (std::set<NetNode*>{net.GetNode(2, 2), net.GetNode(1, 2), net.GetNode(2, 1)}));
    EXPECT_EQ(net.GetRandomNodeInRing(5.0f, 6.0f, D3DXVECTOR3(1, 1, 0)), nullptr);

    net.AddNodesToCollectionByBoundingBox("Box", nullptr);
    ASSERT_NE(net.FindNodeCollection("Box"), nullptr);
    EXPECT_TRUE(net.FindNodeCollection("Box")->GetNodes().empty());
    EXPECT_EQ(net.GetRandomNodeFromCollection("Box"), nullptr);
    EXPECT_EQ(net.GetRandomNodeFromCollection("Missing"), nullptr);
    net.AddNodesToCollectionByPosition("Near", D3DXVECTOR3(0, 0, 0), 1.0f);
    EXPECT_EQ(net.FindNodeCollection("Near")->GetNodes().size(), 3u);
    // A removed node leaves its collections and its neighbours' links.
    net.RemoveNode(0, 0);
    EXPECT_EQ(net.FindNodeCollection("Near")->GetNodes().size(), 2u);
    EXPECT_EQ(net.GetNode(0, 1)->GetLinkCount(), 4u);
    EXPECT_EQ(net.GetNodeCount(), 8u);
    net.DeleteNodeCollections();
    EXPECT_EQ(net.FindNodeCollection("Near"), nullptr);
}
