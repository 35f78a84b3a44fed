// Materials: the effect each combination of maps chooses, the metadata, the
// merge of diffuse and alpha maps, the light values, and headless renders of
// materials drawn through their effects, pixels checked against values
// computed here.
#include "GraphicsTestDevice.h"
#include "MapTestSupport.h"

#include "Engine/DiskStorage.h"
#include "Engine/EffectManager.h"
#include "Engine/Material.h"
#include "Engine/MetaStorage.h"

#include <fstream>
#include <unistd.h>

#include <cmath>
#include <list>

namespace {

using graphics_test::DeviceTest;
using graphics_test::LogMark;
using graphics_test::Pixel;
using map_test::MakeTga;
using map_test::SolidTga;

// Effect files are looked up in the content folder, three levels above the test data directory.
std::string ContentFolder()
{
    return std::string(QF_TEST_DATA_DIR) + "/../../../content/RCDATA";
}

// The field order must match the D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1 layout: position,
// normal, one coordinate pair.
struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};

// Laid out for D3DFVF_XYZ | D3DFVF_TEX2: coordinate set 0 in u0, v0 and set 1 in u1, v1.
struct TwoSetVertex {
    float x, y, z;
    float u0, v0, u1, v1;
};

// The lights and the eye the per-frame variables read.
class TestFrameSource : public IMaterialFrameSource {
public:
    // Copies out whatever the test stored in lights and always reports success; an empty list
    // means no active lights.
    bool GetActiveLights(std::vector<MaterialLightInfo>& out) override
    {
        out = lights;
        return true;
    }
    // The eye sits at the origin, matching the identity view the fixture sets.
    bool GetEyePosition(D3DXVECTOR3* position) override
    {
        *position = D3DXVECTOR3(0, 0, 0);
        return true;
    }
    std::vector<MaterialLightInfo> lights;
};

// Ignores the camera and returns the address of one identity matrix, built on the first call, so
// the pointer stays valid for the whole run.
const D3DXMATRIX* IdentityView(Camera*)
{
    static D3DXMATRIX identity = [] {
        D3DXMATRIX m;
        D3DXMatrixIdentity(&m);
        return m;
    }();
    return &identity;
}

class MaterialTest : public DeviceTest {
protected:
    // Returning false keeps the fixture from starting inside a scene; Draw opens and closes a
    // scene for each pass itself.
    bool StartInScene() const override { return false; }

    void SetUp() override
    {
        DeviceTest::SetUp();
        // The path is set before the effect manager is created, because the manager is given this
        // storage to load effects from.
        storage.SetPath(ContentFolder().c_str());
        EffectManager::GetInstance(&storage);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        CRenderStateManager* cache = CRenderStateManager::GetInstance();
        // With world, view and projection all identity, vertex x and y are clip coordinates, so
        // the quad from -1 to 1 covers the whole target.
        cache->SetTransform(D3DTS_WORLD, &identity);
        cache->SetTransform(D3DTS_VIEW, &identity);
        cache->SetTransform(D3DTS_PROJECTION, &identity);
        // With depth testing off, every pass's quad at z = 0.5 reaches the target; with ambient at
        // 0, only maps and lights give colour.
        cache->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        cache->SetRenderState(D3DRS_AMBIENT, 0);
        // Per-frame variables then read their lights and eye from frames.
        SetMaterialFrameSource(&frames);
    }
    void TearDown() override
    {
        // Static hooks are cleared first, then the materials are freed before the textures and
        // caches they use, then the effect manager, and the device goes last.
        SetMaterialFrameSource(nullptr);
        EnvironmentMap::SetCamera(nullptr);
        ProjectionMap::SetViewMatrixFunction(nullptr);
        materials.clear();
        textures.Clear();
        EnvironmentMap::ClearCubeCache();
        ReleaseNormalizationCubeMap();
        EffectManager::ReleaseInstance();
        DeviceTest::TearDown();
    }

    void AddImage(const std::string& name, std::vector<unsigned char> bytes)
    {
        // files is a list, so earlier byte vectors never move when more are added; images keeps a
        // pointer and size into them. Adding the same name again only replaces the table entry.
        files.push_back(std::move(bytes));
        images[name] = {files.back().data(), files.back().size()};
    }
    static TextureMapDesc MapRecord(const std::string& name, int32_t addressModes = 0, int32_t channel = 0)
    {
        // A record for one 4 x 4 texture; addressModes and the coordinate set (channel) default to
        // 0.
        TextureMapDesc desc;
        desc.textures = {name};
        desc.width = desc.height = 4;
        desc.addressModes = addressModes;
        desc.texCoordChannel = channel;
        return desc;
    }
    Material* Make(const std::string& name, std::vector<std::pair<std::string, TextureMapDesc>> maps,
                   const std::string& metadata = std::string(), bool hasMetadata = false)
    {
        // The white diffuse colour leaves map colours unchanged in the checks; the metadata counts
        // only when hasMetadata is true.
        MaterialDesc desc;
        desc.name = name;
        desc.diffuse = {1, 1, 1, 1};
        desc.textureMaps = std::move(maps);
        desc.hasTwoSided = true;
        desc.twoSided = true;
        desc.hasMetadata = hasMetadata;
        desc.metadata = metadata;
        // materials owns each material, so the returned pointer stays valid until TearDown.
        materials.push_back(std::make_unique<Material>(desc, images, &textures));
        return materials.back().get();
    }

