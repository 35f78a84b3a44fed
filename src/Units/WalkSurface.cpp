/*
 * Builds a height grid over one scene object, keeps it, and passes height, path and node queries
 * on to the regular net that holds it. Generate samples the object by casting rays straight down
 * at each grid point, then removes points covered by obstacles that were added earlier.
 * LoadFromBytes rebuilds the same grid from a little-endian file, and SaveToBytes writes one. Both
 * building paths end with BuildLinks before m_Initialized is set, and every query checks that flag
 * first. A file is accepted only when the hash of the given object's vertices equals the hash
 * stored in its header.
 */
#include "WalkSurface.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Spline.h"
#include "Engine/Storage.h"

namespace {

// Copies the float's bit pattern unchanged, so hashing is exact: 0.0f and -0.0f give different
// words.
uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// Reads four bytes as a little-endian word whatever the host byte order; the caller must keep
// offset + 4 within the vector.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

float F32At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t bits = U32At(bytes, offset);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Appends the least significant byte first, the order U32At reads back.
void PutU32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutF32(std::vector<uint8_t>& bytes, float value) { PutU32(bytes, Bits(value)); }

}  // namespace

// Because XOR is used, the result does not depend on the order in which vertices are folded in.
SurfaceHash& SurfaceHash::operator^=(const D3DXVECTOR3& position) {
    h0 ^= Bits(position.x);
    h1 ^= Bits(position.y);
    h2 ^= Bits(position.z);
    return *this;
}

SurfaceHash& SurfaceHash::operator^=(const SurfaceHash& other) {
    h0 ^= other.h0;
    h1 ^= other.h1;
    h2 ^= other.h2;
    return *this;
}

// A null object, or one whose first mesh is missing, yields the seed words unchanged.
SurfaceHash SurfaceHash::Of(GeomObject* object) {
    SurfaceHash hash;
    if (!object || object->GetNumMeshes() == 0 || !object->GetMesh(0)) return hash;
    // Every mesh's vertices fold into the same three words in turn. For one
    // mesh this is the stored files' hash; several meshes no longer collapse
    // to zero words that any other many-mesh object would match.
    std::vector<D3DXVECTOR3> positions;
    for (size_t m = 0; m < object->GetNumMeshes(); ++m) {
        Mesh* mesh = object->GetMesh(m);
        if (!mesh) continue;
        // The buffer is resized to this mesh's full vertex count and reused from mesh to mesh.
        positions.assign(mesh->GetFullVertexCount(), D3DXVECTOR3(0, 0, 0));
        mesh->CopyVertices(positions.data(), positions.size() * sizeof(D3DXVECTOR3), D3DFVF_XYZ);
        for (const D3DXVECTOR3& p : positions) hash ^= p;
    }
    return hash;
}

