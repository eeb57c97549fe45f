#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Each row is counted exactly once, however runs are stopped. A state has taken in the first
# part of a file; a `coverage --state` run over the whole (grown) file is killed with SIGKILL at
# moments spread over its whole length (while reading, while saving, after the rename, after it
# ended), and the same run is started again. Whichever state the kill left, the rerun must leave
# exactly the state of one uninterrupted run over the whole file from nothing, print its
# summary, and leave no temporary file behind.
# usage: check_state_kill.sh TOOL WORK_DIR [TRIALS]
set -eu
tool=$1
work=$2
trials=${3:-40}
rm -rf "$work"
mkdir -p "$work"
cd "$work"
awk 'BEGIN { srand(11); print "x,y"; for (i = 0; i < 150000; i++) printf "%.6f,%.6f\n", rand(), rand() }' > full.csv
head -n 50001 full.csv > part.csv
run() { "$tool" coverage --epsilons 0.0005,0.005,0.05 --quiet --summary --state "$1" full.csv; }

run reference > reference.out
cp reference after
"$tool" coverage --epsilons 0.0005,0.005,0.05 --quiet --summary --state before part.csv > /dev/null
cp before state
start=$(date +%s%N)
run state > /dev/null
end=$(date +%s%N)
cmp -s state after || { echo "part then whole left another state than the whole at once"; exit 1; }
span=$(( (end - start) / 1000000 ))  # milliseconds

old=0
new=0
trial=0
while [ $trial -lt "$trials" ]; do
  trial=$((trial + 1))
  cp before state
  delay=$(awk -v t=$trial -v span=$span 'BEGIN { srand(t * 7919); printf "%.3f", rand() * span * 1.15 / 1000 }')
  # The tool itself in the background (not a shell function, whose subshell the kill would hit).
  "$tool" coverage --epsilons 0.0005,0.005,0.05 --quiet --summary --state state full.csv > killed.out &
  pid=$!
  sleep "$delay"
  kill -9 $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  if cmp -s state before; then
    old=$((old + 1))
  elif cmp -s state after; then
    new=$((new + 1))
  else
    echo "trial $trial (killed after ${delay}s): the state file is neither the old nor the new state"
    exit 1
  fi
  run state > again.out
  cmp -s again.out reference.out || { echo "trial $trial: the rerun printed another summary"; exit 1; }
  cmp -s state after || { echo "trial $trial: the rerun left another state (a row lost or counted twice)"; exit 1; }
  if ls state.tmp.* > /dev/null 2>&1; then echo "trial $trial: a temporary file was left"; exit 1; fi
done
echo "$trials SIGKILLs over a ${span} ms run: $old left the old state, $new the new one; every rerun equals one uninterrupted run"
