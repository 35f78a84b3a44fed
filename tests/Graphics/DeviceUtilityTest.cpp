// The buffer pools and the drawing utilities on the headless device: pooled
// ranges drawn from their offsets through growth, compaction and a device
// reset; textured rectangles and the states they put back; the gamma ramp;
// projection; fog; textures read from the main storage; the state dump.
#include "GraphicsTestDevice.h"

#include <functional>

#include "Engine/CBufferManager.h"
#include "Engine/CDebugInfo.h"
#include "Engine/CDeviceStateDump.h"
#include "Engine/DXUtil.h"
#include "Engine/Storage.h"

#include <cmath>
#include <cstring>

#include <sys/stat.h>

#include <string>

namespace {

using graphics_test::DeviceTest;
using graphics_test::Image;
using graphics_test::LogMark;

struct ColourVertex {
    float x, y, z, rhw;
    DWORD colour;
};
const DWORD kColourFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// Six vertices filling rows top..bottom of the whole width in one colour.
void FillBand(CManagedVertexBuffer& range, float top, float bottom, DWORD colour)
{
    ColourVertex* v = static_cast<ColourVertex*>(range.GetData(true));
    ASSERT_NE(v, nullptr);
    const float l = -0.5f, r = 31.5f, t = top - 0.5f, b = bottom - 0.5f;
    const ColourVertex quad[6] = {{l, t, 0, 1, colour}, {r, t, 0, 1, colour}, {r, b, 0, 1, colour},
                                  {l, t, 0, 1, colour}, {r, b, 0, 1, colour}, {l, b, 0, 1, colour}};
    for (int i = 0; i < 6; ++i)
        v[i] = quad[i];
}

// States that draw the vertex colour alone, unlit, from both sides.
void UseVertexColour(IDirect3DDevice9* dev)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    rs->SetRenderState(D3DRS_LIGHTING, FALSE);
    rs->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rs->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rs->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->SetTexture(0, nullptr);
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    dev->SetFVF(kColourFVF);
}

class BufferPools : public DeviceTest {
protected:
    CManagedVertexBufferPtr Band(UINT vertices, float top, float bottom, DWORD colour)
    {
        CManagedVertexBufferPtr range = CVertexBufferManager::GetInstance()->CreateBuffer(
            vertices * sizeof(ColourVertex), kColourFVF, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "test");
        FillBand(*range, top, bottom, colour);
        return range;
    }
    void Draw(CManagedVertexBuffer& range)
    {
        UseVertexColour(dev);
        ASSERT_NE(range.GetBuffer(), nullptr);
        dev->SetStreamSource(0, range.GetBuffer(), range.GetOffset(), sizeof(ColourVertex));
        EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
    }
};

TEST_F(BufferPools, RangesShareABufferAndDrawFromTheirOffsets)
{
    CManagedVertexBufferPtr a = Band(6, 0, 8, 0xFFFF0000);
    CManagedVertexBufferPtr b = Band(6, 8, 16, 0xFF00FF00);
    Draw(*a);
    Draw(*b);
    EXPECT_EQ(a->GetBuffer(), b->GetBuffer());
    EXPECT_EQ(a->GetOffset(), 0u);
    EXPECT_EQ(b->GetOffset(), 6 * sizeof(ColourVertex));
    Image image = ReadBack();
    EXPECT_TRUE(image.At(5, 4).Near(255, 0, 0)) << image.At(5, 4);
    EXPECT_TRUE(image.At(5, 12).Near(0, 255, 0)) << image.At(5, 12);

    // A format without element size (0 from a scene file) is refused instead
    // of dividing by zero when the pool grows.
    LogMark mark;
    EXPECT_EQ(CVertexBufferManager::GetInstance()->CreateBuffer(64, 0, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
                                                                 "zero"),
              nullptr);
    EXPECT_NE(mark.Since().find("\"zero\" of 64 bytes has elements of size 0"), std::string::npos);
    Draw(*a);

    // Changed data is uploaded on the next use, the neighbour keeps its bytes.
    FillBand(*a, 0, 8, 0xFF0000FF);
    EXPECT_FALSE(a->IsClean());
    Draw(*a);
    Draw(*b);
    image = ReadBack();
    EXPECT_TRUE(image.At(5, 4).Near(0, 0, 255)) << image.At(5, 4);
    EXPECT_TRUE(image.At(5, 12).Near(0, 255, 0)) << image.At(5, 12);
}

