// The timeline: note events from the blocks after the onsets (onsets.cpp) and the short frames
// around them, chord segments from the pitch classes of the events sounding (chord_track.cpp),
// the frames' spectra for the picture.
#include "notes/timeline.h"

#include "core/plot_geometry.h"
#include "notes/chord_track.h"
#include "notes/onsets.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// A note of the block after an onset is struck there when its partials rose at the onset by
// this factor of amplitude (6 dB; 3 dB took swells of held notes for new ones): in its short
// frames, or, for a note neither sounding nor a partial of one sounding on, in the block after
// the onset against the block before. A held voice's vibrato moves its partials' energy
// between a block's bins, so that the blocks took a choir's or a string section's held notes
// and partials for new ones: without the blocks for them, onset F-measure of the melodies on
// the rendered pieces of bench/ rose from 0.58 to 0.64 (FluidR3) and 0.66 to 0.73 (TimGM6mb).
// A note that does not rise is no new event: it continues the event it had, where that ended
// within a block (a flicker of the reading); else it is a held sound's partial or a reading
// that flickers, never a note that starts to sound (0.53 to 0.58 and 0.64 to 0.66 there, the
// polyphonic pieces 0.62 to 0.63 on both).
constexpr double STRIKE_RISE = 2;
// A note whose fundamental in the block after an onset is under this fraction of the block
// before (3 dB down) is a string still ringing from before, whatever its short frames show (a
// pluck's noise lifts every bin for a frame): no event. On the rendered pieces of bench/ it
// took away 6 false notes of FluidR3's strummed guitars, 6 of its piano melody over chords
// and 1 of TimGM6mb's, and no found note; at 0.5 5 fewer, at 1 (any fall) it lost found notes
// of the clarinet and the electric piano.
constexpr double RINGING_FALL = 0.7;
// A note sounding on rises anew at an onset only where its partials just before lie under
// this fraction of their largest since its start (it decayed or dipped, as a struck or
// repeated note does): a held voice's swell rises from its own top, and was struck again at
// every onset inside it. On the rendered pieces of bench/, melodies' onset F FluidR3 /
// TimGM6mb: none 0.711 / 0.769, 0.85 0.715 / 0.769, 0.7 0.724 / 0.783, 0.6 0.728 / 0.802
// (the choir's false notes 39 -> 32 and 35 -> 31), 0.5 0.733 / 0.812 but a re-struck note
// of TimGM6mb's minor piano lost.
constexpr double RESTRIKE_DIP = 0.6;
// A note played again legato (a flute's or a violin's repeated note) dips only 4-9 dB between
// the two, and comes back to its level: no bin rises over the last 70 ms, so the flux finds
// no onset, or the rise against the note's largest (RESTRIKE_DIP) rejects it. A note sounding
// alone (no other event sounding), held steady, is struck again where its partials' lowest
// short frame lies under RESTRIKE_LEGATO_DIP (3 dB) of their largest over the
// RESTRIKE_DIP_FRAMES (70 ms) before and rise over it by as much within as many after; its
// new event starts at that frame's first sample (on the rendered repeats 0-13 ms after the
// played one). Held steady: over the RESTRIKE_STEADY_FRAMES (0.46 s) before, from
// RESTRIKE_SETTLE_FRAMES after its start, at least RESTRIKE_STEADY_MIN_FRAMES of them, its
// partials varied by at most RESTRIKE_STEADY (3 dB). A choir's voice swells and dips by 4-13
// dB every 0.1-0.3 s, a string section's by 3-7 dB, a violin's vibrato by 2-5 dB; the
// repeated notes found varied by at most 1.9 dB. On the rendered pieces of bench/, melodies'
// onset F FluidR3 / TimGM6mb 0.816 / 0.874 -> 0.832 / 0.903 (the flute's repeats on both, the
// violin's on TimGM6mb: 6 more found, none false), the rest unchanged; a dip of 4.4 dB lost
// one repeat on each, 1.5 dB took 9 of the flute's and violin's wobbles for strikes; steady
// within 6 dB found FluidR3's violin's repeat too but added 9 false notes (its choir, violin,
// strings and organ).
constexpr double RESTRIKE_LEGATO_DIP = 0.708;
constexpr int RESTRIKE_DIP_FRAMES = 6;
constexpr int RESTRIKE_SETTLE_FRAMES = 8;
constexpr int RESTRIKE_STEADY_FRAMES = 40;
constexpr int RESTRIKE_STEADY_MIN_FRAMES = 8;
constexpr double RESTRIKE_STEADY = 1.41;
// A note held over from the chord before and struck again with the next (D4 from Dm into E7,
// Am after Am) comes back only to about its first level: a piano's after 0.46 s rises by 1.4
// to 1.6 (3-4 dB), under STRIKE_RISE. Where another note of the onset, not a held note's
// partial, rose by STRIKE_RISE (the hands struck), a sounding note that dipped under
// RESTRIKE_DIP of its largest and comes back over it, rising by RESTRIKE_RISE (2.3 dB), is
// struck again. On the rendered pieces of bench/, chords onset F FluidR3 / TimGM6mb 0.751 /
// 0.745 -> 0.756 / 0.761 (the minor piano's re-struck notes 4 more found on TimGM6mb, the
// electric piano's 2 and 1), melodies and chord recall unchanged; a rise of 1.15 or 1.25
// 0.755 / 0.761, 1.4 0.754 / 0.761, 1.6 0.751 / 0.753. Without the strike of another note it
// took a choir's swell and a string section's for strikes (FluidR3's strings 8 false notes);
// without coming back over the dip, 0.755 / 0.761.
constexpr double RESTRIKE_RISE = 1.3;
// A note sounding on whose partials rose by STRIKE_RISE in the short frames is struck again
// only where the block after the onset holds its fundamental at least RESTRIKE_BLOCK times the
// block before: a guitar's string ringing on from the chord before, which the next strum's
// pluck noise lifts for a frame, holds less (FluidR3's A2 under the F after Am at 0.90). On the
// rendered pieces of bench/, FluidR3's chords onset F 0.768 -> 0.772 (3 false notes of its
// strummed guitars fewer; its strummed dominants 1 s more of the chord right), sustained chords
// 0.676 -> 0.678; TimGM6mb and the melodies unchanged. 0.8 0.769, 0.95 as 1, 1.1 as 1 but
// FluidR3's sustained chords 0.676; applied to the notes struck again by RESTRIKE_RISE too, it
// lost TimGM6mb's re-struck piano notes (chords 0.789 -> 0.781), which come back only to
// their first level.
constexpr double RESTRIKE_BLOCK = 1;
// A partial of a held note whose fundamental does not rise is a note struck on it where its
// own bin rises by this factor (18 dB) across the onset: the block reads it as the held
// note's partial and never names it. On the rendered pieces of bench/ the piano melody over
// held chords found 3 more of its melody notes on each soundfont (G5 over C3 and G3) and no
// false one; polyphonic onset F FluidR3 / TimGM6mb 0.733 / 0.721 -> 0.740 / 0.729, melodies
// unchanged. 2 took the choir's and the strings' vibrato for strikes (0.707 / 0.690), 4 and
// 5 added false notes in FluidR3's strings and guitars, 12 and 20 lost melody notes again.
// The same rise for a note sounding on as a held note's partial, heard in the chords but no
// event, to start one: a choir's octave over its held note swells by 6 dB and more under its
// vibrato. On the rendered pieces of bench/ it took away 2 of TimGM6mb's choir's false notes,
// 1 of FluidR3's and 1 of its slow strings', and no found note; for any partial of a held
// note, not only one heard already, it lost 4 of FluidR3's strummed guitars' notes.
constexpr double PARTIAL_STRIKE_RISE = 8;
// A partial (2nd to 8th) of a note struck at an onset that no other note explains, which the
// block reads as that note's partial (A4 over A2 in Am, F4 over F3, a melody note over the
// chord's bass), is a note struck with it where it stands over that note's fundamental in the
// block by DOUBLING_OVER_FUNDAMENTAL (6 dB) and by as much over the instrument's own share (the
// largest of that partial against the fundamental among the other notes struck there whose
// partial no note shares: a brass section's strong partials are its timbre), its own bin rose
// by STRIKE_RISE across the onset, and the onset struck notes of at least DOUBLING_CLASSES
// pitch classes that are no partials of each other (a chord: a lone trumpet's or a choir's
// strong 2nd partial is its own). On the rendered pieces of bench/, onset F chords / piano
// melody over chords TimGM6mb 0.761 / 0.840 -> 0.776 / 0.906 (the pianos' doubled roots and
// the melody's first notes of each bar, 10 more found and none false); FluidR3 unchanged, whose
// blocks name such notes or misname the lower one. A factor of 1.25 or 1.5 took a choir's
// partials for notes (TimGM6mb's melodies 0.874 -> 0.863), 1.75 as 2, 2.5 lost melody notes
// (0.885), 3 most (0.863, chords 0.761); any three classes struck, partials of each other or
// not, found none of the pianos' doublings. The timbre's bound changes none of these figures;
// without it a sox chord whose 4th partials stand 2.5 times over their fundamentals gains A4
// and C6 over A2 C4 E4.
constexpr double DOUBLING_OVER_FUNDAMENTAL = 2;
constexpr int DOUBLING_CLASSES = 2;
// An octave, twelfth or double octave over a note (its 2nd to DOUBLING_HIGHEST_OVER_TIMBRE-th
// partial) is such a note also where it stands under its fundamental but DOUBLING_OVER_TIMBRE
// times over the instrument's own share of that partial (at least DOUBLING_SHARE_FLOOR): a
// piano whose low notes' fundamentals are strong (FluidR3's A4 over A2 at 1.1 of it, where its
// C4's 4th partial is 0.16 of C4). On the rendered pieces of bench/, onset F chords FluidR3 /
// TimGM6mb 0.760 / 0.789: 3 times 0.773 / 0.790 but FluidR3's melodies 0.816 -> 0.811; 4 0.773
// / 0.788 but TimGM6mb's chords 90.9 -> 90.0% exact (a strummed Am's A4 found, the Viterbi then
// kept Am over the next bars, whose blocks name two notes); 5 0.765 / 0.789 (FluidR3's piano 2
// more found), chord recall unchanged, TimGM6mb melodies 0.874 -> 0.880 (a choir false note
// fewer). Up to the 8th partial lost melody notes (0.800 and 0.874), a floor of 0.1 FluidR3's
// melodies (0.811).
constexpr double DOUBLING_OVER_TIMBRE = 5;
constexpr int DOUBLING_HIGHEST_OVER_TIMBRE = 4;
constexpr double DOUBLING_SHARE_FLOOR = 0.2;
// A note born at an onset on a partial (2nd to 8th) of a lower note born with it is that
// note's partial, heard in the chords but no event, where its pitch read in the short frames
// over its first WANDER_FRAMES (0.46 s) spreads by WANDER_CENTS or more (standard deviation):
// a choir's sung note's twelfth or double octave, which the blocks name as notes, is read
// from partials of the voice that its vibrato sweeps across the bins, where a note struck
// as itself holds its pitch. A co-born partial's amplitude against its fundamental was
// measured too and told nothing (the choir's varied the more). On the rendered pieces of
// bench/, onset F melodies / polyphonic, FluidR3 | TimGM6mb: none 0.724 / 0.740 | 0.807 /
// 0.729; 18 cents 0.752 / 0.744 | 0.839 / 0.729 (false notes of the choir 32 -> 26 and 31
// -> 25, of FluidR3's organ and strings 3 fewer, no found note lost); 20 0.742 / 0.740 |
// 0.833 / 0.729; 15 0.776 / 0.740 | 0.850 / 0.724, a doubled note of TimGM6mb's electric
// piano and organ lost. Over 22 frames (0.25 s) instead 0.752 / 0.740 | 0.833 / 0.729.
constexpr double WANDER_CENTS = 18;
constexpr int WANDER_FRAMES = 40;
// A note struck alone (none sounds on through its onset) whose pitch wanders by at least
// SUNG_WANDER_CENTS (standard deviation over its first WANDER_FRAMES), and whose co-born notes
// all lie within SUNG_PARTIAL_CENTS of its partials (2nd to 8th) or a semitone beside a
// stronger co-born note (a partial the vibrato sweeps into the next bins): a sung note and
// its partials, which the blocks name as notes where the voice's formants lift them over a
// smooth envelope. Its co-born notes that wander by as much are its partials, heard in the
// chords but no events. Measured on the rendered pieces of bench/: the choirs' co-born
// partials wander by 9-23 cents (ensembles of voices), notes struck together on the pianos,
// the electric pianos and the guitars by at most 5.4. TimGM6mb's choir 21 -> 17 notes found,
// FluidR3's 16 -> 15, no found note lost, melodies' onset F 0.903 / 0.859 -> 0.927 / 0.865;
// 5 cents one false note fewer on TimGM6mb, 12 the four lost again. Within 150 cents of a
// partial, without the sweep, took A2 E4 A4 C5 on FluidR3's organ for one note (C5 86 cents
// off A2's 5th partial), 2 of its notes lost.
constexpr double SUNG_PARTIAL_CENTS = 50;
constexpr double SUNG_WANDER_CENTS = 8;
// The partials of a held note, up to this one, that must rise in their own frames to be born.
constexpr int OVERTONES_CHECKED = 8;
// The block of an onset's notes starts this long after it, past the attack's noise: on the
// rendered pieces of bench/, 50 ms named the chords' sets right 6-8% more often than 0.
constexpr double ATTACK_SKIP_SECONDS = 0.05;
constexpr double MIN_SKIPPED_BLOCK_SECONDS = 0.2;
// A note ends when its partials fall under this fraction of their largest since its start
// (-14 dB), for two frames running. From the largest rather than the start since a swell is
// struck no more (RESTRIKE_DIP): a choir's note swelling after its onset ran on into the
// next, and named chords in FluidR3's melodies (100 -> 98.1% no chord); the chords' exact
// recall went up a little (FluidR3 88.9 -> 89.3%, TimGM6mb 91.8 -> 92.1%).
// A note also ends where it has fallen under RELATIVE_FALL of its largest (6 dB) and under
// RELATIVE_RELEASE of a note struck after it (12 dB), for two frames running, or, at an onset,
// in the last frame read after it: an organ's or a string section's old chord sounds on in its
// release under the new one (FluidR3's organ 8 dB down 0.3 s after the change), above any
// fraction of its own start that a held note's swell does not cross. On the rendered pieces of
// bench/ (FluidR3 / TimGM6mb): chords exact of the polyphonic pieces 91.9 -> 92.6 / 91.8 ->
// 91.8, FluidR3's melodies 97.3 -> 100% no chord (the choir's held notes under the next), onset
// F-measure alike; 3 dB under a later note (with a fall of 3 dB) lost FluidR3's piano melody
// over chords (99.8 -> 90.5%).
constexpr double RELATIVE_FALL = 0.5;
constexpr double RELATIVE_RELEASE = 0.25;
constexpr double RELEASE_FRACTION = 0.1;
constexpr int PARTIALS_FOLLOWED = 3;
constexpr unsigned ALL_PARTIALS = (1u << PARTIALS_FOLLOWED) - 1;
constexpr unsigned FUNDAMENTAL_ONLY = 1;
// A note's level under notes struck after it is read from its own partials alone, those whose
// bins no partial of the newer notes reaches: a bin the new chord shares (C3's third partial
// is G4 of the G chord after it) or lies beside never falls, and the old note never ended.
// The shared partials are taken to fall as its own do. A tone SHARED_BINS (1.5) from a bin
// leaves 15 dB of its level there through the short frames' Hann window, 2 none.
constexpr double SHARED_BINS = 1.5;
// A note of the block after an onset starts an event when its activation is at least this far
// from the block's strongest note (dB), so that an attack's noise is no note.
constexpr double EVENT_FLOOR_DB = -20;
// A note event's Hz, cents and dB are the medians of its readings over its first this many
// seconds: in each short frame wholly inside them, its strongest of its first
// PARTIALS_FOLLOWED partials' frequency (from the phase advance of its bin over a hop) over the
// partial's number, and the level of those partials together. A reading more than
// READING_CENTS_OFF from the note is another note's and left out.
constexpr double READING_SECONDS = 0.2;
constexpr double READING_CENTS_OFF = 50;
// A partial in the lowest bins leaks into its mirror image: on sox sines at 11025 Hz (bins of
// 21.5 Hz), read from the phase, 65 Hz (bin 3.0) and up within 0.06 cents, 55 Hz (bin 2.6) 0.7
// cents off, 33 Hz 2.8 and 28 Hz 30. Below this bin a frame gives no pitch, and a note whose
// strongest partial lies there keeps its onset block's.
constexpr double LOWEST_PHASE_BIN = 3;
// A note that the short frames of its first READING_SECONDS do not show, where fewer than
// UNSEEN_SHARE of at least UNSEEN_MIN_READINGS frames read a partial of it at its pitch, is no
// event (it is heard in the chords): the block read it from a stronger sound beside it, a
// held voice's vibrato spreading a partial over the next semitones, or the note before a
// legato change. Not below UNSEEN_LOWEST_HZ, where a chord's notes lie within a bin of each
// other in the short frames (an organ's 32-foot chords at 65-98 Hz). On the rendered pieces
// of bench/ a share of 0.5 took away 5 and 7 of the choir's false notes (TimGM6mb, FluidR3),
// 3 of FluidR3's clarinet's, 3 in its chords and 1 in TimGM6mb's, and no found note; 0.65 as
// much and 4 more of FluidR3's choir; 0.8 lost found notes of the clarinet and the choir.
// From 65 Hz up it lost 10 of FluidR3's 32-foot organ notes. Below it too where the note was
// born under the lowest note sounding on through its onset: a piano melody note's hammer read
// under the held chord as a low note (G#2, C2, D2 under C3 and F2), where a chord's own low
// notes are struck with it. On the rendered pieces of bench/, onset F of FluidR3's piano melody
// over chords 0.737 -> 0.792 (4 of its 8 false notes), TimGM6mb's sustained strings 2 false
// notes fewer; no found note lost, chord recall unchanged. Whether a note's pitch moves
// with a lower note's partial (a voice's vibrato carries its partials) was measured too and
// left out: a soundfont's vibrato moves every note struck together alike, and the test took
// 5 of TimGM6mb's electric piano's doubled roots and twelfths for partials.
constexpr double UNSEEN_SHARE = 0.5;
constexpr size_t UNSEEN_MIN_READINGS = 4;
constexpr double UNSEEN_LOWEST_HZ = 130;
// A strum's strings, 15-30 ms apart, make one onset, but each note's event starts where its
// own sound does: where its partials first reach STRUM_HALF of their largest over the
// STRUM_FRAMES short frames from the onset's (104 ms, a strum of five strings), when that is
// more than STRUM_AT_ONSET_FRAMES after the onset's frame (a note struck at the onset reaches
// it 0-2 frames after, measured on rendered piano and guitar) and the partials rose to it
// sharply, from under STRUM_LOW of it STRUM_RISE_FRAMES before (an organ's or a string
// section's notes swell together over 50-80 ms, at rates their shared partials make
// unequal). On the rendered pieces of bench/ this found 3 more of FluidR3's 64 strummed notes
// and one more of its violin's and choir's, and lost none anywhere (TimGM6mb's missed strings
// are notes no block reads); a tolerance of one frame instead of two lost 2 of the flute's
// notes, and a rise over three frames instead of two 4 of the organ's and strings'.
// A note on a partial (2nd to 8th) of a lower note struck at the onset (its partials at half
// their largest by STRUM_AT_ONSET_FRAMES, from under STRUM_LOW before) rises with that note's
// partial: its level is its fundamental's bin over the lower note's. On the rendered pieces of
// bench/ that placed one more of FluidR3's strummed notes (chords onset F 0.756 -> 0.760),
// nothing else moved; with any lower note born at the onset, a string ringing on from the chord
// before (A2 under F) moved A4 off its own start (0.752).
constexpr int STRUM_FRAMES = 9;
constexpr int STRUM_AT_ONSET_FRAMES = 2;
constexpr double STRUM_HALF = 0.5;
constexpr double STRUM_LOW = 0.25;
constexpr int STRUM_RISE_FRAMES = 2;
// The notes sounding now read an onset's notes from this much of the samples after it, so that
// a listener sees a change within 0.2 s (of which the onset's picking takes about 60 ms).
constexpr double SOUNDING_READ_SECONDS = 0.09;
// Those samples tapered by a Hann window: cut off square, a tenth of a second of them spreads
// each partial into sidelobes 13 dB down, over the marks' level, read as notes a semitone
// beside it (A2 heard with G2 and G#2), and it blurs a note that lies near a lower note's
// partial into it (E4 over A2). On rendered piano changes (bench/bench_live.py), the new chord
// named within 0.2 s 6/11 -> 11/11 (FluidR3), 11/11 (TimGM6mb) either way, the old gone
// 11/11 and 10/11 -> 11/11; a note not in the chord 0.2 s on 13% -> 2% and 4% -> 0% of
// the time. Once the onset's block is whole its notes are read as the timeline's, square.
constexpr bool SOUNDING_HANN = true;

