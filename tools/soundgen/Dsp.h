// Small signal-processing pieces for the sound generator: a seeded random
// source, filters, noise colours, slow random modulation and a reverb.
// Everything is deterministic: the same seed gives the same samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sg {

const double kPi = 3.14159265358979323846;
const int kRate = 44100;

class Rng {
public:
    explicit Rng(uint64_t seed) : m_State(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) { Next(); }
    uint64_t Next()
    {
        // xorshift64*
        m_State ^= m_State >> 12;
        m_State ^= m_State << 25;
        m_State ^= m_State >> 27;
        return m_State * 0x2545F4914F6CDD1Dull;
    }
    double Uni() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Range(double a, double b) { return a + (b - a) * Uni(); }
    // Evenly spread on a log scale: for frequencies and sizes.
    double LogRange(double a, double b) { return a * std::pow(b / a, Uni()); }
    double Signed() { return Uni() * 2.0 - 1.0; }
    double Gauss()
    {
        double u = std::max(Uni(), 1e-12), v = Uni();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * v);
    }
    // Waiting time of a Poisson process with the given rate per second.
    double Exponential(double rate) { return -std::log(std::max(Uni(), 1e-12)) / rate; }

private:
    uint64_t m_State;
};

// Second-order sections (the usual bilinear-transform designs).
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;

    double Process(double x)
    {
        double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
    void Set(double nb0, double nb1, double nb2, double na0, double na1, double na2)
    {
        b0 = nb0 / na0;
        b1 = nb1 / na0;
        b2 = nb2 / na0;
        a1 = na1 / na0;
        a2 = na2 / na0;
    }
    static Biquad LowPass(double f, double q)
    {
        Biquad b;
        b.SetLowPass(f, q);
        return b;
    }
    static Biquad HighPass(double f, double q)
    {
        Biquad b;
        double w = 2 * kPi * f / kRate, c = std::cos(w), al = std::sin(w) / (2 * q);
        b.Set((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + al, -2 * c, 1 - al);
        return b;
    }
    // Peak gain 1 at the centre.
    static Biquad BandPass(double f, double q)
    {
        Biquad b;
        b.SetBandPass(f, q);
        return b;
    }
    static Biquad Peak(double f, double q, double gainDb)
    {
        Biquad b;
        double A = std::pow(10.0, gainDb / 40), w = 2 * kPi * f / kRate, c = std::cos(w), al = std::sin(w) / (2 * q);
        b.Set(1 + al * A, -2 * c, 1 - al * A, 1 + al / A, -2 * c, 1 - al / A);
        return b;
    }
    // Re-tunes without touching the state (for swept filters).
    void SetLowPass(double f, double q)
    {
        f = std::min(f, kRate * 0.45);
        double w = 2 * kPi * f / kRate, c = std::cos(w), al = std::sin(w) / (2 * q);
        Set((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + al, -2 * c, 1 - al);
    }
    void SetBandPass(double f, double q)
    {
        f = std::min(f, kRate * 0.45);
        double w = 2 * kPi * f / kRate, c = std::cos(w), al = std::sin(w) / (2 * q);
        Set(al, 0, -al, 1 + al, -2 * c, 1 - al);
    }
};

// Pink noise (-3 dB per octave) from white noise through a fixed filter bank.
class PinkNoise {
public:
    explicit PinkNoise(uint64_t seed) : m_Rng(seed) {}
    double Next()
    {
        double w = m_Rng.Signed();
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        double p = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        return p * 0.11;
    }

private:
    Rng m_Rng;
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
};

// A slowly wandering value: random targets at a given rate, joined by
// smooth (raised-cosine) steps.
class Wander {
public:
    Wander(uint64_t seed, double rate, double low, double high)
        : m_Rng(seed), m_Low(low), m_High(high), m_Step(rate / kRate)
    {
        m_From = m_Rng.Range(low, high);
        m_To = m_Rng.Range(low, high);
    }
    double Next()
    {
        m_Phase += m_Step;
        if (m_Phase >= 1.0) {
            m_Phase -= 1.0;
            m_From = m_To;
            m_To = m_Rng.Range(m_Low, m_High);
        }
        double k = 0.5 - 0.5 * std::cos(kPi * m_Phase);
        return m_From + (m_To - m_From) * k;
    }

private:
    Rng m_Rng;
    double m_Low, m_High, m_Step;
    double m_Phase = 0, m_From = 0, m_To = 0;
};

// A plain stereo reverb: parallel damped combs into series all-passes, with
// slightly different delays per side for width.
class Reverb {
public:
    Reverb(double roomSize, double damping, double scale = 1.0)
    {
        static const int kComb[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
        static const int kAllPass[4] = {556, 441, 341, 225};
        for (int side = 0; side < 2; ++side) {
            for (int i = 0; i < 8; ++i)
                m_Comb[side][i].Init(static_cast<int>((kComb[i] + side * 23) * scale), roomSize, damping);
            for (int i = 0; i < 4; ++i)
                m_AllPass[side][i].Init(static_cast<int>((kAllPass[i] + side * 23) * scale));
        }
    }
    void Process(double in, double& left, double& right)
    {
        double x = in * 0.015;
        double out[2];
        for (int side = 0; side < 2; ++side) {
            double s = 0;
            for (auto& c : m_Comb[side])
                s += c.Process(x);
            for (auto& a : m_AllPass[side])
                s = a.Process(s);
            out[side] = s;
        }
        left = out[0];
        right = out[1];
    }

private:
    struct Comb {
        std::vector<double> buf;
        size_t pos = 0;
        double feedback = 0, damp = 0, store = 0;
        void Init(int n, double fb, double d)
        {
            buf.assign(static_cast<size_t>(std::max(n, 1)), 0.0);
            feedback = fb;
            damp = d;
        }
        double Process(double x)
        {
            double y = buf[pos];
            store = y * (1 - damp) + store * damp;
            buf[pos] = x + store * feedback;
            pos = (pos + 1) % buf.size();
            return y;
        }
    };
    struct AllPass {
        std::vector<double> buf;
        size_t pos = 0;
        void Init(int n) { buf.assign(static_cast<size_t>(std::max(n, 1)), 0.0); }
        double Process(double x)
        {
            double b = buf[pos];
            buf[pos] = x + b * 0.5;
            pos = (pos + 1) % buf.size();
            return b - x;
        }
    };
    Comb m_Comb[2][8];
    AllPass m_AllPass[2][4];
};

// A raised-cosine attack and release over a note of the given length.
inline double Envelope(double t, double length, double attack, double release)
{
    if (t < 0 || t > length)
        return 0.0;
    double a = t < attack ? 0.5 - 0.5 * std::cos(kPi * t / attack) : 1.0;
    double r = t > length - release ? 0.5 - 0.5 * std::cos(kPi * (length - t) / release) : 1.0;
    return a * r;
}

// One signal channel of samples.
typedef std::vector<double> Signal;

// Mixes the tail beyond `length` back over the start with an equal-power
// fade, so that the sound loops without a seam.
inline Signal LoopSeamless(const Signal& in, size_t length)
{
    size_t fade = in.size() - length;
    Signal out(in.begin(), in.begin() + static_cast<long>(length));
    for (size_t i = 0; i < fade && i < length; ++i) {
        double k = static_cast<double>(i) / fade;
        double gin = std::sin(0.5 * kPi * k), gout = std::cos(0.5 * kPi * k);
        out[i] = in[i] * gin + in[length + i] * gout;
    }
    return out;
}

inline double Rms(const Signal& s)
{
    double sum = 0;
    for (double v : s)
        sum += v * v;
    return s.empty() ? 0 : std::sqrt(sum / s.size());
}

inline double Peak(const Signal& s)
{
    double p = 0;
    for (double v : s)
        p = std::max(p, std::fabs(v));
    return p;
}

inline void Scale(Signal& s, double k)
{
    for (double& v : s)
        v *= k;
}

// Short fades at both ends of a one-shot sound.
inline void FadeEnds(Signal& s, double seconds)
{
    size_t n = std::min(s.size() / 2, static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < n; ++i) {
        double k = 0.5 - 0.5 * std::cos(kPi * i / n);
        s[i] *= k;
        s[s.size() - 1 - i] *= k;
    }
}

}  // namespace sg