    // Draws every pass of the material over the whole target, each pass in
    // its own state frame as the mesh drawing does.
    template <class Vertex>
    int Draw(Material& material, const Vertex (&quad)[4], DWORD fvf)
    {
        // The vertex shader is cleared so that the FVF describes the stream; the stride is the
        // size of Vertex.
        dev->SetVertexShader(nullptr);
        dev->SetFVF(fvf);
        dev->SetStreamSource(0, Buffer(quad, sizeof quad), 0, sizeof(Vertex));
        int drawn = 0;
        const int passes = material.GetPassCount();
        for (int pass = 0; pass < passes; ++pass) {
            // Each pass's states are pushed and popped, so nothing one pass sets carries into the
            // next; a pass whose Apply fails is still popped and is not counted.
            CRenderStateManager::GetInstance()->PushStates();
            if (SUCCEEDED(material.Apply(dev, pass))) {
                EXPECT_EQ(dev->BeginScene(), D3D_OK);
                EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
                dev->EndScene();
                ++drawn;
            }
            CRenderStateManager::GetInstance()->PopStates();
        }
        return drawn;
    }
    static void FullScreenLit(LitVertex (&quad)[4])
    {
        // The strip order is bottom left, top left, bottom right, top right. The normals (0, 0,
        // -1) face the eye, and v runs from 1 at the bottom to 0 at the top, so texture row 0 is
        // drawn at the top of the target.
        const LitVertex q[4] = {{-1, -1, 0.5f, 0, 0, -1, 0, 1},
                                {-1, 1, 0.5f, 0, 0, -1, 0, 0},
                                {1, -1, 0.5f, 0, 0, -1, 1, 1},
                                {1, 1, 0.5f, 0, 0, -1, 1, 0}};
        std::copy(q, q + 4, quad);
    }

    Storage::CDiskStorage storage;
    // All materials in a test share this cache; it is cleared in TearDown after the materials are
    // gone.
    CMapTextureCache textures;
    TextureImageTable images;
    std::list<std::vector<unsigned char>> files;
    std::vector<std::unique_ptr<Material>> materials;
    TestFrameSource frames;
};

}  // namespace

TEST_F(MaterialTest, EachMapCombinationChoosesItsBasicEffect)
{
    // Each row lists the present map slots and the name of the effect that UpdateEffect must
    // choose for them.
    const struct {
        std::vector<int> slots;
        const char* effect;
    } cases[] = {
        {{}, "BasicEmpty"},
        {{SlotDiffuse}, "BasicDiffuse"},
        {{SlotDiffuseAlpha}, "BasicDiffuse"},
        {{SlotDiffuse, SlotLight}, "BasicDiffuseLight"},
        {{SlotLight}, "BasicLight"},
        {{SlotDiffuse, SlotAlpha}, "BasicDiffuseAlpha"},
        {{SlotDiffuse, SlotAlpha, SlotLight}, "BasicDiffuseAlphaLight"},
        {{SlotDiffuse, SlotEnvironment}, "BasicDiffuseEnvironment"},
        {{SlotEnvironment}, "BasicEnvironment"},
        {{SlotDiffuse, SlotEnvironment, SlotLight}, "BasicDiffuseEnvironmentLight"},
        {{SlotDiffuse, SlotDiffuse2}, "BasicDiffuseDiffuse2"},
    };
    for (const auto& c : cases) {
        Material material;
        for (int slot : c.slots)
            material.SetMapPresent(slot, true);
        // An empty log since the mark shows that choosing and loading the effect logged nothing.
        LogMark mark;
        material.UpdateEffect();
        EXPECT_EQ(material.GetMapSet().GetName(), c.effect);
        EXPECT_TRUE(material.GetMapSet().IsReady()) << c.effect;
        EXPECT_EQ(mark.Since(), "") << c.effect;
    }
    // The wheel's pattern finds its own effect for the same maps.
    Material wheel;
    wheel.SetMapPresent(SlotDiffuse, true);
    wheel.SetMapPresent(SlotLight, true);
    // The template works as a pattern: ".*Anim" picks, for Diffuse with Light, the effect whose
    // name ends in Anim.
    wheel.SetEffectNameTemplate(".*Anim");
    wheel.UpdateEffect();
    EXPECT_EQ(wheel.GetMapSet().GetName(), "WheelDiffuseLightAnim");
}

