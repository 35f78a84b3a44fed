/*
 * Device-free rules of the landscape application, turning hardware figures, setting values, times
 * and names into values the application then applies. The settings defaults are written into the
 * tree passed in; every other function only returns a value or fills the caller's struct. No
 * function keeps state between calls, so they can run in any order and be tested alone.
 */
#include "SceneRules.h"

#include <cmath>
#include <cstring>

#include "Engine/SettingsTree.h"

namespace SceneRules {

void DeclareSceneDefaults(CSettingsTree& settings, unsigned videoMemoryMB, unsigned vendorId, unsigned shaderNumber)
{
    auto write = [&settings](const char* name, int value) { settings.GetItem(name) = CSettingsItem(value); };
    write("GraphicsQuality", 0);
    // Capable means one of the two listed vendors with shader number 14 or more, or any vendor
    // with 30 or more; an unlisted vendor with shader 20 is not capable.
    const bool capable = ((vendorId == 0x10DE || vendorId == 0x1002) && shaderNumber >= 14) || shaderNumber >= 30;
    if (!capable) {
        // Example: shader 20 with 128 MB gives 1 here, which the reset below still turns to 0.
        write("GraphicsQuality", (shaderNumber < 14 || videoMemoryMB <= 64) ? 0 : 1);
        write("ModeWidth", 800);
        write("ModeHeight", 600);
        write("ModeFormat", 22);
        write("UseDesktopRes", 0);
    } else {
        write("UseDesktopRes", 0);
        // Above 256 MB gives 4, 129 to 256 gives 3, 65 to 128 gives 2, less gives 1; only the top
        // two tiers use the desktop resolution.
        if (videoMemoryMB > 256) {
            write("GraphicsQuality", 4);
            write("UseDesktopRes", 1);
        } else if (videoMemoryMB > 128) {
            write("GraphicsQuality", 3);
            write("UseDesktopRes", 1);
        } else if (videoMemoryMB > 64) {
            write("GraphicsQuality", 2);
        } else {
            write("GraphicsQuality", 1);
        }
        write("ModeWidth", 1024);
        write("ModeHeight", 768);
        write("ModeFormat", 22);
    }
    // This runs after both branches, so under 16 MB it overrides the mode format either branch
    // wrote.
    if (videoMemoryMB < 16)
        write("ModeFormat", 23);
    // Only the top quality survives as a default; the rest start at the
    // lowest, and the settings program lets the user raise them.
    const int q = settings.GetItem("GraphicsQuality").GetInt();
    write("GraphicsQuality", q == 4 ? 4 : 0);
    write("MusicVolumePercentage", 30);
    write("SoundsVolumePercentage", 100);
    write("ShowPeople", 1);
}

// Example: q 3 with p 0 sets every flag except units and projection shadows, since the shadows
// also need people shown.
QualityFlags ComputeQualityFlags(int q, int p)
{
    QualityFlags f;
    f.fullSizeTextures = q >= 2;
    f.mediumQuality = q >= 2;
    f.sunRays = q >= 2;
    f.units = p > 0;
    f.highQuality = q >= 3;
    f.projectionShadows = f.units && q >= 2;
    return f;
}

D3DCOLOR TruncatedColor(float r, float g, float b)
{
    auto channel = [](float v) {
        // The product is truncated toward zero and only its low byte is
        // kept; values far outside the range wrap instead of being undefined.
        const double p = std::trunc(static_cast<double>(v) * 255.0);
        // NaN and magnitudes outside the int range give 0 rather than an overflowing cast; 1.5
        // gives 382, low byte 126, and -0.1 gives -25, low byte 231.
        if (!(std::fabs(p) < 2147483647.0))
            return 0u;
        return static_cast<unsigned>(static_cast<int>(p)) & 0xFFu;
    };
    return D3DCOLOR_ARGB(255, channel(r), channel(g), channel(b));
}

D3DCOLOR RoundedColor(float r, float g, float b)
{
    auto channel = [](float c) -> unsigned {
        if (c >= 1.0f)
            return 255;
        // The negated test also sends NaN to 0; 0.5 gives 127.5 + 0.5, so 128.
        if (!(c > 0.0f))
            return 0;
        return static_cast<unsigned>(c * 255.0f + 0.5f);
    };
    return D3DCOLOR_ARGB(255, channel(r), channel(g), channel(b));
}

D3DXMATRIX SkyProjection(const D3DXMATRIX& cameraProjection)
{
    D3DXMATRIX m = cameraProjection;
    // A zero m33 drops the view z term from the clip z column, so clip z comes from m43.
    m._33 = 0.0f;
    const unsigned bits = 0x3F7FFFEF;
    float depth;
    static_assert(sizeof(depth) == sizeof(bits), "float is 32 bits");
    // memcpy puts the bit pattern into the float without breaking aliasing rules.
    std::memcpy(&depth, &bits, sizeof(depth));
    m._43 = depth;
    return m;
}

int OpeningSoundPercent(double t)
{
    // Linear and truncated: t 1.5 gives 50.
    return static_cast<int>(t / 3.0 * 100.0);
}

int OpeningMusicVolume(double t, int musicVolumePercentage)
{
    // A quarter sine wave: t 1.5 gives sin(pi/4), about 0.707, so a volume of 30 becomes 21.
    const double s = std::sin(t / 3.0 * 3.14159265358979323846 / 2.0);
    return static_cast<int>(musicVolumePercentage * s);
}

bool ComputeWheelFrame(double angle, size_t n, WheelFrame* out)
{
    if (n == 0 || !std::isfinite(angle))
        return false;
    const double twoPi = 2.0 * 3.14159265358979323846;
    // Frames run backwards as the angle grows: with n 8 and angle pi/2, f is 6, giving frame 6,
    // next 7 and blend 0.
    const double f = (1.0 - angle / twoPi) * static_cast<double>(n);
    const double k = std::floor(f);
    out->blend = static_cast<float>(f - k);
    // The angle stays within [0, 2 pi), so k is 1..n; the modulo folds n to 0.
    const long long kk = static_cast<long long>(k);
    const long long nn = static_cast<long long>(n);
    // Adding nn before the second modulo keeps the result in [0, n) even if k were negative.
    out->frame = static_cast<size_t>(((kk % nn) + nn) % nn);
    out->next = static_cast<size_t>((((kk + 1) % nn) + nn) % nn);
    return true;
}

int PlaylistTrackKind(const std::string& path)
{
    // Only the last three characters count, and case matters: "x.OGG" gives 2, while a plain "ogg"
    // gives 1.
    return path.size() >= 3 && path.compare(path.size() - 3, 3, "ogg") == 0 ? 1 : 2;
}

TuningTarget DispatchTuningName(const std::string& name)
{
    // Names shorter than the prefix fail the compare; the first matching prefix wins, so
    // "Grass.Color" returns None instead of reaching later tests.
    auto begins = [&name](const char* prefix) { return name.compare(0, std::string(prefix).size(), prefix) == 0; };
    if (begins("Debug"))
        return TuningTarget::DebugLabels;
    if (begins("CameraSelector"))
        return TuningTarget::CameraSelector;
    if (begins("Grass"))
        return begins("Grass.Generation") ? TuningTarget::GrassGeneration : TuningTarget::None;
    if (begins("Sounds"))
        return TuningTarget::Sounds;
    if (begins("Units"))
        return TuningTarget::Units;
    if (begins("Fish"))
        return TuningTarget::Fish;
    return TuningTarget::None;
}

}  // namespace SceneRules
