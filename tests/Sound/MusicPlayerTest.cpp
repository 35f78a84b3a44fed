// The music player's command queue: playing looped and in turn, fades on a
// hand-moved clock, stopping, priority commands, and tracks that cannot be made.
#include "Engine/MusicPlayer.h"
#include "Engine/SoundObject.h"
#include "Engine/SoundStreams.h"
#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "../../platform/tests/support/BoundedChild.h"

using namespace soundtest;

namespace {

class MusicPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.Write("a.ogg", OggTone(2, 44100, 0.3, 300));
        folder.Write("b.ogg", OggTone(2, 44100, 0.3, 400));
        folder.Write("c.ogg", OggTone(2, 44100, 0.3, 500));
        folder.Write("long.ogg", OggTone(2, 44100, 3.0, 300));
    }
    bool Add(CMusicPlayer& player, const char* name, int kind = 1, unsigned low = 0, unsigned high = 100)
    {
        CMusicPlayer::TrackDesc d;
        d.name = name;
        d.kind = kind;
        d.minVolume = low;
        d.maxVolume = high;
        return player.AddTrack(d);
    }
    SoundFolder folder;
    DeviceSession session;
    ManualClock clock;
};

}  // namespace

TEST_F(MusicPlayerTest, WithoutTheOutsideLibraryAndWithoutTracks)
{
    LogWatch log;
    CMusicPlayer player(&clock);
    EXPECT_TRUE(log.Has("Loading bass library FAILED!\n"));
    EXPECT_FALSE(player.IsBassInUse());
    player.Update();
    player.Play(true, false);
    EXPECT_EQ(0u, player.GetQueueSize());
    EXPECT_EQ(-1, player.GetCurrentIndex());
}

TEST_F(MusicPlayerTest, MissingTracksAreSkippedWithALogLine)
{
    CMusicPlayer player(&clock);
    LogWatch log;
    EXPECT_FALSE(Add(player, "missing.ogg", 1));
    EXPECT_TRUE(log.Has("m_pOggStream->Open FAILED: 80004005\n"));
    EXPECT_FALSE(Add(player, "/no/such/song.mp3", 2));
    EXPECT_TRUE(log.Has("m_pGraphBuilder->RenderFile FAILED: "));
    EXPECT_FALSE(Add(player, "a.ogg", 7));  // no such kind
    EXPECT_TRUE(Add(player, "a.ogg", 1));
    // A playlist file: kept entries become tracks, missing ones are skipped.
    std::string list = folder.Write("list.m3u", {});
    FILE* f = std::fopen(list.c_str(), "w");
    std::fprintf(f, "%s/b.ogg\n%s/gone.ogg\n", folder.Path().c_str(), folder.Path().c_str());
    std::fclose(f);
    EXPECT_TRUE(player.AddTracks(list.c_str(), 0, 100));
    EXPECT_EQ(2u, player.GetTracks().size());
    EXPECT_FALSE(player.AddTracks((folder.Path() + "/none.m3u").c_str(), 0, 100));
}

// A playlist entry naming a FIFO would block its open until a writer comes;
// every back end refuses it at once and the next entry still plays.
TEST(MusicPlayerFiles, EntriesThatAreNoRegularFilesAreRefusedAtOnce)
{
    SoundFolder folder;
    folder.Write("a.ogg", OggTone(2, 44100, 0.3, 300));
    for (const char* name : {"pipe.ogg", "pipe.mp3", "pipe.wav"})
        ASSERT_EQ(0, mkfifo((folder.Path() + "/" + name).c_str(), 0600)) << name;
    const std::string list = folder.Write("list.m3u", {});
    FILE* f = std::fopen(list.c_str(), "w");
    std::fprintf(f, "%s/pipe.ogg\n%s/pipe.mp3\n%s/a.ogg\n", folder.Path().c_str(), folder.Path().c_str(),
                 folder.Path().c_str());
    std::fclose(f);
    bounded_child::Limits limits;
    limits.seconds = 20;
    const bounded_child::Outcome outcome = bounded_child::Run(
        [&] {
            DeviceSession session;
            ManualClock clock;
            CMusicPlayer player(&clock);
            bool ok = true;
            for (int kind : {0, 1, 2}) {
                CMusicPlayer::TrackDesc d;
                d.name = folder.Path() + (kind == 0 ? "/pipe.wav" : kind == 1 ? "/pipe.ogg" : "/pipe.mp3");
                d.kind = kind;
                d.maxVolume = 100;
                ok = ok && !player.AddTrack(d);
            }
            ok = ok && player.AddTracks(list.c_str(), 0, 100) && player.GetTracks().size() == 1u;
            return ok;
        },
        limits);
    EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}

