#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# --state guards: inputs taken exactly once (reruns, grown files, replayed standard input, other
# inputs refused or taken as new streams, a last line without a line end left for later), one
# run at a time, the state kept when an output fails, symbolic links followed, FIFOs and
# directories refused, stale temporary files removed only when their process is gone.
# usage: check_state_guard.sh TOOL WORK_DIR
set -u
tool=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
eps=0.5
cov() { "$tool" coverage --epsilons $eps --quiet --summary "$@"; }
# The observation count a summary reports.
observed() { cov "$@" 2>/dev/null | awk -F, 'NR == 2 { print $4 }'; }

printf 'x,y\n1,1\n2,2\n3,3\n' > a.csv
printf 'x,y\n7,7\n8,8\n' > b.csv

# --- exactly once ------------------------------------------------------------------------------
[ "$(observed --state s1 a.csv)" = 3 ] || fail "first run"
[ "$(observed --state s1 a.csv)" = 3 ] || fail "a rerun over the same file added rows"
printf '4,4\n5,5\n' >> a.csv
[ "$(observed --state s1 a.csv)" = 5 ] || fail "the grown file was not taken from where the last run stopped"
[ "$(observed --state s1 - < a.csv)" = 5 ] || fail "the same bytes replayed on standard input were taken again"
cat a.csv | cov --state s1 - > /dev/null 2>&1 || fail "a pipe replaying the same bytes was refused"
[ "$(observed --state s1 a.csv)" = 5 ] || fail "a pipe replaying the same bytes added rows"
cov --state s1 b.csv > /dev/null 2> err.txt && fail "another input was taken without --new-stream"
grep -q "s1: b.csv does not continue the input this state has taken in" err.txt ||
  fail "the refusal does not name the state and the reason: $(cat err.txt)"
[ "$(observed --state s1 --new-stream b.csv)" = 7 ] || fail "--new-stream did not add the other input"
[ "$(observed --state s1 --new-stream b.csv)" = 7 ] || fail "--new-stream took a known input twice"
[ "$(observed --state s1 a.csv)" = 7 ] || fail "an earlier input was taken again"
printf 'x,y\n9,9\n' > c.csv
cov --state s1 c.csv > /dev/null 2> err.txt && fail "a third input was taken without --new-stream"
grep -q "does not continue any of the 2 inputs" err.txt || fail "refusal among two inputs: $(cat err.txt)"
# A last line without a line end may still be being written: it waits for the next run.
printf 'x,y\n1,1\n2,2' > p.csv
[ "$(observed --state s2 p.csv)" = 1 ] || fail "a last line without a line end was taken"
cov --state s2 p.csv 2>&1 >/dev/null | grep -q "the last line has no line end yet" || fail "no note on the held line"
printf '2\n3,3\n' >> p.csv
[ "$(observed --state s2 p.csv)" = 3 ] || fail "the completed last line was not taken whole"
# Events: a rerun appends nothing, a grown file only its new rows, with their own lines.
printf 'payload,tier_0\n1,1\n2,0\n' > e.csv
"$tool" events --quiet --state s3 e.csv > /dev/null || fail "events first run"
printf '3,2\n' >> e.csv
"$tool" events --quiet --state s3 e.csv > e.out || fail "events rerun"
[ "$(cat e.out)" = "$(printf 'tier,event,line,payload,tick\n0,0,2,1,1\n0,2,4,3,2')" ] ||
  fail "events after a grown file: $(cat e.out)"

# --embed and --missing skip over a file grown from each of these lengths (in lines; cut inside
# a window, right after a skipped row, inside a run of blank lines, at the end): the per-state
# rows of both runs and the final state equal one run over the whole file.
awk 'BEGIN { srand(5); print "x,y"; for (i = 0; i < 400; i++) {
  if (i == 198 || i == 199) print ""; else if (i % 37 == 5 || i % 53 == 0) printf "nan,%d\n", i;
  else printf "%.3f,%d\n", rand(), i } }' > g.csv
embedded() { "$tool" coverage --epsilons 0.05,0.2 --columns x --embed 3 --lag 2 --missing skip --quiet --state "$@" 2>/dev/null; }
embedded g_whole g.csv > g_whole.out
for cut in 2 3 5 6 7 8 9 50 54 55 56 199 200 201 202 203 300 401; do
  rm -f g_state
  head -n $cut g.csv > g.part
  embedded g_state g.part > g_two.out
  embedded g_state g.csv | tail -n +2 >> g_two.out
  cmp -s g_state g_whole || fail "--embed over a file grown from $cut lines: another state than one run"
  cmp -s g_two.out g_whole.out || fail "--embed over a file grown from $cut lines: other states than one run"
done
"$tool" coverage --epsilons 0.05,0.2 --columns x --embed 3 --lag 1 --missing skip --quiet --state g_whole g.csv \
  > /dev/null 2> err.txt && fail "a state kept with --lag 2 was continued with --lag 1"
grep -q "g_whole: the state was kept with --embed 3 --lag 2, this run has --embed 3 --lag 1" err.txt ||
  fail "lag mismatch message: $(cat err.txt)"

