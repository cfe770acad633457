// The chord segments as a lab file, as chord evaluation tools and sequencers read it.
#include "output/timeline_report.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

// One line per segment: start, end and label, parted by spaces.
void write_lab(std::ostream& out, const TimelineResult& result, bool flats) {
    for (const ChordSegment& segment : result.chords) {
        out << fixed_text(segment.start, 3) << ' ' << fixed_text(segment.end, 3) << ' '
            << harte_label(segment, flats) << '\n';
    }
}

bool write_lab_file(const std::string& path, const TimelineResult& result, bool flats,
                    std::string& error) {
    if (path == "-") {
        write_lab(std::cout, result, flats);
        // Flushed before the check, so a failure of the buffered output is not reported as
        // success.
        std::cout.flush();
        if (std::cout) return true;
        error = std::strerror(errno ? errno : EIO);
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = std::strerror(errno);
        return false;
    }
    write_lab(out, result, flats);
    // Closing writes out what is still buffered and marks the stream on failure, hence the test
    // after it.
    out.close();
    if (out) return true;
    // A stream may fail without setting errno; EIO then gives the reason.
    error = std::strerror(errno ? errno : EIO);
    return false;
}
