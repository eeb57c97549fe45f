#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# A state file is always a whole old state or a whole new one. A long `coverage --state` run is
# killed with SIGKILL at moments spread over its whole length (some after it ended); each time
# the file must be byte for byte the state before the run or the state after an uninterrupted
# run, and when it is the old one, running again must print exactly what the uninterrupted run
# printed and leave exactly its state.
# usage: check_state_kill.sh TOOL WORK_DIR
set -eu
tool=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
awk 'BEGIN { srand(11); print "x,y"; for (i = 0; i < 60000; i++) printf "%.6f,%.6f\n", rand(), rand() }' > part1.csv
awk 'BEGIN { srand(12); print "x,y"; for (i = 0; i < 120000; i++) printf "%.6f,%.6f\n", rand(), rand() }' > part2.csv
run() { "$tool" coverage --epsilons 0.0005,0.005,0.05 --quiet --state state "$1"; }

run part1.csv > /dev/null
cp state before
start=$(date +%s%N)
run part2.csv > reference.out
end=$(date +%s%N)
cp state after
if cmp -s before after; then echo "the run did not change the state"; exit 1; fi
span=$(( (end - start) / 1000000 ))  # milliseconds

old=0
new=0
trial=0
while [ $trial -lt 10 ]; do
  trial=$((trial + 1))
  cp before state
  delay=$(awk -v t=$trial -v span=$span 'BEGIN { srand(t * 7919); printf "%.3f", rand() * span * 1.15 / 1000 }')
  # The tool itself in the background (not a shell function, whose subshell the kill would hit).
  "$tool" coverage --epsilons 0.0005,0.005,0.05 --quiet --state state part2.csv > killed.out &
  pid=$!
  sleep "$delay"
  kill -9 $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  rm -f state.tmp.*
  if cmp -s state before; then
    old=$((old + 1))
    run part2.csv > again.out
    cmp -s again.out reference.out || { echo "trial $trial: the rerun printed something else"; exit 1; }
    cmp -s state after || { echo "trial $trial: the rerun left another state"; exit 1; }
  elif cmp -s state after; then
    new=$((new + 1))
  else
    echo "trial $trial (killed after ${delay}s): the state file is neither the old nor the new state"
    exit 1
  fi
done
echo "10 SIGKILLs over a ${span} ms run: $old left the old state (rerun identical), $new the new one"
