#!/usr/bin/env bash
# Builds the bench preset, runs the whole benchmark suite (a few minutes on two cores) and prints
# the markdown table of ratios. Extra arguments go to the benchmark binary, e.g.
#   bench/run.sh --benchmark_filter=coverage
# The JSON results are kept in build/bench/bench-results.json.
# STAVELIN_BENCH_REPRESENTATIVES=10000 bench/run.sh gives a quicker, smaller coverage run.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset bench >/dev/null
cmake --build --preset bench

results=build/bench/bench-results.json
build/bench/bench/stavelin_bench --benchmark_min_time=0.2 \
  --benchmark_out="$results" --benchmark_out_format=json "$@"
echo
python3 bench/ratio_table.py "$results"
