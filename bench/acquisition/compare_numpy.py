#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Block processing against the same pipeline in NumPy/SciPy, side by side in one run.

Generates a block of 16-channel lines (four hexadecimal digits a channel, as the board
sends them), times bench_acquisition's processing of it (parse, scale, statistics,
zero-phase Butterworth filter, intermittency, the raw and filtered text blocks) and the
same steps in NumPy/SciPy (vectorised hexadecimal parse, scipy.signal.butter/filtfilt,
numpy.savetxt of both tables), and prints both medians and their ratio.

Run with the system python3 that has Debian's python3-scipy and python3-numpy:

    python3 bench/acquisition/compare_numpy.py [--bench build/bin/bench_acquisition]
        [--rows 24000] [--threads N] [--repeats 15]
"""
import argparse
import io
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy import signal

CHANNELS = 16
RATE = 400
CAL, ZERO = 0.000157, 0.4
ORDER, CUT_HZ = 3, 50
PLACES = 3


def make_block(rows, seed=7):
    rng = np.random.default_rng(seed)
    i = np.arange(rows)[:, None]
    c = np.arange(1, CHANNELS + 1)[None, :]
    v = 30000 + 8000 * np.sin(0.01 * i * c) + rng.normal(0.0, 800.0, (rows, CHANNELS))
    counts = np.clip(v.astype(np.int64), 0, 65535)
    return "\n".join("".join(f"{x:04X}" for x in row) for row in counts) + "\n"


def numpy_pipeline(text):
    # Parse: the hexadecimal digits through a lookup table, four to a count.
    raw = np.frombuffer(text.encode(), dtype=np.uint8).reshape(-1, 4 * CHANNELS + 1)[:, :-1]
    lut = np.zeros(256, dtype=np.uint16)
    lut[np.frombuffer(b"0123456789", np.uint8)] = np.arange(10)
    lut[np.frombuffer(b"ABCDEF", np.uint8)] = np.arange(10, 16)
    lut[np.frombuffer(b"abcdef", np.uint8)] = np.arange(10, 16)
    nib = lut[raw].reshape(-1, CHANNELS, 4)
    counts = (nib[..., 0] << 12) | (nib[..., 1] << 8) | (nib[..., 2] << 4) | nib[..., 3]
    scaled = counts * CAL - ZERO
    t = np.arange(scaled.shape[0]) / RATE
    # Statistics.
    _ = scaled.mean(axis=0), scaled.min(axis=0), scaled.max(axis=0), scaled.std(axis=0, ddof=1)
    # Filter and intermittency (3 / flatness of the filtered channel).
    b, a = signal.butter(ORDER, CUT_HZ / (RATE / 2))
    filt = signal.filtfilt(b, a, scaled, axis=0)
    d = filt - filt.mean(axis=0)
    _ = 3.0 / ((d**4).mean(axis=0) / (d**2).mean(axis=0) ** 2)
    # Both tables as text.
    out = io.StringIO()
    np.savetxt(out, np.column_stack([t, scaled]), fmt=["%.4f"] + [f"%.{PLACES}f"] * CHANNELS,
               delimiter="\t")
    np.savetxt(out, np.column_stack([t, filt]), fmt=f"%.{PLACES}f", delimiter="\t")
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", default=os.path.join(here, "..", "..", "build", "bin",
                                                        "bench_acquisition"))
    parser.add_argument("--rows", type=int, default=24000)
    parser.add_argument("--threads", type=int, default=0, help="processing threads (0: all)")
    parser.add_argument("--repeats", type=int, default=15)
    args = parser.parse_args()

    text = make_block(args.rows)
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write(text)
        path = f.name
    try:
        cmd = [args.bench, f"--block-file={path}", "--benchmark_filter=BM_ProcessFile",
               "--benchmark_format=json"]
        if args.threads:
            cmd.insert(1, f"--threads={args.threads}")
        run = subprocess.run(cmd, check=True, capture_output=True, text=True)
        report = json.loads(run.stdout)
        ours = next(b["real_time"] for b in report["benchmarks"]
                    if b.get("aggregate_name") == "median")
        threads = run.stderr.strip().splitlines()[-1]
    finally:
        os.unlink(path)

    numpy_pipeline(text)  # warm-up: imports, first-touch of the arrays
    times = []
    for _ in range(args.repeats):
        start = time.perf_counter()
        numpy_pipeline(text)
        times.append((time.perf_counter() - start) * 1000.0)
    peer = statistics.median(times)

    load = os.getloadavg()[0]
    print(f"block: {args.rows} rows x {CHANNELS} channels; {threads}; load average {load:.2f}")
    print(f"korvane processBlock    median {ours:8.2f} ms")
    print(f"NumPy/SciPy pipeline    median {peer:8.2f} ms")
    print(f"ratio                   {peer / ours:8.1f} x")
    print("reproduce: " + " ".join(sys.argv))


if __name__ == "__main__":
    main()
