// The generated sounds as the program finds them: each built-in resource
// decodes, the loops join without a click, the music is about three
// minutes, and a spectrum analysis tells water, wood and birds apart.
#include "Engine/SoundRead.h"
#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

using namespace soundtest;

namespace {

// Decoded holds one whole resource as floats per channel; Seconds divides the frame count by the
// rate and gives 0 when the rate is zero. For example, 441000 frames at 44100 Hz give 10 s.
struct Decoded {
    WAVEFORMATEX format = {};
    std::vector<float> left, right;
    double Seconds() const { return format.nSamplesPerSec ? double(left.size()) / format.nSamplesPerSec : 0; }
};

// Reads until the announced size is reached, a Read fails or a Read returns no bytes; only the
// bytes actually decoded are converted. Returns false when the open fails or not one whole frame
// came out.
bool Decode(const char* name, Decoded& out)
{
    COggSoundRead reader;
    if (FAILED(reader.Open(0, name)))
        return false;
    out.format = reader.GetFormat();
    std::vector<BYTE> pcm(reader.GetSize());
    UINT done = 0;
    while (done < pcm.size()) {
        UINT got = 0;
        if (FAILED(reader.Read(static_cast<UINT>(pcm.size()) - done, pcm.data() + done, &got)) || got == 0)
            break;
        done += got;
    }
    // Samples are taken as interleaved 16-bit values and divided by 32768 into [-1, 1). Left is
    // the first channel of a frame and right the last, so for mono both vectors get the same
    // sample, since nChannels - 1 is 0.
    const int16_t* s = reinterpret_cast<const int16_t*>(pcm.data());
    // Whole frames only: a trailing partial frame is dropped.
    const size_t frames = done / out.format.nBlockAlign;
    for (size_t i = 0; i < frames; ++i) {
        out.left.push_back(s[i * out.format.nChannels] / 32768.0f);
        out.right.push_back(s[i * out.format.nChannels + out.format.nChannels - 1] / 32768.0f);
    }
    return frames > 0;
}

// An in-place iterative radix-2 forward transform with no scaling; the size must be a power of
// two, which both frame sizes used here (2048, 256) are.
void Fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    // Bit-reversal reorder: j is i with its bits reversed, kept by adding one from the top bit
    // down. With n = 8, i = 1 gives j = 4 and i = 3 gives j = 6; swapping only when i < j swaps
    // each pair once.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Each stage doubles the butterfly span; w is exp(-2πi/len) and x steps through its powers
    // across each half.
    for (size_t len = 2; len <= n; len <<= 1) {
        std::complex<double> w(std::cos(2 * M_PI / len), -std::sin(2 * M_PI / len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> x(1);
            for (size_t k = 0; k < len / 2; ++k) {
                std::complex<double> u = a[i + k], v = a[i + k + len / 2] * x;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                x *= w;
            }
        }
    }
}

struct Features {
    double flatness;  // 1 for white noise, near 0 for a pure tone
    double crest;     // loudest frame against the median: high for strikes
    double centroid;  // Hz
};

// Frames of n samples overlap by half, are Hann-windowed for the transform, and take their energy
// from the unwindowed samples. Flatness and centroid are averages weighted by that energy, so
// quiet frames count little.
Features Analyse(const std::vector<float>& s, double rate, size_t n = 2048)
{
    std::vector<double> frameEnergy;
    double flatSum = 0, flatWeight = 0, centroidSum = 0;
    for (size_t at = 0; at + n <= s.size(); at += n / 2) {
        std::vector<std::complex<double>> a(n);
        double energy = 0;
        for (size_t i = 0; i < n; ++i) {
            double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / (n - 1));
            a[i] = s[at + i] * w;
            energy += s[at + i] * s[at + i];
        }
        frameEnergy.push_back(energy);
        Fft(a);
        // Bins for 100 Hz to 10 kHz. At 44100 Hz, n = 2048 gives lo = 4 and hi = 464; n = 256
        // gives lo = 0 and hi = 58.
        const size_t lo = static_cast<size_t>(100 * n / rate), hi = static_cast<size_t>(10000 * n / rate);
        double logSum = 0, sum = 0, weighted = 0;
        for (size_t k = lo; k < hi; ++k) {
            // The tiny offset keeps the log finite for empty bins.
            double p = std::norm(a[k]) + 1e-12;
            logSum += std::log(p);
            sum += p;
            weighted += p * k * rate / n;
        }
        const double count = static_cast<double>(hi - lo);
        // Geometric mean over arithmetic mean of the band's power, between 0 and 1.
        flatSum += energy * std::exp(logSum / count) / (sum / count);
        centroidSum += energy * weighted / sum;
        flatWeight += energy;
    }
    std::vector<double> sorted = frameEnergy;
    std::sort(sorted.begin(), sorted.end());
    // For an even count this takes the upper middle element. The 1e-9 guards against a silent
    // median, and the square root turns the energy ratio into an amplitude ratio.
    double median = sorted[sorted.size() / 2] + 1e-9;
    return {flatSum / flatWeight, std::sqrt(sorted.back() / median), centroidSum / flatWeight};
}