TEST_F(MaterialTest, MaterialWithoutEffectDrawsNothing)
{
    AddImage("rock.tga", SolidTga(4, 0xFFC86432));
    Material* material = Make("Rock", {{"Diffuse", MapRecord("rock.tga")}});
    // No effect matches "Nothing.*", so the material ends with no passes and logs its name, the
    // pattern and its maps.
    material->SetEffectNameTemplate("Nothing.*");
    LogMark mark;
    EXPECT_EQ(material->GetPassCount(), 0);
    EXPECT_NE(mark.Since().find("Rock: FAILED to find suitable effect \"Nothing.*\" with maps: Diffuse"),
              std::string::npos)
        << mark.Since();
    EXPECT_EQ(material->Apply(dev, 0), E_FAIL);
    // The target is cleared to 0x10, 0x20, 0x30; the centre still holding that colour after Draw
    // shows that no pass drew.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0);
    LitVertex quad[4];
    FullScreenLit(quad);
    EXPECT_EQ(Draw(*material, quad, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), 0);
    EXPECT_TRUE(Center().Near(0x10, 0x20, 0x30, 0));
}

TEST_F(MaterialTest, MetadataSetsTheMixModeAndBadMetadataIsLogged)
{
    // Rows: metadata, expected effect template, whether MatDiffMixType is set, its value, whether
    // it has a handle, and whether a message is logged. SCREEN gives 0 with no handle, a number or
    // truncated JSON is logged, an array is ignored silently, and "[[[[" inside a string does not
    // count as nesting.
    const struct {
        const char* metadata;
        const char* pattern;
        bool entry;
        int value;
        bool handle;
        bool logged;
    } cases[] = {
        {"{\"diffuseMixMode\": \"OVERLAY\"}", "MatDiffMix.*", true, 2, true, false},
        {"{\"diffuseMixMode\": \"SCREEN\"}", "MatDiffMix.*", true, 0, false, false},
        {"{\"diffuseMixMode\": 3}", "Basic.*", false, 0, false, true},
        {"{\"diffuseMixMode\": ", "Basic.*", false, 0, false, true},
        {"[1, 2]", "Basic.*", false, 0, false, false},
        {"{\"a\": \"[[[[\", \"diffuseMixMode\": \"ADD\"}", "MatDiffMix.*", true, 3, true, false},
    };
    for (const auto& c : cases) {
        LogMark mark;
        Material* material = Make("Mix", {}, c.metadata, true);
        EXPECT_EQ(material->GetEffectNameTemplate(), c.pattern) << c.metadata;
        auto& values = material->GetVariableValues();
        const auto entry = values.find("MatDiffMixType");
        ASSERT_EQ(entry != values.end(), c.entry) << c.metadata;
        if (c.entry) {
            EXPECT_TRUE(entry->second.used);
            EXPECT_EQ(entry->second.value, c.value);
            EXPECT_EQ(static_cast<bool>(entry->second.handle), c.handle) << c.metadata;
        }
        EXPECT_EQ(!mark.Since().empty(), c.logged) << c.metadata << ": " << mark.Since();
    }
    // Nesting far beyond any real metadata is refused before parsing.
    LogMark mark;
    // Four hundred thousand brackets nested 200000 deep leave the properties null, and the
    // material is named in the log.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    Material* material = Make("Deep", {}, deep, true);
    EXPECT_TRUE(material->GetProperties().is_null());
    EXPECT_NE(mark.Since().find("Material Deep: invalid metadata JSON ignored"), std::string::npos);
}

TEST_F(MaterialTest, AlphaMapMergesOnlyAfterADiffuseMapThatAsksForIt)
{
    AddImage("bark.tga", SolidTga(4, 0xFF604020));
    AddImage("barkmask.bmp", SolidTga(4, 0xFF808080));
    // Bit 1 of the diffuse map's address modes asks for the merge.
    Material* merged = Make("Merged", {{"Diffuse", MapRecord("bark.tga", 2)}, {"Alpha", MapRecord("barkmask.bmp")}});
    // The merge replaces the Diffuse slot with DiffuseAlpha and uses up the Alpha map, so neither
    // plain slot is present.
    EXPECT_FALSE(merged->IsMapPresent(SlotDiffuse));
    EXPECT_TRUE(merged->IsMapPresent(SlotDiffuseAlpha));
    EXPECT_FALSE(merged->IsMapPresent(SlotAlpha));
    Material* separate = Make("Separate", {{"Diffuse", MapRecord("bark.tga")}, {"Alpha", MapRecord("barkmask.bmp")}});
    EXPECT_TRUE(separate->IsMapPresent(SlotDiffuse));
    EXPECT_TRUE(separate->IsMapPresent(SlotAlpha));
    // Listed before the diffuse map, the alpha map finds nothing to merge into and keeps its own
    // slot.
    Material* late = Make("Late", {{"Alpha", MapRecord("barkmask.bmp")}, {"Diffuse", MapRecord("bark.tga", 2)}});
    EXPECT_TRUE(late->IsMapPresent(SlotAlpha));
    EXPECT_FALSE(late->IsMapPresent(SlotDiffuseAlpha));

    LogMark mark;
    // An unknown map name is logged as an error and sets no bit in the present-map mask.
    Material* unknown = Make("Odd", {{"Specular", MapRecord("bark.tga")}});
    EXPECT_NE(mark.Since().find("ERROR: material Odd, unknown map id Specular"), std::string::npos);
    EXPECT_EQ(unknown->GetPresentMapMask().first, 0u);
}