// A chord boundary moves to an onset this close (in hops).
constexpr double SNAP_HOPS = 1.5;
// The notes sounding from before the latest struck chord weigh this fraction of their own: a
// strummed guitar's strings ringing on into the next chord, an organ's note released late,
// make sevenths and suspensions of triads. FluidR3 | TimGM6mb chords exact: 1 (as struck)
// 87.3 | 92.2, 0.5 90.6 | 92.2, 0.3 and 0.1 90.6 | 91.6 (a seventh held on from the chord
// before, D4 from Dm into E7 on strings, is lost to it more often). Weighing each note by its
// partials' level now against its start instead also took the chord held under a melody for
// the melody's notes (FluidR3 99.8 -> 90.5% over held chords); compressing the weights (a
// power of 0.7) named TimGM6mb's sevenths (97.0%) but lost the same held chords. Measured
// again once the tracking started no event for a note still ringing from before: 0.7 86.4 |
// 90.7, 0.5 87.6 | 90.7, 0.35 88.9 | 90.1, 0.25 90.5 | 90.1.
constexpr double HELD_OVER_WEIGHT = 0.5;
// A note sounding on through a struck chord weighs there at most its level in the chord's
// block (a string ringing on, an organ's release, are quieter than the notes struck), and
// HELD_OVER_WEIGHT of that only where its fundamental over the last SUSTAIN_LATE_SECONDS of
// that block lies under SUSTAIN_THROUGH of its level in the block before the chord (it is
// dying away): a note that keeps its level is a common tone of the two chords, held or struck
// again without a rise that tells it (a sustained patch's note off and on again 20 ms apart:
// a reed organ's Eb4 from Eb into F7 read F). Read in the block, not the short frames, whose
// bins a low note shares with the next chord's (F3 with G3). Measured on the released notes
// of FluidR3's organ 0.04-0.15 (0.4 for the last chord's), its guitar's ringing strings
// 0.26-0.46, the common tones of its organs 0.46-9. On the rendered pieces of bench/, chords
// exact FluidR3 | TimGM6mb: half of every held-over note's weight 92.3 | 90.9, the level in
// the chord's block alone 94.5 | 90.9, full weight where the note keeps its level 89.2 |
// 90.9 (short frames) and both 95.3 | 90.9; the fraction 0.3 94.5, 0.5 and 0.7 95.3 (0.7
// lost a reed organ's common tone on the new pieces), the stretch 0.15 to 0.4 s alike. A note
// that ended just before the chord and comes back in its block (a slow attack struck again,
// its event taken back) sounds on through it too. The latest struck chord is the latest
// onset whose notes struck one, whether they sound still or not: FluidR3's guitar's D3,
// ringing on from D through Asus2 into A, whose struck notes had ended, weighed in full and
// read Dmaj7 (chords exact 95.6 -> 96.4, majmin 95.6 -> 96.4).
// A note weighs in its pitch class by its loudness, its amplitude to this power (Stevens'
// law: loudness grows as the sound pressure to about 0.6), not its amplitude: a chord's
// upper notes, 10-15 dB under its bass and doubled root in the blocks (whose partials the
// bass's explain), lost their sevenths to the triads' closer cosine. On the rendered pieces of
// bench/, chords exact FluidR3 | TimGM6mb: 1 (the amplitude) 96.4 | 90.9, 0.8 96.6 | 90.9,
// 0.7 96.6 | 90.9, 0.6 96.6 | 93.5, 0.5 95.8 | 95.9 but the piano melody over held chords
// on FluidR3 99.8 -> 90.5% (A2 under the melody read as F); the sustained chords of bench/
// 73.4 | 70.2 at 1, 72.7 | 72.3 at 0.6; sox sawtooth sevenths whose common tones are tied
// over 88% -> 99.9%. The strongest class per class instead of the sum
// of its notes' (a doubled root counted once) gained on TimGM6mb alike but lost where a
// misread bass note names the root.
constexpr double LOUDNESS_POWER = 0.6;
constexpr double SUSTAIN_THROUGH = 0.5;
constexpr double SUSTAIN_LATE_SECONDS = 0.25;
// The look ahead and the level of the sound that no note names, against the loudest after the
// last onset: as measured with SOUND_WITHOUT_NOTES_NO_CHORD (chord_track.cpp).
constexpr double NEXT_ONSET_SECONDS = 1;
constexpr double SOUND_BELOW_STRIKE_DB = 30;
constexpr int STRIKE_ENERGY_FRAMES = 3;

