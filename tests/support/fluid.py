"""The two General MIDI soundfonts the figures are measured on, and fluidsynth's render of a
MIDI file: 44100 Hz, reverb and chorus off, written whole or not at all."""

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


def render_midi(soundfont, midi, wave):
    """Renders the MIDI file with the soundfont at PATH into WAVE. The render goes to a name of
    this process's own and is moved into place only once it holds the whole piece, so that runs
    at once share a cache and a render cut short (a full disk: fluidsynth still exits 0) is
    never kept."""
    part = f"{wave}-{os.getpid()}.part"
    try:
        subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "1", "-r",
                        str(RATE), "-T", "wav", "-F", part, soundfont, midi],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)
        seconds = (os.path.getsize(part) - WAVE_HEADER_BYTES) / (FRAME_BYTES * RATE)
        length = mido.MidiFile(midi).length
        if seconds < length:
            raise RuntimeError(f"{wave}: fluidsynth wrote {seconds:.2f} s of a {length:.2f} s "
                               "piece (is the disk full?)")
        os.replace(part, wave)
    finally:
        if os.path.exists(part):
            os.unlink(part)
