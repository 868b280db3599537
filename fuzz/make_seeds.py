#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the hand-made seed inputs of the fuzz targets into corpus/<target>/seed_*.

Inputs the fuzzers found are kept beside them under their own names; this script only
rewrites the seed_ files. Run it from anywhere: python3 fuzz/make_seeds.py
"""
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent / "corpus"


def write(target, name, data):
    folder = here / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"seed_{name}").write_bytes(data if isinstance(data, bytes) else data.encode())


def line16(base):
    return "".join(f"{(base + 997 * k) % 65536:04X}" for k in range(16))


# --- classifying and splitting one device line ---
lines = {
    "data16": line16(1234) + "\r\n",
    "data16_lower": line16(40000).lower() + "\n",
    "end": "end\r\n",
    "end_inside": "00FFend00FF\n",
    "short": "AB\r\n",
    "four_blanks": "   \t\n",
    "partial_group": "0123456789A\n",
    "not_hex": "0012G0340056\n",
    "sign_in_group": "+123-1230x12\n",
    "over_limit": "FFFFD0FCD0FD\n",
    "not_utf8": b"\xff\xfe00" + line16(7)[4:].encode() + b"\n",
    "overlong": b"\xc0\xaf\xe0\x80\xaf",
    "surrogate": b"\xed\xa0\x80ABCD",
    "utf8_ok": "caf\u00e9 \u20ac \U0001F600 0123",
    "truncated_utf8": b"0123\xf0\x9f\x98",
    "above_max": b"\xf4\x90\x80\x80",
    "identification": "CTA ADC 16 v1.6\r\n",
    "start": "<0064,FFFF,0190>",
    "start_long": "<FFFFFFFFFFFFFFFF,0001,00000000000003E8>",
    "start_bad": "<0064,10000,0190>",
    "start_short": "<1,2>",
    "empty": "",
}
for name, text in lines.items():
    write("protocol_lines", name, text)


# --- processing one block ---
def head(count, mask, rate, decimal, flags, view=0, order="3", cut="50", comment="run", time=1):
    return (struct.pack("<BHHBBBBBBB", count - 1, mask, rate, decimal, flags, view,
                        len(order), len(cut), len(comment), time)
            + (order + cut + comment).encode())


LOWPASS = 0x08
block16 = "".join(line16(1000 + 13 * i) + "\r\n" for i in range(40)) + "end\n"
block3 = "".join(f"{100 + i % 7:04X}{200 + i:04X}{300 - i:04X}\n" for i in range(30))
write("process_block", "sample16_filtered", head(16, 0xFFFF, 400, 3, LOWPASS) + block16.encode())
write("process_block", "sample3_highpass", head(3, 0b1010001, 100, 2, 0x04, order="2", cut="10")
      + block3.encode())
write("process_block", "zero_run", head(16, 0xFFFF, 100, 4, 0x01 | LOWPASS) + block16.encode())
write("process_block", "view_cycle", head(4, 0x000F, 50, 3, 0x02 | LOWPASS, view=7)
      + block3.encode() + b"0001000200030004\n")
write("process_block", "cut_above_half", head(2, 0x0003, 10, 1, LOWPASS, cut="99")
      + "".join(f"{i:04X}{2 * i:04X}\n" for i in range(25)).encode())
write("process_block", "bad_fields", head(2, 0x0003, 100, 3, LOWPASS, order="1.2.3", cut="--")
      + b"00010002\n00030004\n")
write("process_block", "garbage_and_short", head(2, 0x0003, 100, 3, LOWPASS)
      + b"0001000\nxyz\n\n00010002\n0001G002\n\xff\xfe00\n0005000600070008\nend\n")
write("process_block", "over_limit", head(1, 0x0001, 100, 3, LOWPASS) + b"FFFF\nD0FD\n0001\n")
write("process_block", "constant", head(2, 0x0003, 100, 3, LOWPASS)
      + b"01000100\n" * 20)
write("process_block", "debug", head(3, 0x0007, 100, 3, 0x10 | LOWPASS) + block3.encode())
write("process_block", "rate_zero", head(2, 0x0003, 0, 3, LOWPASS) + b"00010002\n")
write("process_block", "one_row", head(2, 0x0003, 100, 6, LOWPASS) + b"00010002\n")
write("process_block", "no_lines", head(16, 0xFFFF, 100, 3, LOWPASS) + b"end\n")
write("process_block", "odd_factors", head(4, 0x000F, 100, 3, 0x20 | 0x40 | 0x04 | LOWPASS)
      + block3.encode())
write("process_block", "cals_missing", head(3, 0x0007, 100, 3, 0x80 | 0x01) + block3.encode())

# --- reading the settings file ---
write("settings", "defaults", "[general]\n" + "".join(f"c{n} = 1\n" for n in range(1, 17))
      + "".join(f"zero_{n} = 0\ncal_{n} = 0.000157\n" for n in range(1, 17))
      + "save = 1\nfilt = 1\nsubtract = 1\nrate = 100\ndir = \nzerotime = 5\nmaintime = 10\n"
      "baud = 1000000\nprefix = run_\ndecimal = 3\norder = 3\ncut = 50\ndebug = 0\n"
      "filttype = lowpass\nplottype = raw\n\n")
write("settings", "comments_sections", "# written by hand\n; another comment\n[general]\n"
      "Rate : 400\n  # indented comment\nprefix=lab one ; not a comment\n\n[Other]\nx = 1\n"
      "[general]\nrate = 200\nCUT = 20\n")
write("settings", "continuation", "[general]\ndir = /data\n   second line\n\tthird\n\n"
      "  order = 4\n    more\nkey =\n")
write("settings", "crlf_bom", "\ufeff[general]\r\nsave = 0\r\nfilt = 0\r\r\n[x]\rk=v\r")
write("settings", "numbers", "[general]\nzero_1 = 1_000.5e-3\nzero_2 = -inf\nzero_3 = NaN\n"
      "zero_4 = 1e400\nzero_5 = 1e-400\ncal_1 = +.5\ncal_2 = 1__0\ncal_3 = 0x10\n"
      "c1 = 99999999999999999999\nc2 = -0\nc3 =  7 \ndecimal = \u0663\n")
write("settings", "not_ini", "rate = 100\n[general]\n")
write("settings", "empty_section", "[general]\n[ ]\n")
write("settings", "no_separator", "[general]\njust words\n")
write("settings", "latin1", b"[general]\nprefix = caf\xe9\ndir = C:\\Messungen\\M\xe4rz\n")
write("settings", "odd_sections", "[a]b]trailing\nk = v\n[[x]]\n[]=1\n[DEFAULT]\n%(k)s = 1\n")
write("settings", "empty", "")

# --- reading a saved run back ---
# The example files of docs/result-files.md, written by korvane-demo, and variants of them.
docs = (here.parent.parent / "docs" / "result-files.md").read_text(encoding="utf-8")
examples = [block.split("```", 1)[0].lstrip("\n") for block in docs.split("```\n")[1:]]
results = next(b for b in examples if b.split("\n")[1].startswith("Channels\t"))
filtered = next(b for b in examples if b.split("\n")[2].startswith("Time\t"))
rows = results.split("\n")


def damaged(number, line):
    """The results example with line `number` (from 1) replaced, or removed for None."""
    edited = list(rows)
    if line is None:
        del edited[number - 1]
    else:
        edited[number - 1] = line
    return "\n".join(edited)


write("saved_run", "results", results)
write("saved_run", "filtered", filtered)
write("saved_run", "results_crlf", results.replace("\n", "\r\n"))
write("saved_run", "missing_cell", damaged(12, "0.1000\t3.137\t3.270\t"))
write("saved_run", "time_backwards", damaged(14, "0.1000\t3.141\t3.325\t3.223\t"))
write("saved_run", "off_step", damaged(15, "0.2600\t3.144\t3.321\t3.221\t"))
write("saved_run", "nan_row", damaged(13, "0.1500\tnan\t3.310\t3.226\t"))
write("saved_run", "summary_missing", damaged(4, None))
write("saved_run", "one_row", "\n".join(rows[:10]) + "\n")
write("saved_run", "latin1", b"Pr\xfcfstand\n" + "\n".join(rows[1:]).encode())

# --- the control socket's requests and batch plans ---
write("control_requests", "status", '{"id":1,"cmd":"status"}\n')
write("control_requests", "set_fields",
      '{"id":"a","cmd":"set","args":{"fields":{"c1":true,"rate":400,"cal_1":"0.000157",'
      '"prefix":"trav_"}}}\n{"id":2,"cmd":"get","args":{"keys":["rate","c1"]}}\n')
write("control_requests", "wait_and_bad", '{"cmd":"acquire_sample","args":{"wait":true}}\r\n'
      '{"cmd":"acquire_zeros","args":{"wait":"yes"}}\n{"cmd":"nope"}\n{"id":[1],"cmd":"stop"}\n')
write("control_requests", "malformed", '{"id":1,"cmd":\n\xff\xfe\n[]\n\n{"cmd":"status","x":1}\n')
write("control_requests", "overlong",
      '{"cmd":"status","id":"' + "x" * 70000 + '"}\n{"cmd":"ports"}\n')
write("control_requests", "plan",
      '{"port":"/dev/ttyACM0","settings":{"c1":"1","rate":"400","maintime":"30","dir":"/d",'
      '"prefix":"trav_"},"zero":{"every":10},"points":[{"label":"y=5mm","settings":'
      '{"maintime":"60"},"repeats":2,"wait":"enter"},{"wait":2.5},{}]}')
write("control_requests", "plan_bad", '{"points":[{"repeats":0}],"zero":{"every":-1}}')


# --- the hot-wire calibration file ---
calibration = """{
 "format": "korvane-hotwire-calibration", "version": 1, "program_version": "1.6",
 "probe": "P1", "channel": 3, "created": "2026-03-14T09:26:53.000",
 "wire_temperature_c": 250, "overheat_ratio": 1.8, "reference_temperature_c": 20.5,
 "fit": {"kind": "%s", %s "coefficients": %s,
         "voltage_range_v": [1.6, 2.4], "velocity_range_m_s": [2, 16]},
 "points": [
  {"velocity_m_s": 2, "voltage_v": 1.6, "voltage_sd_v": 0.004, "ambient_c": 20.5,
   "samples": 2000, "residual_m_s": 0.01},
  {"velocity_m_s": 16, "voltage_v": 2.4, "voltage_sd_v": null, "ambient_c": 20.5,
   "samples": 2000, "residual_m_s": null}],
 "rms_m_s": 0.01, "rms_percent": null}
"""
polynomial = calibration % ("polynomial", '"order": 2,', "[-4.1, 1.2, 2.9]")
king = calibration % ("king", '"n_fitted": true,', "[1.6, 0.9, 0.45]")
calibrations = {
    "polynomial": polynomial,
    "king": king,
    "torn": king[: len(king) // 2],
    "newer": king.replace('"version": 1', '"version": 2'),
    "not_a_number": king.replace('"wire_temperature_c": 250', '"wire_temperature_c": "hot"'),
    "order_mismatch": polynomial.replace('"order": 2', '"order": 5'),
    "king_b_negative": king.replace("[1.6, 0.9, 0.45]", "[1.6, -0.9, 0.45]"),
    "empty": "",
    "list": "[1, 2, 3]",
}
for name, text in calibrations.items():
    write("calibration_file", name, text)