enum Kind { WATER, WOOD, BIRD };

// Water rushes on: no 6 ms stands out. Birds sing a few partials with
// nothing between them. Wood is struck: short, loud knocks with a broad
// spectrum that dies away at once.
Kind Classify(const Features& shortFrames, const Features& longFrames)
{
    // The crest test runs first, so a steady sound is called water before its tonality is looked
    // at.
    if (shortFrames.crest < 5.0)
        return WATER;
    if (longFrames.flatness < 3e-5)
        return BIRD;
    return WOOD;
}

}  // namespace

TEST(GeneratedSounds, SpectrumTellsWaterWoodAndBirdsApart)
{
    struct Case {
        const char* name;
        Kind kind;
        double minSeconds, maxSeconds;
    } cases[] = {
        {"river_flow_mono.ogg", WATER, 10, 40},   {"Waterfall2020.ogg", WATER, 10, 40},
        {"Wood_cut03_mono.ogg", WOOD, 0.5, 3},    {"woodpecker01.ogg", WOOD, 1, 5},
        {"woodpecker02.ogg", WOOD, 1, 5},         {"woodpecker03.ogg", WOOD, 1, 5},
        {"woodpecker04.ogg", WOOD, 1, 5},         {"cuckoo01.ogg", BIRD, 0.6, 2},
    };
    for (const Case& c : cases) {
        Decoded d;
        ASSERT_TRUE(Decode(c.name, d)) << c.name;
        EXPECT_EQ(1, d.format.nChannels) << c.name << " is placed in 3D, so it must be mono";
        EXPECT_EQ(44100u, d.format.nSamplesPerSec);
        EXPECT_GE(d.Seconds(), c.minSeconds) << c.name;
        EXPECT_LE(d.Seconds(), c.maxSeconds) << c.name;
        // The 2048-sample frames (about 46 ms) give flatness and centroid, and the 256-sample
        // frames give the crest.
        Features f = Analyse(d.left, d.format.nSamplesPerSec);
        Features shortFrames = Analyse(d.left, d.format.nSamplesPerSec, 256);
        EXPECT_EQ(c.kind, Classify(shortFrames, f)) << c.name << ": flatness " << f.flatness << ", crest "
                                                    << shortFrames.crest << ", centroid " << f.centroid;
        if (c.kind == BIRD) {  // the cuckoo's low call
            EXPECT_LT(f.centroid, 1200) << c.name;
        }
    }
}

TEST(GeneratedSounds, LoopsJoinWithoutAClick)
{
    // A mono file fills left and right with the same samples, so both passes check the same data.
    for (const char* name : {"ambient_3.ogg", "river_flow_mono.ogg", "Waterfall2020.ogg"}) {
        Decoded d;
        ASSERT_TRUE(Decode(name, d)) << name;
        for (const std::vector<float>* ch : {&d.left, &d.right}) {
            const std::vector<float>& s = *ch;
            // The step from the last sample to the first is an ordinary step.
            double typical = 0;
            for (size_t i = 1; i < s.size(); ++i)
                typical += std::fabs(s[i] - s[i - 1]);
            typical /= s.size() - 1;
            double join = std::fabs(s.front() - s.back());
            // The join may be four times the mean step plus a fixed 0.002, so a nearly still
            // signal is not failed on rounding.
            EXPECT_LT(join, typical * 4 + 0.002) << name << ": join " << join << ", typical step " << typical;
            // The first 4410 samples are 0.1 s at 44100 Hz, and their RMS must be over a fifth of
            // the whole file's.
            EXPECT_GT(qftest::Rms(s, 0, 4410), 0.2 * qftest::Rms(s, 0, s.size())) << name << " starts faded";
        }
    }
    Decoded ambient;
    ASSERT_TRUE(Decode("ambient_3.ogg", ambient));
    EXPECT_EQ(2, ambient.format.nChannels);
    // Birdsong lifts the air's bed in the 2-6 kHz band now and then.
    Features f = Analyse(ambient.left, 44100);
    EXPECT_GT(f.centroid, 800);
}

TEST(GeneratedSounds, MusicIsAboutThreeMinutesOfStereo)
{
    Decoded d;
    ASSERT_TRUE(Decode("music01.ogg", d));
    EXPECT_EQ(2, d.format.nChannels);
    EXPECT_GT(d.Seconds(), 160);
    EXPECT_LT(d.Seconds(), 200);
    // Not silence, and not clipped.
    double rms = qftest::Rms(d.left, 0, d.left.size());
    EXPECT_GT(rms, 0.03);
    // A sample counts as clipped when its magnitude exceeds 0.999, which is about 32735 in 16-bit
    // terms.
    size_t clipped = std::count_if(d.left.begin(), d.left.end(), [](float v) { return std::fabs(v) > 0.999f; });
    EXPECT_LT(clipped, 10u);
    // Tonal: instruments playing notes, not noise.
    Features f = Analyse(std::vector<float>(d.left.begin() + 441000, d.left.begin() + 441000 * 2), 44100);
    EXPECT_LT(f.flatness, 0.05);
}
