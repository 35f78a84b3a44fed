// The landscape's nature: the grass set up on loading, rebuilt when its
// generation values change, and given its fog and drawn every frame.
#include "Quillfern.h"

#include <cmath>

#include "GrassController.h"

int CQuillfern::GetGraphicsQuality()
{
    // A missing GraphicsQuality setting, or one that is not an integer, counts as quality 0.
    return m_Settings.HasItem("GraphicsQuality", CSettingsItem::KIND_INT) ? m_Settings.GetItem("GraphicsQuality").GetInt()
                                                                         : 0;
}

void CQuillfern::InitGrass()
{
    // The reset runs first, so the old controller is destroyed before a new one is built on the
    // same scene.
    m_pGrassController.reset();
    m_pGrassController = std::make_unique<GrassController>(m_pMainScene, &m_DeviceCaps, &m_Tuning, "Grass",
                                                           GetGraphicsQuality(), "Ambient.Grass");
}

void CQuillfern::RegenerateGrass()
{
    // Without a controller this does nothing; otherwise the grass is rebuilt at the current
    // quality.
    if (m_pGrassController)
        m_pGrassController->Recreate(GetGraphicsQuality());
}

void CQuillfern::ApplyGrassFog()
{
    if (!m_pGrassController)
        return;
    // The fog values are read once and cached; later changes to these keys never reach the grass.
    if (!m_GrassFog.read) {
        m_GrassFog.read = true;
        const float mode = m_Tuning.GetValueRef("Fog.Mode");
        // The mode is truncated, so 2.9 gives 2; NaN or a huge value gives 0.
        m_GrassFog.mode = std::fabs(mode) < 1e6f ? static_cast<int>(mode) : 0;
        m_GrassFog.density = m_Tuning.GetValueRef("Fog.GrassDensity");
        m_GrassFog.start = m_Tuning.GetValueRef("Fog.LinearStart");
        m_GrassFog.end = m_Tuning.GetValueRef("Fog.LinearEnd");
        m_GrassFog.color = SceneRules::RoundedColor(m_Tuning.GetValueRef("Fog.Color.r"),
                                                    m_Tuning.GetValueRef("Fog.Color.g"),
                                                    m_Tuning.GetValueRef("Fog.Color.b"));
        // These two values are read and discarded.
        m_Tuning.GetValueRef("Fog.VolLinearStart");
        m_Tuning.GetValueRef("Fog.VolLinearEnd");
    }
    GrassFogParams fog;
    fog.color = m_GrassFog.color;
    fog.mode = m_GrassFog.mode;
    fog.density = m_GrassFog.density;
    fog.linearStart = m_GrassFog.start;
    fog.linearEnd = m_GrassFog.end;
    // A new mode drops the cached programs inside SetFog.
    m_pGrassController->SetFog(fog);
    // The distances are refreshed after every SetFog call.
    m_pGrassController->UpdateDistances();
}
