// SPDX-License-Identifier: Apache-2.0

// Package stavelin measures change in ticks over a ladder of scales, through the stavelin C
// library (found with pkg-config).
//
// Every call that can fail returns an error of type *Error carrying the library's status and
// its text. Objects that own a library handle (Ladder, PromotionCounter, CoverageMeter,
// EventLog) free it on Close, which may be called any number of times; a finalizer frees a
// handle that was never closed. Whole arrays go through one library call each: slices in,
// slices out, or a caller slice for the Into forms.
//
// A Ladder may be used by any number of goroutines at once. A PromotionCounter, CoverageMeter
// or EventLog serialises its own calls with a mutex, so goroutines may share one too.
package stavelin

/*
#cgo pkg-config: stavelin
#cgo CFLAGS: -Wall -Wextra -Wno-unused-parameter -Wno-unused-function
#include "svgo.h"
*/
import "C"

import (
	"errors"
	"unsafe"
)

// Status codes of the library.
const (
	StatusOK              = 0
	StatusNullPointer     = 1
	StatusInvalidArgument = 2
	StatusBufferTooSmall  = 3
	StatusPanic           = 255
)

// Error is a failure the library reported: its status and the text of the failed call.
type Error struct {
	Status  int
	Message string
}

func (e *Error) Error() string { return e.Message }

// Is matches another *Error of the same status with an empty message, so that
// errors.Is(err, stavelin.ErrInvalidArgument) asks for the kind of a failure.
func (e *Error) Is(target error) bool {
	t, ok := target.(*Error)
	return ok && t.Message == "" && t.Status == e.Status
}

// Errors to compare kinds with errors.Is.
var (
	ErrNullPointer     = &Error{Status: StatusNullPointer}
	ErrInvalidArgument = &Error{Status: StatusInvalidArgument}
	ErrBufferTooSmall  = &Error{Status: StatusBufferTooSmall}
	ErrPanic           = &Error{Status: StatusPanic}
)

// ErrClosed is returned by every call on an object after Close; such a call never reaches the
// library.
var ErrClosed = errors.New("stavelin: use of a closed handle")

// check turns a status and the text its C helper copied into nil or an *Error, and frees the
// text.
func check(status C.SVStatus, text *C.char) error {
	if text != nil {
		defer C.free(unsafe.Pointer(text))
	}
	if status == C.SV_STATUS_OK {
		return nil
	}
	message := C.GoString(text)
	if message == "" {
		message = StatusText(int(status))
	}
	return &Error{Status: int(status), Message: message}
}

// shapeError is a mismatch the binding finds before calling the library, reported with the
// library's status for a bad argument.
func shapeError(message string) error {
	return &Error{Status: StatusInvalidArgument, Message: "invalid argument: " + message}
}

// StatusText is the fixed text of a status ("ok", "null pointer", ..., "unknown status").
func StatusText(status int) string {
	return C.GoString(C.sv_error_message(C.int32_t(status)))
}

// Version is the version of the loaded library, "MAJOR.MINOR.PATCH".
func Version() string {
	return C.GoString(C.sv_version())
}

// Metric is the pairwise distance of states.
type Metric uint32

const (
	// Euclidean distance over vectors of any length.
	Euclidean Metric = C.SV_METRIC_EUCLIDEAN
	// Absolute difference of single values (states of length 1).
	Absolute Metric = C.SV_METRIC_ABSOLUTE
)

// Normalization is the rule of NormalizeTicks.
type Normalization uint32

const (
	// Identity copies the ticks unchanged.
	Identity Normalization = C.SV_NORMALIZATION_IDENTITY
	// MaxAbs divides by the largest finite magnitude.
	MaxAbs Normalization = C.SV_NORMALIZATION_MAX_ABS
	// Tanh takes the hyperbolic tangent of each value.
	Tanh Normalization = C.SV_NORMALIZATION_TANH
)

// Pointers to the first element of a slice, or null for an empty one (the library reads a null
// array of length 0 as "none").
func doubles(s []float64) *C.double {
	if len(s) == 0 {
		return nil
	}
	return (*C.double)(unsafe.Pointer(&s[0]))
}

func u64s(s []uint64) *C.uint64_t {
	if len(s) == 0 {
		return nil
	}
	return (*C.uint64_t)(unsafe.Pointer(&s[0]))
}

// flags passes a []bool as the library's one-byte booleans: Go stores a bool as one byte
// holding 0 or 1, and the library writes only 0 or 1.
func flags(s []bool) *C.uint8_t {
	if len(s) == 0 {
		return nil
	}
	return (*C.uint8_t)(unsafe.Pointer(&s[0]))
}

