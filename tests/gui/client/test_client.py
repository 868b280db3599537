# SPDX-License-Identifier: GPL-3.0-or-later
"""The Python client drives the real window (korvane-demo offscreen, connected to its
simulated board): it sets fields, takes a zero run and two sample runs, and reads back the
figures and the files; what it set shows in the window's fields as if typed, and a request
the window would refuse is refused with the window's reason. It calibrates the hot wire of
"korvane-demo --hotwire" and reads its velocities. Then "korvane --port" connects
at start-up to the port korvane-devsim serves.

    test_client.py KORVANE_DEMO TOOLS_PYTHON_DIR KORVANE KORVANE_DEVSIM
"""

import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

demo, client_dir, program, devsim = sys.argv[1:5]
sys.path.insert(0, client_dir)
from korvane_client import Korvane, KorvaneError, socket_name, socket_path  # noqa: E402


def check(condition, what):
    if not condition:
        raise AssertionError(what)


with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ)
    env["APPDATA"] = os.path.join(tmp, "appdata")  # settings of its own
    env["XDG_DATA_HOME"] = os.path.join(tmp, "data")
    env["USER"] = "client-test-%d" % os.getpid()  # a socket of its own
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    name = socket_name(env["USER"])

    def client(window):
        """A client once the window listens (a socket file may be left by the last one)."""
        deadline = time.monotonic() + 60
        while True:
            check(window.poll() is None, "the window ended before opening its socket")
            try:
                return Korvane(name)
            except OSError:
                check(time.monotonic() < deadline, "no socket after 60 s")
                time.sleep(0.1)

    def close(window):
        window.terminate()
        try:
            window.wait(20)
        except subprocess.TimeoutExpired:
            window.kill()

    window = subprocess.Popen([demo], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        with client(window) as k:
            k.wait_until(lambda s: s["phase"] == "Idle", timeout=60)
            out = os.path.join(tmp, "results")
            fields = {"c%d" % n: n <= 3 for n in range(1, 17)}
            fields.update(rate="200", zerotime="1", maintime="1", dir=out, prefix="py_",
                          run="1", comment="from python", cal_1="0.5")
            k.set(**fields)
            got = k.get("rate", "c4", "cal_1", "comment", "prefix")
            check(got == {"rate": "200", "c4": "0", "cal_1": "0.5", "comment": "from python",
                          "prefix": "py_"}, got)
            # A prefix the field's entry would not take is refused, and the field keeps its text.
            try:
                k.set(prefix="a/b")
                raise AssertionError("a prefix with a slash was taken")
            except KorvaneError as e:
                check("cannot be typed" in str(e), str(e))
            check(k.get("prefix")["prefix"] == "py_", "the prefix changed")
            # The window asks for zeros first, and says so.
            try:
                k.acquire_sample()
                raise AssertionError("a sample run without zeros was taken")
            except KorvaneError as e:
                check("Acquire zeros before sampling" in str(e), str(e))

            k.subscribe()
            zeros = k.acquire_zeros()
            check(zeros["block"]["kind"] == "zero", zeros)
            check(zeros["block"]["channels"] == [1, 2, 3], zeros)
            zero_fields = k.get("zero_1", "zero_2", "zero_3")
            check(list(zero_fields.values()) == zeros["block"]["zero_texts"], zero_fields)

            results = []
            for run in (1, 2):
                r = k.acquire_sample()
                block = r["block"]
                check(block["kind"] == "sample" and block["run"] == str(run), block)
                check(block["lines_received"] == block["lines_expected"] == 200, block)
                check(len(block["mean"]) == 3 and len(block["ti"]) == 3, block)
                check(r["files"]["ok"] and r["record"]["ok"], r)
                written = r["files"]["written"]
                for path in written:
                    check(os.path.exists(path), path)
                    check(os.path.basename(path).startswith("py_%d_" % run), path)
                check(os.path.exists(r["record"]["path"]), r["record"])
                with open(written[0], encoding="utf-8") as f:
                    check(f.readline().rstrip("\r\n") == "from python", written[0])
                results.append(r)
            check(results[0]["block"]["mean"] != results[1]["block"]["mean"], "the same block twice")
            check(k.get("run")["run"] == "3", "the run number did not go on")
            # A folder whose parent is missing: refused before the block, with the reason.
            k.set(dir=os.path.join(tmp, "no-such", "traverse"))
            try:
                k.acquire_sample()
                raise AssertionError("a block was taken for a folder that cannot be made")
            except KorvaneError as e:
                check("does not exist" in str(e), str(e))
            check(not os.path.exists(os.path.join(tmp, "no-such")), "the folder was made")
            check(k.get("run")["run"] == "3", "a refused run took a run number")
            k.set(dir=out)
            check(k.last_result()["block"] == results[1]["block"], "last_result is not the last")
            status = k.status()
            check(status["phase"] == "Idle" and status["controls"]["acq"]["enabled"], status)
            names = {e["event"] for e in k.events}
            check({"phase", "progress", "block", "files", "record"} <= names, names)
            # A live view starts and stops as its button would.
            k.start_view()
            k.wait_until(lambda s: s["phase"] == "Live view")
            k.stop_view()
            k.wait_until(lambda s: s["phase"] == "Idle")
    finally:
        close(window)

    # A hot wire: korvane-demo --hotwire puts a King's-law wire on channel 3 whose tunnel runs
    # at the reference velocity of each point; the client calibrates it, gives the calibration
    # to the channel and reads velocities back.
    window = subprocess.Popen([demo, "--hotwire"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        with client(window) as k:
            k.wait_until(lambda s: s["phase"] == "Idle", timeout=60)
            fields = {"c%d" % n: n == 3 for n in range(1, 17)}
            fields.update(rate="200", maintime="1", subtract="0", cal_3="0.000157",
                          dir=os.path.join(tmp, "wire"), prefix="hw_", run="1")
            k.set(**fields)
            k.calibration_clear()
            for u in (3, 6, 10, 15, 22):
                k.calibration_point(u, 21.5)
            check(len(k.calibration_points()) == 5, k.calibration_points())
            saved = k.calibration_save("PY1", 3, 250, fit="king")
            check(abs(saved["coefficients"][2] - 0.45) < 0.02, saved)
            check(os.path.exists(saved["path"]), saved)
            listed = k.calibration_list()
            check(any(c.get("path") == saved["path"] for c in listed), listed)
            k.calibration_use(3, saved["path"])
            k.calibration_air(celsius=21.5)
            k.calibration_point(12, 21.5)  # the tunnel follows the reference typed: 12 m/s
            r = k.acquire_sample()
            velocity = r["block"]["velocity"]
            check(velocity["channels"] == [3], velocity)
            check(abs(velocity["mean"][0] - 12) < 0.5, velocity)
            check(any(p.endswith("_vel.txt") for p in r["files"]["written"]), r["files"])
            try:
                k.calibration_use(3, os.path.join(tmp, "no-such.json"))
                raise AssertionError("a missing calibration was taken")
            except KorvaneError as e:
                check("cannot be read" in str(e), str(e))
    finally:
        close(window)

    # korvane --port: the window connects to that port at start-up, without a search. A
    # second Korvane of the same user leaves the window's socket alone, and SIGTERM ends the
    # window as Ctrl+C ends a batch: the board stopped, the block in flight saved.
    board = subprocess.Popen([devsim, "--log"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        port = board.stdout.readline().strip()
        check(port, "korvane-devsim printed no port")
        window = subprocess.Popen([program, "--port", port], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            with client(window) as k:
                k.wait_until(lambda s: s["connected"], timeout=60)
                plan = os.path.join(tmp, "plan.json")
                with open(plan, "w", encoding="utf-8") as f:
                    json.dump({"port": os.path.join(tmp, "no-such-port"),
                               "settings": {"subtract": "0", "dir": os.path.join(tmp, "b")},
                               "points": [{}]}, f)
                second = subprocess.run([program, "--batch", plan], env=env, timeout=60,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
                check(second.returncode == 2, second)
                check("no control socket (another program is listening on" in second.stderr,
                      second.stderr)
                check(k.status()["connected"], "the window's socket is gone")
                with Korvane(name) as again:
                    check(again.status()["connected"], "no new client after the batch")

                out = os.path.join(tmp, "signalled")
                fields = {"c%d" % n: n <= 2 for n in range(1, 17)}
                fields.update(rate="100", maintime="60", subtract="0", save="1", dir=out,
                              prefix="sig_", run="1")
                k.set(**fields)
                k.acquire_sample(wait=False)
                k.wait_until(lambda s: s["phase"] == "Sample run", timeout=30)
                time.sleep(1.5)  # some of the block has arrived
            window.send_signal(signal.SIGTERM)
            code = window.wait(60)
            check(code == 0, "the window ended with %r on SIGTERM" % code)
            saved = [n for n in os.listdir(out) if re.fullmatch(r"sig_1_\d{6}\.txt", n)]
            check(len(saved) == 1, os.listdir(out))
            with open(os.path.join(out, saved[0]), encoding="utf-8") as f:
                rows = [line for line in f if line[:1].isdigit()]
            check(50 <= len(rows) < 6000, "%d rows saved" % len(rows))
        finally:
            if window.poll() is None:
                close(window)
    finally:
        board.terminate()
        _, log = board.communicate(timeout=20)
    check("<0258,0003,0064>" in log and "<0,0,0>" in log.split("<0258,0003,0064>")[-1],
          "the board was not stopped: " + log)

    # The client talks only to a program of this user: a socket served by another user at
    # the path is refused (this needs root, to serve as another user).
    if os.geteuid() == 0:
        path = socket_path(name)
        if os.path.exists(path):
            os.unlink(path)
        fake = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        fake.bind(path)
        child = os.fork()
        if child == 0:
            try:
                os.setgid(65534)
                os.setuid(65534)
                fake.listen(1)
                fake.settimeout(20)
                conn, _ = fake.accept()
                conn.sendall(b'{"id": 1, "ok": true, "result": {"phase": "Idle"}}\n')
                time.sleep(1)
            finally:
                os._exit(0)
        fake.close()
        try:
            deadline = time.monotonic() + 20
            while True:
                try:
                    Korvane(name).status()
                    raise AssertionError("the client talked to another user's socket")
                except KorvaneError as e:
                    check("another user" in str(e), str(e))
                    break
                except ConnectionRefusedError:  # the child does not listen yet
                    check(time.monotonic() < deadline, "the fake server never listened")
                    time.sleep(0.05)
        finally:
            os.kill(child, signal.SIGKILL)
            os.waitpid(child, 0)
            os.unlink(path)
print("the client drove the window: zero run, two sample runs, a live view, a hot-wire "
      "calibration; --port connected; a second Korvane left the socket; SIGTERM saved the "
      "block; another user's socket refused")
