#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Every byte of a state file is checked: each bit of two small state files (of events, and of
coverage --embed with its window and a gap) is flipped in turn, and every run on the damaged
file must be refused (exit 1, a message naming the file) and leave the file as it was. Files of
versions 1 and 2, from before the tool's fields were checked and before the embedding window
was kept, are refused with their version named.

usage: check_state_bits.py TOOL WORK_DIR VERSION1_FILE VERSION2_FILE
"""
import os
import shutil
import subprocess
import sys

TOOL, WORK, VERSION1, VERSION2 = sys.argv[1:5]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
os.chdir(WORK)
with open("events.csv", "wb") as f:
    f.write(b"payload,tier_0\n5,1\n6,0\n")
with open("embed.csv", "wb") as f:
    f.write(b"x\n1\n2\n3\nnan\n4\n")
failures = []
sizes = []
for name, command in [
    ("events", [TOOL, "events", "--quiet", "--state", "state", "events.csv"]),
    ("coverage", [TOOL, "coverage", "--epsilons", "1", "--embed", "2", "--missing", "skip",
                  "--quiet", "--state", "state", "embed.csv"]),
]:
    if os.path.exists("state"):
        os.remove("state")
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    good = open("state", "rb").read()
    sizes.append(len(good))
    for bit in range(len(good) * 8):
        damaged = bytearray(good)
        damaged[bit // 8] ^= 1 << (bit % 8)
        with open("state", "wb") as f:
            f.write(damaged)
        result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        prefix = f"stavelin {name}: state: ".encode()
        if result.returncode != 1 or not result.stderr.startswith(prefix):
            failures.append(f"{name}, bit {bit}: exit {result.returncode}, {result.stderr[:200]!r}")
        elif open("state", "rb").read() != damaged:
            failures.append(f"{name}, bit {bit}: the damaged file was replaced")
for version, path in [(1, VERSION1), (2, VERSION2)]:
    shutil.copy(path, "old")
    result = subprocess.run([TOOL, "coverage", "--epsilons", "0.5,1,2", "--state", "old", "events.csv"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    expected = f"old: state file version {version}, written by an older stavelin".encode()
    if result.returncode != 1 or expected not in result.stderr:
        failures.append(f"version {version}: exit {result.returncode}, {result.stderr!r}")
    elif open("old", "rb").read() != open(path, "rb").read():
        failures.append(f"version {version}: the old file was replaced")
bits = sum(sizes) * 8
if failures:
    print("\n".join(failures[:20]))
    print(f"{len(failures)} of {bits} flipped bits accepted")
    sys.exit(1)
print(f"all {bits} flipped bits of two states ({sizes[0]} and {sizes[1]} bytes) refused")
