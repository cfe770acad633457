#include "notes/chord_track.h"

#include "notes/notes.h"

#include <algorithm>
#include <cmath>

namespace {

// Chords: a hidden Markov model over the chords of the table and "no chord", decoded by
// Viterbi with a fixed lag. Each frame scores a chord by the cosine between the pitch-class
// weights of the note events sounding and the chord's pitch classes, times CHORD_SHARPNESS;
// no chord scores NO_CHORD_SIMILARITY. Silence is no chord; a frame of one pitch class holds
// the chord before it (below). Where staying and changing score the same, the change comes
// as late as it can: a held chord lasts until the next one is heard.
constexpr double CHORD_SHARPNESS = 10;
constexpr double NO_CHORD_SIMILARITY = 0.62;
// 6 found 1.5 times the true chord changes on the rendered pieces, 12 1.2 times.
constexpr double SWITCH_PENALTY = 12;
constexpr size_t VITERBI_LAG_FRAMES = 256;
// A pitch class takes part in a frame's weights from this fraction of the strongest on.
constexpr double WEIGHT_FLOOR = 0.1;
// Where two chords fit a frame about as well (a triad with a note missing: A and C are Am, F,
// Adim), the more common triad and the chord the bass is the root of win: the cosine of a
// chord that is not a major or minor triad loses TRIAD_PRIOR, of one whose root is not the
// lowest note BASS_ROOT_PRIOR. Taken from the others rather than added to the favoured, they
// leave no chord's score against the best chord as it was: added, they named chords in the
// melodies (95.1 / 95.9% no chord, against 100 / 100). On the rendered pieces of bench/, chords
// exact FluidR3 / TimGM6mb: bass 0.02 88.3 / 90.7, 0.05 89.2 / 90.7, 0.08 89.1 / 91.6, 0.1
// 89.1 / 92.7 but the piano melody over held chords on FluidR3 99.8 -> 90.5% (A2 under the
// melody's C5 read as F). With the bass's 0.1, the triads' 0.02 against none: 89.1 / 92.7
// against 87.2 / 82.7 (Dsus2 for a Dm short of its third, and the like).
constexpr double TRIAD_PRIOR = 0.02;
constexpr double BASS_ROOT_PRIOR = 0.05;
// A diminished or augmented triad, a half-diminished or diminished seventh loses this much
// more, so that a seventh chord short of its fifth reads as the common one (E, G and D over E
// are Em7, not Em7b5). On the rendered pieces of bench/ nothing changed (none plays those
// chords short of a note); on pieces of the same families with other progressions, chords
// exact FluidR3 90.2 -> 92.7%, TimGM6mb 92.0 alike (its true F#m7b5 kept), at 0.01 and 0.02.
constexpr double UNCOMMON_PRIOR = 0.01;
// A held chord under a melody goes on where a frame hears one pitch class (the melody's note,
// the chord's notes decayed under it) or a fifth over the bass (a voice's third partial): the
// frame favours no state, once a chord was struck (STRUCK_FRACTION). Before, the piano melody
// over held chords was right 96.8 / 57.9% of the time, with it 99.8 / 89.2%; holding under
// every two-class frame gave 99.8 / 99.2% but named chords in TimGM6mb's melodies (88.6% no
// chord, against 100%). A melody alone starts from silence and stays no chord.
// The pitch classes struck at one onset, each within this fraction of the group's strongest,
// are a struck chord where they name a chord of the table: 0.1 took a choir's attack for one
// (TimGM6mb's melodies 92.7% no chord), 0.25 none (100%), 0.4 missed the held chords (76%
// over them). Any three classes, a chord or not, took FluidR3's choir attack (F#3 G3 G#3) for
// one: its melodies 87.7% no chord, against 98.0.
constexpr double STRUCK_FRACTION = 0.25;
// A held chord ends when no frame has named chords by their fit for this long (a bar of 4/4
// at 60 a minute), so that a chord struck once does not hold under a long melody after it. On
// the rendered pieces of bench/ the held stretches last under 2 s: 1 lost TimGM6mb's held
// chords (99.2 -> 91.1%), 2 and 4 changed nothing.
constexpr double HOLD_LIMIT_SECONDS = 4;
// Where no note event sounds but the sound stays within SOUND_BELOW_STRIKE_DB of the loudest
// of the STRIKE_ENERGY_FRAMES chord frames after the last onset, and no onset comes within
// NEXT_ONSET_SECONDS (the sound dies away: a release's tail, the end), no chord scores only
// this; where an onset comes (a gap in the events: the tracking ends a note and takes it back,
// or ends a melody's notes early), nothing. 0 kept the chords' tails (FluidR3 chords 84.3%),
// 0.1 85.6%, 0.3 lost the TimGM6mb held chords (87.2%, against 99.2). 20 dB took TimGM6mb's
// held chords for silence (79%), 30 and 40 the same on all pieces. Without the look ahead,
// TimGM6mb's held chords were right 81.0% of the time, with it for 0.5, 1 or 2 s 99.2%, the
// rest unchanged.
constexpr double SOUND_WITHOUT_NOTES_NO_CHORD = 0.1;

std::vector<ChordState> chord_states() {
    std::vector<ChordState> states;
    for (int mask = 0; mask < 4096; ++mask) {
        std::vector<int> classes;
        for (int pc = 0; pc < 12; ++pc)
            if (mask & (1 << pc)) classes.push_back(pc);
        if (classes.size() < 3 || classes.size() > 4) continue;
        if (identify_chord(classes, -1).quality == ChordQuality::None) continue;
        ChordState state;
        for (int pc : classes) state.present[pc] = true;
        state.classes = classes;
        state.norm = std::sqrt(static_cast<double>(classes.size()));
        for (int pc : classes) state.root_in_bass[pc] = identify_chord(classes, pc).root == pc;
        ChordQuality quality = identify_chord(classes, -1).quality;
        state.triad = quality == ChordQuality::Major || quality == ChordQuality::Minor;
        state.uncommon =
            quality == ChordQuality::Diminished || quality == ChordQuality::Augmented ||
            quality == ChordQuality::HalfDiminished7 || quality == ChordQuality::Diminished7;
        states.push_back(state);
    }
    states.push_back(ChordState{}); // no chord
    return states;
}

} // namespace

