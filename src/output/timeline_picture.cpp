/*
 * Paints a timeline into a buffer of colour indices, layer over layer: the axis strip copied from
 * the graphics screen, the spectrum, the note marks, the chord names and last the seconds. Later
 * layers overwrite earlier ones, so the order of the steps decides what stays visible. Time maps
 * to rows below the strip, and the loudest amplitude of the whole recording sets the scale for
 * each row. Taking the axis draws on the shared graphics screen, which must be open and loses its
 * former picture.
 */
#include "output/timeline_picture.h"

#include "core/plot_geometry.h"
#include "core/spectrel.h"
#include "output/timeline_report.h"
#include "platform/graphics/graphics.h"
#include "platform/pixels/font.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Black through the dark and the bright colours to white, the marks' yellow left out.
const uint8_t RAMP[] = {0, 8, 1, 5, 4, 12, 13, 15};
constexpr double RAMP_DB = 60; // the ramp's black is this far under the loudest
constexpr uint8_t MARK_COLOUR = 14;
constexpr uint8_t CHORD_COLOUR = 10;
constexpr uint8_t SECONDS_COLOUR = 7;

struct Canvas {
    std::vector<uint8_t>& pixels;
    int height;

    // Clips to the picture, so text and marks may run over an edge without writing outside the
    // vector.
    void set(int x, int y, uint8_t colour) {
        if (x >= 0 && x < TIMELINE_PICTURE_WIDTH && y >= 0 && y < height)
            pixels[static_cast<size_t>(y) * TIMELINE_PICTURE_WIDTH + x] = colour;
    }

    // Text on a black ground, so that it stands out of the spectrum.
    void text(int x, int y, const std::string& text, uint8_t colour) {
        for (size_t i = 0; i < text.size(); ++i) {
            // Each glyph byte is one row, its highest bit the leftmost pixel.
            const uint8_t* glyph = font_glyph(static_cast<unsigned char>(text[i]));
            for (int row = 0; row < FONT_SIZE; ++row)
                for (int bit = 0; bit < FONT_SIZE; ++bit)
                    set(x + static_cast<int>(i) * FONT_SIZE + bit, y + row,
                        (glyph[row] & (0x80 >> bit)) ? colour : 0);
        }
    }
};

// spectrel's axis, ticks and labels: its own picture of no bins, the rows under the axis.
void copy_axis(Canvas& canvas) {
    // The axis has to be drawn before the framebuffer is read. The loop stops at the end of the
    // strip, of the canvas or of the screen, whichever comes first, so a very low picture gets
    // only part of the strip.
    start_picture();
    plot(0, 1, 0, 1, 1);
    int16_t ofsety = axis_row(getmaxy());
    const uint8_t* screen = graphics_framebuffer();
    for (int y = 0; y < AXIS_STRIP_ROWS && y < canvas.height && ofsety + y < SCREEN_HEIGHT; ++y)
        std::memcpy(&canvas.pixels[static_cast<size_t>(y) * TIMELINE_PICTURE_WIDTH],
                    screen + static_cast<size_t>(ofsety + y) * SCREEN_WIDTH,
                    TIMELINE_PICTURE_WIDTH);
}

const PictureRow* nearest_row(const std::vector<PictureRow>& rows, double t) {
    if (rows.empty()) return nullptr;
    // The binary search needs rows sorted by time. Between rows at 1.0 and 2.0 a time of 1.4 takes
    // the first, 1.6 the second, and the tie at 1.5 the earlier one.
    auto after = std::lower_bound(rows.begin(), rows.end(), t,
                                  [](const PictureRow& r, double time) { return r.time < time; });
    if (after == rows.end()) return &rows.back();
    if (after == rows.begin()) return &*after;
    auto before = after - 1;
    return t - before->time <= after->time - t ? &*before : &*after;
}

std::string seconds_label(double t, double step) {
    char text[32];
    if (step >= 1)
        std::snprintf(text, sizeof text, "%.0f", t);
    else
        std::snprintf(text, sizeof text, "%.1f", t);
    return text;
}

} // namespace

