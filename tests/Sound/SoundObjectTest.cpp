// Sound objects: volumes and their ranges, mute, repeats, 3D placement,
// names, refills after a lost buffer, and life without a device.
#include "Engine/SoundObject.h"
#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>

using namespace soundtest;

namespace {

// Starts at 1, a value above any valid buffer volume, so a failed GetVolume shows up in the
// comparison.
LONG BufferVolume(SoundObject& s)
{
    LONG v = 1;
    s.GetBuffer()->GetVolume(&v);
    return v;
}

}  // namespace

TEST(SoundObject, VolumeScale)
{
    struct Case {
        unsigned percent;
        LONG ds;
    } cases[] = {{100, 0}, {50, -1505}, {25, -3010}, {10, -5000}, {1, -10000}, {0, -10000}};
    for (const Case& c : cases)
        EXPECT_EQ(c.ds, SoundObject::PercentToDSVolume(c.percent)) << c.percent;
    EXPECT_EQ(0u, SoundObject::DSVolumeToPercent(-10000));
    EXPECT_EQ(50u, SoundObject::DSVolumeToPercent(-1505));
    EXPECT_EQ(100u, SoundObject::DSVolumeToPercent(0));
}

TEST(SoundObject, VolumeRangeAndMute)
{
    DeviceSession session;
    SoundObject s;
    ASSERT_EQ(S_OK, s.Create(0, "cuckoo01.ogg", 1, false, false));
    EXPECT_EQ(S_OK, s.SetVolume(50));
    EXPECT_EQ(-1505, BufferVolume(s));
    // The stored 50 % becomes 25 % of the full scale, hence -3010, and GetVolume reports 25.
    s.SetMaxVolume(50);  // the stored 50 % is applied again within 0..50
    EXPECT_EQ(-3010, BufferVolume(s));
    EXPECT_EQ(25u, s.GetVolume());
    s.SetVolume(0);
    EXPECT_EQ(-10000, BufferVolume(s));

    s.SetVolume(100);
    s.ToggleMute();
    EXPECT_EQ(0u, s.GetVolume());
    EXPECT_EQ(E_FAIL, s.SetVolume(50));  // stored, not applied
    EXPECT_EQ(-10000, BufferVolume(s));
    s.ToggleMute();
    // Unmuting applies the 50 % stored while muted, within 0..50.
    EXPECT_EQ(-3010, BufferVolume(s));

    // Mute all flips each object on its own.
    SoundObject other;
    // s is muted again first, so the flip shows per object: s ends unmuted and the unmuted other
    // ends muted. The return equals the number of objects.
    s.ToggleMute();
    EXPECT_EQ(SoundObject::GetAll().size(), SoundObject::ToggleMuteAll());
    EXPECT_FALSE(s.IsMuted());
    EXPECT_TRUE(other.IsMuted());
}

TEST(SoundObject, NamesAndMissingDevice)
{
    LogWatch log;
    {
        // Without a session, every call fails and the object reads as silent and stopped.
        SoundObject none;
        EXPECT_EQ(E_FAIL, none.Create(0, "cuckoo01.ogg", 1, true, false));
        EXPECT_TRUE(log.Has("  SoundObject error: No DirectSound interface\n"));
        EXPECT_EQ(E_FAIL, none.PlayBuffer(false));
        EXPECT_EQ(E_FAIL, none.SetVolume(10));
        EXPECT_EQ(0u, none.GetVolume());
        EXPECT_FALSE(none.IsPlaying());
    }
    DeviceSession session;
    SoundObject byNumber;
    // With an empty name the object is named after its id, 7.
    ASSERT_EQ(S_OK, byNumber.Create(7, "", 1, false, false));
    EXPECT_EQ("Sound id 7", byNumber.GetName());
    EXPECT_GT(byNumber.GetDuration(), 0.5f);
    SoundObject missing;
    EXPECT_EQ(E_FAIL, missing.Create(0, "no_such_sound.ogg", 1, false, false));
}

