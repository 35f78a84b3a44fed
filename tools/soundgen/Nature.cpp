// The landscape's sounds: water as shaped, modulated noise with bubbling
// grains; the axe chop and the woodpecker by modal synthesis of wood; the
// birds and the cuckoo from models of real calls.
#include "Nature.h"

#include <functional>

namespace sg {

namespace {

size_t Samples(double seconds) { return static_cast<size_t>(seconds * kRate); }

// One air bubble in water: a sine whose pitch rises as the bubble rises and
// whose level dies away with the bubble's damping (larger bubbles ring
// lower and longer).
void AddBubble(Signal& out, size_t start, double f0, double amplitude, double rise)
{
    double damping = 0.043 * f0 + 0.0014 * std::pow(f0, 1.5);
    double sigma = rise * damping;
    size_t length = Samples(6.9 / damping);
    double phase = 0;
    for (size_t n = 0; n < length && start + n < out.size(); ++n) {
        double t = static_cast<double>(n) / kRate;
        double f = f0 * (1.0 + sigma * t);
        phase += 2 * kPi * f / kRate;
        double attack = std::min(1.0, t / 0.0006);
        out[start + n] += amplitude * attack * std::exp(-damping * t) * std::sin(phase);
    }
}

// Bubbles as a Poisson process whose rate wanders, so the water gurgles in
// clusters instead of ticking evenly.
void AddBubbles(Signal& out, uint64_t seed, double rate, double rateSpread, double fLow, double fHigh,
                double ampLow, double ampHigh)
{
    Rng rng(seed);
    Wander density(seed + 1, 0.7, 1.0 - rateSpread, 1.0 + rateSpread);
    double t = 0;
    const double total = static_cast<double>(out.size()) / kRate;
    double k = density.Next();
    size_t lastStep = 0;
    while (t < total) {
        t += rng.Exponential(rate * k);
        size_t at = Samples(t);
        while (lastStep < at) {
            k = density.Next();
            ++lastStep;
        }
        double f0 = rng.LogRange(fLow, fHigh);
        // Bigger bubbles (lower) are louder.
        double size = std::pow(fLow / f0, 0.6);
        double amp = rng.LogRange(ampLow, ampHigh) * size;
        AddBubble(out, at, f0, amp, rng.Range(0.05, 0.35));
    }
}

void Normalize(Signal& s, double targetRms, double maxPeak)
{
    double rms = Rms(s);
    if (rms <= 0)
        return;
    double k = targetRms / rms;
    double peak = Peak(s) * k;
    if (peak > maxPeak)
        k *= maxPeak / peak;
    Scale(s, k);
}

void NormalizePeak(Signal& s, double peak)
{
    double p = Peak(s);
    if (p > 0)
        Scale(s, peak / p);
}

// A wooden body struck once: resonators rung by a short excitation.
struct Mode {
    double frequency;
    double decay;  // seconds to fall by 1/e
    double amplitude;
};

void AddModes(Signal& out, size_t start, const Signal& excitation, const std::vector<Mode>& modes)
{
    for (const Mode& m : modes) {
        double w = 2 * kPi * m.frequency / kRate;
        double r = std::exp(-1.0 / (m.decay * kRate));
        double c1 = 2 * r * std::cos(w), c2 = -r * r;
        double gain = m.amplitude * std::sin(w);
        double y1 = 0, y2 = 0;
        size_t length = excitation.size() + Samples(m.decay * 7);
        for (size_t n = 0; n < length && start + n < out.size(); ++n) {
            double x = n < excitation.size() ? excitation[n] : 0.0;
            double y = c1 * y1 + c2 * y2 + gain * x;
            y2 = y1;
            y1 = y;
            out[start + n] += y;
        }
    }
}

// A strike: a short pulse with a little noise, the "bite" of the impact.
Signal Strike(Rng& rng, double pulseMs, double noiseMs, double noiseLevel)
{
    size_t n = Samples((pulseMs + noiseMs) / 1000.0) + 1;
    Signal e(n, 0.0);
    size_t pulse = std::max<size_t>(1, Samples(pulseMs / 1000.0));
    for (size_t i = 0; i < pulse; ++i)
        e[i] += std::sin(kPi * (i + 0.5) / pulse);
    for (size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / n;
        e[i] += noiseLevel * rng.Signed() * std::exp(-5.0 * t);
    }
    return e;
}

// Wet reverberation added to a mono sound (the forest around it).
void AddSpace(Signal& s, double room, double damping, double wet, double tailSeconds)
{
    s.resize(s.size() + Samples(tailSeconds), 0.0);
    Reverb reverb(room, damping);
    for (double& v : s) {
        double l, r;
        reverb.Process(v, l, r);
        v += wet * 0.5 * (l + r);
    }
}

void LowPass(Signal& s, double f, int order = 1)
{
    for (int k = 0; k < order; ++k) {
        Biquad b = Biquad::LowPass(f, 0.707);
        for (double& v : s)
            v = b.Process(v);
    }
}

void HighPass(Signal& s, double f)
{
    Biquad b = Biquad::HighPass(f, 0.707);
    for (double& v : s)
        v = b.Process(v);
}

// ---- birds ----

// One sung note: a pitch contour with a few harmonics, a soft envelope and
// a little vibrato. `contour` gives the frequency at a fraction 0..1 of the note.
void AddNote(Signal& out, size_t start, double seconds, const std::function<double(double)>& contour,
             const std::vector<double>& harmonics, double amplitude, double attack, double release,
             double vibratoRate, double vibratoDepth)
{
    size_t n = Samples(seconds);
    double phase = 0;
    for (size_t i = 0; i < n && start + i < out.size(); ++i) {
        double t = static_cast<double>(i) / kRate;
        double f = contour(static_cast<double>(i) / n) * (1.0 + vibratoDepth * std::sin(2 * kPi * vibratoRate * t));
        phase += 2 * kPi * f / kRate;
        double s = 0;
        for (size_t h = 0; h < harmonics.size(); ++h) {
            if (f * (h + 1) > kRate * 0.45)
                break;
            s += harmonics[h] * std::sin(phase * (h + 1));
        }
        out[start + i] += amplitude * Envelope(t, seconds, attack, release) * s;
    }
}

double Lerp(double a, double b, double k) { return a + (b - a) * k; }

// A blackbird-like phrase: a few fluted notes, each with its own glide.
double SongPhrase(Signal& out, size_t start, Rng& rng, double pitch)
{
    int notes = 4 + static_cast<int>(rng.Uni() * 4);
    double t = 0;
    for (int i = 0; i < notes; ++i) {
        double dur = rng.Range(0.08, 0.24);
        double f0 = pitch * rng.Range(0.8, 1.35);
        double f1 = f0 * rng.Range(0.8, 1.25);
        int shape = static_cast<int>(rng.Uni() * 3);
        auto contour = [=](double k) {
            if (shape == 0)
                return Lerp(f0, f1, k);
            if (shape == 1)
                return f0 + (f1 - f0) * std::sin(kPi * k) * 0.8;
            return Lerp(f0, f1, k * k);
        };
        AddNote(out, start + Samples(t), dur, contour, {1.0, 0.18, 0.05}, rng.Range(0.5, 1.0), 0.015, 0.04,
                rng.Range(18, 30), rng.Range(0.0, 0.012));
        t += dur + rng.Range(0.03, 0.11);
    }
    // Many songbirds end a phrase with a soft, higher twitter.
    if (rng.Uni() < 0.6) {
        for (int i = 0; i < 5; ++i) {
            double f0 = pitch * rng.Range(1.6, 2.0);
            AddNote(out, start + Samples(t), 0.035, [=](double k) { return f0 * (1.0 - 0.25 * k); }, {1.0, 0.1},
                    0.35, 0.005, 0.015, 0, 0);
            t += 0.055;
        }
    }
    return t;
}

// A wren-like trill: one short element repeated quickly, swelling and fading.
double Trill(Signal& out, size_t start, Rng& rng, double pitch)
{
    double t = 0;
    int parts = 1 + static_cast<int>(rng.Uni() * 2);
    for (int p = 0; p < parts; ++p) {
        int count = 8 + static_cast<int>(rng.Uni() * 10);
        double period = rng.Range(0.055, 0.085);
        double top = pitch * rng.Range(1.0, 1.4), bottom = top * rng.Range(0.6, 0.8);
        double element = period * 0.6;
        for (int i = 0; i < count; ++i) {
            double swell = std::sin(kPi * (i + 0.5) / count);
            AddNote(out, start + Samples(t), element, [=](double k) { return Lerp(top, bottom, k); },
                    {1.0, 0.12, 0.04}, 0.4 + 0.6 * swell, 0.006, 0.012, 0, 0);
            t += period;
        }
        t += rng.Range(0.05, 0.15);
    }
    return t;
}

// Sparrow-like chirps: quick arched sweeps with strong harmonics.
double Chirps(Signal& out, size_t start, Rng& rng, double pitch)
{
    int count = 2 + static_cast<int>(rng.Uni() * 4);
    double t = 0;
    for (int i = 0; i < count; ++i) {
        double dur = rng.Range(0.05, 0.09);
        double f0 = pitch * rng.Range(0.9, 1.1), peak = f0 * rng.Range(1.2, 1.5);
        AddNote(out, start + Samples(t), dur, [=](double k) { return f0 + (peak - f0) * std::sin(kPi * k); },
                {1.0, 0.35, 0.15, 0.05}, rng.Range(0.6, 1.0), 0.006, 0.02, 0, 0);
        t += dur + rng.Range(0.07, 0.2);
    }
    return t;
}

// A titmouse-like "tea-cher" call, repeated.
double TwoNote(Signal& out, size_t start, Rng& rng, double pitch)
{
    int count = 2 + static_cast<int>(rng.Uni() * 3);
    double t = 0;
    for (int i = 0; i < count; ++i) {
        double hi = pitch * 1.3, lo = pitch * 0.95;
        AddNote(out, start + Samples(t), 0.12, [=](double k) { return hi * (1.0 - 0.08 * k); }, {1.0, 0.08}, 0.9,
                0.01, 0.03, 0, 0);
        t += 0.15;
        AddNote(out, start + Samples(t), 0.1, [=](double) { return lo; }, {1.0, 0.08}, 0.75, 0.01, 0.03, 0, 0);
        t += 0.25;
    }
    return t;
}

}  // namespace

Signal RenderRiver()
{
    const size_t loop = Samples(20.0), total = loop + Samples(2.0);
    Signal s(total, 0.0);
    PinkNoise pink(11);
    Rng white(12);
    Biquad bedHigh = Biquad::HighPass(120, 0.7), bedLow = Biquad::LowPass(1800, 0.6);
    Biquad bedBody = Biquad::Peak(450, 0.8, 5.0);
    Biquad hissHigh = Biquad::HighPass(2800, 0.7), hissLow = Biquad::LowPass(8000, 0.7);
    Wander swell(13, 0.25, 0.65, 1.0), churn(14, 2.5, 0.5, 1.0), tone(15, 0.15, 1300, 2300);
    for (size_t i = 0; i < total; ++i) {
        bedLow.SetLowPass(tone.Next(), 0.6);
        double bed = bedBody.Process(bedLow.Process(bedHigh.Process(pink.Next()))) * swell.Next();
        double hiss = hissLow.Process(hissHigh.Process(white.Signed())) * churn.Next();
        s[i] = 0.5 * bed + 0.06 * hiss;
    }
    // The babble: many small bubbles, some larger gurgles.
    AddBubbles(s, 21, 110.0, 0.6, 380.0, 2600.0, 0.006, 0.05);
    AddBubbles(s, 22, 9.0, 0.8, 180.0, 420.0, 0.015, 0.06);
    LowPass(s, 7500);
    Signal out = LoopSeamless(s, loop);
    Normalize(out, 0.12, 0.85);
    return out;
}

Signal RenderWaterfall()
{
    const size_t loop = Samples(16.0), total = loop + Samples(2.0);
    Signal s(total, 0.0);
    PinkNoise pink(31), pink2(32);
    Rng white(33);
    Biquad roarLow = Biquad::LowPass(1400, 0.6), roarHigh = Biquad::HighPass(60, 0.7);
    Biquad rumble = Biquad::LowPass(160, 0.8), rumbleHigh = Biquad::HighPass(35, 0.7);
    Biquad spray = Biquad::BandPass(3200, 0.5);
    Wander surge(34, 0.4, 0.75, 1.0), cutoff(35, 0.3, 1000, 1900), splash(36, 3.0, 0.6, 1.0);
    for (size_t i = 0; i < total; ++i) {
        roarLow.SetLowPass(cutoff.Next(), 0.6);
        double roar = roarLow.Process(roarHigh.Process(pink.Next())) * surge.Next();
        double low = rumble.Process(rumbleHigh.Process(pink2.Next())) * 2.5;
        double hi = spray.Process(white.Signed()) * splash.Next();
        s[i] = 0.55 * roar + 0.35 * low + 0.12 * hi;
    }
    // Falling water churns up dense, small bubbles.
    AddBubbles(s, 41, 700.0, 0.4, 500.0, 4000.0, 0.002, 0.012);
    LowPass(s, 9000);
    Signal out = LoopSeamless(s, loop);
    Normalize(out, 0.16, 0.9);
    return out;
}

void RenderAmbient(Signal& left, Signal& right)
{
    const size_t loop = Samples(40.0), total = loop + Samples(3.0);
    // The air: soft, wide, slowly gusting wind with a rustle of leaves.
    Signal bedL(total), bedR(total);
    PinkNoise common(51), sideL(52), sideR(53);
    Rng leaves(54);
    Wander gust(55, 0.08, 0.25, 1.0), gustFast(56, 0.6, 0.7, 1.0);
    Biquad windL = Biquad::LowPass(500, 0.7), windR = Biquad::LowPass(500, 0.7);
    Biquad leafHighL = Biquad::HighPass(2500, 0.7), leafHighR = Biquad::HighPass(2500, 0.7);
    Biquad leafLowL = Biquad::LowPass(7000, 0.7), leafLowR = Biquad::LowPass(7000, 0.7);
    for (size_t i = 0; i < total; ++i) {
        double g = gust.Next() * gustFast.Next();
        windL.SetLowPass(250 + 650 * g, 0.7);
        windR.SetLowPass(250 + 650 * g, 0.7);
        double c = common.Next();
        double wl = windL.Process(0.6 * c + 0.8 * sideL.Next());
        double wr = windR.Process(0.6 * c + 0.8 * sideR.Next());
        double rustle = g * g * g;
        double ll = leafLowL.Process(leafHighL.Process(leaves.Signed())) * rustle;
        double lr = leafLowR.Process(leafHighR.Process(leaves.Signed())) * rustle;
        bedL[i] = 0.35 * g * wl + 0.025 * ll;
        bedR[i] = 0.35 * g * wr + 0.025 * lr;
    }
    left = LoopSeamless(bedL, loop);
    right = LoopSeamless(bedR, loop);

    // The birds: a few individuals at their own places, each singing its
    // kind of call now and then. Calls that run past the end continue at
    // the start, so the loop holds no seam.
    struct Bird {
        int kind;
        double pitch, pan, distance, pauseLow, pauseHigh;
    };
    const Bird birds[] = {
        {0, 2100, -0.55, 0.35, 4.0, 9.0},  // a blackbird in the near trees
        {1, 4800, 0.6, 0.6, 6.0, 12.0},    // a wren further off
        {2, 3600, 0.2, 0.5, 3.0, 7.0},     // sparrows by the houses
        {3, 4300, -0.8, 0.8, 8.0, 15.0},   // a titmouse across the river
        {0, 2500, 0.85, 0.9, 9.0, 16.0},   // a distant song
    };
    Signal dryL(loop, 0.0), dryR(loop, 0.0), send(loop, 0.0);
    Rng rng(61);
    for (const Bird& b : birds) {
        double t = rng.Range(0.5, b.pauseHigh);
        while (t < 40.0) {
            Signal call(Samples(4.0), 0.0);
            double length = 0;
            double pitch = b.pitch * rng.Range(0.97, 1.03);
            switch (b.kind) {
            case 0:
                length = SongPhrase(call, 0, rng, pitch);
                break;
            case 1:
                length = Trill(call, 0, rng, pitch);
                break;
            case 2:
                length = Chirps(call, 0, rng, pitch);
                break;
            default:
                length = TwoNote(call, 0, rng, pitch);
                break;
            }
            // Distance: quieter and duller, with more of the space around.
            LowPass(call, 12000 - 7000 * b.distance);
            double level = 0.22 * (1.1 - b.distance);
            double gl = std::cos(0.25 * kPi * (b.pan + 1.0)), gr = std::sin(0.25 * kPi * (b.pan + 1.0));
            size_t at = Samples(t);
            for (size_t i = 0; i < call.size(); ++i) {
                size_t k = (at + i) % loop;
                dryL[k] += call[i] * level * gl;
                dryR[k] += call[i] * level * gr;
                send[k] += call[i] * level * (0.3 + 0.7 * b.distance);
            }
            t += length + rng.Range(b.pauseLow, b.pauseHigh);
        }
    }
    // The reverberation runs over the loop twice; the second pass starts
    // with the tail of the first, so it joins itself too.
    Reverb reverb(0.8, 0.35, 1.3);
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < loop; ++i) {
            double l, r;
            reverb.Process(send[i], l, r);
            if (pass == 1) {
                left[i] += dryL[i] + 0.5 * l;
                right[i] += dryR[i] + 0.5 * r;
            }
        }
    }
    double peak = std::max(Peak(left), Peak(right));
    if (peak > 0) {
        Scale(left, 0.7 / peak);
        Scale(right, 0.7 / peak);
    }
}

