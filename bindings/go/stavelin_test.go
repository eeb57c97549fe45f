// SPDX-License-Identifier: Apache-2.0

package stavelin

import (
	"errors"
	"fmt"
	"math"
	"os"
	"path/filepath"
	"reflect"
	"runtime"
	"strings"
	"sync"
	"testing"
	"time"
	"unsafe"
)

func repository(t *testing.T) string {
	root, err := filepath.Abs("../..")
	if err != nil {
		t.Fatal(err)
	}
	return root
}

func golden(t *testing.T, name string) []byte {
	data, err := os.ReadFile(filepath.Join(repository(t), "tests", "golden", name))
	if err != nil {
		t.Fatal(err)
	}
	return data
}

// must returns the value of a call that has to succeed; a failure panics, which fails the test
// with the error and its stack.
func must[T any](value T, err error) T {
	if err != nil {
		panic(fmt.Sprintf("unexpected error: %v", err))
	}
	return value
}

func values(vs []float64) string {
	var b strings.Builder
	for _, v := range vs {
		fmt.Fprintf(&b, " %g", v)
	}
	return b.String()
}

// TestCExampleOutput prints, through the package, what examples/c/example.c prints.
func TestCExampleOutput(t *testing.T) {
	var out strings.Builder
	ladder := must(NewGeometricLadder(3, 1, 10, 10, 1, 1))
	defer ladder.Close()
	fmt.Fprintf(&out, "ladder of 3 tiers:\n")
	for i, tier := range ladder.Tiers() {
		fmt.Fprintf(&out, "  tier %d: epsilon %g, delta %g\n", i, tier.Epsilon, tier.Delta)
	}
	distances := []float64{0.5, 50, 250, 1000.5}
	for _, d := range distances {
		fmt.Fprintf(&out, "distance %g ->%s\n", d, values(must(ladder.Distance(d))))
	}
	_, err := ladder.Distance(-1)
	if !errors.Is(err, ErrInvalidArgument) {
		t.Fatalf("want an invalid argument, got %v", err)
	}
	fmt.Fprintf(&out, "distance -1 failed: %v\n", err)
	fmt.Fprintf(&out, "states (0, 0) and (30, 40) ->%s\n",
		values(must(ladder.Pair(Euclidean, []float64{0, 0}, []float64{30, 40}))))

	meter := must(NewCoverageMeter([]float64{1, 3}, 1, Absolute))
	defer meter.Close()
	yes := map[bool]string{true: "yes", false: "no"}
	for _, state := range []float64{0, 2, 1, 2.5} {
		admitted := must(meter.Observe([]float64{state}))
		fmt.Fprintf(&out, "state %g new at radius 1: %s, at radius 3: %s\n", state, yes[admitted[0]], yes[admitted[1]])
	}
	counts := must(meter.Counts())
	fmt.Fprintf(&out, "representatives: %d at radius 1, %d at radius 3, %d states kept\n",
		counts[0], counts[1], must(meter.UniqueRepresentatives()))

	log := must(NewEventLog(3))
	defer log.Close()
	for i, d := range distances {
		must(log.Append(uint64(100+i), must(ladder.Distance(d))))
	}
	fmt.Fprintf(&out, "events at tier 1:")
	index, found, err := log.FirstEvent(1)
	for ; err == nil && found; index, found, err = log.NextEvent(index, 1) {
		payload, ticks, err := log.Record(index)
		if err != nil {
			t.Fatal(err)
		}
		fmt.Fprintf(&out, " #%d (payload %d, tick %g)", index, payload, ticks[1])
	}
	if err != nil {
		t.Fatal(err)
	}
	fmt.Fprintf(&out, "\n")

	expected, err := os.ReadFile(filepath.Join(repository(t), "examples", "c", "expected_output.txt"))
	if err != nil {
		t.Fatal(err)
	}
	if out.String() != string(expected) {
		t.Fatalf("got\n%s\nwant\n%s", out.String(), expected)
	}
}

