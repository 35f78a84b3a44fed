/*
 * Routes OpenAL's output into a per-process WAV file and reads that file back for the sound tests.
 * A static object calls UseWaveOutput before main, writing a configuration file and environment
 * variables that OpenAL reads at its first use. At exit it removes the output and configuration
 * files. After a test's device has closed, ReadCapture parses the WAV chunks into left and right
 * float channels, copying mono to both, and Rms and FirstAbove measure those channels.
 */
#include "WaveOutput.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace qftest {

namespace {
// The paths share one per-process stem under TMPDIR, or under /tmp when TMPDIR is unset or empty,
// so the configuration and output names pair up.
std::string TempPath(const char* suffix)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/qf-sound-" + std::to_string(getpid()) + suffix;
}

// Before main: OpenAL reads its configuration once, at its first use.
struct AutoSetUp {
    AutoSetUp() { UseWaveOutput(); }
    // Runs after main returns, when the tests are done with both files.
    ~AutoSetUp()
    {
        std::remove(WaveOutputPath().c_str());
        std::remove(TempPath(".conf").c_str());
    }
} g_AutoSetUp;
}  // namespace

std::string WaveOutputPath() { return TempPath(".wav"); }

void UseWaveOutput()
{
    // The flag makes later calls no-ops, so the configuration is written and the environment set
    // once per process.
    static bool done = false;
    if (done)
        return;
    done = true;
    const std::string conf = TempPath(".conf");
    if (FILE* f = std::fopen(conf.c_str(), "w")) {
        std::fprintf(f,
                     "[general]\ndrivers = wave\nchannels = stereo\nsample-type = int16\nfrequency = 44100\n"
                     "hrtf = false\nstereo-mode = speakers\n[wave]\nfile = %s\n",
                     WaveOutputPath().c_str());
        std::fclose(f);
    }
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    // The test runner's null output would otherwise win over the file.
    setenv("ALSOFT_DRIVERS", "wave", 1);
    setenv("ALSOFT_LOGLEVEL", "0", 1);
}

bool ReadWaveFile(const std::string& path, Capture& out)
{
    out = Capture();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    // Little-endian readers over the loaded bytes. Each use below checks the bounds it reads
    // before calling them.
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
    };
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0)
        return false;
    size_t at = 12;
    int bits = 0;
    while (at + 8 <= bytes.size()) {
        uint32_t size = u32(at + 4);
        // In a fmt chunk, channels sit 10 bytes from the chunk id, after the 8-byte header and the
        // 2-byte format tag. The rate sits at 12 and bits per sample at 22.
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && at + 24 <= bytes.size()) {
            out.channels = u16(at + 10);
            out.rate = static_cast<int>(u32(at + 12));
            bits = u16(at + 22);
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            // The writer may not have fixed the size: take what is there.
            size_t begin = at + 8;
            size_t end = bytes.size();
            // For example, a data size of 0 at begin 44 in a 10044-byte file reads the 10000 bytes
            // to the end.
            if (size && begin + size <= bytes.size())
                end = begin + size;
            if (out.channels < 1 || (bits != 16 && bits != 32))
                return false;
            // A stereo 16-bit frame is 2 * 16 / 8 = 4 bytes. The loop condition drops a trailing
            // partial frame.
            const size_t frame = static_cast<size_t>(out.channels) * bits / 8;
            for (size_t p = begin; p + frame <= end; p += frame) {
                for (int c = 0; c < std::min(out.channels, 2); ++c) {
                    float v;
                    if (bits == 16) {
                        v = static_cast<int16_t>(u16(p + c * 2)) / 32768.0f;
                    } else {
                        // 32-bit samples are taken as IEEE floats by copying their bits.
                        uint32_t raw = u32(p + c * 4);
                        std::memcpy(&v, &raw, 4);
                    }
                    (c == 0 ? out.left : out.right).push_back(v);
                }
                // Mono is copied to the right channel, so both vectors hold one entry per frame.
                if (out.channels == 1)
                    out.right.push_back(out.left.back());
            }
            return true;
        }
        // Chunks are padded to an even size, so a chunk of size 3 advances 8 + 3 + 1 = 12 bytes.
        at += 8 + size + (size & 1);
    }
    // The chunks ran out without a data chunk.
    return false;
}

Capture ReadCapture()
{
    Capture c;
    // A missing or unreadable file leaves c empty, since ReadWaveFile resets its output first.
    ReadWaveFile(WaveOutputPath(), c);
    return c;
}

double Rms(const std::vector<float>& s, size_t from, size_t to)
{
    // to is clamped to the channel's size, and an empty or reversed range gives 0. For example,
    // {0.5, -0.5} gives sqrt(0.5 / 2) = 0.5.
    to = std::min(to, s.size());
    if (from >= to)
        return 0.0;
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / (to - from));
}

size_t FirstAbove(const std::vector<float>& s, float threshold)
{
    // The comparison is strictly greater, so a sample equal to the threshold does not count.
    for (size_t i = 0; i < s.size(); ++i)
        if (std::fabs(s[i]) > threshold)
            return i;
    return s.size();
}

}  // namespace qftest