Signal RenderWoodChop()
{
    Rng rng(71);
    Signal s(Samples(0.9), 0.0);
    // The blade biting into the log: the block's modes, heavily damped as
    // wood is, rung by a hard, noisy strike.
    Signal hit = Strike(rng, 0.8, 12.0, 1.2);
    std::vector<Mode> log = {
        {182, 0.03, 0.7}, {415, 0.022, 0.8}, {690, 0.018, 0.9}, {1120, 0.014, 0.8},
        {1580, 0.011, 0.7}, {2260, 0.008, 0.55}, {3080, 0.006, 0.4}, {4150, 0.005, 0.3},
    };
    for (Mode& m : log)
        m.frequency *= rng.Range(0.97, 1.03);
    AddModes(s, 0, hit, log);
    // The split: a short crackle of wood fibres tearing.
    Biquad crack = Biquad::BandPass(2200, 0.6);
    for (size_t i = 0; i < Samples(0.08); ++i) {
        double t = static_cast<double>(i) / kRate;
        double splinter = rng.Uni() < 0.01 ? rng.Signed() * 4.0 : 0.0;
        s[i] += 1.2 * crack.Process(rng.Signed() + splinter) * std::exp(-t / 0.018);
    }
    // The dull thud of the block on the chopping stump.
    double phase = 0;
    for (size_t i = 0; i < Samples(0.2); ++i) {
        double t = static_cast<double>(i) / kRate;
        phase += 2 * kPi * (110 - 30 * std::min(1.0, t / 0.06)) / kRate;
        s[i] += 0.18 * std::sin(phase) * std::exp(-t / 0.035) * std::min(1.0, t / 0.002);
    }
    // A faint ring of the axe head.
    AddModes(s, 0, Signal{0.04}, {{2870, 0.15, 1.0}, {4730, 0.1, 0.6}});
    HighPass(s, 70);
    LowPass(s, 9000);
    AddSpace(s, 0.7, 0.4, 0.35, 0.5);
    FadeEnds(s, 0.002);
    NormalizePeak(s, 0.85);
    return s;
}

