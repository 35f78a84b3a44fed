/*
 * Tests CRenderStateManager's shadow of device state with no device attached: seeded defaults,
 * nested push/pop frames, the light and transform shadows, texture byte counters, per-format
 * surface sizes and the device-object list. Fixture tests each get their own manager. The
 * DeviceObjects test uses the shared singleton instead, so it measures the list against its size
 * at the start rather than from zero.
 */
#include "Engine/CDeviceObject.h"
#include "Engine/CRenderStateManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A fresh manager per test, without a device: the shadow and the frames are
// what is checked here.
class RenderStateManagerTest : public ::testing::Test {
protected:
    // Built fresh for every test; the tests that read defaults call SetDevice(nullptr) first,
    // which fills the shadow from the table.
    CRenderStateManager rs;
};

TEST_F(RenderStateManagerTest, SeedingTakesTheTableValues)
{
    rs.SetDevice(nullptr);
    EXPECT_EQ(rs.GetRenderState(D3DRS_FOGSTART), 0u);
    // Float states are compared as their bit patterns: 0x3F800000 is 1.0f and 0x42800000 is 64.0f.
    EXPECT_EQ(rs.GetRenderState(D3DRS_FOGEND), 0x3F800000u);
    EXPECT_EQ(rs.GetRenderState(D3DRS_POINTSIZE_MAX), 0x42800000u);
    EXPECT_EQ(rs.GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW));
    EXPECT_EQ(rs.GetRenderState(D3DRS_DEBUGMONITORTOKEN), static_cast<DWORD>(D3DDMT_ENABLE));
    EXPECT_EQ(rs.GetTextureStageState(0, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_MODULATE));
    EXPECT_EQ(rs.GetTextureStageState(3, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_DISABLE));
    EXPECT_EQ(rs.GetTextureStageState(5, D3DTSS_TEXCOORDINDEX), 5u);
    EXPECT_EQ(rs.GetSamplerState(7, D3DSAMP_MAXANISOTROPY), 1u);
    EXPECT_EQ(rs.GetSamplerState(2, D3DSAMP_MAGFILTER), static_cast<DWORD>(D3DTEXF_POINT));
}

TEST_F(RenderStateManagerTest, NestedFramesRestoreTheFirstOldValue)
{
    rs.SetDevice(nullptr);
    // The first set in a frame records the old value; the later sets in the same frame don't
    // replace it, so this frame restores the seeded value.
    rs.PushStates();
    rs.SetRenderState(D3DRS_ZWRITEENABLE, 0);
    rs.SetRenderState(D3DRS_ZWRITEENABLE, 1);
    rs.SetRenderState(D3DRS_ZWRITEENABLE, 0);
    rs.PushStates();
    rs.SetRenderState(D3DRS_ZWRITEENABLE, 1);
    rs.SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    rs.SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_ADD);
    // The inner frame saved 0 for ZWRITEENABLE, the seeded WRAP for the sampler and DISABLE for
    // stage 2, and those come back.
    rs.PopStates();
    EXPECT_EQ(rs.GetRenderState(D3DRS_ZWRITEENABLE), 0u);
    EXPECT_EQ(rs.GetSamplerState(1, D3DSAMP_ADDRESSU), static_cast<DWORD>(D3DTADDRESS_WRAP));
    EXPECT_EQ(rs.GetTextureStageState(2, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_DISABLE));
    rs.PopStates();
    // The outer pop brings back the seeded 1, not any of the values set inside its frame.
    EXPECT_EQ(rs.GetRenderState(D3DRS_ZWRITEENABLE), 1u);
    EXPECT_EQ(rs.GetPushDepth(), 0);
}

TEST_F(RenderStateManagerTest, BaseFrameChangesStayAndExtraPopsAreHarmless)
{
    rs.SetDevice(nullptr);
    rs.SetRenderState(D3DRS_LIGHTING, 0);
    // A pop with nothing pushed does nothing, so a change made in the base frame stays.
    rs.PopStates();
    EXPECT_EQ(rs.GetRenderState(D3DRS_LIGHTING), 0u);
    // More pushes than frames: the pops still pair up and the outermost
    // restores everything.
    for (int i = 0; i < 14; ++i)
        rs.PushStates();
    rs.SetRenderState(D3DRS_LIGHTING, 1);
    for (int i = 0; i < 14; ++i)
        rs.PopStates();
    // After all 14 pops the value from before the first push, 0, is back.
    EXPECT_EQ(rs.GetRenderState(D3DRS_LIGHTING), 0u);
    EXPECT_EQ(rs.GetPushDepth(), 0);
}

