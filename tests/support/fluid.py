"""The two General MIDI soundfonts the figures are measured on, and fluidsynth's render of a
MIDI file: 44100 Hz, reverb and chorus off, written whole or not at all."""

import contextlib
import os
import subprocess

import mido

SOUNDFONTS = {
    "TimGM6mb": "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "FluidR3": "/usr/share/sounds/sf2/FluidR3_GM.sf2",
}
RATE = 44100
WAVE_HEADER_BYTES = 44
FRAME_BYTES = 4  # fluidsynth writes 16-bit stereo


@contextlib.contextmanager
def written_whole(path):
    """A name of this process's own beside PATH to write to, moved to PATH when the block ends
    and removed if it fails, so that runs at once share a cache and none reads a file half
    written."""
    part = f"{path}-{os.getpid()}.part"
    try:
        yield part
        os.replace(part, path)
    finally:
        if os.path.exists(part):
            os.unlink(part)


def render_midi(soundfont, midi, wave):
    """Renders the MIDI file with the soundfont at PATH into WAVE (written_whole), kept only
    once it holds the whole piece: on a full disk fluidsynth still exits 0."""
    with written_whole(wave) as part:
        subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "1", "-r",
                        str(RATE), "-T", "wav", "-F", part, soundfont, midi],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)
        seconds = (os.path.getsize(part) - WAVE_HEADER_BYTES) / (FRAME_BYTES * RATE)
        length = mido.MidiFile(midi).length
        if seconds < length:
            raise RuntimeError(f"{wave}: fluidsynth wrote {seconds:.2f} s of a {length:.2f} s "
                               "piece (is the disk full?)")