constexpr int BLOCK = SAMPLE_COUNT;
// How far back a segment looks for the notes sounding through it.
constexpr double LONGEST_NOTE_SECONDS = 30;

// Whether hz is within 50 cents of one of the partials, 2 up to OVERTONES_CHECKED, of low_hz.
bool is_overtone(double hz, double low_hz) {
    double ratio = hz / low_hz;
    int h = static_cast<int>(std::lround(ratio));
    return h >= 2 && h <= OVERTONES_CHECKED && std::fabs(1200 * std::log2(ratio / h)) < 50;
}

double full_scale_db(double amplitude, double block_fraction) {
    // A full-scale sine on spectrel's scale (128) gives 64 in its bin over a whole block.
    double reference = 64 * block_fraction;
    return 20 * std::log10(std::max(amplitude, 1e-12) / reference);
}

struct HeldThrough {
    double onset = 0; // seconds
    double db = 0;    // its level in the onset's block, as weight_db
    bool sustained = false;
};

struct ActiveNote {
    NoteEvent event;
    // Its weight in the chords: the level its onset's block reads (the event's dB may differ).
    double weight_db = 0;
    // Where its own sound starts, for its event (a strum's later strings start after the
    // onset, which the tracking and the chords go by).
    double own_onset = 0;
    int64_t first_frame = 0;   // short frame of its onset
    int64_t checked_frame = 0; // the next short frame to look at for its end
    double start_amplitude = 0;
    double peak_amplitude = 0; // its partials' largest since its start
    int low_frames = 0;
    bool ended = false;
    bool heard_only = false; // sounds in the harmony without starting to sound: no event
    bool under_held = false; // born under the lowest of the notes sounding on through its onset
    // The onsets it sounded on through: its level in their blocks, and whether it kept it.
    std::vector<HeldThrough> held_through;
    // The readings of its first READING_SECONDS: the frames from read_frame to last_read_frame
    // are still to read; read once its event holds their medians.
    int64_t read_frame = 0, last_read_frame = -1;
    struct Reading {
        int64_t frame = 0;
        double hz = 0, db = 0; // hz 0: no reading of its pitch in that frame
        bool readable = false, valid = false;
    };
    std::vector<Reading> readings;
    bool read = false;
};

struct EndedNote {
    NoteEvent event;
    double weight_db = 0;
    double own_onset = 0;
    std::vector<HeldThrough> held_through;
};

double median(std::vector<double> values) {
    size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    double upper = values[middle];
    if (values.size() % 2 == 1) return upper;
    return (*std::max_element(values.begin(), values.begin() + middle) + upper) / 2;
}

// A Hann window's response to a tone delta bins from a bin's centre, against at the centre.
double hann_response(double delta) {
    delta = std::min(std::fabs(delta), 0.5);
    if (delta < 1e-9) return 1;
    return std::sin(M_PI * delta) / (M_PI * delta) / (1 - delta * delta);
}

} // namespace

std::vector<FrameNote> frame_notes(const Notes& notes) {
    std::vector<FrameNote> found;
    for (const SoundingNote& sounding : notes.sounding) {
        FrameNote note;
        note.midi = sounding.midi;
        note.hz = sounding.hz;
        note.cents = sounding.cents;
        note.db = sounding.db;
        note.activation = sounding.activation;
        found.push_back(note);
    }
    return found;
}

struct TimelineAnalyser::State {
    TimelineOptions options;
    double rate = 11025;
    SampleWindow samples;
    bool finished = false;
    OnsetDetector onsets;

    // Note events.
    std::vector<ActiveNote> active;
    std::vector<EndedNote> done_notes;
    std::vector<EndedNote> done_heard; // the ended notes heard only, for the chords
    int64_t events_until = 0;          // the events are known for times before this sample

    // Chord frames.
    int64_t next_chord_frame = 0;
    ChordTracker chords;
    int64_t last_strike = -1;
    double strike_energy = 0;
    int strike_frames = 0;
    std::vector<double> struck_onsets; // the onsets (seconds) whose notes struck a chord
    struct QueuedFrame {
        int64_t centre = 0;
        EventChroma chroma;
        bool sound = false;
    };
    std::deque<QueuedFrame> queued_frames;

    // Picture rows, decimated to keep about picture_rows * 2.
    std::vector<PictureRow> rows;
    int64_t row_stride = 1;
    std::vector<int> bin_columns; // the picture's column of each bin

    explicit State(const TimelineOptions& o)
        : options(o), rate(o.rate_hz), onsets(o.rate_hz), chords(o.hop_seconds) {}

    float sample(int64_t i) const { return samples.at(i); }

    int64_t hop_samples(int64_t i) const {
        return static_cast<int64_t>(std::llround(i * options.hop_seconds * rate));
    }

    double seconds(double sample_index) const {
        return options.start_seconds + sample_index / rate;
    }

    // --- note events ---

    // The amplitude of a note's first partials in short frame j: those whose bits
    // (1 << (h - 1)) are set.
    double partial_amplitude(int64_t j, double hz, unsigned partials = ALL_PARTIALS) const {
        const ShortFrame* f = onsets.frame_at(j);
        if (!f) return 0;
        double bin_width = rate / onsets.window, sum = 0;
        int bins = static_cast<int>(f->magnitude.size());
        for (int h = 1; h <= PARTIALS_FOLLOWED; ++h) {
            if (!(partials & (1u << (h - 1)))) continue;
            int below = static_cast<int>(std::floor(h * hz / bin_width));
            if (below + 1 >= bins) break;
            sum += std::max(f->magnitude[below], f->magnitude[below + 1]);
        }
        return sum;
    }

    // The first partials of a note (bits as above) whose bins, as partial_amplitude reads
    // them, a partial (1st to OVERTONES_CHECKED-th) of one of the others reaches: within
    // SHARED_BINS of either bin read, where a Hann window's main lobe still holds a tone.
    unsigned shared_partials(double hz, const std::vector<double>& others_hz) const {
        double bin_width = rate / onsets.window;
        unsigned shared = 0;
        for (int h = 1; h <= PARTIALS_FOLLOWED; ++h) {
            double below = std::floor(h * hz / bin_width);
            for (double other : others_hz)
                for (int m = 1; m <= OVERTONES_CHECKED; ++m) {
                    double at = m * other / bin_width;
                    if (at > below - SHARED_BINS && at < below + 1 + SHARED_BINS)
                        shared |= 1u << (h - 1);
                }
        }
        return shared;
    }

    // The largest partial_amplitude over short frames from to to.
    double peak_partials(int64_t from, int64_t to, double hz,
                         unsigned partials = ALL_PARTIALS) const {
        double best = 0;
        for (int64_t j = from; j <= to; ++j)
            best = std::max(best, partial_amplitude(j, hz, partials));
        return best;
    }

    // A frequency's own bin, its largest in the short frames just before an onset in frame j
    // and in those from it on: how far a partial there rose.
    std::pair<double, double> fundamental_around(int64_t j, double hz) const {
        return {peak_partials(j - 5, j - 2, hz, FUNDAMENTAL_ONLY),
                peak_partials(j, j + 3, hz, FUNDAMENTAL_ONLY)};
    }

    // The frequency of the tone in bin k of short frame j, from the advance of the bin's phase
    // since the frame before (a hop of a quarter window tells tones within two bins apart).
    double phase_hz(int64_t j, int k) const {
        const ShortFrame* now = onsets.frame_at(j);
        const ShortFrame* before = onsets.frame_at(j - 1);
        double advance = std::atan2(now->im[k], now->re[k]) -
                         std::atan2(before->im[k], before->re[k]) -
                         2 * M_PI * k * onsets.short_hop / onsets.window;
        advance -= 2 * M_PI * std::round(advance / (2 * M_PI));
        return (k + advance * onsets.window / (2 * M_PI * onsets.short_hop)) * rate / onsets.window;
    }

