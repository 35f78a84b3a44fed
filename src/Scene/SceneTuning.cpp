// Binding the scene's lights and materials to the tuning parameters.
#include "Engine/Effect.h"
#include "Engine/EffectManager.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "Engine/Storage.h"

std::string Scene::MakeTuningName(const std::string& objectName) {
    std::string result = objectName;
    for (char& c : result)
        if (c == ' ' || c == '.') c = '_';
    return result;
}

void Scene::BindTuning(TuningControl* tuning, const std::string& prefix) {
    // Re-registering puts the scene after every material that exists now,
    // so that a reload reaches the materials first.
    EffectManager::GetInstance(GetMainStorage())->RemoveObserver(this);
    EffectManager::GetInstance(GetMainStorage())->AddObserver(this);
    ReleaseTuning();
    m_Tuning = tuning;
    m_TuningAlive = tuning ? tuning->GetAliveToken() : std::weak_ptr<int>();
    m_TuningPrefix = prefix;
    BindLightTuning(prefix, tuning);
    BindMaterialTuning(prefix, tuning);
}

void Scene::BindLightTuning(const std::string& prefix, TuningControl* tuning) {
    if (!tuning) return;
    for (Light* light : lights) BindOneLightTuning(light, prefix, tuning);
}

void Scene::BindMaterialTuning(const std::string& prefix, TuningControl* tuning) {
    if (!tuning) return;
    // Handlers of an earlier binding write into techniques that a reload
    // may have replaced; they go before the new ones come.
    for (TuningControl::HandlerId id : m_MaterialHandlers) tuning->RemoveChangeHandler(id);
    m_MaterialHandlers.clear();
    for (auto& entry : materials) {
        Material* material = entry.second;
        std::string base = prefix + "Materials." + MakeTuningName(entry.first) + ".";
        if (material->IsDirty()) material->UpdateEffect();
        if (!material->GetTechnique()) continue;
        std::vector<TuningControl::HandlerId> ids = material->RegisterTuningHandlers(*tuning, base);
        m_MaterialHandlers.insert(m_MaterialHandlers.end(), ids.begin(), ids.end());
    }
    tuning->AddRenameRule(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
}

TuningControl* Scene::GetTuningControl() const {
    return m_Tuning && !m_TuningAlive.expired() ? m_Tuning : nullptr;
}

void Scene::OnEffectUpdate(std::weak_ptr<Effect>) {
    TuningControl* tuning = GetTuningControl();
    if (!tuning) return;
    for (TuningControl::HandlerId id : m_MaterialHandlers) tuning->RemoveChangeHandler(id);
    m_MaterialHandlers.clear();
    tuning->CallAllChangeHandlers();
    // The prefix the scene was bound with, not a fixed one.
    BindMaterialTuning(m_TuningPrefix, tuning);
}

void Scene::ReleaseTuning() {
    // Handlers hold raw pointers to the scene's lights and materials; they
    // must not outlive them.
    // A tree that is gone took its handlers with it.
    if (TuningControl* tuning = GetTuningControl()) {
        for (auto& entry : m_LightHandlers)
            for (TuningControl::HandlerId id : entry.second) tuning->RemoveChangeHandler(id);
        for (TuningControl::HandlerId id : m_MaterialHandlers) tuning->RemoveChangeHandler(id);
    }
    m_LightHandlers.clear();
    m_MaterialHandlers.clear();
}
