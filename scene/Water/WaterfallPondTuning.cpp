// The tuning keys of the water's look: created with the built-in defaults
// where the tuning text lacks them, and bound to handlers that store each
// value and hand it to the effect at once.
#include "WaterfallPond.h"

namespace {

// A missing key is created with the pond's own default.
void Default(TuningControl* tuning, const std::string& name, float value)
{
    tuning->GetValueRefWithDefault(name, value);
}

}  // namespace

void CWaterfallPond::BindParameters(const std::string& prefix, TuningControl* tuning)
{
    if (!tuning)
        return;
    if (&prefix != &m_Prefix)
        m_Prefix = prefix;
    // Binding again (every re-creation of the pond does) replaces the
    // earlier handlers instead of adding a second set.
    m_TuningHandlers.clear();
    m_pTuning = tuning;
    const std::string p = m_Prefix;
    BindBumpParameters(tuning, p);
    BindWaterFogParameters(tuning);
    if (m_bSimpleDiffuse) {
        BindDiffuseParameters(tuning, p);
    } else {
        if (m_bRefraction)
            BindRefractionParameters(tuning, p);
        Hold(tuning->AddChangeHandler3(p + ".Refraction.ShadeColor.R", p + ".Refraction.ShadeColor.G",
                                       p + ".Refraction.ShadeColor.B", [this](float r, float g, float b) {
                                           SetVectorValue(RefractShadeColor, D3DXVECTOR4(r, g, b, 1));
                                       }));
        BindReflectionParameters(tuning, p);
        BindProjectionScaleParameters(tuning, p);
        if (m_bSpecularLightSource)
            BindSpecularParameters(tuning, p);
    }
    Hold(tuning->AddChangeHandler(p + ".ClipPlaneShift", [this](float s) { SetClipPlaneShift(s); }));
}

void CWaterfallPond::BindBumpParameters(TuningControl* tuning, const std::string& prefix)
{
    const std::string b = prefix + ".Bump.TexCoord.";
    const std::string displ[6] = {b + "Displ_X", b + "Displ_Y", b + "Displ_2X", b + "Displ_2Y", b + "Displ_3X",
                                  b + "Displ_3Y"};
    const std::string quality = prefix + (m_LowQuality ? ".Bump.Attenuation_LowQuality." : ".Bump.Attenuation_HiQuality.");
    for (const std::string& name : displ)
        Default(tuning, name, 0.1f);
    Default(tuning, b + "Tile", 5.0f);
    Default(tuning, b + "Correction_X", 0.5f);
    Default(tuning, b + "Correction_Y", 0.5f);
    Default(tuning, quality + "Min", 0.0f);
    Default(tuning, quality + "Max", 100000.0f);
    for (int i = 0; i < 6; ++i) {
        float* target = i % 2 == 0 ? &m_BumpSpeed[i / 2].x : &m_BumpSpeed[i / 2].y;
        Hold(tuning->AddChangeHandler(displ[i], [target](float v) { *target = v; }));
    }
    Hold(tuning->AddChangeHandler(b + "Tile", [this](float v) { SetFloatValue(BumpTexCoordTile, v); }));
    Hold(tuning->AddChangeHandler2(b + "Correction_X", b + "Correction_Y", [this](float x, float y) {
        SetVectorValue(BumpCorrection, D3DXVECTOR4(x, y, 0.5f, 0));
    }));
    Hold(tuning->AddChangeHandler(quality + "Min", [this](float v) { SetFloatValue(BumpAttenuationMin, v); }));
    Hold(tuning->AddChangeHandler(quality + "Max", [this](float v) { SetFloatValue(BumpAttenuationMax, v); }));
}

void CWaterfallPond::BindWaterFogParameters(TuningControl* tuning)
{
    Default(tuning, "Fog.WaterDensity", 0.00001f);
    Default(tuning, "Fog.ColorR", 1.0f);
    Default(tuning, "Fog.ColorG", 0.0f);
    Default(tuning, "Fog.ColorB", 0.0f);
    Hold(tuning->AddChangeHandler("Fog.WaterDensity", [this](float d) {
        SetFloatValue(FogDensity, d);
        SetFloatValue(FogDensity2, d * d);
    }));
    Hold(tuning->AddChangeHandler3("Fog.ColorR", "Fog.ColorG", "Fog.ColorB", [this](float r, float g, float b) {
        SetVectorValue(FogColor, D3DXVECTOR4(r, g, b, 1));
    }));
}

