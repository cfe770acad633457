"""Writes the seeds of the decoding fuzz target into fuzz/seeds/decode/: short recordings made
by sox in several formats, each behind the three bytes that choose the request (byte 0: the
rate in bits 0-1, 11025 22050 44100 native, --loudest in bit 2; bytes 1-2: --at in hundredths
of a second), and a file only the tag search reads."""

import os
import struct
import subprocess
import tempfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds", "decode")

# name: sox's output options, the effects, rate index, loudest, --at in hundredths.
SEEDS = {
    "u8_mono_11025.wav": ("-r 11025 -c 1 -b 8 -e unsigned", "synth 0.9 sine 440", 0, 0, 10),
    "s16_stereo_44100.wav": ("-r 44100 -c 2 -b 16", "synth 0.1 sine 440 sine 660", 0, 1, 0),
    "f32_48000.wav": ("-r 48000 -c 1 -b 32 -e floating-point", "synth 0.08 square 300", 1, 0, 5),
    "s24_stereo.flac": ("-r 48000 -c 2 -b 24", "synth 0.15 pluck 220", 2, 1, 0),
    "vorbis.ogg": ("-r 22050 -c 1", "synth 0.3 sine 500", 0, 0, 0),
    "layer3.mp3": ("-r 8000 -c 1", "synth 0.3 sine 300", 3, 0, 0),
    "s16.aiff": ("-r 8000 -c 1 -b 16", "synth 0.2 sawtooth 200", 0, 1, 0),
    "s16.au": ("-r 16000 -c 2 -b 16", "synth 0.2 sine 700", 3, 1, 0),
    "s16.caf": ("-r 11025 -c 1 -b 16", "synth 0.2 sine 900", 0, 0, 19),
}


def request(rate, loudest, at):
    return bytes([rate | loudest << 2]) + struct.pack("<H", at)


def main():
    os.makedirs(HERE, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, (options, effects, rate, loudest, at) in SEEDS.items():
            made = os.path.join(tmp, name)
            subprocess.run(["sox", "-V1", "-n", *options.split(), made, *effects.split()],
                           check=True)
            with open(made, "rb") as f, open(os.path.join(HERE, name), "wb") as out:
                out.write(request(rate, loudest, at) + f.read())
    tagged = b"not audio, but the tag: data\x00\x10\x00\x00" + bytes(range(256)) * 40
    with open(os.path.join(HERE, "tag_only"), "wb") as out:
        out.write(request(3, 1, 0) + tagged)
    with open(os.path.join(HERE, "tag_at_past_end"), "wb") as out:
        out.write(request(0, 0, 300) + tagged)


if __name__ == "__main__":
    main()
