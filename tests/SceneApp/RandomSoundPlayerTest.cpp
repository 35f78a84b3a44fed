// The random sound players with the sound layer replaced by a recorder:
// least-used sounds and places in turn, pauses within their bounds, repeat
// counts within the range (also for ranges that would divide by zero).
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <set>

#include "Engine/Object.h"
#include "Engine/Timer.h"
#include "RandomSoundPlayer.h"

namespace {

struct Recorder : CRandomSoundPlayer::Actions {
    struct Call {
        SoundObject* sound;
        Object* position;
        int count;
        double time;
    };
    std::vector<Call> calls;
    std::set<SoundObject*> playingNow;
    void Place(SoundObject*, Object*) override {}
    void Play(SoundObject* sound, int count) override
    {
        calls.push_back({sound, nullptr, count, GetGlobalTimer()->GetTime()});
        playingNow.insert(sound);
    }
    bool IsPlaying(SoundObject* sound) override { return playingNow.count(sound) != 0; }
};

SoundObject* FakeSound(int i) { return reinterpret_cast<SoundObject*>(static_cast<uintptr_t>(0x1000 + 16 * i)); }

}  // namespace

TEST(RandomSoundPlayer, TwoCallersUseEverySoundInTurnWithinTheirPauses)
{
    std::srand(11);
    GetGlobalTimer()->SetTime(0.0f);
    Recorder rec;
    CRandomSoundPlayer player;
    player.actions = &rec;
    Object places[3] = {Object("Dummy_sound_woodpecker01"), Object("Dummy_sound_woodpecker02"),
                        Object("Dummy_sound_woodpecker03")};
    for (Object& o : places)
        player.AddPosition(&o);
    for (int i = 0; i < 4; ++i)
        player.AddSound(FakeSound(i));
    player.minTime = 50;
    player.maxTime = 210;
    player.SetTimerCount(2);
    std::map<SoundObject*, int> uses;
    for (int step = 0; step <= 40000; ++step) {
        GetGlobalTimer()->SetTime(step * 0.1f);
        player.Update();
        rec.playingNow.clear();  // every call ends at once
    }
    ASSERT_GE(rec.calls.size(), 8u);
    // The first calls come within the minimum time.
    EXPECT_LE(rec.calls[0].time, 50.1);
    for (size_t i = 0; i < rec.calls.size(); ++i) {
        ++uses[rec.calls[i].sound];
        EXPECT_EQ(1, rec.calls[i].count) << "woodpeckers call once";
    }
    // Least used first: no sound is ahead of another by more than one.
    int lo = 1 << 30, hi = 0;
    for (auto& u : uses) {
        lo = std::min(lo, u.second);
        hi = std::max(hi, u.second);
    }
    EXPECT_EQ(4u, uses.size());
    EXPECT_LE(hi - lo, 1);
    // About 4000 s with two callers pausing 50 to 210 s: between 38 and 160 calls.
    EXPECT_GE(rec.calls.size(), 38u);
    EXPECT_LE(rec.calls.size(), 162u);
}

TEST(RandomSoundPlayer, RepeatCountsStayInTheirRange)
{
    struct Case {
        int minimum, maximum;
        int low, high;
    } cases[] = {
        {1, 10, 1, 10},
        {1, 1, 1, 1},
        {1, 0, 1, 1},   // "MaxLoopRange" missing (0): one call, no division by zero
        {1, -5, 1, 1},
        {0, 3, 1, 3},   // at least once
    };
    for (const Case& c : cases) {
        std::set<int> seen;
        for (int r = 0; r < 2000; ++r) {
            const int n = CRandomSoundPlayer::RepeatCount(c.minimum, c.maximum, r);
            EXPECT_GE(n, c.low);
            EXPECT_LE(n, c.high);
            seen.insert(n);
        }
        EXPECT_EQ(static_cast<size_t>(c.high - c.low + 1), seen.size()) << c.minimum << ".." << c.maximum;
    }
}

TEST(RandomSoundPlayer, NoCallerWithoutSoundsPlacesOrTimers)
{
    Recorder rec;
    CRandomSoundPlayer player;
    player.actions = &rec;
    player.SetTimerCount(-3);
    EXPECT_EQ(0u, player.timers.size());
    player.AddSound(FakeSound(1));
    player.SetTimerCount(2);
    for (int step = 0; step < 100; ++step) {
        GetGlobalTimer()->SetTime(step * 10.0f);
        player.Update();
    }
    EXPECT_TRUE(rec.calls.empty()) << "no place to call from";
}

TEST(RandomSoundPlayer, PlayingCallsFollowTheirPlaceUntilTheyEnd)
{
    struct Follow : Recorder {
        int placed = 0;
        void Place(SoundObject*, Object*) override { ++placed; }
    } rec;
    CRandomSoundPlayer player;
    player.actions = &rec;
    Object place("Dummy_sound_birds01");
    player.AddPosition(&place);
    player.AddSound(FakeSound(0));
    player.minTime = player.maxTime = 5;
    GetGlobalTimer()->SetTime(0.0f);
    player.SetTimerCount(1);
    GetGlobalTimer()->SetTime(6.0f);
    player.Update();
    ASSERT_EQ(1u, rec.calls.size());
    EXPECT_EQ(1u, player.playing.size());
    const int afterStart = rec.placed;
    player.Update();
    EXPECT_EQ(afterStart + 1, rec.placed) << "a playing call is moved with its place";
    rec.playingNow.clear();
    player.Update();
    EXPECT_TRUE(player.playing.empty());
}

TEST(RandomSoundPlayer, PausesOfNoLengthKeepOneEntryPerPlayingSound)
{
    // Missing times are created as 0, and the tuning editor takes negative
    // values or no number at all: every frame then starts a call while the
    // earlier ones still play. A sound plays at one place at a time, so the
    // list of calls in progress never holds more than one entry per sound.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float times[][2] = {{0, 0}, {-5, -1}, {nan, nan}};
    for (const auto& t : times) {
        Recorder rec;
        CRandomSoundPlayer player;
        player.actions = &rec;
        Object places[2] = {Object("Dummy_sound_birds01"), Object("Dummy_sound_birds02")};
        for (Object& o : places)
            player.AddPosition(&o);
        for (int i = 0; i < 3; ++i)
            player.AddSound(FakeSound(i));
        player.minTime = t[0];
        player.maxTime = t[1];
        GetGlobalTimer()->SetTime(0.0f);
        player.SetTimerCount(2);
        for (int step = 1; step <= 2000; ++step) {
            GetGlobalTimer()->SetTime(step * 0.04f);
            player.Update();  // every sound keeps playing
        }
        EXPECT_GT(rec.calls.size(), 1000u) << t[0];
        EXPECT_LE(player.playing.size(), 3u) << t[0];
    }
}
