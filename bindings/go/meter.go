// SPDX-License-Identifier: Apache-2.0

package stavelin

/*
#include "svgo.h"
*/
import "C"

import (
	"errors"
	"runtime"
	"runtime/cgo"
	"sync"
)

// CoverageMeter records which observed states are new at which scale: a state is new at a tier
// when it is at least that tier's epsilon away from every state kept there so far. Its calls are
// serialised by a mutex.
type CoverageMeter struct {
	mu        sync.Mutex
	handle    *C.SVCoverageMeter
	tiers     int
	dimension int       // 0 until known for a restored meter
	distance  *distance // the Go distance of a meter measured by one, else nil
	userData  cgo.Handle
}

func newCoverageMeter(handle *C.SVCoverageMeter, dimension int) (*CoverageMeter, error) {
	m := &CoverageMeter{handle: handle, dimension: dimension}
	runtime.SetFinalizer(m, (*CoverageMeter).Close)
	var tiers C.size_t
	var text *C.char
	if err := check(C.svgo_coverage_meter_tier_count(handle, &tiers, &text), text); err != nil {
		m.Close()
		return nil, err
	}
	m.tiers = int(tiers)
	return m, nil
}

// NewCoverageMeter makes a meter with one tier per epsilon over states of dimension components.
func NewCoverageMeter(epsilons []float64, dimension int, metric Metric) (*CoverageMeter, error) {
	if dimension < 0 {
		return nil, shapeError("dimension must be >= 0")
	}
	var handle *C.SVCoverageMeter
	var text *C.char
	status := C.svgo_coverage_meter_new(doubles(epsilons), C.size_t(len(epsilons)),
		C.size_t(dimension), C.uint32_t(metric), &handle, &text)
	if err := check(status, text); err != nil {
		return nil, err
	}
	return newCoverageMeter(handle, dimension)
}

// RestoreCoverageMeter restores a meter with a built-in metric from its snapshot bytes (the
// format every binding and the C library share).
func RestoreCoverageMeter(data []byte) (*CoverageMeter, error) {
	var handle *C.SVCoverageMeter
	var text *C.char
	status := C.svgo_coverage_meter_restore(bytes(data), C.size_t(len(data)), &handle, &text)
	if err := check(status, text); err != nil {
		return nil, err
	}
	return newCoverageMeter(handle, 0)
}

// NewCoverageMeterWithDistance makes a meter measured by distance, called with a stored
// representative first and the new state second (a NaN result counts as covering); the slices are
// valid during the call only, and distance must not call the meter. A panic in distance is raised
// again once the library call that made it has returned; the rest of that call counts its
// distances as NaN.
func NewCoverageMeterWithDistance(epsilons []float64, dimension int, distanceFunc func(representative, state []float64) float64) (*CoverageMeter, error) {
	if dimension < 0 {
		return nil, shapeError("dimension must be >= 0")
	}
	d := &distance{function: distanceFunc}
	userData := cgo.NewHandle(d)
	var handle *C.SVCoverageMeter
	var text *C.char
	status := C.svgo_coverage_meter_new_with_callback(doubles(epsilons), C.size_t(len(epsilons)),
		C.size_t(dimension), C.uintptr_t(userData), &handle, &text)
	if err := check(status, text); err != nil {
		userData.Delete()
		return nil, err
	}
	return newCallbackMeter(handle, dimension, d, userData)
}

// RestoreCoverageMeterWithDistance restores a meter that measured with a callback, measuring
// from now on with distanceFunc.
func RestoreCoverageMeterWithDistance(data []byte, distanceFunc func(representative, state []float64) float64) (*CoverageMeter, error) {
	d := &distance{function: distanceFunc}
	userData := cgo.NewHandle(d)
	var handle *C.SVCoverageMeter
	var text *C.char
	status := C.svgo_coverage_meter_restore_with_callback(bytes(data), C.size_t(len(data)),
		C.uintptr_t(userData), &handle, &text)
	if err := check(status, text); err != nil {
		userData.Delete()
		return nil, err
	}
	return newCallbackMeter(handle, 0, d, userData)
}

func newCallbackMeter(handle *C.SVCoverageMeter, dimension int, d *distance, userData cgo.Handle) (*CoverageMeter, error) {
	m := &CoverageMeter{handle: handle, dimension: dimension, distance: d, userData: userData}
	runtime.SetFinalizer(m, (*CoverageMeter).Close)
	var tiers C.size_t
	var text *C.char
	if err := check(C.svgo_coverage_meter_tier_count(handle, &tiers, &text), text); err != nil {
		m.Close()
		return nil, err
	}
	m.tiers = int(tiers)
	return m, nil
}

