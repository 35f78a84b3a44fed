// DirectSound on OpenAL, checked by what the wave-file output holds.
#include "WaveOutput.h"

#include <dsound.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

using qftest::Capture;

// Builds a 16-bit PCM format. For stereo at 44100 Hz, nBlockAlign is 2 * 2 = 4 bytes and
// nAvgBytesPerSec is 44100 * 4 = 176400.
WAVEFORMATEX Pcm16(WORD channels, DWORD rate = 44100)
{
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = static_cast<WORD>(channels * 2);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// A device with its primary buffer and listener, released in order.
struct Device {
    IDirectSound8* ds = nullptr;
    IDirectSoundBuffer* primary = nullptr;
    IDirectSound3DListener* listener = nullptr;

    // The primary buffer is created with DSBCAPS_CTRL3D because the listener interface is queried
    // from it.
    Device()
    {
        EXPECT_EQ(DS_OK, DirectSoundCreate8(nullptr, &ds, nullptr));
        EXPECT_EQ(DS_OK, ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY));
        DSBUFFERDESC d = {};
        d.dwSize = sizeof(d);
        d.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
        EXPECT_EQ(DS_OK, ds->CreateSoundBuffer(&d, &primary, nullptr));
        EXPECT_EQ(S_OK, primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener)));
    }
    // Destroying the device ends its output, and the tests read the captured file only after this
    // has run.
    ~Device()
    {
        SAFE_RELEASE_QF(listener);
        SAFE_RELEASE_QF(primary);
        SAFE_RELEASE_QF(ds);
    }

    // A buffer holding the samples (mono or interleaved stereo).
    IDirectSoundBuffer* Buffer(const std::vector<int16_t>& samples, WORD channels, DWORD flags)
    {
        WAVEFORMATEX f = Pcm16(channels);
        DSBUFFERDESC d = {};
        d.dwSize = sizeof(d);
        d.dwFlags = flags;
        // Each sample takes two bytes, so this counts every sample, whether mono frames or
        // interleaved stereo pairs. For example, 4410 mono samples give 8820 bytes.
        d.dwBufferBytes = static_cast<DWORD>(samples.size() * 2);
        d.lpwfxFormat = &f;
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(DS_OK, ds->CreateSoundBuffer(&d, &b, nullptr));
        if (!b)
            return nullptr;
        void *p1, *p2;
        DWORD b1, b2;
        EXPECT_EQ(DS_OK, b->Lock(0, d.dwBufferBytes, &p1, &b1, &p2, &b2, 0));
        // Only the first locked part is filled. Locking the whole size from offset 0 yields one
        // part, so b1 is the full byte count.
        std::memcpy(p1, samples.data(), b1);
        b->Unlock(p1, b1, p2, b2);
        return b;
    }
};

// A sine of whole periods, so that the buffer loops without a seam.
std::vector<int16_t> Sine(double frequency, size_t frames, double amplitude = 0.5)
{
    std::vector<int16_t> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = static_cast<int16_t>(32767 * amplitude * std::sin(2 * M_PI * frequency * i / 44100.0));
    return s;
}

void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Side {
    double left, right;
};

// Plays a looping tone at a position for a while and measures both channels.
Side HearAt(D3DVECTOR front, D3DVECTOR position)
{
    {
        // The device lives in its own scope so that it is destroyed, and its output file closed,
        // before ReadCapture reads it.
        Device dev;
        // The up vector stays +y; only the facing direction changes between cases.
        dev.listener->SetOrientation(front.x, front.y, front.z, 0, 1, 0, DS3D_IMMEDIATE);
        IDirectSoundBuffer* b = dev.Buffer(Sine(441, 4410), 1, DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME);
        IDirectSound3DBuffer* b3 = nullptr;
        EXPECT_EQ(S_OK, b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)));
        b3->SetPosition(position.x, position.y, position.z, DS3D_IMMEDIATE);
        // Looping keeps the 0.1 s buffer sounding through the whole 400 ms wait.
        b->Play(0, 0, DSBPLAY_LOOPING);
        Wait(400);
        b->Stop();
        b3->Release();
        b->Release();
    }
    Capture c = qftest::ReadCapture();
    // Each side's loudness is the RMS over the entire capture, silence included, so only the ratio
    // between left and right is meaningful to callers.
    return {qftest::Rms(c.left, 0, c.left.size()), qftest::Rms(c.right, 0, c.right.size())};
}

