/*
 * Checks drawing on the memory screen by reading the result back, either pixel by pixel with
 * getpixel or as a whole Picture compared with one built separately. Each Screen test starts from
 * an open, blank screen and ends with closegraph; tests that close or reopen the screen midway
 * rely on both calls working in any state. Line tests collect the lit pixels as a set and compare
 * it with a shifted line, a predicate or the ideal line. Text tests paint the same string with
 * paint_text into a Picture and expect outtextxy to match it. The display detection test runs in a
 * forked child, because it gives up the displays of its process.
 */
#include "platform/graphics/graphics.h"

#include "graphics_test_support.h"
#include "platform/pixels/font.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace {

using Pixels = std::set<std::pair<int, int>>; // (x, y)

// Collects the pixels whose colour is not 0, so anything drawn in colour 0 is missed. The screen
// must be open: outside graphics mode getpixel gives -1, which would count as lit everywhere.
Pixels lit_pixels() {
    Pixels lit;
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            if (getpixel(x, y) != 0) lit.insert({x, y});
    return lit;
}

// Lists pixels for a failure message in the set's order, by x and then y.
std::string describe(const Pixels& pixels) {
    std::string text;
    int shown = 0;
    for (const auto& [x, y] : pixels) {
        // The counter is raised before the test, so 24 pixels are printed in full and the 25th
        // becomes the dots.
        if (++shown > 24) return text + " ...";
        text += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
    }
    return text.empty() ? " none" : text;
}

// Every test draws on a fresh memory screen.
class Screen : public ::testing::Test {
  protected:
    void SetUp() override { open_memory_screen(); }
    void TearDown() override { closegraph(); }

    // A failed ASSERT leaves only this function, but gtest skips the test body when that happens
    // inside SetUp. The locals start afresh on each call because initgraph writes through both
    // pointers: mode goes in as -1 and must come back as 0.
    static void open_memory_screen() {
        int16_t driver = MEMORY_DRIVER, mode = -1;
        initgraph(&driver, &mode, "");
        ASSERT_EQ(graphresult(), grOk);
        ASSERT_EQ(mode, 0);
    }

    // Draws in the current colour, which must not be 0 or the returned set is empty. Clearing
    // first keeps the pixels of an earlier line out of the result.
    Pixels drawn_line(long x1, long y1, long x2, long y2) {
        cleardevice();
        line(x1, y1, x2, y2);
        return lit_pixels();
    }
};

TEST_F(Screen, StartsBlankInColourZeroAndDrawsInColour15) {
    EXPECT_TRUE(graphics_active());
    EXPECT_TRUE(same_picture(blank_picture(), current_picture()));
    EXPECT_EQ(getmaxx(), 639);
    EXPECT_EQ(getmaxy(), 479);
    line(3, 4, 3, 4);
    EXPECT_EQ(getpixel(3, 4), 15);
}

// Follows one screen through closing, a failed initgraph, reopening and initgraph while already
// open. The order matters, since each step checks what the one before left behind.
TEST_F(Screen, ResultCodesAndStates) {
    // SetUp has already read the result once, so this is a second reading.
    EXPECT_EQ(graphresult(), grOk) << "reading the result resets it";

    setcolor(4);
    line(0, 0, 639, 479);
    closegraph();
    EXPECT_FALSE(graphics_active());
    EXPECT_TRUE(same_picture(blank_picture(), current_picture())) << "closegraph clears";
    EXPECT_EQ(getpixel(0, 0), -1) << "no pixels outside graphics mode";
    line(0, 0, 639, 0);
    outtextxy(0, 0, "A");
    EXPECT_TRUE(same_picture(blank_picture(), current_picture())) << "no drawing outside";

    // A driver number that initgraph rejects. The first graphresult returns the error and clears
    // it, so the second gives grOk, and graphics mode stays off.
    int16_t driver = 7, mode = -1;
    initgraph(&driver, &mode, "");
    EXPECT_EQ(graphresult(), grInvalidDriver);
    EXPECT_EQ(graphresult(), grOk);
    EXPECT_FALSE(graphics_active());
    EXPECT_STRNE(grapherrormsg(grInvalidDriver), "");

    open_memory_screen();
    line(1, 1, 1, 1);
    EXPECT_EQ(getpixel(1, 1), 15) << "the colour is 15 again after a new initgraph";
    // The pixel at 1,1 is still lit here, so the blank picture below shows that a second initgraph
    // clears the screen without a closegraph in between.
    open_memory_screen();
    EXPECT_TRUE(graphics_active());
    EXPECT_TRUE(same_picture(blank_picture(), current_picture())) << "initgraph while open";
}

