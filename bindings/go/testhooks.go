// SPDX-License-Identifier: Apache-2.0

package stavelin

/*
#include "svgo.h"
*/
import "C"

// nullPointerCall makes the one call whose failure the package otherwise never lets through: a
// null ladder handle (used by the tests for status 1 and its text).
func nullPointerCall() error {
	var text *C.char
	out := make([]float64, 1)
	return check(C.svgo_ladder_distance_owned(nil, 1, doubles(out), 1, &text), text)
}