TEST(MaterialLightValues, NeverDivideByZero)
{
    D3DLIGHT9 light = {};
    light.Attenuation0 = 1;
    light.Attenuation1 = 0;
    // With Attenuation1 at 0, w comes out as 0 instead of a division by zero; at 0.5 it is 0.08.
    D3DXVECTOR4 r = MakeLightRangeValues(light);
    EXPECT_EQ(r.w, 0.0f);
    light.Attenuation1 = 0.5f;
    EXPECT_FLOAT_EQ(MakeLightRangeValues(light).w, 0.08f);

    const struct {
        float range, smooth;
        D3DXVECTOR4 expected;
    } cases[] = {
        {10, 2, D3DXVECTOR4(-0.1f, -0.5f, 6.0f, 1.0f / 6)},
        {10, 0, D3DXVECTOR4(-0.1f, 0.0f, 1.0f, 1.0f)},
        {0, 0, D3DXVECTOR4(0.0f, 0.0f, 1.0f, 1.0f)},
        {-2, 2, D3DXVECTOR4(0.5f, -0.5f, 0.0f, 0.0f)},
    };
    for (const auto& c : cases) {
        const D3DXVECTOR4 p = MakeShaderLightParameters(c.range, c.smooth);
        EXPECT_FLOAT_EQ(p.x, c.expected.x);
        EXPECT_FLOAT_EQ(p.y, c.expected.y);
        EXPECT_FLOAT_EQ(p.z, c.expected.z);
        EXPECT_FLOAT_EQ(p.w, c.expected.w);
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.w));
    }
    // An equal fog start and end give x = 0 instead of a division by zero.
    EXPECT_EQ(MakeFogLinearParameters(5, 5).x, 0.0f);
    EXPECT_FLOAT_EQ(MakeFogLinearParameters(10, 20).x, 0.1f);
}

TEST_F(MaterialTest, TerrainPatchIsLitByItsLightMapInSetOne)
{
    AddImage("soil.tga", SolidTga(4, 0xFFC86432));
    // Left half of the light map bright (128), right half dark (32).
    AddImage("soil_light.tga", MakeTga(4, 4, false, [](unsigned x, unsigned) {
                 return x < 2 ? 0xFF808080u : 0xFF202020u;
             }));
    // The light map reads coordinate set 1 (channel), the diffuse map set 0.
    Material* terrain = Make("Terrain", {{"Diffuse", MapRecord("soil.tga")}, {"Light", MapRecord("soil_light.tga", 0, 1)}});
    // Set 0 points into the dark half, set 1 into the bright one: only a
    // light map read through set 1 shows 128.
    const TwoSetVertex quad[4] = {{-1, -1, 0.5f, 0.75f, 0.5f, 0.25f, 0.5f},
                                  {-1, 1, 0.5f, 0.75f, 0.5f, 0.25f, 0.5f},
                                  {1, -1, 0.5f, 0.75f, 0.5f, 0.25f, 0.5f},
                                  {1, 1, 0.5f, 0.75f, 0.5f, 0.25f, 0.5f}};
    // Set 0's u = 0.75 lands on texel column 3, which is dark; set 1's u = 0.25 lands on column 1,
    // which is bright.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ASSERT_EQ(Draw(*terrain, quad, D3DFVF_XYZ | D3DFVF_TEX2), 1);
    EXPECT_EQ(terrain->GetMapSet().GetName(), "BasicDiffuseLight");
    const Pixel p = Center();
    // The diffuse colour (200, 100, 50) is modulated by the light map's 128: 200 * 128 / 255 =
    // 100, 50 and 25.
    EXPECT_TRUE(p.Near(200 * 128 / 255, 100 * 128 / 255, 50 * 128 / 255)) << p;
}

TEST_F(MaterialTest, MergedDiffuseAlphaMapDrawsOneRgbaTexture)
{
    AddImage("fern.tga", SolidTga(4, 0xFF3C7828));
    // The mask is grey 0x40 in the top two rows and 0xC0 in the bottom two.
    AddImage("fernmask.bmp", MakeTga(4, 4, false, [](unsigned, unsigned y) {
                 const uint32_t g = y < 2 ? 0x40 : 0xC0;
                 return 0xFF000000u | g << 16 | g << 8 | g;
             }));
    // 2 | 40 is 42, which still has bit 1 set, so the merge happens with other address bits
    // present too.
    Material* fern = Make("Fern", {{"Diffuse", MapRecord("fern.tga", 2 | 40)}, {"Alpha", MapRecord("fernmask.bmp")}});
    ASSERT_TRUE(fern->IsMapPresent(SlotDiffuseAlpha));
    // Frame 0 of the merged map is read back: colour from the diffuse map and alpha from the
    // mask's grey, within 1.
    const graphics_test::Image merged =
        map_test::ReadManaged(static_cast<IDirect3DTexture9*>(fern->GetMapSet().GetDiffuseAlphaMap().GetFrame(0)));
    ASSERT_EQ(merged.width, 4u);
    for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 4; ++x) {
            EXPECT_TRUE(merged.At(x, y).Near(0x3C, 0x78, 0x28, 1)) << merged.At(x, y);
            EXPECT_NEAR(merged.At(x, y).a, y < 2 ? 0x40 : 0xC0, 1);
        }
    // Drawn through its {Diffuse} effect, the colour of the diffuse map and
    // the alpha of the mask reach the target.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    // Only the top half of the target is expected to show alpha 0x40 (y = 4) and only the bottom
    // half 0xC0 (y = 28), because v maps texture row 0 to the top of the screen.
    LitVertex quad[4];
    FullScreenLit(quad);
    ASSERT_EQ(Draw(*fern, quad, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), 1);
    const graphics_test::Image image = ReadBack();
    EXPECT_TRUE(image.At(16, 4).Near(0x3C, 0x78, 0x28)) << image.At(16, 4);
    EXPECT_NEAR(image.At(16, 4).a, 0x40, 3);
    EXPECT_NEAR(image.At(16, 28).a, 0xC0, 3);
}