TEST_F(BufferPools, GrowthCompactionAndResetKeepEveryRangesBytes)
{
    CManagedVertexBufferPtr a = Band(6, 0, 8, 0xFFFF0000);
    CManagedVertexBufferPtr b = Band(6, 8, 16, 0xFF00FF00);
    a->Update();
    // More vertices than the first buffer's granule: the pool makes a larger
    // buffer and uploads every range again.
    CManagedVertexBufferPtr c = Band(6000, 16, 24, 0xFF0000FF);
    Draw(*c);
    EXPECT_EQ(c->GetBuffer(), a->GetBuffer());
    EXPECT_NE(a->GetBuffer(), nullptr);
    EXPECT_EQ(c->GetOffset(), 12 * sizeof(ColourVertex));

    // Dropping b leaves a hole; the next update squeezes c down behind a.
    b.reset();
    CManagedVertexBufferPtr d = Band(6, 24, 32, 0xFFFFFF00);
    Draw(*d);
    EXPECT_EQ(c->GetOffset(), 6 * sizeof(ColourVertex));
    EXPECT_EQ(d->GetOffset(), 6006 * sizeof(ColourVertex));

    // A reset drops the device buffers; the ranges come back with their data.
    // A bound buffer holds a reference, and a reset with default-pool
    // objects alive fails: let go of the binding first.
    dev->SetStreamSource(0, nullptr, 0, 0);
    dev->EndScene();
    ASSERT_TRUE(CRenderStateManager::GetInstance()->ResetDevice(&pp));
    dev->BeginScene();
    EXPECT_EQ(CVertexBufferManager::GetInstance()->GetPoolBuffers().front()->buffer, nullptr);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    Draw(*a);
    Draw(*c);
    Draw(*d);
    const Image image = ReadBack();
    EXPECT_TRUE(image.At(5, 4).Near(255, 0, 0)) << image.At(5, 4);
    EXPECT_TRUE(image.At(5, 12).Near(0, 0, 0)) << image.At(5, 12);
    EXPECT_TRUE(image.At(5, 20).Near(0, 0, 255)) << image.At(5, 20);
    EXPECT_TRUE(image.At(5, 28).Near(255, 255, 0)) << image.At(5, 28);
}

TEST_F(BufferPools, DeviceMemoryCountersFallWhenBuffersGo)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    const UINT total = rs->GetTotalBytes(), vertices = rs->GetVertexBufferBytes();
    // One granule of the vertex pool: 5000 vertices of this format.
    const UINT granule = 5000 * sizeof(ColourVertex);
    CManagedVertexBufferPtr a = Band(6, 0, 8, 0xFFFF0000);
    Draw(*a);
    EXPECT_EQ(rs->GetVertexBufferBytes() - vertices, granule);
    EXPECT_EQ(rs->GetTotalBytes() - total, granule);

    // Growing past the granule replaces the buffer: the old one is counted off.
    CManagedVertexBufferPtr big = CVertexBufferManager::GetInstance()->CreateBuffer(
        5000 * sizeof(ColourVertex), kColourFVF, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "big");
    IDirect3DVertexBuffer9* grown = big->GetBuffer();
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(a->GetBuffer(), grown);
    Draw(*a);
    EXPECT_EQ(rs->GetVertexBufferBytes() - vertices, 2 * granule);
    EXPECT_EQ(rs->GetTotalBytes() - total, 2 * granule);

    // A lost device takes every pool buffer with it.
    CVertexBufferManager::GetInstance()->InvalidateDeviceObjects();
    EXPECT_EQ(rs->GetVertexBufferBytes(), vertices);
    EXPECT_EQ(rs->GetTotalBytes(), total);
}

TEST_F(BufferPools, ExclusiveBuffersTakeNoOtherRanges)
{
    CManagedIndexBufferPtr own = CIndexBufferManager::GetInstance()->CreateBuffer(
        12, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "own");
    CManagedIndexBufferPtr shared = CIndexBufferManager::GetInstance()->CreateBuffer(
        12, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "shared");
    own->Update();
    shared->Update();
    EXPECT_NE(own->GetBuffer(), shared->GetBuffer());
    EXPECT_EQ(own->GetStartIndex(), 0u);
    EXPECT_EQ(shared->GetStartIndex(), 0u);
}

