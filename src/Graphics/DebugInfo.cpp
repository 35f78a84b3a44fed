/*
 * Collects debug geometry and text for a frame: lines, triangles, boxes, arrows and screen text,
 * plus console lines from Printf. GetDebugInfo creates the single CDebugInfo on first use and
 * registers its destruction as an exit step. The shape helpers reduce everything to AddLine and
 * AddTriangle, which pack the colour and append vertices to the line and triangle lists. Text
 * either goes into the font's queued text or is drawn at once through immediateText. Reset empties
 * all of it and rewinds the console cursor.
 */
#include "Engine/CDebugInfo.h"
#include "Engine/ExitSteps.h"

#include "Engine/DXUtil.h"
#include "Engine/Log.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

CDebugInfo* g_DebugInfo = nullptr;

// The program's folder with a trailing "/", or "" when unknown (then no file
// is tried).
std::string ProgramFolder()
{
    char path[MAX_PATH] = {};
    // GetModuleFileNameA returns the buffer size when the path is cut short, so n >= sizeof(path)
    // is treated as an unknown folder.
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
    if (n == 0 || n >= sizeof(path))
        return std::string();
    std::string folder(path, n);
    const size_t slash = folder.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

D3DXVECTOR3 Add(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return D3DXVECTOR3(a.x + b.x, a.y + b.y, a.z + b.z);
}

D3DXVECTOR3 Sub(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return D3DXVECTOR3(a.x - b.x, a.y - b.y, a.z - b.z);
}

D3DXVECTOR3 Scale(const D3DXVECTOR3& a, float s)
{
    return D3DXVECTOR3(a.x * s, a.y * s, a.z * s);
}

} // namespace

CDebugInfo* GetDebugInfo()
{
    if (!g_DebugInfo) {
        g_DebugInfo = new CDebugInfo();
        RegisterExitStep(EXIT_STEP_DEBUG_INFO, [] { DestroyDebugInfo(); }, "debug info");
    }
    return g_DebugInfo;
}

void DestroyDebugInfo()
{
    DeleteSingleton(g_DebugInfo);
}

CDebugInfo::CDebugInfo()
{
    // Point filtering is used both for the font's queued text and for immediateText.
    font.GetText().SetLinearFilter(false);
    immediateText.SetFont(&font);
    immediateText.SetLinearFilter(false);
    // A font file beside the program wins; an installation carries the fonts
    // only as built-in resources, and without a font the overlay draws no text.
    // The current folder is whatever the program was started from: nothing
    // is read from it.
    const std::string folder = ProgramFolder();
    // Names are tried in order: SmallFont, then NewFont, from the program folder, and then the
    // same two as resources. The first one that loads is kept.
    const bool fromFile = !folder.empty() && (font.LoadFromFile((folder + "SmallFont.fnt").c_str()) ||
                                              font.LoadFromFile((folder + "NewFont.fnt").c_str()));
    if (!fromFile && !font.LoadFromResource("SMALLFONT.FNT") && !font.LoadFromResource("NEWFONT.FNT"))
        LogPrint("CDebugInfo: FAILED to find any fonts\n");
}

CDebugInfo::~CDebugInfo()
{
    font.FreeFontData();
}

// Both ends share one packed colour. Each line adds two vertices to the line list, and each
// triangle adds three to the triangle list.
void CDebugInfo::AddLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& colour)
{
    const DWORD c = ColorToARGB(colour);
    lines.AddVertex(from, c);
    lines.AddVertex(to, c);
}

void CDebugInfo::AddTriangle(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                             const D3DXCOLOR& colour)
{
    const DWORD c = ColorToARGB(colour);
    triangles.AddVertex(p0, c);
    triangles.AddVertex(p1, c);
    triangles.AddVertex(p2, c);
}

