// SPDX-License-Identifier: Apache-2.0

package stavelin

/*
#include "svgo.h"
*/
import "C"

import (
	"runtime"
	"sync"
	"unsafe"
)

// PromotionCounter keeps one counter per tier with a quota: every step adds one to each tier
// without an event; a tier at its quota resets, is reported as promoted and carries one into the
// next tier. Its calls are serialised by a mutex.
type PromotionCounter struct {
	mu     sync.Mutex
	handle *C.SVPromotionCounter
	tiers  int
}

func newPromotionCounter(handle *C.SVPromotionCounter) *PromotionCounter {
	var count C.size_t
	var text *C.char
	// Capacity 0 learns the tier count (status 3 is the expected answer).
	C.svgo_promotion_counter_quotas(handle, nil, 0, &count, &text)
	C.free(unsafe.Pointer(text))
	c := &PromotionCounter{handle: handle, tiers: int(count)}
	runtime.SetFinalizer(c, (*PromotionCounter).Close)
	return c
}

// NewPromotionCounter makes a counter with the given quotas (each > 0), all counters 0.
func NewPromotionCounter(quotas []uint64) (*PromotionCounter, error) {
	var handle *C.SVPromotionCounter
	var text *C.char
	status := C.svgo_promotion_counter_new(u64s(quotas), C.size_t(len(quotas)), &handle, &text)
	if err := check(status, text); err != nil {
		return nil, err
	}
	return newPromotionCounter(handle), nil
}

// NewPromotionCounterFromEpsilons makes a counter whose quotas are the carry rules of epsilons.
func NewPromotionCounterFromEpsilons(epsilons []float64) (*PromotionCounter, error) {
	var handle *C.SVPromotionCounter
	var text *C.char
	status := C.svgo_promotion_counter_from_epsilons(doubles(epsilons), C.size_t(len(epsilons)),
		&handle, &text)
	if err := check(status, text); err != nil {
		return nil, err
	}
	return newPromotionCounter(handle), nil
}

// RestorePromotionCounter restores a counter from its snapshot bytes.
func RestorePromotionCounter(data []byte) (*PromotionCounter, error) {
	var handle *C.SVPromotionCounter
	var text *C.char
	status := C.svgo_promotion_counter_restore(bytes(data), C.size_t(len(data)), &handle, &text)
	if err := check(status, text); err != nil {
		return nil, err
	}
	return newPromotionCounter(handle), nil
}

// Close frees the handle; later calls return ErrClosed. Calling it again does nothing.
func (c *PromotionCounter) Close() error {
	c.mu.Lock()
	defer c.mu.Unlock()
	if c.handle != nil {
		C.sv_promotion_counter_free(c.handle)
		handlesFreed.Add(1)
		c.handle = nil
		runtime.SetFinalizer(c, nil)
	}
	return nil
}

// TierCount is the number of tiers.
func (c *PromotionCounter) TierCount() int { return c.tiers }

// Step counts one step; events is empty (no events) or holds one flag per tier. It returns each
// tier's promoted flag.
func (c *PromotionCounter) Step(events []bool) ([]bool, error) {
	c.mu.Lock()
	defer c.mu.Unlock()
	if c.handle == nil {
		return nil, ErrClosed
	}
	out := make([]bool, c.tiers)
	var count C.size_t
	var text *C.char
	status := C.svgo_promotion_counter_step(c.handle, flags(events), C.size_t(len(events)),
		flags(out), C.size_t(len(out)), &count, &text)
	if err := check(status, text); err != nil {
		return nil, err
	}
	return out, nil
}

// StepMany counts steps steps in one call of sv_promotion_counter_step_batch: events is empty
// (no events in any step) or a row-major steps x tiers matrix of flags. It returns a steps x
// tiers matrix of promoted flags; a failed call leaves the counters as they were.
func (c *PromotionCounter) StepMany(events []bool, steps int) ([]bool, error) {
	c.mu.Lock()
	defer c.mu.Unlock()
	if c.handle == nil {
		return nil, ErrClosed
	}
	width := 0
	if len(events) != 0 {
		width = c.tiers
	}
	if steps < 0 || len(events) != steps*width {
		return nil, shapeError("events must be empty or hold steps x tiers flags")
	}
	out := make([]bool, steps*c.tiers)
	var text *C.char
	status := C.svgo_promotion_counter_step_batch(c.handle, flags(events), C.size_t(steps),
		C.size_t(width), flags(out), C.size_t(len(out)), &text)
	if err := check(status, text); err != nil {
		return nil, err
	}
	return out, nil
}

// Reset sets every counter to 0; the quotas stay.
func (c *PromotionCounter) Reset() error {
	c.mu.Lock()
	defer c.mu.Unlock()
	if c.handle == nil {
		return ErrClosed
	}
	var text *C.char
	return check(C.svgo_promotion_counter_reset(c.handle, &text), text)
}

// Quotas is the quota of each tier.
func (c *PromotionCounter) Quotas() ([]uint64, error) { return c.values(true) }

// Counters is the counter of each tier.
func (c *PromotionCounter) Counters() ([]uint64, error) { return c.values(false) }

func (c *PromotionCounter) values(quotas bool) ([]uint64, error) {
	c.mu.Lock()
	defer c.mu.Unlock()
	if c.handle == nil {
		return nil, ErrClosed
	}
	out := make([]uint64, c.tiers)
	var count C.size_t
	var text *C.char
	var status C.SVStatus
	if quotas {
		status = C.svgo_promotion_counter_quotas(c.handle, u64s(out), C.size_t(len(out)), &count, &text)
	} else {
		status = C.svgo_promotion_counter_counters(c.handle, u64s(out), C.size_t(len(out)), &count, &text)
	}
	if err := check(status, text); err != nil {
		return nil, err
	}
	return out, nil
}

// Clone is an independent counter that continues exactly as this one would.
func (c *PromotionCounter) Clone() (*PromotionCounter, error) {
	c.mu.Lock()
	defer c.mu.Unlock()
	if c.handle == nil {
		return nil, ErrClosed
	}
	var handle *C.SVPromotionCounter
	var text *C.char
	if err := check(C.svgo_promotion_counter_clone(c.handle, &handle, &text), text); err != nil {
		return nil, err
	}
	return newPromotionCounter(handle), nil
}

// Snapshot is the counter as the library's snapshot bytes.
func (c *PromotionCounter) Snapshot() ([]byte, error) {
	c.mu.Lock()
	defer c.mu.Unlock()
	if c.handle == nil {
		return nil, ErrClosed
	}
	return readSnapshot(func(out *C.uint8_t, capacity C.size_t, size *C.size_t, text **C.char) C.SVStatus {
		return C.svgo_promotion_counter_snapshot(c.handle, out, capacity, size, text)
	})
}