Signal RenderWoodpecker(int variant)
{
    Rng rng(80 + variant);
    // Drumming rolls of different speeds and lengths, and one set of slow
    // foraging taps.
    struct Roll {
        int strikes;
        double rate, speedUp;
        bool taps;
        double body;
    };
    const Roll rolls[4] = {
        {18, 17.0, 0.15, false, 1.0},
        {24, 20.0, 0.1, false, 1.1},
        {14, 14.0, 0.2, false, 0.9},
        {8, 4.0, 0.0, true, 1.05},
    };
    const Roll& roll = rolls[(variant - 1) & 3];
    double t = 0;
    std::vector<double> times;
    for (int i = 0; i < roll.strikes; ++i) {
        times.push_back(t);
        double rate = roll.rate * (1.0 + roll.speedUp * i / roll.strikes);
        t += roll.taps ? rng.Range(0.12, 0.4) : 1.0 / rate * rng.Range(0.97, 1.03);
    }
    Signal s(Samples(t + 0.2), 0.0);
    for (size_t i = 0; i < times.size(); ++i) {
        double k = static_cast<double>(i) / times.size();
        // A roll starts at full force and weakens towards its end.
        double force = roll.taps ? rng.Range(0.6, 1.0) : (k < 0.6 ? 1.0 : 1.0 - (k - 0.6) * 1.6) * rng.Range(0.85, 1.0);
        Signal hit = Strike(rng, 0.2, 3.0, 1.0);
        Scale(hit, force);
        double p = roll.body * rng.Range(0.98, 1.02);
        // Dead wood rings only briefly: the strike is a knock, not a tone.
        std::vector<Mode> trunk = {
            {420 * p, 0.012, 0.6}, {930 * p, 0.007, 1.0}, {1480 * p, 0.005, 0.9},
            {2310 * p, 0.004, 0.7}, {3240 * p, 0.003, 0.5}, {4400 * p, 0.0025, 0.35},
        };
        AddModes(s, Samples(times[i]), hit, trunk);
    }
    HighPass(s, 150);
    LowPass(s, 8000);
    // Drumming carries far through the wood.
    AddSpace(s, 0.82, 0.3, 0.5, 0.9);
    FadeEnds(s, 0.002);
    NormalizePeak(s, 0.8);
    return s;
}

