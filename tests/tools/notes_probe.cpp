// notes_probe --json --at SECONDS FILE: the notes of the 8192 samples of a WAV (any rate,
// mono or stereo, channels mixed to their mean) from a start time, analysed at the file's own
// rate, as a JSON array with one object per file in spectrel-notes' shape. The accuracy test
// drives it in place of spectrel-notes.
#include "notes/notes.h"

#include <nlohmann/json.hpp>
#include <sndfile.hh>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Block {
    std::vector<float> samples; // SAMPLE_COUNT, on spectrel's scale
    double rate_hz = 0;
};

// Reports its own failures on standard error, so the caller only has to stop on false. The samples
// are filled in only on success, while the rate may already be set when the start turns out to be
// bad.
bool read_block(const std::string& path, double start_seconds, Block& block) {
    SndfileHandle file(path);
    if (file.error()) {
        std::cerr << "notes_probe: " << path << ": " << file.strError() << "\n";
        return false;
    }
    block.rate_hz = file.samplerate();
    // Rounds to the nearest frame: 0.1 s at 11025 Hz is 1102.5, plus 0.5 and truncated gives frame
    // 1103.
    sf_count_t start = static_cast<sf_count_t>(start_seconds * file.samplerate() + 0.5);
    // The comparison also turns down a file without frames, even at start 0; a negative frame is
    // left for seek to reject.
    if (start >= file.frames() || file.seek(start, SEEK_SET) < 0) {
        std::cerr << "notes_probe: " << path << ": start beyond the end\n";
        return false;
    }
    int channels = file.channels();
    // readf counts frames, not single values, so the buffer needs room for SAMPLE_COUNT values of
    // each channel, interleaved.
    std::vector<float> frames(static_cast<size_t>(SAMPLE_COUNT) * channels, 0.0f);
    file.readf(frames.data(), SAMPLE_COUNT); // a short read leaves silence
    block.samples.assign(SAMPLE_COUNT, 0.0f);
    for (int i = 0; i < SAMPLE_COUNT; ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) sum += frames[static_cast<size_t>(i) * channels + c];
        // libsndfile gives floats within -1 to 1 for integer formats. Dividing by the channel
        // count keeps stereo as loud as mono: 0.5 and 0.25 average 0.375, stored as 48.
        block.samples[i] = 128 * (sum / channels);
    }
    return true;
}

// Needs the whole Notes because a peak refers to its fundamental by index into notes.peaks.
nlohmann::json peak_json(const Notes& notes, const Peak& peak) {
    nlohmann::json json = {{"bin", peak.bin},
                           {"hz", peak.hz},
                           {"note", note_name(peak.midi, false)},
                           {"cents", peak.cents},
                           {"db", peak.db},
                           {"amplitude", peak.amplitude},
                           {"below_level", peak.below_level}};
    // A negative index means no fundamental; both keys are then written as null, so every peak has
    // the same keys.
    if (peak.fundamental >= 0) {
        json["fundamental"] = note_name(notes.peaks[peak.fundamental].midi, false);
        json["harmonic"] = peak.harmonic;
    } else {
        json["fundamental"] = nullptr;
        json["harmonic"] = nullptr;
    }
    return json;
}

nlohmann::json file_json(const std::string& path, double start, const Spectrum& spectrum,
                         const NotesOptions& options, const Notes& notes) {
    nlohmann::json json = {{"file", path},
                           {"reader", "sndfile"},
                           {"start", start},
                           {"rate", spectrum.rate_hz},
                           {"level", options.level},
                           {"a4", options.a4_hz},
                           {"maxamp", spectrum.maxamp},
                           {"error", nullptr}};
    // Set to an array first, since a key that never gets a push_back would otherwise be missing
    // instead of [].
    json["peaks"] = nlohmann::json::array();
    for (const Peak& peak : notes.peaks) json["peaks"].push_back(peak_json(notes, peak));
    json["pitch_classes"] = nlohmann::json::array();
    for (int pc : notes.pitch_classes) json["pitch_classes"].push_back(pitch_class_name(pc, false));
    std::string chord = chord_name(notes.chord, false);
    // chord_name gives an empty string for ChordQuality::None, which becomes null here.
    json["chord"] = chord.empty() ? nlohmann::json(nullptr) : nlohmann::json(chord);
    return json;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::string(argv[1]) != "--json" || std::string(argv[2]) != "--at") {
        std::cerr << "usage: notes_probe --json --at SECONDS FILE\n";
        return 2;
    }
    double start = std::atof(argv[3]);
    Block block;
    if (!read_block(argv[4], start, block)) return 2;
    // Left at its defaults; file_json echoes the level and a4 in use.
    NotesOptions options;
    Spectrum spectrum = compute_spectrum(block.samples, block.rate_hz);
    Notes notes = find_notes(spectrum, options);
    nlohmann::json document = nlohmann::json::array();
    document.push_back(file_json(argv[4], start, spectrum, options, notes));
    std::cout << document.dump() << "\n";
    return 0;
}
