#include "RandomSoundPlayer.h"

#include <algorithm>
#include <cstdlib>

#include "Engine/Object.h"
#include "Engine/SoundObject.h"

CRandomSoundPlayer::Actions CRandomSoundPlayer::s_DefaultActions;

void CRandomSoundPlayer::Actions::Place(SoundObject* sound, Object* position)
{
    const float* p = position->GetPosition();
    sound->SetPosition(D3DXVECTOR3(p[0], p[1], p[2]));
}

void CRandomSoundPlayer::Actions::Play(SoundObject* sound, int count)
{
    sound->PlayBufferRepeat(static_cast<unsigned>(count));
}

bool CRandomSoundPlayer::Actions::IsPlaying(SoundObject* sound)
{
    return sound->GetBuffer() && sound->IsPlaying();
}

int CRandomSoundPlayer::RepeatCount(int minimum, int maximum, int r)
{
    const int low = std::max(1, minimum);
    if (maximum < low)
        return low;
    return low + r % (maximum - low + 1);
}

void CRandomSoundPlayer::SetTimerCount(int n)
{
    // A negative count (from the tuning text) means no caller at all.
    if (n < 0)
        n = 0;
    // A caller more than a thousand would only cost time; none is that loud.
    if (n > 1000)
        n = 1000;
    timerCount = n;
    timers.resize(static_cast<size_t>(n));
    for (auto& t : timers) {
        if (!t)
            t.reset(new CLocalTimer(GetGlobalTimer()));
        t->SetTime(-(std::rand() / 32767.0f * minTime));
    }
}

void CRandomSoundPlayer::Update()
{
    if (sounds.GetCount() == 0 || positions.GetCount() == 0)
        return;
    for (auto& timer : timers) {
        if (timer->GetTime() <= 0.0)
            continue;
        timer->SetTime(-(std::rand() / 32767.0f * (maxTime - minTime) + minTime));
        SoundObject* sound = sounds.Select();
        Object* position = positions.Select();
        if (!sound || !position)
            continue;
        // A sound plays at one place at a time: starting it again ends its
        // earlier call, whose entry goes, so the list holds each sound once
        // however short the pauses are.
        for (size_t i = 0; i < playing.size(); ++i) {
            if (playing[i].first == sound) {
                playing.erase(playing.begin() + static_cast<long>(i));
                break;
            }
        }
        playing.emplace_back(sound, position);
        actions->Place(sound, position);
        actions->Play(sound, RepeatCount(minRepeats, maxRepeats, std::rand()));
    }
    for (size_t i = 0; i < playing.size();) {
        if (actions->IsPlaying(playing[i].first)) {
            actions->Place(playing[i].first, playing[i].second);
            ++i;
        } else {
            playing.erase(playing.begin() + static_cast<long>(i));
        }
    }
}
