#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads a run record with h5py, a reader of its own, and checks it against the block it
was made from: the counts value for value as the block's lines held them, the time column,
the scaled rows and a few attributes. Then runs the h5py example of docs/run-record.md on it.

Usage: check_record.py WRITER [DOC]
WRITER is the write_sample_record helper: it writes the record and the block's lines.
Exits 77 (skipped) when h5py or NumPy cannot be imported.
"""
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile

try:
    import h5py
    import numpy as np
except ImportError as error:
    print(f"SKIP: {sys.executable} cannot import h5py and NumPy ({error}); "
          "install python3-h5py (KORVANE_EXTRA=1 scripts/install-deps.sh)")
    sys.exit(77)

NAME = "run_1_195002.h5"  # the name the example in the documentation opens
CHANNELS = [1, 2]
RATE = 50
ROWS = 100
COMMENT = "Prüfstand Ω, 2 µm – 温度"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def counts_of_lines(lines, channels):
    """The first `channels` groups of four hexadecimal digits of every data line."""
    rows = []
    for line in lines:
        line = line.rstrip()
        if len(line) <= 3 or "end" in line:
            continue
        rows.append([int(line[4 * k:4 * k + 4], 16) for k in range(channels)])
    return np.array(rows, dtype=np.uint16)


def iso_time(text):
    # Python before 3.11 reads only "+01:00" style offsets, which is what a record holds.
    return datetime.datetime.fromisoformat(text)


def check_record(path, lines):
    expected = counts_of_lines(lines, len(CHANNELS))
    with h5py.File(path, "r") as f:
        counts = f["counts"]
        check(counts.dtype == np.uint16, f"counts are {counts.dtype}, not uint16")
        check(counts.shape == (ROWS, len(CHANNELS)), f"counts have the shape {counts.shape}")
        check(counts.compression == "gzip" and counts.compression_opts == 1 and counts.shuffle,
              "counts are not deflated (level 1) with shuffle")
        counts = counts[...]
        check(np.array_equal(counts, expected), "counts differ from the groups of the lines")
        check(np.array_equal(counts[:, 0], 500 * np.arange(ROWS)), "channel 1 is not the ramp")
        check(np.all(counts[:, 1] == 1234), "channel 2 is not the constant")

        time = f["time"][...]
        check(time.dtype == np.float64 and np.array_equal(time, np.arange(ROWS) / RATE),
              "the time column is not row / rate")

        cals = f.attrs["calibration_factors"]
        zeros = f.attrs["zeros"]
        scaled = f["scaled"][...]
        check(scaled.shape == counts.shape, f"scaled has the shape {scaled.shape}")
        check(np.array_equal(scaled, counts * cals - zeros) and f.attrs["zeros_subtracted"] == 1,
              "scaled is not count x factor - zero")
        check("filtered" in f and f["filtered"].shape == counts.shape and f.attrs["filtered"] == 1,
              "the filtered rows are missing")
        summary = f["summary"]
        check(summary["average"][1] == scaled[0, 1], "the average of the constant channel")
        check(np.isnan(summary["intermittency"][1]), "a constant channel has an intermittency")

        analysis = f["analysis"]
        bins = analysis["frequency"].shape[0]
        check(analysis["density"].shape == (bins, len(CHANNELS)), "the density's shape")
        check(np.all(np.isfinite(analysis["density"][:, 0])), "the ramp has no spectrum")
        # A constant channel: no power once its mean is taken out, no defined skewness.
        check(np.all(analysis["density"][:, 1] == 0), "a constant channel has power")
        check(np.isnan(analysis["skewness"][1]), "a constant channel has a skewness")
        check(np.all(analysis["density_lower"][:, 0] <= analysis["density"][:, 0])
              and np.all(analysis["density"][:, 0] <= analysis["density_upper"][:, 0]),
              "the density lies outside its confidence band")
        check(analysis["frequency"][-1] == RATE / 2, "the last bin is not at half the rate")
        check(analysis["mean"][0] == np.mean(scaled[:, 0]), "the mean of the ramp")

        # The hot wire on channel 1: the velocities follow from the scaled values and the
        # calibration the record carries, through the temperature correction.
        velocity = f["velocity"]
        check(list(velocity.attrs["channels"]) == [1], "the velocity's channels")
        cal = json.loads(velocity.attrs["calibrations"][0])
        check(cal["format"] == "korvane-hotwire-calibration" and cal["version"] == 1,
              "the calibration text is not a calibration file")
        ta = velocity.attrs["ambient_temperature_c"]
        tw, tref = cal["wire_temperature_c"], cal["reference_temperature_c"]
        e = scaled[:, 0] * np.sqrt((tw - tref) / (tw - ta))
        u = np.polyval(cal["fit"]["coefficients"][::-1], e)
        check(velocity["velocity"].shape == (ROWS, 1), "the velocity's shape")
        check(np.allclose(velocity["velocity"][:, 0], u, rtol=1e-13, atol=0),
              "the velocities are not the calibration of the corrected voltages")

        check(f.attrs["channels"].dtype == np.int32 and list(f.attrs["channels"]) == CHANNELS,
              f"channels read {f.attrs['channels']}")
        check(f.attrs["rate_hz"] == RATE, f"rate_hz reads {f.attrs['rate_hz']}")
        check(f.attrs["duration_s"] == 2, f"duration_s reads {f.attrs['duration_s']}")
        check(f.attrs["lines_received"] == ROWS, f"lines_received {f.attrs['lines_received']}")
        check(f.attrs["comment"] == COMMENT, f"the comment reads {f.attrs['comment']!r}")

        start = f.attrs["start_time"]
        check(start == "2026-12-16T19:50:02.123+01:00", f"start_time reads {start!r}")
        start = iso_time(start)
        end = iso_time(f.attrs["end_time"])
        check(start.utcoffset() == datetime.timedelta(hours=1), "start_time lost its offset")
        check(end - start == datetime.timedelta(seconds=1, milliseconds=884),
              f"end_time reads {f.attrs['end_time']!r}")
        zero = iso_time(f.attrs["zero_time"])
        check(zero.utcoffset() == -datetime.timedelta(hours=5, minutes=30),
              f"zero_time reads {f.attrs['zero_time']!r}")
        names = list(f.attrs["text_file_names"])
        digests = list(f.attrs["text_file_sha256"])
        check(names == ["config.ini", "cal list ä.txt"] and len(digests) == 2
              and all(len(d) == 64 for d in digests), f"text files read {names} {digests}")


def run_documented_example(doc):
    """The first ```python block after the h5py heading, run in the record's folder."""
    with open(doc, encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"## Loading with h5py.*?```python\n(.*?)```", text, re.S)
    if not match:
        failures.append(f"{doc} has no h5py example")
        return
    try:
        exec(compile(match.group(1), doc, "exec"), {})
    except Exception as error:  # report, do not hide: the example must run as printed
        failures.append(f"the h5py example of {doc} fails: {error!r}")


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    writer = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, NAME)
        lines_path = os.path.join(folder, "lines.txt")
        subprocess.run([writer, path, lines_path], check=True, stdout=subprocess.DEVNULL)
        with open(lines_path, encoding="ascii") as f:
            lines = f.read().splitlines()
        check_record(path, lines)
        if len(sys.argv) == 3:
            here = os.getcwd()
            os.chdir(folder)
            try:
                run_documented_example(os.path.join(here, sys.argv[2]))
            finally:
                os.chdir(here)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print(f"OK: h5py {h5py.__version__} read the record as written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
