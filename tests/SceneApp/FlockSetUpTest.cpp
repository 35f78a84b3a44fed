// The landscape application's flocks on the generated valley and fish scene:
// how many fish and birds the set-up makes and what it names them, the fish
// registered with both water surfaces, the birds taken out of the scene and
// drawn last, and both kinds staying where they belong while frames run.
#ifdef QF_HAVE_VALLEY

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../Graphics/GraphicsTestDevice.h"
#include "Engine/EffectManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Scene.h"
#include "Engine/Timer.h"
#include "Flock.h"
#include "Quillfern.h"
#include "ShallowWater.h"

namespace {

class FlockApp : public CQuillfern {
public:
    FlockApp() : CQuillfern("") {}
    void DrawLoadingScreen(unsigned) override {}
};

class FlockSetUp : public graphics_test::DeviceTest {
protected:
    UINT Width() const override { return 96; }
    UINT Height() const override { return 72; }
    bool StartInScene() const override { return false; }

    void SetUp() override
    {
        graphics_test::DeviceTest::SetUp();
        GetGlobalTimer()->SetTime(0.0f);
        std::srand(5);
        app.reset(new FlockApp());
        app->m_pd3dDevice = dev;
        app->m_fAspectRatio = 96.0f / 72.0f;
        app->m_Tuning.LoadFromResource();
        app->DeclareSettings();
        app->m_Settings.GetItem("GraphicsQuality") = CSettingsItem(4);
        app->m_Settings.GetItem("DisableSound") = CSettingsItem(1);
        app->m_Settings.GetItem("DisableMusic") = CSettingsItem(1);
    }
    void TearDown() override
    {
        if (app) {
            app->DeleteScene();
            app->DeleteSounds();
            app.reset();
        }
        EffectManager::ReleaseInstance();
        graphics_test::DeviceTest::TearDown();
    }
    void Frame(double t)
    {
        GetGlobalTimer()->SetTime(static_cast<float>(t));
        app->UpdateFrame();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        dev->BeginScene();
        app->RenderScene();
        dev->EndScene();
    }
    static bool Within(const D3DXVECTOR3& p, const BoidArea& area, float margin)
    {
        const D3DXVECTOR3& c = area.GetAreaPosition();
        const D3DXVECTOR3& s = area.GetAreaDimension();
        return std::fabs(p.x - c.x) <= s.x / 2 + margin && std::fabs(p.y - c.y) <= s.y / 2 + margin &&
               std::fabs(p.z - c.z) <= s.z / 2 + margin;
    }
    static bool Registered(ShallowWater* water, GeomObject* object)
    {
        for (const auto& record : water->GetUnderwaterRecords())
            if (record.object == object)
                return true;
        return false;
    }

    std::unique_ptr<FlockApp> app;
};

}  // namespace

