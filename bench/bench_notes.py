#!/usr/bin/env python3
"""spectrel-notes from process start to the PNG written, beside sox's spectrogram of the same
file, and batches of 1,000 files in one process and through xargs -P: files a second and the
CPU a file takes (the children's, from their rusage), medians of several runs. And --json over
10,000 files: the peak RSS of the run, and the bytes a run ended by SIGTERM after 3 s leaves.

Usage: bench_notes.py SPECTREL_NOTES [--runs N] [--batch-runs N]
       (or: cmake --build build --target bench_notes)
"""
import argparse
import os
import pathlib
import resource
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

BATCH_FILES = 1000
JSON_FILES = 10000
TERM_AFTER_SECONDS = 3


def seconds_of(command, runs, cwd):
    """The median wall time of runs of the command, each a fresh process."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def sox(*args):
    subprocess.run(["sox", *map(str, args)], check=True)


def make_song(folder):
    """30 seconds of a C major chord with harmonics, 16-bit stereo at 44.1 kHz, and its FLAC."""
    wav = folder / "song.wav"
    sox("-n", "-r", "44100", "-b", "16", wav, "synth", "30", "sine", "130.81", "sine",
        "329.63", "sine", "392", "remix", "1,2", "2,3", "norm", "-3")
    sox(wav, folder / "song.flac")
    return wav, folder / "song.flac"


def make_batch(folder):
    """1,000 one-second files: ten tones and chords of 16-bit mono WAV, copied."""
    sources = []
    for i, hz in enumerate([220, 261.63, 329.63, 392, 440, 493.88, 523.25, 587.33, 659.26, 783.99]):
        source = folder / f"source{i}.wav"
        sox("-n", "-r", "44100", "-b", "16", "-c", "1", source, "synth", "1", "pluck", hz)
        sources.append(source)
    batch = folder / "batch"
    batch.mkdir()
    names = []
    for i in range(BATCH_FILES):
        name = batch / f"take{i:04d}.wav"
        shutil.copyfile(sources[i % len(sources)], name)
        names.append(str(name))
    return names


def per_file(program, wav, flac, runs, folder):
    print("Process start to PNG written, per file (median of the runs):")
    for source in (wav, flac):
        ours = seconds_of([program, "--png", folder / "ours.png", source], runs, folder)
        theirs = seconds_of(["sox", source, "-n", "spectrogram", "-o", folder / "sox.png"],
                            max(3, runs // 5), folder)
        print(f"  {source.name:10s} spectrel-notes {ours * 1000:8.2f} ms   "
              f"sox spectrogram {theirs * 1000:8.2f} ms   ratio {theirs / ours:6.1f}x")


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def batch_run(command, folder, stdin=None):
    """Wall and CPU seconds of one run; the CPU is that of the processes it waited for, xargs'
    children with them."""
    cpu = children_cpu()
    start = time.perf_counter()
    subprocess.run(command, check=True, cwd=folder, input=stdin, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start, children_cpu() - cpu


def batches(program, names, folder, runs):
    print(f"A batch of {len(names)} files (table output, and with a PNG each; median of "
          f"{runs} runs):")
    pictures = folder / "pictures"
    pictures.mkdir()
    cores = os.cpu_count() or 1
    listed = "\0".join(names).encode()
    xargs = ["xargs", "-0", "-P", str(cores), "-n", "50", program]
    variants = [
        ("one process, table", [program, *names], None),
        ("one process, PNGs", [program, "--png", pictures, *names], None),
        (f"xargs -P {cores} -n 50, table", xargs, listed),
        (f"xargs -P {cores} -n 50, PNGs", [*xargs, "--png", str(pictures / "%n.png")], listed),
    ]
    for label, command, stdin in variants:
        measured = [batch_run(command, folder, stdin) for _ in range(runs)]
        wall = statistics.median(m[0] for m in measured)
        cpu = statistics.median(m[1] for m in measured)
        print(f"  {label:30s} {len(names) / wall:8.0f} files/s  "
              f"{cpu / len(names) * 1000:6.2f} ms CPU a file")


def json_runs(program, names, folder):
    """--json over JSON_FILES files (links to the batch's): the run's peak RSS, then what a run
    ended by SIGTERM leaves on its standard output."""
    many = folder / "many"
    many.mkdir()
    files = []
    for i in range(JSON_FILES):
        link = many / f"f{i:05d}.wav"
        os.link(names[i % len(names)], link)
        files.append(str(link))
    # The child's own peak: a child of this process counts this process's pages until its
    # exec, so GNU time, small, starts it.
    timer = "/usr/bin/time"  # Debian's time, which .ci/install-deps --test installs
    with open(folder / "whole.json", "wb") as out:
        run = subprocess.run([timer, "-f", "%M", program, "--json", *files], cwd=folder,
                             stdout=out, stderr=subprocess.PIPE, check=True)
    peak_kib = int(run.stderr.split()[-1])
    print(f"--json over {JSON_FILES} files: peak RSS {peak_kib / 1024:.1f} MiB, "
          f"{(folder / 'whole.json').stat().st_size} bytes")
    with open(folder / "ended.json", "wb") as out:
        child = subprocess.Popen([program, "--json", *files], cwd=folder, stdout=out,
                                 stderr=subprocess.DEVNULL)
        time.sleep(TERM_AFTER_SECONDS)
        child.send_signal(signal.SIGTERM)
        child.wait()
    left = (folder / "ended.json").read_bytes()
    finished = left.count(b"\n  }")
    print(f"  ended by SIGTERM after {TERM_AFTER_SECONDS} s: {len(left)} bytes, "
          f"{finished} finished objects")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--batch-runs", type=int, default=5)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    folder = pathlib.Path(tempfile.mkdtemp(prefix="bench_notes_"))
    try:
        wav, flac = make_song(folder)
        per_file(program, wav, flac, args.runs, folder)
        names = make_batch(folder)
        batches(program, names, folder, args.batch_runs)
        json_runs(program, names, folder)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