TEST_F(BufferPools, RangesOutlivingTheirPoolJoinTheNextOne)
{
    CManagedVertexBufferPtr a = Band(6, 0, 8, 0xFFFF0000);
    a->Update();
    CVertexBufferManager::DestroyInstance();
    Draw(*a);
    EXPECT_TRUE(ReadBack().At(5, 4).Near(255, 0, 0));
    EXPECT_EQ(CVertexBufferManager::GetInstance()->GetPoolBuffers().size(), 1u);
}

class DrawingUtilities : public DeviceTest {};

TEST_F(DrawingUtilities, TexturedRectBlendsAndPutsBackEveryStateItTouched)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    const DWORD blend = rs->GetRenderState(D3DRS_ALPHABLENDENABLE);
    const DWORD factor = rs->GetRenderState(D3DRS_TEXTUREFACTOR);
    const DWORD stage1 = rs->GetTextureStageState(1, D3DTSS_COLOROP);
    const DWORD address = rs->GetSamplerState(0, D3DSAMP_ADDRESSU);
    const RECT rect = {4, 4, 20, 20};
    // Colour from the texture alone; alpha is texture alpha times 128/255.
    DrawTexturedRectAlpha(dev, &rect, SolidTexture(0xFFFF0000), 128, false, true, 0xFF00FF00);
    Image image = ReadBack();
    EXPECT_TRUE(image.At(10, 10).Near(128, 0, 0, 3)) << image.At(10, 10);
    EXPECT_TRUE(image.At(4, 4).Near(128, 0, 0, 3)) << image.At(4, 4);
    EXPECT_TRUE(image.At(20, 20).Near(0, 0, 0)) << image.At(20, 20);
    EXPECT_EQ(rs->GetRenderState(D3DRS_ALPHABLENDENABLE), blend);
    EXPECT_EQ(rs->GetRenderState(D3DRS_TEXTUREFACTOR), factor);
    EXPECT_EQ(rs->GetTextureStageState(1, D3DTSS_COLOROP), stage1);
    EXPECT_EQ(rs->GetSamplerState(0, D3DSAMP_ADDRESSU), address);
    EXPECT_EQ(rs->GetPushDepth(), 0);

    // The multiply-by-two blend with a mid-grey texel leaves the target
    // nearly as it was.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF646464, 1.0f, 0);
    DrawTexturedRect(dev, &rect, SolidTexture(0xFF7F7F7F), 255, D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, true,
                     0xFFFFFFFF);
    image = ReadBack();
    EXPECT_TRUE(image.At(10, 10).Near(100, 100, 100, 3)) << image.At(10, 10);
}

TEST_F(DrawingUtilities, GammaRampScalesFromTheRampSavedOnce)
{
    ApplyGammaRamp(dev, GammaScale, 0.5);
    const D3DGAMMARAMP* saved = GetSavedGammaRamp();
    D3DGAMMARAMP first, second;
    dev->GetGammaRamp(0, &first);
    ApplyGammaRamp(dev, GammaScale, 0.5);
    dev->GetGammaRamp(0, &second);
    for (int i = 0; i < 256; ++i) {
        const int expected = i < 2 ? saved->red[i] : saved->red[i] / 2;
        ASSERT_EQ(first.red[i], expected) << i;
        ASSERT_EQ(second.green[i], i < 2 ? saved->green[i] : saved->green[i] / 2) << i;
    }
    ApplyGammaRamp(dev, GammaCurve, 2.0);
    dev->GetGammaRamp(0, &second);
    EXPECT_GT(second.blue[128], saved->blue[128]);
}

