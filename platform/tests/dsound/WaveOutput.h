// Sound tests hear what OpenAL mixes through its wave-file back end: the
// output of each device's life is written to one WAV file, read back here
// after the device is closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qftest {

// Points OpenAL at the wave writer (stereo, 16-bit, 44100 Hz, no HRTF).
// Must run before the first OpenAL call of the process; safe to call again.
void UseWaveOutput();
std::string WaveOutputPath();

struct Capture {
    int channels = 0;
    int rate = 0;
    std::vector<float> left, right;  // -1..1
};
// The last closed device's output; empty when there is none.
Capture ReadCapture();
bool ReadWaveFile(const std::string& path, Capture& out);

// Root mean square of [from, to) of a channel.
double Rms(const std::vector<float>& s, size_t from, size_t to);
// The first sample whose magnitude passes the threshold, or size() when none.
size_t FirstAbove(const std::vector<float>& s, float threshold);

}  // namespace qftest