# --- one writer -----------------------------------------------------------------------------
eps=0.001
awk 'BEGIN { srand(3); print "x,y"; for (i = 0; i < 400000; i++) printf "%.6f,%.6f\n", rand(), rand() }' > long1.csv
awk 'BEGIN { srand(4); print "x,y"; for (i = 0; i < 1000; i++) printf "%.6f,%.6f\n", rand(), rand() }' > long2.csv
# The first run reads its input from a pipe this script holds open, so it cannot finish before
# the second starts; the second starts only once the first holds its lock (seen in /proc/locks,
# which looking at does not take the lock itself).
start_holding() {  # start_holding STATE FIFO: a run on STATE that keeps it locked until FIFO closes
  rm -f "$2"; mkfifo "$2"
  "$tool" coverage --epsilons 0.001 --quiet --summary --state "$1" - < "$2" > /dev/null &
  first=$!
  exec 3> "$2"
  cat long1.csv >&3
  for _ in $(seq 1 500); do
    if [ -e "$1" ] && grep -q ":$(stat -c %i "$1") " /proc/locks; then return 0; fi
    sleep 0.02
  done
  fail "the first run never locked $1"
}
release() { exec 3>&-; }
start_holding s4 feed4
cov --state s4 --new-stream long2.csv > /dev/null 2> err.txt && fail "a second run on a busy state was not refused"
grep -q "s4: the state file is in use by another stavelin run" err.txt || fail "lock message: $(cat err.txt)"
release
wait $first || fail "the first of two runs failed"
[ "$(observed --state s4 --new-stream long2.csv)" = 401000 ] || fail "rows were lost between two runs"
# A new stream longer than the read buffer, against a known one that is too.
awk 'BEGIN { srand(6); print "x,y"; for (i = 0; i < 450000; i++) printf "%.6f,%.6f\n", rand(), rand() }' > long3.csv
[ "$(observed --state s4 --new-stream long3.csv)" = 851000 ] || fail "a long new stream was not taken whole"
[ "$(observed --state s4 --new-stream long3.csv)" = 851000 ] || fail "a long known stream was taken twice under --new-stream"
start_holding s5 feed5
"$tool" coverage --epsilons $eps --quiet --summary --state s5 --new-stream --wait long2.csv > /dev/null 3>&- &
second=$!
sleep 0.2
release
wait $first || fail "the first of two waiting runs failed"
wait $second || fail "--wait did not wait"
[ "$(observed --state s5 --new-stream long2.csv)" = 401000 ] || fail "rows were lost between two runs with --wait"

# --- commit last -----------------------------------------------------------------------------
eps=0.5
cov --state s6 b.csv > /dev/null
cp s6 s6.before
printf '9,9\n' >> b.csv
cov --state s6 --plot /dev/full b.csv > /dev/null 2>&1 && fail "a failed plot exited 0"
cmp -s s6 s6.before || fail "a failed plot committed the state"
"$tool" coverage --epsilons 0.5 --quiet --state s6 --summary-out /dev/full b.csv > /dev/null 2>&1 &&
  fail "a failed summary exited 0"
cmp -s s6 s6.before || fail "a failed summary committed the state"
cov --state s6 b.csv > /dev/full 2>/dev/null && fail "a failed standard output exited 0"
cmp -s s6 s6.before || fail "a failed standard output committed the state"
[ "$(observed --state s6 b.csv)" = 3 ] || fail "the rows of the failed runs were not taken once"

# --- paths -------------------------------------------------------------------------------------
mkdir -p real
ln -s real/target.state link.state
cov --state link.state a.csv > /dev/null || fail "state through a dangling symlink"
[ -L link.state ] || fail "the symlink was replaced by a file"
[ -s real/target.state ] || fail "the symlink's target was not written"
printf '6,6\n' >> a.csv
[ "$(observed --state link.state a.csv)" = 6 ] || fail "the state through the symlink did not continue"
[ -L link.state ] || fail "the symlink was replaced by a file on the second run"
mkfifo fifo.state
timeout 10 "$tool" coverage --epsilons 0.5 --state fifo.state a.csv > /dev/null 2> err.txt
[ $? = 1 ] || fail "a FIFO as state was not refused with exit 1"
grep -q "fifo.state: the state file is a FIFO" err.txt || fail "FIFO message: $(cat err.txt)"
mkdir dir.state
cov --state dir.state a.csv > /dev/null 2> err.txt && fail "a directory as state was taken"
grep -q "dir.state: the state file is a directory" err.txt || fail "directory message: $(cat err.txt)"
# Temporary files of the state's own pattern go only when their process is gone.
sh -c 'echo $$' > dead.pid
dead=$(cat dead.pid)
touch "s7.tmp.$dead" "s7.tmp.$$" s7.tmp.notapid other.tmp.1
cov --state s7 a.csv > /dev/null || fail "run with stale temporary files"
[ -e "s7.tmp.$dead" ] && fail "a temporary file of a dead process was kept"
[ -e "s7.tmp.$$" ] || fail "a temporary file of a live process was removed"
[ -e s7.tmp.notapid ] && [ -e other.tmp.1 ] || fail "a file of another pattern was removed"

if [ $failures -gt 0 ]; then
  echo "$failures state guard checks failed"
  exit 1
fi
echo "every state guard holds"
