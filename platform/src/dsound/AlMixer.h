// The one OpenAL output of the process, shared by every DirectSound device
// object (and the DirectShow audio renderer), and the feeder thread that
// keeps each playing buffer's OpenAL source supplied from the buffer's bytes.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qfds {

class SoundBuffer;

// The back ends OpenAL tries while it looks for devices (ALSA, JACK, ...)
// print their failures straight to the terminal. No device is an ordinary
// case here (a server, a container) that the caller logs in one line, so the
// terminal stays quiet while devices are listed and opened.
class QuietTerminal {
public:
    QuietTerminal();
    ~QuietTerminal();
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

private:
    int m_Saved = -1;
};

class AlMixer {
public:
    // The shared output, opened on first use; null when OpenAL has no device.
    static std::shared_ptr<AlMixer> Acquire();
    ~AlMixer();

    // Every OpenAL call and every buffer's playback state is guarded by this lock.
    std::recursive_mutex& Lock() { return m_Lock; }

    void Register(SoundBuffer* buffer);
    void Unregister(SoundBuffer* buffer);

    // Listener-wide values that DirectSound keeps on the listener and OpenAL
    // on each source.
    float GetRolloff() const { return m_Rolloff; }
    void SetRolloff(float rolloff);

    const char* GetDeviceName() const { return m_DeviceName.c_str(); }

private:
    AlMixer() = default;
    bool Open();
    void FeederLoop();

    ALCdevice* m_Device = nullptr;
    ALCcontext* m_Context = nullptr;
    std::string m_DeviceName;
    std::recursive_mutex m_Lock;
    std::vector<SoundBuffer*> m_Buffers;
    float m_Rolloff = 1.0f;

    std::thread m_Feeder;
    std::mutex m_WakeLock;
    std::condition_variable m_Wake;
    bool m_Quit = false;
};

// 10^(hundredths of a decibel / 2000), with DSBVOLUME_MIN as silence.
float GainFromVolume(LONG volume);

}  // namespace qfds
