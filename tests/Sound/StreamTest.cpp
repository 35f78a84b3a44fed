// The streaming buffer and the Ogg stream: ring arithmetic, the watch
// thread's stop, loops without a gap (heard through the wave output),
// playing once to the end, and pausing without losing queued sound.
#include "Engine/SoundStreams.h"
#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace soundtest;

namespace {

WAVEFORMATEX Stereo16()
{
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = 176400;
    return f;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

TEST(StreamBuffer, RingArithmeticAndWrap)
{
    DeviceSession session;
    DirectSoundStream ring;
    ASSERT_TRUE(ring.Create(g_pDS, Stereo16()));
    const DWORD size = ring.GetBufferSize();
    EXPECT_EQ(3u * 176400u, size);
    EXPECT_EQ(size, ring.GetAvailableSize());  // play and write cursors together: empty

    std::vector<BYTE> data(size, 0);
    LogWatch log;
    EXPECT_FALSE(ring.AddSoundData(data.data(), size + 4));
    EXPECT_TRUE(log.Has("DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n"));
    EXPECT_EQ(0u, ring.GetBytesWritten());

    ASSERT_TRUE(ring.AddSoundData(data.data(), size - 4000));
    EXPECT_EQ(4000u, ring.GetAvailableSize());
    ASSERT_TRUE(ring.Play());
    Sleep(100);
    ASSERT_TRUE(ring.Pause());
    ASSERT_GT(ring.GetAvailableSize(), 8000u);
    // This write runs over the end and goes on at the start.
    ASSERT_TRUE(ring.AddSoundData(data.data(), 8000));
    EXPECT_EQ(4000u, ring.GetWritePosition());
    EXPECT_EQ(size + 4000, ring.GetBytesWritten());
}

TEST(StreamBuffer, WatchThreadStopsWhenTheDataIsPlayed)
{
    DeviceSession session;
    DirectSoundStream ring;
    ASSERT_TRUE(ring.Create(g_pDS, Stereo16()));
    std::vector<BYTE> data(176400 * 3 / 10, 0);  // 0.3 s
    ASSERT_TRUE(ring.AddSoundData(data.data(), static_cast<DWORD>(data.size())));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ring.Play());
    ASSERT_TRUE(WaitFor([&] { return !ring.IsPlaying(); }, 2000));
    double took = Seconds(start);
    EXPECT_GT(took, 0.28);
    EXPECT_LT(took, 0.3 + 0.05 + 0.15);  // within the watch period, with slack for a busy machine
    EXPECT_TRUE(ring.IsStalled());
    EXPECT_EQ(1, ring.GetStatus());
    EXPECT_EQ(0u, ring.GetWritePosition());
    EXPECT_EQ(0u, ring.GetBytesWritten());

    // Volume while muted is kept for the unmute.
    ring.SetVolume(50);
    ring.ToggleMute();
    EXPECT_EQ(0u, ring.GetVolume());
    ring.SetVolume(25);
    EXPECT_EQ(0u, ring.GetVolume());
    ring.ToggleMute();
    EXPECT_EQ(25u, ring.GetVolume());
}

TEST(OggStream, LoopedMusicWrapsWithoutAGap)
{
    SoundFolder folder;
    // 0.7 s holds 343 whole periods of 490 Hz: the loop is a seamless sine.
    folder.Write("loop.ogg", OggTone(2, 44100, 0.7, 490, 0.4));
    {
        DeviceSession session;
        COggStream stream;
        ASSERT_TRUE(stream.Init());
        ASSERT_TRUE(stream.Open(0, "loop.ogg"));
        EXPECT_NEAR(0.7, stream.GetDuration(), 0.01);
        stream.SetVolume(100);
        ASSERT_TRUE(stream.Play(true));
        Sleep(2000);
        EXPECT_TRUE(stream.IsPlaying());
        EXPECT_EQ(COggStream::STATE_PLAYING_LOOPED, stream.GetState());
        stream.Stop();
        EXPECT_FALSE(stream.IsPlaying());
    }
    qftest::Capture c = qftest::ReadCapture();
    size_t start = qftest::FirstAbove(c.left, 0.05f);
    ASSERT_LT(start + 44100 * 18 / 10, c.left.size());
    // Every 10 ms holds the tone (no gap, no underrun) and no sample jumps
    // (no seam) across the three loop points in 1.8 s.
    double quietest = 1.0, steepest = 0.0;
    for (size_t at = start + 441; at + 441 < start + 44100 * 18 / 10; at += 441)
        quietest = std::min(quietest, qftest::Rms(c.left, at, at + 441));
    for (size_t i = start + 441; i < start + 44100 * 18 / 10; ++i) {
        steepest = std::max(steepest, static_cast<double>(std::fabs(c.left[i] - c.left[i - 1])));
    }
    double tone = qftest::Rms(c.left, start + 4410, start + 8820);
    EXPECT_GT(quietest, tone * 0.8);
    // (Lossy coding leaves a little error at the file's ends; a seam would
    // jump by up to twice the amplitude.)
    EXPECT_LT(steepest, tone * std::sqrt(2.0) * 2 * M_PI * 490 / 44100 * 3.0);
}

TEST(OggStream, PlayedOnceEndsByItselfAndPausingLosesNothing)
{
    SoundFolder folder;
    folder.Write("once.ogg", OggTone(2, 44100, 1.0, 441));
    DeviceSession session;
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(0, "once.ogg"));

    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(stream.Play(false));
    EXPECT_TRUE(stream.IsPlaying());
    ASSERT_TRUE(WaitFor([&] { return !stream.IsPlaying(); }, 4000));
    double plain = Seconds(start);
    EXPECT_GT(plain, 0.95);
    EXPECT_LT(plain, 1.6);
    EXPECT_EQ(COggStream::STATE_STOPPED, stream.GetState());