void CDebugInfo::AddCube(const D3DXVECTOR3& centre, float, const D3DXCOLOR& colour)
{
    // The callers pass the cube's edge length of 2; the cube is always the
    // one of half-extent 1.
    const float x0 = centre.x - 1, x1 = centre.x + 1;
    const float y0 = centre.y - 1, y1 = centre.y + 1;
    const float z0 = centre.z - 1, z1 = centre.z + 1;
    const D3DXVECTOR3 c[8] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                              {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    // The cube has twelve edges: each pass of the loop adds one edge of the lower-z face, one of
    // the upper-z face and the edge joining them.
    for (int i = 0; i < 4; ++i) {
        AddLine(c[i], c[(i + 1) % 4], colour);
        AddLine(c[4 + i], c[4 + (i + 1) % 4], colour);
        AddLine(c[i], c[4 + i], colour);
    }
}

// Draws a square with side size around the centre in its z plane, plus lines from each corner to
// apexes 0.75 size above and below. For example, size 2 gives corners at ±1 and apexes at z ± 1.5.
void CDebugInfo::AddDiamond(const D3DXVECTOR3& centre, float size, const D3DXCOLOR& colour)
{
    const float e = 0.5f * size;
    const float a = 1.5f * e;
    const float x = centre.x, y = centre.y, z = centre.z;
    const D3DXVECTOR3 corners[4] = {{x - e, y - e, z}, {x - e, y + e, z}, {x + e, y + e, z}, {x + e, y - e, z}};
    for (int i = 0; i < 4; ++i)
        AddLine(corners[i], corners[(i + 1) % 4], colour);
    const D3DXVECTOR3 top(x, y, z + a), bottom(x, y, z - a);
    for (const D3DXVECTOR3& corner : corners)
        AddLine(corner, top, colour);
    for (const D3DXVECTOR3& corner : corners)
        AddLine(corner, bottom, colour);
}

// The box corners are built around the origin, turned by rotation and then moved to centre.
// TransformNormal ignores the matrix's translation, so only its rotation part has any effect. The
// three loops draw the +z face, the -z face and the four edges between them.
void CDebugInfo::AddOrientedBox(const D3DXVECTOR3& centre, const D3DXVECTOR3& size, const D3DXMATRIX& rotation,
                                const D3DXCOLOR& colour)
{
    const float hx = 0.5f * size.x, hy = 0.5f * size.y, hz = 0.5f * size.z;
    D3DXVECTOR3 c[8] = {{-hx, -hy, +hz}, {-hx, +hy, +hz}, {+hx, +hy, +hz}, {+hx, -hy, +hz},
                        {-hx, -hy, -hz}, {-hx, +hy, -hz}, {+hx, +hy, -hz}, {+hx, -hy, -hz}};
    for (D3DXVECTOR3& corner : c) {
        D3DXVECTOR3 turned;
        D3DXVec3TransformNormal(&turned, &corner, &rotation);
        corner = Add(turned, centre);
    }
    for (int i = 0; i < 4; ++i)
        AddLine(c[i], c[(i + 1) % 4], colour);
    for (int i = 0; i < 4; ++i)
        AddLine(c[4 + i], c[4 + (i + 1) % 4], colour);
    for (int i = 0; i < 4; ++i)
        AddLine(c[4 + i], c[i], colour);
}

// d is the unit direction, s is a unit vector across it, and t = d × s, so s and t are
// perpendicular to d and to each other. Once d.z reaches 0.99, s is taken from the x-z plane
// instead. The head is two crossed triangles with half-width headSize at to and a tip 2*headSize
// beyond it. The shaft is two crossed flat quads of half-width shaftHalfWidth, each split into two
// triangles.
void CDebugInfo::AddArrow(const D3DXVECTOR3& from, const D3DXVECTOR3& to, float headSize, float shaftHalfWidth,
                          const D3DXCOLOR& colour)
{
    D3DXVECTOR3 d = Sub(to, from);
    D3DXVec3Normalize(&d, &d);
    D3DXVECTOR3 s = d.z < 0.99f ? D3DXVECTOR3(d.y, -d.x, 0) : D3DXVECTOR3(-d.z, 0, d.x);
    D3DXVec3Normalize(&s, &s);
    D3DXVECTOR3 t(d.y * s.z - d.z * s.y, d.z * s.x - d.x * s.z, d.x * s.y - d.y * s.x);
    D3DXVec3Normalize(&t, &t);
    const float h = headSize, w = shaftHalfWidth;
    const D3DXVECTOR3 tip = Add(to, Scale(d, 2 * h));

    AddTriangle(Sub(to, Scale(s, h)), Add(to, Scale(s, h)), tip, colour);
    AddTriangle(Sub(to, Scale(t, h)), Add(to, Scale(t, h)), tip, colour);
    AddTriangle(Sub(from, Scale(s, w)), Add(from, Scale(s, w)), Add(to, Scale(s, w)), colour);
    AddTriangle(Add(to, Scale(s, w)), Sub(to, Scale(s, w)), Sub(from, Scale(s, w)), colour);
    AddTriangle(Sub(from, Scale(t, w)), Add(from, Scale(t, w)), Add(to, Scale(t, w)), colour);
    AddTriangle(Add(to, Scale(t, w)), Sub(to, Scale(t, w)), Sub(from, Scale(t, w)), colour);
}

// Queued text goes into the font's text batch at scale 1 and is drawn later with it. Immediate
// text clears immediateText and draws straight away, so only one immediate string is held at a
// time.
void CDebugInfo::AddText(UINT x, UINT y, const char* text, const D3DXCOLOR& colour, bool immediate)
{
    const D3DXVECTOR2 at(static_cast<float>(x), static_cast<float>(y));
    if (!immediate) {
        font.GetText().AddText(text, at, colour, 1.0f);
        return;
    }
    immediateText.Clear();
    immediateText.AddText(text, at, colour, 1.0f);
    immediateText.Render();
}

void CDebugInfo::AddTextAligned(UINT x, UINT y, float alignX, float alignY, const char* text,
                                const D3DXCOLOR& colour, bool immediate)
{
    const D3DXVECTOR2 at(static_cast<float>(x), static_cast<float>(y));
    const D3DXVECTOR2 alignment(alignX, alignY);
    if (!immediate) {
        font.GetText().AddTextAligned(text, at, alignment, colour, 1.0f);
        return;
    }
    immediateText.Clear();
    immediateText.AddTextAligned(text, at, alignment, colour, 1.0f);
    immediateText.Render();
}

// The formatted text passes through one static buffer and is copied into consoleLines. The buffer
// is zeroed on every call.
void CDebugInfo::Printf(const char* format, ...)
{
    static char buffer[kPrintfBufferSize];
    std::memset(buffer, 0, sizeof(buffer));
    va_list args;
    va_start(args, format);
    // At most 2046 characters: the last two bytes stay zero.
    std::vsnprintf(buffer, kPrintfBufferSize - 1, format, args);
    va_end(args);
    consoleLines.emplace_back(buffer);
}

// Sets the console origin and line spacing and moves the cursor back to the top.
void CDebugInfo::SetConsole(int x, int y, int lineStep)
{
    consoleX = x;
    consoleY = y;
    consoleLineStep = lineStep;
    consoleCursorY = y;
}

// Clears all per-frame geometry, the queued text and the console lines, and rewinds the console
// cursor. The immediate text is left as it is.
void CDebugInfo::Reset()
{
    lines.Clear();
    triangles.Clear();
    font.GetText().Clear();
    consoleCursorY = consoleY;
    consoleLines.clear();
}
