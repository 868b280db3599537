#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The program itself, as a user runs it, through one long sample run: `korvane` under
/usr/bin/time -v against the simulated board in a process of its own (sending flat out),
driven over its control socket. Prints the program's peak resident size, the time from the
block's end (the phase turning to Processing) to its files and record on disk, and the files.

  bench/app/long_block_memory.py BUILD_DIR [--seconds 3600] [--rate 400] [--record 0|1]
                                 [--timeline]

--timeline also prints the resident size every 0.25 s from the start of the run, with the
phases as they change, to see which step holds the memory.

Run it on a quiet machine: the time to the files depends on the cores free; the peak does
not, much."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tools", "python"))
from korvane_client import Korvane  # noqa: E402


def start_board(build, log):
    board = subprocess.Popen([os.path.join(build, "bin", "korvane-devsim"), "--flat-out"],
                             stdout=log, stderr=subprocess.STDOUT)
    for _ in range(100):
        with open(log.name) as f:
            first = f.readline().strip()
        if first:
            return board, first
        time.sleep(0.1)
    board.kill()
    sys.exit("the simulated board did not say its port")


def sample_rss(pid, started, timeline, stop):
    while not stop.wait(0.25):
        try:
            with open(f"/proc/{pid}/status") as f:
                rss = re.search(r"VmRSS:\s+(\d+)", f.read())
        except OSError:
            return
        timeline.append((time.monotonic() - started, int(rss.group(1))))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=int, default=3600)
    parser.add_argument("--rate", type=int, default=400)
    parser.add_argument("--record", default="1")
    parser.add_argument("--timeline", action="store_true")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="korvane-long-block-")
    out = os.path.join(work, "out")
    os.makedirs(out)
    user = "korvanelongblock"
    env = dict(os.environ, APPDATA=os.path.join(work, "appdata"),
               XDG_DATA_HOME=os.path.join(work, "data"), XDG_CONFIG_HOME=os.path.join(work, "config"),
               USER=user, QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen"))
    board_log = open(os.path.join(work, "board.txt"), "w+")
    board, port = start_board(args.build, board_log)
    time_log = os.path.join(work, "time.txt")
    program = subprocess.Popen(["/usr/bin/time", "-v", "-o", time_log,
                                os.path.join(args.build, "bin", "korvane"), "--port", port],
                               env=env, stdout=open(os.path.join(work, "korvane.log"), "w"),
                               stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 60
        while True:
            try:
                k = Korvane("korvane-" + user, timeout=1800)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.5)
        while not (k.status()["connected"] and k.status()["phase"] == "Idle"):
            time.sleep(0.2)
        fields = {"dir": out, "prefix": "long_", "rate": str(args.rate),
                  "maintime": str(args.seconds), "save": "1", "filt": "1", "order": "3",
                  "cut": "50", "subtract": "0", "record": args.record}
        for n in range(1, 17):
            fields[f"c{n}"] = "1"
        k.call("set", fields=fields)
        k.subscribe()
        started = time.monotonic()
        timeline = []
        sampling = threading.Event()
        if args.timeline:
            child = subprocess.run(["pgrep", "-P", str(program.pid)], capture_output=True,
                                   text=True).stdout.split()[0]
            threading.Thread(target=sample_rss, args=(child, started, timeline, sampling),
                             daemon=True).start()
        k.acquire_sample(wait=False)
        ended = None
        done = None
        while done is None:
            event = k.next_event(timeout=1800)
            if event.get("event") != "phase":
                continue
            timeline.append((time.monotonic() - started, event["phase"]))
            if event["phase"] == "Processing" and ended is None:
                ended = time.monotonic()
            elif event["phase"] == "Idle" and ended is not None:
                done = time.monotonic()
        time.sleep(1)
        sampling.set()
        files = sorted(os.listdir(out))
        k.close()
    finally:
        # The program itself is ended, so that time, its parent, reports.
        subprocess.run(["pkill", "-TERM", "-P", str(program.pid)])
        program.wait()
        board.terminate()
        board.wait()
    with open(time_log) as f:
        peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
    print(f"block: {args.seconds} s at {args.rate} Hz x 16 channels, record {args.record}")
    print(f"read: {ended - started:.1f} s; end of the block to the files on disk: "
          f"{done - ended:.2f} s")
    print(f"peak resident size of korvane: {int(peak.group(1))} kB")
    print("files: " + ", ".join(f"{n} ({os.path.getsize(os.path.join(out, n)) // 1024} KiB)"
                                for n in files))
    if args.timeline:
        print("timeline (s: MB, or the phase entered):")
        print("  ".join(f"{t:.2f}:{v if isinstance(v, str) else v // 1024}"
                        for t, v in sorted(timeline, key=lambda e: e[0])))
    print(f"load: {' '.join(open('/proc/loadavg').read().split()[:3])}")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
