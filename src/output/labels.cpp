#include "output/labels.h"

#include "core/plot_geometry.h"
#include "platform/graphics/graphics.h"
#include "platform/pixels/font.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int16_t LABEL_COLOR = 14; // the marks' colour
constexpr int16_t STATUS_X = 8, STATUS_Y = 2, STATUS_COLOR = 7;
static_assert(STATUS_LINE_CHARS * FONT_SIZE == SCREEN_WIDTH - 2 * STATUS_X, "a margin each side");
constexpr int GAP = 2;     // rows between a label and the top of its bar
constexpr int SPACING = 1; // free pixels kept around a label

struct Box {
    int left, top, width;
};

bool overlap(const Box& a, const Box& b) {
    return a.left < b.left + b.width + SPACING && b.left < a.left + a.width + SPACING &&
           a.top < b.top + FONT_SIZE + SPACING && b.top < a.top + FONT_SIZE + SPACING;
}

// Raises the box above each placed label it would overlap until it overlaps none; false when
// it would leave the top of the screen.
bool raise_clear_of(Box& box, const std::vector<Box>& placed) {
    for (bool moved = true; moved;) {
        moved = false;
        for (const Box& other : placed)
            if (overlap(box, other)) {
                box.top = other.top - FONT_SIZE - SPACING;
                moved = true;
            }
    }
    return box.top >= 0;
}

} // namespace

// Labels name the sounding notes' fundamentals, placed from the lowest up, each centred on its
// bar's column (moved sideways to stay on screen) and GAP rows above the bar's top; one that
// would overlap a label already placed is raised above it, and one that no longer fits under
// the top of the screen is left out.
void draw_note_labels(const Spectrum& spectrum, const Notes& notes, bool flats) {
    float smp_f = smp_f_for_rate(spectrum.rate_hz);
    std::vector<Box> placed;
    setcolor(LABEL_COLOR);
    for (const Peak& peak : notes.peaks) {
        if (!peak.sounding || peak.bin < 1 || peak.bin >= BIN_COUNT) continue;
        std::string name = note_name(peak.midi, flats);
        int width = FONT_SIZE * static_cast<int>(name.size());
        int column = bin_column(static_cast<float>(peak.bin), smp_f);
        Box box = {std::clamp(column - width / 2, 0, std::max(0, SCREEN_WIDTH - width)),
                   bar_top(spectrum.amp[peak.bin], spectrum.maxamp) - GAP - FONT_SIZE, width};
        if (!raise_clear_of(box, placed)) continue;
        outtextxy(static_cast<int16_t>(box.left), static_cast<int16_t>(box.top), name.c_str());
        placed.push_back(box);
    }
}

void draw_status_line(const std::string& text) {
    setcolor(STATUS_COLOR);
    outtextxy(STATUS_X, STATUS_Y, text.substr(0, STATUS_LINE_CHARS).c_str());
}
