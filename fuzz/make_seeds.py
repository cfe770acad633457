"""Writes the hand-made seeds of the fuzz targets into fuzz/seeds/: the reader's resume and end
cases, and for the analysis whole waves behind the bytes that choose code and level (byte 0:
argument count - 2 in bits 0-1, code index in bits 2-4; bytes 1-8: the level as a double)."""

import math
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")


def header(n, rate=11025):
    return (b"RIFF" + struct.pack("<I", 36 + n) + b"WAVEfmt "
            + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate, 1, 8) + b"data" + struct.pack("<I", n))


def samples(f):
    return bytes(max(0, min(255, int(round(128 + f(i))))) for i in range(8192))


def sine(hz, amplitude):
    return lambda i: amplitude * math.sin(2 * math.pi * hz * i / 11025)


def analysis(argc, code, level):
    return bytes([(argc - 2) | (code << 2)]) + struct.pack("<d", level)


READER = {
    "resume_d_d_a_t_a": b"xxddata\x04\x00\x00\x00" + bytes(range(40)),
    "resume_d_d_d_a_t_a": b"dddata\x04\x00\x00\x00" + bytes(range(40)),
    "resume_d_a_d_a_t_a": b"dadata\x04\x00\x00\x00" + bytes(range(40)),
    "resume_d_a_t_d_a_t_a": b"datdata\x04\x00\x00\x00" + bytes(range(40)),
    "tag_upper_case": b"RIFF\x00\x00\x00\x00WAVEDATA\x04\x00\x00\x00" + bytes(40),
    "tag_in_last_eight": header(0)[:-2],
    "short_100_samples": header(100) + bytes((i * 7) & 255 for i in range(100)),
    # The search reads in blocks of 512, 1024, ... up to 65536 bytes: tags across the first
    # boundary and across one of the largest blocks (at 130560), and a run of 'd's whose
    # parity decides whether the tag behind it is found.
    "tag_across_first_block": b"x" * 510 + b"data\x04\x00\x00\x00" + bytes(range(200)),
    "tag_across_a_64k_block": b"dat" * 43519 + b"x" * 2 + b"data\x04\x00\x00\x00" + bytes(200),
    "run_of_d_across_a_block": b"d" * 1535 + b"ata\x04\x00\x00\x00" + bytes(200),
    "tag_in_earlier_chunk": (b"RIFF\x00\x00\x00\x00WAVELIST\x10\x00\x00\x00INFOdata tag here"
                             + header(64)[12:] + bytes(64)),
    # Format chunks that the header parser reads: behind an odd-sized chunk and its pad byte,
    # and the extensible form with its sub-format.
    "format_16_bit_stereo_behind_a_chunk": (
        b"RIFF\x00\x00\x00\x00WAVEJUNK\x03\x00\x00\x00abc\x00fmt "
        + struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16) + b"data\x40\x00\x00\x00"
        + bytes(64)),
    "format_extensible_float": (
        b"RIFF\x00\x00\x00\x00WAVEfmt "
        + struct.pack("<IHHIIHH", 40, 0xFFFE, 6, 48000, 1152000, 24, 32)
        + struct.pack("<HHIH", 22, 32, 0x3F, 3)
        + b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
        + b"data\x40\x00\x00\x00" + bytes(64)),
}

TONE = samples(sine(440, 100))
CHORD = samples(lambda i: sine(261.63, 40)(i) + sine(329.63, 40)(i) + sine(392, 40)(i))
SQUARE = samples(lambda i: 127 if (i // 16) % 2 else -128)
ANALYSIS = {
    "tone_4o_level_half": analysis(4, 4, 0.5) + header(8192) + TONE,
    "tone_1o_default": analysis(2, 0, 0.0) + header(8192) + TONE,
    "chord_2O_level_nan": analysis(4, 3, float("nan")) + header(8192) + CHORD,
    "chord_1O_level_minus_inf": analysis(4, 1, float("-inf")) + header(8192) + CHORD,
    "square_4O_level_beyond_float": analysis(4, 5, 1e300) + header(8192) + SQUARE,
    "square_2o_level_zero_five_args": analysis(5, 2, 0.0) + header(8192) + SQUARE,
    "silence_1o_level_zero": analysis(4, 0, 0.0) + header(8192) + bytes([128]) * 8192,
    "constant_1o": analysis(3, 0, 0.0) + header(8192) + bytes([200]) * 8192,
    "tiny_tone_4o_level_negative": (analysis(4, 4, -1.0) + header(8192)
                                    + samples(lambda i: 1 if i % 64 == 0 else 0)),
}

if __name__ == "__main__":
    for target, seeds in (("reader", READER), ("analysis", ANALYSIS)):
        os.makedirs(os.path.join(HERE, target), exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(HERE, target, name), "wb") as f:
                f.write(data)
