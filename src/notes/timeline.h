// The notes and chords of a whole recording, fed as a stream of samples at the analysis rate
// and held in a bounded window of them: note events from onsets found on short frames, the
// notes' pitch from the samples after each onset, chord segments by Viterbi smoothing of the
// frames' pitch classes, the frames' spectra for the picture.
#pragma once

#include "core/spectrum.h"
#include "notes/notes.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

struct TimelineOptions {
    NotesOptions notes;
    double rate_hz = 11025;
    double hop_seconds = 512 / 11025.0; // between the analysed frames
    double start_seconds = 0;           // the time of the first sample pushed
    int picture_rows = 0;               // frames kept for the picture: about this many, 0 none
    // The ended notes and the chord segments, for finish(); a listener that asks for the notes
    // sounding alone, for hours, keeps none.
    bool keep_history = true;
};

// A sounding note of one analysed block, as the timeline uses it.
struct FrameNote {
    int midi = 0;
    double hz = 0;
    double cents = 0;
    double db = 0;         // against the block's strongest note (<= 0)
    double activation = 0; // the linear weight its pitch class takes
};

// The sounding notes of a block's analysis, lowest first.
std::vector<FrameNote> frame_notes(const Notes& notes);

struct NoteEvent {
    double onset = 0, offset = 0; // seconds in the recording
    int midi = 0;
    double hz = 0, cents = 0;
    double db = 0; // against a full-scale sine
};

struct ChordSegment {
    double start = 0, end = 0;
    Chord chord;                    // ChordQuality::None where no chord sounds
    int bass = -1;                  // the lowest sounding note's pitch class, -1 for none
    std::vector<int> pitch_classes; // the chord's, root first; for no chord, what sounds
};

// The spectrum of one frame, for the picture: the largest amplitude of the bins in each column
// of spectrel's axis (640 columns), and the columns of the sounding notes.
struct PictureRow {
    double time = 0;
    std::vector<float> column_amp;
    std::vector<int> note_columns;
};
constexpr int PICTURE_COLUMNS = 640;

struct TimelineResult {
    double start = 0, duration = 0;   // seconds: where it starts, how long it runs
    std::vector<NoteEvent> notes;     // by onset
    std::vector<ChordSegment> chords; // contiguous from start to start + duration
    std::vector<PictureRow> rows;     // by time, when asked for
};

class TimelineAnalyser {
  public:
    explicit TimelineAnalyser(const TimelineOptions& options);
    ~TimelineAnalyser();
    TimelineAnalyser(const TimelineAnalyser&) = delete;
    TimelineAnalyser& operator=(const TimelineAnalyser&) = delete;

    // Takes the next samples (spectrel's scale, 128 * s). Throws std::bad_alloc.
    void push(const float* samples, size_t count);
    // The notes sounding at the end of what was pushed, lowest first (offsets not yet known):
    // the tracked notes, with an onset whose block is not yet whole read from the samples
    // after it so far, once 0.09 s of them have come.
    std::vector<NoteEvent> sounding() const;
    // The analysis of the samples from now on (a listener's level moved).
    void set_notes_options(const NotesOptions& notes);
    // Ends the stream (the recording's end, or where it failed) and completes the result.
    TimelineResult finish();

  private:
    struct State;
    std::unique_ptr<State> state;
};

// Harte's label of a segment's chord for a lab file: "C:maj", "A:min/b3", "N".
std::string harte_label(const ChordSegment& segment, bool flats);