TEST(SoundObject, PlaceInThreeDimensions)
{
    DeviceSession session;
    SoundFolder folder;
    folder.Write("tone_mono.ogg", OggTone(1, 44100, 0.2, 441));
    SoundObject s, flat;
    ASSERT_EQ(S_OK, s.Create(0, "tone_mono.ogg", 1, true, false));
    ASSERT_EQ(S_OK, flat.Create(0, "tone_mono.ogg", 1, false, false));
    ASSERT_TRUE(s.Is3D());
    EXPECT_EQ(S_OK, s.SetObjectProperties(D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(0, 0, 0), 0.0f, 500.0f));
    DS3DBUFFER p = s.Get3DParameters();
    // A minimum distance of 0 is stored as FLT_EPSILON.
    EXPECT_EQ(FLT_EPSILON, p.flMinDistance);
    EXPECT_EQ(500.0f, p.flMaxDistance);
    // Scene z-up goes to DirectSound y-up, and back.
    EXPECT_EQ(3.0f, p.vPosition.y);
    EXPECT_EQ(2.0f, p.vPosition.z);
    D3DXVECTOR3 back = s.GetPosition();
    EXPECT_EQ(2.0f, back.y);
    EXPECT_EQ(3.0f, back.z);
    LogWatch log;
    EXPECT_EQ(E_FAIL, flat.SetObjectProperties(30.0f, 100.0f));
    // The non-3D object refuses and writes nothing to the log.
    EXPECT_EQ("", log.Text());
}

TEST(SoundObject, RepeatsPlayOneAfterAnother)
{
    DeviceSession session;
    SoundFolder folder;
    folder.Write("blip.ogg", OggTone(1, 44100, 0.12, 441));
    SoundObject s;
    ASSERT_EQ(S_OK, s.Create(0, "blip.ogg", 1, false, false));
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(S_OK, s.PlayBufferRepeat(3));
    std::vector<unsigned> counts = {s.GetRepeatCount()};
    // Polls about every 2 ms, at most 400 times, recording each change of the repeat count until
    // it is 0 and playback has stopped.
    for (int i = 0; i < 400 && (s.GetRepeatCount() > 0 || s.IsPlaying()); ++i) {
        s.Update();
        if (s.GetRepeatCount() != counts.back())
            counts.push_back(s.GetRepeatCount());
        Sleep(2);
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ((std::vector<unsigned>{3, 2, 1, 0}), counts);
    // Three plays of 0.12 s, one after the other.
    EXPECT_GT(took, 0.33);
    EXPECT_LT(took, 0.8);
}

TEST(SoundObject, LostBufferIsRefilledFromItsSource)
{
    DeviceSession session;
    SoundObject s;
    ASSERT_EQ(S_OK, s.Create(0, "cuckoo01.ogg", 1, false, false));
    // Locks the entire buffer, looks for any non-zero byte in the first region and unlocks; a
    // failed lock counts as false.
    auto firstBytesNonZero = [&] {
        void *p1, *p2;
        DWORD b1, b2;
        if (FAILED(s.GetBuffer()->Lock(0, 0, &p1, &b1, &p2, &b2, DSBLOCK_ENTIREBUFFER)))
            return false;
        bool any = false;
        for (DWORD i = 0; i < b1 && !any; ++i)
            any = static_cast<BYTE*>(p1)[i] != 0;
        s.GetBuffer()->Unlock(p1, b1, p2, b2);
        return any;
    };
    ASSERT_TRUE(firstBytesNonZero());
    QfDirectSoundLoseBuffer(s.GetBuffer(), 3);
    // After the buffer is marked lost, PlayBuffer must restore it and write the sound again, which
    // the second byte check confirms.
    EXPECT_EQ(S_OK, s.PlayBuffer(false));  // restores, refills, plays
    EXPECT_TRUE(s.IsPlaying());
    s.Stop();
    EXPECT_TRUE(firstBytesNonZero());
    // A buffer that never comes back: the retries end.
    QfDirectSoundLoseBuffer(s.GetBuffer(), 1000000);
    EXPECT_EQ(DSERR_BUFFERLOST, s.RestoreBuffers());
}
