/*
 * Checks the bitmap font through font_glyph alone, which gives eight bytes for a character code,
 * one per row from the top, with the highest bit as the leftmost column. Some tests hold rules
 * over the whole printable range: which codes have a glyph, that no two are equal, and that
 * letters and digits keep a blank margin. The last compares a few glyphs with drawings written out
 * in the source. The helper art turns a glyph into such a drawing, both for that comparison and
 * for failure messages.
 */
#include "platform/pixels/font.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// Eight rows of '#' and '.', one line each.
std::string art(const uint8_t* glyph) {
    // The result is 72 characters, eight rows of eight plus a newline, the same form as the
    // drawings further down. A row byte of 0x38 becomes "..###...".
    std::string text;
    for (int row = 0; row < FONT_SIZE; ++row) {
        for (int column = 0; column < FONT_SIZE; ++column)
            text += glyph[row] & (0x80 >> column) ? '#' : '.';
        text += '\n';
    }
    return text;
}

bool blank(const uint8_t* glyph) {
    for (int row = 0; row < FONT_SIZE; ++row)
        if (glyph[row]) return false;
    return true;
}

// A code without a glyph still yields eight readable rows, all zero, so a caller can draw it as an
// empty cell. The sample takes in both ends of the byte range and the codes next to the printable
// ones, 31 and 127.
TEST(Font, EveryPrintableGlyphButSpaceHasSetBits) {
    EXPECT_TRUE(blank(font_glyph(' ')));
    for (int c = 33; c <= 126; ++c) EXPECT_FALSE(blank(font_glyph(c))) << "'" << char(c) << "'";
    for (int c : {0, 10, 31, 127, 128, 200, 255})
        EXPECT_TRUE(blank(font_glyph(c))) << "code " << c << " has no glyph";
}

// Compares each pair from 32 to 126 once, by starting b after a. Space is included, so this also
// fails if another glyph is blank.
TEST(Font, GlyphsAreDistinct) {
    for (int a = 32; a <= 126; ++a)
        for (int b = a + 1; b <= 126; ++b)
            EXPECT_NE(std::memcmp(font_glyph(a), font_glyph(b), FONT_SIZE), 0)
                << "'" << char(a) << "' and '" << char(b) << "' look alike:\n"
                << art(font_glyph(a));
}

// Letters and digits leave their last column blank, and their last row but for descenders,
// so the characters of a label never touch.
TEST(Font, LettersAndDigitsKeepApart) {
    for (int c = 33; c <= 126; ++c) {
        // Punctuation is exempt and may fill its whole cell.
        if (!std::isalnum(c)) continue;
        const uint8_t* glyph = font_glyph(c);
        // strchr also finds the terminating zero, but c starts at 33, so only the five listed
        // letters match.
        bool descender = std::strchr("gjpqy", c) != nullptr;
        for (int row = 0; row < FONT_SIZE; ++row)
            EXPECT_EQ(glyph[row] & 1, 0) << "'" << char(c) << "' reaches column 7\n" << art(glyph);
        // The column rule above holds for descenders too; only the row rule is waived for them.
        if (descender) continue;
        EXPECT_EQ(glyph[7], 0) << "'" << char(c) << "' reaches row 7\n" << art(glyph);
    }
}

// The characters of the octave labels, "-1C" and "0C" to "9C", as they must look.
TEST(Font, LabelCharactersLookAsDrawn) {
    // Adjacent string literals join into one string of eight lines. Each drawing needs all eight
    // rows and the last newline, because the comparison is exact.
    const struct {
        char c;
        const char* looks;
    } cases[] = {
        {'-', "........\n"
              "........\n"
              "........\n"
              ".#####..\n"
              "........\n"
              "........\n"
              "........\n"
              "........\n"},
        {'0', "..###...\n"
              ".#...#..\n"
              ".#..##..\n"
              ".#.#.#..\n"
              ".##..#..\n"
              ".#...#..\n"
              "..###...\n"
              "........\n"},
        {'1', "...#....\n"
              "..##....\n"
              ".#.#....\n"
              "...#....\n"
              "...#....\n"
              "...#....\n"
              ".#####..\n"
              "........\n"},
        {'2', "..###...\n"
              ".#...#..\n"
              ".....#..\n"
              "....#...\n"
              "...#....\n"
              "..#.....\n"
              ".#####..\n"
              "........\n"},
        {'3', "..###...\n"
              ".#...#..\n"
              ".....#..\n"
              "...##...\n"
              ".....#..\n"
              ".#...#..\n"
              "..###...\n"
              "........\n"},
        {'4', "....#...\n"
              "...##...\n"
              "..#.#...\n"
              ".#..#...\n"
              ".#####..\n"
              "....#...\n"
              "....#...\n"
              "........\n"},
        {'5', ".#####..\n"
              ".#......\n"
              ".####...\n"
              ".....#..\n"
              ".....#..\n"
              ".#...#..\n"
              "..###...\n"
              "........\n"},
        {'6', "...##...\n"
              "..#.....\n"
              ".#......\n"
              ".####...\n"
              ".#...#..\n"
              ".#...#..\n"
              "..###...\n"
              "........\n"},
        {'7', ".#####..\n"
              ".....#..\n"
              "....#...\n"
              "...#....\n"
              "..#.....\n"
              "..#.....\n"
              "..#.....\n"
              "........\n"},
        {'8', "..###...\n"
              ".#...#..\n"
              ".#...#..\n"
              "..###...\n"
              ".#...#..\n"
              ".#...#..\n"
              "..###...\n"
              "........\n"},
        {'9', "..###...\n"
              ".#...#..\n"
              ".#...#..\n"
              "..####..\n"
              ".....#..\n"
              "....#...\n"
              "..##....\n"
              "........\n"},
        {'C', "..###...\n"
              ".#...#..\n"
              ".#......\n"
              ".#......\n"
              ".#......\n"
              ".#...#..\n"
              "..###...\n"
              "........\n"},
    };
    // art returns a std::string, so the comparison goes by content and not by pointer. A failure
    // prints the actual and the wanted drawing one above the other.
    for (const auto& c : cases)
        EXPECT_EQ(art(font_glyph(c.c)), c.looks) << "'" << c.c << "' drawn as\n"
                                                 << art(font_glyph(c.c)) << "instead of\n"
                                                 << c.looks;
}

} // namespace
