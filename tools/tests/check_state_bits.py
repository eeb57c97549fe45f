#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Every byte of a state file is checked: each bit of a small state file is flipped in turn,
and every run on the damaged file must be refused (exit 1, a message naming the file) and leave
the file as it was. A version 1 file, from before the tool's fields were checked, is refused
with its version named.

usage: check_state_bits.py TOOL WORK_DIR VERSION1_FILE
"""
import os
import shutil
import subprocess
import sys

TOOL, WORK, VERSION1 = sys.argv[1], sys.argv[2], sys.argv[3]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
os.chdir(WORK)
with open("events.csv", "wb") as f:
    f.write(b"payload,tier_0\n5,1\n6,0\n")
command = [TOOL, "events", "--quiet", "--state", "state", "events.csv"]
subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
good = open("state", "rb").read()
failures = []
for bit in range(len(good) * 8):
    damaged = bytearray(good)
    damaged[bit // 8] ^= 1 << (bit % 8)
    with open("state", "wb") as f:
        f.write(damaged)
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 1 or not result.stderr.startswith(b"stavelin events: state: "):
        failures.append(f"bit {bit}: exit {result.returncode}, {result.stderr[:200]!r}")
    elif open("state", "rb").read() != damaged:
        failures.append(f"bit {bit}: the damaged file was replaced")
shutil.copy(VERSION1, "old")
result = subprocess.run([TOOL, "coverage", "--epsilons", "0.5,1,2", "--state", "old", "events.csv"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
if result.returncode != 1 or b"old: state file version 1, written by an older stavelin" not in result.stderr:
    failures.append(f"version 1: exit {result.returncode}, {result.stderr!r}")
if failures:
    print("\n".join(failures[:20]))
    print(f"{len(failures)} of {len(good) * 8} flipped bits accepted")
    sys.exit(1)
print(f"all {len(good) * 8} flipped bits of a {len(good)}-byte state refused")