func bytes(s []byte) *C.uint8_t {
	if len(s) == 0 {
		return nil
	}
	return (*C.uint8_t)(unsafe.Pointer(&s[0]))
}

// Tier is one scale: distances below Epsilon count no ticks; larger ones count
// ceil(distance / Delta) steps, each weighted by (Epsilon / EpsilonRef) ^ P. Its layout is the
// library's SVTier.
type Tier struct {
	Epsilon    float64
	Delta      float64
	P          float64
	EpsilonRef float64
}

func (t Tier) c() C.SVTier {
	return *(*C.SVTier)(unsafe.Pointer(&t))
}

func tiers(s []Tier) *C.SVTier {
	if len(s) == 0 {
		return nil
	}
	return (*C.SVTier)(unsafe.Pointer(&s[0]))
}

// NewTier checks a tier; the error names the first bad field.
func NewTier(epsilon, delta, p, epsilonRef float64) (Tier, error) {
	var out Tier
	var text *C.char
	status := C.svgo_tier_new(C.double(epsilon), C.double(delta), C.double(p), C.double(epsilonRef),
		(*C.SVTier)(unsafe.Pointer(&out)), &text)
	return out, check(status, text)
}

// TickDistance is the tick distance of one distance (finite and >= 0) at the tier.
func (t Tier) TickDistance(distance float64) (float64, error) {
	var out C.double
	var text *C.char
	status := C.svgo_tick_distance(t.c(), C.double(distance), &out, &text)
	return float64(out), check(status, text)
}

// TickDistances is the tick distance of every distance, in one call of sv_tick_distance_batch.
func (t Tier) TickDistances(distances []float64) ([]float64, error) {
	out := make([]float64, len(distances))
	if err := t.TickDistancesInto(distances, out); err != nil {
		return nil, err
	}
	return out, nil
}

// TickDistancesInto is TickDistances into out (at least as long as distances).
func (t Tier) TickDistancesInto(distances, out []float64) error {
	var text *C.char
	status := C.svgo_tick_distance_batch(t.c(), doubles(distances), C.size_t(len(distances)),
		doubles(out), C.size_t(len(out)), &text)
	return check(status, text)
}

// TickPair is the tick distance at the tier of the metric distance between two states.
func (t Tier) TickPair(metric Metric, a, b []float64) (float64, error) {
	if len(a) != len(b) {
		return 0, shapeError("states of different lengths")
	}
	var out C.double
	var text *C.char
	status := C.svgo_tick_pair(C.uint32_t(metric), doubles(a), doubles(b), C.size_t(len(a)), t.c(),
		&out, &text)
	return float64(out), check(status, text)
}

// SmoothTickDistance is the smooth tick distance: logistic gate and stairs of steepness
// sharpness.
func (t Tier) SmoothTickDistance(distance, sharpness float64) (float64, error) {
	var out C.double
	var text *C.char
	status := C.svgo_smooth_tick_distance(t.c(), C.double(distance), C.double(sharpness), &out, &text)
	return float64(out), check(status, text)
}

// TickDistanceRaw is the tick formula without any check: a negative or NaN distance counts 0,
// +Inf the largest finite double.
func TickDistanceRaw(distance, epsilon, delta, p, epsilonRef float64) float64 {
	return float64(C.sv_tick_distance_raw(C.double(distance), C.double(epsilon), C.double(delta),
		C.double(p), C.double(epsilonRef)))
}

// GeometricLadder is count tiers, tier i being (epsilon*ratio^i, delta*ratio^i, p, epsilonRef).
func GeometricLadder(count int, epsilon, delta, ratio, p, epsilonRef float64) ([]Tier, error) {
	if count < 0 {
		return nil, shapeError("count must be >= 0")
	}
	out := make([]Tier, count)
	var text *C.char
	status := C.svgo_geometric_ladder(C.size_t(count), C.double(epsilon), C.double(delta),
		C.double(ratio), C.double(p), C.double(epsilonRef), tiers(out), C.size_t(len(out)), &text)
	if err := check(status, text); err != nil {
		return nil, err
	}
	return out, nil
}

// LadderDistance is the ladder distance over a plain tier slice (validated on every call).
func LadderDistance(ts []Tier, distance float64) ([]float64, error) {
	out := make([]float64, len(ts))
	var text *C.char
	status := C.svgo_ladder_distance(tiers(ts), C.size_t(len(ts)), C.double(distance), doubles(out),
		C.size_t(len(out)), &text)
	if err := check(status, text); err != nil {
		return nil, err
	}
	return out, nil
}