// TestReadmeTickTable is the README's first table, by single calls and by one batch call.
func TestReadmeTickTable(t *testing.T) {
	tiers := []Tier{
		must(NewTier(1, 10, 1, 1)), must(NewTier(10, 100, 1, 1)), must(NewTier(100, 1000, 1, 1)),
	}
	ladder := must(NewLadder(tiers))
	defer ladder.Close()
	distances := []float64{0.5, 1, 5, 50, 250, 1000, 1000.5}
	want := [][]float64{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {5, 10, 0}, {25, 30, 100}, {100, 100, 100}, {101, 110, 200}}
	batch := must(ladder.Distances(distances))
	column := make([]float64, len(distances))
	for i, d := range distances {
		if got := must(ladder.Distance(d)); !reflect.DeepEqual(got, want[i]) {
			t.Errorf("distance %g: %v, want %v", d, got, want[i])
		}
		if got := must(LadderDistance(tiers, d)); !reflect.DeepEqual(got, want[i]) {
			t.Errorf("LadderDistance %g: %v", d, got)
		}
		if got := batch[3*i : 3*i+3]; !reflect.DeepEqual(got, want[i]) {
			t.Errorf("batch row %d: %v", i, got)
		}
		if got := must(tiers[1].TickDistance(d)); got != want[i][1] {
			t.Errorf("tier 1 at %g: %g", d, got)
		}
		column[i] = want[i][1]
	}
	if got := must(tiers[1].TickDistances(distances)); !reflect.DeepEqual(got, column) {
		t.Errorf("TickDistances: %v", got)
	}
	into := make([]float64, len(distances)+1)
	into[len(distances)] = -7
	if err := tiers[1].TickDistancesInto(distances, into); err != nil || into[len(distances)] != -7 {
		t.Errorf("TickDistancesInto wrote past the result or failed: %v %v", into, err)
	}
	if got := TickDistanceRaw(250, 10, 100, 1, 1); got != 30 {
		t.Errorf("raw: %g", got)
	}
}

func TestPairsStepsAndOtherCalls(t *testing.T) {
	ladder := must(NewGeometricLadder(3, 1, 10, 10, 1, 1))
	defer ladder.Close()
	if got := must(ladder.Pairs(Euclidean, []float64{0, 0, 1, 1}, []float64{30, 40, 1, 1.5}, 2)); !reflect.DeepEqual(got, []float64{5, 10, 0, 0, 0, 0}) {
		t.Errorf("Pairs: %v", got)
	}
	if got := must(ladder.Steps(Absolute, []float64{0, 50, 300}, 1)); !reflect.DeepEqual(got, []float64{5, 10, 0, 25, 30, 100}) {
		t.Errorf("Steps: %v", got)
	}
	if got := must(ladder.Steps(Absolute, []float64{1}, 1)); len(got) != 0 {
		t.Errorf("Steps of one state: %v", got)
	}
	tier := ladder.Tiers()[0]
	if got := must(tier.TickPair(Euclidean, []float64{0, 0}, []float64{3, 4})); got != 1 {
		t.Errorf("TickPair: %g", got)
	}
	if got := must(EuclideanDistance([]float64{0, 0}, []float64{3, 4})); got != 5 {
		t.Errorf("Euclidean: %g", got)
	}
	if got := must(AbsoluteDistance([]float64{2}, []float64{-1})); got != 3 {
		t.Errorf("Absolute: %g", got)
	}
	if got := must(CarryRules([]float64{0.5, 2.5, 10})); !reflect.DeepEqual(got, []uint64{1, 3, 10}) {
		t.Errorf("CarryRules: %v", got)
	}
	if got := must(NormalizeTicks([]float64{1, -4, 2}, MaxAbs)); !reflect.DeepEqual(got, []float64{0.25, -1, 0.5}) {
		t.Errorf("NormalizeTicks: %v", got)
	}
	if got := must(tier.SmoothTickDistance(255, 50)); math.Abs(got-26) > 1e-6 {
		t.Errorf("SmoothTickDistance: %g", got)
	}
	ticks, report, err := AdaptiveLadderDistance(ladder.Tiers(), 50)
	if err != nil || !reflect.DeepEqual(ticks, []float64{5, 10, 0}) || !report.HasStopTier || report.StopTier != 2 {
		t.Errorf("Adaptive: %v %+v %v", ticks, report, err)
	}
	if got := must(WeightedConsensus([]float64{1, 2, 3, 4}, []float64{1, 3})); !reflect.DeepEqual(got, []float64{2.5, 3.5}) {
		t.Errorf("WeightedConsensus: %v", got)
	}
	weights := []float64{0.5, 0.5}
	if err := SimpleWeightUpdate(weights, []float64{0, 0}, 1, 0); err != nil || !reflect.DeepEqual(weights, []float64{0.5, 0.5}) {
		t.Errorf("SimpleWeightUpdate: %v %v", weights, err)
	}
	if got := must(ProgressEfficiency(3, 1, 4)); got != 0.5 {
		t.Errorf("ProgressEfficiency: %g", got)
	}
	if got := ClassifyRegime(0, 1); got != 2 {
		t.Errorf("ClassifyRegime: %d", got)
	}
	if v := Version(); v != headerVersion() {
		t.Errorf("Version: %q", v)
	}
	if unsafe.Sizeof(Tier{}) != 32 {
		t.Errorf("Tier is not SVTier's size")
	}
}

