// The parts of spectrel-live that decide what a frame says: the level's steps, the status line,
// the --notes lines and the name of a saved picture.
#include "live/live.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

TEST(StepLevel, MovesByAStepWithinTheBounds) {
    struct Case {
        float level;
        int step;
        float expected;
    };
    const Case cases[] = {
        {0.1f, 1, 0.15f},  {0.1f, -1, 0.05f}, {0.05f, -1, 0.05f}, {0.07f, -1, 0.05f},
        {0.95f, 1, 0.95f}, {0.93f, 1, 0.95f}, {0.0f, 1, 0.05f},   {0.5f, -1, 0.45f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(step_level(c.level, c.step), c.expected) << c.level << " step " << c.step;
    // Steps up and back down land on the same level, not one rounding off it.
    float level = 0.1f;
    for (int i = 0; i < 4; ++i) level = step_level(level, 1);
    for (int i = 0; i < 4; ++i) level = step_level(level, -1);
    EXPECT_EQ(level, 0.1f);
}

TEST(StatusLine, FieldsInOrderTheDeviceGivingWayWhenTheLineIsFull) {
    LiveStatus status;
    status.device = "Remapped Monitor of Null Output";
    status.rate_hz = 22050;
    status.level = 0.25f;
    EXPECT_EQ(status_line(status, 78),
              "Remapped Monitor of Null Output  22050 Hz  level 0.25  waiting for input");
    status.waiting = false;
    EXPECT_EQ(status_line(status, 78), "Remapped Monitor of Null Output  22050 Hz  level 0.25")
        << "the first second after the wait, before the pace is known";
    status.fps = 21.53;
    EXPECT_EQ(status_line(status, 78),
              "Remapped Monitor of Null Output  22050 Hz  level 0.25  21.5 fps");
    status.lost = status.waiting = true;
    EXPECT_EQ(status_line(status, 78),
              "Remapped Monitor ...  22050 Hz  level 0.25  waiting for input  lost, reopening");
    status.lost = status.waiting = false;
    status.held = true;
    status.message = "saved spectrel-live-20261220-170102.png";
    EXPECT_EQ(status_line(status, 78),
              "22050 Hz  level 0.25  21.5 fps  held  saved spectrel-live-20261220-170102.png");
    // Then the frames per second give way, so that the message just given stays whole.
    status.held = false;
    status.lost = true;
    EXPECT_EQ(status_line(status, 78),
              "22050 Hz  level 0.25  lost, reopening  saved spectrel-live-20261220-170102.png");
    status.held = true;
    status.lost = false;
    status.message = save_message("spectrel-live-20261220-170102.png", "No space left on device");
    EXPECT_EQ(status_line(status, 78),
              "22050 Hz  level 0.25  21.5 fps  held  cannot save: No space left on device");
    status.message = "cannot save: " + std::string(80, 'x');
    EXPECT_EQ(status_line(status, 78).size(), 78u);
}

TEST(NotesLine, TheTrackedNotesWithTheFramesCents) {
    NoteEvent c4, g4;
    c4.midi = 60, c4.cents = 1.0;
    g4.midi = 67, g4.cents = -3.05;
    // The frame hears C4 a little higher now, and E4, which no onset started (the tail of a
    // note the tracker has ended): C4 takes the frame's cents, G4 keeps its own, E4 is left out.
    Notes frame;
    SoundingNote c4_now, e4;
    c4_now.midi = 60, c4_now.cents = 2.14;
    e4.midi = 64;
    frame.sounding = {c4_now, e4};
    std::vector<ReportedNote> reported = tracked_notes({c4, g4}, frame);
    EXPECT_EQ(notes_line(12.3044, reported, false), "12.304 C4+2.1 G4-3.0");
    EXPECT_EQ(reported[1].cents, -3.05);
    EXPECT_EQ(notes_line(0, {}, false), "0.000");
    EXPECT_EQ(notes_line(1, {{61, 0.0}}, true), "1.000 Db4+0.0");
}

TEST(NotesMoved, ANewSetOfNotesOrCentsBeyondTheStep) {
    const std::vector<ReportedNote> last = {{60, 2.0}, {67, -3.0}};
    struct Case {
        std::vector<ReportedNote> now;
        double step;
        bool moved;
    };
    const Case cases[] = {
        {{{60, 2.0}, {67, -3.0}}, 2, false},
        {{{60, 3.9}, {67, -4.9}}, 2, false},
        {{{60, 4.1}, {67, -3.0}}, 2, true},
        {{{60, 2.0}, {67, -5.5}}, 2, true},
        {{{60, 4.1}, {67, -3.0}}, 2.5, false},
        {{{60, 2.0}, {67, -3.0}}, 0, false},
        {{{60, 2.1}, {67, -3.0}}, 0, true},
        {{{60, 2.04}, {67, -3.0}}, 0, false},
        {{{60, 2.0}}, 2, true},
        {{{60, 2.0}, {68, -3.0}}, 50, true},
        {{}, 2, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(notes_moved(last, c.now, c.step), c.moved)
            << c.now.size() << " notes, step " << c.step;
    EXPECT_FALSE(notes_moved({}, {}, 2)) << "silence after silence";
}

TEST(SnapshotName, LocalDateAndTime) {
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(snapshot_name(1797786062), "spectrel-live-20261220-170102.png");
}

} // namespace
