#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The tool against hostile input and output, as a table of cases: output errors on help texts,
huge headers, plots over extreme values, control bytes and huge fields in messages, invalid
UTF-8 in JSON Lines, input columns named like output columns, and --line-buffered over a pipe
that delivers rows slowly. Each case gives its command, its input and what must hold.

usage: check_hardening.py TOOL WORK_DIR
"""
import json
import math
import os
import re
import select
import shutil
import subprocess
import sys
import time

TOOL, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
os.chdir(WORK)
failures = []


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)
    return name


def run(args, stdin=None, stdout=subprocess.PIPE, timeout=120):
    return subprocess.run([TOOL] + args, input=stdin, stdout=stdout, stderr=subprocess.PIPE,
                          timeout=timeout)


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


# --- output errors on the tool's own texts: exit 1 with a message, no abort ---------------------
for args in (["--help"], ["--version"], ["help", "ticks"], ["coverage", "--help"]):
    with open("/dev/full", "wb") as full:
        result = run(args, stdout=full)
    check(f"{' '.join(args)} > /dev/full", result.returncode == 1 and
          b"No space left on device" in result.stderr, f"exit {result.returncode}, {result.stderr!r}")

# --- a header of a million columns is checked in linear time ------------------------------------
columns = [f"c{i}" for i in range(1_000_000)]
write("wide.csv", (",".join(columns) + "\n" + ",".join("1" for _ in columns) + "\n").encode())
write("wide_twice.csv", (",".join(columns + ["c0"]) + "\n").encode())
start = time.monotonic()
result = run(["coverage", "--epsilons", "1", "--columns", "c999999", "--summary", "wide.csv"],
             timeout=60)
check("10^6 columns", result.returncode == 0, result.stderr[:300])
result = run(["coverage", "--epsilons", "1", "wide_twice.csv"], timeout=60)
check("10^6 columns, one twice", result.returncode == 1 and
      b"column name 'c0' appears twice in the header" in result.stderr, result.stderr[:300])
result = run(["coverage", "--epsilons", "1", "--columns", "nope", "wide.csv"], timeout=60)
check("no such column among 10^6", result.returncode == 1 and len(result.stderr) < 1000 and
      b"(1000000 columns)" in result.stderr, result.stderr[:300])
print(f"wide headers: {time.monotonic() - start:.2f} s for three runs")

# --- plots stay finite and bounded for any finite values --------------------------------------
NUMBER = re.compile(rb"-?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?")
for values in (["0", "5e-324"], ["0", "1.797e308"], ["5e-324", "1"], ["1.797e308", "1.797e308"],
               ["5e-324", "5e-324"], ["0"], ["1e-310", "2e-310"], ["3", "3", "3"]):
    svg_path = "plot.svg"
    result = run(["ticks", "--tier", "1,2", "--plot", svg_path] + values, timeout=30)
    svg = open(svg_path, "rb").read() if os.path.exists(svg_path) else b""
    coordinates = [float(m) for m in re.findall(rb' (?:x|y|x1|x2|y1|y2|cx|cy)="([^"]*)"', svg)]
    for path in re.findall(rb' d="([^"]*)"', svg):
        coordinates += [float(m) for m in NUMBER.findall(path)]
    bad = [c for c in coordinates if not math.isfinite(c) or c < -1000 or c > 2000]
    check(f"plot of {values}", result.returncode == 0 and len(svg) < 100_000 and not bad and
          b"nan" not in svg.lower() and b"inf" not in svg.lower(),
          f"exit {result.returncode}, {len(svg)} bytes, bad coordinates {bad[:5]}")
    os.remove(svg_path) if os.path.exists(svg_path) else None

# --- texts: control bytes shown, long fields cut, names never garbled ---------------------------
write("nul.csv", b"distance\n1\nte\x00n\n")
write("cr.csv", b"distance\r\r\n1\r\r\n")
write("long.csv", b"distance\n" + b"7" * 2_000_000 + b"x\n")
write("bad_utf8.csv", b"caf\xe9,\xff\xfey\n1,2\n")
write("collide.csv", b"line,tier_0,input_line\n1,2,3\n")
write("ok.csv", b"x,y\n1,2\n")
TEXT_CASES = [
    # name, arguments, exit, text standard error must hold
    ("NUL in a field", ["ticks", "--tier", "1,2", "--csv", "nul.csv"], 1,
     b"nul.csv:3: column 'distance': 'te\\0n' is not a number"),
    ("CR before the line end", ["ticks", "--tier", "1,2", "--csv", "cr.csv", "--columns",
                                "distance"], 1, b"no column 'distance' (columns: distance\\r)"),
    ("a field of 2 MB", ["ticks", "--tier", "1,2", "--csv", "long.csv"], 1,
     b"'" + b"7" * 200 + b"...' (2000001 bytes) is not a number"),
]
for name, args, code, text in TEXT_CASES:
    result = run(args)
    check(name, result.returncode == code and text in result.stderr and len(result.stderr) < 1000,
          f"exit {result.returncode}, {result.stderr[:400]!r}")

# JSON Lines: always valid UTF-8 and valid JSON, invalid bytes as U+FFFD.
result = run(["coverage", "--epsilons", "1", "--format", "jsonl", "bad_utf8.csv"])
try:
    rows = [json.loads(line) for line in result.stdout.decode("utf-8").splitlines()]
    check("invalid UTF-8 in names", rows and list(rows[0]) == ["line", "caf\ufffd", "\ufffd\ufffdy",
                                                               "tier_0"], repr(rows))
except (UnicodeDecodeError, json.JSONDecodeError) as error:
    check("invalid UTF-8 in names", False, f"{error}: {result.stdout[:200]!r}")

# Input columns named like output columns are renamed, never doubled.
for fmt in ("csv", "jsonl"):
    result = run(["coverage", "--epsilons", "1", "--format", fmt, "collide.csv"])
    lines = result.stdout.decode().splitlines()
    if fmt == "csv":
        names = lines[0].split(",") if lines else []
        values = lines[1].split(",") if len(lines) > 1 else []
    else:
        pairs = json.loads(lines[0], object_pairs_hook=lambda p: p) if lines else []
        names = [k for k, _ in pairs]
        values = [str(v) for _, v in pairs]
    check(f"colliding columns ({fmt})", result.returncode == 0 and
          names == ["line", "input_line", "input_tier_0", "input_input_line", "tier_0"] and
          values[1:4] == ["1", "2", "3"] and b"is written as 'input_line'" in result.stderr,
          f"{names} {values} {result.stderr!r}")
result = run(["coverage", "--epsilons", "1", "--columns", "x,x", "ok.csv"])
check("a column chosen twice", result.stdout.decode().splitlines()[0] == "line,x,input_x,tier_0",
      result.stdout[:100])

# --- --line-buffered: each row is out before the next one comes in ------------------------------
for command in (["coverage", "--epsilons", "1", "-"], ["ticks", "--tier", "1,2", "--csv", "-"]):
    process = subprocess.Popen([TOOL] + command + ["--line-buffered"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    process.stdin.write(b"x\n" if command[0] == "coverage" else b"d\n")
    got = []
    for k in range(3):
        process.stdin.write(f"{k + 1}\n".encode())
        process.stdin.flush()
        # The row's result must arrive while the input stays open.
        ready, _, _ = select.select([process.stdout], [], [], 10)
        got.append(process.stdout.readline() if ready else b"")
        if k == 0 and ready:
            got[-1] = process.stdout.readline()  # the header came first
    process.stdin.close()
    process.wait(timeout=30)
    check(f"--line-buffered {command[0]}", all(line.startswith(f"{k + 2},".encode())
                                               for k, line in enumerate(got)), repr(got))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("every hardening case holds")