func TestCounterAndLog(t *testing.T) {
	counter := must(NewPromotionCounter([]uint64{2, 10}))
	defer counter.Close()
	must(counter.Step(nil))
	if got := must(counter.Step(nil)); !reflect.DeepEqual(got, []bool{true, false}) {
		t.Errorf("Step: %v", got)
	}
	if got := must(counter.Counters()); !reflect.DeepEqual(got, []uint64{0, 3}) {
		t.Errorf("Counters: %v", got)
	}
	if got := must(counter.StepMany(nil, 2)); !reflect.DeepEqual(got, []bool{false, false, true, false}) {
		t.Errorf("StepMany: %v", got)
	}
	if got := must(counter.StepMany([]bool{true, true}, 1)); !reflect.DeepEqual(got, []bool{false, false}) {
		t.Errorf("StepMany with events: %v", got)
	}
	if err := counter.Reset(); err != nil {
		t.Fatal(err)
	}
	if got := must(counter.Quotas()); !reflect.DeepEqual(got, []uint64{2, 10}) {
		t.Errorf("Quotas: %v", got)
	}

	log := must(NewEventLog(3))
	defer log.Close()
	if first := must(log.AppendMany([]uint64{100, 101}, []float64{0, 0, 0, 5, 10, 0})); first != 0 {
		t.Errorf("AppendMany: %d", first)
	}
	must(log.Append(102, []float64{25, 30, 100}))
	summary := must(log.Summary(1))
	if !reflect.DeepEqual(summary, Summary{Indices: []int{1, 2}, Payloads: []uint64{101, 102}, Ticks: []float64{10, 30}}) {
		t.Errorf("Summary: %+v", summary)
	}
	payloads, ticks, err := log.Records(1, 2)
	if err != nil || !reflect.DeepEqual(payloads, []uint64{101, 102}) || !reflect.DeepEqual(ticks, []float64{5, 10, 0, 25, 30, 100}) {
		t.Errorf("Records: %v %v %v", payloads, ticks, err)
	}
}