    // A note's pitch and level in short frame j, from its first partials: its pitch from the
    // strongest of them that lies within READING_CENTS_OFF of the note (0 for none), readable
    // where one of them lies above LOWEST_PHASE_BIN.
    ActiveNote::Reading frame_reading(double note_hz_guess, int midi, int64_t j) const {
        ActiveNote::Reading reading;
        reading.frame = j;
        const ShortFrame* f = onsets.frame_at(j);
        if (!f || !onsets.frame_at(j - 1)) return reading;
        double bin_width = rate / onsets.window, energy = 0, strongest = 0;
        double tempered = note_hz(midi, options.notes.a4_hz);
        // Partials closer than this many bins run into each other.
        bool resolved = note_hz_guess / bin_width >= LOWEST_PHASE_BIN;
        int bins = static_cast<int>(f->magnitude.size());
        for (int h = 1; h <= PARTIALS_FOLLOWED; ++h) {
            int centre = static_cast<int>(std::lround(h * note_hz_guess / bin_width));
            if (centre + 2 >= bins) break;
            int k = centre;
            for (int d = -1; d <= 1; ++d)
                if (centre + d > 0 && f->magnitude[centre + d] > f->magnitude[k]) k = centre + d;
            double partial_hz = phase_hz(j, k);
            // A Hann window keeps half a sine's amplitude, less between bins.
            double amplitude = f->magnitude[k] / (0.5 * hann_response(partial_hz / bin_width - k));
            energy += amplitude * amplitude;
            if (!resolved) continue;
            reading.readable = true;
            double off = 1200 * std::log2(partial_hz / h / tempered);
            if (std::fabs(off) <= READING_CENTS_OFF && f->magnitude[k] > strongest) {
                strongest = f->magnitude[k];
                reading.hz = partial_hz / h;
            }
        }
        if (energy <= 0) return reading;
        reading.valid = true;
        reading.db = 20 * std::log10(std::sqrt(energy));
        return reading;
    }

    void take_reading(ActiveNote& note, int64_t j) const {
        ActiveNote::Reading reading = frame_reading(note.event.hz, note.event.midi, j);
        if (reading.valid) note.readings.push_back(reading);
    }

    // Reads the note's frames up to until (not past its first READING_SECONDS).
    void read_note(ActiveNote& note, int64_t until) const {
        for (; !note.read && note.read_frame < until && note.read_frame <= note.last_read_frame;
             ++note.read_frame)
            take_reading(note, note.read_frame);
    }

    // Sets the event's Hz, cents and dB to the medians of the readings of the frames within it
    // (else they stay the onset block's); a note its frames do not show is heard only.
    void finish_reading(ActiveNote& note) const {
        if (note.read) return;
        note.read = true;
        std::vector<double> hz, db;
        int64_t end_sample =
            static_cast<int64_t>(std::llround((note.event.offset - options.start_seconds) * rate));
        size_t readable = 0;
        for (const ActiveNote::Reading& r : note.readings) {
            if (note.ended && r.frame * onsets.short_hop + onsets.window > end_sample) continue;
            db.push_back(r.db);
            if (r.readable) ++readable;
            if (r.hz > 0) hz.push_back(r.hz);
        }
        note.readings.clear();
        note.readings.shrink_to_fit();
        if ((note.event.hz >= UNSEEN_LOWEST_HZ || note.under_held) &&
            readable >= UNSEEN_MIN_READINGS && hz.size() < UNSEEN_SHARE * readable)
            note.heard_only = true;
        if (!db.empty()) note.event.db = median(db);
        if (hz.empty()) return;
        note.event.hz = median(hz);
        note.event.cents =
            1200 * std::log2(note.event.hz / note_hz(note.event.midi, options.notes.a4_hz));
    }

    void end_note(ActiveNote& note, double at_seconds) {
        if (note.ended) return;
        note.ended = true;
        // The frames past the end, padded with silence, cannot end a note later than that.
        double end = std::min(at_seconds, seconds(static_cast<double>(samples.total)));
        note.event.offset = std::max(end, note.event.onset);
        finish_reading(note);
        if (options.keep_history)
            (note.heard_only ? done_heard : done_notes)
                .push_back({note.event, note.weight_db, note.own_onset, note.held_through});
    }

    // Whether a note has fallen, in short frame j, both against its start and against the notes
    // struck after it that sound on: a held note's release under the next chord.
    bool under_newer(const ActiveNote& note, int64_t j, double amplitude) const {
        if (amplitude >= RELATIVE_FALL * note.peak_amplitude) return false;
        for (const ActiveNote& other : active) {
            if (other.ended || other.heard_only || other.first_frame <= note.first_frame ||
                other.first_frame > j)
                continue;
            if (amplitude < RELATIVE_RELEASE * partial_amplitude(j, other.event.hz)) return true;
        }
        return false;
    }

    // Follows each sounding note over the short frames up to the next onset not yet analysed
    // (the frames after it wait for what it starts).
    // Whether a note sounding alone, held steady, dipped at short frame m and rose again after
    // it: the same note played again legato, which the flux (against the frames before) and
    // the rise at an onset (against the note's largest) do not see.
    bool struck_again_at(const ActiveNote& note, int64_t m) const {
        int64_t steady_from =
            std::max(note.first_frame + RESTRIKE_SETTLE_FRAMES, m - RESTRIKE_STEADY_FRAMES);
        int64_t steady_to = m - RESTRIKE_DIP_FRAMES;
        if (steady_to - steady_from < RESTRIKE_STEADY_MIN_FRAMES) return false;
        bool alone = std::none_of(active.begin(), active.end(), [&](const ActiveNote& other) {
            return &other != &note && !other.ended && !other.heard_only;
        });
        if (!alone) return false;
        // The cheap tests first: this runs for every frame of a lone note.
        auto at = [&](int64_t f) { return partial_amplitude(f, note.event.hz); };
        double low = at(m);
        if (low <= 0 || low > at(m - 1) || low > at(m + 1)) return false;
        double before = 0, after = 0;
        for (int64_t f = m - RESTRIKE_DIP_FRAMES; f < m; ++f) before = std::max(before, at(f));
        if (low > RESTRIKE_LEGATO_DIP * before) return false;
        for (int64_t f = m + 1; f <= m + RESTRIKE_DIP_FRAMES; ++f) after = std::max(after, at(f));
        if (after < low / RESTRIKE_LEGATO_DIP) return false;
        double steady_low = INFINITY, steady_high = 0;
        for (int64_t f = steady_from; f <= steady_to; ++f) {
            double a = at(f);
            steady_low = std::min(steady_low, a);
            steady_high = std::max(steady_high, a);
        }
        return steady_high <= RESTRIKE_STEADY * steady_low;
    }

