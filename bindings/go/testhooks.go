// SPDX-License-Identifier: Apache-2.0

package stavelin

/*
#include "svgo.h"
*/
import "C"

import "fmt"

// headerVersion is the version of the header the module was compiled with.
func headerVersion() string {
	return fmt.Sprintf("%d.%d.%d", C.STAVELIN_VERSION_MAJOR, C.STAVELIN_VERSION_MINOR,
		C.STAVELIN_VERSION_PATCH)
}

// nullPointerCall makes the one call whose failure the package otherwise never lets through: a
// null ladder handle (used by the tests for status 1 and its text).
func nullPointerCall() error {
	var text *C.char
	out := make([]float64, 1)
	return check(C.svgo_ladder_distance_owned(nil, 1, doubles(out), 1, &text), text)
}

// The bare C batch calls the benchmark compares the package with: straight to the library, no
// helper, into caller slices (each returns the status only).

func bareLadderDistanceBatch(l *Ladder, distances, out []float64) int {
	handle, _ := l.get()
	defer l.mu.RUnlock()
	return int(C.sv_ladder_distance_batch(handle, doubles(distances), C.size_t(len(distances)),
		doubles(out), C.size_t(len(out))))
}

func bareTickDistanceBatch(t Tier, distances, out []float64) int {
	return int(C.sv_tick_distance_batch(t.c(), doubles(distances), C.size_t(len(distances)),
		doubles(out), C.size_t(len(out))))
}

func bareLadderSteps(l *Ladder, states []float64, out []float64) int {
	handle, _ := l.get()
	defer l.mu.RUnlock()
	return int(C.sv_ladder_steps(C.SV_METRIC_ABSOLUTE, doubles(states), C.size_t(len(states)), 1,
		handle, doubles(out), C.size_t(len(out))))
}

func bareAppendBatch(tiers int, payloads []uint64, ticks []float64) int {
	log := C.sv_event_log_new(C.size_t(tiers))
	var first C.size_t
	status := C.sv_event_log_append_batch(log, u64s(payloads), doubles(ticks),
		C.size_t(len(payloads)), C.size_t(tiers), &first)
	C.sv_event_log_free(log)
	return int(status)
}

func bareObserveBatch(epsilons, states []float64, admitted []bool) int {
	var meter *C.SVCoverageMeter
	C.sv_coverage_meter_new(doubles(epsilons), C.size_t(len(epsilons)), 1, C.SV_METRIC_ABSOLUTE,
		&meter)
	status := C.sv_coverage_meter_observe_batch(meter, doubles(states), C.size_t(len(states)), 1,
		flags(admitted), C.size_t(len(admitted)))
	C.sv_coverage_meter_free(meter)
	return int(status)
}
