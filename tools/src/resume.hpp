// SPDX-License-Identifier: Apache-2.0
// Exactly-once runs: recognising an input a kept state has already taken from, going on after
// the part it took, and recording what this run took.
#pragma once

#include <cstddef>
#include <cstdint>

#include "csv.hpp"
#include "state_file.hpp"

namespace svtool {

/// Which recorded input a run continues.
struct ContinuedInput {
  std::size_t stream;         ///< index in RunState::streams; == its size for a new input
  std::uint64_t rows_before;  ///< rows that input gave to earlier runs
};

/// Moves `reader` (opened with prefix tracking) past the part of its input that `state` has
/// already taken in: the input continues a recorded one when that one's bytes are its own
/// beginning (the same file grown, or the same bytes replayed on standard input). An input that
/// continues none is refused with a DataError naming `state_path` and saying why, unless
/// `new_stream`, when it is taken in from its start as a new input.
ContinuedInput continue_input(CsvReader& reader, const RunState& state,
                              const std::string& state_path, bool new_stream);

/// Records in `state` what this run took from `reader`'s input: the prefix now taken and the
/// rows it holds (`rows_this_run` more than before).
void record_input(RunState& state, const ContinuedInput& input, CsvReader& reader,
                  std::uint64_t rows_this_run);

}  // namespace svtool
