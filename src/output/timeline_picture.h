// The timeline as a picture: spectrel's axis across, time downwards, each row the spectrum of
// the frame nearest its time as a colour ramp, the sounding notes marked, the chord names at
// the left edge where their segments start, seconds at the right edge.
#pragma once

#include "notes/timeline.h"

#include <cstdint>
#include <vector>

constexpr int TIMELINE_PICTURE_WIDTH = PICTURE_COLUMNS;
constexpr int AXIS_STRIP_ROWS = 24; // spectrel's axis line, its ticks and its labels

// The colour indices, height rows of 640. Draws spectrel's empty picture on the open graphics
// screen to take its axis from.
std::vector<uint8_t> draw_timeline_picture(const TimelineResult& result, int height, bool flats);

// The colour of an amplitude db under the loudest of the recording.
uint8_t ramp_colour(double db);

// The seconds between the labels at the right edge of a picture of rows for duration seconds.
double seconds_step(double duration, int rows);
