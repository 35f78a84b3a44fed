// The landscape application's rules without a device: hardware defaults,
// quality flags, the tuning dispatch, colours, the sky projection, the
// opening fades and the wheel's light-map frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Engine/SettingsTree.h"
#include "SceneRules.h"

using namespace SceneRules;

TEST(SceneDefaults, HardwareTable)
{
    struct Case {
        unsigned mb, vendor, shader;
        int quality, width, height, format, desktop;
    } cases[] = {
        {512, 0x10DE, 20, 4, 1024, 768, 22, 1},  // capable, more than 256 MB
        {256, 0x10DE, 20, 0, 1024, 768, 22, 1},  // capable 3 falls to 0, desktop resolution stays
        {128, 0x1002, 14, 0, 1024, 768, 22, 0},  // capable 2 falls to 0
        {512, 0x8086, 20, 0, 800, 600, 22, 0},   // another vendor with 2.0 is not capable
        {512, 0x8086, 30, 4, 1024, 768, 22, 1},  // 3.0 is capable whatever the vendor
        {512, 0x10DE, 13, 0, 800, 600, 22, 0},   // too old a shader
        {12, 0x10DE, 20, 0, 1024, 768, 23, 0},   // below 16 MB: 16-bit mode
    };
    for (const Case& c : cases) {
        CSettingsTree s;
        DeclareSceneDefaults(s, c.mb, c.vendor, c.shader);
        SCOPED_TRACE(testing::Message() << c.mb << " MB, vendor " << c.vendor << ", shader " << c.shader);
        EXPECT_EQ(c.quality, s.GetItem("GraphicsQuality").GetInt());
        EXPECT_EQ(c.width, s.GetItem("ModeWidth").GetInt());
        EXPECT_EQ(c.height, s.GetItem("ModeHeight").GetInt());
        EXPECT_EQ(c.format, s.GetItem("ModeFormat").GetInt());
        EXPECT_EQ(c.desktop, s.GetItem("UseDesktopRes").GetInt());
        EXPECT_EQ(30, s.GetItem("MusicVolumePercentage").GetInt());
        EXPECT_EQ(100, s.GetItem("SoundsVolumePercentage").GetInt());
        EXPECT_EQ(1, s.GetItem("ShowPeople").GetInt());
    }
}

TEST(SceneDefaults, QualityFlags)
{
    struct Case {
        int q, p;
        bool full, medium, rays, units, high, shadows;
    } cases[] = {
        {2, 0, true, true, true, false, false, false},
        {1, 1, false, false, false, true, false, false},
        {3, 1, true, true, true, true, true, true},
        {0, 0, false, false, false, false, false, false},
        {7, 1, true, true, true, true, true, true},  // stored values beyond 4
    };
    for (const Case& c : cases) {
        const QualityFlags f = ComputeQualityFlags(c.q, c.p);
        SCOPED_TRACE(testing::Message() << "quality " << c.q << " people " << c.p);
        EXPECT_EQ(c.full, f.fullSizeTextures);
        EXPECT_EQ(c.medium, f.mediumQuality);
        EXPECT_EQ(c.rays, f.sunRays);
        EXPECT_EQ(c.units, f.units);
        EXPECT_EQ(c.high, f.highQuality);
        EXPECT_EQ(c.shadows, f.projectionShadows);
    }
}

TEST(SceneTuning, DispatchByFirstMatchingPrefix)
{
    EXPECT_EQ(TuningTarget::DebugLabels, DispatchTuningName("Debug.DrawLabels"));
    EXPECT_EQ(TuningTarget::CameraSelector, DispatchTuningName("CameraSelector.BlackTime"));
    EXPECT_EQ(TuningTarget::GrassGeneration,
              DispatchTuningName("Grass.Generation.Quality2.Grass_Surface01_01.GrassPerCell"));
    EXPECT_EQ(TuningTarget::None, DispatchTuningName("Grass.WaveSpeed"));
    EXPECT_EQ(TuningTarget::Sounds, DispatchTuningName("Sounds.Cuckoo.MinTime"));
    EXPECT_EQ(TuningTarget::Units, DispatchTuningName("Units.Speed"));
    EXPECT_EQ(TuningTarget::Fish, DispatchTuningName("Fish.Count"));
    EXPECT_EQ(TuningTarget::None, DispatchTuningName("Fog.Density"));
    EXPECT_EQ(TuningTarget::None, DispatchTuningName("Debu"));
}