TEST_F(DrawingUtilities, ProjectToScreenUsesTheCachedMatrices)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    rs->SetTransform(D3DTS_VIEW, &identity);
    D3DXMATRIX projection = identity;
    projection._34 = 1.0f;  // w = z
    projection._44 = 0.0f;
    rs->SetTransform(D3DTS_PROJECTION, &projection);
    struct Case {
        D3DXVECTOR3 point, screen;
    } cases[] = {
        {{0, 0, 2}, {16, 16, 2}},
        {{2, 2, 2}, {32, 0, 2}},
        {{2, 2, -2}, {0, 32, -2}},  // behind the eye: mirrored
    };
    for (const Case& c : cases) {
        D3DXVECTOR3 out;
        EXPECT_EQ(ProjectToScreen(&out, &c.point), &out);
        EXPECT_NEAR(out.x, c.screen.x, 1e-4);
        EXPECT_NEAR(out.y, c.screen.y, 1e-4);
        EXPECT_NEAR(out.z, c.screen.z, 1e-4);
    }
}

DWORD Bits(float value)
{
    DWORD word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

TEST_F(DrawingUtilities, FogBlendsByTheDepthOfVertexAndTableFog)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    D3DXMATRIX identity, projection;
    D3DXMatrixIdentity(&identity);
    // A plain perspective: w is the eye depth, which both fog kinds use.
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
    rs->SetTransform(D3DTS_WORLD, &identity);
    rs->SetTransform(D3DTS_VIEW, &identity);
    rs->SetTransform(D3DTS_PROJECTION, &projection);
    rs->SetRenderState(D3DRS_LIGHTING, FALSE);
    rs->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    rs->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rs->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rs->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->SetTexture(0, nullptr);

    struct Case {
        const char* name;
        int mode;
        bool table; // the mode goes to the table fog state, vertex fog off
        float density, start, end, depth;
        double fog;  // the share of the object's own colour
    } cases[] = {
        {"linear inside", D3DFOG_LINEAR, false, 0, 10, 50, 20, 0.75},
        {"linear far", D3DFOG_LINEAR, false, 0, 10, 50, 40, 0.25},
        {"linear before start", D3DFOG_LINEAR, false, 0, 10, 50, 5, 1.0},
        {"linear past end", D3DFOG_LINEAR, false, 0, 10, 50, 60, 0.0},
        {"exp", D3DFOG_EXP, false, 0.05f, 0, 0, 10, std::exp(-0.5)},
        {"exp2", D3DFOG_EXP2, false, 0.05f, 0, 0, 10, std::exp(-0.25)},
        {"table linear", D3DFOG_LINEAR, true, 0, 10, 50, 20, 0.75},
        {"table exp", D3DFOG_EXP, true, 0.05f, 0, 0, 20, std::exp(-1.0)},
        {"off", D3DFOG_NONE, false, 0.05f, 10, 50, 40, 1.0},
    };
    struct Vertex {
        float x, y, z;
        DWORD colour;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFog fog;
        fog.Color = 0xFF0000FF;
        fog.Mode = c.table ? D3DFOG_NONE : c.mode;
        fog.Density = c.density;
        fog.Start = c.start;
        fog.End = c.end;
        fog.Apply();
        if (c.table) {
            // The table mode is the caller's; Apply leaves it alone.
            rs->SetRenderState(D3DRS_FOGENABLE, TRUE);
            rs->SetRenderState(D3DRS_FOGSTART, Bits(c.start));
            rs->SetRenderState(D3DRS_FOGEND, Bits(c.end));
            rs->SetRenderState(D3DRS_FOGDENSITY, Bits(c.density));
        }
        const int tableMode = c.table ? c.mode : D3DFOG_NONE;
        rs->SetRenderState(D3DRS_FOGTABLEMODE, static_cast<DWORD>(tableMode));
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        // A red quad at one eye depth, larger than the view.
        const float d = c.depth, e = 2 * c.depth;
        const Vertex quad[4] = {{-e, -e, d, 0xFFFF0000}, {-e, e, d, 0xFFFF0000}, {e, -e, d, 0xFFFF0000},
                                {e, e, d, 0xFFFF0000}};
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
        const int red = static_cast<int>(255 * c.fog + 0.5);
        EXPECT_TRUE(Center().Near(red, 0, 255 - red, 4)) << Center() << " expected red " << red;
    }
    rs->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rs->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
}

