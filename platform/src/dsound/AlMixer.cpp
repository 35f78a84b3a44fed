/*
 * Keeps one OpenAL device and context for the whole process behind a weak pointer. Acquire hands
 * out the live mixer or opens a new one, and the mixer closes when its last holder lets go. Open
 * starts a feeder thread that services each registered SoundBuffer every 5 ms. It does so under
 * the recursive lock that Register, Unregister and SetRolloff also take. QuietTerminal points
 * stderr at /dev/null while OpenAL opens its device.
 */
#include "AlMixer.h"

#include "SoundBuffer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace qfds {

namespace {
std::mutex g_MixerLock;
std::weak_ptr<AlMixer> g_Mixer;
}  // namespace

float GainFromVolume(LONG volume)
{
    if (volume <= DSBVOLUME_MIN)
        return 0.0f;
    if (volume >= 0)
        return 1.0f;
    // Example: -2000 gives 10^-1 = 0.1, and -600 gives about 0.5; positive values are clamped to
    // full gain.
    return std::pow(10.0f, static_cast<float>(volume) / 2000.0f);
}

std::shared_ptr<AlMixer> AlMixer::Acquire()
{
    std::lock_guard<std::mutex> guard(g_MixerLock);
    std::shared_ptr<AlMixer> mixer = g_Mixer.lock();
    if (mixer)
        return mixer;
    mixer.reset(new AlMixer());
    // On failure the new mixer is destroyed here and g_Mixer stays empty, so the next Acquire
    // tries again.
    if (!mixer->Open())
        return nullptr;
    g_Mixer = mixer;
    return mixer;
}

QuietTerminal::QuietTerminal()
{
    std::fflush(stderr);
    m_Saved = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // stderr is redirected only when the saved copy exists, so the destructor can always put it
    // back.
    if (m_Saved >= 0 && null >= 0)
        dup2(null, STDERR_FILENO);
    if (null >= 0)
        close(null);
}

QuietTerminal::~QuietTerminal()
{
    std::fflush(stderr);
    if (m_Saved >= 0) {
        dup2(m_Saved, STDERR_FILENO);
        close(m_Saved);
    }
}

bool AlMixer::Open()
{
    QuietTerminal quiet;
    m_Device = alcOpenDevice(nullptr);
    if (!m_Device)
        return false;
    m_Context = alcCreateContext(m_Device, nullptr);
    if (!m_Context || !alcMakeContextCurrent(m_Context)) {
        if (m_Context)
            alcDestroyContext(m_Context);
        alcCloseDevice(m_Device);
        m_Context = nullptr;
        m_Device = nullptr;
        return false;
    }
    const ALCchar* name = alcGetString(m_Device, ALC_DEVICE_SPECIFIER);
    m_DeviceName = name ? name : "OpenAL";
    // DirectSound's rolloff: gain = min / (min + rolloff * (distance - min)),
    // held constant beyond the maximum distance.
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    m_Feeder = std::thread([this] { FeederLoop(); });
    return true;
}

AlMixer::~AlMixer()
{
    // The feeder is stopped before the context is destroyed, since servicing buffers makes OpenAL
    // calls.
    if (m_Feeder.joinable()) {
        {
            std::lock_guard<std::mutex> guard(m_WakeLock);
            m_Quit = true;
        }
        m_Wake.notify_all();
        m_Feeder.join();
    }
    if (m_Context) {
        // A newer output may already be current: leave it so.
        if (alcGetCurrentContext() == m_Context)
            alcMakeContextCurrent(nullptr);
        alcDestroyContext(m_Context);
    }
    if (m_Device)
        alcCloseDevice(m_Device);
}

void AlMixer::Register(SoundBuffer* buffer)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_Buffers.push_back(buffer);
}

void AlMixer::Unregister(SoundBuffer* buffer)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_Buffers.erase(std::remove(m_Buffers.begin(), m_Buffers.end(), buffer), m_Buffers.end());
}

void AlMixer::SetRolloff(float rolloff)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_Rolloff = rolloff;
    for (SoundBuffer* b : m_Buffers)
        b->ApplyRolloff();
}

void AlMixer::FeederLoop()
{
    // The sources hold about 100 ms each; a pass every 5 ms keeps them
    // supplied with a wide margin.
    std::unique_lock<std::mutex> wake(m_WakeLock);
    while (!m_Quit) {
        // The wake lock is dropped while buffers are serviced, so the destructor can set m_Quit
        // without waiting for a pass to end.
        wake.unlock();
        {
            std::lock_guard<std::recursive_mutex> guard(m_Lock);
            for (SoundBuffer* b : m_Buffers)
                b->Service();
        }
        wake.lock();
        m_Wake.wait_for(wake, std::chrono::milliseconds(5), [this] { return m_Quit; });
    }
}

}  // namespace qfds