TEST(DirectSound, PositionsUseLeftHandedAxes)
{
    // DirectSound: x right, y up, z forward (left-handed). Facing +x, the
    // right-hand side is -z.
    struct Case {
        D3DVECTOR front, position;
        bool rightLouder;
    } cases[] = {
        {{0, 0, 1}, {5, 0, 0}, true},
        {{0, 0, 1}, {-5, 0, 0}, false},
        {{1, 0, 0}, {0, 0, -5}, true},
        {{1, 0, 0}, {0, 0, 5}, false},
    };
    for (const Case& c : cases) {
        Side s = HearAt(c.front, c.position);
        // Guards against comparing two silent channels, where neither ratio would hold.
        ASSERT_GT(s.left + s.right, 0.01) << "nothing was heard";
        // Requiring 1.5 times the other side's RMS leaves room for the quieter ear still hearing
        // part of the tone.
        if (c.rightLouder)
            EXPECT_GT(s.right, s.left * 1.5) << c.position.x << "," << c.position.z;
        else
            EXPECT_GT(s.left, s.right * 1.5) << c.position.x << "," << c.position.z;
    }
}

TEST(DirectSound, VolumeIsInHundredthsOfADecibel)
{
    size_t change = 0;
    {
        Device dev;
        IDirectSoundBuffer* b = dev.Buffer(Sine(441, 4410), 1, DSBCAPS_CTRLVOLUME);
        b->Play(0, 0, DSBPLAY_LOOPING);
        Wait(300);
        EXPECT_EQ(DS_OK, b->SetVolume(-600));  // -6 dB: half the amplitude
        LONG v = 0;
        EXPECT_EQ(DS_OK, b->GetVolume(&v));
        EXPECT_EQ(-600, v);
        Wait(300);
        b->Release();
        change = 1;
    }
    ASSERT_EQ(1u, change);
    Capture c = qftest::ReadCapture();
    // Measurement starts at the first sample above 0.05, which skips the silence before playback
    // begins.
    size_t start = qftest::FirstAbove(c.left, 0.05f);
    // The capture must run at least half a second past the onset.
    ASSERT_LT(start + 44100 / 2, c.left.size());
    // Compare the middles of the two halves.
    double loud = qftest::Rms(c.left, start + 2000, start + 9000);
    // The volume changes about 300 ms, or 13230 samples, after the onset. The window 2000..9000
    // lies well before that point and 17000..24000 well after it, away from the moment of change.
    double soft = qftest::Rms(c.left, start + 17000, start + 24000);
    // -600 hundredths is -6 dB, and 10^(-6/20) is about 0.501 of the amplitude, so the RMS ratio
    // should be near 0.5.
    EXPECT_NEAR(0.5, soft / loud, 0.08);
}