    void follow_notes() {
        int64_t until = onsets.pending.empty() ? onsets.next_pick : onsets.pending.front().frame;
        std::vector<ActiveNote> again;
        for (ActiveNote& note : active) {
            read_note(note, until);
            if (note.read_frame > note.last_read_frame) finish_reading(note);
            for (; !note.ended && note.checked_frame < until; ++note.checked_frame) {
                int64_t dip = note.checked_frame - RESTRIKE_DIP_FRAMES;
                if (!note.heard_only && struck_again_at(note, dip)) {
                    int64_t at = dip * onsets.short_hop;
                    ActiveNote next =
                        started_note(at, dip, note.event.midi, note.event.hz, note.event.cents,
                                     note.event.db, partial_amplitude(dip, note.event.hz));
                    next.weight_db = note.weight_db;
                    next.checked_frame = note.checked_frame;
                    end_note(note, seconds(at));
                    again.push_back(next);
                    break;
                }
                double a = partial_amplitude(note.checked_frame, note.event.hz);
                note.peak_amplitude = std::max(note.peak_amplitude, a);
                if (a < RELEASE_FRACTION * note.peak_amplitude ||
                    under_newer(note, note.checked_frame, a)) {
                    if (++note.low_frames >= 2) {
                        double end =
                            (note.checked_frame - 1) * onsets.short_hop + onsets.window / 2.0;
                        end_note(note, seconds(end));
                    }
                } else {
                    note.low_frames = 0;
                }
            }
        }
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [](const ActiveNote& n) { return n.ended; }),
                     active.end());
        if (again.empty()) return;
        active.insert(active.end(), again.begin(), again.end());
        follow_notes();
    }

    // The samples from first to end, at most a block, at the start of a block of silence;
    // with hann, tapered over their length by a Hann window.
    Spectrum block_spectrum(int64_t first, int64_t end, bool hann = false) const {
        std::vector<float> block(BLOCK, 0.0f);
        int64_t length = std::min<int64_t>(end - first, BLOCK);
        for (int64_t i = first; i < first + length; ++i) {
            double x = (i - first + 0.5) / length;
            block[i - first] = static_cast<float>(
                hann ? sample(i) * (0.5 - 0.5 * std::cos(2 * M_PI * x)) : sample(i));
        }
        return compute_spectrum(block, rate);
    }

    // The amplitude of a note's fundamental in a block's spectrum: the largest bin within a
    // bin of its frequency.
    static double fundamental(const Spectrum& spectrum, double hz) {
        int k = static_cast<int>(std::lround(hz * SAMPLE_COUNT / spectrum.rate_hz));
        double best = 0;
        for (int d = -1; d <= 1; ++d)
            if (k + d > 0 && k + d < BIN_COUNT) best = std::max<double>(best, spectrum.amp[k + d]);
        return best;
    }

    // Whether a frequency is a partial (2nd to OVERTONES_CHECKED-th) of a note sounding before
    // an onset and on through the block after it: such a note must rise to be born, so that a
    // held voice's swell starts none.
    static bool overtone_of(double hz, const std::vector<ActiveNote>& before,
                            const std::vector<FrameNote>& after) {
        for (const ActiveNote& a : before) {
            bool sounds_on = std::any_of(after.begin(), after.end(), [&](const FrameNote& n) {
                return n.midi == a.event.midi;
            });
            if (a.ended || !sounds_on) continue;
            if (is_overtone(hz, a.event.hz)) return true;
        }
        return false;
    }

    // The index in done of the last ended note of this pitch, if it ended within a block before
    // at_seconds; else done's size.
    size_t recently_ended(const std::vector<EndedNote>& done, int midi, double at_seconds) const {
        // The notes end in about the order they were pushed: the last few are the recent.
        for (size_t k = done.size(), looked = 0; k-- > 0 && looked < 64; ++looked)
            if (done[k].event.midi == midi && done[k].event.offset >= at_seconds - BLOCK / rate)
                return k;
        return done.size();
    }

    bool recently_ended(int midi, double at_seconds) const {
        return recently_ended(done_notes, midi, at_seconds) < done_notes.size() ||
               recently_ended(done_heard, midi, at_seconds) < done_heard.size();
    }

    // Takes back the event of a note that ended within a block before (where a block missed
    // it, or its partials dipped), so that it sounds on from its own onset.
    bool revive(int midi, double at_seconds, int64_t j, double amplitude) {
        return revive_from(done_notes, false, midi, at_seconds, j, amplitude) ||
               revive_from(done_heard, true, midi, at_seconds, j, amplitude);
    }

    bool revive_from(std::vector<EndedNote>& done, bool heard_only, int midi, double at_seconds,
                     int64_t j, double amplitude) {
        size_t k = recently_ended(done, midi, at_seconds);
        if (k >= done.size()) return false;
        const EndedNote& ended = done[k];
        ActiveNote note;
        note.event = ended.event;
        note.weight_db = ended.weight_db;
        note.own_onset = ended.own_onset;
        note.held_through = ended.held_through;
        note.first_frame = j;
        note.checked_frame = j + 4;
        note.start_amplitude = amplitude;
        note.peak_amplitude = amplitude;
        note.heard_only = heard_only;
        note.read = true;
        done.erase(done.begin() + static_cast<std::ptrdiff_t>(k));
        active.push_back(note);
        return true;
    }

    Notes analyse_block(int64_t first, int64_t end, Spectrum* out = nullptr,
                        bool hann = false) const {
        Spectrum spectrum = block_spectrum(first, end, hann);
        Notes notes = find_notes(spectrum, options.notes);
        if (out) *out = std::move(spectrum);
        return notes;
    }

    // What the block after an onset (up to end) makes of the notes sounding before it: the
    // notes struck there, and which of those sounding go on.
    enum class Birth { Rose, Sounds, Overtone };
    struct OnsetReading {
        std::vector<ActiveNote> started;
        // Of the started: whether each rose (a new event), or is only heard in the harmony, or
        // is a partial of a note sounding on (neither).
        std::vector<Birth> birth;
        std::vector<bool> still;       // of the notes sounding before, by index
        std::vector<HeldThrough> held; // of those, their levels in the block
    };

    // A note event struck at the onset `at` (in short frame j), with the Hz, cents and dB read
    // at the onset until its first READING_SECONDS give their medians; `amplitude` is its
    // partials' there.
    ActiveNote started_note(int64_t at, int64_t j, int midi, double hz, double cents, double db,
                            double amplitude) const {
        ActiveNote started;
        started.event.onset = seconds(at);
        started.event.midi = midi;
        started.event.hz = hz;
        started.event.cents = cents;
        started.event.db = db;
        started.weight_db = db;
        started.own_onset = started.event.onset;
        started.first_frame = j;
        started.checked_frame = j + 4;
        started.read_frame = (at + onsets.short_hop - 1) / onsets.short_hop;
        started.last_read_frame =
            (at + std::llround(READING_SECONDS * rate) - onsets.window) / onsets.short_hop;
        started.start_amplitude = amplitude;
        started.peak_amplitude = amplitude;
        return started;
    }

    // Whether a note that did not rise at the onset in short frame j has fallen by short frame
    // last under the notes that rose there: from just before the onset by RELATIVE_FALL, read
    // from the partials that the others do not share, and, its level taken to have fallen
    // alike in all its partials, under RELATIVE_RELEASE of the loudest risen note. Where the
    // others share them all, it falls where either they all fall or block_fall does, its
    // fundamental's in the blocks either side of the onset, whose finer bins part it from
    // theirs.
    bool fell_under_risen(double hz, int64_t j, int64_t last, const std::vector<double>& others_hz,
                          double block_fall, double loudest_risen) const {
        unsigned own = ALL_PARTIALS & ~shared_partials(hz, others_hz);
        unsigned read = own != 0 ? own : ALL_PARTIALS;
        double read_before = peak_partials(j - 5, j - 2, hz, read);
        if (read_before <= 0) return false;
        double fall = partial_amplitude(last, hz, read) / read_before;
        if (own == 0) fall = std::min(fall, block_fall);
        return fall < RELATIVE_FALL &&
               fall * peak_partials(j - 5, j - 2, hz) < RELATIVE_RELEASE * loudest_risen;
    }

    // How a note of the block after an onset rose there.
    struct NoteRise {
        const FrameNote* note = nullptr;
        std::vector<ActiveNote>::const_iterator same; // the note sounding before, if any
        double before = 0, after = 0; // its partials in the short frames either side
        bool overtone = false;        // a partial of a note sounding on
        bool held = false;            // sounding before, or such a partial
        bool rose_frames = false, rose_block = false, fell = false, swelled = false;
        bool block_fell = false; // sounding before, and weaker in the block after than before
    };

    // hann: the block after the onset tapered (the notes sounding now, read from the little of
    // it that has come), and the block before it alike, so that a rise compares like with like.
    OnsetReading read_onset(int64_t at, int64_t j, int64_t end,
                            const std::vector<ActiveNote>& sounding, bool hann = false) const {
        OnsetReading reading;
        reading.still.assign(sounding.size(), false);
        reading.held.assign(sounding.size(), HeldThrough{});
        Spectrum spectrum;
        // A block cut short by the next onset keeps its attack: a spectrum of less than
        // MIN_SKIPPED_BLOCK_SECONDS names few notes right.
        bool long_enough = end - at >= std::llround(MIN_SKIPPED_BLOCK_SECONDS * rate);
        int64_t from = at + (long_enough ? std::llround(ATTACK_SKIP_SECONDS * rate) : 0);
        Notes notes = analyse_block(from, end, &spectrum, hann);
        double fraction = static_cast<double>(end - from) / BLOCK;
        // What sounded since the onset before, over as much as the block after it holds.
        auto previous =
            std::lower_bound(onsets.onset_samples.begin(), onsets.onset_samples.end(), at);
        int64_t since = previous == onsets.onset_samples.begin()
                            ? at - BLOCK
                            : *(previous - 1) + std::llround(ATTACK_SKIP_SECONDS * rate);
        int64_t earlier_from = std::max({since, at - (end - from), at - BLOCK});
        Spectrum earlier = block_spectrum(earlier_from, at, hann);
        double earlier_fraction = static_cast<double>(at - earlier_from) / BLOCK;
        std::vector<FrameNote> found = frame_notes(notes);
        // The notes sounding before that fell at the onset: they end where the notes that rose
        // there stand clearly over them.
        std::vector<std::pair<size_t, double>> sounding_on; // index, Hz: not risen
        std::vector<double> risen_hz;
        std::vector<size_t> unrisen; // of the started, those that rose neither way
        double loudest_risen = 0;
        int64_t last =
            std::clamp<int64_t>((end - onsets.window) / onsets.short_hop, j, onsets.next_frame - 1);
        std::vector<NoteRise> rises;
        // The end of the block after the onset, read for the notes that sound on through it.
        Spectrum late;
        int64_t late_from = end;
        for (const FrameNote& note : found) {
            if (note.db < EVENT_FLOOR_DB) continue;
            // Voices a little apart in tune, named the same note, are one: the strongest.
            bool stronger_twin = std::any_of(found.begin(), found.end(), [&](const FrameNote& n) {
                return &n != &note && n.midi == note.midi &&
                       (n.db > note.db || (n.db == note.db && &n < &note));
            });
            if (stronger_twin) continue;
            NoteRise r;
            r.note = &note;
            r.same = std::find_if(sounding.begin(), sounding.end(), [&](const ActiveNote& a) {
                return !a.ended && a.event.midi == note.midi;
            });
            bool sounds = r.same != sounding.end();
            r.before = peak_partials(j - 5, j - 2, note.hz);
            r.after = peak_partials(j, j + 3, note.hz);
            r.overtone = overtone_of(note.hz, sounding, found);
            r.held = sounds || r.overtone;
            // A partial of a held note, heard but never an event, must rise as a note struck
            // on a partial does (a voice's octave swelling under its vibrato rises 6 dB).
            bool heard_partial = r.overtone && sounds && r.same->heard_only;
            r.rose_frames =
                r.after > (heard_partial ? PARTIAL_STRIKE_RISE : STRIKE_RISE) * r.before;
            r.rose_block =
                earlier_fraction > 0 && fundamental(spectrum, note.hz) * earlier_fraction >
                                            STRIKE_RISE * fraction * fundamental(earlier, note.hz);
            r.fell =
                earlier_fraction > 0 && fundamental(spectrum, note.hz) * earlier_fraction <
                                            RINGING_FALL * fraction * fundamental(earlier, note.hz);
            // A note sounding on is struck again only where it fell from its peak before.
            r.swelled = sounds && r.before > RESTRIKE_DIP * r.same->peak_amplitude;
            r.block_fell = sounds && earlier_fraction > 0 &&
                           fundamental(spectrum, note.hz) * earlier_fraction <
                               RESTRIKE_BLOCK * fraction * fundamental(earlier, note.hz);
            rises.push_back(r);
        }
        // Whether a note rose here in its frames as a strike does: the hands struck.
        bool struck = std::any_of(rises.begin(), rises.end(), [](const NoteRise& r) {
            return !r.overtone && r.rose_frames && !r.fell && !r.swelled;
        });
        for (const NoteRise& r : rises) {
            const FrameNote& note = *r.note;
            bool sounds = r.same != sounding.end();
            // Struck again with the chord: back over the dip from under it.
            bool restruck = struck && sounds && r.after >= RESTRIKE_DIP * r.same->peak_amplitude &&
                            r.after > RESTRIKE_RISE * r.before;
            bool rose = (((r.rose_frames && !r.block_fell) || restruck) && !r.fell && !r.swelled) ||
                        (!r.held && r.rose_block);
            if (!rose && sounds) {
                size_t index = r.same - sounding.begin();
                sounding_on.push_back({index, note.hz});
                if (!hann) {
                    if (late.amp.empty()) {
                        late_from = std::max<int64_t>(
                            from, end - std::llround(SUSTAIN_LATE_SECONDS * rate));
                        late = block_spectrum(late_from, end);
                    }
                    double late_fraction = static_cast<double>(end - late_from) / BLOCK;
                    bool kept = earlier_fraction > 0 &&
                                fundamental(late, note.hz) * earlier_fraction >=
                                    SUSTAIN_THROUGH * late_fraction * fundamental(earlier, note.hz);
                    reading.held[index] = {
                        seconds(at), full_scale_db(spectrum.maxamp, fraction) + note.db, kept};
                }
                continue;
            }
            if (rose) {
                loudest_risen = std::max(loudest_risen, partial_amplitude(last, note.hz));
                risen_hz.push_back(note.hz);
            }
            reading.started.push_back(
                started_note(at, j, note.midi, note.hz, note.cents,
                             full_scale_db(spectrum.maxamp, fraction) + note.db, r.after));
            reading.birth.push_back(rose                          ? Birth::Rose
                                    : r.rose_block || !r.overtone ? Birth::Sounds
                                                                  : Birth::Overtone);
            if (!rose && !r.rose_block) unrisen.push_back(reading.started.size() - 1);
        }
        // The notes each note's partials may be shared with: the risen, and the others sounding.
        auto others = [&](int midi) {
            std::vector<double> others_hz = risen_hz;
            for (const ActiveNote& a : sounding)
                if (!a.ended && a.event.midi != midi) others_hz.push_back(a.event.hz);
            return others_hz;
        };
        auto block_fall = [&](double hz) {
            double then = fundamental(earlier, hz) * fraction;
            return then > 0 ? fundamental(spectrum, hz) * earlier_fraction / then : 1.0;
        };
        for (const auto& [index, hz] : sounding_on)
            if (!fell_under_risen(hz, j, last, others(sounding[index].event.midi), block_fall(hz),
                                  loudest_risen))
                reading.still[index] = true;
        // A note heard there that neither rose (in its frames or the blocks) nor was tracked,
        // falling as those, is the old chord's release (a note whose event ended before), not
        // a note of the new one; unless its event ended within a block, where the tracking
        // lost a held note.
        for (auto it = unrisen.rbegin(); it != unrisen.rend(); ++it) {
            size_t k = *it;
            if (reading.birth[k] != Birth::Sounds ||
                recently_ended(reading.started[k].event.midi, seconds(at)) ||
                !fell_under_risen(reading.started[k].event.hz, j, last,
                                  others(reading.started[k].event.midi),
                                  block_fall(reading.started[k].event.hz), loudest_risen))
                continue;
            reading.started.erase(reading.started.begin() + k);
            reading.birth.erase(reading.birth.begin() + k);
        }
        add_risen_partials(reading, at, j, sounding, spectrum, fraction);
        add_doubling_partials(reading, at, j, sounding, spectrum, fraction);
        return reading;
    }

    // A note struck on a partial of a held note, which the block reads as that note's partial
    // and never names (G5 over a held C3 and G3): where the partial rises at the onset by
    // PARTIAL_STRIKE_RISE in the short frames while the held note's fundamental does not rise,
    // the partial is a note of its own.
    void add_risen_partials(OnsetReading& reading, int64_t at, int64_t j,
                            const std::vector<ActiveNote>& sounding, const Spectrum& spectrum,
                            double fraction) const {
        std::vector<double> candidates;
        for (size_t i = 0; i < sounding.size(); ++i) {
            const ActiveNote& held = sounding[i];
            if (held.ended || !reading.still[i]) continue;
            auto [before, after] = fundamental_around(j, held.event.hz);
            if (after > STRIKE_RISE * before) continue;
            for (int h = 2; h <= OVERTONES_CHECKED; ++h) candidates.push_back(h * held.event.hz);
        }
        std::sort(candidates.begin(), candidates.end());
        for (double hz : candidates) {
            const NearestNote nearest = nearest_note(hz, options.notes.a4_hz);
            const int midi = nearest.midi;
            const double cents = nearest.cents;
            auto same_or_partial = [&](const NoteEvent& e) {
                return e.midi == midi || is_overtone(hz, e.hz);
            };
            if (std::any_of(reading.started.begin(), reading.started.end(),
                            [&](const ActiveNote& a) { return same_or_partial(a.event); }) ||
                std::any_of(sounding.begin(), sounding.end(),
                            [&](const ActiveNote& a) { return !a.ended && a.event.midi == midi; }))
                continue;
            auto [before, after] = fundamental_around(j, hz);
            if (after <= PARTIAL_STRIKE_RISE * before) continue;
            double level = fundamental(spectrum, hz);
            if (level <= 0 || 20 * std::log10(level / spectrum.maxamp) < EVENT_FLOOR_DB) continue;
            reading.started.push_back(started_note(at, j, midi, hz, cents,
                                                   full_scale_db(level, fraction),
                                                   peak_partials(j, j + 3, hz)));
            reading.birth.push_back(Birth::Rose);
        }
    }

    // The strongest bin of a block's spectrum where the n-th partial of hz may lie.
    static double block_partial_amplitude(const Spectrum& spectrum, double hz, int n) {
        double low_hz = 0, high_hz = 0;
        partial_window(hz, n, low_hz, high_hz);
        int low = static_cast<int>(std::lround(low_hz * SAMPLE_COUNT / spectrum.rate_hz));
        int high = static_cast<int>(std::lround(high_hz * SAMPLE_COUNT / spectrum.rate_hz));
        double best = 0;
        for (int k = std::max(1, low - 1); k <= std::min(high + 1, BIN_COUNT - 1); ++k)
            best = std::max<double>(best, spectrum.amp[k]);
        return best;
    }

    // The instrument's own h-th partial against the fundamental: the largest over the notes
    // risen at the onset other than `except` whose h-th partial no other such note explains;
    // 0 where none is free.
    double partial_share(const OnsetReading& reading, size_t except, int h,
                         const Spectrum& spectrum) const {
        double share = 0;
        for (size_t m = 0; m < reading.started.size(); ++m) {
            if (m == except || reading.birth[m] != Birth::Rose) continue;
            double hz = reading.started[m].event.hz, partial_hz = h * hz;
            bool shared = false;
            for (size_t k = 0; k < reading.started.size(); ++k) {
                const NoteEvent& other = reading.started[k].event;
                if (k != m && (std::fabs(1200 * std::log2(partial_hz / other.hz)) < 50 ||
                               is_overtone(partial_hz, other.hz)))
                    shared = true;
            }
            double fundamental_amplitude = block_partial_amplitude(spectrum, hz, 1);
            if (shared || fundamental_amplitude <= 0) continue;
            share =
                std::max(share, block_partial_amplitude(spectrum, hz, h) / fundamental_amplitude);
        }
        return share;
    }

    // The pitch classes of the notes risen at an onset that are no partials of each other.
    static int struck_classes(const OnsetReading& reading) {
        std::array<bool, 12> classes{};
        for (size_t i = 0; i < reading.started.size(); ++i) {
            if (reading.birth[i] != Birth::Rose) continue;
            bool partial = false;
            for (size_t k = 0; k < reading.started.size(); ++k)
                if (reading.birth[k] == Birth::Rose &&
                    is_overtone(reading.started[i].event.hz, reading.started[k].event.hz))
                    partial = true;
            if (!partial) classes[pitch_class_of(reading.started[i].event.midi)] = true;
        }
        return static_cast<int>(std::count(classes.begin(), classes.end(), true));
    }

    // A note struck with a chord on a partial of a lower note struck with it (A4 over A2, a
    // melody's E5 over the chord's E4), which the block reads as that note's partial: where no
    // other note explains the partial, it stands over the note's fundamental by
    // DOUBLING_OVER_FUNDAMENTAL in the block and its own bin rose across the onset, it is a
    // note of its own.
    void add_doubling_partials(OnsetReading& reading, int64_t at, int64_t j,
                               const std::vector<ActiveNote>& sounding, const Spectrum& spectrum,
                               double fraction) const {
        if (struck_classes(reading) < DOUBLING_CLASSES) return;
        size_t count = reading.started.size();
        for (size_t i = 0; i < count; ++i) {
            if (reading.birth[i] != Birth::Rose) continue;
            double low_hz = reading.started[i].event.hz;
            double fundamental_amplitude = block_partial_amplitude(spectrum, low_hz, 1);
            for (int h = 2; h <= OVERTONES_CHECKED; ++h) {
                double hz = h * low_hz;
                const NearestNote nearest = nearest_note(hz, options.notes.a4_hz);
                const int midi = nearest.midi;
                const double cents = nearest.cents;
                bool elsewhere = false;
                for (size_t k = 0; k < reading.started.size(); ++k)
                    if (reading.started[k].event.midi == midi ||
                        (k != i && is_overtone(hz, reading.started[k].event.hz)))
                        elsewhere = true;
                for (const ActiveNote& a : sounding)
                    if (!a.ended && (a.event.midi == midi || is_overtone(hz, a.event.hz)))
                        elsewhere = true;
                if (elsewhere) continue;
                double level = block_partial_amplitude(spectrum, low_hz, h);
                double share = partial_share(reading, i, h, spectrum);
                bool over_fundamental = level >= DOUBLING_OVER_FUNDAMENTAL * std::max(1.0, share) *
                                                     fundamental_amplitude;
                bool over_timbre = h <= DOUBLING_HIGHEST_OVER_TIMBRE && share > 0 &&
                                   level >= DOUBLING_OVER_TIMBRE *
                                                std::max(share, DOUBLING_SHARE_FLOOR) *
                                                fundamental_amplitude;
                if (!over_fundamental && !over_timbre) continue;
                if (20 * std::log10(level / spectrum.maxamp) < EVENT_FLOOR_DB) continue;
                auto [before, after] = fundamental_around(j, hz);
                if (after <= STRIKE_RISE * before) continue;
                reading.started.push_back(started_note(at, j, midi, hz, cents,
                                                       full_scale_db(level, fraction),
                                                       peak_partials(j, j + 3, hz)));
                reading.birth.push_back(Birth::Rose);
            }
        }
    }

    // The spread (standard deviation, cents) of a note's pitch read in the short frames from
    // first to last; 0 with fewer than two readings.
    double pitch_spread(const ActiveNote& note, int64_t first, int64_t last) const {
        std::vector<double> cents;
        for (int64_t f = first; f <= last; ++f) {
            ActiveNote::Reading r = frame_reading(note.event.hz, note.event.midi, f);
            if (r.hz > 0) cents.push_back(1200 * std::log2(r.hz / note.event.hz));
        }
        if (cents.size() < 2) return 0;
        double mean = 0, sum = 0;
        for (double c : cents) mean += c;
        mean /= cents.size();
        for (double c : cents) sum += (c - mean) * (c - mean);
        return std::sqrt(sum / (cents.size() - 1));
    }

    // The last short frame wholly before the onset at sample next; where none is known yet
    // (INT64_MAX), the last computed.
    int64_t last_frame_before(int64_t next) const {
        if (next == INT64_MAX) return onsets.next_frame - 1;
        return (next - onsets.window) / onsets.short_hop;
    }

    // A note born at an onset on a partial of a lower note born with it, whose pitch wanders
    // in its first frames, is that note's partial: heard, but no event.
    void mark_wandering_partials(std::vector<ActiveNote>& born, int64_t j, int64_t next) const {
        int64_t last = std::min(j + WANDER_FRAMES, last_frame_before(next));
        for (ActiveNote& note : born) {
            if (note.heard_only) continue;
            bool partial = std::any_of(born.begin(), born.end(), [&](const ActiveNote& low) {
                return &low != &note && low.event.hz < note.event.hz &&
                       is_overtone(note.event.hz, low.event.hz);
            });
            if (partial && pitch_spread(note, j + 2, last) >= WANDER_CENTS) note.heard_only = true;
        }
    }

    // A note struck alone whose pitch wanders, and whose co-born notes all lie on or beside its
    // partials and wander too: a sung note and its partials, which the blocks name as notes
    // (a voice's formants lift them over any smooth envelope).
    void mark_sung_partials(std::vector<ActiveNote>& born, int64_t j, int64_t next) const {
        if (born.size() < 2) return;
        int64_t last = std::min(j + WANDER_FRAMES, last_frame_before(next));
        auto lowest = std::min_element(
            born.begin(), born.end(),
            [](const ActiveNote& a, const ActiveNote& b) { return a.event.hz < b.event.hz; });
        auto beside_partial = [&](const ActiveNote& n) {
            double ratio = n.event.hz / lowest->event.hz;
            int h = static_cast<int>(std::lround(ratio));
            return h >= 2 && h <= OVERTONES_CHECKED &&
                   std::fabs(1200 * std::log2(ratio / h)) <= SUNG_PARTIAL_CENTS;
        };
        // A semitone beside a stronger note born with it: that note's partial swept by the
        // vibrato into the next bins.
        auto swept = [&](const ActiveNote& n) {
            return std::any_of(born.begin(), born.end(), [&](const ActiveNote& other) {
                return std::abs(other.event.midi - n.event.midi) == 1 &&
                       other.weight_db > n.weight_db;
            });
        };
        for (const ActiveNote& n : born)
            if (&n != &*lowest && !beside_partial(n) && !swept(n)) return;
        if (pitch_spread(*lowest, j + 2, last) < SUNG_WANDER_CENTS) return;
        for (ActiveNote& n : born)
            if (&n != &*lowest && pitch_spread(n, j + 2, last) >= SUNG_WANDER_CENTS)
                n.heard_only = true;
    }

    // Whether a note's partials rose sharply at the onset (short frame j): to half their
    // largest up to frame last within STRUM_AT_ONSET_FRAMES, from under STRUM_LOW of it.
    bool struck_at_onset(double hz, int64_t j, int64_t last) const {
        double top = 0;
        for (int64_t f = j; f <= last; ++f) top = std::max(top, partial_amplitude(f, hz));
        return partial_amplitude(j + STRUM_AT_ONSET_FRAMES, hz) >= STRUM_HALF * top &&
               partial_amplitude(j - STRUM_RISE_FRAMES, hz) < STRUM_LOW * top;
    }

    // A note struck alone (a melody's, none sounding on) that the block after the onset names
    // but whose partials have not risen at all at it in the short frames starts later, where
    // they rise by STRIKE_RISE: the onset came early (the long frames' flux, 186 ms wide, on
    // a violin's vibrato), the block holds the note. On the rendered pieces of bench/ it put
    // FluidR3's violin's legato D5 at its start (104 ms early before), FluidR3's melodies'
    // onset F 0.871 -> 0.884, the rest unchanged; moving every note whose partials rose by
    // less than STRIKE_RISE there lost 2 of TimGM6mb's choir's notes and 1 of FluidR3's.
    void place_unrisen(std::vector<ActiveNote>& born, int64_t j, int64_t next) const {
        ActiveNote* note = nullptr;
        for (ActiveNote& n : born) {
            if (n.heard_only) continue;
            if (note) return;
            note = &n;
        }
        if (!note) return;
        double hz = note->event.hz;
        double before = peak_partials(j - 5, j - 2, hz);
        if (peak_partials(j, j + 3, hz) > before) return;
        int64_t last = std::min(onsets.next_frame - 1, last_frame_before(next));
        for (int64_t f = j + 4; f <= last; ++f) {
            if (partial_amplitude(f, hz) <= STRIKE_RISE * before) continue;
            note->own_onset = seconds(static_cast<double>(onsets.start_of_frame(f)));
            return;
        }
    }

    // Each event's own start, where a strum's later string starts after the onset.
    void place_struck(std::vector<ActiveNote>& born, int64_t at, int64_t j, int64_t next) const {
        int64_t last = std::min(j + STRUM_FRAMES, onsets.next_frame - 1);
        if (next != INT64_MAX) last = std::min(last, (next - onsets.window / 2) / onsets.short_hop);
        for (ActiveNote& note : born) {
            if (note.heard_only) continue;
            // On a partial of a lower note struck with it, its own sound is what it adds to
            // that note's: its fundamental's bin against the lower note's.
            const ActiveNote* lower = nullptr;
            for (const ActiveNote& low : born)
                if (&low != &note && !low.heard_only && is_overtone(note.event.hz, low.event.hz) &&
                    (!lower || low.event.hz < lower->event.hz) &&
                    struck_at_onset(low.event.hz, j, last))
                    lower = &low;
            auto level = [&](int64_t f) {
                if (!lower) return partial_amplitude(f, note.event.hz);
                return partial_amplitude(f, note.event.hz, FUNDAMENTAL_ONLY) /
                       std::max(partial_amplitude(f, lower->event.hz, FUNDAMENTAL_ONLY), 1e-9);
            };
            double peak = 0;
            for (int64_t f = j; f <= last; ++f) peak = std::max(peak, level(f));
            int64_t half = j;
            while (half < last && level(half) < STRUM_HALF * peak) ++half;
            bool sharp = level(half - STRUM_RISE_FRAMES) < STRUM_LOW * peak;
            int64_t late = half - j - STRUM_AT_ONSET_FRAMES;
            if (late > 0 && sharp)
                note.own_onset = seconds(static_cast<double>(at + late * onsets.short_hop));
        }
    }

    void analyse_onset(int64_t at, int64_t j, int64_t next) {
        int64_t end = std::min({next, at + BLOCK, samples.total});
        if (end <= at) return;
        OnsetReading reading = read_onset(at, j, end, active);
        double onset_time = seconds(at);
        // A note that sounds on without rising continues the note it had, if it ended within
        // a block; else it is heard in the harmony, or is a held note's partial, but starts no
        // event. A note struck again, and what the block after the onset no longer holds, end
        // at the onset.
        std::vector<ActiveNote> born;
        for (size_t i = 0; i < reading.started.size(); ++i) {
            ActiveNote note = reading.started[i];
            if (reading.birth[i] != Birth::Rose &&
                revive(note.event.midi, onset_time, note.first_frame, note.start_amplitude)) {
                // Back in the block after the onset at its level there: it sounds on through it.
                active.back().held_through.push_back({onset_time, note.weight_db, true});
                continue;
            }
            if (reading.birth[i] == Birth::Overtone) continue;
            note.heard_only = reading.birth[i] == Birth::Sounds;
            born.push_back(note);
            auto same = std::find_if(active.begin(), active.end(), [&](const ActiveNote& a) {
                return !a.ended && a.event.midi == note.event.midi;
            });
            if (same != active.end()) end_note(*same, onset_time);
        }
        for (size_t i = 0; i < reading.still.size(); ++i) {
            if (!reading.still[i])
                end_note(active[i], onset_time);
            else
                active[i].held_through.push_back(reading.held[i]);
        }
        std::vector<std::pair<int, double>> group;
        for (const ActiveNote& note : born) group.push_back({note.event.midi, note.weight_db});
        if (options.keep_history && strikes_chord(group)) struck_onsets.push_back(onset_time);
        double lowest_held = 0;
        for (size_t i = 0; i < reading.still.size(); ++i)
            if (reading.still[i] && (lowest_held == 0 || active[i].event.hz < lowest_held))
                lowest_held = active[i].event.hz;
        for (ActiveNote& note : born) note.under_held = note.event.hz < lowest_held;
        bool held_on = std::any_of(reading.still.begin(), reading.still.end(),
                                   [](bool still) { return still; });
        mark_wandering_partials(born, j, next);
        if (!held_on) mark_sung_partials(born, j, next);
        place_struck(born, at, j, next);
        if (!held_on) place_unrisen(born, j, next);
        active.insert(active.end(), born.begin(), born.end());
        follow_notes();
    }

    // The notes sounding now: the tracked ones, then what each onset whose block is not yet
    // whole makes of them, read from the samples after it so far.
    std::vector<NoteEvent> sounding_now() const {
        std::vector<ActiveNote> sounding;
        for (const ActiveNote& note : active)
            if (!note.ended) sounding.push_back(note);
        for (size_t i = 0; i < onsets.pending.size(); ++i) {
            const Onset& onset = onsets.pending[i];
            int64_t next =
                i + 1 < onsets.pending.size() ? onsets.pending[i + 1].sample : samples.total;
            int64_t end = std::min({next, onset.sample + BLOCK, samples.total});
            if (end - onset.sample < std::llround(SOUNDING_READ_SECONDS * rate)) break;
            OnsetReading reading =
                read_onset(onset.sample, onset.frame, end, sounding, SOUNDING_HANN);
            std::vector<ActiveNote> kept;
            for (size_t k = 0; k < sounding.size(); ++k) {
                bool struck_again = std::any_of(
                    reading.started.begin(), reading.started.end(),
                    [&](const ActiveNote& s) { return s.event.midi == sounding[k].event.midi; });
                if (reading.still[k] && !struck_again) kept.push_back(sounding[k]);
            }
            for (size_t k = 0; k < reading.started.size(); ++k)
                if (reading.birth[k] != Birth::Overtone) kept.push_back(reading.started[k]);
            sounding = std::move(kept);
        }
        std::vector<NoteEvent> events;
        for (const ActiveNote& note : sounding) events.push_back(note.event);
        std::sort(events.begin(), events.end(),
                  [](const NoteEvent& a, const NoteEvent& b) { return a.midi < b.midi; });
        return events;
    }

    // Analyses the onsets whose blocks the stream now holds.
    void analyse_onsets() {
        int64_t picked_until = onsets.picked_until();
        while (!onsets.pending.empty()) {
            Onset onset = onsets.pending.front();
            int64_t next =
                onsets.pending.size() > 1 && (finished || onsets.pending[1].sample < picked_until)
                    ? onsets.pending[1].sample
                    : INT64_MAX;
            if (next == INT64_MAX && !finished && picked_until < onset.sample + BLOCK) break;
            analyse_onset(onset.sample, onset.frame, next);
            onsets.pending.pop_front();
        }
        follow_notes();
        int64_t known = onsets.pending.empty() ? picked_until : onsets.pending.front().sample;
        events_until = finished ? INT64_MAX : known;
    }

    // --- chords ---

    EventChroma event_weights(int64_t at) const {
        EventChroma chroma;
        double t = seconds(at);
        // Each sounding note, its weight's level and the onsets it sounded on through.
        struct Sounding {
            const NoteEvent* e;
            double db;
            const std::vector<HeldThrough>* held;
        };
        std::vector<Sounding> sounding;
        auto add = [&](const NoteEvent& e, double db, const std::vector<HeldThrough>& held,
                       bool open) {
            if (e.onset <= t + 1e-9 && (open || e.offset > t)) sounding.push_back({&e, db, &held});
        };
        for (const ActiveNote& a : active) add(a.event, a.weight_db, a.held_through, true);
        for (const std::vector<EndedNote>* done : {&done_notes, &done_heard}) {
            for (auto it = done->rbegin(); it != done->rend(); ++it) {
                if (it->event.offset < t - 10) break;
                add(it->event, it->weight_db, it->held_through, false);
            }
        }
        if (sounding.empty()) return chroma;
        // The latest onset whose notes sounding now strike a chord.
        double struck_at = -1;
        for (const auto& [e, e_db, e_held] : sounding) {
            if (e->onset <= struck_at) continue;
            std::vector<std::pair<int, double>> group;
            for (const auto& [f, f_db, f_held] : sounding)
                if (f->onset == e->onset) group.push_back({f->midi, f_db});
            if (strikes_chord(group)) struck_at = e->onset;
        }
        chroma.struck = struck_at >= 0;
        // The notes from before the latest chord struck, sounding now or not, are held over.
        auto latest_strike = std::upper_bound(struck_onsets.begin(), struck_onsets.end(), t + 1e-9);
        double held_over_at = std::max(
            struck_at, latest_strike == struck_onsets.begin() ? -1.0 : *(latest_strike - 1));
        int lowest = INT32_MAX;
        for (const auto& [e, e_db, e_held] : sounding) {
            double w = std::pow(10.0, e_db / 20);
            if (e->onset < held_over_at) {
                auto through =
                    std::find_if(e_held->begin(), e_held->end(), [&](const HeldThrough& h) {
                        return std::fabs(h.onset - held_over_at) < 1e-9;
                    });
                if (through != e_held->end()) w = std::min(w, std::pow(10.0, through->db / 20));
                if (through == e_held->end() || !through->sustained) w *= HELD_OVER_WEIGHT;
            }
            chroma.weight[pitch_class_of(e->midi)] +=
                static_cast<float>(std::pow(w, LOUDNESS_POWER));
            lowest = std::min(lowest, e->midi);
        }
        chroma.bass = pitch_class_of(lowest);
        return chroma;
    }

    // A chord frame waits until the onsets of the NEXT_ONSET_SECONDS after it are known: they
    // tell whether a frame without note events is a gap in them or where the music stops.
    void queue_frame(int64_t centre, const EventChroma& chroma, bool sound) {
        queued_frames.push_back({centre, chroma, sound});
        auto held = static_cast<size_t>(std::ceil(NEXT_ONSET_SECONDS / options.hop_seconds));
        while (queued_frames.size() > held) observe_queued();
    }

    void observe_queued() {
        const QueuedFrame frame = queued_frames.front();
        queued_frames.pop_front();
        auto next = std::upper_bound(onsets.onset_samples.begin(), onsets.onset_samples.end(),
                                     frame.centre);
        bool music_goes_on = next != onsets.onset_samples.end() &&
                             (*next - frame.centre) / rate <= NEXT_ONSET_SECONDS;
        chords.observe(frame.chroma, frame.sound, !music_goes_on);
    }

    void keep_row(int64_t frame, const Spectrum& spectrum, const std::vector<FrameNote>& notes) {
        if (options.picture_rows <= 0 || frame % row_stride != 0) return;
        if (bin_columns.empty()) {
            float smp_f = smp_f_for_rate(rate);
            for (int k = 0; k < BIN_COUNT; ++k)
                bin_columns.push_back(
                    k == 0 ? -1
                           : axis_column(static_cast<long double>(k) / smp_f, PICTURE_COLUMNS - 1));
        }
        PictureRow row;
        row.time = seconds(static_cast<double>(hop_samples(frame)));
        row.column_amp.assign(PICTURE_COLUMNS, 0.0f);
        for (int k = 1; k < BIN_COUNT; ++k) {
            int column = bin_columns[k];
            if (column >= 0 && column < PICTURE_COLUMNS)
                row.column_amp[column] = std::max(row.column_amp[column], spectrum.amp[k]);
        }
        for (const FrameNote& note : notes) {
            // The axis counts bins at 44100 Hz.
            long double at_44100 = note.hz * SAMPLE_COUNT / 44100.0;
            row.note_columns.push_back(axis_column(at_44100, PICTURE_COLUMNS - 1));
        }
        rows.push_back(std::move(row));
        if (rows.size() >= static_cast<size_t>(options.picture_rows) * 2) {
            std::vector<PictureRow> halved;
            for (size_t i = 0; i < rows.size(); i += 2) halved.push_back(std::move(rows[i]));
            rows = std::move(halved);
            row_stride *= 2;
        }
    }

    void analyse_chord_frames() {
        for (;;) {
            int64_t centre = hop_samples(next_chord_frame);
            if (centre >= samples.total) break;
            if (!finished && (centre + BLOCK / 2 > samples.total || centre >= events_until)) break;
            if (!options.keep_history) {
                ++next_chord_frame;
                continue;
            }
            // The frame's own block is analysed where something reads it: the picture, or the
            // chords where they come from frames.
            std::vector<FrameNote> sounding;
            bool drawn = options.picture_rows > 0 && next_chord_frame % row_stride == 0;
            if (drawn) {
                Spectrum spectrum;
                sounding =
                    frame_notes(analyse_block(centre - BLOCK / 2, centre + BLOCK / 2, &spectrum));
                keep_row(next_chord_frame, spectrum, sounding);
            }
            queue_frame(centre, event_weights(centre), sound_at(centre));
            ++next_chord_frame;
        }
    }

    // Whether the short frames around a chord frame's time still hold sound: within
    // SOUND_BELOW_STRIKE_DB of the loudest just after the last onset. Called once per chord
    // frame, in order.
    bool sound_at(int64_t centre) {
        int64_t j = std::max<int64_t>((centre - onsets.window / 2) / onsets.short_hop, 0);
        double e = 0;
        for (int64_t i = j - 1; i <= j + 1; ++i)
            if (i >= onsets.energies_first &&
                i < onsets.energies_first + static_cast<int64_t>(onsets.energies.size()))
                e = std::max<double>(
                    e, onsets.energies[static_cast<size_t>(i - onsets.energies_first)]);
        auto after =
            std::upper_bound(onsets.onset_samples.begin(), onsets.onset_samples.end(), centre);
        int64_t strike = after == onsets.onset_samples.begin() ? -1 : *(after - 1);
        if (strike != last_strike) {
            last_strike = strike;
            strike_energy = 0;
            strike_frames = 0;
        }
        if (strike_frames++ < STRIKE_ENERGY_FRAMES) strike_energy = std::max(strike_energy, e);
        return strike >= 0 && e > 0 &&
               e >= strike_energy * std::pow(10.0, -SOUND_BELOW_STRIKE_DB / 10);
    }

    // --- the stream ---

    void trim_buffer() {
        // What the oldest reader still needs: the next chord block's start, a pending onset's
        // block, the next short frame.
        int64_t needed = std::min(hop_samples(next_chord_frame) - BLOCK / 2, onsets.needed_from());
        if (!onsets.pending.empty())
            needed = std::min(needed, onsets.pending.front().sample - BLOCK);
        needed = std::max<int64_t>(needed, 0);
        int64_t next_energy =
            (hop_samples(next_chord_frame) - onsets.window / 2) / onsets.short_hop - 2;
        while (onsets.energies_first < next_energy && !onsets.energies.empty()) {
            onsets.energies.pop_front();
            ++onsets.energies_first;
        }
        if (needed - samples.start > 4 * BLOCK) {
            samples.held.erase(samples.held.begin(),
                               samples.held.begin() + (needed - samples.start));
            samples.start = needed;
            // Without segments to snap, the onsets matter only to the picking around them.
            if (!options.keep_history) {
                auto kept = std::lower_bound(onsets.onset_samples.begin(),
                                             onsets.onset_samples.end(), samples.start - 4 * BLOCK);
                onsets.onset_samples.erase(onsets.onset_samples.begin(), kept);
            }
        }
    }

    // One short frame at a time, each stage taking what it can, so that the frames a stage
    // reads are still held however much was pushed at once.
    void run() {
        for (;;) {
            bool more = onsets.advance(samples, finished);
            analyse_onsets();
            analyse_chord_frames();
            if (!more) break;
        }
        trim_buffer();
    }

    // After the notes are sorted by onset.
    std::vector<ChordSegment> segments() const {
        std::vector<ChordSegment> result;
        double end = options.start_seconds + samples.total / rate;
        for (const CommittedRun& run : chords.runs) {
            ChordSegment segment;
            segment.start =
                run.first_frame == 0
                    ? options.start_seconds
                    : snap(seconds(
                          (hop_samples(run.first_frame - 1) + hop_samples(run.first_frame)) / 2.0));
            segment.end = end;
            if (!result.empty()) result.back().end = segment.start;
            const ChordState& state = chords.states[run.state];
            segment.pitch_classes = state.classes;
            result.push_back(segment);
        }
        // Snapping may have swallowed a segment.
        std::vector<ChordSegment> kept;
        for (ChordSegment& s : result)
            if (s.end > s.start) kept.push_back(s);
        for (ChordSegment& s : kept) name_segment(s);
        return kept;
    }

    double snap(double t) const {
        double best = t, distance = SNAP_HOPS * options.hop_seconds;
        int64_t at = static_cast<int64_t>(std::llround((t - options.start_seconds) * rate));
        auto after = std::lower_bound(onsets.onset_samples.begin(), onsets.onset_samples.end(), at);
        auto consider = [&](int64_t onset) {
            double d = std::fabs(seconds(onset) - t);
            if (d <= distance) {
                best = seconds(onset);
                distance = d;
            }
        };
        if (after != onsets.onset_samples.end()) consider(*after);
        if (after != onsets.onset_samples.begin()) consider(*(after - 1));
        return best;
    }

    // The bass is the lowest note sounding through at least a third of the segment; the
    // chord's root the table's rule with it.
    void name_segment(ChordSegment& segment) const {
        double length = segment.end - segment.start;
        int lowest = -1;
        std::array<bool, 12> sounding{};
        for (const std::vector<EndedNote>* done : {&done_notes, &done_heard}) {
            auto first =
                std::lower_bound(done->begin(), done->end(), segment.start - LONGEST_NOTE_SECONDS,
                                 [](const EndedNote& e, double t) { return e.event.onset < t; });
            for (auto it = first; it != done->end() && it->event.onset < segment.end; ++it) {
                const NoteEvent& e = it->event;
                double overlap = std::min(e.offset, segment.end) - std::max(e.onset, segment.start);
                if (overlap < length / 3) continue;
                sounding[pitch_class_of(e.midi)] = true;
                if (lowest < 0 || e.midi < lowest) lowest = e.midi;
            }
        }
        segment.bass = lowest < 0 ? -1 : pitch_class_of(lowest);
        std::vector<int> classes = segment.pitch_classes;
        if (classes.empty()) {
            for (int pc = 0; pc < 12; ++pc)
                if (sounding[pc]) classes.push_back(pc);
            segment.pitch_classes = classes;
            return;
        }
        segment.chord = identify_chord(classes, segment.bass);
        std::sort(segment.pitch_classes.begin(), segment.pitch_classes.end(), [&](int a, int b) {
            return (a - segment.chord.root + 12) % 12 < (b - segment.chord.root + 12) % 12;
        });
        if (segment.bass >= 0 &&
            std::find(classes.begin(), classes.end(), segment.bass) == classes.end())
            segment.bass = segment.chord.root;
    }
};

