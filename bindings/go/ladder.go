// SPDX-License-Identifier: Apache-2.0

package stavelin

/*
#include "svgo.h"
*/
import "C"

import (
	"runtime"
	"sync"
)

// Ladder is a read-only ladder: a validated copy of its tiers, which any number of goroutines
// may use at once. Close frees its handle (a finalizer does it if Close is never called); it
// waits for calls in progress, and calls after it return ErrClosed.
type Ladder struct {
	mu     sync.RWMutex // read-locked by every call, locked by Close
	handle *C.SVLadder
	tiers  []Tier
}

// NewLadder validates the tiers (epsilon and delta strictly increasing) into a new ladder.
func NewLadder(ts []Tier) (*Ladder, error) {
	var handle *C.SVLadder
	var text *C.char
	status := C.svgo_ladder_new(tiers(ts), C.size_t(len(ts)), &handle, &text)
	if err := check(status, text); err != nil {
		return nil, err
	}
	l := &Ladder{handle: handle, tiers: append([]Tier(nil), ts...)}
	runtime.SetFinalizer(l, (*Ladder).Close)
	return l, nil
}

// NewGeometricLadder is NewLadder over GeometricLadder's tiers.
func NewGeometricLadder(count int, epsilon, delta, ratio, p, epsilonRef float64) (*Ladder, error) {
	ts, err := GeometricLadder(count, epsilon, delta, ratio, p, epsilonRef)
	if err != nil {
		return nil, err
	}
	return NewLadder(ts)
}

// Close frees the ladder's handle once the calls in progress have returned; later calls return
// ErrClosed. Calling it again does nothing.
func (l *Ladder) Close() error {
	l.mu.Lock()
	defer l.mu.Unlock()
	if l.handle != nil {
		C.sv_ladder_free(l.handle)
		handlesFreed.Add(1)
		l.handle = nil
		runtime.SetFinalizer(l, nil)
	}
	return nil
}

// get read-locks the ladder and returns its handle; the caller unlocks with l.mu.RUnlock()
// when get succeeds.
func (l *Ladder) get() (*C.SVLadder, error) {
	l.mu.RLock()
	if l.handle != nil {
		return l.handle, nil
	}
	l.mu.RUnlock()
	return nil, ErrClosed
}

// Len is the number of tiers.
func (l *Ladder) Len() int { return len(l.tiers) }

// Tiers is a copy of the tiers.
func (l *Ladder) Tiers() []Tier { return append([]Tier(nil), l.tiers...) }

// Distance is the tick distance of distance at every tier.
func (l *Ladder) Distance(distance float64) ([]float64, error) {
	out := make([]float64, len(l.tiers))
	if err := l.DistanceInto(distance, out); err != nil {
		return nil, err
	}
	return out, nil
}

// DistanceInto is Distance into out (one value per tier).
func (l *Ladder) DistanceInto(distance float64, out []float64) error {
	handle, err := l.get()
	if err != nil {
		return err
	}
	defer l.mu.RUnlock()
	var text *C.char
	status := C.svgo_ladder_distance_owned(handle, C.double(distance), doubles(out),
		C.size_t(len(out)), &text)
	return check(status, text)
}

// Distances is the ladder distance of every distance, in one call of sv_ladder_distance_batch:
// row-major, one row of len(tiers) values per distance.
func (l *Ladder) Distances(distances []float64) ([]float64, error) {
	out := make([]float64, len(distances)*len(l.tiers))
	if err := l.DistancesInto(distances, out); err != nil {
		return nil, err
	}
	return out, nil
}

// DistancesInto is Distances into out (at least len(distances) x tiers values).
func (l *Ladder) DistancesInto(distances, out []float64) error {
	handle, err := l.get()
	if err != nil {
		return err
	}
	defer l.mu.RUnlock()
	var text *C.char
	status := C.svgo_ladder_distance_batch(handle, doubles(distances), C.size_t(len(distances)),
		doubles(out), C.size_t(len(out)), &text)
	return check(status, text)
}

// Pair is the ladder distance of the metric distance between two states.
func (l *Ladder) Pair(metric Metric, a, b []float64) ([]float64, error) {
	if len(a) != len(b) {
		return nil, shapeError("states of different lengths")
	}
	handle, err := l.get()
	if err != nil {
		return nil, err
	}
	defer l.mu.RUnlock()
	out := make([]float64, len(l.tiers))
	var count C.size_t
	var text *C.char
	status := C.svgo_ladder_pair(C.uint32_t(metric), doubles(a), doubles(b), C.size_t(len(a)),
		handle, doubles(out), C.size_t(len(out)), &count, &text)
	if err := check(status, text); err != nil {
		return nil, err
	}
	return out, nil
}

func rows(values, dimension int) (int, error) {
	if dimension <= 0 {
		if values != 0 || dimension < 0 {
			return 0, shapeError("dimension must be > 0")
		}
		return 0, nil
	}
	if values%dimension != 0 {
		return 0, shapeError("a matrix must hold whole rows of dimension values")
	}
	return values / dimension, nil
}

// Pairs is, row by row, the ladder distance between row i of a and row i of b (row-major,
// dimension values a row), in one call of sv_ladder_pair_batch.
func (l *Ladder) Pairs(metric Metric, a, b []float64, dimension int) ([]float64, error) {
	n, err := rows(len(a), dimension)
	if err != nil {
		return nil, err
	}
	out := make([]float64, n*len(l.tiers))
	if err := l.PairsInto(metric, a, b, dimension, out); err != nil {
		return nil, err
	}
	return out, nil
}

// PairsInto is Pairs into out.
func (l *Ladder) PairsInto(metric Metric, a, b []float64, dimension int, out []float64) error {
	if len(a) != len(b) {
		return shapeError("a and b must hold as many values")
	}
	n, err := rows(len(a), dimension)
	if err != nil {
		return err
	}
	handle, err := l.get()
	if err != nil {
		return err
	}
	defer l.mu.RUnlock()
	var text *C.char
	status := C.svgo_ladder_pair_batch(C.uint32_t(metric), doubles(a), doubles(b), C.size_t(n),
		C.size_t(dimension), handle, doubles(out), C.size_t(len(out)), &text)
	return check(status, text)
}

// Steps is the ladder distance of each step of a series of states (row-major, dimension values
// a state): len(states)/dimension - 1 rows, in one call of sv_ladder_steps.
func (l *Ladder) Steps(metric Metric, states []float64, dimension int) ([]float64, error) {
	n, err := rows(len(states), dimension)
	if err != nil {
		return nil, err
	}
	steps := n - 1
	if steps < 0 {
		steps = 0
	}
	out := make([]float64, steps*len(l.tiers))
	if err := l.StepsInto(metric, states, dimension, out); err != nil {
		return nil, err
	}
	return out, nil
}

// StepsInto is Steps into out.
func (l *Ladder) StepsInto(metric Metric, states []float64, dimension int, out []float64) error {
	n, err := rows(len(states), dimension)
	if err != nil {
		return err
	}
	handle, err := l.get()
	if err != nil {
		return err
	}
	defer l.mu.RUnlock()
	var text *C.char
	status := C.svgo_ladder_steps(C.uint32_t(metric), doubles(states), C.size_t(n),
		C.size_t(dimension), handle, doubles(out), C.size_t(len(out)), &text)
	return check(status, text)
}
