// The landscape application's rules that need no device: the settings it
// declares for the hardware, the quality flags, colour conversions, the sky
// projection, the opening fades, the wheel's light-map frames and the
// dispatch of tuning changes. The application and its tests share them.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstddef>
#include <string>

class CSettingsTree;

namespace SceneRules {

// Writes the scene's defaults into the settings store from the video memory
// (megabytes), the adapter's vendor id and the pixel shader number
// (major x 10 + minor).
void DeclareSceneDefaults(CSettingsTree& settings, unsigned videoMemoryMB, unsigned vendorId, unsigned shaderNumber);

struct QualityFlags {
    bool fullSizeTextures = false;
    bool mediumQuality = false;
    bool sunRays = false;
    bool units = true;
    bool highQuality = true;
    bool projectionShadows = true;
};
// The flags of the settings "GraphicsQuality" and "ShowPeople".
QualityFlags ComputeQualityFlags(int graphicsQuality, int showPeople);

// Alpha 255 and each channel value x 255 truncated, of which the low 8 bits
// count (the clear colour and the scene fog colour).
D3DCOLOR TruncatedColor(float r, float g, float b);
// Alpha 255 and each channel clamped to [0, 1] and rounded (the ambient light).
D3DCOLOR RoundedColor(float r, float g, float b);

// The sky's projection: the camera's with m33 = 0 and m43 just below 1, so
// that every sky point lies behind the scene yet in front of the far plane.
D3DXMATRIX SkyProjection(const D3DXMATRIX& cameraProjection);

// The opening: sound percentage and music volume at application time t < 3.
int OpeningSoundPercent(double t);
int OpeningMusicVolume(double t, int musicVolumePercentage);

// The wheel's light-map frames at an angle in [0, 2 pi) with n frames: the
// frame shown, the next one and the blend between them. False with no frames
// or an angle that is no finite number.
struct WheelFrame {
    size_t frame = 0;
    size_t next = 0;
    float blend = 0.0f;
};
bool ComputeWheelFrame(double angle, size_t frameCount, WheelFrame* out);

// The music track kind of a playlist path: 1 (Ogg stream) when it ends in
// "ogg" in lower case, else 2 (played as a file).
int PlaylistTrackKind(const std::string& path);

// What a changed tuning name reaches (the first prefix that begins it).
enum class TuningTarget { None, DebugLabels, CameraSelector, GrassGeneration, Sounds, Units, Fish };
TuningTarget DispatchTuningName(const std::string& name);

}  // namespace SceneRules