// TestErrors checks one call of each kind of failure, with the library's status and text.
func TestErrors(t *testing.T) {
	ladder := must(NewGeometricLadder(3, 1, 10, 10, 1, 1))
	defer ladder.Close()
	_, tierErr := NewTier(2, 2, 0, 1)
	_, ladderErr := NewLadder(nil)
	_, batchErr := ladder.Distances([]float64{1, 2, math.Inf(1)})
	shortErr := ladder.DistancesInto([]float64{1, 2}, make([]float64, 5))
	_, quotaErr := NewPromotionCounter([]uint64{1, 0})
	_, meterErr := NewCoverageMeter([]float64{1}, 2, Absolute)
	_, restoreErr := RestoreCoverageMeter([]byte{1, 2, 3, 4})
	emptyLog := must(NewEventLog(3))
	defer emptyLog.Close()
	_, _, recordsErr := emptyLog.Records(0, 1)
	_, logErr := NewEventLog(0)
	cases := []struct {
		err    error
		status int
		text   string
	}{
		{tierErr, StatusInvalidArgument, "invalid tier at index 0: epsilon must be < delta"},
		{ladderErr, StatusInvalidArgument, "ladder must contain at least one tier"},
		{batchErr, StatusInvalidArgument, "invalid argument: distance at index 2 must be finite and >= 0"},
		{shortErr, StatusBufferTooSmall, "output buffer too small: need 6, got 5"},
		{quotaErr, StatusInvalidArgument, "invalid argument: promotion quotas must be > 0"},
		{meterErr, StatusInvalidArgument, "absolute metric requires dimension 1"},
		{restoreErr, StatusInvalidArgument, "invalid argument: invalid snapshot: truncated"},
		{recordsErr, StatusInvalidArgument, "invalid argument: event log index at index 0 is out of bounds"},
		{logErr, StatusInvalidArgument, "ladder must contain at least one tier"},
	}
	for i, c := range cases {
		var e *Error
		if !errors.As(c.err, &e) {
			t.Errorf("case %d: %v is not an *Error", i, c.err)
			continue
		}
		if e.Status != c.status || e.Message != c.text || c.err.Error() != c.text {
			t.Errorf("case %d: got (%d, %q), want (%d, %q)", i, e.Status, e.Message, c.status, c.text)
		}
	}
	if !errors.Is(shortErr, ErrBufferTooSmall) || errors.Is(shortErr, ErrInvalidArgument) {
		t.Errorf("errors.Is does not tell the kinds apart")
	}
	// A null pointer never reaches the library through the package; the helpers report it as
	// the library does, with its text.
	if err := nullPointerCall(); !errors.Is(err, ErrNullPointer) || err.Error() != "null pointer" {
		t.Errorf("null pointer: %v", err)
	}
	if StatusText(StatusPanic) != "panic" || StatusText(7) != "unknown status" {
		t.Errorf("StatusText")
	}
	// Calls after Close never reach the freed handle.
	closed := must(NewGeometricLadder(1, 1, 10, 10, 1, 1))
	closed.Close()
	closed.Close()
	if _, err := closed.Distance(1); err != ErrClosed {
		t.Errorf("after Close: %v", err)
	}
	meter := must(NewCoverageMeter([]float64{1}, 1, Absolute))
	meter.Close()
	if _, err := meter.Observe([]float64{0}); err != ErrClosed {
		t.Errorf("meter after Close: %v", err)
	}
}

// TestErrorsOnManyGoroutines fails calls on many goroutines at once: each error carries its own
// call's text, read in the same C call, wherever the goroutine runs.
func TestErrorsOnManyGoroutines(t *testing.T) {
	ladder := must(NewGeometricLadder(3, 1, 10, 10, 1, 1))
	defer ladder.Close()
	var wg sync.WaitGroup
	for g := 0; g < 16; g++ {
		wg.Add(1)
		go func(g int) {
			defer wg.Done()
			for i := 0; i < 200; i++ {
				bad := g*1000 + i
				distances := make([]float64, bad+1)
				distances[bad] = math.NaN()
				_, err := ladder.Distances(distances)
				want := fmt.Sprintf("invalid argument: distance at index %d must be finite and >= 0", bad)
				if err == nil || err.Error() != want {
					t.Errorf("goroutine %d: %v, want %q", g, err, want)
					return
				}
				runtime.Gosched()
			}
		}(g)
	}
	wg.Wait()
}

