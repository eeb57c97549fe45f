// SPDX-License-Identifier: Apache-2.0

package stavelin

/*
#include "svgo.h"
*/
import "C"

import (
	"sync/atomic"
	"unsafe"
)

// readSnapshot reads a snapshot by the output-array protocol: a call with capacity 0 learns the
// size, a second one copies the bytes.
func readSnapshot(call func(out *C.uint8_t, capacity C.size_t, size *C.size_t, text **C.char) C.SVStatus) ([]byte, error) {
	var size C.size_t
	var text *C.char
	status := call(nil, 0, &size, &text)
	if status == C.SV_STATUS_BUFFER_TOO_SMALL {
		C.free(unsafe.Pointer(text))
	} else if err := check(status, text); err != nil {
		return nil, err
	}
	out := make([]byte, size)
	text = nil
	status = call(bytes(out), C.size_t(len(out)), &size, &text)
	if err := check(status, text); err != nil {
		return nil, err
	}
	return out[:size], nil
}

// sizes converts the library's size_t counts to ints.
func sizes(s []C.size_t) []int {
	out := make([]int, len(s))
	for i, v := range s {
		out[i] = int(v)
	}
	return out
}

// handlesFreed counts the handles freed, by Close or a finalizer; the tests check with it that
// each handle is freed exactly once.
var handlesFreed atomic.Int64
