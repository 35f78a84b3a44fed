// The ground the characters walk on and the grass stands on: a regular grid
// of heights sampled from one scene object, with the navigation net built on
// the samples. Made by casting rays straight down onto the object, or loaded
// from a surface file whose header carries a hash of the object's geometry,
// so that a file made for other geometry is refused.
#pragma once

#include <d3dx9.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RegularNet.h"

class CSpline;
class GeomObject;

// Three words folded over the raw bits of vertex positions.
struct SurfaceHash {
    uint32_t h0 = 0xAAAAAAAAu, h1 = 0xBBBBBBBBu, h2 = 0xCCCCCCCCu;

    SurfaceHash() = default;
    SurfaceHash(uint32_t a, uint32_t b, uint32_t c) : h0(a), h1(b), h2(c) {}
    SurfaceHash& operator^=(const D3DXVECTOR3& position);
    SurfaceHash& operator^=(const SurfaceHash& other);
    bool operator==(const SurfaceHash& other) const {
        return h0 == other.h0 && h1 == other.h1 && h2 == other.h2;
    }
    bool operator!=(const SurfaceHash& other) const { return !(*this == other); }

    // The hash of an object's geometry in the meshes' own coordinates.
    static SurfaceHash Of(GeomObject* object);
};

class WalkSurface {
public:
    // The surface file: a 52-byte header, then 20-byte node records.
    static const size_t kHeaderSize = 52;
    static const size_t kRecordSize = 20;
    // More cells than this in either direction are refused on loading: the
    // counts come from a file and size the grid's allocation.
    static const int kMaxCells = 1024;
    static const size_t kMaxFileSize = kHeaderSize + (kMaxCells + 1) * (kMaxCells + 1) * kRecordSize;

    WalkSurface() = default;
    WalkSurface(const WalkSurface&) = delete;
    WalkSurface& operator=(const WalkSurface&) = delete;

    bool Generate(GeomObject* source, int cellsX, int cellsY);
    // Cell counts of 0 accept whatever the file holds.
    bool Load(const std::string& path, GeomObject* source, int cellsX, int cellsY);
    bool Save(const std::string& path);
    // The same, on bytes already read (the storage's reader calls it).
    bool LoadFromBytes(const std::vector<uint8_t>& bytes, GeomObject* source, int cellsX, int cellsY);
    std::vector<uint8_t> SaveToBytes();
    void AddObstacle(GeomObject* object);

    bool GetHeight(float x, float y, D3DXVECTOR3& out);
    bool IsWalkable(float x, float y, D3DXVECTOR3& position);
    NetNode* GetNode(int row, int column) const;
    NetNode* GetNodeNear(float x, float y) const;
    float GetMinHeight() const;
    float GetMaxHeight() const;

    bool FindPath(NetNode* start, NetNode* goal, NodeList& out, bool thin);
    bool FindPathToSpline(NetNode* start, NetNode* goal, CSpline& spline, bool thin);
    bool FindPathFromPosition(const D3DXVECTOR3& position, NetNode* goal, NodeList& out, bool thin);
    NetNode* GetRandomNode();
    NetNode* GetRandomNodeInRing(float minDistance, float maxDistance, const D3DXVECTOR3& centre);
    void DrawLinks() const;

    bool IsInitialized() const { return m_Initialized; }
    GeomObject* GetSourceObject() const { return m_Source; }
    RegularNet& GetNet() { return m_Net; }
    const RegularNet& GetNet() const { return m_Net; }

private:
    GeomObject* m_Source = nullptr;
    bool m_Initialized = false;
    std::vector<GeomObject*> m_Obstacles;
    RegularNet m_Net;
};
