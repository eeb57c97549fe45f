// SPDX-License-Identifier: Apache-2.0

package stavelin

import (
	"fmt"
	"math"
	"os"
	"reflect"
	"sort"
	"testing"
	"time"
)

// TestSpeed times the package's array calls over 10^6 values against the bare C batch call each
// makes, in interleaved repetitions, and prints the medians. It measures, never asserts a time,
// and runs only with STAVELIN_BENCH=1:
//
//	STAVELIN_BENCH=1 go test -run TestSpeed -v
func TestSpeed(t *testing.T) {
	if os.Getenv("STAVELIN_BENCH") == "" {
		t.Skip("set STAVELIN_BENCH=1 to measure")
	}
	const n = 1_000_000
	const repetitions = 15
	ladder := must(NewGeometricLadder(8, 0.01, 0.02, 4, 1.5, 1))
	defer ladder.Close()
	tiers := ladder.Len()
	tier := ladder.Tiers()[3]
	input := make([]float64, n)
	state := uint64(0x9e3779b97f4a7c15)
	for i := range input {
		state ^= state << 13
		state ^= state >> 7
		state ^= state << 17
		input[i] = math.Pow(10, float64(state>>11)/float64(1<<53)*6-2)
	}
	median := func(values []time.Duration) float64 {
		sort.Slice(values, func(i, j int) bool { return values[i] < values[j] })
		return float64(values[len(values)/2].Microseconds()) / 1e3
	}
	type form struct {
		name string
		run  func()
	}
	compare := func(title string, runs int, forms ...form) {
		times := make([][]time.Duration, len(forms))
		for r := 0; r < runs; r++ {
			for i, f := range forms {
				start := time.Now()
				f.run()
				times[i] = append(times[i], time.Since(start))
			}
		}
		base := median(times[0])
		for i, f := range forms {
			m := median(times[i])
			fmt.Printf("| %s | %s | %.2f ms | %.2fx |\n", title, f.name, m, m/base)
		}
	}
	fmt.Println("| call | form | median | vs bare C |")
	fmt.Println("|---|---|---:|---:|")

	bareOut := make([]float64, n*tiers)
	out := make([]float64, n*tiers)
	compare("ladder distances, 8 tiers", repetitions,
		form{"bare sv_ladder_distance_batch", func() { bareLadderDistanceBatch(ladder, input, bareOut) }},
		form{"Ladder.DistancesInto", func() { must(0, ladder.DistancesInto(input, out)) }},
		form{"bare sv_ladder_distance_batch, new slice", func() { bareLadderDistanceBatch(ladder, input, make([]float64, n*tiers)) }},
		form{"Ladder.Distances (new slice)", func() { must(ladder.Distances(input)) }},
	)
	if !reflect.DeepEqual(bareOut, out) {
		t.Fatal("the forms disagree")
	}
	bareTicks := make([]float64, n)
	ticks := make([]float64, n)
	compare("tick distances, one tier", repetitions,
		form{"bare sv_tick_distance_batch", func() { bareTickDistanceBatch(tier, input, bareTicks) }},
		form{"Tier.TickDistancesInto", func() { must(0, tier.TickDistancesInto(input, ticks)) }},
		form{"bare sv_tick_distance_batch, new slice", func() { bareTickDistanceBatch(tier, input, make([]float64, n)) }},
		form{"Tier.TickDistances (new slice)", func() { must(tier.TickDistances(input)) }},
	)
	steps := make([]float64, (n-1)*tiers)
	compare("steps of 10^6 1-d states", repetitions,
		form{"bare sv_ladder_steps", func() { bareLadderSteps(ladder, input, steps) }},
		form{"Ladder.StepsInto", func() { must(0, ladder.StepsInto(Absolute, input, 1, steps)) }},
		form{"Ladder.Steps (new slice)", func() { must(ladder.Steps(Absolute, input, 1)) }},
	)
	payloads := make([]uint64, n)
	for i := range payloads {
		payloads[i] = uint64(i)
	}
	// Each run makes and frees its own log or meter on both sides.
	compare("append 10^6 events, 8 tiers", 5,
		form{"bare sv_event_log_append_batch", func() { bareAppendBatch(tiers, payloads, out) }},
		form{"EventLog.AppendMany", func() {
			log := must(NewEventLog(tiers))
			must(log.AppendMany(payloads, out))
			log.Close()
		}},
	)
	walk := make([]float64, 200_000)
	for i := range walk {
		walk[i] = math.Log(input[i])
	}
	epsilons := []float64{0.5, 1, 2}
	admitted := make([]bool, len(walk)*3)
	compare("observe 2x10^5 1-d states, 3 tiers", 5,
		form{"bare sv_coverage_meter_observe_batch", func() { bareObserveBatch(epsilons, walk, admitted) }},
		form{"CoverageMeter.ObserveMany (new slice)", func() {
			meter := must(NewCoverageMeter(epsilons, 1, Absolute))
			must(meter.ObserveMany(walk, 1))
			meter.Close()
		}},
	)
}