TEST(DirectSound, LoopingBufferJoinsWithoutASeam)
{
    {
        Device dev;
        // 10 whole periods of 441 Hz: the end runs straight into the start.
        IDirectSoundBuffer* b = dev.Buffer(Sine(441, 1000), 1, DSBCAPS_CTRLVOLUME);
        b->Play(0, 0, DSBPLAY_LOOPING);
        Wait(500);
        b->Release();
    }
    Capture c = qftest::ReadCapture();
    size_t start = qftest::FirstAbove(c.left, 0.05f);
    ASSERT_LT(start + 15000, c.left.size());
    // A sine's largest step between samples is 2*pi*f/rate of its peak.
    float peak = 0, step = 0;
    // Starting 500 samples after the onset skips the onset itself. The 14500 samples scanned cross
    // many joins of the 1000-sample buffer.
    for (size_t i = start + 500; i < start + 15000; ++i) {
        peak = std::max(peak, std::fabs(c.left[i]));
        step = std::max(step, std::fabs(c.left[i] - c.left[i - 1]));
    }
    // At 441 Hz and 44100 Hz the largest step is 2*pi/100, about 0.063, of the peak. The limit of
    // 1.3 times that, about 0.082 of the peak, still rejects the jump a seam would make.
    EXPECT_LT(step, peak * 2 * M_PI * 441 / 44100 * 1.3);
}

TEST(DirectSound, BufferPlayedOnceStopsAndRestartsFromTheStart)
{
    Device dev;
    IDirectSoundBuffer* b = dev.Buffer(Sine(441, 4410), 1, DSBCAPS_CTRLVOLUME);  // 0.1 s
    EXPECT_EQ(DS_OK, b->Play(0, 0, 0));
    DWORD status = 0;
    b->GetStatus(&status);
    EXPECT_TRUE(status & DSBSTATUS_PLAYING);
    EXPECT_FALSE(status & DSBSTATUS_LOOPING);
    // 400 ms is four times the 0.1 s buffer, so a single play has ended by now.
    Wait(400);
    b->GetStatus(&status);
    EXPECT_FALSE(status & DSBSTATUS_PLAYING);
    DWORD play = 1, write = 1;
    b->GetCurrentPosition(&play, &write);
    // A buffer played once to its end is expected to leave its play cursor at 0.
    EXPECT_EQ(0u, play);
    // Stop keeps the cursor; a later Play goes on from there.
    b->Play(0, 0, DSBPLAY_LOOPING);
    Wait(30);
    b->Stop();
    b->GetCurrentPosition(&play, &write);
    // 30 ms is about 1323 frames, so the cursor should be well past 0.
    EXPECT_GT(play, 0u);
    b->Release();
}

TEST(DirectSound, LockWrapsAroundTheEnd)
{
    Device dev;
    // 500 silent 16-bit samples make a 1000-byte buffer.
    IDirectSoundBuffer* b = dev.Buffer(std::vector<int16_t>(500), 1, DSBCAPS_CTRLVOLUME);
    void *p1, *p2;
    DWORD b1, b2;
    // 200 bytes from offset 900 pass the end. 100 bytes come from 900..999 and the other 100 from
    // the start, so p2 is p1 - 900.
    ASSERT_EQ(DS_OK, b->Lock(900, 200, &p1, &b1, &p2, &b2, 0));
    EXPECT_EQ(100u, b1);
    EXPECT_EQ(100u, b2);
    EXPECT_EQ(static_cast<char*>(p1) - 900, static_cast<char*>(p2));
    // 1001 bytes is more than the buffer holds.
    EXPECT_EQ(DSERR_INVALIDPARAM, b->Lock(0, 1001, &p1, &b1, &p2, &b2, 0));
    // With DSBLOCK_ENTIREBUFFER the offset and size are ignored, and all 1000 bytes come back in
    // the first part.
    ASSERT_EQ(DS_OK, b->Lock(0, 0, &p1, &b1, &p2, &b2, DSBLOCK_ENTIREBUFFER));
    EXPECT_EQ(1000u, b1);
    EXPECT_EQ(0u, b2);
    b->Release();
}

