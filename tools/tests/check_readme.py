# SPDX-License-Identifier: Apache-2.0
"""Runs every command of the README's `console` blocks ("$ stavelin ...", followed by what it
prints) with the built tool, from a scratch directory that sees the sample data, and checks that
it prints exactly that: standard output, then standard error. Every SVG file a command writes
must equal the copy in examples/plots/ that the README shows.

usage: check_readme.py TOOL_DIR SOURCE_DIR WORK_DIR
"""
import os
import shutil
import subprocess
import sys

tool_dir, source_dir, work_dir = sys.argv[1:4]
shutil.rmtree(work_dir, ignore_errors=True)
os.makedirs(work_dir)
os.symlink(os.path.join(source_dir, "examples"), os.path.join(work_dir, "examples"))
environment = dict(os.environ, PATH=tool_dir + os.pathsep + os.environ.get("PATH", ""))

commands = []  # (command, expected output)
in_block = False
with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as readme:
    for line in readme.read().splitlines():
        if not in_block:
            in_block = line == "```console"
            continue
        if line == "```":
            in_block = False
        elif line.startswith("$ "):
            commands.append([line[2:], ""])
        elif commands:
            commands[-1][1] += line + "\n"
if not commands:
    sys.exit("no console blocks found in the README")

for command, expected in commands:
    run = subprocess.run(["sh", "-c", command], cwd=work_dir, env=environment,
                         capture_output=True, text=True)
    got = run.stdout + run.stderr
    if got != expected:
        sys.exit(f"README: $ {command}\n--- README shows\n{expected}--- the tool prints\n{got}")

plots = sorted(name for name in os.listdir(work_dir) if name.endswith(".svg"))
for name in plots:
    with open(os.path.join(work_dir, name), "rb") as drawn, \
            open(os.path.join(source_dir, "examples", "plots", name), "rb") as shown:
        if drawn.read() != shown.read():
            sys.exit(f"{name}: the tool draws something else than examples/plots/{name}")
print(f"{len(commands)} README commands print what the README shows; plots: {plots}")