TEST_F(MaterialTest, SeparateAlphaMapBlendsTheDiffuseColour)
{
    AddImage("cloth.tga", SolidTga(4, 0xFFC86432));
    AddImage("clothmask.bmp", SolidTga(4, 0xFF404040));
    Material* cloth = Make("Cloth", {{"Diffuse", MapRecord("cloth.tga")}, {"Alpha", MapRecord("clothmask.bmp")}});
    // Without bit 1 in the diffuse record, the mask stays a separate Alpha map.
    ASSERT_TRUE(cloth->IsMapPresent(SlotAlpha));
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    LitVertex quad[4];
    FullScreenLit(quad);
    ASSERT_EQ(Draw(*cloth, quad, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), 1);
    EXPECT_EQ(cloth->GetMapSet().GetName(), "BasicDiffuseAlpha");
    // Blended over black with the mask's grey (64) as opacity.
    const Pixel p = Center();
    // Over black, the mask's 64 scales each channel: 200 * 64 / 255 = 50, 100 * 64 / 255 = 25, 50
    // * 64 / 255 = 12.
    EXPECT_TRUE(p.Near(200 * 64 / 255, 100 * 64 / 255, 50 * 64 / 255)) << p;
}

TEST_F(MaterialTest, EnvironmentCubeReflectsTheFaceBehindTheViewer)
{
    // The faces are listed in D3DCUBEMAP_FACES order: +x, -x, +y, -y, +z, -z.
    const uint32_t faces[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    TextureMapDesc env;
    env.width = env.height = 4;
    for (int i = 0; i < 6; ++i) {
        env.textures.push_back("env" + std::to_string(i) + ".tga");
        AddImage(env.textures.back(), SolidTga(4, faces[i]));
    }
    // The environment map takes its view from IdentityView, which ignores the camera, so any
    // non-null address serves as the camera here.
    ProjectionMap::SetViewMatrixFunction(IdentityView);
    static int cameraStandIn;
    EnvironmentMap::SetCamera(reinterpret_cast<Camera*>(&cameraStandIn));
    Material* chrome = Make("Chrome", {{"Environment", env}});
    // Six face textures of equal size make the cube complete.
    ASSERT_TRUE(chrome->GetMapSet().GetEnvironmentMap().IsCubeComplete());
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    LitVertex quad[4];
    FullScreenLit(quad);
    ASSERT_EQ(Draw(*chrome, quad, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), 1);
    EXPECT_EQ(chrome->GetMapSet().GetName(), "BasicEnvironment");
    // At the centre the surface faces the viewer: the camera-space reflection
    // vector is (0, 0, -1). The map's matrix turns camera space into the
    // cube's (x rotated by -90 degrees, z mirrored): (0, 0, -1) becomes
    // (0, -1, 0), the -y face.
    const D3DXMATRIX& m = chrome->GetMapSet().GetEnvironmentMap().GetTransform();
    D3DXVECTOR3 lookup;
    const D3DXVECTOR3 reflection(0, 0, -1);
    D3DXVec3TransformNormal(&lookup, &reflection, &m);
    EXPECT_NEAR(lookup.y, -1.0f, 1e-5f);
    // Face index 3 (-y) holds 0xFFFFFF00, so the centre must read 255, 255, 0.
    const uint32_t expected = faces[D3DCUBEMAP_FACE_NEGATIVE_Y];
    const Pixel p = Center();
    EXPECT_TRUE(p.Near((expected >> 16) & 0xFF, (expected >> 8) & 0xFF, expected & 0xFF)) << p;
}

TEST_F(MaterialTest, PointLightFadesToNothingAtItsRange)
{
    AddImage("white.tga", SolidTga(4, 0xFFFFFFFF));
    Material* lit = Make("Lit", {{"Diffuse", MapRecord("white.tga")}});
    // With ambient set to zero, only the point light lights the white map.
    lit->SetEffectNameTemplate("LitDiffuse");
    lit->GetColours().Ambient = {0, 0, 0, 0};
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = {1, 1, 1, 1};
    light.Range = 1.0f;
    light.Attenuation0 = 1;
    CRenderStateManager* cache = CRenderStateManager::GetInstance();
    ASSERT_EQ(cache->SetLight(0, &light), D3D_OK);
    ASSERT_EQ(cache->LightEnable(0, TRUE), D3D_OK);
    MaterialLightInfo info;
    info.light = light;
    // The light sits at the origin with a shader range of 1, the same as the D3D light's Range.
    info.worldPosition = D3DXVECTOR4(0, 0, 0, 1);
    info.shaderRange = 1.0f;
    frames.lights = {info};

    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    LitVertex quad[4];
    FullScreenLit(quad);
    ASSERT_EQ(Draw(*lit, quad, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), 1);
    // Disabled after drawing so that later tests start with no enabled light.
    cache->LightEnable(0, FALSE);
    const graphics_test::Image image = ReadBack();
    // The light sits at the origin, the surface at z = 0.5 facing it.
    for (const auto& at : {std::make_pair(16u, 16u), std::make_pair(10u, 20u), std::make_pair(4u, 16u),
                           std::make_pair(1u, 1u)}) {
        // Maps a pixel of the 32-pixel target to clip space. Then 0.5 / d is the cosine between
        // the normal and the light direction, and 1 - d fades the light to zero at range 1. At the
        // centre, d ≈ 0.502 gives about 126; at (1, 1), d ≈ 1.375 gives 0.
        const float x = (at.first + 0.5f) / 16.0f - 1.0f, y = 1.0f - (at.second + 0.5f) / 16.0f;
        const float d = std::sqrt(x * x + y * y + 0.25f);
        const float value = 255.0f * (0.5f / d) * std::max(0.0f, 1.0f - d);
        const Pixel& p = image.At(at.first, at.second);
        EXPECT_TRUE(p.Near(static_cast<int>(value), static_cast<int>(value), static_cast<int>(value), 4))
            << at.first << "," << at.second << " " << p << " expected " << value;
    }
}

TEST_F(MaterialTest, OmniPassDrawsOncePerLightAfterTheAmbient)
{
    AddImage("wall.tga", SolidTga(4, 0xFF808080));
    Material* wall = Make("Wall", {{"Diffuse", MapRecord("wall.tga")}});
    wall->SetEffectNameTemplate("OmniDiffuse");
    CRenderStateManager* cache = CRenderStateManager::GetInstance();
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = {1, 1, 1, 1};
    light.Range = 10;
    for (DWORD i = 0; i < 3; ++i) {
        cache->SetLight(i, &light);
        cache->LightEnable(i, TRUE);
    }
    // Three enabled lights give four passes: one ambient pass, then one per light.
    EXPECT_EQ(wall->GetPassCount(), 4) << "three light passes after one ambient pass";
    EXPECT_TRUE(wall->IsOmniPass());
    // Pass 2 is the second light pass, so it uses light slot 1; every light pass, pass 3 included,
    // reuses technique pass 0.
    EXPECT_EQ(wall->GetMapSet().GetLightSlotOfPass(2), 1);
    EXPECT_EQ(wall->GetMapSet().GetTechniquePassIndex(3), 0);
    for (DWORD i = 0; i < 3; ++i)
        cache->LightEnable(i, FALSE);
    // Without lights a light pass has no light: said once, not every pass.
    LogMark mark;
    // With every light disabled, pass 1 has no light; applying it three times must log the failure
    // only once.
    for (int frame = 0; frame < 3; ++frame)
        wall->Apply(dev, 1);
    const std::string log = mark.Since();
    const size_t first = log.find("FAILED to setup advanced lighting technique");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("FAILED to setup advanced lighting technique", first + 1), std::string::npos);
}