TEST_F(FlockSetUp, FishSwimUnderTheWaterAndBirdsFlyOverTheValley)
{
    ASSERT_EQ(S_OK, app->InitScene());

    // The fish scene's templates: every one animated and facing +y.
    Scene* fishScene = app->GetFishScene();
    ASSERT_NE(nullptr, fishScene);
    int templates = 0;
    for (auto it = Scene::CRegexObjectIterator<GeomObject>(fishScene->GetObjectsByRegex("Fish\\d+")); !it.AtEnd();
         ++it, ++templates) {
        GeomObject* fish = *it;
        EXPECT_GE(fish->meshFrames.size(), 2u) << fish->name;
        D3DXVECTOR3 lo, hi;
        fish->GetLocalBoundingBoxMin(&lo);
        fish->GetLocalBoundingBoxMax(&hi);
        EXPECT_GT(hi.y - lo.y, 2.0f * (hi.x - lo.x)) << fish->name;
    }
    EXPECT_GE(templates, 2);

    // Quality 4: "NumBoids_5" fish in each of the two groups, 20 birds.
    const auto& groups = app->GetFishGroups();
    ASSERT_EQ(2u, groups.size());
    EXPECT_EQ("FishGroup01", groups[0]->name);
    EXPECT_EQ("FishGroup02", groups[1]->name);
    for (const auto& group : groups)
        ASSERT_EQ(10u, group->flock->GetNumBoids());
    // Clone names count on across the groups.
    const std::string first = groups[0]->flock->GetBoid(0)->GetGeometry()->name;
    const std::string eleventh = groups[1]->flock->GetBoid(0)->GetGeometry()->name;
    EXPECT_EQ("_boid_02_01", first.substr(first.size() - 11));
    EXPECT_EQ("_boid_02_11", eleventh.substr(eleventh.size() - 11));
    for (const auto& group : groups)
        for (size_t i = 0; i < group->flock->GetNumBoids(); ++i) {
            GeomObject* fish = group->flock->GetBoid(i)->GetGeometry();
            EXPECT_TRUE(Registered(app->GetWaterSurface(0), fish)) << fish->name;
            EXPECT_TRUE(Registered(app->GetWaterSurface(1), fish)) << fish->name;
            EXPECT_TRUE(fish->meshClock.running) << fish->name;
        }

    BoidArea* birds = app->GetBirdFlock();
    ASSERT_NE(nullptr, birds);
    ASSERT_EQ(20u, birds->GetNumBoids());
    EXPECT_EQ("Bird01_clone01", birds->GetBoid(0)->GetGeometry()->name);
    EXPECT_FALSE(app->GetMainScene()->GetGeomObject("Bird01")->visible);

    for (int k = 0; k <= 5; ++k)
        Frame(0.5 * k);

    // The birds left the main scene on the first frame and are drawn by the
    // application alone; they beat their wings and keep to their box.
    EXPECT_EQ(nullptr, app->GetMainScene()->GetGeomObject("Bird01_clone01"));
    ASSERT_EQ(20u, app->GetBirdObjects().size());
    for (size_t i = 0; i < birds->GetNumBoids(); ++i) {
        const Boid* bird = birds->GetBoid(i);
        EXPECT_TRUE(Within(bird->GetPosition(), *birds, 300.0f)) << bird->GetGeometry()->name;
        EXPECT_TRUE(bird->GetGeometry()->meshClock.running);
        // The drawn placement is the flock's.
        EXPECT_FLOAT_EQ(bird->GetPosition().x, bird->GetGeometry()->worldMatrix._41);
    }
    // The fish stay in their boxes, under the water that covers them.
    const float surfaces[2] = {0.0f, -32.791f};
    for (size_t g = 0; g < groups.size(); ++g) {
        const BoidArea& flock = *groups[g]->flock;
        for (size_t i = 0; i < flock.GetNumBoids(); ++i) {
            const D3DXVECTOR3& p = flock.GetBoid(i)->GetPosition();
            EXPECT_TRUE(Within(p, flock, 15.0f)) << groups[g]->name << " " << i;
            EXPECT_LT(p.z, surfaces[g]) << groups[g]->name << " " << i;
        }
    }

    // More groups through the tuning: the new one takes its keys' defaults;
    // fewer removes none. A fish key reaches the flock at once.
    app->m_Tuning.GetValueRef("Fish.NumGroups") = 3.0f;
    app->m_Tuning.CallChangeHandlers("Fish.NumGroups");
    ASSERT_EQ(3u, groups.size());
    EXPECT_EQ("FishGroup03", groups[2]->name);
    EXPECT_EQ(800.0f, app->m_Tuning.GetValueRef("Fish.FishGroup03.AreaPosition.y"));
    EXPECT_EQ(10u, groups[2]->flock->GetNumBoids());
    app->m_Tuning.GetValueRef("Fish.NumGroups") = 1.0f;
    app->m_Tuning.CallChangeHandlers("Fish.NumGroups");
    EXPECT_EQ(3u, groups.size());
    app->m_Tuning.GetValueRef("Fish.FishGroup01.SetToAll.Speed") = 17.0f;
    app->OnValueChanged("Fish.FishGroup01.SetToAll.Speed", 17.0f);
    EXPECT_EQ(17.0f, groups[0]->flock->GetBoid(3)->Speed);
    Frame(3.0);
}

#endif
