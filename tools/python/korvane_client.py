# SPDX-License-Identifier: GPL-3.0-or-later
"""A client for Korvane's local control socket (standard library only).

    from korvane_client import Korvane
    k = Korvane()                      # the socket of this user's running Korvane
    k.set(rate="400", maintime="30", dir="/data/traverse", prefix="trav_")
    k.acquire_zeros()                  # waits for the zero run
    result = k.acquire_sample()        # waits for the block and its files
    k.acquire_sample(converge=("ch3", 0.5, 40))  # blocks until ch3's mean is known to 0.5 %
    print(result["block"]["mean"], result["files"]["written"])

Every request returns its result or raises KorvaneError with the program's reason (the
same reason the window shows for a click). Events arrive after subscribe() and are kept
in .events. Protocol: docs/automation.md.
"""

import json
import os
import socket
import stat
import struct
import sys
import tempfile
import time

__all__ = ["Korvane", "KorvaneError", "socket_name", "socket_path"]


class KorvaneError(RuntimeError):
    """A request the program refused or could not read."""


def socket_name(user=None):
    """korvane-<user>, the user name cut to letters, digits, '.', '_' and '-'."""
    if user is None:
        user = os.environ.get("USER") or os.environ.get("USERNAME") or ""
    safe = ""
    for c in user:
        if c.isascii() and (c.isalnum() or c in "_-" or (c == "." and safe)):
            safe += c
        if len(safe) == 64:
            break
    safe = safe.replace("..", "_")
    return "korvane-" + (safe or "user")


def _not_own_folder(path):
    """Why the folder is not this user's own, closed to others; None when it is."""
    try:
        st = os.lstat(path)
    except OSError as e:
        return "%s: %s" % (path, e.strerror)
    if stat.S_ISLNK(st.st_mode):
        return "%s is a link" % path
    if not stat.S_ISDIR(st.st_mode):
        return "%s is not a folder" % path
    if st.st_uid != os.geteuid():
        return "%s belongs to another user (uid %d)" % (path, st.st_uid)
    if st.st_mode & 0o077:
        return "%s may be opened by other users (mode %03o)" % (path, st.st_mode & 0o777)
    return None


def socket_path(name=None):
    """Where the socket of that name lives, as the program places it: $XDG_RUNTIME_DIR when
    that is this user's own folder closed to others, else the folder korvane-<uid> of the
    temporary folder, which must be too (a named pipe on Windows)."""
    name = name or socket_name()
    if sys.platform == "win32":
        return r"\\.\pipe" + "\\" + name
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if runtime and os.path.isabs(runtime) and _not_own_folder(runtime) is None:
        return os.path.join(runtime, name)
    own = os.path.join(tempfile.gettempdir(), "korvane-%d" % os.geteuid())
    problem = _not_own_folder(own)
    if problem:
        raise KorvaneError("the socket's folder is not safe: " + problem)
    return os.path.join(own, name)


def _check_peer(sock):
    """The program at the other end must run as this user (SO_PEERCRED where there is one)."""
    if hasattr(socket, "SO_PEERCRED"):
        size = struct.calcsize("3i")
        _pid, uid, _gid = struct.unpack("3i", sock.getsockopt(socket.SOL_SOCKET,
                                                              socket.SO_PEERCRED, size))
    else:
        return  # the folder check stands alone (macOS has no SO_PEERCRED in Python)
    if uid != os.geteuid():
        raise KorvaneError("the socket is served by another user (uid %d), not Korvane of "
                           "this user" % uid)


