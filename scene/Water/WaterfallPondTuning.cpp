// The tuning keys of the water's look: created with the built-in defaults
// where the tuning text lacks them, and bound to handlers that store each
// value and hand it to the effect at once.
#include <initializer_list>
#include <string>

#include "WaterfallPond.h"

namespace {

// A missing key is created with the pond's own default.
void Default(TuningControl* tuning, const std::string& name, float value)
{
    tuning->GetValueRefWithDefault(name, value);
}

// One default: the key's suffix is appended to the group's prefix.
struct KeyDefault {
    const char* suffix;
    float value;
};

// The same for a group of keys under one prefix, in the group's order.
void Defaults(TuningControl* tuning, const std::string& prefix, std::initializer_list<KeyDefault> keys)
{
    // For example, the prefix "Pond.Bump.TexCoord." with {"Tile", 5.0f} creates
    // "Pond.Bump.TexCoord.Tile" with the value 5 when it is missing.
    for (const KeyDefault& key : keys)
        Default(tuning, prefix + key.suffix, key.value);
}

}  // namespace

void CWaterfallPond::BindFloat(TuningControl* tuning, const std::string& key, Parameter p)
{
    // The handle goes to Hold. The handler captures this and forwards each new value to the effect
    // parameter p.
    Hold(tuning->AddChangeHandler(key, [this, p](float v) { SetFloatValue(p, v); }));
}

void CWaterfallPond::BindColor(TuningControl* tuning, const std::string& r, const std::string& g,
                               const std::string& b, Parameter p)
{
    Hold(tuning->AddChangeHandler3(r, g, b, [this, p](float cr, float cg, float cb) {
        // The colour's alpha is always sent as 1.
        SetVectorValue(p, D3DXVECTOR4(cr, cg, cb, 1));
    }));
}

void CWaterfallPond::BindParameters(const std::string& prefix, TuningControl* tuning)
{
    if (!tuning)
        return;
    // The comparison is of addresses: a re-binding that passes m_Prefix itself skips assigning the
    // string to itself.
    if (&prefix != &m_Prefix)
        m_Prefix = prefix;
    // Binding again (every re-creation of the pond does) replaces the
    // earlier handlers instead of adding a second set.
    m_TuningHandlers.clear();
    m_pTuning = tuning;
    const std::string p = m_Prefix;
    BindBumpParameters(tuning, p);
    BindWaterFogParameters(tuning);
    // A simple-diffuse pond binds only its diffuse group here. Otherwise it binds refraction (when
    // enabled), the shade colour, reflection, projection scale and specular (when enabled).
    if (m_bSimpleDiffuse) {
        BindDiffuseParameters(tuning, p);
    } else {
        if (m_bRefraction)
            BindRefractionParameters(tuning, p);
        const std::string shade = p + ".Refraction.ShadeColor.";
        BindColor(tuning, shade + "R", shade + "G", shade + "B", RefractShadeColor);
        BindReflectionParameters(tuning, p);
        BindProjectionScaleParameters(tuning, p);
        if (m_bSpecularLightSource)
            BindSpecularParameters(tuning, p);
    }
    // ClipPlaneShift is bound in every mode, but no default is created for it here.
    Hold(tuning->AddChangeHandler(p + ".ClipPlaneShift", [this](float s) { SetClipPlaneShift(s); }));
}

void CWaterfallPond::BindBumpParameters(TuningControl* tuning, const std::string& prefix)
{
    const std::string b = prefix + ".Bump.TexCoord.";
    const std::string displ[6] = {b + "Displ_X", b + "Displ_Y", b + "Displ_2X", b + "Displ_2Y", b + "Displ_3X",
                                  b + "Displ_3Y"};
    // The quality flag chooses which attenuation group is read and bound.
    const std::string quality = prefix + (m_LowQuality ? ".Bump.Attenuation_LowQuality." : ".Bump.Attenuation_HiQuality.");
    for (const std::string& name : displ)
        Default(tuning, name, 0.1f);
    Defaults(tuning, b, {{"Tile", 5.0f}, {"Correction_X", 0.5f}, {"Correction_Y", 0.5f}});
    Defaults(tuning, quality, {{"Min", 0.0f}, {"Max", 100000.0f}});
    for (int i = 0; i < 6; ++i) {
        // Even indices feed x and odd ones feed y of m_BumpSpeed[i / 2]. For example, i=3
        // (Displ_2Y) writes m_BumpSpeed[1].y. The handler writes through this raw pointer into the
        // pond.
        float* target = i % 2 == 0 ? &m_BumpSpeed[i / 2].x : &m_BumpSpeed[i / 2].y;
        Hold(tuning->AddChangeHandler(displ[i], [target](float v) { *target = v; }));
    }
    BindFloat(tuning, b + "Tile", BumpTexCoordTile);
    Hold(tuning->AddChangeHandler2(b + "Correction_X", b + "Correction_Y", [this](float x, float y) {
        // The correction's z is always 0.5 and its w is 0.
        SetVectorValue(BumpCorrection, D3DXVECTOR4(x, y, 0.5f, 0));
    }));
    BindFloat(tuning, quality + "Min", BumpAttenuationMin);
    BindFloat(tuning, quality + "Max", BumpAttenuationMax);
}