// TestMeterSnapshotFromC restores the meter snapshot the C library wrote (tests/golden) and
// continues it as the C test of that file does; the same history built here writes the same
// bytes.
func TestMeterSnapshotFromC(t *testing.T) {
	data := golden(t, "coverage_meter_euclidean_v1.snap")
	restored := must(RestoreCoverageMeter(data))
	defer restored.Close()
	if got := must(restored.Counts()); !reflect.DeepEqual(got, []int{3, 1}) {
		t.Errorf("Counts: %v", got)
	}
	if got := must(restored.UniqueRepresentatives()); got != 3 {
		t.Errorf("UniqueRepresentatives: %d", got)
	}
	if got := must(restored.State(1)); !reflect.DeepEqual(got, []float64{2, 0}) {
		t.Errorf("State(1) of the restored meter: %v", got)
	}
	if got := must(restored.Representatives(1)); !reflect.DeepEqual(got, []int{0}) {
		t.Errorf("Representatives(1): %v", got)
	}
	fresh := must(NewCoverageMeter([]float64{1, 3}, 2, Euclidean))
	defer fresh.Close()
	must(fresh.ObserveMany([]float64{0, 0, 2, 0, 1, 0, math.NaN(), 0}, 2))
	if got := must(fresh.Snapshot()); !reflect.DeepEqual(got, data) {
		t.Errorf("the same history writes other bytes")
	}
	next := []float64{1.5, 0.5, 5, 0}
	if got := must(restored.QueryMany(next, 2)); !reflect.DeepEqual(got, []bool{false, false, true, true}) {
		t.Errorf("QueryMany: %v", got)
	}
	if got := must(restored.ObserveMany(next, 2)); !reflect.DeepEqual(got, []bool{false, false, true, true}) {
		t.Errorf("ObserveMany: %v", got)
	}
	if got := must(restored.Counts()); !reflect.DeepEqual(got, []int{4, 2}) {
		t.Errorf("Counts after: %v", got)
	}
	must(fresh.Observe(next[:2]))
	must(fresh.Observe(next[2:]))
	if !reflect.DeepEqual(must(restored.Snapshot()), must(fresh.Snapshot())) {
		t.Errorf("restored and fresh meters differ")
	}
	// A restored meter of three components reports whole states.
	three := must(NewCoverageMeter([]float64{1}, 3, Euclidean))
	defer three.Close()
	must(three.Observe([]float64{1, 2, 3}))
	copy3 := must(RestoreCoverageMeter(must(three.Snapshot())))
	defer copy3.Close()
	if got := must(copy3.State(0)); !reflect.DeepEqual(got, []float64{1, 2, 3}) {
		t.Errorf("State of a restored 3-d meter: %v", got)
	}
	if _, err := copy3.State(5); err == nil || err.Error() != "invalid argument: coverage state index is out of bounds" {
		t.Errorf("State out of bounds: %v", err)
	}
	_, err := RestoreCoverageMeter(golden(t, "coverage_meter_callback_v1.snap"))
	if err == nil || err.Error() != "invalid argument: invalid snapshot: the meter measures with a callback; restore it with one" {
		t.Errorf("callback snapshot: %v", err)
	}
}

func TestCounterAndLogSnapshotsFromC(t *testing.T) {
	counter := must(RestorePromotionCounter(golden(t, "promotion_counter_v1.snap")))
	defer counter.Close()
	if got := must(counter.Counters()); !reflect.DeepEqual(got, []uint64{1, 1, 4}) {
		t.Errorf("Counters: %v", got)
	}
	if got := must(counter.Step(nil)); !reflect.DeepEqual(got, []bool{true, true, true}) {
		t.Errorf("Step: %v", got)
	}
	data := golden(t, "event_log_v1.snap")
	log := must(RestoreEventLog(data))
	defer log.Close()
	payloads, ticks, err := log.Records(0, 4)
	if err != nil || !reflect.DeepEqual(payloads, []uint64{0, 1, math.MaxUint64, 7}) || !math.IsNaN(ticks[9]) || math.Float64bits(ticks[10]) != math.Float64bits(math.Copysign(0, -1)) || !math.IsInf(ticks[11], 1) {
		t.Errorf("Records: %v %v %v", payloads, ticks, err)
	}
	fresh := must(NewEventLog(3))
	defer fresh.Close()
	// Ticks are kept bit for bit: the C history's NaN is the default quiet NaN, whose payload
	// differs from math.NaN()'s.
	quietNaN := math.Float64frombits(0x7ff8000000000000)
	must(fresh.AppendMany([]uint64{0, 1, math.MaxUint64, 7}, []float64{1, 0, 2, 0, 0, 3, 5, 0, 0, quietNaN, math.Copysign(0, -1), math.Inf(1)}))
	if !reflect.DeepEqual(must(fresh.Snapshot()), data) {
		t.Errorf("the same history writes other bytes")
	}
}

