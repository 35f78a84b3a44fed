// The built-in music: a calm piece in D major, written down as note data
// and played by General MIDI instruments from a soundfont.
#include "Music.h"

#include <fluidsynth.h>

#include <map>
#include <sstream>
#include <string>

namespace sg {

namespace {

// Seconds per note value: a beat lasts 60/66 ≈ 0.909 s, so an eighth is ≈ 0.455 s and a bar ≈
// 3.636 s. Bar 4, for example, starts at 4 × 3.636 ≈ 14.5 s.
const double kBeat = 60.0 / 66.0;  // 66 beats a minute
const double kEighth = kBeat / 2.0;
const double kBar = kBeat * 4.0;

// The values 0 to 5 serve both as FluidSynth MIDI channels and as row indices into the setup table
// in RenderMusic, so that table must follow this order.
enum Channel { GUITAR, FLUTE, OBOE, STRINGS, CELLO, HARP };

// Time is in seconds from the start of the piece, and keys are MIDI key numbers as KeyOf computes
// them.
struct Event {
    double time;
    int channel, key, velocity;  // velocity 0: note off
};

struct Chord {
    int bass;
    int tones[3];
};

// Each entry holds a bass key and three upper chord tones. "D" has bass 38 (D2) and tones 62, 66,
// 69 (D4, F#4, A4).
const std::map<std::string, Chord> kChords = {
    {"D", {38, {62, 66, 69}}},   {"A/C#", {37, {57, 61, 64}}}, {"Bm", {47, {59, 62, 66}}},
    {"G", {43, {55, 59, 62}}},   {"Em", {40, {52, 55, 59}}},   {"A", {45, {57, 61, 64}}},
    {"A7", {45, {57, 61, 67}}},  {"D/F#", {42, {54, 57, 62}}},
};

// Turns a name such as "F#5" into a MIDI key with C4 = 60. For "F#5": F gives 5, '#' makes it 6,
// and octave 5 gives 12 × 6 + 6 = 78. The name must start with an uppercase A to G and end with
// the octave number.
int KeyOf(const std::string& name)
{
    static const int kSteps[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    int key = kSteps[name[0] - 'A'];
    size_t i = 1;
    if (i < name.size() && name[i] == '#') {
        ++key;
        ++i;
    } else if (i < name.size() && name[i] == 'b') {
        --key;
        ++i;
    }
    int octave = std::stoi(name.substr(i));
    return 12 * (octave + 1) + key;
}

class Score {
public:
    explicit Score(uint64_t seed) : m_Rng(seed) {}

    // The on and off events share one jitter, so the note keeps its length. The velocity offset
    // runs from −5 to 4 and is clamped to at least 1, because a velocity of 0 would be read as a
    // note off. Each call uses two random draws, so changing the order of calls changes every
    // later note.
    void Note(int channel, double start, double length, int key, int velocity)
    {
        // A player's small unevenness in time and touch.
        double jitter = m_Rng.Range(-0.008, 0.008);
        int v = std::max(1, std::min(127, velocity + static_cast<int>(m_Rng.Range(-5, 5))));
        m_Events.push_back({start + jitter, channel, key, v});
        m_Events.push_back({start + jitter + length, channel, key, 0});
    }

    // A melody line: "A4:3 D5:1 r:2 ..." with lengths in eighths.
    void Melody(int channel, int startBar, const std::string& text, int velocity)
    {
        // Each token is a note name or "r" followed by a length in eighths. In the themes below,
        // each group of tokens separated by a double space adds up to 8 eighths, which is one bar.
        std::istringstream in(text);
        std::string token;
        double t = startBar * kBar;
        while (in >> token) {
            size_t colon = token.find(':');
            std::string name = token.substr(0, colon);
            double length = std::stoi(token.substr(colon + 1)) * kEighth;
            if (name != "r")
                Note(channel, t, length * 0.96, KeyOf(name), velocity + (length > kBeat ? 4 : 0));
            t += length;
        }
    }

    void Accompany(int bar, const std::string& chordName, bool strings, bool harp, bool cello)
    {
        const Chord& c = kChords.at(chordName);
        double t0 = bar * kBar;
        // Basses below 40 move up an octave for the guitar: D (38) becomes 50, while G (43) stays
        // where it is.
        int low = c.bass < 40 ? c.bass + 12 : c.bass;
        // Guitar: a broken chord up and down, each note left to ring.
        const int pattern[8] = {low, c.tones[0], c.tones[1], c.tones[2], c.tones[0] + 12, c.tones[2], c.tones[1],
                                c.tones[0]};
        // Eight eighths fill the bar. Each note rings for three eighths and so overlaps the next
        // two, and the downbeat is played louder.
        for (int i = 0; i < 8; ++i)
            Note(GUITAR, t0 + i * kEighth, kEighth * 3.0, pattern[i], i == 0 ? 60 : 46);
        if (cello) {
            Note(CELLO, t0, kBeat * 2 * 0.95, c.bass, 52);
            // On odd bars the second half-note rises a fifth: in bar 5 over D, 38 becomes 45.
            Note(CELLO, t0 + 2 * kBeat, kBeat * 2 * 0.95, c.bass + (bar % 2 ? 7 : 0), 44);
        }
        if (strings)
            for (int tone : c.tones)
                Note(STRINGS, t0, kBar + 0.05, tone, 36);
        if (harp) {
            const int up[8] = {c.tones[0], c.tones[1], c.tones[2], c.tones[0] + 12, c.tones[1] + 12,
                               c.tones[2] + 12, c.tones[0] + 24, c.tones[1] + 24};
            // Eight sixteenths starting at mid-bar fill the second half of the bar. Each note
            // rings for 1.2 s.
            for (int i = 0; i < 8; ++i)
                Note(HARP, t0 + kBar / 2 + i * kEighth / 2, 1.2, up[i], 40);
        }
    }

    // Returned as a mutable reference so that RenderMusic can sort the events in place.
    std::vector<Event>& Events() { return m_Events; }

private:
    Rng m_Rng;
    std::vector<Event> m_Events;
};

void Progression(Score& s, int startBar, const std::vector<std::string>& chords, bool strings, bool harp,
                 bool cello)
{
    for (size_t i = 0; i < chords.size(); ++i)
        s.Accompany(startBar + static_cast<int>(i), chords[i], strings, harp, cello);
}

// The sections span 4, 8, 8, 8, 8, 8 and 4 bars, with bar tracking the position. The ending melody
// is 40 eighths, which is 5 bars, so its D5:16 runs into bar 48, past the last progression.
void Compose(Score& s)
{
    const std::vector<std::string> home = {"D", "A/C#", "Bm", "G", "D", "G", "A", "D"};
    const std::vector<std::string> minor = {"Bm", "G", "D", "A", "Bm", "Em", "A", "A7"};
    const std::vector<std::string> bridge = {"G", "D/F#", "Em", "D", "G", "A", "D", "D"};
    const std::string themeA =
        "A4:3 D5:1 F#5:4  E5:2 D5:2 C#5:2 E5:2  D5:3 B4:1 F#4:4  G4:2 A4:2 B4:2 D5:2 "
        "F#5:3 E5:1 D5:2 A5:2  B5:4 A5:2 G5:2  F#5:2 E5:2 C#5:2 E5:2  D5:8";
    const std::string themeA2 =
        "F#5:2 A5:2 F#5:2 D5:2  E5:4 C#5:2 A4:2  B4:2 C#5:2 D5:2 F#5:2  G5:4 F#5:2 E5:2 "
        "D5:2 F#5:2 A5:3 G5:1  F#5:2 E5:2 D5:2 B4:2  C#5:3 D5:1 E5:4  D5:6 r:2";
    const std::string themeB =
        "F#5:4 D5:2 B4:2  D5:3 E5:1 D5:2 B4:2  A4:4 D5:2 F#5:2  E5:6 r:2 "
        "B5:4 A5:2 F#5:2  G5:3 F#5:1 E5:2 B4:2  C#5:2 E5:2 A5:2 G5:2  F#5:2 E5:2 C#5:4";
    const std::string themeC =
        "B4:4 D5:4  A4:4 F#4:4  G4:2 B4:2 E5:4  D5:6 r:2  D5:2 E5:2 G5:4  F#5:2 E5:2 C#5:4  D5:4 A4:4  D5:8";
    const std::string ending = "A4:4 D5:4  B4:8  C#5:4 E5:4  D5:16";

    int bar = 0;
    Progression(s, bar, {"D", "G", "D", "A"}, true, false, false);  // the guitar alone with soft strings
    bar += 4;
    Progression(s, bar, home, false, false, true);
    s.Melody(FLUTE, bar, themeA, 72);
    bar += 8;
    Progression(s, bar, home, true, false, true);
    s.Melody(OBOE, bar, themeA2, 66);
    bar += 8;
    Progression(s, bar, minor, true, true, true);
    s.Melody(FLUTE, bar, themeB, 70);
    bar += 8;
    Progression(s, bar, home, true, true, true);
    s.Melody(FLUTE, bar, themeA, 74);
    bar += 8;
    Progression(s, bar, bridge, true, false, true);
    s.Melody(OBOE, bar, themeC, 64);
    bar += 8;
    Progression(s, bar, {"D", "G", "A", "D"}, true, false, true);
    s.Melody(FLUTE, bar, ending, 62);
    bar += 4;
    // The last chord rings on under the flute's long note.
    for (int tone : kChords.at("D").tones)
        s.Note(STRINGS, bar * kBar, kBar, tone, 32);
    // Keys 50, 57 and 62 are D3, A3 and D4, strummed 0.05 s apart.
    s.Note(GUITAR, bar * kBar, kBar * 1.5, 50, 48);
    s.Note(GUITAR, bar * kBar + 0.05, kBar * 1.5, 57, 42);
    s.Note(GUITAR, bar * kBar + 0.1, kBar * 1.5, 62, 40);
}

void SilentLog(int, const char*, void*) {}

}  // namespace

// Returns false if the synth cannot be made or the soundfont does not load. Otherwise it fills
// left and right with the peak-normalized piece and stores its length in seconds.
bool RenderMusic(const std::string& soundfont, Signal& left, Signal& right, double* seconds)
{
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
        fluid_set_log_function(level, SilentLog, nullptr);
    fluid_settings_t* settings = new_fluid_settings();
    // The same rate as kRate, so that event seconds times kRate give sample positions.
    fluid_settings_setnum(settings, "synth.sample-rate", kRate);
    fluid_settings_setint(settings, "synth.reverb.active", 1);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setnum(settings, "synth.reverb.room-size", 0.7);
    fluid_settings_setnum(settings, "synth.reverb.damp", 0.4);
    fluid_settings_setnum(settings, "synth.reverb.width", 0.9);
    fluid_settings_setnum(settings, "synth.reverb.level", 0.6);
    fluid_settings_setnum(settings, "synth.gain", 0.5);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_synth_t* synth = new_fluid_synth(settings);
    if (!synth || fluid_synth_sfload(synth, soundfont.c_str(), 1) == FLUID_FAILED) {
        if (synth)
            delete_fluid_synth(synth);
        delete_fluid_settings(settings);
        return false;
    }
    // Instrument, level, place in the stereo picture and reverberation per channel.
    const int setup[6][4] = {
        {24, 96, 46, 50},   // nylon guitar, a little left
        {73, 100, 76, 70},  // flute, a little right
        {68, 90, 70, 70},   // oboe
        {48, 70, 64, 90},   // strings, wide and far
        {42, 80, 54, 60},   // cello
        {46, 82, 36, 80},   // harp, left
    };
    // Controller 7 is channel volume, 10 is pan (64 is centre) and 91 is reverb send. The program
    // numbers are zero-based General MIDI.
    for (int ch = 0; ch < 6; ++ch) {
        fluid_synth_program_change(synth, ch, setup[ch][0]);
        fluid_synth_cc(synth, ch, 7, setup[ch][1]);
        fluid_synth_cc(synth, ch, 10, setup[ch][2]);
        fluid_synth_cc(synth, ch, 91, setup[ch][3]);
    }

    // A fixed seed gives the same timing and touch on every run.
    Score score(2718);
    Compose(score);
    std::vector<Event>& events = score.Events();
    // The sort is stable, so events at equal times keep the order in which they were added.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
    // Compose always adds events, so the last one exists. The four extra seconds leave room for
    // the reverberation tail.
    const double end = events.back().time + 4.0;  // the reverberation dies away
    const size_t total = static_cast<size_t>(end * kRate);
    left.assign(total, 0.0);
    right.assign(total, 0.0);
    std::vector<float> l(512), r(512);
    size_t done = 0, next = 0;
    while (done < total) {
        // Events fire at the start of the first block at or after their time, so timing is rounded
        // to 64 samples (about 1.45 ms).
        while (next < events.size() && events[next].time * kRate <= static_cast<double>(done)) {
            const Event& e = events[next++];
            if (e.velocity)
                fluid_synth_noteon(synth, e.channel, e.key, e.velocity);
            else
                fluid_synth_noteoff(synth, e.channel, e.key);
        }
        // Blocks of 64 samples, shorter at the end. The 512-sample buffers are never filled
        // completely.
        size_t n = std::min<size_t>(64, total - done);
        fluid_synth_write_float(synth, static_cast<int>(n), l.data(), 0, 1, r.data(), 0, 1);
        for (size_t i = 0; i < n; ++i) {
            left[done + i] = l[i];
            right[done + i] = r[i];
        }
        done += n;
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    // Scales the louder channel to a peak of 0.89, keeping the stereo balance.
    double peak = std::max(Peak(left), Peak(right));
    if (peak > 0) {
        Scale(left, 0.89 / peak);
        Scale(right, 0.89 / peak);
    }
    // Soft ends: the piece loops.
    FadeEnds(left, 0.01);
    FadeEnds(right, 0.01);
    if (seconds)
        *seconds = end;
    return true;
}

}  // namespace sg
