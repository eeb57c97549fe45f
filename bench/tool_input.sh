#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# How fast the command-line tool reads: `stavelin ticks` over 2,000,000 rows (about 30 MB) read
# from the file, from standard input redirected from the file, and from a pipe, each against
# `cut -d, -f1` on the same file (the cost of merely splitting the lines). Builds the release
# preset's tool first. Uses hyperfine when it is installed, else a few timed runs of each.
#
#   bench/tool_input.sh            2,000,000 rows
#   ROWS=500000 bench/tool_input.sh
#
# Targets: standard input and the pipe within 1.2x of the file; the file within 4x of cut.
# Timings on a shared machine are noisy: the commands run side by side, and the ratios matter.
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${ROWS:-2000000}

cmake --preset release >/dev/null
cmake --build build/release --target stavelin_tool >/dev/null
tool=build/release/tools/stavelin
work=build/release/bench-tool
mkdir -p "$work"
data=$work/distances_$rows.csv
if [ ! -f "$data" ]; then
  awk -v rows="$rows" 'BEGIN { srand(7); print "distance,week"
    for (i = 0; i < rows; i++) printf "%.6g,%d\n", exp(rand() * 9 - 2), i }' > "$data"
fi
ladder=examples/data/ladder.csv
ticks="$tool ticks --tiers $ladder --columns distance --quiet --csv"

if command -v hyperfine >/dev/null 2>&1; then
  hyperfine --warmup 1 --runs "${RUNS:-10}" --export-markdown "$work/tool_input.md" \
    -n "cut -d, -f1 FILE" "cut -d, -f1 $data > /dev/null" \
    -n "stavelin ticks FILE" "$ticks $data > /dev/null" \
    -n "stavelin ticks < FILE" "$ticks - < $data > /dev/null" \
    -n "cat FILE | stavelin ticks" "cat $data | $ticks - > /dev/null"
  echo
  cat "$work/tool_input.md"
else
  for label in "cut" "file" "stdin" "pipe"; do
    case $label in
      cut) command="cut -d, -f1 $data > /dev/null" ;;
      file) command="$ticks $data > /dev/null" ;;
      stdin) command="$ticks - < $data > /dev/null" ;;
      pipe) command="cat $data | $ticks - > /dev/null" ;;
    esac
    start=$(date +%s.%N)
    for _ in 1 2 3 4 5; do sh -c "$command"; done
    end=$(date +%s.%N)
    echo "$label: $(echo "($end - $start) / 5" | bc -l | cut -c1-6) s per run"
  done
fi
