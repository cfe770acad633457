/*
 * Decodes a recording once and pushes its samples through a timeline analysis as they arrive, up
 * to the requested end. The analyser is built in the first call of the sink, because its options
 * need the rate and start held in file.block. Where an analyser exists, finish() runs even after a
 * failed or damaged read, so a partial result can stand beside the error.
 */
#include "notes_cli/timeline_read.h"

#include "platform/messages/messages.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

double timeline_hop(const NotesCommand& command, double rate_hz) {
    return command.hop_seconds > 0 ? command.hop_seconds : 512 / rate_hz;
}

bool read_timeline(const NotesCommand& command, TimelineReport& report) {
    FileReport& file = report.file;
    std::unique_ptr<TimelineAnalyser> analyser;
    int64_t remaining = -1; // samples up to --to, once the rate is known
    auto start = [&]() {
        TimelineOptions options;
        options.notes = command.notes;
        options.rate_hz = file.block.rate_hz;
        options.hop_seconds = timeline_hop(command, options.rate_hz);
        options.start_seconds = file.block.start_seconds;
        // No picture rows are asked for when neither a PNG nor a display wants them.
        options.picture_rows = command.png.empty() && !command.show ? 0 : command.height;
        report.hop_seconds = options.hop_seconds;
        analyser = std::make_unique<TimelineAnalyser>(options);
        // to_seconds counts from the recording's start, so the block's start is subtracted: from
        // 10 s to 12.5 s at 8000 Hz leaves 20000 samples.
        if (command.to_seconds >= 0)
            remaining =
                std::llround((command.to_seconds - file.block.start_seconds) * file.block.rate_hz);
    };
    const SampleSink sink = [&](const float* samples, size_t count) {
        if (!analyser) start();
        size_t taken = count;
        if (remaining >= 0) taken = std::min<size_t>(count, static_cast<size_t>(remaining));
        analyser->push(samples, taken);
        if (remaining >= 0) remaining -= static_cast<int64_t>(taken);
        // Turns false once the count is used up; with no end given it stays -1 and never reaches
        // 0.
        return remaining != 0;
    };
    bool read = false;
    try {
        read = stream_recording(file.file, command.request, file.block, sink, file.error);
        if (!analyser && read) start(); // a recording with no samples after --at
    } catch (const std::bad_alloc&) {
        file.error = std::strerror(ENOMEM);
        read = false;
    }
    if (read && file.block.damaged) {
        // What the stream held up to its damage is the timeline; the damage is its error.
        std::string reason =
            file.block.damage.empty() ? "cut short" : translate(file.block.damage.c_str());
        file.error = format_text(translate("damaged at %.3f s (%s)"), file.block.damage_seconds,
                                 reason.c_str());
        read = false;
    } else if (!read && !file.error.empty()) {
        file.error = translate(file.error.c_str());
    }
    if (!read && file.error.empty()) file.error = std::strerror(EIO);
    // Still null when the read failed before any samples came.
    if (analyser) {
        try {
            report.result = analyser->finish();
        } catch (const std::bad_alloc&) {
            file.error = std::strerror(ENOMEM);
            return false;
        }
    }
    return read;
}