TEST_F(DrawingUtilities, FogApplyLeavesRangeFogAndTheTableModeToTheCaller)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    rs->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_EXP);
    CFog fog;
    fog.Mode = D3DFOG_LINEAR;
    fog.RangeFog = 1;
    fog.Apply();
    EXPECT_EQ(rs->GetRenderState(D3DRS_RANGEFOGENABLE), static_cast<DWORD>(TRUE));
    fog.Mode = D3DFOG_NONE;
    fog.RangeFog = 0;
    fog.Density = 0.25f;
    fog.Apply();
    DWORD value = 0;
    dev->GetRenderState(D3DRS_FOGENABLE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(FALSE));
    dev->GetRenderState(D3DRS_RANGEFOGENABLE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(TRUE));
    dev->GetRenderState(D3DRS_FOGTABLEMODE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DFOG_EXP));
    dev->GetRenderState(D3DRS_FOGDENSITY, &value);
    EXPECT_EQ(value, 0x3E800000u);
}

// Textures read through the main storage from a disk folder of image files.
class StorageTextures : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        disk.SetPath((std::string(QF_TEST_DATA_DIR) + "/textures").c_str());
        GetMainStorage()->AddStorage(&disk, false);
    }
    void TearDown() override
    {
        GetMainStorage()->RemoveStorage(&disk);
        DeviceTest::TearDown();
    }
    Storage::CDiskStorage disk;
};

TEST_F(StorageTextures, ImageFileBecomesATextureAndCountsItsBytes)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    const UINT before = rs->GetLoadedTextureBytes();
    IDirect3DTexture9* texture = LoadTextureFromStorage("Quadrants.bmp");
    ASSERT_NE(texture, nullptr);
    owned.push_back(texture);
    EXPECT_EQ(rs->GetLoadedTextureBytes(), before + GetTextureMemorySize(texture));
    EXPECT_EQ(GetMainStorage()->GetOpenFileCount(), 0u);

    D3DSURFACE_DESC desc;
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    ASSERT_EQ(desc.Width, 2u);
    ASSERT_EQ(desc.Height, 2u);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(texture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The file's rows are stored bottom-up; the texture's first row is the
    // image's top.
    const DWORD expected[2][2] = {{0xFF0000, 0x00FF00}, {0x0000FF, 0xFFFFFF}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            DWORD texel;
            std::memcpy(&texel, static_cast<const unsigned char*>(lr.pBits) + y * lr.Pitch + x * 4, 4);
            EXPECT_EQ(texel & 0xFFFFFF, expected[y][x]) << x << "," << y;
        }
    texture->UnlockRect(0);
}

TEST_F(StorageTextures, BrokenOrMissingFilesGiveNullAndCountNothing)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    const UINT before = rs->GetLoadedTextureBytes();
    for (const char* name : {"Truncated.bmp", "NoSuchTexture.dds", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LoadTextureFromStorage(name), nullptr);
    }
    EXPECT_EQ(LoadTextureFromStorage(nullptr), nullptr);
    EXPECT_EQ(rs->GetLoadedTextureBytes(), before);
    EXPECT_EQ(GetMainStorage()->GetOpenFileCount(), 0u);
}

TEST_F(DrawingUtilities, StateDumpWritesItsFilesInsideTheLogFolder)
{
    dev->SetTexture(0, SolidTexture(0xFF336699));
    CDeviceStateDump dump("../escape");
    EXPECT_EQ(dump.GetFolder().find(".."), std::string::npos);
    dump.Save();
    struct stat info;
    for (const char* name : {"/RenderStates.txt", "/TextureStageStates.txt", "/Matrices.txt", "/Texture_0_0.bmp"})
        EXPECT_EQ(stat((dump.GetFolder() + name).c_str(), &info), 0) << name;
}

} // namespace

#include "Engine/CManagedTexture.h"

namespace {

class DeviceState : public graphics_test::DeviceTest {};

// The states whose seeding once differed from what a fresh device holds,
// with Direct3D's documented defaults.
struct DefaultState {
    D3DRENDERSTATETYPE state;
    DWORD value;
};
const DefaultState kDefaults[] = {
    {D3DRS_FOGSTART, 0},          // 0.0
    {D3DRS_POINTSIZE_MAX, 0x42800000}, // 64.0
    {D3DRS_POINTSCALE_B, 0},      {D3DRS_POINTSCALE_C, 0},
    {D3DRS_DEBUGMONITORTOKEN, D3DDMT_ENABLE},
};

void ExpectDefaults(IDirect3DDevice9* dev, const char* when)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    for (const DefaultState& d : kDefaults) {
        DWORD onDevice = 0xDEAD;
        dev->GetRenderState(d.state, &onDevice);
        EXPECT_EQ(onDevice, d.value) << when << " state " << d.state;
        EXPECT_EQ(rs->GetRenderState(d.state), d.value) << when << " state " << d.state;
    }
    for (DWORD s = 0; s < 8; ++s) {
        DWORD onDevice = 0xDEAD;
        dev->GetSamplerState(s, D3DSAMP_MAXANISOTROPY, &onDevice);
        EXPECT_EQ(onDevice, 1u) << when << " sampler " << s;
        EXPECT_EQ(rs->GetSamplerState(s, D3DSAMP_MAXANISOTROPY), 1u) << when << " sampler " << s;
    }
}

