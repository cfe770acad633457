// Chords over time: a hidden Markov model over the chords of the table and "no chord", whose
// frames are the pitch-class weights of the notes sounding, decoded by Viterbi with a fixed lag
// into runs of frames in one state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

// The pitch classes of the note events sounding at a time, and the lowest's class.
struct EventChroma {
    std::array<float, 12> weight{};
    int bass = -1;
    bool struck = false; // a chord of the table struck at one onset sounds
};

// A chord state: a set of pitch classes that the table names, or none (the last state).
struct ChordState {
    std::array<bool, 12> present{};
    std::array<bool, 12> root_in_bass{}; // the classes whose bass names the chord from its root
    std::vector<int> classes;
    double norm = 1;
    bool triad = false;    // a major or minor triad
    bool uncommon = false; // diminished or augmented, a half-diminished or diminished seventh
};

// Frames first_frame to last_frame decoded in one state.
struct CommittedRun {
    size_t state = 0;
    int64_t first_frame = 0, last_frame = 0;
};

// Whether notes struck at one onset, (MIDI number, level in dB), strike a chord: three pitch
// classes or more, each within a fraction of the strongest, that the table names.
bool strikes_chord(const std::vector<std::pair<int, double>>& group);

struct ChordTracker {
    explicit ChordTracker(double hop_seconds);

    // The next frame: its weights, whether the frame holds sound, and whether that sound dies
    // away (no onset follows soon).
    void observe(const EventChroma& chroma, bool sound, bool dying_away);
    // Commits the oldest count frames of the lattice along the best path now.
    void commit(size_t count);
    size_t pending() const { return back.size(); }

    double hop_seconds;
    std::vector<ChordState> states;
    std::vector<CommittedRun> runs; // the frames committed, in order

  private:
    std::vector<double> emissions(const EventChroma& chroma, bool sound, bool dying_away,
                                  bool& heard) const;

    std::vector<double> score;
    std::deque<std::vector<uint16_t>> back; // back pointers of the frames not yet committed
    int64_t back_first = 0;
    bool held_chord = false;
    int64_t frames_unheard = 0; // since a frame's classes last named chords by their fit
};