bool WalkSurface::Generate(GeomObject* source, int cellsX, int cellsY) {
    if (!source) {
        LogPrint("Error while generating surface. Object to generate surface does not exist.\n");
        return false;
    }
    m_Source = source;
    D3DXVECTOR3 lo, hi;
    source->GetBoundingBoxMin(&lo, false);
    source->GetBoundingBoxMax(&hi, false);
    // An object without meshes has no box; so no slots either.
    if (lo.x > hi.x) cellsX = cellsY = 0;
    // The grid's slots are allocated from the counts: keep them to what a
    // file may hold.
    if (cellsX > kMaxCells || cellsY > kMaxCells) {
        LogPrint("Error while generating surface. Too many cells (%d x %d).\n", cellsX, cellsY);
        cellsX = cellsY = 0;
    }
    // Node counts are cell counts plus one in each direction, so 4 by 3 cells give a 5 by 4 grid
    // of node slots.
    m_Net.Init(lo.x, lo.y, hi.x - lo.x, hi.y - lo.y, cellsX + 1, cellsY + 1);
    const float csx = m_Net.GetCellSizeX(), csy = m_Net.GetCellSizeY();
    const D3DXVECTOR3 down(0.0f, 0.0f, -1.0f);
    if (cellsX >= 1 && cellsY >= 1) {
        for (int r = 0; r <= cellsY; ++r)
            for (int c = 0; c <= cellsX; ++c) {
                D3DXVECTOR3 hit;
                // Each ray starts one unit above the box top, so the whole object lies below its
                // start; a point the ray misses stays an empty slot.
                D3DXVECTOR3 origin(lo.x + c * csx, lo.y + r * csy, hi.z + 1.0f);
                if (source->IntersectRay(&hit, origin, down)) m_Net.AddNode(hit.z, r, c);
            }
        // Obstacles take effect only here, so they must be added before Generate, and loaded
        // surfaces never apply them. A node is removed when a ray cast down from above the
        // obstacle's own top, at the node's x and y, hits the obstacle.
        for (GeomObject* obstacle : m_Obstacles) {
            D3DXVECTOR3 top;
            obstacle->GetBoundingBoxMax(&top, false);
            for (int r = 0; r <= cellsY; ++r)
                for (int c = 0; c <= cellsX; ++c) {
                    NetNode* node = m_Net.GetNode(r, c);
                    if (!node) continue;
                    D3DXVECTOR3 hit;
                    if (obstacle->IntersectRay(&hit, D3DXVECTOR3(node->x, node->y, top.z + 1.0f), down))
                        m_Net.RemoveNode(r, c);
                }
        }
    }
    // Links are built only once every node and every removal is in place, and before the surface
    // is marked usable.
    m_Net.BuildLinks();
    m_Net.GetNodeList();
    // A grid of zero cells, from an empty box or refused counts, still ends here marked
    // initialised and returns true.
    m_Initialized = true;
    return true;
}

