// Animal calls at random times from random places: each caller waits a
// random pause, then plays the least-used sound at the least-used position a
// random number of times; a playing call follows its position object.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "CameraSelector.h"
#include "Engine/Timer.h"

class Object;
class SoundObject;

class CRandomSoundPlayer {
public:
    void AddSound(SoundObject* sound) { sounds.Add(sound); }
    void AddPosition(Object* position) { positions.Add(position); }
    void SetTimerCount(int n);
    void Update();

    // How many times one call plays: a count between the minimum and the
    // maximum repeats, from r = rand(). A range that is empty or reversed
    // (a maximum below the minimum) plays the minimum, at least once.
    static int RepeatCount(int minimum, int maximum, int r);

    float minTime = 0.0f;
    float maxTime = 0.0f;
    int minRepeats = 1;
    int maxRepeats = 1;
    int timerCount = 0;
    std::vector<std::unique_ptr<CLocalTimer>> timers;
    std::vector<std::pair<SoundObject*, Object*>> playing;
    CRandomSelector<Object*> positions;
    CRandomSelector<SoundObject*> sounds;

    // How a sound is put at a position, played and asked whether it plays;
    // the sound layer's by default, replaced in tests.
    struct Actions {
        virtual ~Actions() = default;
        virtual void Place(SoundObject* sound, Object* position);
        virtual void Play(SoundObject* sound, int count);
        virtual bool IsPlaying(SoundObject* sound);
    };
    Actions* actions = &s_DefaultActions;

private:
    static Actions s_DefaultActions;
};
