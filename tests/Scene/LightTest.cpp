// Scene lights: construction from the scene file, following the node, the
// hand-out of the eight device slots and the tuning bindings.
#include "../Graphics/GraphicsTestDevice.h"

#include "Engine/Light.h"
#include "Engine/TuningControl.h"

#include "ScenePack/Scene.pb.h"

#include <memory>

namespace {

using graphics_test::DeviceTest;

// Fills every field for every type, so each test shows which fields a type keeps. Diffuse,
// specular and ambient share (0.5, 0.25, 1, 1), and "Hut01" is excluded.
ScenePack::Light Record(const std::string& name, ScenePack::Light::Type type)
{
    ScenePack::Light record;
    record.mutable_object()->set_name(name);
    record.set_type(type);
    for (ScenePack::Color* c : {record.mutable_diffuse(), record.mutable_specular(), record.mutable_ambient()}) {
        c->set_r(0.5f), c->set_g(0.25f), c->set_b(1.0f), c->set_a(1.0f);
    }
    record.set_range(40);
    record.set_attenconst(1);
    record.set_attenlinear(0.5f);
    record.set_attenquad(0.25f);
    record.set_falloff(2);
    record.set_theta(0.3f);
    record.set_phi(0.6f);
    record.add_excludedobject("Hut01");
    return record;
}

class LightTest : public DeviceTest {
protected:
    bool StartInScene() const override { return false; }
};

}  // namespace

