// Shared pieces of the sound tests: log capture, scratch sound files found
// through the main storage, small Ogg and WAV files made on the spot, and
// a session of the process's sound device.
#pragma once

#include "Engine/Log.h"
#include "Engine/SoundDevice.h"
#include "Engine/Storage.h"
#include "Engine/Timer.h"
#include "WaveOutput.h"

#include <string>
#include <vector>

namespace soundtest {

// The log text written since construction.
class LogWatch {
public:
    LogWatch() : m_Start(g_Log.GetText().size()) {}
    std::string Text() const { return g_Log.GetText().substr(m_Start); }
    bool Has(const std::string& line) const { return Text().find(line) != std::string::npos; }
    size_t Count(const std::string& line) const;

private:
    size_t m_Start;
};

// A scratch folder added to the main storage for the life of the object.
class SoundFolder {
public:
    SoundFolder();
    ~SoundFolder();
    std::string Write(const std::string& name, const std::vector<unsigned char>& bytes);
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
    Storage::CDiskStorage m_Storage;
};

// Ogg Vorbis of a sine (quality 0.5); whole periods when the length allows.
std::vector<unsigned char> OggTone(int channels, int rate, double seconds, double frequency, double amplitude = 0.5);
std::vector<unsigned char> OggSamples(int channels, int rate, const std::vector<float>& interleaved);
// A RIFF WAVE file: format chunk of fmtBytes bytes with the given tag, then data.
std::vector<unsigned char> Wave(uint16_t tag, uint32_t fmtBytes, const std::vector<int16_t>& samples,
                                uint16_t extraBytes = 0, uint32_t claimedDataBytes = 0);

// InitDirectSound for the test's life, ReleaseDirectSound after.
class DeviceSession {
public:
    DeviceSession();
    ~DeviceSession();
    HRESULT Result() const { return m_Result; }

private:
    HRESULT m_Result;
};

// A clock the test moves by hand.
class ManualClock : public CTimer {
public:
    double GetTime() override { return m_Time; }
    void Advance(double seconds) { m_Time += seconds; }

private:
    double m_Time = 0.0;
};

void Sleep(int ms);
// Waits until the condition holds or the time is up; true when it held.
template <typename F>
bool WaitFor(F condition, int ms)
{
    for (int waited = 0; waited < ms; waited += 5) {
        if (condition())
            return true;
        Sleep(5);
    }
    return condition();
}

}  // namespace soundtest
