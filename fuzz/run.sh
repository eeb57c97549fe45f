#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the fuzz preset and runs every fuzz target for a bounded time, starting from the seed
# corpus in fuzz/corpus/<target>/ (which it never writes to). Fails when any target finds a broken
# promise, a crash, a leak or undefined behaviour; the reproducer is left in build/fuzz/findings/.
#
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_TARGETS   space-separated subset of targets (default: every target that was built)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build=build/fuzz
work="$build/work"
findings="$build/findings"
rm -rf "$work"
mkdir -p "$work" "$findings"

targets=()
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  for binary in "$build"/fuzz/fuzz_*; do
    [ -x "$binary" ] && targets+=("$(basename "$binary" | sed 's/^fuzz_//')")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets were built" >&2
  exit 1
fi

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

failed=()
for target in "${targets[@]}"; do
  binary="$build/fuzz/fuzz_$target"
  log="$work/$target.log"
  mkdir -p "$work/$target"
  echo "== fuzz_$target for ${seconds}s"
  # New inputs go to the scratch directory; the seed corpus is only read.
  if "$binary" -max_total_time="$seconds" -print_final_stats=1 -timeout=25 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/${target}-" "$work/$target" "fuzz/corpus/$target" \
      >"$log" 2>&1; then
    runs=$(grep -m1 '^stat::number_of_executed_units' "$log" | awk '{print $2}')
    echo "   ok: ${runs:-?} executions"
  else
    echo "   FINDING in fuzz_$target (log: $log):"
    grep -E 'broken promise|ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -20
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing passed"