TEST_F(MaterialTest, CompiledMetaEffectsAreDumpedIntoTheLogFolder)
{
    Material material;
    material.SetMapPresent(SlotDiffuse, true);
    material.SetMapPresent(SlotBump, true);
    std::string folder = g_Log.GetFileName();
    // The dump goes beside the log file, or into the default log folder when the log has no file
    // name or no directory part.
    folder = folder.empty() || folder.find('/') == std::string::npos ? GetDefaultLogFolder()
                                                                      : folder.substr(0, folder.rfind('/') + 1);
    const std::string path = folder + "CompiledMetaEffects/" + "BasicDiffuseBump.xml";
    // The old dump is removed first, so finding the file proves this run wrote it; dumping is
    // switched off right after so other tests write nothing.
    std::remove(path.c_str());
    SetDumpCompiledMetaEffects(true);
    material.UpdateEffect();
    SetDumpCompiledMetaEffects(false);
    ASSERT_TRUE(material.GetMapSet().IsMeta());
    EXPECT_TRUE(material.GetMapSet().IsReady());
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr) << path;
    std::string text(4096, '\0');
    // Only the first 4096 bytes are read, enough to hold the name tag.
    text.resize(std::fread(&text[0], 1, text.size(), file));
    std::fclose(file);
    std::remove(path.c_str());
    EXPECT_NE(text.find("<Name>BasicDiffuseBump</Name>"), std::string::npos);
    EXPECT_EQ(text.find("<lua>"), std::string::npos) << "the expanded text, not the source";
}