// Close frees the handle; later calls return ErrClosed. Calling it again does nothing.
func (m *CoverageMeter) Close() error {
	m.mu.Lock()
	defer m.mu.Unlock()
	if m.handle != nil {
		C.sv_coverage_meter_free(m.handle)
		handlesFreed.Add(1)
		m.handle = nil
		if m.distance != nil {
			m.userData.Delete() // only after the handle that calls it is gone
		}
		runtime.SetFinalizer(m, nil)
	}
	return nil
}

// TierCount is the number of tiers.
func (m *CoverageMeter) TierCount() int { return m.tiers }

// Observe observes one state and returns, per tier, whether it was new there.
func (m *CoverageMeter) Observe(state []float64) ([]bool, error) {
	m.mu.Lock()
	defer m.mu.Unlock()
	if m.handle == nil {
		return nil, ErrClosed
	}
	out := make([]bool, m.tiers)
	var count C.size_t
	var text *C.char
	status := C.svgo_coverage_meter_observe(m.handle, doubles(state), C.size_t(len(state)),
		flags(out), C.size_t(len(out)), &count, &text)
	err := check(status, text) // frees the text before a panic is raised again
	m.distance.repanic()
	if err != nil {
		return nil, err
	}
	return out, nil
}

// ObserveMany observes the rows of the row-major matrix states (dimension values a row) in
// order, in one call of sv_coverage_meter_observe_batch, and returns a rows x tiers matrix of
// flags. All or nothing: a failed call leaves the meter as it was.
func (m *CoverageMeter) ObserveMany(states []float64, dimension int) ([]bool, error) {
	n, err := rows(len(states), dimension)
	if err != nil {
		return nil, err
	}
	out := make([]bool, n*m.tiers)
	if err := m.ObserveManyInto(states, dimension, out); err != nil {
		return nil, err
	}
	return out, nil
}

// ObserveManyInto is ObserveMany into out (at least rows x tiers flags).
func (m *CoverageMeter) ObserveManyInto(states []float64, dimension int, out []bool) error {
	n, err := rows(len(states), dimension)
	if err != nil {
		return err
	}
	m.mu.Lock()
	defer m.mu.Unlock()
	if m.handle == nil {
		return ErrClosed
	}
	var text *C.char
	status := C.svgo_coverage_meter_observe_batch(m.handle, doubles(states), C.size_t(n),
		C.size_t(dimension), flags(out), C.size_t(len(out)), &text)
	err = check(status, text) // frees the text before a panic is raised again
	m.distance.repanic()
	return err
}

// QueryMany asks, for each row of states alone, whether it would be new at each tier, without
// changing the meter (one call of sv_coverage_meter_query_batch; rows do not see each other).
func (m *CoverageMeter) QueryMany(states []float64, dimension int) ([]bool, error) {
	n, err := rows(len(states), dimension)
	if err != nil {
		return nil, err
	}
	m.mu.Lock()
	defer m.mu.Unlock()
	if m.handle == nil {
		return nil, ErrClosed
	}
	out := make([]bool, n*m.tiers)
	var text *C.char
	status := C.svgo_coverage_meter_query_batch(m.handle, doubles(states), C.size_t(n),
		C.size_t(dimension), flags(out), C.size_t(len(out)), &text)
	err = check(status, text) // frees the text before a panic is raised again
	m.distance.repanic()
	if err != nil {
		return nil, err
	}
	return out, nil
}

// Representatives is the store indices of one tier's representatives, oldest first.
func (m *CoverageMeter) Representatives(tier int) ([]int, error) {
	m.mu.Lock()
	defer m.mu.Unlock()
	if m.handle == nil {
		return nil, ErrClosed
	}
	var count C.size_t
	var text *C.char
	status := C.svgo_coverage_meter_representatives(m.handle, C.size_t(tier), &count, nil, 0, &text)
	if status == C.SV_STATUS_BUFFER_TOO_SMALL {
		check(status, text) // frees the text
	} else if err := check(status, text); err != nil {
		return nil, err
	}
	out := make([]C.size_t, count)
	var first *C.size_t
	if count > 0 {
		first = &out[0]
	}
	text = nil
	status = C.svgo_coverage_meter_representatives(m.handle, C.size_t(tier), &count, first,
		C.size_t(len(out)), &text)
	if err := check(status, text); err != nil {
		return nil, err
	}
	return sizes(out), nil
}