bool WalkSurface::Load(const std::string& path, GeomObject* source, int cellsX, int cellsY) {
    Storage::IStorage* storage = GetMainStorage();
    Storage::IStorageFile* file = storage->Open(path.c_str());
    if (!file) return false;
    // The largest grid a file may describe bounds what is read.
    const int size = file->Size();
    // kMaxFileSize is the header plus one record per slot of a 1024 by 1024 cell grid, that is
    // 1025 squared records of 20 bytes each.
    if (size < 0 || static_cast<size_t>(size) > kMaxFileSize) {
        storage->Close(file);
        LogPrint("Error while loading surface, bad surface format. \n");
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    int read = bytes.empty() ? 0 : file->Read(bytes.data(), static_cast<int>(bytes.size()));
    storage->Close(file);
    // A short read shrinks the buffer. A negative result leaves it empty, which LoadFromBytes
    // refuses as too short.
    bytes.resize(static_cast<size_t>(std::max(read, 0)));
    return LoadFromBytes(bytes, source, cellsX, cellsY);
}

bool WalkSurface::LoadFromBytes(const std::vector<uint8_t>& bytes, GeomObject* source, int cellsX, int cellsY) {
    // The expected hash comes from the object the caller passes, not from m_Source, and is
    // computed the same way SaveToBytes computes it.
    const SurfaceHash expected = SurfaceHash::Of(source);
    // A file too short for its header is a bad format, read no further.
    if (bytes.size() < kHeaderSize || U32At(bytes, 0) != 0) {
        LogPrint("Error while loading surface, bad surface format. \n");
        return false;
    }
    if (U32At(bytes, 4) != 1) {
        LogPrint("Error while loading surface, bad surface file header version. \n");
        return false;
    }
    // Header layout: 0 holds a zero marker, 4 the version 1, 8 to 16 the hash, 20 and 24 the
    // extents, 28 and 32 the cell sizes (not read here), 36 and 40 the origin, and 44 and 48 the
    // cell counts.
    const SurfaceHash stored(U32At(bytes, 8), U32At(bytes, 12), U32At(bytes, 16));
    const float extentX = F32At(bytes, 20), extentY = F32At(bytes, 24);
    const float originX = F32At(bytes, 36), originY = F32At(bytes, 40);
    const int fileCellsX = static_cast<int>(U32At(bytes, 44)), fileCellsY = static_cast<int>(U32At(bytes, 48));
    // A requested count of zero accepts any count in the file. For example, cellsX 0 with a
    // 64-cell file passes, while cellsX 32 against 64 is refused.
    if (stored != expected || (cellsX != 0 && cellsX != fileCellsX) || (cellsY != 0 && cellsY != fileCellsY)) {
        LogPrint("Warning trying to load surface, while object (to generate surface from) is different from "
                 "hashed. \n");
        return false;
    }
    // The counts size the grid and the extents divide into cell sizes: a
    // file that would make a grid without cells, a giant one or one with
    // no finite size is refused.
    if (fileCellsX < 1 || fileCellsY < 1 || fileCellsX > kMaxCells || fileCellsY > kMaxCells ||
        !std::isfinite(extentX) || !std::isfinite(extentY) || !std::isfinite(originX) || !std::isfinite(originY) ||
        extentX < 0.0f || extentY < 0.0f) {
        LogPrint("Error while loading surface, bad surface grid (%d x %d cells). \n", fileCellsX, fileCellsY);
        return false;
    }
    // Every refusal above returns before m_Net is touched, so a surface built earlier survives a
    // failed load.
    m_Net.Init(originX, originY, extentX, extentY, fileCellsX + 1, fileCellsY + 1);
    // Records are read in file order. Trailing bytes shorter than one 20-byte record are ignored.
    for (size_t at = kHeaderSize; at + kRecordSize <= bytes.size(); at += kRecordSize) {
        const int row = static_cast<int>(U32At(bytes, at));
        const int column = static_cast<int>(U32At(bytes, at + 4));
        // Only z counts: x and y follow from the slot.
        m_Net.AddNode(F32At(bytes, at + 16), row, column);
    }
    m_Net.BuildLinks();
    m_Net.GetNodeList();
    m_Source = source;
    m_Initialized = true;
    return true;
}

std::vector<uint8_t> WalkSurface::SaveToBytes() {
    std::vector<uint8_t> bytes;
    // The hash is taken from m_Source at save time, so it matches what LoadFromBytes computes when
    // given the same object.
    const SurfaceHash hash = SurfaceHash::Of(m_Source);
    const int cellsX = m_Net.GetCellsX(), cellsY = m_Net.GetCellsY();
    PutU32(bytes, 0);
    PutU32(bytes, 1);
    PutU32(bytes, hash.h0);
    PutU32(bytes, hash.h1);
    PutU32(bytes, hash.h2);
    PutF32(bytes, m_Net.GetExtentX());
    PutF32(bytes, m_Net.GetExtentY());
    PutF32(bytes, m_Net.GetCellSizeX());
    PutF32(bytes, m_Net.GetCellSizeY());
    PutF32(bytes, m_Net.GetOriginX());
    PutF32(bytes, m_Net.GetOriginY());
    PutU32(bytes, static_cast<uint32_t>(cellsX));
    PutU32(bytes, static_cast<uint32_t>(cellsY));
    // Records are written column by column with rows inner; the loader accepts any order because
    // each record carries its own slot.
    for (int c = 0; c <= cellsX; ++c)
        for (int r = 0; r <= cellsY; ++r)
            if (NetNode* node = m_Net.GetNode(r, c)) {
                PutU32(bytes, static_cast<uint32_t>(r));
                PutU32(bytes, static_cast<uint32_t>(c));
                PutF32(bytes, node->x);
                PutF32(bytes, node->y);
                PutF32(bytes, node->z);
            }
    return bytes;
}

bool WalkSurface::Save(const std::string& path) {
    if (!m_Initialized) {
        LogPrint("Error while saving surface. Trying to save uninitialized surface.\n");
        return false;
    }
    const std::vector<uint8_t> bytes = SaveToBytes();
    FILE* file = QfFopen(path.c_str(), "wb");
    if (!file) return false;
    // Both a short write and a failed close make Save report false.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

void WalkSurface::AddObstacle(GeomObject* object) {
    if (object) m_Obstacles.push_back(object);
}

// Before any Generate or Load this returns true and leaves out untouched. After that, it needs all
// four corner nodes of the cell holding x and y.
bool WalkSurface::GetHeight(float x, float y, D3DXVECTOR3& out) {
    if (!m_Initialized) return true;
    const float csx = m_Net.GetCellSizeX(), csy = m_Net.GetCellSizeY();
    if (csx <= 0.0f || csy <= 0.0f) return false;
    int r, c;
    m_Net.CellOf(x, y, &r, &c);
    NetNode* a = m_Net.GetNode(r, c);
    NetNode* b = m_Net.GetNode(r, c + 1);
    NetNode* cc = m_Net.GetNode(r + 1, c + 1);
    NetNode* d = m_Net.GetNode(r + 1, c);
    if (!a || !b || !cc || !d) return false;
    // The cell is split along its diagonal A-C.
    NetNode* p = std::fabs(a->y - y) * (csx / csy) > std::fabs(a->x - x) ? d : b;
    D3DXVECTOR3 pa = a->GetPosition() - p->GetPosition(), pc = cc->GetPosition() - p->GetPosition(), n;
    D3DXVec3Cross(&n, &pa, &pc);
    D3DXVec3Normalize(&n, &n);
    if (n.z == 0.0f) return false;
    // Solves the plane through p with normal n for z at (x, y). A zero n.z would mean a vertical
    // triangle and is refused just above.
    out = D3DXVECTOR3(x, y, p->z - ((x - p->x) * n.x + (y - p->y) * n.y) / n.z);
    return true;
}

// Off the sampled cells, a point still counts as walkable if the node nearest to position lies
// within the sum of the two cell sizes; cells of 2 by 3 allow a distance of 5.
bool WalkSurface::IsWalkable(float x, float y, D3DXVECTOR3& position) {
    if (!m_Initialized) return true;
    if (GetHeight(x, y, position)) return true;
    NetNode* nearest = m_Net.FindNearestNode(position);
    if (!nearest) return false;
    D3DXVECTOR3 d = nearest->GetPosition() - position;
    return D3DXVec3Length(&d) <= m_Net.GetCellSizeX() + m_Net.GetCellSizeY();
}

NetNode* WalkSurface::GetNode(int row, int column) const {
    return m_Initialized ? m_Net.GetNode(row, column) : nullptr;
}

NetNode* WalkSurface::GetNodeNear(float x, float y) const {
    if (!m_Initialized) return nullptr;
    int r, c;
    m_Net.CellOf(x, y, &r, &c);
    // Each pair is a row offset then a column offset: the point's own cell first, then its eight
    // neighbours in turn, and the first node present wins.
    const int order[9][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    for (const auto& o : order)
        if (NetNode* node = m_Net.GetNode(r + o[0], c + o[1])) return node;
    return nullptr;
}

// Both height extremes read 0 before the surface is initialised.
float WalkSurface::GetMinHeight() const { return m_Initialized ? m_Net.GetLowestZ() : 0.0f; }

float WalkSurface::GetMaxHeight() const { return m_Initialized ? m_Net.GetHighestZ() : 0.0f; }

bool WalkSurface::FindPath(NetNode* start, NetNode* goal, NodeList& out, bool thin) {
    // On this early refusal out keeps its previous contents; it is cleared only when a search
    // actually runs.
    if (!m_Initialized || !start || !goal || start == goal) return false;
    out.clear();
    return m_Net.FindPath(start, goal, out, thin);
}

bool WalkSurface::FindPathToSpline(NetNode* start, NetNode* goal, CSpline& spline, bool thin) {
    NodeList nodes;
    if (!FindPath(start, goal, nodes, thin)) return false;
    // The spline changes only when a path was found; its points are the node positions in path
    // order.
    spline.Clear();
    for (NetNode* node : nodes) spline.m_Points.push_back({0.0f, node->GetPosition()});
    spline.SetDirty();
    return true;
}

bool WalkSurface::FindPathFromPosition(const D3DXVECTOR3& position, NetNode* goal, NodeList& out, bool thin) {
    // Unlike FindPath, out is cleared whenever the surface is initialised, even if the net then
    // finds no path.
    if (!m_Initialized) return false;
    out.clear();
    return m_Net.FindPathFromPosition(position, goal, out, thin);
}

NetNode* WalkSurface::GetRandomNode() { return m_Initialized ? m_Net.GetRandomNode() : nullptr; }

NetNode* WalkSurface::GetRandomNodeInRing(float minDistance, float maxDistance, const D3DXVECTOR3& centre) {
    return m_Initialized ? m_Net.GetRandomNodeInRing(minDistance, maxDistance, centre) : nullptr;
}

void WalkSurface::DrawLinks() const {
    if (m_Initialized) m_Net.DrawLinks();
}
