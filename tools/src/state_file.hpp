// SPDX-License-Identifier: Apache-2.0
// Resumable runs: the state a command keeps between runs (its settings, its counters and the
// library's snapshot of its handle) in a file that is replaced atomically, so that a run killed
// at any moment leaves either the old state or the new one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace svtool {

/// What a run of `coverage` or `events` leaves for the next one.
struct RunState {
  std::string command;                 ///< "coverage" or "events"
  std::vector<double> epsilons;        ///< coverage: the tier radii; events: empty
  std::uint64_t width = 0;             ///< coverage: the state dimension; events: the tier count
  std::uint32_t metric = 0;            ///< coverage: the metric identifier
  std::uint64_t observations = 0;      ///< coverage: the states observed in all runs
  std::vector<std::uint64_t> lines;    ///< events: the input line of each event, in event order
  std::vector<std::uint8_t> snapshot;  ///< the library's snapshot of the meter or the log
};

/// Reads the state at `path`; nothing when there is no such file. Throws DataError with the
/// system's reason when it cannot be read, and "not a stavelin state file" or "damaged" when its
/// bytes are not a whole state (the library checks the snapshot itself when it is restored).
std::optional<RunState> read_run_state(const std::string& path);

/// Writes `state` to `path` atomically: into a temporary file in the same directory, flushed to
/// the disk, renamed over `path`, and the directory flushed, so that `path` always holds a whole
/// old or a whole new state. Throws DataError with the system's reason on failure, leaving
/// `path` as it was.
void write_run_state(const std::string& path, const RunState& state);

}  // namespace svtool
