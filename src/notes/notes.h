// The peaks of a spectrum and the notes they name: the refined frequency of each peak, its
// note and cents at a concert pitch, harmonics folded onto their fundamentals, the pitch
// classes by weight and the chord they form.
#pragma once

#include "spectrum.h"

#include <string>
#include <vector>

struct NotesOptions {
    float level = 0.1f; // the marks' threshold: a fraction of maxamp
    double a4_hz = 440; // concert pitch for the note names and cents
};

struct Peak {
    int bin = 0;              // 1..4095
    double hz = 0;            // refined between bins
    float amplitude = 0;      // amp[bin]
    double db = 0;            // 20 log10(amplitude / maxamp)
    int midi = 0;             // the nearest equal-tempered note, MIDI numbering (69 is A4)
    double cents = 0;         // 1200 log2(hz / the note's frequency), -50 < cents <= 50
    int harmonic = 0;         // n >= 2 when the peak is the n-th harmonic of a fundamental, else 0
    int fundamental = -1;     // for a harmonic: the index of its fundamental in Notes::peaks
    bool below_level = false; // a fundamental under the level, found through its partials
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

struct Notes {
    std::vector<Peak> peaks;        // every peak, lowest first
    std::vector<int> pitch_classes; // the counted pitch classes (0 = C), strongest first
    Chord chord;                    // ChordQuality::None when they form no chord of the table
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
