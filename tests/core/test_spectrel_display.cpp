// The picture plot draws on a 640 x 480 screen, and ginit's failure path. plot keeps its
// drawing state for the whole process, so every picture is drawn in a forked child.
#include "core/plot_geometry.h"
#include "core/spectrel.h"

#include "graphics_test_support.h"
#include "platform/graphics/graphics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <poll.h>
#include <set>
#include <string>

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
// The float nearest 0.8 is 0.800000011920929, so with maxamp 100 the threshold lies at
// 80.0000011920929 and an amplitude of exactly 80 stays unmarked.
constexpr float DEFAULT_LEVEL = 0.8f;
constexpr int AXIS_ROW = 439;
// Rows 445 to 448. The mark starts right under the short ticks, which end at row 444, so a marked
// column leaves a short tick intact.
constexpr int MARK_TOP = AXIS_ROW + 6, MARK_BOTTOM = AXIS_ROW + 9;
constexpr uint8_t GREEN = 2, CYAN = 3, YELLOW = 14, WHITE = 15;

// The rows fit 439 less the truncated tenths of the full bar height 395.1: ten tenths give 439 -
// 395 = 44, nine give 355.59 and so 439 - 355 = 84, one gives 39.51 and so 439 - 39 = 400. They
// stand as literals so that the expected picture does not lean on the arithmetic it checks.
const int GRID_ROWS[10] = {44, 84, 123, 163, 202, 242, 281, 321, 360, 400};

// The tick columns of octaves -1 to 9, C to B.
const int TICK_COLUMNS[11][12] = {
    {32, 36, 40, 45, 49, 54, 58, 63, 67, 72, 76, 80},
    {85, 89, 94, 98, 103, 107, 111, 116, 120, 125, 129, 134},
    {138, 143, 147, 151, 156, 160, 165, 169, 174, 178, 182, 187},
    {191, 196, 200, 205, 209, 214, 218, 222, 227, 231, 236, 240},
    {245, 249, 253, 258, 262, 267, 271, 276, 280, 285, 289, 293},
    {298, 302, 307, 311, 316, 320, 324, 329, 333, 338, 342, 347},
    {351, 356, 360, 364, 369, 373, 378, 382, 387, 391, 395, 400},
    {404, 409, 413, 418, 422, 427, 431, 435, 440, 444, 449, 453},
    {458, 462, 466, 471, 475, 480, 484, 489, 493, 498, 502, 506},
    {511, 515, 520, 524, 529, 533, 537, 542, 546, 551, 555, 560},
    {564, 569, 573, 577, 582, 586, 591, 595, 600, 604, 608, 613},
};

// Both ends are included: top equal to bottom paints one pixel, which is how a bar of height 0
// becomes a point on the axis.
void paint_column(Picture& picture, int x, int top, int bottom, uint8_t color) {
    for (int y = top; y <= bottom; ++y) paint(picture, x, y, color);
}

// The scale as it should be: the axes, the grid over the left axis, and for each octave its
// label 7 columns left of the C tick, 15 rows under the axis, a long tick and short ticks.
Picture expected_scale() {
    Picture picture = blank_picture();
    paint_column(picture, 0, 0, SCREEN_HEIGHT - 1, GREEN);
    for (int x = 0; x < SCREEN_WIDTH; ++x) paint(picture, x, AXIS_ROW, GREEN);
    // Must follow the left axis, because the later paint wins: column 0 turns cyan on row 44 but
    // stays green on rows 43 and 45.
    for (int row : GRID_ROWS)
        for (int x = 0; x < SCREEN_WIDTH; ++x) paint(picture, x, row, CYAN);
    for (int octave = -1; octave <= 9; ++octave) {
        // Octave -1 has index 0, hence the + 1. Octave 4 reads index 5, whose C at column 298 puts
        // the label "4C" at column 291.
        const int* columns = TICK_COLUMNS[octave + 1];
        paint_text(picture, columns[0] - 7, AXIS_ROW + 15, (std::to_string(octave) + "C").c_str(),
                   GREEN);
        // The long tick covers rows 439 to 449, which leaves rows 450 to 453 empty above the
        // labels.
        paint_column(picture, columns[0], AXIS_ROW, AXIS_ROW + 10, GREEN);
        for (int semitone = 1; semitone < 12; ++semitone)
            paint_column(picture, columns[semitone], AXIS_ROW, AXIS_ROW + 5, GREEN);
    }
    return picture;
}