bool strikes_chord(const std::vector<std::pair<int, double>>& group) {
    std::array<double, 12> by_class{};
    double top = 0;
    for (const auto& [midi, db] : group) {
        double w = std::pow(10.0, db / 20);
        by_class[pitch_class_of(midi)] = std::max(by_class[pitch_class_of(midi)], w);
        top = std::max(top, w);
    }
    std::vector<int> classes;
    for (int pc = 0; pc < 12; ++pc)
        if (by_class[pc] > 0 && by_class[pc] >= STRUCK_FRACTION * top) classes.push_back(pc);
    return classes.size() >= 3 && identify_chord(classes, -1).quality != ChordQuality::None;
}

ChordTracker::ChordTracker(double hop) : hop_seconds(hop), states(chord_states()) {
    score.assign(states.size(), 0.0);
}

void ChordTracker::observe(const EventChroma& chroma, bool sound, bool dying_away) {
    if (chroma.struck) held_chord = true;
    if (!sound && chroma.weight == std::array<float, 12>{}) held_chord = false;
    if (frames_unheard * hop_seconds > HOLD_LIMIT_SECONDS) held_chord = false;
    bool heard = false;
    std::vector<double> emission = emissions(chroma, sound, dying_away, heard);
    frames_unheard = heard ? 0 : frames_unheard + 1;
    size_t best = 0;
    for (size_t s = 1; s < states.size(); ++s)
        if (score[s] > score[best]) best = s;
    std::vector<uint16_t> pointer(states.size());
    std::vector<double> next(states.size());
    for (size_t s = 0; s < states.size(); ++s) {
        double stay = score[s], change = score[best] - SWITCH_PENALTY;
        pointer[s] = static_cast<uint16_t>(stay > change ? s : best);
        next[s] = std::max(stay, change) + CHORD_SHARPNESS * emission[s];
    }
    double top = *std::max_element(next.begin(), next.end());
    for (double& v : next) v -= top;
    score = std::move(next);
    back.push_back(std::move(pointer));
    if (back.size() > VITERBI_LAG_FRAMES) commit(1);
}

void ChordTracker::commit(size_t count) {
    size_t s = static_cast<size_t>(std::max_element(score.begin(), score.end()) - score.begin());
    std::vector<size_t> path(back.size());
    for (size_t i = back.size(); i-- > 0;) {
        path[i] = s;
        s = back[i][s];
    }
    for (size_t i = 0; i < count && !back.empty(); ++i) {
        int64_t frame = back_first;
        if (!runs.empty() && runs.back().state == path[i]) {
            runs.back().last_frame = frame;
        } else {
            runs.push_back({path[i], frame, frame});
        }
        back.pop_front();
        ++back_first;
    }
}

// A frame's emission for each chord state.
// heard: whether the frame's classes named chords by their fit.
std::vector<double> ChordTracker::emissions(const EventChroma& chroma, bool sound, bool dying_away,
                                            bool& heard) const {
    heard = false;
    const std::array<float, 12>& raw = chroma.weight;
    float strongest = *std::max_element(raw.begin(), raw.end());
    std::array<double, 12> w{};
    std::vector<int> counted;
    double norm = 0;
    for (int pc = 0; pc < 12; ++pc) {
        if (strongest > 0 && raw[pc] >= WEIGHT_FLOOR * strongest) {
            w[pc] = raw[pc] / strongest;
            counted.push_back(pc);
            norm += w[pc] * w[pc];
        }
    }
    norm = std::sqrt(norm);
    std::vector<double> emission(states.size(), 0.0);
    // Silence, or sound that no note event names.
    if (counted.empty()) {
        emission.back() = !sound ? 1.0 : dying_away ? SOUND_WITHOUT_NOTES_NO_CHORD : 0.0;
        return emission;
    }
    // One pitch class, or a fifth over the bass (a voice's third partial, a power chord):
    // the chord held under it goes on, else none.
    bool fifth_over_bass =
        counted.size() == 2 && chroma.bass >= 0 &&
        std::find(counted.begin(), counted.end(), (chroma.bass + 7) % 12) != counted.end();
    if (counted.size() < 2 || fifth_over_bass) {
        if (!held_chord) emission.back() = 1.0;
        return emission;
    }
    heard = true;
    for (size_t s = 0; s + 1 < states.size(); ++s) {
        double dot = 0;
        for (int pc : states[s].classes) dot += w[pc];
        emission[s] = dot / (norm * states[s].norm);
        if (!states[s].triad) emission[s] -= TRIAD_PRIOR;
        if (states[s].uncommon) emission[s] -= UNCOMMON_PRIOR;
        if (chroma.bass >= 0 && !states[s].root_in_bass[chroma.bass])
            emission[s] -= BASS_ROOT_PRIOR;
    }
    emission.back() = NO_CHORD_SIMILARITY;
    return emission;
}