TimelineAnalyser::TimelineAnalyser(const TimelineOptions& options)
    : state(std::make_unique<State>(options)) {}

TimelineAnalyser::~TimelineAnalyser() = default;

void TimelineAnalyser::push(const float* samples, size_t count) {
    State& s = *state;
    s.samples.held.insert(s.samples.held.end(), samples, samples + count);
    s.samples.total += static_cast<int64_t>(count);
    s.run();
}

std::vector<NoteEvent> TimelineAnalyser::sounding() const {
    return state->sounding_now();
}

void TimelineAnalyser::set_notes_options(const NotesOptions& notes) {
    state->options.notes = notes;
}

TimelineResult TimelineAnalyser::finish() {
    State& s = *state;
    s.finished = true;
    s.run();
    while (!s.queued_frames.empty()) s.observe_queued();
    s.chords.commit(s.chords.pending());
    for (ActiveNote& note : s.active)
        s.end_note(note, s.seconds(static_cast<double>(s.samples.total)));
    s.active.clear();
    TimelineResult result;
    result.start = s.options.start_seconds;
    result.duration = s.samples.total / s.rate;
    auto by_onset = [](const EndedNote& a, const EndedNote& b) {
        return a.event.onset < b.event.onset ||
               (a.event.onset == b.event.onset && a.event.midi < b.event.midi);
    };
    std::stable_sort(s.done_notes.begin(), s.done_notes.end(), by_onset);
    std::stable_sort(s.done_heard.begin(), s.done_heard.end(), by_onset);
    result.chords = s.segments();
    for (const EndedNote& note : s.done_notes) {
        NoteEvent event = note.event;
        event.onset = note.own_onset;
        event.offset = std::max(event.offset, event.onset);
        result.notes.push_back(event);
    }
    std::stable_sort(result.notes.begin(), result.notes.end(),
                     [](const NoteEvent& a, const NoteEvent& b) {
                         return a.onset < b.onset || (a.onset == b.onset && a.midi < b.midi);
                     });
    result.rows = std::move(s.rows);
    if (result.chords.empty() && result.duration > 0) {
        ChordSegment none;
        none.start = result.start;
        none.end = result.start + result.duration;
        result.chords.push_back(none);
    }
    return result;
}