// ZoomReport says where AdaptiveLadderDistance stopped.
type ZoomReport struct {
	TiersExamined int
	StopTier      int  // the first tier whose epsilon exceeds the distance, when HasStopTier
	HasStopTier   bool // false when every tier was used
}

// AdaptiveLadderDistance walks the tiers from the finest and stops at the first one too coarse
// for the distance (the rest are 0).
func AdaptiveLadderDistance(ts []Tier, distance float64) ([]float64, ZoomReport, error) {
	out := make([]float64, len(ts))
	var report C.SVZoomReport
	var text *C.char
	status := C.svgo_adaptive_ladder_distance(tiers(ts), C.size_t(len(ts)), C.double(distance),
		doubles(out), C.size_t(len(out)), &report, &text)
	if err := check(status, text); err != nil {
		return nil, ZoomReport{}, err
	}
	return out, ZoomReport{int(report.tiers_examined), int(report.stop_tier), report.has_stop_tier != 0}, nil
}

// CarryRules is the carry rule of each epsilon: ceil(epsilon), at least 1, saturating.
func CarryRules(epsilons []float64) ([]uint64, error) {
	out := make([]uint64, len(epsilons))
	var count C.size_t
	var text *C.char
	status := C.svgo_carry_rules(doubles(epsilons), C.size_t(len(epsilons)), u64s(out),
		C.size_t(len(out)), &count, &text)
	if err := check(status, text); err != nil {
		return nil, err
	}
	return out[:count], nil
}

// NormalizeTicks is the ticks normalised by rule.
func NormalizeTicks(ticks []float64, rule Normalization) ([]float64, error) {
	out := make([]float64, len(ticks))
	var text *C.char
	status := C.svgo_normalize_ticks(doubles(ticks), C.size_t(len(ticks)), C.uint32_t(rule),
		doubles(out), &text)
	if err := check(status, text); err != nil {
		return nil, err
	}
	return out, nil
}

// EuclideanDistance is the Euclidean distance of two vectors of the same length.
func EuclideanDistance(a, b []float64) (float64, error) {
	if len(a) != len(b) {
		return 0, shapeError("states of different lengths")
	}
	var out C.double
	var text *C.char
	status := C.svgo_euclidean_distance(doubles(a), doubles(b), C.size_t(len(a)), &out, &text)
	return float64(out), check(status, text)
}

// AbsoluteDistance is |a[0] - b[0]| of two states of length 1.
func AbsoluteDistance(a, b []float64) (float64, error) {
	if len(a) != len(b) {
		return 0, shapeError("states of different lengths")
	}
	var out C.double
	var text *C.char
	status := C.svgo_absolute_distance(doubles(a), doubles(b), C.size_t(len(a)), &out, &text)
	return float64(out), check(status, text)
}

// WeightedConsensus is the weighted mean of len(weights) tick vectors, the rows of the
// row-major matrix ticks.
func WeightedConsensus(ticks, weights []float64) ([]float64, error) {
	rows := len(weights)
	if rows == 0 || len(ticks)%rows != 0 {
		return nil, shapeError("ticks must hold len(weights) rows of equal length")
	}
	cols := len(ticks) / rows
	out := make([]float64, cols)
	var text *C.char
	status := C.svgo_weighted_consensus(doubles(ticks), C.size_t(rows), C.size_t(cols),
		doubles(weights), doubles(out), C.size_t(len(out)), &text)
	if err := check(status, text); err != nil {
		return nil, err
	}
	return out, nil
}

// SimpleWeightUpdate updates weights in place: w*exp(-learningRate*r), at least floor,
// renormalised to sum to 1. On failure the weights are left as they were.
func SimpleWeightUpdate(weights, residuals []float64, learningRate, floor float64) error {
	if len(weights) != len(residuals) {
		return shapeError("residuals must be as many as weights")
	}
	var text *C.char
	status := C.svgo_simple_weight_update(doubles(weights), doubles(residuals),
		C.size_t(len(weights)), C.double(learningRate), C.double(floor), &text)
	return check(status, text)
}

// ProgressEfficiency is min(1, max(0, (count - 1) * spacing / pathLength)).
func ProgressEfficiency(count int, spacing, pathLength float64) (float64, error) {
	var out C.double
	var text *C.char
	status := C.svgo_progress_efficiency(C.size_t(count), C.double(spacing), C.double(pathLength),
		&out, &text)
	return float64(out), check(status, text)
}

// ClassifyRegime is the regime code of a count and a value (0 to 3).
func ClassifyRegime(count int, value float64) uint32 {
	return uint32(C.sv_classify_regime(C.size_t(count), C.double(value)))
}