void CWaterfallPond::BindWaterFogParameters(TuningControl* tuning)
{
    // The fog keys carry no prefix, so every pond bound to the same tuning reads the same ones.
    Defaults(tuning, "Fog.", {{"WaterDensity", 0.00001f}, {"ColorR", 1.0f}, {"ColorG", 0.0f}, {"ColorB", 0.0f}});
    Hold(tuning->AddChangeHandler("Fog.WaterDensity", [this](float d) {
        SetFloatValue(FogDensity, d);
        // The squared density is uploaded alongside the density: 0.00001 gives 1e-10.
        SetFloatValue(FogDensity2, d * d);
    }));
    BindColor(tuning, "Fog.ColorR", "Fog.ColorG", "Fog.ColorB", FogColor);
}

void CWaterfallPond::BindRefractionParameters(TuningControl* tuning, const std::string& prefix)
{
    const std::string r = prefix + ".Refraction.";
    Defaults(tuning, r,
             {{"Intensity", 0.2f},
              {"DepthFactor", 0.0002f},
              {"FogColor.R", 0.0f},
              {"FogColor.G", 1.0f},
              {"FogColor.B", 0.0f},
              {"FogColor.A", 1.0f},
              {"ShadeColor.R", 0.0f},
              {"ShadeColor.G", 1.0f},
              {"ShadeColor.B", 0.0f}});
    BindFloat(tuning, r + "Intensity", RefractIntensityPixel);
    BindColor(tuning, r + "FogColor.R", r + "FogColor.G", r + "FogColor.B", RefractFogColor);
    // The depth factor is kept on the pond rather than sent to the water effect.
    // UpdateDepthVariables hands it to the depth effect at each depth pass.
    Hold(tuning->AddChangeHandler(r + "DepthFactor", [this](float v) { m_DepthFactor = v; }));
    // Attenuation is bound without a default in the list above.
    BindFloat(tuning, r + "Attenuation", RefractAttenuation);
}

void CWaterfallPond::BindReflectionParameters(TuningControl* tuning, const std::string& prefix)
{
    const std::string r = prefix + ".Reflection.";
    Defaults(tuning, r,
             {{"Intensity", 0.1f},
              {"FresnelPow", 3.0f},
              {"Color.R", 1.0f},
              {"Color.G", 0.0f},
              {"Color.B", 0.0f},
              {"Color.A", 1.0f},
              {"Contrast", 1.0f},
              {"Brightness", 1.0f},
              {"PlanarVsCubemapFactor", 2.0f}});
    BindFloat(tuning, r + "Intensity", ReflectIntensityPixel);
    BindFloat(tuning, r + "FresnelPow", FresnelPow);
    BindColor(tuning, r + "Color.R", r + "Color.G", r + "Color.B", ReflectShadeColor);
    BindFloat(tuning, r + "Contrast", ReflectionContrast);
    BindFloat(tuning, r + "Brightness", ReflectionBrightness);
    BindFloat(tuning, r + "PlanarVsCubemapFactor", PlanarVsCubemapFactor);
}

void CWaterfallPond::BindProjectionScaleParameters(TuningControl* tuning, const std::string& prefix)
{
    const std::string s = prefix + ".ProjectionScale.";
    // All four scale components default to 1.
    for (const char* c : {"X", "Y", "Z", "W"})
        Default(tuning, s + c, 1.0f);
    Hold(tuning->AddChangeHandler4(s + "X", s + "Y", s + "Z", s + "W",
                                   [this](float x, float y, float z, float w) { SetProjectionScale(x, y, z, w); }));
}

void CWaterfallPond::BindDiffuseParameters(TuningControl* tuning, const std::string& prefix)
{
    const std::string d = prefix + ".Diffuse.";
    Defaults(tuning, d,
             {{"Texture.Tiling_X", 1.0f},
              {"Texture.Tiling_Y", 1.0f},
              {"Texture.Speed_X", 0.0f},
              {"Texture.Speed_Y", 0.0f},
              {"Alpha", 0.7f}});
    // Tiling and speed are only stored on the pond here, and nothing is sent to the effect.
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
    Defaults(tuning, s, {{"Power", 40.0f}, {"Level", 2.0f}, {"Intensity", 1.0f}});
    BindFloat(tuning, s + "Power", SpecularPower);
    BindFloat(tuning, s + "Level", SpecularLevel);
    BindFloat(tuning, s + "Intensity", SpecularIntensityPixel);
}