    // Paused for half a second after 0.3 s: the end comes that much later,
    // because what was queued is still played.
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(stream.Play(false));
    Sleep(300);
    stream.Pause();
    EXPECT_FALSE(stream.IsPlaying());
    Sleep(500);
    stream.Resume();
    ASSERT_TRUE(WaitFor([&] { return !stream.IsPlaying(); }, 4000));
    double paused = Seconds(start);
    EXPECT_GT(paused, plain + 0.4);

    // Play on a playing stream starts it over.
    ASSERT_TRUE(stream.Play(false));
    Sleep(600);
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(stream.Play(false));
    ASSERT_TRUE(WaitFor([&] { return !stream.IsPlaying(); }, 4000));
    EXPECT_GT(Seconds(start), 0.95);
}

TEST(DirectShowStream, FilePlayedOnceWaitsAtItsStartAndPlaysAgain)
{
    SoundFolder folder;
    std::vector<int16_t> tone(22050 * 3 / 10);  // 0.3 s at 22050 Hz
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(6000 * std::sin(i * 0.08));
    std::string path = folder.Write("song.wav", Wave(1, 16, tone));
    DeviceSession session;
    DirectShowObject player;
    ASSERT_TRUE(player.Init());
    ASSERT_TRUE(player.OpenFile(path.c_str()));
    EXPECT_NEAR(0.3, player.GetDuration(), 0.01);
    for (int round = 0; round < 2; ++round) {
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(player.Play(false));
        EXPECT_TRUE(player.IsPlaying());
        ASSERT_TRUE(WaitFor([&] { return !player.IsPlaying(); }, 3000)) << round;
        EXPECT_GT(Seconds(start), 0.25);
        EXPECT_EQ(1, player.GetState());
        EXPECT_NEAR(0.0, player.GetPosition(), 0.01);  // rewound
    }
    // Looped, it keeps going past its end.
    ASSERT_TRUE(player.Play(true));
    Sleep(700);
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_TRUE(player.Stop());
    EXPECT_FALSE(player.IsPlaying());
    // Volume while muted is kept; a failed read never counts as full volume.
    player.SetVolume(50);
    player.ToggleMute();
    EXPECT_EQ(0u, player.GetVolume());
    player.ToggleMute();
    EXPECT_EQ(50u, player.GetVolume());
}

TEST(OggStream, GivesUpAfterTenFailedRefills)
{
    SoundFolder folder;
    folder.Write("long.ogg", OggTone(2, 44100, 8.0, 441));
    DeviceSession session;
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(0, "long.ogg"));
    ASSERT_TRUE(stream.Play(true));
    LogWatch log;
    // The ring's buffer is lost for good: every write into it fails.
    QfDirectSoundLoseBuffer(stream.GetRing()->GetBuffer(), 1000000);
    ASSERT_TRUE(WaitFor([&] { return log.Has("OggStream::Run NumFails >= 10\n"); }, 5000)) << log.Text();
    EXPECT_TRUE(log.Has("m_pSoundBuffer->Lock FAILED: 88780096\n"));
    ASSERT_TRUE(WaitFor([&] { return stream.GetState() == COggStream::STATE_STOPPED; }, 1000));
    EXPECT_FALSE(stream.IsPlaying());
    EXPECT_FALSE(stream.GetRing()->IsPlaying());
}

// Music at a low rate (8 kHz mono: a ring of 48000 bytes, less than the
// usual refill margin) is refilled all the same and plays to its end.
TEST(OggStream, LowRateMusicIsRefilledAndEnds)
{
    SoundFolder folder;
    folder.Write("low.ogg", OggTone(1, 8000, 3.5, 400));
    DeviceSession session;
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(0, "low.ogg"));
    ASSERT_EQ(48000u, stream.GetRing()->GetBufferSize());
    LogWatch log;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(stream.Play(false));
    ASSERT_TRUE(WaitFor([&] { return !stream.IsPlaying(); }, 7000)) << "the stream never ended";
    // More than the first fill (2.56 s at most) was played.
    EXPECT_GT(Seconds(start), 3.2);
    EXPECT_FALSE(log.Has("NumFails")) << log.Text();
}