// A code without a text of its own is printed as an unsigned 16-bit number: -7 becomes 65536 - 7 =
// 65529, while 99 stays 99.
TEST_F(Screen, MessagesForCodes) {
    EXPECT_STREQ(grapherrormsg(grOk), "No error");
    EXPECT_STREQ(grapherrormsg(-7), "Graphics error (65529)");
    EXPECT_STREQ(grapherrormsg(99), "Graphics error (99)");
}

// The child reports through a pipe as "<code> off <message>", and the parent takes that text
// apart. It is a plain TEST, so no memory screen is open when the child calls initgraph.
TEST(Detect, WithoutAnyDisplayFailsAndNamesBothReasons) {
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    pid_t child = fork();
    if (child == 0) {
        leave_every_display();
        int16_t driver = DETECT, mode = -1;
        initgraph(&driver, &mode, "");
        // Reading the result resets it, so it is kept for both the number and the message.
        int16_t result = graphresult();
        std::string report = std::to_string(result) + (graphics_active() ? " active " : " off ") +
                             grapherrormsg(result);
        // _exit skips the exit handlers and stdio buffers inherited from the test runner, which
        // would otherwise run or be flushed twice. The exit code tells the parent whether the
        // whole report was written.
        _exit(write_all(channel[1], report.data(), report.size()) ? 0 : 1);
    }
    // The parent's copy of the write end must go first: read returns 0 only when no write end is
    // left open, so the loop below would otherwise never finish.
    close(channel[1]);
    std::string report;
    char buffer[256];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, got);
    close(channel[0]);
    int status = 0;
    // Waiting comes after reading to the end, so a child blocked on a full pipe could not lock up
    // both processes.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string prefix = std::to_string(grNotDetected) + " off No display: window: ";
    ASSERT_EQ(report.compare(0, prefix.size(), prefix), 0) << report;
    size_t terminal = report.find("; terminal: ");
    ASSERT_NE(terminal, std::string::npos) << report;
    // The terminal part must start beyond the prefix, so there is text between "window: " and the
    // semicolon.
    EXPECT_GT(terminal, prefix.size()) << "the window gives a reason: " << report;
    // "; terminal: " is 12 characters long, so a longer report has at least one character of
    // reason after it.
    EXPECT_GT(report.size(), terminal + 12) << "the terminal gives a reason: " << report;
}

