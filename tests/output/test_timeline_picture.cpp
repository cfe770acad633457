// The timeline's picture against the one the test paints from the same frames.
#include "output/timeline_picture.h"

#include "core/plot_geometry.h"
#include "core/spectrel.h"
#include "graphics_test_support.h"
#include "platform/graphics/graphics.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(TimelinePicture, RowsRampMarksChordsAndSeconds) {
    int16_t driver = MEMORY_DRIVER, mode = 0;
    initgraph(&driver, &mode, "");
    ASSERT_EQ(graphresult(), grOk);
    // Two frames a second apart: a loud bin, then the same 40 dB down with a note marked.
    TimelineResult result;
    result.start = 0;
    result.duration = 1;
    PictureRow loud, soft;
    loud.time = 0;
    loud.column_amp.assign(640, 0.0f);
    loud.column_amp[300] = 1.0f;
    soft.time = 1;
    soft.column_amp.assign(640, 0.0f);
    soft.column_amp[300] = 0.01f;
    soft.note_columns = {200};
    result.rows = {loud, soft};
    ChordSegment none, c_major;
    none.end = 0.5;
    c_major.start = 0.5;
    c_major.end = 1;
    c_major.chord = {ChordQuality::Major, 0};
    c_major.bass = 4;
    result.chords = {none, c_major};

    std::vector<uint8_t> drawn = draw_timeline_picture(result, SCREEN_HEIGHT, false);

    // spectrel's own axis, ticks and labels stand at the top.
    start_picture();
    plot(0, 1, 0, 1, 1);
    Picture spectrel = current_picture(), expected = blank_picture();
    int axis = axis_row(SCREEN_HEIGHT - 1);
    std::copy(spectrel.begin() + axis * SCREEN_WIDTH,
              spectrel.begin() + (axis + AXIS_STRIP_ROWS) * SCREEN_WIDTH, expected.begin());
    const int rows = SCREEN_HEIGHT - AXIS_STRIP_ROWS;
    for (int r = 0; r < rows; ++r) {
        bool second = (r + 0.5) / rows > 0.5;                       // the nearer frame
        paint(expected, 300, AXIS_STRIP_ROWS + r, second ? 5 : 15); // 40 dB down: magenta
        if (second) paint(expected, 200, AXIS_STRIP_ROWS + r, 14);
    }
    paint_text(expected, 2, AXIS_STRIP_ROWS + rows / 2, "C/E", 10);
    for (int tenth = 0; tenth < 10; ++tenth) {
        char label[8];
        std::snprintf(label, sizeof label, "0.%d", tenth);
        paint_text(expected, 640 - 2 - 24, AXIS_STRIP_ROWS + tenth * rows / 10, label, 7);
    }
    EXPECT_TRUE(same_picture(expected, Picture(drawn.begin(), drawn.end())));
    closegraph();
}

TEST(TimelinePicture, TheRampRunsFromBlackToWhite) {
    EXPECT_EQ(ramp_colour(-100), 0);
    EXPECT_EQ(ramp_colour(-59.9), 8);
    EXPECT_EQ(ramp_colour(-40), 5);
    EXPECT_EQ(ramp_colour(0), 15);
}

} // namespace