TEST(DirectSound, LostBufferRefusesWorkUntilRestored)
{
    Device dev;
    IDirectSoundBuffer* b = dev.Buffer(Sine(441, 4410), 1, DSBCAPS_CTRLVOLUME);
    b->Play(0, 0, DSBPLAY_LOOPING);
    // The buffer is put into the lost state. The Restore calls below are expected to fail twice
    // before the third succeeds.
    ASSERT_EQ(DS_OK, QfDirectSoundLoseBuffer(b, 2));
    DWORD status = 0;
    b->GetStatus(&status);
    // The status equals DSBSTATUS_BUFFERLOST exactly, so no other bit, playing included, is
    // expected alongside it.
    EXPECT_EQ(static_cast<DWORD>(DSBSTATUS_BUFFERLOST), status);
    void *p1, *p2;
    DWORD b1, b2;
    EXPECT_EQ(DSERR_BUFFERLOST, b->Lock(0, 10, &p1, &b1, &p2, &b2, 0));
    EXPECT_EQ(DSERR_BUFFERLOST, b->Play(0, 0, 0));
    EXPECT_EQ(DSERR_BUFFERLOST, b->Restore());
    EXPECT_EQ(DSERR_BUFFERLOST, b->Restore());
    EXPECT_EQ(DS_OK, b->Restore());
    EXPECT_EQ(DS_OK, b->Lock(0, 10, &p1, &b1, &p2, &b2, 0));
    // The data did not survive.
    EXPECT_EQ(0, static_cast<int16_t*>(p1)[2]);
    b->Release();
}

TEST(DirectSound, CreationChecksFormatsAndControls)
{
    Device dev;
    WAVEFORMATEX stereo = Pcm16(2), mono = Pcm16(1), bad = Pcm16(1);
    // A mono 16-bit frame is 2 bytes, so a block alignment of 3 disagrees with the other fields.
    bad.nBlockAlign = 3;
    DSBUFFERDESC d = {};
    d.dwSize = sizeof(d);
    // 4000 bytes is 1000 stereo or 2000 mono frames; every case uses this same size.
    d.dwBufferBytes = 4000;
    IDirectSoundBuffer* b = nullptr;
    struct Case {
        WAVEFORMATEX* format;
        DWORD flags;
        HRESULT expected;
    } cases[] = {
        {&stereo, DSBCAPS_CTRL3D, DSERR_INVALIDPARAM},  // only mono is placed in 3D
        {&mono, DSBCAPS_CTRL3D, DS_OK},
        {&bad, 0, DSERR_BADFORMAT},
        {nullptr, 0, DSERR_INVALIDPARAM},
    };
    for (const Case& c : cases) {
        d.lpwfxFormat = c.format;
        d.dwFlags = c.flags;
        EXPECT_EQ(c.expected, dev.ds->CreateSoundBuffer(&d, &b, nullptr));
        SAFE_RELEASE_QF(b);
    }
    // A control not asked for is not there.
    d.lpwfxFormat = &mono;
    d.dwFlags = 0;
    ASSERT_EQ(DS_OK, dev.ds->CreateSoundBuffer(&d, &b, nullptr));
    EXPECT_EQ(DSERR_CONTROLUNAVAIL, b->SetVolume(-100));
    EXPECT_EQ(DSERR_CONTROLUNAVAIL, b->SetFrequency(22050));
    IDirectSound3DBuffer* b3 = nullptr;
    EXPECT_EQ(E_NOINTERFACE, b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)));
    b->Release();
}

TEST(DirectSoundDeathTest, NoOutputDeviceIsReportedAsNoDriver)
{
    // The threadsafe style runs the death test in a fresh run of the test binary, so OpenAL's
    // first use in that child sees the environment set inside the statement. The static set-up
    // runs again in the child, so the setenv there must overwrite the wave driver it chose.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process with an output list OpenAL cannot satisfy.
    EXPECT_EXIT(
        {
            setenv("ALSOFT_DRIVERS", "no-such-backend", 1);
            IDirectSound8* ds = nullptr;
            HRESULT hr = DirectSoundCreate8(nullptr, &ds, nullptr);
            std::exit(hr == DSERR_NODRIVER && ds == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
