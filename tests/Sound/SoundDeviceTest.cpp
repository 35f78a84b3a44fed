// The device, its primary buffer and listener: set-up, description,
// factors, mute and release.
#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../../platform/tests/support/BoundedChild.h"

using namespace soundtest;

TEST(SoundDevice, InitialisesOnceAndDescribesTheDevice)
{
    // The session lives in an inner block, so its end and the release lines it logs are checked
    // after the block.
    LogWatch log;
    {
        DeviceSession session;
        ASSERT_EQ(S_OK, session.Result());
        ASSERT_NE(nullptr, g_pDS);
        ASSERT_NE(nullptr, g_pDSListener);
        EXPECT_TRUE(log.Has(" Sound device: Primary Sound Driver\n"));
        EXPECT_TRUE(log.Has(" Sound device parameters:\n"));
        EXPECT_TRUE(log.Has("  supports sample rates from 100 Hz to 200000 Hz\n"));
        EXPECT_TRUE(log.Has("  maximum number of static 3-D buffers 0\n"));
        EXPECT_EQ(200000u, GetSoundDeviceCaps().dwMaxSecondarySampleRate);
        // A second call makes no second device.
        IDirectSound8* first = g_pDS;
        // With a device already open, the call returns S_OK, keeps the same interface and logs the
        // parameters no second time.
        EXPECT_EQ(S_OK, InitDirectSound(nullptr));
        EXPECT_EQ(first, g_pDS);
        EXPECT_EQ(1u, log.Count(" Sound device parameters:\n"));
    }
    EXPECT_EQ(nullptr, g_pDS);
    EXPECT_EQ(nullptr, g_pDSListener);
    EXPECT_EQ(nullptr, g_pDSBPrimary);
    EXPECT_TRUE(log.Has(" Release g_pDSBPrimary\n"));
    EXPECT_TRUE(log.Has(" Release g_pDS\n"));
}

TEST(SoundDevice, SpeakerConfigurationTexts)
{
    // Before any session this is the text for an absent device.
    EXPECT_EQ("unknown speaker config", GetSoundDeviceSpeakerConfig());  // no device
    DeviceSession session;
    struct Case {
        DWORD config;
        const char* text;
    } cases[] = {
        {DSSPEAKER_HEADPHONE, "The audio is played through headphones."},
        {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 20),
         "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 20 degrees."},
        {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 180),
         "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 180 degrees."},
        {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 15), "The audio is played through stereo speakers.\n"},
        {DSSPEAKER_7POINT1,
         "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer."},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(DS_OK, g_pDS->SetSpeakerConfig(c.config));
        EXPECT_EQ(c.text, GetSoundDeviceSpeakerConfig());
    }
}

TEST(SoundDevice, ListenerFactorsAndPrimaryMute)
{
    // Without a device both setters return E_FAIL and the distance factor reads 0.
    EXPECT_EQ(E_FAIL, SetRolloffFactor(1.5f));
    EXPECT_EQ(E_FAIL, SetDistanceFactor(0.4f));
    EXPECT_EQ(0.0f, GetDistanceFactor());
    DeviceSession session;
    EXPECT_EQ(S_OK, SetDistanceFactor(0.4f));
    EXPECT_FLOAT_EQ(0.4f, GetDistanceFactor());
    EXPECT_FLOAT_EQ(0.4f, GetListenerParameters().flDistanceFactor);
    LogWatch log;
    // The refusal may be logged under either of two error codes, and the recorded rolloff still
    // becomes -1.
    EXPECT_NE(S_OK, SetRolloffFactor(-1.0f));  // refused by the listener, logged, still recorded
    EXPECT_TRUE(log.Has("  SetRolloffFactor error: SetRolloffFactor returned DSERR_INVALIDPARAM\n") ||
                log.Has("  SetRolloffFactor error: SetRolloffFactor returned E_INVALIDARG\n"));
    EXPECT_FLOAT_EQ(-1.0f, GetListenerParameters().flRolloffFactor);

    // The unmute below is expected to give 0, not the -300 set before this release.
    g_pDSBPrimary->SetVolume(-300);
    ReleaseDirectSound();
    ASSERT_EQ(S_OK, InitDirectSound(nullptr));
    LONG v = 1;
    g_pDSBPrimary->GetVolume(&v);
    ToggleMutePrimary();
    g_pDSBPrimary->GetVolume(&v);
    EXPECT_EQ(DSBVOLUME_MIN, v);
    ToggleMutePrimary();
    g_pDSBPrimary->GetVolume(&v);
    EXPECT_EQ(0, v);
    // Released while muted: the saved volume goes back first.
    ToggleMutePrimary();
    // The extra reference keeps the primary buffer object alive through ReleaseDirectSound so its
    // volume can still be read. The Release at the end drops it.
    IDirectSoundBuffer* primary = g_pDSBPrimary;
    primary->AddRef();
    ReleaseDirectSound();
    primary->GetVolume(&v);
    EXPECT_EQ(0, v);
    primary->Release();
}

TEST(SoundDevice, ListenerFollowsTheCameraInSceneAxes)
{
    EXPECT_EQ(E_FAIL, SetListenerFromCamera({1, 2, 3}, {0, 1, 0}, {0, 0, 1}));
    DeviceSession session;
    SetDistanceFactor(0.25f);
    // Scene: z up, looking along +y.
    ASSERT_EQ(S_OK, SetListenerFromCamera({1, 2, 3}, {0, 1, 0}, {0, 0, 1}));
    DS3DLISTENER l = {};
    l.dwSize = sizeof(l);
    ASSERT_EQ(S_OK, g_pDSListener->GetAllParameters(&l));
    EXPECT_EQ(3.0f, l.vPosition.y);
    EXPECT_EQ(2.0f, l.vPosition.z);
    EXPECT_EQ(1.0f, l.vOrientFront.z);  // DirectSound forward
    EXPECT_EQ(1.0f, l.vOrientTop.y);    // DirectSound up
    EXPECT_EQ(0.0f, l.flDopplerFactor);
    EXPECT_EQ(0.25f, l.flDistanceFactor);  // the record keeps what was set before
}

// A machine without a sound card (a server, a container): the sound back
// ends' complaints stay off the terminal, and the log gets one line.
TEST(SoundDevice, NoDeviceIsQuietOnTheTerminal)
{
    // mkstemp fills in the XXXXXX and creates the file; the descriptor is closed at once and the
    // path is reopened inside the child.
    char path[] = "/tmp/qf_sound_stderr_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    bounded_child::Limits limits;
    limits.seconds = 30;
    // The child's stderr is pointed at the file, so anything written to the terminal lands there
    // and makes the file non-empty.
    const bounded_child::Outcome outcome = bounded_child::Run(
        [&] {
            // ALSA alone, with no card to open.
            setenv("ALSOFT_DRIVERS", "alsa", 1);
            const int file = open(path, O_WRONLY | O_TRUNC);
            if (file < 0 || dup2(file, STDERR_FILENO) < 0)
                return false;
            LogWatch log;
            const HRESULT hr = InitDirectSound(nullptr);
            ReleaseDirectSound();
            // The flush makes buffered stderr text reach the file before the child returns.
            std::fflush(stderr);
            // Where ALSA does find a card, only the quiet terminal is shown.
            return SUCCEEDED(hr) || log.Count("InitDirectSound error") == 1u;
        },
        limits);
    std::stringstream text;
    // The whole file is read through its stream buffer.
    text << std::ifstream(path).rdbuf();
    // The file is removed before the expectations, so it is gone even when they fail.
    std::remove(path);
    EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
    EXPECT_EQ("", text.str());
}