// TestHandlesSurviveGC drops objects without Close and collects them (their finalizers free the
// handles), while copies and objects still referenced keep working.
func TestHandlesSurviveGC(t *testing.T) {
	keep := must(NewGeometricLadder(3, 1, 10, 10, 1, 1))
	meter := must(NewCoverageMeter([]float64{1}, 1, Absolute))
	must(meter.Observe([]float64{0}))
	clone := must(meter.Clone())
	snapshot := must(meter.Snapshot())
	meter.Close()
	before := handlesFreed.Load()
	closed := 0
	for i := 0; i < 200; i++ {
		l := must(NewGeometricLadder(3, 1, 10, 10, 1, 1))
		must(l.Distances(make([]float64, 64)))
		c := must(NewPromotionCounter([]uint64{2, 3}))
		must(c.StepMany(nil, 4))
		e := must(NewEventLog(2))
		must(e.Append(1, []float64{1, 1}))
		if i%3 == 0 {
			e.Close() // closed here: its finalizer is removed, so it is freed once
			e.Close()
			closed++
		}
	}
	// Finalizers run on their own goroutine after a collection finds the objects unreachable:
	// wait until all 600 handles are freed, and no more.
	deadline := time.Now().Add(10 * time.Second)
	for handlesFreed.Load()-before < 600 && time.Now().Before(deadline) {
		runtime.GC()
		time.Sleep(time.Millisecond)
	}
	if freed := handlesFreed.Load() - before; freed != 600 {
		t.Errorf("%d handles freed, want 600 (%d closed explicitly)", freed, closed)
	}
	if got := must(keep.Distance(250)); !reflect.DeepEqual(got, []float64{25, 30, 100}) {
		t.Errorf("kept ladder: %v", got)
	}
	if got := must(clone.Observe([]float64{0.5})); !reflect.DeepEqual(got, []bool{false}) {
		t.Errorf("clone: %v", got)
	}
	restored := must(RestoreCoverageMeter(snapshot))
	if got := must(restored.Counts()); !reflect.DeepEqual(got, []int{1}) {
		t.Errorf("restored: %v", got)
	}
	runtime.KeepAlive(keep)
	runtime.KeepAlive(clone)
	runtime.KeepAlive(restored)
}

// Copying a struct value of a handle type would copy its mutex and share its handle; the types
// are used through pointers only, and a Tier is a plain value.
func TestTierIsAValue(t *testing.T) {
	a := must(NewTier(1, 10, 1, 1))
	b := a
	b.Epsilon = 2
	if a.Epsilon != 1 {
		t.Errorf("Tier copies share state")
	}
}

// TestSharedMeter observes from many goroutines into one meter: its mutex keeps the calls
// apart (run under -race by run-tests.sh), and every state, far from all others, is kept.
func TestSharedMeter(t *testing.T) {
	meter := must(NewCoverageMeter([]float64{1}, 1, Absolute))
	defer meter.Close()
	var wg sync.WaitGroup
	for g := 0; g < 8; g++ {
		wg.Add(1)
		go func(g int) {
			defer wg.Done()
			for i := 0; i < 100; i++ {
				state := float64(10 * (g*100 + i))
				if i%2 == 0 {
					must(meter.Observe([]float64{state}))
				} else {
					must(meter.ObserveMany([]float64{state}, 1))
				}
			}
		}(g)
	}
	wg.Wait()
	if got := must(meter.Counts()); !reflect.DeepEqual(got, []int{800}) {
		t.Errorf("Counts: %v", got)
	}
}

