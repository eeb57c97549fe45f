#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the coverage meter's measurements against its exact peers (bench/coverage_peers_bench.cpp)
# and the existing coverage rows (coverage_bench.cpp, the coverage batch rows of
# batch_handles_bench.cpp), each part pinned to one core, and writes the README tables.
#
#   CORES="12 13 14" bench/coverage_peers_run.sh [OUT_DIR]
#
# CORES: the cores to pin to (default: 0); the parts are spread over them, each on one core,
# longest first (about 30 minutes of one core in all on the development machine, 11.5 on
# three; see bench/README.md). OUT_DIR (default build/bench/coverage-peers) receives one JSON
# file per part, times.txt, tables.md (coverage_peers_table.py over them, with the library's batch time before this
# checkout against now where bench/baselines/coverage_peers_before.json is present) and
# rows_compare.md (coverage_rows_compare.py against the recorded rows of the same baseline).
# LEGACY=1 also runs the earlier 36-cell subset at 20000 states. BINARY= runs another build of
# the benchmark binary (default: build the bench preset's).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/bench/coverage-peers}
read -r -a cores <<<"${CORES:-0}"
mkdir -p "$out"

if [ -z "${BINARY:-}" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target stavelin_bench
  BINARY=build/bench/bench/stavelin_bench
fi
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1

# name, seconds it took on the development machine (for the spread), benchmark arguments.
parts=(
  "grid_1e5_uniform|160|--benchmark_filter=^coverage_peers/uniform_.*_1e5/"
  "grid_1e5_clustered|110|--benchmark_filter=^coverage_peers/clustered_.*_1e5/"
  "grid_1e5_walk|185|--benchmark_filter=^coverage_peers/walk_.*_1e5/"
  "grid_1e5_seasonal|65|--benchmark_filter=^coverage_peers/seasonal_.*_1e5/"
  "grid_1e6_uniform|175|--benchmark_filter=^coverage_peers/uniform_.*_1e6/"
  "grid_1e6_clustered|195|--benchmark_filter=^coverage_peers/clustered_.*_1e6/"
  "grid_1e6_walk|345|--benchmark_filter=^coverage_peers/walk_.*_1e6/"
  "grid_1e6_seasonal|200|--benchmark_filter=^coverage_peers/seasonal_.*_1e6/"
  "grid_1e4|35|--benchmark_filter=^coverage_peers/.*_1e4/"
  "growth|225|--benchmark_filter=^coverage_growth/ --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true"
  "batch_size|60|--benchmark_filter=^coverage_batch_size/ --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true"
  "rows|60|--benchmark_filter=^coverage/"
)
if [ "${LEGACY:-0}" = 1 ]; then
  parts+=("legacy|120|--benchmark_filter=^coverage_peers/[a-z]+_[0-9]+d_[0-9]+t_[0-9]+pm/")
fi

# Longest first, each to the core with the least work so far.
declare -a load queue
for i in "${!cores[@]}"; do load[$i]=0; queue[$i]=""; done
while IFS='|' read -r name seconds arguments; do
  best=0
  for i in "${!cores[@]}"; do
    if [ "${load[$i]}" -lt "${load[$best]}" ]; then best=$i; fi
  done
  load[$best]=$((load[best] + seconds))
  queue[$best]+="$name|$arguments"$'\n'
done < <(printf '%s\n' "${parts[@]}" | sort -t'|' -k2,2nr)

start=$(date +%s)
for i in "${!cores[@]}"; do
  (
    while IFS='|' read -r name arguments; do
      [ -n "$name" ] || continue
      began=$(date +%s)
      # shellcheck disable=SC2086
      taskset -c "${cores[$i]}" "$BINARY" $arguments --benchmark_out="$out/$name.json" \
        --benchmark_out_format=json >"$out/$name.log" 2>&1
      echo "$name: $(($(date +%s) - began)) s on core ${cores[$i]}" | tee -a "$out/times.txt"
    done <<<"${queue[$i]}"
  ) &
done
wait
echo "all parts: $(($(date +%s) - start)) s on ${#cores[@]} core(s)" | tee -a "$out/times.txt"

baseline=bench/baselines/coverage_peers_before.json
earlier=()
[ -f "$baseline" ] && earlier=(--earlier "$baseline")
python3 bench/coverage_peers_table.py "$out"/grid_*.json "$out/growth.json" "$out/batch_size.json" \
  $([ -f "$out/legacy.json" ] && echo "$out/legacy.json") "${earlier[@]}" >"$out/tables.md"
if [ -f "$baseline" ]; then
  python3 bench/coverage_rows_compare.py "$out/rows.json" --old "$baseline" >"$out/rows_compare.md"
else
  python3 bench/coverage_rows_compare.py "$out/rows.json" >"$out/rows_compare.md"
fi
grep -h "ERROR" "$out"/*.log || true
echo "tables: $out/tables.md, $out/rows_compare.md"