Signal RenderCuckoo()
{
    Rng rng(91);
    Signal s(Samples(1.0), 0.0);
    // "Cu": a short note dropping a little at its start; "coo": a longer,
    // lower note about a major third down that sinks at its end.
    auto hoot = [&](size_t start, double seconds, double f0, double f1, double dip, double amplitude) {
        AddNote(s, start, seconds,
                [=](double k) { return Lerp(f0, f1, k) * (1.0 + dip * std::exp(-k * 12.0)); },
                {1.0, 0.12, 0.03}, amplitude, 0.03, 0.07, 5.0, 0.003);
        // A little breath in the hollow tone.
        Biquad breath = Biquad::BandPass(f0, 4.0);
        for (size_t i = 0; i < Samples(seconds) && start + i < s.size(); ++i) {
            double t = static_cast<double>(i) / kRate;
            s[start + i] += 0.05 * amplitude * breath.Process(rng.Signed()) * Envelope(t, seconds, 0.03, 0.07);
        }
    };
    hoot(Samples(0.02), 0.17, 700.0, 680.0, 0.03, 1.0);
    hoot(Samples(0.32), 0.3, 560.0, 540.0, 0.02, 0.9);
    LowPass(s, 4000);
    AddSpace(s, 0.8, 0.45, 0.4, 0.25);
    // The tail fades within the file: the call repeats at about this pace.
    size_t fade = Samples(0.25);
    for (size_t i = 0; i < fade; ++i)
        s[s.size() - fade + i] *= 0.5 + 0.5 * std::cos(kPi * i / fade);
    FadeEnds(s, 0.002);
    NormalizePeak(s, 0.8);
    return s;
}

}  // namespace sg