TEST_F(MaterialTest, TuningHandlersWriteIntoTheTechniqueChosenWhenTheyRun)
{
    Material material;
    material.SetMapPresent(SlotDiffuse, true);
    ASSERT_NE(material.GetTechnique(), nullptr);
    // Declares Tint with components Tint.r and Tint.g; registering handlers under the prefix
    // returns two ids.
    material.GetTechnique()->DeclareVariable("Tint", 0, "Tint.r", "Tint.g", "", "");
    TuningControl tuning;
    std::vector<TuningControl::HandlerId> ids = material.RegisterTuningHandlers(tuning, "Scene.Materials.Rock.");
    ASSERT_EQ(ids.size(), 2u);
    tuning.GetValueWithDefault("Scene.Materials.Rock.Tint.g", 0).Set(0.5f);
    tuning.CallChangeHandlers("Scene.Materials.Rock.Tint.g");
    EXPECT_EQ(material.GetTechnique()->FindVariable("Tint")->GetVector().y, 0.5f);
    // A new choice replaces the technique; the handler follows it (and finds
    // no such variable there).
    material.SetEffectNameTemplate("BasicDiffuse");
    // After the template change the technique is a different one. The handler writes into the
    // technique current when it runs, which has no Tint, and leaves the material clean.
    tuning.GetValueWithDefault("Scene.Materials.Rock.Tint.g", 0).Set(0.25f);
    tuning.CallChangeHandlers("Scene.Materials.Rock.Tint.g");
    EXPECT_FALSE(material.IsDirty());
    EXPECT_EQ(material.GetTechnique()->FindVariable("Tint"), nullptr);
    // The handlers are removed before the material and the tuning control go out of scope.
    for (TuningControl::HandlerId id : ids)
        tuning.RemoveChangeHandler(id);
}

TEST_F(MaterialTest, MetaEffectExpandsForTheMapsCoordinateSetAndSharesItsCompile)
{
    AddImage("stone.tga", SolidTga(4, 0xFF808080));
    AddImage("stone_n.tga", SolidTga(4, 0xFF8080FF));
    EffectManager* manager = EffectManager::PeekInstance();
    // Counts compiled meta effects from here, since earlier tests may already have compiled some.
    const size_t before = manager->GetCompiledMetaEffectCount();
    auto make = [&](const char* name, int set) {
        Material* m = Make(name, {{"Diffuse", MapRecord("stone.tga")}, {"Bump", MapRecord("stone_n.tga", 0, set)}});
        m->UpdateEffect();
        return m;
    };
    Material* first = make("StoneA", 1);
    ASSERT_EQ(first->GetMapSet().GetName(), "BasicDiffuseBump");
    const std::string& expanded = first->GetMapSet().GetMetaText().GetResult();
    EXPECT_NE(expanded.find("output.bumpUv = input.bumpUv"), std::string::npos) << "the bump map reads set 1";
    EXPECT_EQ(manager->GetCompiledMetaEffectCount(), before + 1);
    make("StoneB", 1);
    // A second material with the bump map on set 1 expands to the same text and reuses the
    // compiled effect.
    EXPECT_EQ(manager->GetCompiledMetaEffectCount(), before + 1) << "same values: the compiled effect is shared";
    Material* third = make("StoneC", 0);
    EXPECT_EQ(third->GetMapSet().GetMetaText().GetResult().find("output.bumpUv = input.bumpUv"), std::string::npos);
    // Set 0 expands differently, so it needs a second compile.
    EXPECT_EQ(manager->GetCompiledMetaEffectCount(), before + 2);
    EXPECT_TRUE(third->GetMapSet().IsReady());

    // With the bump kind switched off (as the landscape does) a scene's bump
    // map is skipped without a message.
    DisableMapKind(MapKindBump);
    LogMark mark;
    Material* flat = Make("Flat", {{"Diffuse", MapRecord("stone.tga")}, {"Bump", MapRecord("stone_n.tga")}});
    // All kinds are enabled again straight after, so later materials keep their bump maps.
    EnableAllMapKinds();
    EXPECT_FALSE(flat->IsMapPresent(SlotBump));
    EXPECT_EQ(mark.Since(), "");
}

TEST_F(MaterialTest, CopiesAndReloadsMarkOnlyTheirOwnMaterial)
{
    AddImage("bark.tga", SolidTga(4, 0xFF604020));
    Material* source = Make("Bark", {{"Diffuse", MapRecord("bark.tga")}});
    ASSERT_EQ(source->GetPassCount(), 1);
    Material copy(*source, "Bark_clone");
    EXPECT_EQ(copy.GetName(), "Bark_clone");
    EXPECT_TRUE(copy.IsMapPresent(SlotDiffuse));
    // The copy shares the source's diffuse texture, but not its technique.
    EXPECT_EQ(copy.GetMapSet().GetDiffuseMap().GetFrame(0), source->GetMapSet().GetDiffuseMap().GetFrame(0));
    EXPECT_EQ(copy.GetPassCount(), 1);
    EXPECT_NE(copy.GetTechnique(), source->GetTechnique()) << "each draws with its own technique";
    copy.SetEffectNameTemplate("Diffuse2x");
    EXPECT_TRUE(copy.IsDirty());
    EXPECT_FALSE(source->IsDirty());
    // Setting a present flag to what it is changes nothing.
    source->SetMapPresent(SlotDiffuse, true);
    EXPECT_FALSE(source->IsDirty());
    // A reloaded effect marks the materials that draw with it, not others.
    Material plain;
    // With no maps, plain chooses an effect other than BasicDiffuse, so the reload below does not
    // concern it.
    plain.UpdateEffect();
    auto reloaded = std::make_shared<Effect>();
    reloaded->SetName("BasicDiffuse");
    // The source draws with BasicDiffuse, so only it is marked dirty by the reloaded effect of
    // that name.
    source->OnEffectUpdate(reloaded);
    plain.OnEffectUpdate(reloaded);
    EXPECT_TRUE(source->IsDirty());
    EXPECT_FALSE(plain.IsDirty());
}

