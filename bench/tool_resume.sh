#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Two figures of the command-line tool, in one run, with interleaved repetitions (the machine may
# be shared, so each repetition runs every command once, in turn, and the medians are compared):
#
#   1. CPU time (user + system) of `stavelin ticks` over 10,000,000 rows against `cut -d, -f1`
#      on the same file, the cost of merely splitting its lines. Target: at most 3x.
#   2. Wall time of a `coverage --state` run that resumes over the same file grown by 1%,
#      against the first full run that made the state. Target: at most 5%.
#
#   bench/tool_resume.sh               10,000,000 rows, 5 repetitions
#   ROWS=1000000 REPS=3 bench/tool_resume.sh
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${ROWS:-10000000}
reps=${REPS:-5}

cmake --preset release >/dev/null
cmake --build build/release --target stavelin_tool >/dev/null
tool=build/release/tools/stavelin
work=build/release/bench-tool
mkdir -p "$work"
distances=$work/ticks_$rows.csv
states=$work/states_$rows.csv
grown=$work/states_${rows}_grown.csv
if [ ! -f "$distances" ]; then
  awk -v rows="$rows" 'BEGIN { srand(7); print "distance,week"
    for (i = 0; i < rows; i++) printf "%.6g,%d\n", exp(rand() * 9 - 2), i }' > "$distances"
fi
if [ ! -f "$grown" ]; then
  awk -v rows="$rows" 'BEGIN { srand(5); print "x,y"
    for (i = 0; i < rows * 1.01; i++) printf "%.6f,%.6f\n", rand(), rand() }' > "$grown"
  head -n $((rows + 1)) "$grown" > "$states"
fi

# Prints "CPU WALL" in seconds for one run of the command.
measure() {
  /usr/bin/time -f "%U %S %e" -o "$work/time.txt" "$@" > /dev/null
  awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' "$work/time.txt"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > "$work/cut.txt"; : > "$work/ticks.txt"; : > "$work/full.txt"; : > "$work/resume.txt"
coverage=("$tool" coverage --epsilons 0.05,0.2 --quiet --summary)
for rep in $(seq "$reps"); do
  measure cut -d, -f1 "$distances" | cut -d' ' -f1 >> "$work/cut.txt"
  measure "$tool" ticks --tiers examples/data/ladder.csv --columns distance --quiet \
    --csv "$distances" | cut -d' ' -f1 >> "$work/ticks.txt"
  rm -f "$work/state"
  measure "${coverage[@]}" --state "$work/state" "$states" | cut -d' ' -f2 >> "$work/full.txt"
  measure "${coverage[@]}" --state "$work/state" "$grown" | cut -d' ' -f2 >> "$work/resume.txt"
  echo "repetition $rep of $reps done" >&2
done
# The resumed run must have counted every row of the grown file exactly once.
expected=$(awk 'END { print NR - 1 }' "$grown")
counted=$("${coverage[@]}" --state "$work/state" "$grown" | awk -F, 'NR == 2 { print $4 }')
[ "$counted" = "$expected" ] || { echo "resumed state counts $counted rows, not $expected"; exit 1; }

cut_cpu=$(median < "$work/cut.txt")
ticks_cpu=$(median < "$work/ticks.txt")
full=$(median < "$work/full.txt")
resume=$(median < "$work/resume.txt")
echo
echo "| measure ($rows rows, median of $reps interleaved runs) | time | ratio | target |"
echo "|---|---|---|---|"
echo "| cut -d, -f1 FILE (CPU) | ${cut_cpu} s | 1 | |"
awk -v a="$ticks_cpu" -v b="$cut_cpu" 'BEGIN { printf "| stavelin ticks --csv FILE (CPU) | %s s | %.2fx cut | <= 3x |\n", a, a / b }'
echo "| coverage --state, first full run (wall) | ${full} s | 1 | |"
awk -v a="$resume" -v b="$full" 'BEGIN { printf "| coverage --state, resumed over the file grown by 1%% (wall) | %s s | %.1f%% of the full run | <= 5%% |\n", a, 100 * a / b }'