TEST(SceneColours, BackgroundTruncatesAmbientRoundsAndClamps)
{
    // The tuning text's background: 193, 183, 216.
    EXPECT_EQ(D3DCOLOR_ARGB(255, 193, 183, 216), TruncatedColor(0.7599996924f, 0.7199997902f, 0.8499997854f));
    // Only the low byte of the product counts: 1.5 x 255 = 382 -> 126.
    EXPECT_EQ(D3DCOLOR_ARGB(255, 126, 0, 255), TruncatedColor(1.5f, 0.0f, 1.0f));
    EXPECT_EQ(D3DCOLOR_ARGB(255, 0, 0, 0), TruncatedColor(NAN, INFINITY, 1e30f));
    EXPECT_EQ(D3DCOLOR_ARGB(255, 255, 0, 128), RoundedColor(1.2f, -0.1f, 0.5f));
    EXPECT_EQ(D3DCOLOR_ARGB(255, 0, 0, 0), RoundedColor(NAN, 0.0f, -5.0f));
}

TEST(SceneSky, ProjectionKeepsTheSkyJustInsideTheFarPlane)
{
    D3DXMATRIX p;
    D3DXMatrixPerspectiveFovLH(&p, 0.8f, 1.33f, 5.0f, 15000.0f);
    const D3DXMATRIX sky = SkyProjection(p);
    EXPECT_EQ(0.0f, sky._33);
    unsigned bits;
    std::memcpy(&bits, &sky._43, sizeof(bits));
    EXPECT_EQ(0x3F7FFFEFu, bits);
    EXPECT_EQ(p._11, sky._11);
    EXPECT_EQ(p._22, sky._22);
    EXPECT_EQ(p._34, sky._34);
    // Points from one unit on, however far, land between 0 and 1.
    for (float z : {2.0f, 5.0f, 1000.0f, 1e7f}) {
        D3DXVECTOR4 clip;
        D3DXVECTOR4 point(0, 0, z, 1);
        D3DXVec4Transform(&clip, &point, &sky);
        const float depth = clip.z / clip.w;
        EXPECT_GT(depth, 0.0f) << z;
        EXPECT_LT(depth, 1.0f) << z;
    }
}

TEST(SceneOpening, SoundRisesLinearlyMusicAlongAQuarterSine)
{
    EXPECT_EQ(0, OpeningSoundPercent(0.0));
    EXPECT_EQ(50, OpeningSoundPercent(1.5));
    EXPECT_EQ(21, OpeningMusicVolume(1.5, 30));
    EXPECT_EQ(0, OpeningMusicVolume(0.0, 30));
    EXPECT_EQ(29, OpeningMusicVolume(2.99, 30));
}

TEST(SceneWheel, LightMapFramesRunBackwardsWithTheAngle)
{
    const double twoPi = 2.0 * 3.14159265358979323846;
    WheelFrame f;
    ASSERT_TRUE(ComputeWheelFrame(0.0, 240, &f));
    EXPECT_EQ(0u, f.frame);
    EXPECT_EQ(1u, f.next);
    EXPECT_FLOAT_EQ(0.0f, f.blend);
    // A quarter turn and half a frame more: frame 179, blended half-way to 180.
    ASSERT_TRUE(ComputeWheelFrame(twoPi / 4 + twoPi / 480, 240, &f));
    EXPECT_EQ(179u, f.frame);
    EXPECT_EQ(180u, f.next);
    EXPECT_NEAR(0.5f, f.blend, 1e-3f);
    // Just below a full turn: the last frame blends into frame 0.
    ASSERT_TRUE(ComputeWheelFrame(twoPi - 1e-9, 240, &f));
    EXPECT_EQ(0u, f.frame);
    ASSERT_TRUE(ComputeWheelFrame(twoPi - twoPi / 480, 240, &f));
    EXPECT_EQ(0u, f.frame);
    EXPECT_EQ(1u, f.next);
    // No frames: nothing to turn, no division by zero.
    EXPECT_FALSE(ComputeWheelFrame(1.0, 0, &f));
    // An angle that is no number (a wheel whose timer ran at no finite
    // speed) gives no frame rather than an integer made of it.
    EXPECT_FALSE(ComputeWheelFrame(std::nan(""), 240, &f));
    EXPECT_FALSE(ComputeWheelFrame(HUGE_VAL, 240, &f));
}

TEST(ScenePlaylist, TrackKindByTheLastThreeCharacters)
{
    EXPECT_EQ(1, PlaylistTrackKind("/home/me/Music/brook.ogg"));
    EXPECT_EQ(2, PlaylistTrackKind("/home/me/Music/brook.mp3"));
    EXPECT_EQ(2, PlaylistTrackKind("/home/me/Music/BROOK.OGG"));
    EXPECT_EQ(1, PlaylistTrackKind("ogg"));
    EXPECT_EQ(2, PlaylistTrackKind("gg"));
    EXPECT_EQ(2, PlaylistTrackKind(""));
}