// Pixels lit by one point of the given size in the middle of the target.
int PointPixels(IDirect3DDevice9* dev, float size, const std::function<Image()>& readBack)
{
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    UseVertexColour(dev);
    DWORD sizeBits;
    std::memcpy(&sizeBits, &size, sizeof(sizeBits));
    CRenderStateManager::GetInstance()->SetRenderState(D3DRS_POINTSIZE, sizeBits);
    const ColourVertex point = {16.0f, 16.0f, 0.5f, 1.0f, 0xFFFFFFFF};
    dev->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof(point));
    const Image image = readBack();
    int lit = 0;
    for (UINT y = 0; y < image.height; ++y)
        for (UINT x = 0; x < image.width; ++x)
            lit += image.At(x, y).r > 128 ? 1 : 0;
    return lit;
}

TEST_F(DeviceState, OverlayFindsTheBuiltInFontWithoutFontFiles)
{
    // No font file lies in the test's folder: the built-in resource serves.
    LogMark mark;
    CDebugInfo overlay;
    EXPECT_EQ(mark.Since().find("FAILED to find any fonts"), std::string::npos);
    EXPECT_NE(overlay.GetFont().GetTexture(), nullptr);
    EXPECT_TRUE(overlay.GetFont().GetGlyphs()['A'].present);
}

TEST_F(DeviceState, SeedingKeepsWhatAFreshDeviceDraws)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    auto readBack = [this] { return ReadBack(); };
    // The fixture's device went through SetDevice: an 8-pixel point covers
    // 8 x 8 pixels, as on a device nobody has touched.
    ExpectDefaults(dev, "after SetDevice");
    EXPECT_EQ(PointPixels(dev, 8.0f, readBack), 64);
    EXPECT_EQ(PointPixels(dev, 100.0f, readBack), 32 * 32); // clamped to 64, cut by the 32x32 target

    rs->SetRenderState(D3DRS_FOGSTART, 0x3F800000);
    rs->SetRenderState(D3DRS_POINTSIZE_MAX, 0);
    rs->SetSamplerState(3, D3DSAMP_MAXANISOTROPY, 4);
    dev->EndScene();
    ASSERT_TRUE(rs->ResetDevice(&pp));
    dev->BeginScene();
    ExpectDefaults(dev, "after a reset");
    EXPECT_EQ(PointPixels(dev, 8.0f, readBack), 64);
}

TEST_F(DeviceState, SeededStatesReachTheDeviceAndManagedTexturesComeBackAfterReset)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    rs->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    DWORD cull = 0;
    dev->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, static_cast<DWORD>(D3DCULL_CW));

    CManagedTexturePtr target(new CManagedTexture(8, 8, D3DFMT_A8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT));
    CManagedTexturePtr managed(new CManagedTexture(8, 8, D3DFMT_A8R8G8B8, 0, D3DPOOL_MANAGED));
    ASSERT_NE(target->GetTexture(), nullptr);
    IDirect3DTexture9* kept = managed->GetTexture();
    ASSERT_NE(kept, nullptr);
    dev->EndScene();
    ASSERT_TRUE(rs->ResetDevice(&pp));
    dev->BeginScene();
    EXPECT_FALSE(target->HasTexture());
    EXPECT_EQ(managed->GetTexture(), kept);
    ASSERT_NE(target->GetTexture(), nullptr);
    // The reset put the device back to its defaults; the cache seeded it
    // again, so cache and device agree.
    dev->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, rs->GetRenderState(D3DRS_CULLMODE));
}

} // namespace
