#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The progress line appears on a terminal and nowhere else. A pipe that runs longer than a
# second feeds the tool: under a pseudo-terminal (script, from util-linux) its standard error
# must show the progress line, and then erase it; with standard error in a pipe or with --quiet
# nothing of it may appear, and standard output never carries it.
# usage: check_progress.sh TOOL WORK_DIR
set -eu
tool=$1
work=$2
if ! command -v script >/dev/null 2>&1; then
  echo "STAVELIN_SKIP: script (util-linux) is not installed"
  exit 1
fi
mkdir -p "$work"
rows="$work/rows.csv"
awk 'BEGIN { print "distance"; for (i = 0; i < 20000; i++) print i % 100 }' > "$rows"
feed="(cat '$rows'; sleep 1.3; tail -n +2 '$rows')"
run="$feed | '$tool' ticks --tier 1,10 --tier 10,100 --csv -"

# On a terminal.
script -q -e -c "sh -c \"$run > '$work/pty.out'\"" /dev/null > "$work/pty.err"
grep -q 'rows/s' "$work/pty.err" || { echo "no progress line on the terminal:"; cat -v "$work/pty.err"; exit 1; }
# The last thing written is the erasure: a carriage return after blanks.
tail -c 1 "$work/pty.err" | od -c | grep -q '\\r' ||
  { echo "the progress line was not erased:"; cat -v "$work/pty.err"; exit 1; }
if grep -q 'rows/s' "$work/pty.out"; then echo "progress on standard output"; exit 1; fi
test "$(wc -l < "$work/pty.out")" -eq 40001 || { echo "rows lost on the terminal run"; exit 1; }

# --quiet on a terminal.
script -q -e -c "sh -c \"$run --quiet > /dev/null\"" /dev/null > "$work/quiet.err"
if grep -q 'rows/s' "$work/quiet.err"; then echo "progress despite --quiet"; exit 1; fi

# Standard error in a pipe.
sh -c "$run" 2>&1 >/dev/null | cat > "$work/pipe.err"
if [ -s "$work/pipe.err" ]; then echo "standard error not empty in a pipe:"; cat -v "$work/pipe.err"; exit 1; fi
echo "progress line: on the terminal only, erased at the end"
