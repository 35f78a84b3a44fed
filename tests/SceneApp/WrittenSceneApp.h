// The landscape application on the headless device with a small scene the
// test writes: each case loads a fresh application on it, and everything the
// application made goes before the device does.
#pragma once

#include <memory>
#include <string>

#include "../Graphics/GraphicsTestDevice.h"
#include "../Scene/SceneTestSupport.h"
#include "Engine/EffectManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Scene.h"
#include "Quillfern.h"

class WrittenSceneApp : public graphics_test::DeviceTest {
protected:
    void SetUp() override
    {
        graphics_test::DeviceTest::SetUp();
        folder.reset(new scene_test::SceneFolder());
    }
    void TearDown() override
    {
        if (app)
            app->DeleteScene();
        app.reset();
        EffectManager::ReleaseInstance();
        folder.reset();
        graphics_test::DeviceTest::TearDown();
    }
    // The scene LoadApp loads.
    void WriteScene(const std::string& name, const SceneWriter::SceneFile& scene)
    {
        folder->Write(name, scene);
        sceneName = name;
    }
    // A new application on the device with the written scene as its main
    // scene; its tuning is the shipped text or, without it, the built-in
    // values.
    void LoadApp(bool shippedTuning = false)
    {
        app.reset(new CQuillfern(""));
        app->m_pd3dDevice = dev;
        if (shippedTuning)
            app->m_Tuning.LoadFromResource();
        app->m_pMainScene = new Scene(dev);
        app->m_pMainScene->LoadScene(sceneName.c_str(), nullptr);
        if (app->m_pMainScene->root)
            app->m_pMainScene->root->Update();
    }

    std::unique_ptr<scene_test::SceneFolder> folder;
    std::unique_ptr<CQuillfern> app;
    std::string sceneName;
};
