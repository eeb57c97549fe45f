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

// EventLog keeps events with one tick per tier and a 64-bit payload, and chains the events of
// each tier whose tick is > 0. Its calls are serialised by a mutex.
type EventLog struct {
	mu     sync.Mutex
	handle *C.SVEventLog
	tiers  int
}

func newEventLog(handle *C.SVEventLog) (*EventLog, error) {
	l := &EventLog{handle: handle}
	runtime.SetFinalizer(l, (*EventLog).Close)
	var tiers C.size_t
	var text *C.char
	if err := check(C.svgo_event_log_tier_count(handle, &tiers, &text), text); err != nil {
		l.Close()
		return nil, err
	}
	l.tiers = int(tiers)
	return l, nil
}

// NewEventLog makes an empty log over tierCount tiers (at least 1).
func NewEventLog(tierCount int) (*EventLog, error) {
	if tierCount < 0 {
		return nil, shapeError("tier count must be >= 0")
	}
	var text *C.char
	handle := C.svgo_event_log_new(C.size_t(tierCount), &text)
	if handle == nil {
		return nil, check(C.SV_STATUS_INVALID_ARGUMENT, text)
	}
	return newEventLog(handle)
}

// RestoreEventLog restores a log from its snapshot bytes.
func RestoreEventLog(data []byte) (*EventLog, error) {
	var handle *C.SVEventLog
	var text *C.char
	status := C.svgo_event_log_restore(bytes(data), C.size_t(len(data)), &handle, &text)
	if err := check(status, text); err != nil {
		return nil, err
	}
	return newEventLog(handle)
}

// Close frees the handle; later calls return ErrClosed. Calling it again does nothing.
func (l *EventLog) Close() error {
	l.mu.Lock()
	defer l.mu.Unlock()
	if l.handle != nil {
		C.sv_event_log_free(l.handle)
		handlesFreed.Add(1)
		l.handle = nil
		runtime.SetFinalizer(l, nil)
	}
	return nil
}

// TierCount is the number of tiers.
func (l *EventLog) TierCount() int { return l.tiers }

// Len is the number of events.
func (l *EventLog) Len() (int, error) {
	l.mu.Lock()
	defer l.mu.Unlock()
	if l.handle == nil {
		return 0, ErrClosed
	}
	var count C.size_t
	var text *C.char
	err := check(C.svgo_event_log_len(l.handle, &count, &text), text)
	return int(count), err
}

// Append appends an event with one tick per tier and returns its index.
func (l *EventLog) Append(payload uint64, ticks []float64) (int, error) {
	l.mu.Lock()
	defer l.mu.Unlock()
	if l.handle == nil {
		return 0, ErrClosed
	}
	var index C.size_t
	var text *C.char
	status := C.svgo_event_log_append(l.handle, C.uint64_t(payload), doubles(ticks),
		C.size_t(len(ticks)), &index, &text)
	return int(index), check(status, text)
}

// AppendMany appends len(payloads) events in one call of sv_event_log_append_batch: event r gets
// payloads[r] and row r of the row-major matrix ticks (one value per tier). It returns the index
// of the first new event; a failed call leaves the log as it was.
func (l *EventLog) AppendMany(payloads []uint64, ticks []float64) (int, error) {
	if len(ticks) != len(payloads)*l.tiers {
		return 0, shapeError("ticks must hold len(payloads) x tiers values")
	}
	l.mu.Lock()
	defer l.mu.Unlock()
	if l.handle == nil {
		return 0, ErrClosed
	}
	var first C.size_t
	var text *C.char
	status := C.svgo_event_log_append_batch(l.handle, u64s(payloads), doubles(ticks),
		C.size_t(len(payloads)), C.size_t(l.tiers), &first, &text)
	return int(first), check(status, text)
}

// Record is event index's payload and ticks.
func (l *EventLog) Record(index int) (uint64, []float64, error) {
	l.mu.Lock()
	defer l.mu.Unlock()
	if l.handle == nil {
		return 0, nil, ErrClosed
	}
	var payload C.uint64_t
	ticks := make([]float64, l.tiers)
	var count C.size_t
	var text *C.char
	status := C.svgo_event_log_record(l.handle, C.size_t(index), &payload, doubles(ticks),
		C.size_t(len(ticks)), &count, &text)
	if err := check(status, text); err != nil {
		return 0, nil, err
	}
	return uint64(payload), ticks, nil
}

