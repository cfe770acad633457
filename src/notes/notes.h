// The peaks of a spectrum and the notes they name: the refined frequency of each peak, its
// note and cents at a concert pitch, harmonics folded onto their fundamentals, the pitch
// classes by weight and the chord they form.
#pragma once

#include "core/spectrum.h"

#include <string>
#include <vector>

struct NotesOptions {
    float level = 0.1f;   // the marks' threshold: a fraction of maxamp
    double a4_hz = 440;   // concert pitch for the note names and cents
    int lowest_midi = 21; // no sounding note below this one (21 is A0, 27.5 Hz)
};

struct Peak {
    int bin = 0;              // 1..4095
    double hz = 0;            // refined between bins
    float amplitude = 0;      // amp[bin]
    double db = 0;            // 20 log10(amplitude / maxamp)
    int midi = 0;             // the nearest equal-tempered note, MIDI numbering (69 is A4)
    double cents = 0;         // 1200 log2(hz / the note's frequency), -50 < cents <= 50
    int harmonic = 0;         // n >= 2 when the peak is the n-th harmonic of the lowest
                              // sounding note it is a partial of, 1 when it is the spread
                              // (detuned voices, vibrato) of a note's own partial, else 0
    int fundamental = -1;     // for a harmonic: the index of that note's fundamental in
                              // Notes::peaks
    bool below_level = false; // a fundamental under the level, found through its partials
    bool sounding = false;    // the fundamental of a sounding note (it may be a partial too)
    bool quiet = false;       // within sounding_notes only: a local maximum under the level
                              // tried as a quiet note's fundamental, never in Notes::peaks
};

enum class ChordQuality {
    None,
    Major,
    Minor,
    Diminished,
    Augmented,
    Seventh,
    Major7,
    Minor7,
    HalfDiminished7,
    Diminished7,
    Sus2,
    Sus4
};

struct Chord {
    ChordQuality quality = ChordQuality::None;
    int root = 0; // pitch class 0 (C) .. 11 (B)
};

// A note the block's partials show sounding, whether or not its fundamental is a peak.
struct SoundingNote {
    int midi = 0;             // the note, MIDI numbering
    double hz = 0;            // the fundamental peak's refined Hz where there is one, else from
                              // its partials
    double cents = 0;         // against the equal-tempered note at the concert pitch
    double db = 0;            // its activation against the strongest sounding note's (<= 0)
    double activation = 0;    // its own part of the peaks it explains, linear
    double weight = 0;        // the weight its pitch class takes: its activation and its part
                              // of its partials under the level
    int fundamental_bin = -1; // the bin of its fundamental's peak above the level, or -1
};

struct Notes {
    std::vector<Peak> peaks;            // every peak, lowest first
    std::vector<SoundingNote> sounding; // lowest first
    int bass = -1;                      // pitch class of the lowest sounding note, -1 for none
    std::vector<int> pitch_classes;     // the counted pitch classes (0 = C), strongest first
    Chord chord;                        // ChordQuality::None when they form no chord of the table
};

// Finds the peaks of the spectrum and names them.
Notes find_notes(const Spectrum& spectrum, const NotesOptions& options);

// "C4", "C#4" or "Db4" (flats), octaves numbered as the picture's axis labels (60 is C4).
std::string note_name(int midi, bool flats);
// "C", "C#" or "Db".
std::string pitch_class_name(int pitch_class, bool flats);
// "C", "Am", "Bdim", "Caug", "G7", "Cmaj7", "Dm7", "Bm7b5", "Bdim7", "Dsus2", "Dsus4";
// empty for ChordQuality::None.
std::string chord_name(const Chord& chord, bool flats);

// Parses a note ("A#4", "Bb4", "C4") to its MIDI number, or a pitch class ("C", "Eb") to
// 0..11 with is_pitch_class set. False for anything else.
bool parse_note(const std::string& text, int& value, bool& is_pitch_class);

// The frequency of a MIDI note at the concert pitch.
double note_hz(int midi, double a4_hz);
// 0 (C) .. 11 (B), also for the negative MIDI numbers of the lowest bins.
inline int pitch_class_of(int midi) {
    return ((midi % 12) + 12) % 12;
}

// The steps of find_notes, for the programs and tests that need one of them.

struct NearestNote {
    int midi = 0;     // the equal-tempered note nearest to the frequency
    double cents = 0; // -50 < cents <= 50
};
NearestNote nearest_note(double hz, double a4_hz);

// The marks' rule: amplitude > maxamp * level, the product in extended precision.
bool above_level(float amplitude, float maxamp, float level);
// Not below bin k-1 and above bin k+1 (bin 4095: not below bin 4094). k is 1..4095.
bool is_local_maximum(const Spectrum& spectrum, int k);
// Bin k's tone's frequency in bins, refined between bins from the complex values of bins
// k-1, k, k+1; within half a bin of k.
double refined_bin(const Spectrum& spectrum, int k);
// The peak at bin k, named at the concert pitch; not yet a harmonic.
Peak make_peak(const Spectrum& spectrum, int k, double a4_hz);
// The bins above the level that are local maxima, lowest first, named but not yet folded.
std::vector<Peak> find_peaks(const Spectrum& spectrum, const NotesOptions& options);
// Whether hz may be the n-th partial (2..16) of fundamental_hz: within 20 cents flat to a
// sharp side that grows with n for stiff strings.
bool is_partial(double hz, double fundamental_hz, int n);
// The frequencies the n-th partial of fundamental_hz may lie between (n = 1: its own).
void partial_window(double fundamental_hz, int n, double& low_hz, double& high_hz);
// The n (2..16) for which hz is the n-th partial of fundamental_hz, or 0.
int partial_number(double hz, double fundamental_hz);
// For each peak, the index of the peak whose spread (detuned voices, vibrato) it is: itself
// for the strongest of a spread.
std::vector<size_t> spread_owners_of(const std::vector<Peak>& peaks);
// Marks each peak that is a harmonic of a lower fundamental, and adds the fundamentals under
// the level that the peaks' partials reveal; the result is sorted by bin.
void attribute_harmonics(const Spectrum& spectrum, const NotesOptions& options,
                         std::vector<Peak>& peaks);

