// SPDX-License-Identifier: Apache-2.0

package stavelin

// This file exports the Go side of a meter's distance callback, so its preamble holds
// declarations only.

/*
#include <stddef.h>
*/
import "C"

import (
	"math"
	"runtime/cgo"
	"unsafe"
)

// distance is a meter's Go distance function and a panic it raised during the current call.
type distance struct {
	function func(representative, state []float64) float64
	panicked bool
	value    interface{}
}

//export svgoDistance
func svgoDistance(representative, state *C.double, length C.size_t, userData unsafe.Pointer) (result C.double) {
	d := cgo.Handle(uintptr(userData)).Value().(*distance)
	if d.panicked {
		// After a panic the rest of the call counts every distance as NaN (covering); the
		// panic is raised again once the library call has returned.
		return C.double(math.NaN())
	}
	defer func() {
		if value := recover(); value != nil {
			d.panicked, d.value = true, value
			result = C.double(math.NaN())
		}
	}()
	n := int(length)
	var a, b []float64
	if n > 0 {
		a = unsafe.Slice((*float64)(unsafe.Pointer(representative)), n)
		b = unsafe.Slice((*float64)(unsafe.Pointer(state)), n)
	}
	return C.double(d.function(a, b))
}

// repanic raises a panic the distance function raised during the call that just returned.
func (d *distance) repanic() {
	if d != nil && d.panicked {
		value := d.value
		d.panicked, d.value = false, nil
		panic(value)
	}
}