TEST_F(RenderStateManagerTest, LightsAndTransformsShadow)
{
    D3DLIGHT9 light;
    // Even when it fails for an unset light, GetLight still fills in a default point light.
    EXPECT_EQ(rs.GetLight(3, &light), E_FAIL);
    EXPECT_EQ(light.Type, D3DLIGHT_POINT);
    EXPECT_FALSE(rs.IsLightEnabled(3));
    // Disabling a light that is already off changes nothing, so it succeeds without touching a
    // device.
    EXPECT_EQ(rs.LightEnable(3, FALSE), S_OK); // unchanged: no device needed
    D3DMATRIX m = {};
    m._11 = 2;
    rs.SetTransform(D3DTS_VIEW, &m);
    rs.SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(300), &m); // a type without a slot of its own
    EXPECT_EQ(rs.GetTransform(D3DTS_VIEW)->_11, 2.0f);
    // Types 300 and 301 both map to one spare slot, so 301 reads what was set for 300.
    EXPECT_EQ(rs.GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(301))->_11, 2.0f); // the shared spare slot
}

TEST_F(RenderStateManagerTest, TextureCountersAddToTheTotal)
{
    rs.AddCreatedTextureBytes(100);
    rs.AddLoadedTextureBytes(50);
    EXPECT_EQ(rs.GetTotalBytes(), 150u);
    EXPECT_EQ(rs.GetCreatedTextureBytes(), 100u);
    EXPECT_EQ(rs.GetLoadedTextureBytes(), 50u);
}

TEST(SurfaceMemorySize, ByFormat)
{
    // Compressed formats count whole 4x4 blocks, 8 bytes each for DXT1 (64x64 blocks give 32768)
    // and 16 for DXT5; a 2x2 DXT1 holds no whole block and gives 0; D16 and the 16-bit float
    // format give 0.
    struct Case {
        D3DFORMAT format;
        UINT width, height, bytes;
    } cases[] = {
        {D3DFMT_DXT1, 256, 256, 32768}, {D3DFMT_DXT1, 2, 2, 0},         {D3DFMT_DXT5, 4, 4, 16},
        {D3DFMT_A8R8G8B8, 3, 5, 60},    {D3DFMT_D24S8, 2, 2, 16},       {D3DFMT_R5G6B5, 4, 1, 8},
        {D3DFMT_D16, 64, 64, 0},        {D3DFMT_A16B16G16R16F, 8, 8, 0},
    };
    for (const Case& c : cases) {
        D3DSURFACE_DESC desc = {};
        desc.Format = c.format;
        desc.Width = c.width;
        desc.Height = c.height;
        EXPECT_EQ(GetSurfaceMemorySize(desc), c.bytes) << c.format;
    }
}

// Logs its id whenever it is invalidated, so the test can check which listed objects were reached
// and how often.
class RecordingObject : public CDeviceObject {
public:
    explicit RecordingObject(std::vector<int>* log, int id) : m_Log(log), m_Id(id) {}
    void InvalidateDeviceObjects() override { m_Log->push_back(m_Id); }

private:
    std::vector<int>* m_Log;
    int m_Id;
};

TEST(DeviceObjects, ListedInConstructionOrderAndRemovedOnDestruction)
{
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    const size_t before = rs->GetDeviceObjects().size();
    std::vector<int> log;
    RecordingObject a(&log, 1);
    {
        RecordingObject gone(&log, 99);
    }
    RecordingObject b(&log, 2);
    rs->AddDeviceObject(&b); // listed twice: destruction removes both
    // The list holds a once and b twice; gone left the list when it was destroyed.
    ASSERT_EQ(rs->GetDeviceObjects().size(), before + 3);
    for (CDeviceObject* object : rs->GetDeviceObjects())
        if (object == &a || object == &b)
            object->InvalidateDeviceObjects();
    // b is reached twice because it is listed twice.
    EXPECT_EQ(log, (std::vector<int>{1, 2, 2}));
    {
        RecordingObject c(&log, 3);
        EXPECT_EQ(rs->GetDeviceObjects().back(), &c);
    }
    // c's destruction took it off the end, so the count is back to before plus three.
    EXPECT_EQ(rs->GetDeviceObjects().size(), before + 3);
}

} // namespace