// TestCallbackMeterSnapshotFromC restores the C library's callback meter snapshot with a Go
// function and continues it as the C test of that file does, with the same calls.
func TestCallbackMeterSnapshotFromC(t *testing.T) {
	calls := 0
	absolute := func(a, b []float64) float64 {
		calls++
		return math.Abs(a[0] - b[0])
	}
	data := golden(t, "coverage_meter_callback_v1.snap")
	restored := must(RestoreCoverageMeterWithDistance(data, absolute))
	defer restored.Close()
	if got := must(restored.Counts()); !reflect.DeepEqual(got, []int{2}) {
		t.Errorf("Counts: %v", got)
	}
	// 3.5 is covered by the newest representative, 3, after one call; 10 measures both.
	if got := must(restored.Observe([]float64{3.5})); !reflect.DeepEqual(got, []bool{false}) || calls != 1 {
		t.Errorf("Observe 3.5: %v after %d calls", got, calls)
	}
	if got := must(restored.ObserveMany([]float64{10}, 1)); !reflect.DeepEqual(got, []bool{true}) || calls != 3 {
		t.Errorf("Observe 10: %v after %d calls", got, calls)
	}
	fresh := must(NewCoverageMeterWithDistance([]float64{1}, 1, absolute))
	must(fresh.ObserveMany([]float64{0, 0.5, 3}, 1))
	if !reflect.DeepEqual(must(fresh.Snapshot()), data) {
		t.Errorf("the same history writes other bytes")
	}
	clone := must(fresh.Clone())
	fresh.Close() // the clone has its own handle to the function
	if got := must(clone.QueryMany([]float64{3.2, 9}, 1)); !reflect.DeepEqual(got, []bool{false, true}) {
		t.Errorf("clone QueryMany: %v", got)
	}
	clone.Close()
	_, err := RestoreCoverageMeterWithDistance(golden(t, "coverage_meter_euclidean_v1.snap"), absolute)
	if err == nil || err.Error() != "invalid argument: invalid snapshot: the meter uses a built-in metric" {
		t.Errorf("built-in snapshot: %v", err)
	}
}

// TestPanickingDistance: a panic in the Go distance never crosses the C frames; it is raised
// again after the call, and the meter stays usable.
func TestPanickingDistance(t *testing.T) {
	meter := must(NewCoverageMeterWithDistance([]float64{1}, 1, func(a, b []float64) float64 {
		if b[0] > 100 {
			panic("too far")
		}
		return math.Abs(a[0] - b[0])
	}))
	defer meter.Close()
	must(meter.Observe([]float64{0}))
	func() {
		defer func() {
			if value := recover(); value != "too far" {
				t.Errorf("recovered %v", value)
			}
		}()
		meter.ObserveMany([]float64{5, 500}, 1)
		t.Errorf("no panic")
	}()
	if got := must(meter.Observe([]float64{50})); !reflect.DeepEqual(got, []bool{true}) {
		t.Errorf("after the panic: %v", got)
	}
}

// TestCloseWaitsForCalls closes a ladder while goroutines use it: Close waits for the calls in
// progress, and every later call returns ErrClosed instead of reaching the freed handle.
func TestCloseWaitsForCalls(t *testing.T) {
	ladder := must(NewGeometricLadder(8, 1, 10, 10, 1, 1))
	distances := make([]float64, 10000)
	var wg sync.WaitGroup
	for g := 0; g < 8; g++ {
		wg.Add(1)
		go func() {
			defer wg.Done()
			for {
				if _, err := ladder.Distances(distances); err != nil {
					if err != ErrClosed {
						t.Errorf("unexpected error: %v", err)
					}
					return
				}
			}
		}()
	}
	time.Sleep(10 * time.Millisecond)
	ladder.Close()
	wg.Wait()
}