class Korvane:
    def __init__(self, name=None, timeout=60.0):
        self.timeout = timeout
        self.events = []
        self._next_id = 0
        self._buffer = b""
        path = socket_path(name)
        if sys.platform == "win32":
            self._pipe = open(path, "r+b", buffering=0)
            self._sock = None
        else:
            self._pipe = None
            self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                self._sock.settimeout(timeout)
                self._sock.connect(path)
                _check_peer(self._sock)
            except BaseException:
                self._sock.close()
                raise

    def close(self):
        if self._sock:
            self._sock.close()
        if self._pipe:
            self._pipe.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- the wire ------------------------------------------------------------------------

    def _send(self, data):
        if self._sock:
            self._sock.sendall(data)
        else:
            self._pipe.write(data)

    def _read_line(self, deadline):
        while b"\n" not in self._buffer:
            if self._sock:
                self._sock.settimeout(max(0.01, deadline - time.monotonic()))
                chunk = self._sock.recv(65536)
            else:
                chunk = self._pipe.read(1)
            if not chunk:
                raise KorvaneError("the program closed the connection")
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return json.loads(line)

    def call(self, cmd, timeout=None, **args):
        """Sends one request and returns its result; events met meanwhile go to .events."""
        self._next_id += 1
        request = {"id": self._next_id, "cmd": cmd, "args": args}
        self._send(json.dumps(request).encode() + b"\n")
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            message = self._read_line(deadline)
            if "event" in message:
                self.events.append(message)
                continue
            if message.get("id") is None and not message.get("ok", True):
                # Not an answer to a request: the program refuses the connection itself.
                raise KorvaneError(message.get("error", "refused"))
            if message.get("id") != self._next_id:
                continue
            if not message.get("ok"):
                raise KorvaneError(message.get("error", "refused"))
            return message.get("result")

    def next_event(self, timeout=None):
        """The next event (after subscribe()), waiting for one if none is kept."""
        if self.events:
            return self.events.pop(0)
        return self._read_line(time.monotonic() + (timeout or self.timeout))

    # --- the commands --------------------------------------------------------------------

    def status(self):
        return self.call("status")

    def ports(self):
        return self.call("ports")

    def connect(self, port=None):
        return self.call("connect", **({"port": port} if port else {}))

    def disconnect(self):
        return self.call("disconnect")

    def reset(self):
        return self.call("reset")

    def get(self, *keys):
        """The fields asked for (all of them when none is named), as texts."""
        return self.call("get", **({"keys": list(keys)} if keys else {}))

    def set(self, **fields):
        """Sets fields by their settings keys: rate="400", c3=False, cal_1="0.000157"."""
        return self.call("set", fields=fields)

    def acquire_zeros(self, wait=True, timeout=None):
        return self.call("acquire_zeros", timeout=timeout, wait=wait)

    def acquire_sample(self, wait=True, timeout=None, converge=None):
        """Starts a sample run; with wait, returns the block's figures and its files, and
        raises KorvaneError when the run saves and its files were not all written.

        converge=("ch3", 1.0, 20) (or a dict with quantity, target_percent and max_blocks)
        takes blocks one after another, each a run of its own, until the standard error of
        the quantity's pooled mean is below target_percent of it or max_blocks are taken;
        with wait, the reply comes after the last block and its "converge" holds the pooled
        figures and the state ("converged" or "max reached")."""
        args = {"wait": wait}
        if converge is not None:
            if not isinstance(converge, dict):
                quantity, target, most = converge
                converge = {"quantity": quantity, "target_percent": target, "max_blocks": most}
            args["converge"] = converge
        result = self.call("acquire_sample", timeout=timeout, **args)
        if wait:
            self._check_saved(result)
        return result

    def _check_saved(self, result):
        files = result.get("files") or {}
        record = result.get("record") or {}
        if files and not files.get("ok"):
            raise KorvaneError("the block's files were not written: " +
                               " ".join(m.strip() for m in files.get("messages", [])))
        if record and not record.get("ok"):
            raise KorvaneError("the block's record was not written: " +
                               record.get("message", "").strip())
        if not files and self.get("save").get("save") == "1":
            raise KorvaneError("the block's files were not written")

    def start_view(self):
        return self.call("start_view")

    def stop_view(self):
        return self.call("stop_view")

    def stop(self):
        return self.call("stop")

    def last_result(self):
        return self.call("last_result")

    def subscribe(self):
        return self.call("subscribe")

    def unsubscribe(self):
        return self.call("unsubscribe")

    # Hot-wire calibration (docs/hotwire.md).
    def calibration_point(self, velocity, ambient, wait=True, timeout=None):
        """A sample block at the reference velocity (m/s) and air temperature (deg C) whose
        channels' means and spreads become a calibration point."""
        return self.call("calibration_point", timeout=timeout, velocity=velocity,
                         ambient=ambient, wait=wait)

    def calibration_points(self):
        return self.call("calibration_points")

    def calibration_clear(self):
        return self.call("calibration_clear")

    def calibration_save(self, probe, channel, wire_temperature, fit="polynomial", order=None,
                         n=None, overheat_ratio=None):
        """Fits the channel's points and writes the calibration file; returns its path, the
        coefficients and the residuals' RMS. King's law with n given keeps n fixed."""
        args = {"probe": probe, "channel": channel, "wire_temperature": wire_temperature,
                "fit": fit}
        for key, value in (("order", order), ("n", n), ("overheat_ratio", overheat_ratio)):
            if value is not None:
                args[key] = value
        return self.call("calibration_save", **args)

    def calibration_list(self):
        return self.call("calibration_list")

    def calibration_use(self, channel, path):
        return self.call("calibration_use", channel=channel, path=path)

    def calibration_air(self, celsius=None, channel=None):
        """The air temperature of later blocks: typed (celsius) or read from a channel."""
        return self.call("calibration_air", **({"channel": channel} if channel is not None
                                               else {"celsius": celsius}))

    def wait_until(self, predicate, timeout=None, poll=0.05):
        """Polls status() until predicate(status) holds; returns that status."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            status = self.status()
            if predicate(status):
                return status
            if time.monotonic() > deadline:
                raise KorvaneError("timed out; last status: %r" % (status,))
            time.sleep(poll)
