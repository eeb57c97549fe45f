// SPDX-License-Identifier: Apache-2.0
// Control of the test binary's replacement operator new: fail the Nth allocation from now on, and
// count the allocations that are still live.
#pragma once

#include <cstddef>

namespace failing_new {

/// Makes the `n`th allocation from now on (1 for the next one) throw std::bad_alloc, or return
/// null for the nothrow forms. Every later allocation succeeds again.
void fail_nth(long n);

/// Stops failing allocations; returns true when an allocation was failed since fail_nth.
bool disarm();

/// Allocations made through operator new and not yet deleted.
long live();

}  // namespace failing_new