// State is the stored state with store index index, as it was observed.
func (m *CoverageMeter) State(index int) ([]float64, error) {
	m.mu.Lock()
	defer m.mu.Unlock()
	if m.handle == nil {
		return nil, ErrClosed
	}
	if m.dimension == 0 {
		dimension, err := m.learnDimension(index)
		if err != nil {
			return nil, err
		}
		m.dimension = dimension
	}
	return m.state(index, m.dimension)
}

// learnDimension finds a restored meter's dimension, which none of its reads reports: a state
// read into a short buffer fails without writing, so the smallest capacity that succeeds is
// found by doubling, then halving the gap.
func (m *CoverageMeter) learnDimension(index int) (int, error) {
	fits := func(capacity int) (bool, error) {
		_, err := m.state(index, capacity)
		if errors.Is(err, ErrBufferTooSmall) {
			return false, nil
		}
		return err == nil, err
	}
	low, high := 0, 1 // a meter's states have at least one component
	for {
		ok, err := fits(high)
		if err != nil {
			return 0, err
		}
		if ok {
			break
		}
		low, high = high, high*2
	}
	for high-low > 1 {
		middle := low + (high-low)/2
		ok, err := fits(middle)
		if err != nil {
			return 0, err
		}
		if ok {
			high = middle
		} else {
			low = middle
		}
	}
	return high, nil
}

func (m *CoverageMeter) state(index, capacity int) ([]float64, error) {
	out := make([]float64, capacity)
	var text *C.char
	status := C.svgo_coverage_meter_state(m.handle, C.size_t(index), doubles(out),
		C.size_t(len(out)), &text)
	if err := check(status, text); err != nil {
		return nil, err
	}
	return out, nil
}

// Counts is each tier's representative count.
func (m *CoverageMeter) Counts() ([]int, error) {
	m.mu.Lock()
	defer m.mu.Unlock()
	if m.handle == nil {
		return nil, ErrClosed
	}
	out := make([]C.size_t, m.tiers)
	var first *C.size_t
	if len(out) > 0 {
		first = &out[0]
	}
	var count C.size_t
	var text *C.char
	status := C.svgo_coverage_meter_counts(m.handle, first, C.size_t(len(out)), &count, &text)
	if err := check(status, text); err != nil {
		return nil, err
	}
	return sizes(out), nil
}

// UniqueRepresentatives is the number of distinct stored states.
func (m *CoverageMeter) UniqueRepresentatives() (int, error) {
	m.mu.Lock()
	defer m.mu.Unlock()
	if m.handle == nil {
		return 0, ErrClosed
	}
	var count C.size_t
	var text *C.char
	err := check(C.svgo_coverage_meter_unique_representatives(m.handle, &count, &text), text)
	return int(count), err
}

// Clone is an independent meter that continues exactly as this one would.
func (m *CoverageMeter) Clone() (*CoverageMeter, error) {
	m.mu.Lock()
	defer m.mu.Unlock()
	if m.handle == nil {
		return nil, ErrClosed
	}
	if m.distance != nil {
		// The library's clone would share this meter's handle to its function, which Close
		// deletes; the copy goes through the snapshot and gets a handle of its own.
		data, err := readSnapshot(func(out *C.uint8_t, capacity C.size_t, size *C.size_t, text **C.char) C.SVStatus {
			return C.svgo_coverage_meter_snapshot(m.handle, out, capacity, size, text)
		})
		if err != nil {
			return nil, err
		}
		clone, err := RestoreCoverageMeterWithDistance(data, m.distance.function)
		if clone != nil {
			clone.dimension = m.dimension
		}
		return clone, err
	}
	var handle *C.SVCoverageMeter
	var text *C.char
	if err := check(C.svgo_coverage_meter_clone(m.handle, &handle, &text), text); err != nil {
		return nil, err
	}
	return newCoverageMeter(handle, m.dimension)
}

// Snapshot is the meter as the library's snapshot bytes.
func (m *CoverageMeter) Snapshot() ([]byte, error) {
	m.mu.Lock()
	defer m.mu.Unlock()
	if m.handle == nil {
		return nil, ErrClosed
	}
	return readSnapshot(func(out *C.uint8_t, capacity C.size_t, size *C.size_t, text **C.char) C.SVStatus {
		return C.svgo_coverage_meter_snapshot(m.handle, out, capacity, size, text)
	})
}
