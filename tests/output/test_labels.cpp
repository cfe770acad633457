// The note labels over a drawn spectrum: centred two rows above their bars, kept on screen,
// raised clear of each other and left out when no room is left above, harmonics unlabelled.
#include "output/labels.h"

#include "graphics_test_support.h"
#include "platform/graphics/graphics.h"

#include <gtest/gtest.h>

namespace {

constexpr uint8_t YELLOW = 14;

struct Bar {
    int bin;
    float amp;
    int midi, harmonic;
};

struct Label {
    const char* text;
    int x, y;
};

// At 44100 Hz a bin stands on the column of its own number: bin 256 on 426 (A4's tick), 16 on
// 213, 4 on 106, 1 on 0, and bins 4070..4095 on the last column but one, 638. With maxamp 100
// a bar of 100 reaches row 44, one of 50 row 242, one of 5 row 420.
Spectrum spectrum_of(const std::vector<Bar>& bars) {
    Spectrum spectrum;
    spectrum.rate_hz = 44100;
    spectrum.amp.assign(BIN_COUNT, 0.0f);
    spectrum.maxamp = 100;
    for (const Bar& bar : bars) spectrum.amp[bar.bin] = bar.amp;
    return spectrum;
}

Notes notes_of(const std::vector<Bar>& bars) {
    Notes notes;
    for (const Bar& bar : bars) {
        Peak peak;
        peak.bin = bar.bin;
        peak.amplitude = bar.amp;
        peak.midi = bar.midi;
        peak.harmonic = bar.harmonic;
        peak.fundamental = bar.harmonic ? 0 : -1;
        peak.below_level = bar.amp < 10;
        peak.sounding = bar.harmonic == 0;
        notes.peaks.push_back(peak);
    }
    return notes;
}

TEST(NoteLabels, PlacedAboveTheirBarsClearOfEachOtherAndOnScreen) {
    const struct {
        const char* name;
        std::vector<Bar> bars;
        bool flats;
        std::vector<Label> labels;
    } cases[] = {
        {"centred two rows above the bar, a weak fundamental too",
         {{4, 5, 28, 0}, {16, 50, 49, 0}, {256, 100, 69, 0}},
         false,
         {{"E1", 98, 410}, {"C#3", 201, 232}, {"A4", 418, 34}}},
        {"in flats", {{16, 50, 49, 0}}, true, {{"Db3", 201, 232}}},
        {"harmonics unlabelled", {{16, 100, 49, 0}, {256, 50, 69, 2}}, false, {{"C#3", 201, 34}}},
        {"kept on screen at both edges",
         {{1, 100, 0, 0}, {4095, 100, 119, 0}},
         false,
         {{"C-1", 0, 34}, {"B8", 624, 34}}},
        {"raised above a label it would cover, the lower one where it was",
         {{4075, 50, 108, 0}, {4080, 50, 110, 0}, {4085, 100, 112, 0}},
         false,
         {{"C8", 624, 232}, {"D8", 624, 223}, {"E8", 624, 34}}},
        {"left out when no room is left above",
         {{4070, 100, 108, 0},
          {4075, 100, 109, 0},
          {4080, 100, 110, 0},
          {4085, 100, 111, 0},
          {4090, 100, 112, 0},
          {4095, 100, 113, 0}},
         false,
         {{"C8", 624, 34}, {"C#8", 616, 25}, {"D8", 624, 16}, {"D#8", 616, 7}}},
    };
    int16_t driver = MEMORY_DRIVER, mode = 0;
    initgraph(&driver, &mode, "");
    ASSERT_EQ(graphresult(), grOk);
    for (const auto& c : cases) {
        Spectrum spectrum = spectrum_of(c.bars);
        draw_spectrum(spectrum, 0.1f);
        Picture expected = current_picture();
        for (const Label& label : c.labels)
            paint_text(expected, label.x, label.y, label.text, YELLOW);
        draw_note_labels(spectrum, notes_of(c.bars), c.flats);
        EXPECT_TRUE(same_picture(expected, current_picture())) << c.name;
    }
}

} // namespace
