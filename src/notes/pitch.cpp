// Note names, frequencies and cents in equal temperament at a concert pitch.
#include "notes/notes.h"

#include <cctype>
#include <cmath>

namespace {

const char* const sharp_names[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                     "F#", "G",  "G#", "A",  "A#", "B"};
const char* const flat_names[12] = {"C",  "Db", "D",  "Eb", "E",  "F",
                                    "Gb", "G",  "Ab", "A",  "Bb", "B"};

// The semitone of a natural note's letter above C, or -1.
int letter_semitone(char letter) {
    switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'C':
        return 0;
    case 'D':
        return 2;
    case 'E':
        return 4;
    case 'F':
        return 5;
    case 'G':
        return 7;
    case 'A':
        return 9;
    case 'B':
        return 11;
    default:
        return -1;
    }
}

} // namespace

double note_hz(int midi, double a4_hz) {
    return a4_hz * std::exp2((midi - 69) / 12.0);
}

NearestNote nearest_note(double hz, double a4_hz) {
    double semitones = 69 + 12 * std::log2(hz / a4_hz);
    // ceil(x - 1/2) rounds a half up to the lower note, so that cents lie in (-50, 50].
    NearestNote note;
    note.midi = static_cast<int>(std::ceil(semitones - 0.5));
    note.cents = 1200 * std::log2(hz / note_hz(note.midi, a4_hz));
    // The logarithms round independently: a frequency a hair off a quarter tone may land on
    // the wrong side.
    if (note.cents <= -50) {
        note.midi -= 1;
        note.cents += 100;
    } else if (note.cents > 50) {
        note.midi += 1;
        note.cents -= 100;
    }
    return note;
}

std::string pitch_class_name(int pitch_class, bool flats) {
    int pc = pitch_class_of(pitch_class);
    return flats ? flat_names[pc] : sharp_names[pc];
}

std::string note_name(int midi, bool flats) {
    // Octaves change at C: MIDI 60 is C4, 59 is B3, 0 is C-1.
    int octave = (midi - pitch_class_of(midi)) / 12 - 1;
    return pitch_class_name(midi, flats) + std::to_string(octave);
}

bool parse_note(const std::string& text, int& value, bool& is_pitch_class) {
    if (text.empty()) return false;
    int semitone = letter_semitone(text[0]);
    if (semitone < 0) return false;
    size_t i = 1;
    if (i < text.size() && (text[i] == '#' || text[i] == 'b')) {
        semitone += text[i] == '#' ? 1 : -1;
        ++i;
    }
    if (i == text.size()) {
        value = pitch_class_of(semitone);
        is_pitch_class = true;
        return true;
    }
    bool negative = text[i] == '-';
    if (negative) ++i;
    // One digit: octaves -1..9 hold every MIDI note.
    if (i + 1 != text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    int octave = (text[i] - '0') * (negative ? -1 : 1);
    if (negative && octave != -1) return false;
    int midi = (octave + 1) * 12 + semitone;
    if (midi < 0 || midi > 127) return false;
    value = midi;
    is_pitch_class = false;
    return true;
}
