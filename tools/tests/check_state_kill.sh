#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Each row is counted exactly once, however runs are stopped. A state has taken in the first
# part of a file; a `coverage --state` run over the whole (grown) file is killed with SIGKILL at
# moments spread over its whole length (while reading, while saving, after the rename, after it
# ended), and the same run is started again. Whichever state the kill left, the rerun must leave
# exactly the state of one uninterrupted run over the whole file from nothing, print its
# summary, and leave no temporary file behind. A second series does the same with --embed and
# --missing skip, over a file whose first part ends in skipped rows: the rerun must go on with
# the embedding window and the gap the kept state left, as one run over the whole file does.
# usage: check_state_kill.sh TOOL WORK_DIR [TRIALS]
set -eu
tool=$1
work=$2
trials=${3:-40}
rm -rf "$work"
mkdir -p "$work"
cd "$work"
awk 'BEGIN { srand(11); print "x,y"; for (i = 0; i < 150000; i++) printf "%.6f,%.6f\n", rand(), rand() }' > full.csv
# Rows with a missing x now and then, and the last two rows of a first part (lines 20000 and
# 20001) missing too, so that part ends in a gap. Smaller than full.csv: these series check the
# window and the gap kept at the resume point, which a shorter run shows as well, and keep the
# test short under the sanitizers.
awk 'BEGIN { srand(12); print "x,y"; for (i = 0; i < 60000; i++) {
  if (i % 997 == 3 || i == 19998 || i == 19999) printf "nan,%.6f\n", rand(); else printf "%.6f,%.6f\n", rand(), rand() } }' > gaps.csv

# series NAME TRIALS LINES FILE OPTION...: TRIALS SIGKILLs of `coverage OPTION... --state` over
# FILE after its first LINES lines were taken, each followed by a rerun.
series() {
  name=$1
  count=$2
  cut=$3
  file=$4
  shift 4
  # 2>/dev/null: the notes on skipped rows.
  run() { "$tool" coverage "$@" --quiet --summary --state "$state" "$file" 2>/dev/null; }
  rm -f reference before state
  state=reference
  run "$@" > reference.out
  cp reference after
  head -n "$cut" "$file" > part.csv
  "$tool" coverage "$@" --quiet --summary --state before part.csv > /dev/null 2>&1
  cp before state
  state=state
  start=$(date +%s%N)
  run "$@" > /dev/null
  end=$(date +%s%N)
  cmp -s state after || { echo "$name: part then whole left another state than the whole at once"; exit 1; }
  span=$(( (end - start) / 1000000 ))  # milliseconds

  old=0
  new=0
  trial=0
  while [ $trial -lt "$count" ]; do
    trial=$((trial + 1))
    cp before state
    delay=$(awk -v t=$trial -v span=$span 'BEGIN { srand(t * 7919); printf "%.3f", rand() * span * 1.15 / 1000 }')
    # The tool itself in the background (not a shell function, whose subshell the kill would hit).
    "$tool" coverage "$@" --quiet --summary --state state "$file" > killed.out 2>/dev/null &
    pid=$!
    sleep "$delay"
    kill -9 $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    if cmp -s state before; then
      old=$((old + 1))
    elif cmp -s state after; then
      new=$((new + 1))
    else
      echo "$name, trial $trial (killed after ${delay}s): the state file is neither the old nor the new state"
      exit 1
    fi
    run "$@" > again.out
    cmp -s again.out reference.out || { echo "$name, trial $trial: the rerun printed another summary"; exit 1; }
    cmp -s state after || { echo "$name, trial $trial: the rerun left another state (a row lost or counted twice)"; exit 1; }
    if ls state.tmp.* > /dev/null 2>&1; then echo "$name, trial $trial: a temporary file was left"; exit 1; fi
  done
  echo "$name: $count SIGKILLs over a ${span} ms run: $old left the old state, $new the new one; every rerun equals one uninterrupted run"
}

series "states from columns" "$trials" 50001 full.csv --epsilons 0.0005,0.005,0.05
# With --embed the rerun goes on with the window the kept state left (its last values reach
# back over the resume point), and after a gap right at the resume point with none.
embedded="--epsilons 0.002,0.02,0.2 --columns x --embed 3 --lag 2 --missing skip"
series "--embed, a window over the resume point" $(( (trials + 3) / 4 )) 15001 gaps.csv $embedded
series "--embed, a gap at the resume point" $(( (trials + 3) / 4 )) 20001 gaps.csv $embedded
