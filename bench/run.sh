#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the bench preset, runs the whole benchmark suite (a few minutes on two cores) and prints
# the markdown table of ratios. The cheap benchmarks (distances, event log, consensus, promotion,
# snapshots)
# run with their repetitions randomly interleaved, so that a subject and its reference meet the same
# background load; the coverage benchmarks run in registration order (the library before the scan
# it is checked against). The JSON results are kept in build/bench/.
#
# Extra arguments replace that plan with one run of the binary with those arguments, e.g.
#   bench/run.sh --benchmark_filter=coverage
# STAVELIN_BENCH_REPRESENTATIVES=10000 bench/run.sh fills every coverage workload to 10000.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset bench >/dev/null
cmake --build --preset bench

binary=build/bench/bench/stavelin_bench
if [ $# -gt 0 ]; then
  "$binary" --benchmark_min_time=0.2 --benchmark_out=build/bench/bench-results.json \
    --benchmark_out_format=json "$@"
  results=(build/bench/bench-results.json)
else
  "$binary" --benchmark_filter='^(distances|event_log|consensus|promotion|snapshot)/' \
    --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 \
    --benchmark_out=build/bench/bench-results-calls.json --benchmark_out_format=json
  "$binary" --benchmark_filter='^coverage/' \
    --benchmark_out=build/bench/bench-results-coverage.json --benchmark_out_format=json
  results=(build/bench/bench-results-calls.json build/bench/bench-results-coverage.json)
fi
echo
python3 bench/ratio_table.py "${results[@]}"