TEST(LightRecord, TypesTakeTheFieldsTheyUse)
{
    Light point(Record("Lamp", ScenePack::Light::POINT));
    // A light is disabled after construction, and its exclusion list matches names
    // case-sensitively.
    EXPECT_EQ(point.GetType(), 1);
    EXPECT_EQ(point.GetLight().Type, D3DLIGHT_POINT);
    EXPECT_EQ(point.GetLight().Range, 40);
    EXPECT_EQ(point.GetShaderRange(), 40);
    EXPECT_EQ(point.GetLight().Attenuation1, 0.5f);
    EXPECT_EQ(point.GetLight().Theta, 0) << "only a spot light has a cone";
    EXPECT_FALSE(point.IsEnabled());
    EXPECT_TRUE(point.IsExcluded("Hut01"));
    EXPECT_FALSE(point.IsExcluded("hut01"));

    Light spot(Record("Spot", ScenePack::Light::SPOT));
    EXPECT_EQ(spot.GetLight().Type, D3DLIGHT_SPOT);
    EXPECT_EQ(spot.GetLight().Phi, 0.6f);

    // A directional light drops range and attenuation, also to the shader, but keeps its colours.
    Light sun(Record("Sun", ScenePack::Light::DIRECTIONAL));
    EXPECT_EQ(sun.GetLight().Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(sun.GetLight().Range, 0);
    EXPECT_EQ(sun.GetLight().Attenuation0, 0);
    EXPECT_EQ(sun.GetShaderRange(), 0);
    EXPECT_EQ(sun.GetLight().Diffuse.g, 0.25f);
}

TEST(LightRecord, FollowsItsNodeOnlyWhileEnabled)
{
    Light light(Record("Lamp", ScenePack::Light::POINT));
    D3DXMATRIX place;
    D3DXMatrixTranslation(&place, 1, 2, 3);
    light.SetLocalMatrix(place);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // Disabled, the light ignores this update and its position stays 0.
    light.UpdateWorldTransform(identity);
    EXPECT_EQ(light.GetLight().Position.x, 0) << "a disabled light keeps its last position";
    light.Enable();
    D3DXMATRIX turn;
    D3DXMatrixRotationX(&turn, static_cast<float>(D3DX_PI / 2));
    // D3DX multiplies row vectors, so the turn applies first and then the move: the position stays
    // (1, 2, 3).
    light.SetLocalMatrix(turn * place);
    light.UpdateWorldTransform(identity);
    EXPECT_FLOAT_EQ(light.GetLight().Position.z, 3);
    // The node's local -z in world space: -z turned by 90 degrees about x is +y.
    EXPECT_NEAR(light.GetLight().Direction.y, 1.0f, 1e-6f);
    EXPECT_NEAR(light.GetLight().Direction.z, 0.0f, 1e-6f);
}

TEST_F(LightTest, TenLightsShareEightSlotsAndTheRestTouchNone)
{
    std::vector<std::unique_ptr<Light>> lights;
    LightManager manager;
    for (int i = 0; i < 10; ++i) {
        lights.push_back(std::make_unique<Light>(Record("Lamp" + std::to_string(i), ScenePack::Light::POINT)));
        lights.back()->Enable();
        manager.AddLight(lights.back().get());
    }
    // Nine lights stay enabled. Slots 0 to 7 go in order to lights 0, 1, 3, 4, 5, 6, 7, 8, so
    // active[2] is lights[3], lights[8] has slot 7, and lights[9] gets none.
    lights[2]->Disable();
    manager.Update();
    CRenderStateManager* cache = CRenderStateManager::GetInstance();
    ASSERT_EQ(manager.GetActiveLights().size(), 8u);
    EXPECT_EQ(manager.GetActiveLights()[2], lights[3].get()) << "a disabled light is passed over";
    EXPECT_EQ(lights[8]->GetDeviceSlot(), 7);
    EXPECT_EQ(cache->GetEnabledLightCount(), 8);
    // Update registers the manager with the shared render-state cache.
    EXPECT_EQ(cache->GetLightManager(), &manager);
    // The tenth enabled light got no slot: switching it leaves slot 0 alone.
    EXPECT_EQ(lights[9]->GetDeviceSlot(), Light::kNoDeviceSlot);
    lights[9]->SwitchDeviceLight(false);
    EXPECT_TRUE(cache->IsLightEnabled(0));
    lights[0]->SwitchDeviceLight(false);
    EXPECT_FALSE(cache->IsLightEnabled(0));
    // The next frame starts from nothing again.
    for (auto& light : lights)
        light->Disable();
    // Update hands out slots afresh, so the only enabled light gets slot 0 and the count is 1.
    lights[5]->Enable();
    manager.Update();
    EXPECT_EQ(cache->GetEnabledLightCount(), 1);
    EXPECT_EQ(lights[5]->GetDeviceSlot(), 0);
    // Switches every slot off in the shared cache, so no light stays on after this test.
    for (DWORD slot = 0; slot < 8; ++slot)
        cache->LightEnable(slot, FALSE);
}

TEST(LightTuning, EnableRangeColourAndAttenuation)
{
    TuningControl tuning;
    Light light(Record("Lamp", ScenePack::Light::POINT));
    std::vector<TuningControl::HandlerId> ids = light.RegisterTuningHandlers(tuning, "Scene.Lights.");
    // Registration sets the bindings to defaults from the light's own values. "Enable" starts at
    // 1, which turns the light on.
    EXPECT_TRUE(light.IsEnabled()) << "\"Enable\" defaults to 1";
    EXPECT_EQ(light.GetShaderRange(), 40) << "defaults are the light's own values";
    EXPECT_EQ(light.GetLight().Attenuation2, 0.25f);
    const struct {
        float value;
        bool enabled;
    } cases[] = {{0.5f, false}, {0.51f, true}, {0.0f, false}};
    // Writes the value, then calls the change handlers for that name, which is how the light's
    // bindings receive it here.
    auto set = [&tuning](const std::string& name, float value) {
        tuning.GetValueWithDefault(name, 0).Set(value);
        tuning.CallChangeHandlers(name);
    };
    for (const auto& c : cases) {
        set("Scene.Lights.Lamp.Enable", c.value);
        EXPECT_EQ(light.IsEnabled(), c.enabled) << c.value;
    }
    set("Scene.Lights.Lamp.Range", 12);
    EXPECT_EQ(light.GetShaderRange(), 12);
    EXPECT_EQ(light.GetLight().Range, 40) << "the fixed-function range stays";
    set("Scene.Lights.Lamp.Color.g", 0.75f);
    EXPECT_EQ(light.GetLight().Diffuse.g, 0.75f);
    EXPECT_EQ(light.GetLight().Specular.g, 0.75f);
    EXPECT_EQ(light.GetLight().Specular.a, 1.0f);
    // Unregisters every handler returned by registration while the light still exists.
    for (TuningControl::HandlerId id : ids)
        tuning.RemoveChangeHandler(id);
}
