// The note events as a Standard MIDI File, written by libsmf.
#include "output/timeline_report.h"

#include <smf.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// 120 beats a minute: 500000 microseconds a beat, so 480 ticks a beat are 960 a second.
constexpr int TICKS_PER_BEAT = 480;
unsigned char TEMPO_120[] = {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
constexpr double VELOCITY_RANGE_DB = 60;

struct TimedMessage {
    double seconds;
    int status, note, velocity;
};

using SmfHandle = std::unique_ptr<smf_t, void (*)(smf_t*)>;

} // namespace

// Maps level linearly to 127 for the loudest note, down to 1 at 60 dB or more below it; 30 dB
// below gives 127 - 63 = 64. It never gives 0, since a note-on with velocity 0 counts as a
// note-off.
int midi_velocity(double db, double loudest_db) {
    double below = std::clamp(loudest_db - db, 0.0, VELOCITY_RANGE_DB);
    return static_cast<int>(std::lround(127 - 126 * below / VELOCITY_RANGE_DB));
}

bool write_midi_file(const std::string& path, const std::vector<NoteEvent>& notes,
                     std::string& error) {
    // Owns the tracks and events attached to it, so each return frees them as well.
    SmfHandle smf(smf_new(), smf_delete);
    if (!smf || smf_set_ppqn(smf.get(), TICKS_PER_BEAT) != 0) {
        error = std::strerror(ENOMEM);
        return false;
    }
    smf_track_t* track = smf_track_new();
    if (!track) {
        error = std::strerror(ENOMEM);
        return false;
    }
    // Attached before any event is added, as libsmf needs the file's tempo map to turn seconds
    // into ticks.
    smf_add_track(smf.get(), track);
    double loudest = -1e300;
    for (const NoteEvent& e : notes) loudest = std::max(loudest, e.db);
    std::vector<TimedMessage> messages;
    for (const NoteEvent& e : notes) {
        // A MIDI data byte holds 0 to 127; other notes are dropped, though they still count
        // towards loudest.
        if (e.midi < 0 || e.midi > 127) continue;
        messages.push_back({e.onset, 0x90, e.midi, midi_velocity(e.db, loudest)});
        messages.push_back({e.offset, 0x80, e.midi, 0});
    }
    // By time; at one time a note's end before a note's start, so a note struck again is two.
    std::stable_sort(
        messages.begin(), messages.end(), [](const TimedMessage& a, const TimedMessage& b) {
            // The note-off status 0x80 is less than the note-on status 0x90, which settles ties.
            return a.seconds < b.seconds || (a.seconds == b.seconds && a.status < b.status);
        });
    smf_event_t* tempo = smf_event_new_from_pointer(TEMPO_120, sizeof TEMPO_120);
    if (!tempo) {
        error = std::strerror(ENOMEM);
        return false;
    }
    // Added first, so the seconds of the notes are converted at this tempo.
    smf_track_add_event_seconds(track, tempo, 0);
    for (const TimedMessage& m : messages) {
        smf_event_t* event = smf_event_new_from_bytes(m.status, m.note, m.velocity);
        if (!event) {
            error = std::strerror(ENOMEM);
            return false;
        }
        smf_track_add_event_seconds(track, event, std::max(m.seconds, 0.0));
    }
    std::string target = path == "-" ? "/dev/stdout" : path;
    // Cleared so that an earlier call's errno is not reported as the reason for this failure.
    errno = 0;
    if (smf_save(smf.get(), target.c_str()) != 0) {
        error = errno ? std::strerror(errno) : "the MIDI file could not be written";
        return false;
    }
    return true;
}