// A pitch class counts when its weight (its sounding notes' weights: each note's own part of
// its fundamental and of its partials, those under the level too, a partial that several
// notes may hold split between them) is at least this fraction of the strongest class's; the
// chord is then the one its strongest counted classes form (chord_of_strongest). On renders
// of 13 instruments from two soundfonts (bench/bench_sounding.py), chords named right in close
// root position, inversions, open voicings and four-note chords, TimGM6mb | FluidR3: 0.03 100
// 100 85.8 92.7 | 95.1 92.1 81.6 86.4%; 0.05 the same; 0.07 100 100 85.8 92.7 | 95.1 92.1
// 81.3 86.0%; 0.1 100 100 85.5 92.5 | 95.2 92.2 79.8 84.9%; 0.15 100 100 84.8 92.1 | 92.7
// 91.4 77.1 82.4%; 0.2 100 100 81.8 90.6 | 90.8 90.7 71.0 78.7%. Single notes named as chords
// (a low note's partials taken for notes), of 688 on each: 0.05 17 and 15, 0.07 17 and 13,
// 0.1 15 and 12, 0.15 0 and 2. 0.07 is the highest fraction of the plateau below 0.1, so that
// the fewest weak classes are listed. Measured before the partials under the level weighed in
// and before chord_of_notes' implied fifth: with them, open voicings and four-note chords at
// 0.07 read 99.5 99.7 | 94.0 96.5%.
constexpr double pitch_class_fraction = 0.07;
// The sounding notes of folded peaks (attribute_harmonics'), lowest first, none below
// options.lowest_midi; each peak is then a partial of the lowest sounding note it fits, and
// marked sounding where it is a sounding note's fundamental too.
std::vector<SoundingNote> sounding_notes(const Spectrum& spectrum, const NotesOptions& options,
                                         std::vector<Peak>& peaks);
// The counted pitch classes of the sounding notes, each weighted by its notes' weights,
// strongest first.
std::vector<int> counted_pitch_classes(const std::vector<SoundingNote>& notes);
// The chord of the table the pitch classes form; a root the set leaves open is bass_class
// (the lowest fundamental's class, or -1 for none) when it can be, else the table's first.
Chord identify_chord(const std::vector<int>& pitch_classes, int bass_class);
// The chord of the strongest pitch classes (strongest first) that form one: all of them, else
// all but the weakest, and so on down to three, the root decided as identify_chord does. A
// partial's or the noise's weak class beside a chord is colour, not another chord. Measured
// (bench/bench_sounding.py) against the whole set alone, at its best fraction (0.15): close,
// inversions, open voicings, four-note chords 100 100 81.0 90.2 | 87.4 83.7 61.9 69.8%
// (TimGM6mb | FluidR3) became 100 100 85.9 92.8 | 95.6 93.3 79.7 86.0% at 0.1; chords named
// wrong rather than not at all rose from 0.2 | 2.3% to 0.2 | 3.8% of the chords, most of them
// a seventh lost or gained on the right root.
Chord chord_of_strongest(const std::vector<int>& pitch_classes, int bass_class);
// The chord of the notes' pitch classes (chord_of_strongest, the bass's class deciding an open
// root); where they form none and the bass's 3rd partial is a peak, the chord that the
// strongest of them (all, else all but the weakest, down to two) form with the fifth over the
// bass. The ear hears a bass's fifth in its 3rd partial: a root and its third over it are that
// triad (C3 and E4: C), a root, third and seventh that seventh chord (C3 E4 A#4: C7). A played
// fifth that lies on the bass's 3rd partial is often no note of its own in one block: their
// sum beats slowly, and a guitar's G2 B3 D4 F4 shows D4 at -11 dB, under G2's own 3rd partial
// alone. Measured (bench/bench_sounding.py), open voicings and doubled roots, four-note
// chords, TimGM6mb | FluidR3: 87.6 92.9 | 82.5 88.8% -> 99.5 99.7 | 91.2 93.4% (the steel
// guitar's open voicings 65.9 -> 100% and 95.3 -> 98.8%, the clarinet's 75.3 -> 100% and 64.1
// -> 94.1%, TimGM6mb's brass 64.7 -> 98.8%); single notes, close root position and
// inversions the same, no instrument's family lower; 8-bit copies named as their sources 5212
// -> 5210 and 5198 -> 5197 of 5213. With the fifth tried with all the classes alone (a
// brass's 9th partial's D beside C E stopped it), 97.9 98.7 | 89.6 92.5%.
Chord chord_of_notes(const Notes& notes);