// Built once, on the first call, and then shared by reference. with_bin takes its picture by
// value, so adding a bin changes a copy and not this one.
const Picture& scale() {
    static const Picture picture = expected_scale();
    return picture;
}

// Stands for a bin that falls off the screen. with_bin then returns the picture as it came, so the
// rows given with it do not matter.
constexpr int NO_COLUMN = -1;

// A bin's line from row top to row bottom of its column, and its mark when it has one.
Picture with_bin(Picture picture, int column, int top, int bottom, bool marked) {
    if (column == NO_COLUMN) return picture;
    paint_column(picture, column, top, bottom, WHITE);
    if (marked) paint_column(picture, column, MARK_TOP, MARK_BOTTOM, YELLOW);
    return picture;
}

// The scale of maxamp 100 from bin 0, then one bin.
Picture scale_and_bin(float amp, float f, float level, float smp_f) {
    // Both calls must run in the same child, since the second relies on the state left by the
    // first: that one draws the scale and fixes ky at 3.951, and its bin 0 adds no bar.
    return picture_in_child([=] {
        plot(0, 100, 0, DEFAULT_LEVEL, smp_f);
        plot(amp, 100, f, level, smp_f);
    });
}

TEST(Scale, IsDrawnToThePixel) {
    EXPECT_TRUE(same_picture(scale(), picture_in_child([] { plot(0, 100, 0, DEFAULT_LEVEL, 1); })));
}

// The spot values, read from the picture, so a failure names the row or column.
TEST(Scale, GridRowsAxisAndLabelCells) {
    Picture picture = picture_in_child([] { plot(0, 100, 0, DEFAULT_LEVEL, 1); });
    // Stops the test before at() would index into an empty picture.
    ASSERT_FALSE(picture.empty());
    auto at = [&](int x, int y) { return picture[y * SCREEN_WIDTH + x]; };
    std::vector<int> cyan_rows;
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        if (at(320, y) == CYAN) cyan_rows.push_back(y);
    EXPECT_EQ(cyan_rows, std::vector<int>(std::begin(GRID_ROWS), std::end(GRID_ROWS)));
    for (int y : {0, 43, 45, 439, 479}) EXPECT_EQ(at(0, y), GREEN) << "left axis, row " << y;
    for (int x : {0, 1, 320, 639}) EXPECT_EQ(at(x, AXIS_ROW), GREEN) << "axis, column " << x;

    // The green of the label rows lies in the cells of "4C" at (291, 454) and "-1C" at (25, 454).
    const struct { int left, right; } labels[] = {{291, 306}, {25, 48}};
    for (const auto& label : labels) {
        // These starting values make a missing label fail: with no green found, last - first is
        // -641 and the width check below rejects it.
        int first = SCREEN_WIDTH, last = -1;
        for (int y = 454; y <= 461; ++y)
            for (int x = label.left - 5; x <= label.right + 5; ++x)
                if (at(x, y) == GREEN) first = std::min(first, x), last = std::max(last, x);
        EXPECT_GE(first, label.left);
        EXPECT_LE(last, label.right);
        EXPECT_GT(last - first, label.right - label.left - 8) << "the label fills its cells";
    }
    // Rows 453 and 462 border the eight label rows, 454 to 461. Column 0 is the exception because
    // the left axis runs the full height of the screen.
    for (int x = 0; x < SCREEN_WIDTH; ++x) {
        EXPECT_EQ(at(x, 453), x == 0 ? GREEN : 0) << "nothing between ticks and labels, " << x;
        EXPECT_EQ(at(x, 462), x == 0 ? GREEN : 0) << "nothing under the labels, " << x;
    }
}