std::string harte_label(const ChordSegment& segment, bool flats) {
    struct Shorthand {
        ChordQuality quality;
        const char* name;
    };
    static const Shorthand SHORTHANDS[] = {
        {ChordQuality::Major, "maj"},        {ChordQuality::Minor, "min"},
        {ChordQuality::Diminished, "dim"},   {ChordQuality::Augmented, "aug"},
        {ChordQuality::Seventh, "7"},        {ChordQuality::Major7, "maj7"},
        {ChordQuality::Minor7, "min7"},      {ChordQuality::HalfDiminished7, "hdim7"},
        {ChordQuality::Diminished7, "dim7"}, {ChordQuality::Sus2, "sus2"},
        {ChordQuality::Sus4, "sus4"}};
    static const char* const DEGREES[12] = {"1",  "b2", "2",  "b3", "3",  "4",
                                            "b5", "5",  "#5", "6",  "b7", "7"};
    const Chord& chord = segment.chord;
    std::string label;
    for (const Shorthand& s : SHORTHANDS)
        if (s.quality == chord.quality) label = pitch_class_name(chord.root, flats) + ":" + s.name;
    if (label.empty()) return "N";
    if (segment.bass >= 0 && segment.bass != chord.root) {
        int interval = (segment.bass - chord.root + 12) % 12;
        std::string degree = DEGREES[interval];
        if (chord.quality == ChordQuality::Diminished7 && interval == 9) degree = "bb7";
        if (chord.quality == ChordQuality::Augmented && interval == 8) degree = "#5";
        label += "/" + degree;
    }
    return label;
}