// Bits 1, 2 and 4 of the index add blue, green and red at 0xAA, and bit 8 adds 0x55 to all three.
// Colour 6 breaks the pattern: its green is 0x55, not 0xAA.
TEST_F(Screen, PaletteIsTheStandardSixteenColours) {
    const Rgb standard[16] = {
        {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
        {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
        {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
        {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
    };
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(graphics_palette[i].r, standard[i].r) << "colour " << i;
        EXPECT_EQ(graphics_palette[i].g, standard[i].g) << "colour " << i;
        EXPECT_EQ(graphics_palette[i].b, standard[i].b) << "colour " << i;
    }
}

// The colour is the low four bits of the argument, so 18 gives 2 and -1 gives 15. The C++
// remainder -1 % 16 would be -1, which is why negative values are among the cases.
TEST_F(Screen, ColoursOutsideTheRangeWrapModulo16) {
    const struct {
        int16_t set, drawn;
    } cases[] = {{0, 0},   {9, 9},   {15, 15}, {16, 0},     {18, 2},
                 {31, 15}, {-1, 15}, {-16, 0}, {32767, 15}, {-32768, 0}};
    for (const auto& c : cases) {
        setcolor(c.set);
        line(10, 10, 10, 10);
        EXPECT_EQ(getpixel(10, 10), c.drawn) << "setcolor " << c.set;
    }
}

// The coordinates just past each edge and the extremes of int16_t give -1, while the two opposite
// corners are still on the screen and read as 0.
TEST_F(Screen, GetpixelOutsideTheScreenIsMinusOne) {
    const std::pair<int16_t, int16_t> outside[] = {{-1, 0},    {0, -1},     {640, 0},  {0, 480},
                                                   {640, 480}, {-32768, 0}, {0, 32767}};
    for (const auto& [x, y] : outside) EXPECT_EQ(getpixel(x, y), -1) << x << "," << y;
    EXPECT_EQ(getpixel(0, 0), 0);
    EXPECT_EQ(getpixel(639, 479), 0);
}

// A line crossing or missing the edges draws exactly the on-screen part of what the same
// line draws when it is moved wholly onto the screen.
TEST_F(Screen, ClippedLinesKeepThePixelsOfTheWholeLine) {
    // The visible counts are worked out apart from the drawing. For "across the right edge",
    // columns 500 to 639 make 140. For "shallow across the top edge", row 0 begins where the ideal
    // y reaches -0.5, at column 134, so 134 to 400 make 267. Cutting the ideal line at y = 0 would
    // start at column 172 and lose pixels.
    const struct {
        const char* name;
        int x1, y1, x2, y2;
        int shift_x, shift_y; // moves the line wholly onto the screen
        size_t visible;       // pixels on the screen
    } cases[] = {
        {"inside", 10, 20, 300, 170, 0, 0, 291},
        {"left of the screen", -50, 10, -1, 400, 60, 0, 0},
        {"right of the screen", 640, 10, 700, 100, -100, 0, 0},
        {"above the screen", 5, -90, 600, -1, 0, 100, 0},
        {"below the screen", 5, 480, 600, 520, 0, -100, 0},
        {"across the left edge", -37, 100, 200, 161, 40, 0, 201},
        {"across the right edge", 500, 300, 700, 251, -100, 0, 140},
        {"across the top edge", 100, -45, 123, 200, 0, 50, 201},
        {"across the bottom edge", 300, 400, 259, 600, 0, -150, 80},
        {"across the top left corner", -30, -13, 20, 40, 40, 20, 22},
        {"across the bottom right corner", 630, 470, 660, 490, -40, -20, 10},
        {"past the top right corner", 630, -20, 660, 8, -40, 30, 0},
        {"steep across the left edge", -3, 50, 4, 300, 10, 0, 161},
        {"shallow across the top edge", 20, -2, 400, 3, 0, 10, 267},
    };
    for (const auto& c : cases) {
        // A shift by whole pixels does not change the rounding, so moving the pixels back gives
        // those the unshifted line should have.
        Pixels whole =
            drawn_line(c.x1 + c.shift_x, c.y1 + c.shift_y, c.x2 + c.shift_x, c.y2 + c.shift_y);
        Pixels expected;
        for (const auto& [x, y] : whole) {
            int back_x = x - c.shift_x, back_y = y - c.shift_y;
            if (back_x >= 0 && back_x < SCREEN_WIDTH && back_y >= 0 && back_y < SCREEN_HEIGHT)
                expected.insert({back_x, back_y});
        }
        Pixels clipped = drawn_line(c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(clipped, expected)
            << c.name << "\n drawn:" << describe(clipped) << "\n expected:" << describe(expected);
        // A fixed count catches a fault that changes both drawings alike, such as both coming out
        // empty.
        EXPECT_EQ(clipped.size(), c.visible) << c.name;
    }
}

// Differences between these end points reach 65535, which does not fit in int16_t. In the one-step
// case the ideal y is 32767/65535 at column -1, just under a half, and 32768/65535 at column 0,
// just over it, so the whole visible part lies in row 1. The anti-diagonal has x + y = -1 and so
// never meets the screen.
TEST_F(Screen, LinesWithExtremeCoordinates) {
    const struct {
        const char* name;
        int16_t x1, y1, x2, y2;
        bool (*lit)(int x, int y);
    } cases[] = {
        {"row across the whole range", -32768, 240, 32767, 240,
         [](int, int y) { return y == 240; }},
        {"column across the whole range", 320, 32767, 320, -32768,
         [](int x, int) { return x == 320; }},
        {"diagonal across the whole range", -32768, -32768, 32767, 32767,
         [](int x, int y) { return x == y; }},
        {"the same diagonal reversed", 32767, 32767, -32768, -32768,
         [](int x, int y) { return x == y; }},
        {"one step up over the whole width, the step at column 0", -32768, 0, 32767, 1,
         [](int, int y) { return y == 1; }},
        {"anti-diagonal just above the top left corner", -32768, 32767, 32767, -32768,
         [](int, int) { return false; }},
        {"column left of the screen", -1, -32768, -1, 32767, [](int, int) { return false; }},
    };
    for (const auto& c : cases) {
        Pixels drawn = drawn_line(c.x1, c.y1, c.x2, c.y2), expected;
        for (int y = 0; y < SCREEN_HEIGHT; ++y)
            for (int x = 0; x < SCREEN_WIDTH; ++x)
                if (c.lit(x, y)) expected.insert({x, y});
        EXPECT_EQ(drawn, expected)
            << c.name << "\n drawn:" << describe(drawn) << "\n expected:" << describe(expected);
    }
}

// Bresenham's line: one pixel per step of the longer axis, both end points, each pixel the
// nearest to the ideal line, 8-connected, the same pixels in either direction.
TEST_F(Screen, SlantedLinesAreBresenhamLines) {
    // Shallow, steep, diagonal and reversed lines. Some pass exactly halfway between two pixels:
    // 0,0 to 4,2 has the ideal y 0.5 at x = 1.
    const int lines[][4] = {
        {10, 10, 20, 13},     {10, 10, 13, 20}, {20, 13, 10, 10},    {13, 20, 10, 10},
        {10, 20, 20, 17},     {10, 20, 13, 10}, {0, 0, 50, 50},      {50, 0, 0, 50},
        {100, 100, 400, 101}, {5, 5, 6, 300},   {600, 400, 37, 211}, {0, 0, 4, 2},
    };
    for (const auto& l : lines) {
        int x1 = l[0], y1 = l[1], x2 = l[2], y2 = l[3];
        Pixels drawn = drawn_line(x1, y1, x2, y2);
        std::string name = std::to_string(x1) + "," + std::to_string(y1) + " to " +
                           std::to_string(x2) + "," + std::to_string(y2);
        // The longer axis is the major one. Its length is not 0 for any line in the table, so the
        // division for t below is defined.
        bool steep = std::abs(y2 - y1) > std::abs(x2 - x1);
        int steps = std::max(std::abs(x2 - x1), std::abs(y2 - y1));
        EXPECT_EQ(drawn.size(), static_cast<size_t>(steps + 1)) << name;
        EXPECT_TRUE(drawn.count({x1, y1}) && drawn.count({x2, y2})) << name << " end points";
        std::set<int> majors;
        for (const auto& [x, y] : drawn) {
            int major = steep ? y : x, minor = steep ? x : y;
            majors.insert(major);
            double t = steep ? double(y - y1) / (y2 - y1) : double(x - x1) / (x2 - x1);
            double ideal = (steep ? x1 : y1) + t * ((steep ? x2 : y2) - (steep ? x1 : y1));
            // At a tie both neighbours are 0.5 away and pass; the reversed drawing below requires
            // the same choice in both directions.
            EXPECT_LE(std::fabs(minor - ideal), 0.5) << name << " at " << x << "," << y;
        }
        EXPECT_EQ(majors.size(), drawn.size()) << name << ": one pixel per step";
        EXPECT_EQ(drawn_line(x2, y2, x1, y1), drawn) << name << " reversed";
    }
    // The shape of one shallow line, each pixel the nearest to y = 0.4 x.
    EXPECT_EQ(drawn_line(1, 1, 6, 3), (Pixels{{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 3}}));
}

TEST_F(Screen, LaterDrawingReplacesThePixelsBeneath) {
    setcolor(2);
    line(0, 50, 100, 50);
    setcolor(14);
    line(40, 0, 40, 100);
    EXPECT_EQ(getpixel(40, 50), 14);
    setcolor(2);
    line(0, 50, 100, 50);
    EXPECT_EQ(getpixel(40, 50), 2);
    setcolor(0);
    line(40, 0, 40, 100);
    EXPECT_EQ(getpixel(40, 50), 0) << "colour 0 draws as well";
    EXPECT_EQ(getpixel(41, 50), 2);
}

// Takes the picture by value, so the caller's background stays unchanged and can serve again.
Picture expected_text(Picture picture, long x, long y, const char* text, uint8_t color,
                      int scale = 1) {
    paint_text(picture, x, y, text, color, scale);
    return picture;
}

TEST_F(Screen, TextDrawsOnlyTheSetGlyphBitsOfEachCell) {
    setcolor(1);
    // Fills a block of colour 1 larger than the text, so that a cell's unset bits painted in any
    // other colour would show up in the comparison.
    for (int y = 90; y < 120; ++y) line(90, y, 150, y);
    Picture background = current_picture();
    setcolor(13);
    outtextxy(100, 100, "Ag\x01~");
    EXPECT_TRUE(
        same_picture(expected_text(background, 100, 100, "Ag\x01~", 13), current_picture()));
    EXPECT_EQ(getpixel(100 + 3, 100), 13) << "the top of the A's apex in its cell's fourth column";
}

// Covers text cut at edges and corners, cells that just miss the screen at x = -8 and x = 640, and
// the ends of the int16_t range. From 32760 the second character starts at 32768, past int16_t,
// which the long parameters of expected_text can hold.
TEST_F(Screen, TextIsClippedAtTheEdges) {
    const struct {
        int16_t x, y;
        const char* text;
    } cases[] = {
        {-3, -2, "MW"},   {636, 476, "#%"},  {-8, 200, "@"},       {640, 200, "@"},
        {300, -5, "-1C"}, {300, 477, "-1C"}, {32760, 100, "abcd"}, {-32768, 100, "xyz"},
    };
    for (const auto& c : cases) {
        cleardevice();
        setcolor(10);
        outtextxy(c.x, c.y, c.text);
        EXPECT_TRUE(
            same_picture(expected_text(blank_picture(), c.x, c.y, c.text, 10), current_picture()))
            << '"' << c.text << "\" at " << c.x << "," << c.y;
    }
}

// Magnification is held to 1 through 10: 0 and -4 act as 1, and 11 acts as 10. Two characters of 8
// pixels are then 16 times the scale wide.
TEST_F(Screen, MagnifiedTextDrawsEachGlyphBitAsASquare) {
    const struct {
        int16_t charsize;
        int scale;
    } cases[] = {{1, 1}, {3, 3}, {10, 10}, {0, 1}, {-4, 1}, {11, 10}};
    for (const auto& c : cases) {
        cleardevice();
        settextstyle(DEFAULT_FONT, HORIZ_DIR, c.charsize);
        setcolor(14);
        outtextxy(20, 30, "A4");
        EXPECT_TRUE(same_picture(expected_text(blank_picture(), 20, 30, "A4", 14, c.scale),
                                 current_picture()))
            << "charsize " << c.charsize;
        EXPECT_EQ(textwidth("A4"), 16 * c.scale) << "charsize " << c.charsize;
        EXPECT_EQ(textheight("A4"), 8 * c.scale) << "charsize " << c.charsize;
    }

    // Sets size 2 first so that a rejected call can be told from an accepted one: the height must
    // stay 8 * 2 = 16, where size 5 would give 40.
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 2);
    settextstyle(1, HORIZ_DIR, 5);
    EXPECT_EQ(graphresult(), grInvalidFontNum) << "another font";
    settextstyle(DEFAULT_FONT, 1, 5);
    EXPECT_EQ(graphresult(), grInvalidFontNum) << "another direction";
    EXPECT_EQ(textheight("x"), 16) << "the style stays as it was";
    open_memory_screen();
    EXPECT_EQ(textheight("x"), 8) << "a new initgraph starts at magnification 1";
}

// A run keeps the position as given, even off the screen, with the cell size and colour in force
// when it was drawn; later changes of style or colour do not alter it.
TEST_F(Screen, TextLeavesARecordOfEachRunUntilCleared) {
    setcolor(12);
    outtextxy(-3, 470, "4C");
    outtextxy(5, 5, "");
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 4);
    setcolor(18);
    outtextxy(100, 200, "A4 +3");
    const std::vector<TextRun>& runs = graphics_text_runs();
    // An ASSERT, because the lines below index both runs.
    ASSERT_EQ(runs.size(), 2u) << "an empty string leaves none";
    EXPECT_EQ(runs[0].x, -3);
    EXPECT_EQ(runs[0].y, 470);
    EXPECT_EQ(runs[0].char_width, 8);
    EXPECT_EQ(runs[0].char_height, 8);
    EXPECT_EQ(runs[0].colour, 12);
    EXPECT_EQ(runs[0].text, "4C");
    EXPECT_EQ(runs[1].x, 100);
    EXPECT_EQ(runs[1].char_width, 32);
    EXPECT_EQ(runs[1].char_height, 32);
    EXPECT_EQ(runs[1].colour, 2) << "the colour as drawn, modulo 16";
    EXPECT_EQ(runs[1].text, "A4 +3");

    cleardevice();
    EXPECT_TRUE(graphics_text_runs().empty()) << "cleardevice";
    outtextxy(0, 0, "x");
    closegraph();
    EXPECT_TRUE(graphics_text_runs().empty()) << "closegraph";
    outtextxy(0, 0, "x");
    EXPECT_TRUE(graphics_text_runs().empty()) << "no text outside graphics mode";
}

// Without a window or terminal there is no descriptor to wait on, and asking for a key returns
// NoKey at once, both with the screen open and after closegraph.
TEST_F(Screen, TheMemorySurfaceHasNoEventsAndNoKeys) {
    graphics_present();
    EXPECT_EQ(graphics_event_fd(), -1);
    EXPECT_EQ(graphics_take_key().kind, KeyKind::NoKey);
    closegraph();
    EXPECT_EQ(graphics_event_fd(), -1);
    EXPECT_EQ(graphics_take_key().kind, KeyKind::NoKey);
}

} // namespace