TEST(Scale, TheFirstCallDrawsItWhateverItsArguments) {
    // Bin 0 leaves the bare scale even at amplitude 500, far over the threshold. With f at 256 the
    // same first call draws both scale and bar. For maxamp 1e-45 the quotient 395.1 / maxamp
    // exceeds the largest float, and the bar is expected to reach row 0.
    const struct {
        const char* name;
        float amp, maxamp, f, level, smp_f;
        Picture expected;
    } cases[] = {
        {"bin 0 above the threshold", 500, 100, 0, DEFAULT_LEVEL, 1, scale()},
        {"maxamp 0", 0, 0, 0, DEFAULT_LEVEL, 4, scale()},
        {"every argument NaN but f", NaN, NaN, 0, NaN, NaN, scale()},
        {"a bin first, level -1", 100, 100, 256, -1, 1, with_bin(scale(), 426, 44, AXIS_ROW, true)},
        {"ky beyond the float range", 1, 1e-45f, 256, DEFAULT_LEVEL, 1,
         with_bin(scale(), 426, 0, AXIS_ROW, true)},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(same_picture(
            c.expected, picture_in_child([&] { plot(c.amp, c.maxamp, c.f, c.level, c.smp_f); })))
            << c.name;
}

TEST(Scale, LaterCallsChangeNeitherTheScaleNorKy) {
    // The second call shows which value is kept and which is not: its height comes from the first
    // maxamp, 3.951 * 50 = 197.55, so top row 439 - 197 = 242, while its mark follows its own
    // maxamp, as 50 is above 1 * 0.8 but not above 80.
    Picture picture = picture_in_child([] {
        plot(100, 100, 256, DEFAULT_LEVEL, 1);
        plot(50, 1, 16, DEFAULT_LEVEL, 1); // ky stays 3.951: height 197, not full
        plot(0, 7, 0, DEFAULT_LEVEL, 1);
    });
    Picture expected = with_bin(scale(), 426, 44, AXIS_ROW, true);
    EXPECT_TRUE(same_picture(with_bin(expected, 213, 242, AXIS_ROW, true), picture));
}

TEST(Bins, ColumnsForEachSamplingRateFactor) {
    // The columns fit 53.25 for each doubling of bin / smp_f, truncated: bin 256 is 2 to the 8th,
    // so 8 * 53.25 = 426, and with smp_f 4 bin 4095 comes just under 10 * 53.25 = 532.5, so 532. A
    // bin below smp_f has a negative logarithm and falls left of the screen.
    const struct {
        float smp_f, bin;
        int column;
    } cases[] = {
        {1, 1, 0},         {1, 2, 53},        {1, 3, 84},     {1, 4, 106},
        {1, 16, 213},      {1, 256, 426},     {1, 2048, 585}, {1, 4095, 638},
        {2, 1, NO_COLUMN}, {2, 2, 0},         {2, 4095, 585}, {4, 1, NO_COLUMN},
        {4, 2, NO_COLUMN}, {4, 3, NO_COLUMN}, {4, 4, 0},      {4, 4095, 532},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(same_picture(with_bin(scale(), c.column, 44, AXIS_ROW, true),
                                 scale_and_bin(100, c.bin, DEFAULT_LEVEL, c.smp_f)))
            << "bin " << c.bin << " with smp_f " << c.smp_f;
}

TEST(Bins, AFullSpectrumStandsOn382Columns) {
    // Low bins leave gaps, as bins 1 and 2 stand at columns 0 and 53, while from about bin 77 on
    // neighbours lie less than a column apart and begin to share one. That is why the columns are
    // far fewer than the bins.
    Picture picture = picture_in_child([] {
        for (int16_t i = 0; i < BIN_COUNT; ++i) plot(1, 1, i, DEFAULT_LEVEL, 1);
    });
    ASSERT_FALSE(picture.empty());
    std::set<int> columns;
    // The axis row is enough to find the bars, because each one reaches down to it and paints
    // white over the green.
    for (int x = 0; x < SCREEN_WIDTH; ++x)
        if (picture[AXIS_ROW * SCREEN_WIDTH + x] == WHITE) columns.insert(x);
    EXPECT_EQ(columns.size(), 382u);
    EXPECT_EQ(*columns.begin(), 0);
    EXPECT_EQ(*columns.rbegin(), 638);
}

TEST(Bars, HeightsAndMarks) {
    // A top row is 439 less the truncated height: amp 50 gives 197.55, so 439 - 197 = 242, and amp
    // 80.5 gives 318.06, so 121. The mark needs amp strictly above maxamp * level and does not
    // depend on the height: 1e-30 at level 0 is marked though its bar is a single point, and 100
    // at level 1 is not.
    const struct {
        float maxamp, amp, level;
        int top;
        bool marked;
    } cases[] = {
        {100, 100, DEFAULT_LEVEL, 44, true}, // the top grid line
        {100, 50, DEFAULT_LEVEL, 242, false},
        {100, 0.2f, DEFAULT_LEVEL, AXIS_ROW, false}, // height 0: the point on the axis
        {100, 80, DEFAULT_LEVEL, 123, false},        // 80 is not above 80.0000011920929
        {100, 80.5f, DEFAULT_LEVEL, 121, true},
        {100, 0, 0, AXIS_ROW, false},
        {100, 1e-30f, 0, AXIS_ROW, true},
        {100, 0, -0.5f, AXIS_ROW, true},
        {100, 100, 1, 44, false},
        {100, 100, 1.5f, 44, false},
        {0, 0, DEFAULT_LEVEL, AXIS_ROW, false}, // silence: no division by zero
        {0, 0, -0.5f, AXIS_ROW, false},
    };
    for (const auto& c : cases) {
        Picture picture = picture_in_child([&] {
            plot(0, c.maxamp, 0, c.level, 1);
            plot(c.amp, c.maxamp, 256, c.level, 1);
        });
        EXPECT_TRUE(same_picture(with_bin(scale(), 426, c.top, AXIS_ROW, c.marked), picture))
            << "maxamp " << c.maxamp << ", amp " << c.amp << ", level " << c.level;
    }
}

float float_of_bits(uint32_t bits) {
    float value;
    // Copying the bytes gives the float with exactly these bits, where a pointer cast would break
    // the aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// An amplitude at which a bar of height ky * amp, formed exactly and truncated, is one row
// taller or shorter than with the other way of forming it: found just around an amplitude
// where ky * amp reaches a whole number of rows.
float amplitude_telling_apart(float ky, bool (*apart)(float ky, float amp)) {
    // Starts one float below rows / ky and tries four neighbouring floats, since a tiny change in
    // the product alters the truncated height only next to a whole number. Rows stay below 439, so
    // the bar still fits above the axis and no clipping hides the difference.
    for (int rows = 300; rows < AXIS_ROW; ++rows) {
        float amp = std::nextafter(rows / ky, 0.0f);
        for (int step = 0; step < 4; ++step, amp = std::nextafter(amp, INF))
            if (apart(ky, amp)) return amp;
    }
    // NaN reports that no amplitude was found.
    return NaN;
}

int height(float ky, float amp) {
    // The product of two floats needs at most 48 significant bits, so long double holds it exactly
    // and the cast alone drops the fraction, toward zero.
    return static_cast<int>(static_cast<long double>(ky) * amp);
}

TEST(Bars, KyIsTheFloatOf3951HundredthsAndHeightsAreExactProducts) {
    const float ky = float_of_bits(0x407CDD2F); // 395.1 / 100 rounded to float
    // One amplitude for each wrong way of forming the height: ky one float too low, ky one float
    // too high, and a product rounded to float before truncation. The lambdas capture nothing,
    // which lets them convert to the function pointer.
    const float amps[] = {
        amplitude_telling_apart(
            ky,
            [](float k, float a) { return height(k, a) != height(std::nextafter(k, 0.0f), a); }),
        amplitude_telling_apart(
            ky, [](float k, float a) { return height(k, a) != height(std::nextafter(k, INF), a); }),
        amplitude_telling_apart(ky,
                                [](float k, float a) {
                                    // Rounding can lift a product over a whole number: floats near
                                    // 300 are about 0.00003 apart, so 299.99999 becomes 300 and
                                    // the bar one row taller than the exact 299.
                                    float rounded = static_cast<long double>(k) * a;
                                    return height(k, a) != static_cast<int>(rounded);
                                }),
    };
    for (float amp : amps) {
        ASSERT_FALSE(std::isnan(amp)) << "no amplitude tells the ways apart";
        bool marked = amp > static_cast<long double>(100.0f) * DEFAULT_LEVEL;
        EXPECT_TRUE(
            same_picture(with_bin(scale(), 426, AXIS_ROW - height(ky, amp), AXIS_ROW, marked),
                         scale_and_bin(amp, 256, DEFAULT_LEVEL, 1)))
            << "amp " << amp;
    }
}

// Arguments no real spectrum gives still draw a defined picture: conversions saturate and
// NaN becomes 0.
TEST(Bars, ArbitraryArgumentsGiveADefinedPicture) {
    // Amplitude -1 gives -3.951, truncated toward zero to -3, so the bar hangs from the axis down
    // to row 442; infinite amplitudes stop at the screen edge, row 0 or 479. A NaN or negative bin
    // or factor lands on column 0, while a zero factor, like an infinite bin, goes off the screen.
    // A NaN level marks nothing, because comparisons with NaN are false.
    const struct {
        const char* name;
        float amp, f, level, smp_f;
        int column, top, bottom;
        bool marked;
    } cases[] = {
        {"infinite amplitude", INF, 256, DEFAULT_LEVEL, 1, 426, 0, AXIS_ROW, true},
        {"NaN amplitude", NaN, 256, DEFAULT_LEVEL, 1, 426, AXIS_ROW, AXIS_ROW, false},
        {"amplitude -1", -1, 256, DEFAULT_LEVEL, 1, 426, AXIS_ROW, AXIS_ROW + 3, false},
        {"amplitude -infinity", -INF, 256, DEFAULT_LEVEL, 1, 426, AXIS_ROW, 479, false},
        {"NaN bin", 100, NaN, DEFAULT_LEVEL, 1, 0, 44, AXIS_ROW, true},
        {"negative bin", 100, -256, DEFAULT_LEVEL, 1, 0, 44, AXIS_ROW, true},
        {"infinite bin", 100, INF, DEFAULT_LEVEL, 1, NO_COLUMN, 0, 0, false},
        {"tiny bin", 100, 1e-30f, DEFAULT_LEVEL, 1, NO_COLUMN, 0, 0, false},
        {"huge bin", 100, 1e30f, DEFAULT_LEVEL, 1, NO_COLUMN, 0, 0, false},
        {"smp_f 0", 100, 256, DEFAULT_LEVEL, 0, NO_COLUMN, 0, 0, false},
        {"smp_f NaN", 100, 256, DEFAULT_LEVEL, NaN, 0, 44, AXIS_ROW, true},
        {"smp_f -1", 100, 256, DEFAULT_LEVEL, -1, 0, 44, AXIS_ROW, true},
        {"level NaN", 100, 256, NaN, 1, 426, 44, AXIS_ROW, false},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(same_picture(with_bin(scale(), c.column, c.top, c.bottom, c.marked),
                                 scale_and_bin(c.amp, c.f, c.level, c.smp_f)))
            << c.name;
}

// bin_column and bar_top tell where plot draws: its own arithmetic, checked against its picture
// for columns at each factor, bars of every height and the amplitudes whose rounding decides a
// row.
TEST(Bars, BinColumnAndBarTopAreWherePlotDraws) {
    const float ky = float_of_bits(0x407CDD2F);
    const struct {
        float amp, f, smp_f;
    } cases[] = {
        {100, 256, 1},
        {50, 2048, 2},
        {0, 4095, 4},
        {80.5f, 3, 1},
        {1e-30f, 16, 4},
        {INF, 100, 1},
        {amplitude_telling_apart(
             ky,
             [](float k, float a) { return height(k, a) != height(std::nextafter(k, 0.0f), a); }),
         300, 1},
        {amplitude_telling_apart(ky,
                                 [](float k, float a) {
                                     float rounded = static_cast<long double>(k) * a;
                                     return height(k, a) != static_cast<int>(rounded);
                                 }),
         700, 2},
    };
    for (const auto& c : cases) {
        // The threshold is formed in long double as well, so it stays at 80.0000011920929 and is
        // not rounded to the float 80.
        bool marked = c.amp > static_cast<long double>(100.0f) * DEFAULT_LEVEL;
        Picture expected =
            with_bin(scale(), bin_column(c.f, c.smp_f), bar_top(c.amp, 100), AXIS_ROW, marked);
        EXPECT_TRUE(same_picture(expected, scale_and_bin(c.amp, c.f, DEFAULT_LEVEL, c.smp_f)))
            << "amp " << c.amp << ", bin " << c.f << ", smp_f " << c.smp_f;
    }
    EXPECT_EQ(bar_top(100, 0), AXIS_ROW) << "silence: every bar the point on the axis";
}

// Reads what the child writes until text is seen or 10 seconds pass.
std::string read_until(int fd, const std::string& text) {
    std::string got;
    char buffer[256];
    pollfd readable = {fd, POLLIN, 0};
    // The text is sought in all that has arrived, so it is found even when split between two
    // reads. The timeout applies to each wait for more output.
    while (got.find(text) == std::string::npos && poll(&readable, 1, 10000) > 0) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // When the last writer has closed the pipe, poll reports it as ready and read returns 0,
        // which ends the loop without waiting out the timeout.
        if (n <= 0) break;
        got.append(buffer, n);
    }
    return got;
}

TEST(Ginit, WithoutADisplayPrintsTheFailureWaitsForAKeyAndExitsWith1) {
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    pid_t child = fork();
    if (child == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        close(to_child[1]);
        close(from_child[0]);
        leave_every_display();
        ginit();
        // Reached if ginit returns; status 0 then fails the check for 1. _exit leaves without
        // running the exit handlers inherited from the test process.
        _exit(0);
    }
    // The parent must drop its copy of the write end of from_child, or the pipe would stay open
    // after the child exits and the last read would wait for its timeout.
    close(to_child[0]);
    close(from_child[1]);

    const std::string prompt = "Press any key to halt:";
    std::string shown = read_until(from_child[0], prompt);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running and its pid if it has
    // already ended.
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the child waits for the key";
    ASSERT_EQ(write(to_child[1], "k", 1), 1);
    // This text is not expected to come, so the call collects whatever follows the key until the
    // child's exit closes the pipe.
    shown += read_until(from_child[0], "never");
    waitpid(child, &status, 0);
    close(to_child[1]);
    close(from_child[0]);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    const std::string first = "Graphics error: No display: window: ";
    EXPECT_EQ(shown.compare(0, first.size(), first), 0) << shown;
    EXPECT_NE(shown.find("; terminal: "), std::string::npos) << shown;
    // Guards the subtraction below: on shorter output the unsigned position would wrap around and
    // substr would throw.
    ASSERT_GE(shown.size(), prompt.size() + 1);
    EXPECT_EQ(shown.substr(shown.size() - prompt.size() - 1), "\n" + prompt)
        << "one line, then the prompt without a line end, and nothing after the key: " << shown;
    // Together with the line end found just before the prompt, a count of one shows that the whole
    // failure message stands on a single line.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
}

} // namespace