uint8_t ramp_colour(double db) {
    const int levels = static_cast<int>(sizeof RAMP);
    // Written as a negation so that a NaN also gives black.
    if (!(db > -RAMP_DB)) return RAMP[0];
    // The seven colours above black share the 60 dB evenly, about 8.6 dB each: -59 gives level 1,
    // -30 gives floor(3.5) + 1 = 4, and 0 gives 8, which the clamp brings back to 7.
    int level = static_cast<int>(std::floor((db + RAMP_DB) / RAMP_DB * (levels - 1))) + 1;
    return RAMP[std::clamp(level, 1, levels - 1)];
}

double seconds_step(double duration, int rows) {
    static const double STEPS[] = {0.1, 0.2, 0.5, 1,   2,    5,    10,   15,    30,   60,
                                   120, 300, 600, 900, 1800, 3600, 7200, 18000, 36000};
    // Takes the first step that puts labels at least four character heights apart. For 10 seconds
    // on 456 rows and a FONT_SIZE of 8, 0.5 gives 22.8 rows and is too tight, 1 gives 45.6 and
    // fits. The duration is tested first to avoid dividing by zero.
    for (double step : STEPS)
        if (duration <= 0 || step / duration * rows >= 4 * FONT_SIZE) return step;
    return STEPS[std::size(STEPS) - 1];
}

std::vector<uint8_t> draw_timeline_picture(const TimelineResult& result, int height, bool flats) {
    std::vector<uint8_t> pixels(static_cast<size_t>(TIMELINE_PICTURE_WIDTH) * height, 0);
    Canvas canvas{pixels, height};
    copy_axis(canvas);
    const int top = AXIS_STRIP_ROWS, rows = height - top;
    if (rows <= 0) return pixels;
    float loudest = 0;
    for (const PictureRow& row : result.rows)
        for (float a : row.column_amp) loudest = std::max(loudest, a);
    auto row_of = [&](double t) {
        // With start 5, duration 10 and 456 rows, t = 10 is share 0.5 and row 24 + 228 = 252. An
        // empty duration puts everything on the first row.
        double share = result.duration > 0 ? (t - result.start) / result.duration : 0;
        return top + static_cast<int>(std::floor(share * rows));
    };
    for (int r = 0; r < rows; ++r) {
        // The half samples the time at the middle of the pixel row.
        double t = result.start + (r + 0.5) / rows * result.duration;
        const PictureRow* row = nearest_row(result.rows, t);
        if (!row) break;
        for (int x = 0; x < TIMELINE_PICTURE_WIDTH; ++x) {
            float a = row->column_amp[x];
            // Silence stays at the buffer's 0, and the logarithm and the division never see a
            // zero.
            if (a > 0 && loudest > 0)
                canvas.set(x, top + r, ramp_colour(20 * std::log10(a / loudest)));
        }
        for (int x : row->note_columns) canvas.set(x, top + r, MARK_COLOUR);
    }
    int last_label = -FONT_SIZE;
    for (const ChordSegment& segment : result.chords) {
        if (segment.chord.quality == ChordQuality::None) continue;
        int y = row_of(segment.start);
        // A name needs one blank row after the last one drawn; a skipped name does not move
        // last_label, so it blocks nothing after it.
        if (y < last_label + FONT_SIZE + 1) continue;
        canvas.text(2, y, segment_chord_text(segment, flats), CHORD_COLOUR);
        last_label = y;
    }
    double step = seconds_step(result.duration, rows);
    // The first multiple of step not before start: 12.3 with step 5 gives 3, so the first label is
    // 15. The small tolerance keeps a label whose quotient rounding pushed just above a whole
    // number.
    double first = std::ceil(result.start / step - 1e-9);
    for (int i = 0;; ++i) {
        // Multiplying afresh keeps rounding errors from adding up along the labels.
        double t = (first + i) * step;
        if (t > result.start + result.duration) break;
        int y = row_of(t);
        if (y + FONT_SIZE > height) break;
        std::string label = seconds_label(t, step);
        canvas.text(TIMELINE_PICTURE_WIDTH - 2 - FONT_SIZE * static_cast<int>(label.size()), y,
                    label, SECONDS_COLOUR);
    }
    return pixels;
}
