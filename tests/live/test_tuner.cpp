// The tuner on the memory screen: which note it names, where its needle stands, its colours.
#include "live/tuner.h"

#include "platform/graphics/graphics.h"
#include "platform/pixels/font.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// A sounding note's fundamental.
Peak fundamental(int midi, double cents, float amplitude) {
    Peak peak;
    peak.midi = midi, peak.cents = cents, peak.amplitude = amplitude;
    peak.sounding = true;
    return peak;
}

class Tuner : public ::testing::Test {
  protected:
    void SetUp() override {
        int16_t driver = MEMORY_DRIVER, mode = 0;
        initgraph(&driver, &mode, "");
        ASSERT_EQ(graphresult(), grOk);
    }
    void TearDown() override { closegraph(); }

    // The colours in the rectangle [left, right] x [top, bottom].
    static std::set<int> colors(int left, int top, int right, int bottom) {
        std::set<int> found;
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x)
                found.insert(getpixel(static_cast<int16_t>(x), static_cast<int16_t>(y)));
        return found;
    }
};

TEST(StrongestNote, TheLoudestSoundingNoteNotAHarmonicOrARumble) {
    Notes notes;
    Peak harmonic = fundamental(72, 1, 9);
    harmonic.harmonic = 2, harmonic.fundamental = 0, harmonic.sounding = false;
    Peak rumble = fundamental(-3, 0, 20);
    rumble.sounding = false;
    notes.peaks = {rumble, fundamental(60, 3, 4), fundamental(64, -8, 5), harmonic};
    ASSERT_NE(strongest_note(notes), nullptr);
    EXPECT_EQ(strongest_note(notes)->midi, 64);
    EXPECT_EQ(strongest_note(Notes()), nullptr);
}

TEST(CentsText, WholeCentsWithTheirSign) {
    const std::pair<double, const char*> cases[] = {{12.4, "+12"}, {-3.5, "-4"}, {-0.4, "+0"},
                                                    {0, "+0"},     {50, "+50"},  {-49.6, "-50"}};
    for (const auto& [cents, text] : cases) EXPECT_EQ(cents_text(cents), text) << cents;
}

TEST_F(Tuner, TheNeedleStandsAtItsCentsInItsColour) {
    // 4 pixels a cent about the scale's middle; green within 5 cents, yellow within 15.
    const struct {
        double cents;
        int column, color;
    } cases[] = {{0, 408, 10},     {5, 428, 10},  {-5.1, 388, 14}, {15, 468, 14},
                 {-15.2, 347, 12}, {50, 608, 12}, {-49.9, 208, 12}};
    for (const auto& c : cases) {
        cleardevice();
        EXPECT_EQ(needle_column(c.cents), c.column) << c.cents;
        Notes notes;
        notes.peaks = {fundamental(69, c.cents, 1)};
        draw_tuner(notes, false);
        // Five pixels wide, from the band's top to its needle's end.
        EXPECT_EQ(colors(c.column - 2, 20, c.column + 2, 32), std::set<int>{c.color}) << c.cents;
        EXPECT_NE(getpixel(static_cast<int16_t>(c.column + 3), 21), c.color) << c.cents;
        // The cents in the needle's colour, twice the status line's size, after the name.
        EXPECT_TRUE(colors(112, 20, 159, 35).count(c.color)) << c.cents;
    }
}

TEST_F(Tuner, TheNameLargeAndNothingButTheScaleWithoutANote) {
    Notes notes;
    notes.peaks = {fundamental(61, 0, 1)};
    draw_tuner(notes, true);
    // "Db4" at three times the font's size: each glyph pixel a 3 x 3 square.
    const char* name = "Db4";
    for (int i = 0; i < 3; ++i) {
        const uint8_t* rows = font_glyph(static_cast<unsigned char>(name[i]));
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                bool set = rows[y / 3] & (0x80 >> (x / 3));
                ASSERT_EQ(
                    getpixel(static_cast<int16_t>(8 + 24 * i + x), static_cast<int16_t>(20 + y)),
                    set ? 15 : 0)
                    << name[i] << " at " << x << "," << y;
            }
    }
    cleardevice();
    draw_tuner(Notes(), false);
    std::set<int> band = colors(0, 12, 639, 43);
    EXPECT_EQ(band, (std::set<int>{0, 7, 8, 15})) << "the scale alone, no needle, no name";
    EXPECT_EQ(colors(8, 20, 175, 43), (std::set<int>{0})) << "no name, no cents";
}

} // namespace