// An OmniPass effect for {Diffuse, Light} whose ambient effect is a meta
// effect reading the light map's coordinate set, in a folder of its own.
class OmniAmbientTest : public MaterialTest {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX in place; if it fails, the files go straight into /tmp.
        char pattern[] = "/tmp/qf_omni_XXXXXX";
        folder = mkdtemp(pattern) ? pattern : "/tmp";
        // The effect files are written before the effect manager is created over the folder.
        std::ofstream(folder + "/TESTOMNI.XML") << R"(<?xml version="1.0" encoding="utf-8"?>
<Effect>
  <Name>TestOmniLight</Name>
  <Condition><Texture>Diffuse</Texture><Texture>Light</Texture></Condition>
  <Technique>
    <Name>OmniPass</Name>
    <Pass><RenderState State="Lighting" Value="False"/></Pass>
  </Technique>
</Effect>
)";
        // The ambient pass's TexCoordIndex comes from a script that prints LightTexCoordIndex, so
        // each material's expansion holds its own light map coordinate set.
        std::ofstream(folder + "/TESTAMBIENT.XML") << R"(<?xml version="1.0" encoding="utf-8"?>
<Effect>
  <Name>TestAmbientLight</Name>
  <Condition><Texture>Diffuse</Texture><Texture>Light</Texture></Condition>
  <Technique>
    <Name>Ambient</Name>
    <Pass>
      <Stage>
        <TextureStageState State="TexCoordIndex" Value="<lua>print(Variable.LightTexCoordIndex)</lua>"/>
      </Stage>
    </Pass>
  </Technique>
</Effect>
)";
        // Repeats the device and storage setup of the base without its transforms, and hands the
        // manager both folders combined.
        DeviceTest::SetUp();
        storage.SetPath(ContentFolder().c_str());
        extra.SetPath(folder.c_str());
        both.AddStorage(&extra, false);
        both.AddStorage(&storage, false);
        EffectManager::GetInstance(&both);
        SetMaterialFrameSource(&frames);
    }
    void TearDown() override
    {
        // The base TearDown releases the effect manager before the effect files and the folder are
        // deleted.
        MaterialTest::TearDown();
        std::remove((folder + "/TESTOMNI.XML").c_str());
        std::remove((folder + "/TESTAMBIENT.XML").c_str());
        rmdir(folder.c_str());
    }
    DWORD AmbientTexCoordIndex(Material* material)
    {
        // Returns the DWORD of the first texture stage state in ambient pass 0, or 0xFFFFFFFF when
        // there is none, which can never equal the expected 0 or 1.
        Technique& ambient = material->GetMapSet().GetAmbientTechnique();
        if (ambient.GetPassCount() == 0 || ambient.GetPass(0).GetTextureStageStates().empty())
            return 0xFFFFFFFF;
        return ambient.GetPass(0).GetTextureStageStates()[0].variable->GetDword();
    }

    std::string folder;
    Storage::CDiskStorage extra;
    Storage::CMetaStorage both;
};

TEST_F(OmniAmbientTest, AmbientEffectIsExpandedForEachMaterialsOwnCoordinateSet)
{
    AddImage("wall.tga", SolidTga(4, 0xFF808080));
    AddImage("wall_light.tga", SolidTga(4, 0xFF404040));
    Material* first = Make("WallA", {{"Diffuse", MapRecord("wall.tga")}, {"Light", MapRecord("wall_light.tga", 0, 1)}});
    // The two materials differ only in the light map's coordinate set: 1 for WallA, 0 for WallB.
    Material* second = Make("WallB", {{"Diffuse", MapRecord("wall.tga")}, {"Light", MapRecord("wall_light.tga", 0, 0)}});
    for (Material* material : {first, second}) {
        material->SetEffectNameTemplate("TestOmni.*");
        material->SetAmbientEffectNameTemplate("TestAmbient.*");
        material->UpdateEffect();
        ASSERT_TRUE(material->IsOmniPass());
    }
    EXPECT_EQ(AmbientTexCoordIndex(first), 1u);
    EXPECT_EQ(AmbientTexCoordIndex(second), 0u) << "not the first material's expansion";
    // The effect manager's own copy stays unexpanded for the next material.
    Effect* shared = EffectManager::PeekInstance()->GetEffect("TestAmbientLight");
    ASSERT_NE(shared, nullptr);
    // The manager's copy has no expanded text, so each material expanded a copy of its own.
    EXPECT_FALSE(shared->GetMetaText().IsUpdated());
}
