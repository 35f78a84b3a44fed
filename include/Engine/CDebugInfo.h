// The program-wide debug overlay: any part queues 3D lines and triangles
// (cubes, diamonds, oriented boxes, arrows), screen texts and console lines
// into it during a frame; the scene application empties it at the start of
// each scene render. Texts added with the immediate flag are drawn at once.
#pragma once

#include <d3dx9math.h>

#include <string>
#include <vector>

#include "Engine/BitmapFont.h"

class SimpleMesh {
public:
    struct Vertex {
        float x, y, z;
        DWORD colour;
    };

    void AddVertex(const D3DXVECTOR3& p, DWORD colour) {
        vertices.push_back({p.x, p.y, p.z, colour});
        indices.push_back(static_cast<uint32_t>(vertices.size() - 1));
    }
    // Empties both arrays and keeps their storage.
    void Clear() {
        vertices.clear();
        indices.clear();
    }

    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
};

class CDebugInfo {
public:
    static const size_t kPrintfBufferSize = 2048;

    CDebugInfo();
    ~CDebugInfo();
    CDebugInfo(const CDebugInfo&) = delete;
    CDebugInfo& operator=(const CDebugInfo&) = delete;

    void AddLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& colour);
    void AddTriangle(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                     const D3DXCOLOR& colour);
    void AddCube(const D3DXVECTOR3& centre, float size, const D3DXCOLOR& colour);
    void AddDiamond(const D3DXVECTOR3& centre, float size, const D3DXCOLOR& colour);
    void AddOrientedBox(const D3DXVECTOR3& centre, const D3DXVECTOR3& size, const D3DXMATRIX& rotation,
                        const D3DXCOLOR& colour);
    void AddArrow(const D3DXVECTOR3& from, const D3DXVECTOR3& to, float headSize, float shaftHalfWidth,
                  const D3DXCOLOR& colour);
    void AddText(UINT x, UINT y, const char* text, const D3DXCOLOR& colour, bool immediate);
    void AddTextAligned(UINT x, UINT y, float alignX, float alignY, const char* text, const D3DXCOLOR& colour,
                        bool immediate);
    void Printf(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void SetConsole(int x, int y, int lineStep);
    void Reset();

    BitmapFont& GetFont() { return font; }
    CachedText& GetImmediateText() { return immediateText; }
    const SimpleMesh& GetLines() const { return lines; }
    const SimpleMesh& GetTriangles() const { return triangles; }
    const std::vector<std::string>& GetConsoleLines() const { return consoleLines; }
    int GetConsoleX() const { return consoleX; }
    int GetConsoleY() const { return consoleY; }
    int GetConsoleLineStep() const { return consoleLineStep; }
    int GetConsoleCursorY() const { return consoleCursorY; }

private:
    BitmapFont font;
    CachedText immediateText;
    SimpleMesh lines;
    SimpleMesh triangles;
    int consoleX = 0;
    int consoleY = 0;
    int consoleLineStep = 0;
    int consoleCursorY = 0;
    std::vector<std::string> consoleLines;
};

// The program-wide overlay, made on the first call.
CDebugInfo* GetDebugInfo();
// Deletes the overlay when it exists (the program's exit step).
void DestroyDebugInfo();