void CWaterfallPond::BindRefractionParameters(TuningControl* tuning, const std::string& prefix)
{
    const std::string r = prefix + ".Refraction.";
    Default(tuning, r + "Intensity", 0.2f);
    Default(tuning, r + "DepthFactor", 0.0002f);
    Default(tuning, r + "FogColor.R", 0.0f);
    Default(tuning, r + "FogColor.G", 1.0f);
    Default(tuning, r + "FogColor.B", 0.0f);
    Default(tuning, r + "FogColor.A", 1.0f);
    Default(tuning, r + "ShadeColor.R", 0.0f);
    Default(tuning, r + "ShadeColor.G", 1.0f);
    Default(tuning, r + "ShadeColor.B", 0.0f);
    Hold(tuning->AddChangeHandler(r + "Intensity", [this](float v) { SetFloatValue(RefractIntensityPixel, v); }));
    Hold(tuning->AddChangeHandler3(r + "FogColor.R", r + "FogColor.G", r + "FogColor.B",
                                   [this](float cr, float cg, float cb) {
                                       SetVectorValue(RefractFogColor, D3DXVECTOR4(cr, cg, cb, 1));
                                   }));
    Hold(tuning->AddChangeHandler(r + "DepthFactor", [this](float v) { m_DepthFactor = v; }));
    Hold(tuning->AddChangeHandler(r + "Attenuation", [this](float v) { SetFloatValue(RefractAttenuation, v); }));
}

void CWaterfallPond::BindReflectionParameters(TuningControl* tuning, const std::string& prefix)
{
    const std::string r = prefix + ".Reflection.";
    Default(tuning, r + "Intensity", 0.1f);
    Default(tuning, r + "FresnelPow", 3.0f);
    Default(tuning, r + "Color.R", 1.0f);
    Default(tuning, r + "Color.G", 0.0f);
    Default(tuning, r + "Color.B", 0.0f);
    Default(tuning, r + "Color.A", 1.0f);
    Default(tuning, r + "Contrast", 1.0f);
    Default(tuning, r + "Brightness", 1.0f);
    Default(tuning, r + "PlanarVsCubemapFactor", 2.0f);
    Hold(tuning->AddChangeHandler(r + "Intensity", [this](float v) { SetFloatValue(ReflectIntensityPixel, v); }));
    Hold(tuning->AddChangeHandler(r + "FresnelPow", [this](float v) { SetFloatValue(FresnelPow, v); }));
    Hold(tuning->AddChangeHandler3(r + "Color.R", r + "Color.G", r + "Color.B", [this](float cr, float cg, float cb) {
        SetVectorValue(ReflectShadeColor, D3DXVECTOR4(cr, cg, cb, 1));
    }));
    Hold(tuning->AddChangeHandler(r + "Contrast", [this](float v) { SetFloatValue(ReflectionContrast, v); }));
    Hold(tuning->AddChangeHandler(r + "Brightness", [this](float v) { SetFloatValue(ReflectionBrightness, v); }));
    Hold(tuning->AddChangeHandler(r + "PlanarVsCubemapFactor",
                                  [this](float v) { SetFloatValue(PlanarVsCubemapFactor, v); }));
}

void CWaterfallPond::BindProjectionScaleParameters(TuningControl* tuning, const std::string& prefix)
{
    const std::string s = prefix + ".ProjectionScale.";
    for (const char* c : {"X", "Y", "Z", "W"})
        Default(tuning, s + c, 1.0f);
    Hold(tuning->AddChangeHandler4(s + "X", s + "Y", s + "Z", s + "W",
                                   [this](float x, float y, float z, float w) { SetProjectionScale(x, y, z, w); }));
}

void CWaterfallPond::BindDiffuseParameters(TuningControl* tuning, const std::string& prefix)
{
    const std::string d = prefix + ".Diffuse.";
    Default(tuning, d + "Texture.Tiling_X", 1.0f);
    Default(tuning, d + "Texture.Tiling_Y", 1.0f);
    Default(tuning, d + "Texture.Speed_X", 0.0f);
    Default(tuning, d + "Texture.Speed_Y", 0.0f);
    Default(tuning, d + "Alpha", 0.7f);
    Hold(tuning->AddChangeHandler2(d + "Texture.Tiling_X", d + "Texture.Tiling_Y", [this](float x, float y) {
        m_DiffuseTiling[0] = x;
        m_DiffuseTiling[1] = y;
    }));
    Hold(tuning->AddChangeHandler2(d + "Texture.Speed_X", d + "Texture.Speed_Y", [this](float x, float y) {
        m_DiffuseSpeed[0] = x;
        m_DiffuseSpeed[1] = y;
    }));
    Hold(tuning->AddChangeHandler(d + "Alpha", [this](float v) { m_DiffuseAlpha = v; }));
}

void CWaterfallPond::BindSpecularParameters(TuningControl* tuning, const std::string& prefix)
{
    const std::string s = prefix + ".Specular.";
    Default(tuning, s + "Power", 40.0f);
    Default(tuning, s + "Level", 2.0f);
    Default(tuning, s + "Intensity", 1.0f);
    Hold(tuning->AddChangeHandler(s + "Power", [this](float v) { SetFloatValue(SpecularPower, v); }));
    Hold(tuning->AddChangeHandler(s + "Level", [this](float v) { SetFloatValue(SpecularLevel, v); }));
    Hold(tuning->AddChangeHandler(s + "Intensity", [this](float v) { SetFloatValue(SpecularIntensityPixel, v); }));
}
