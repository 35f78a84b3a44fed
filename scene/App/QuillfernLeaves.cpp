// The landscape's foliage: the leaf kinds of the list file made into swaying
// Leaves at medium quality and up, their wave and wind keys, the fog of
// their programs, and the far-to-near leaves pass of every frame.
#include "Quillfern.h"

#include <cmath>

#include "Engine/CRenderStateManager.h"
#include "Engine/GeomObject.h"
#include "Leaves.h"

namespace {

// A colour channel of the tuning text as a byte: held to 0..255, so that a
// value above 1 stays bright instead of wrapping to dark.
DWORD ChannelByte(float value)
{
    // The channel is scaled to 0..255 and truncated, so 0.5 gives 127.5 and then 127.
    const float scaled = value * 255.0f;
    // This test is false for zero, for negatives and for NaN, and all three give 0.
    if (!(scaled > 0.0f))
        return 0;
    // Values at or above full scale clamp, so 1.2 gives 306 and then 255.
    return scaled >= 255.0f ? 255u : static_cast<DWORD>(scaled);
}

// A magnitude under 1e6 truncates toward zero, so 2.7 gives 2 and -1.5 gives -1; larger values and
// NaN, which fails the comparison, give 0.
int TruncatedMode(float value)
{
    return std::fabs(value) < 1e6f ? static_cast<int>(value) : 0;
}

}  // namespace

void CQuillfern::InitLeaves()
{
    // The old handlers capture pointers into the old controller and its Leaves, so they go before
    // the controller is replaced.
    m_LeavesHandlers.clear();
    m_pLeavesController = std::make_unique<LeavesController>(m_pMainScene);
    // The list is read at every quality; below medium quality it serves only to switch blending
    // off.
    m_LeavesList = LeavesController::ReadList(m_pMainScene, "Leaves.txt");
    if (!m_bMediumQuality) {
        // Below medium quality the foliage stays the scene's, drawn without
        // blending (alpha-tested cut-outs).
        for (const LeavesGroup& kind : m_LeavesList)
            for (GeomObject* object : kind.objects)
                object->SetAlphaBlendEnable(false);
        return;
    }
    for (const LeavesGroup& kind : m_LeavesList)
        for (GeomObject* object : kind.objects) {
            // A kind's objects are matched to Leaves by name; when AddLeaves returns null, no keys
            // are bound for that object.
            if (Leaves* leaves = m_pLeavesController->AddLeaves(object->name))
                BindLeavesParameters(leaves, kind);
            // The scene's own object loses its blending either way; at medium quality and up, the
            // blended swaying copy is drawn by RenderLeaves.
            object->SetAlphaBlendEnable(false);
        }
    // The fog lambdas hold the controller rather than this; DeleteLeaves clears them before it
    // resets the controller.
    LeavesController* controller = m_pLeavesController.get();
    m_LeavesHandlers.emplace_back(
        m_Tuning, m_Tuning.AddChangeHandler4("Fog.ColorR", "Fog.ColorG", "Fog.ColorB", "Fog.Mode",
                                             [controller](float r, float g, float b, float mode) {
                                                 // The handler starts from the controller's current
                                                 // fog, so the density and linear range set by the
                                                 // other handler stay as they are.
                                                 LeavesFogParams fog = controller->GetFogParameters();
                                                 // The colour is packed as opaque ARGB: r=1, g=0.5,
                                                 // b=0 gives 0xFFFF7F00.
                                                 fog.color = 0xFF000000u | ChannelByte(r) << 16 |
                                                             ChannelByte(g) << 8 | ChannelByte(b);
                                                 fog.mode = TruncatedMode(mode);
                                                 controller->SetFog(fog);
                                             }));
    m_LeavesHandlers.emplace_back(
        m_Tuning, m_Tuning.AddChangeHandler3("Fog.Density", "Fog.LinearStart", "Fog.LinearEnd",
                                             [controller](float density, float start, float end) {
                                                 // The handler starts from the current fog, so the
                                                 // colour and mode set by the other handler stay as
                                                 // they are.
                                                 LeavesFogParams fog = controller->GetFogParameters();
                                                 fog.density = density;
                                                 fog.linearStart = start;
                                                 fog.linearEnd = end;
                                                 controller->SetFog(fog);
                                             }));
}

void CQuillfern::BindLeavesParameters(Leaves* leaves, const LeavesGroup& kind)
{
    // With a kind named Fern, the wave speed keys are Leaves.Fern.WaveSpeed.X through
    // Leaves.Fern.WaveSpeed.W.
    const std::string p = "Leaves." + kind.name;
    // One definition binds four keys to any D3DXVECTOR4 member through a pointer-to-member, and it
    // serves all eight vectors below.
    auto vector = [&](const char* name, D3DXVECTOR4 Leaves::*member) {
        const std::string base = p + name;
        m_LeavesHandlers.emplace_back(
            m_Tuning, m_Tuning.AddChangeHandler4(base + ".X", base + ".Y", base + ".Z", base + ".W",
                                                 [leaves, member](float x, float y, float z, float w) {
                                                     leaves->*member = D3DXVECTOR4(x, y, z, w);
                                                 }));
    };
    vector(".WaveDistortX", &Leaves::waveDistortX);
    vector(".WaveDistortY", &Leaves::waveDistortY);
    vector(".WaveDistortZ", &Leaves::waveDistortZ);
    vector(".WaveDirX", &Leaves::waveDirX);
    vector(".WaveDirY", &Leaves::waveDirY);
    vector(".WaveSpeed", &Leaves::waveSpeed);
    vector(".LightingWaveScale", &Leaves::lightingWaveScale);
    vector(".LightingScaleBias", &Leaves::lightingScaleBias);
    m_LeavesHandlers.emplace_back(
        m_Tuning, m_Tuning.AddChangeHandler(p + ".WaveFrequency", [leaves](float v) { leaves->waveFrequency = v; }));
    m_LeavesHandlers.emplace_back(
        m_Tuning, m_Tuning.AddChangeHandler3(p + ".Wind.MinScale", p + ".Wind.MaxScale", p + ".Wind.ChangeFrequency",
                                             [leaves](float minScale, float maxScale, float frequency) {
                                                 leaves->windMinScale = minScale;
                                                 leaves->windMaxScale = maxScale;
                                                 leaves->windChangeFrequency = frequency;
                                             }));
}

void CQuillfern::RenderLeaves()
{
    if (!m_pLeavesController)
        return;
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    // The push and pop bracket keeps the blend and alpha-test states of the leaves pass out of
    // later passes.
    rs->PushStates();
    // These states give the standard source-over blend, src·a + dst·(1−a), with the alpha test
    // also on.
    rs->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rs->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    rs->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rs->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    m_pLeavesController->Render();
    rs->PopStates();
}

void CQuillfern::DeleteLeaves()
{
    // The handlers write into the Leaves; the Leaves and the objects they
    // took go before the scene whose materials those objects use.
    m_LeavesHandlers.clear();
    m_LeavesList.clear();
    m_pLeavesController.reset();
}