// Records is events first .. first+count-1 in one call of sv_event_log_records: their payloads
// and a row-major count x tiers matrix of their ticks.
func (l *EventLog) Records(first, count int) ([]uint64, []float64, error) {
	if count < 0 {
		return nil, nil, shapeError("count must be >= 0")
	}
	payloads := make([]uint64, count)
	ticks := make([]float64, count*l.tiers)
	if err := l.RecordsInto(first, payloads, ticks); err != nil {
		return nil, nil, err
	}
	return payloads, ticks, nil
}

// RecordsInto is Records of len(payloads) events into caller slices.
func (l *EventLog) RecordsInto(first int, payloads []uint64, ticks []float64) error {
	l.mu.Lock()
	defer l.mu.Unlock()
	if l.handle == nil {
		return ErrClosed
	}
	var text *C.char
	status := C.svgo_event_log_records(l.handle, C.size_t(first), C.size_t(len(payloads)),
		u64s(payloads), doubles(ticks), C.size_t(len(ticks)), &text)
	return check(status, text)
}

// FirstEvent is the first event whose tick at tier is > 0; found is false when there is none.
func (l *EventLog) FirstEvent(tier int) (index int, found bool, err error) {
	l.mu.Lock()
	defer l.mu.Unlock()
	if l.handle == nil {
		return 0, false, ErrClosed
	}
	var i C.size_t
	var f C.uint8_t
	var text *C.char
	err = check(C.svgo_event_log_first_event(l.handle, C.size_t(tier), &i, &f, &text), text)
	return int(i), f != 0, err
}

// NextEvent is the event after event in the chain of tier; found is false when there is none.
func (l *EventLog) NextEvent(event, tier int) (index int, found bool, err error) {
	l.mu.Lock()
	defer l.mu.Unlock()
	if l.handle == nil {
		return 0, false, ErrClosed
	}
	var i C.size_t
	var f C.uint8_t
	var text *C.char
	err = check(C.svgo_event_log_next_event(l.handle, C.size_t(event), C.size_t(tier), &i, &f,
		&text), text)
	return int(i), f != 0, err
}

// Summary is one tier's chain: entry k is event Indices[k] with Payloads[k] and its tick
// Ticks[k] at that tier.
type Summary struct {
	Indices  []int
	Payloads []uint64
	Ticks    []float64
}

// Summary is one tier's chain with payloads and ticks (its size learnt by a first call of
// sv_event_log_compact_summary, the entries copied by a second).
func (l *EventLog) Summary(tier int) (Summary, error) {
	l.mu.Lock()
	defer l.mu.Unlock()
	if l.handle == nil {
		return Summary{}, ErrClosed
	}
	var count C.size_t
	var text *C.char
	status := C.svgo_event_log_compact_summary(l.handle, C.size_t(tier), nil, nil, nil, 0, &count, &text)
	if status == C.SV_STATUS_BUFFER_TOO_SMALL {
		check(status, text) // frees the text
	} else if err := check(status, text); err != nil {
		return Summary{}, err
	}
	indices := make([]C.size_t, count)
	payloads := make([]uint64, count)
	ticks := make([]float64, count)
	var first *C.size_t
	if count > 0 {
		first = &indices[0]
	}
	text = nil
	status = C.svgo_event_log_compact_summary(l.handle, C.size_t(tier), first, u64s(payloads),
		doubles(ticks), count, &count, &text)
	if err := check(status, text); err != nil {
		return Summary{}, err
	}
	return Summary{Indices: sizes(indices), Payloads: payloads, Ticks: ticks}, nil
}

// Clone is an independent copy of every event and chain.
func (l *EventLog) Clone() (*EventLog, error) {
	l.mu.Lock()
	defer l.mu.Unlock()
	if l.handle == nil {
		return nil, ErrClosed
	}
	var handle *C.SVEventLog
	var text *C.char
	if err := check(C.svgo_event_log_clone(l.handle, &handle, &text), text); err != nil {
		return nil, err
	}
	return newEventLog(handle)
}

// Snapshot is the log as the library's snapshot bytes.
func (l *EventLog) Snapshot() ([]byte, error) {
	l.mu.Lock()
	defer l.mu.Unlock()
	if l.handle == nil {
		return nil, ErrClosed
	}
	return readSnapshot(func(out *C.uint8_t, capacity C.size_t, size *C.size_t, text **C.char) C.SVStatus {
		return C.svgo_event_log_snapshot(l.handle, out, capacity, size, text)
	})
}
