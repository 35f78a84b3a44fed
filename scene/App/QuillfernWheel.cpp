// The mill's water wheel turns with its baked light maps frame by frame; the
// fisherman's boat rocks on the water and its water clip keeps the water out
// of the hull.
#include "Quillfern.h"

#include <cmath>

#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Engine/Technique.h"

namespace {

const int kLightSlot = 6;

// A value that is no finite number (the tuning text reads numbers past the
// float range as infinity) counts as 0: a timer run at such a speed, or a
// noise scaled by it, would hold no number for the rest of the run.
float Finite(float value) { return std::isfinite(value) ? value : 0.0f; }

// The wheel's angle as last applied, in [0, 2 pi) (a negative speed turns
// it through negative angles).
double WheelAngle(const CRotationModifier& rotation)
{
    const double twoPi = 2.0 * 3.14159265358979323846;
    double a = std::fmod(rotation.angle, twoPi);
    if (a < 0)
        a += twoPi;
    return a;
}

Map* LightMapOf(Mesh* mesh)
{
    Material* material = mesh ? mesh->GetMaterial() : nullptr;
    return material ? material->GetMapSet().GetMap(kLightSlot) : nullptr;
}

}  // namespace

void CQuillfern::InitWheel()
{
    GeomObject* wheel = m_pMainScene->GetGeomObject("Wheel01");
    if (!wheel) {
        LogPrint("FAILED to find the wheel \"Wheel01\"\n");
        return;
    }
    m_WheelRotation.axis = 2;
    m_WheelRotation.mode = 0;
    wheel->AddModifier(&m_WheelRotation);
    m_Tuning.AddChangeHandler("Wheel.RotationSpeed", [this](float speed) { m_WheelRotation.SetSpeed(Finite(speed)); });
    for (Mesh* mesh : wheel->meshes) {
        if (Material* material = mesh ? mesh->GetMaterial() : nullptr)
            material->SetEffectNameTemplate(".*Anim");
    }
    // The side walls' light maps turn about their centre at the opposite
    // rate; later changes of the speed leave them as they started.
    const float s = Finite(m_Tuning.GetValueRef("Wheel.RotationSpeed"));
    for (auto it = Scene::CRegexObjectIterator<GeomObject>(m_pMainScene->GetObjectsByRegex("Wheel_side.*"));
         !it.AtEnd(); ++it) {
        for (Mesh* mesh : (*it)->meshes) {
            if (Map* light = LightMapOf(mesh)) {
                UVAnimation animation;
                animation.rotationSpeed = -s;
                animation.rotationCenterU = 0.5f;
                animation.rotationCenterV = 0.5f;
                light->SetUVAnimation(animation, 0.0f);
            }
        }
    }
}

void CQuillfern::UpdateWheelLightmap()
{
    if (!m_bWheelLooked) {
        m_bWheelLooked = true;
        m_pWheel = m_pMainScene ? m_pMainScene->GetGeomObject("Wheel01") : nullptr;
    }
    if (!m_pWheel || m_pWheel->meshes.empty())
        return;
    Map* first = LightMapOf(m_pWheel->meshes[0]);
    SceneRules::WheelFrame frame;
    // Without baked frames there is nothing to turn.
    if (!first || !SceneRules::ComputeWheelFrame(WheelAngle(m_WheelRotation), first->GetFrameCount(), &frame))
        return;
    for (Mesh* mesh : m_pWheel->meshes) {
        Material* material = mesh ? mesh->GetMaterial() : nullptr;
        Map* light = LightMapOf(mesh);
        if (!material || !light || light->GetFrameCount() == 0)
            continue;
        const size_t n = light->GetFrameCount();
        light->SetFixedFrame(static_cast<int32_t>(frame.frame % n));
        if (material->IsDirty())
            material->UpdateEffect();
        Technique* technique = material->GetMapSet().GetChosenTechnique();
        if (!technique)
            continue;
        if (EffectVariablePtr next = technique->FindVariable("LightmapNext"))
            next->SetTexture(light->GetFrame(frame.next % n));
        else
            LogPrint("Error: Can't find variable \"%s\" in effect \"%s\"\n", "LightmapNext",
                     technique->GetName().c_str());
        if (EffectVariablePtr factor = technique->FindVariable("TextureAnimFactor"))
            factor->SetVector(frame.blend, 0.0f, 0.0f, 0.0f);
        else
            LogPrint("Error: Can't find variable \"%s\" in effect \"%s\"\n", "TextureAnimFactor",
                     technique->GetName().c_str());
    }
}

void CQuillfern::InitBoat()
{
    GeomObject* boat = m_pMainScene->GetGeomObject("Boat01");
    if (!boat) {
        LogPrint("FAILED to find the boat \"Boat01\"\n");
        return;
    }
    // The boat belongs to the people: without them it is not shown.
    if (!m_bUnits) {
        boat->SetVisible(false, true);
        return;
    }
    auto bind = [this](const std::string& prefix, CNoiseCoord* noise) {
        m_Tuning.AddChangeHandler3(prefix + "Frequency.x", prefix + "Frequency.y", prefix + "Frequency.z",
                                   [noise](float x, float y, float z) {
                                       noise->SetFrequency(Finite(x), Finite(y), Finite(z));
                                   });
        m_Tuning.AddChangeHandler3(prefix + "Strength.x", prefix + "Strength.y", prefix + "Strength.z",
                                   [noise](float x, float y, float z) {
                                       noise->SetStrength(Finite(x), Finite(y), Finite(z));
                                   });
    };
    bind("Boat.NoiseRotation.", &m_BoatRotationNoise);
    bind("Boat.NoiseTranslation.", &m_BoatTranslationNoise);
    boat->AddModifier(&m_BoatRotationNoise);
    boat->AddModifier(&m_BoatTranslationNoise);

    // The water clip writes only depth, so the water is not drawn in the hull.
    for (auto it = Scene::CRegexObjectIterator<GeomObject>(m_pMainScene->GetObjectsByRegex(".*_waterclip.*"));
         !it.AtEnd(); ++it) {
        GeomObject* clip = *it;
        clip->alphaBlendOverride = true;
        clip->alphaBlendEnable = true;
        for (Mesh* mesh : clip->meshes)
            if (mesh)
                mesh->SetCullMode(D3DCULL_NONE);
        clip->srcBlendOverride = true;
        clip->srcBlend = D3DBLEND_ZERO;
        clip->destBlendOverride = true;
        clip->destBlend = D3DBLEND_ONE;
    }
}