TEST_F(MusicPlayerTest, OneTrackLoopsAtThePlayerVolumeAndCanBeStopped)
{
    CMusicPlayer player(&clock);
    ASSERT_TRUE(Add(player, "a.ogg"));
    CMusicPlayer::CTrack* track = player.GetTracks()[0];
    EXPECT_EQ(0u, track->GetVolume());  // new tracks are silent
    player.SetVolume(80);
    player.Play(true, false);
    EXPECT_EQ(CMusicPlayer::CMD_IDLE, player.GetState());
    EXPECT_EQ(80u, track->GetVolume());
    EXPECT_TRUE(track->IsPlaying());
    Sleep(700);  // longer than the track: it loops
    player.Update();
    EXPECT_TRUE(track->IsPlaying());
    // A looped track plays with the queue idle; Stop still ends it.
    player.Stop(false);
    EXPECT_FALSE(track->IsPlaying());
    EXPECT_EQ(-1, player.GetPlayingIndex());
}

TEST_F(MusicPlayerTest, TracksPlayInTurnAndWrapAround)
{
    CMusicPlayer player(&clock);
    ASSERT_TRUE(Add(player, "a.ogg"));
    ASSERT_TRUE(Add(player, "b.ogg"));
    ASSERT_TRUE(Add(player, "c.ogg"));
    player.Play(false, false);
    std::vector<int> order = {player.GetPlayingIndex()};
    for (int i = 0; i < 400 && order.size() < 4; ++i) {
        Sleep(10);
        player.Update();
        int now = player.GetPlayingIndex();
        if (now != -1 && now != order.back())
            order.push_back(now);
    }
    EXPECT_EQ((std::vector<int>{0, 1, 2, 0}), order);
}

TEST_F(MusicPlayerTest, FadesFollowTheClock)
{
    CMusicPlayer player(&clock);
    ASSERT_TRUE(Add(player, "long.ogg", 1, 0, 50));  // the built-in track's range
    CMusicPlayer::CTrack* track = player.GetTracks()[0];
    player.Play(false, true);
    EXPECT_EQ(CMusicPlayer::CMD_FADE_IN, player.GetState());
    EXPECT_EQ(0u, track->GetVolume());
    clock.Advance(0.5);
    player.Update();
    EXPECT_EQ(25u, track->GetVolume());  // halfway to 100 %, within 0..50
    clock.Advance(0.6);
    player.Update();  // the fade-in is over
    EXPECT_EQ(CMusicPlayer::CMD_IDLE, player.GetState());
    player.Update();  // the next frame: full volume, then the wait for the fade point
    EXPECT_EQ(50u, track->GetVolume());
    // The decoder is ahead of what is heard; the wait for the fade point
    // ends once the position passes duration - 2 s.
    for (int i = 0; i < 300 && player.GetState() != CMusicPlayer::CMD_FADE_OUT; ++i) {
        Sleep(10);
        player.Update();
    }
    ASSERT_EQ(CMusicPlayer::CMD_FADE_OUT, player.GetState());
    clock.Advance(1.0);
    player.Update();
    EXPECT_EQ(25u, track->GetVolume());
    clock.Advance(1.1);
    player.Update();  // faded out
    player.Update();  // low volume, stop, next track (the same one again)
    EXPECT_EQ(0, player.GetCurrentIndex());
    EXPECT_EQ(CMusicPlayer::CMD_FADE_IN, player.GetState());
    EXPECT_TRUE(track->IsPlaying());
}

TEST_F(MusicPlayerTest, APriorityCommandDiscardsTheQueue)
{
    CMusicPlayer player(&clock);
    ASSERT_TRUE(Add(player, "long.ogg"));
    player.Play(false, true);
    ASSERT_EQ(CMusicPlayer::CMD_FADE_IN, player.GetState());
    EXPECT_GT(player.GetQueueSize(), 0u);
    player.Play(true, false);  // discards the fade and what was queued after it
    EXPECT_EQ(CMusicPlayer::CMD_IDLE, player.GetState());
    EXPECT_EQ(0u, player.GetQueueSize());
    EXPECT_EQ(100u, player.GetTracks()[0]->GetVolume());
    player.PushCommand(CMusicPlayer::CMD_STOP, 0);
    player.PushCommand(CMusicPlayer::CMD_NEXT, 0);
    EXPECT_EQ(CMusicPlayer::CMD_STOP, player.PopCommand());
    EXPECT_EQ(CMusicPlayer::CMD_NEXT, player.PopCommand());
    EXPECT_EQ(0, player.PopCommand());
}

// Tracks that never start (a sound without a buffer reads as not playing):
// each update tries one track and returns, the player never calls itself
// ever deeper through the next-track command.
TEST_F(MusicPlayerTest, TracksThatNeverStartAreTriedOnePerUpdate)
{
    CMusicPlayer player(&clock);
    for (int i = 0; i < 2; ++i) {
        auto* track = new CMusicPlayer::CTrack();
        track->SetSoundObject(new SoundObject());
        player.GetTracks().push_back(track);
    }
    player.Play(false, false);
    EXPECT_EQ(0, player.GetCurrentIndex());
    for (int frame = 0; frame < 5; ++frame)
        player.Update();
    // Two queued commands per attempt (stop, next): the index walks on.
    EXPECT_NE(-1, player.GetCurrentIndex());
    EXPECT_EQ(CMusicPlayer::CMD_IDLE, player.GetState());
}
