// SPDX-License-Identifier: Apache-2.0
// Resumable runs: the state a command keeps between runs (its settings, its counters, the
// library's snapshot of its handle, and a record of every input it has taken in) in a file that
// is checked whole by a checksum, written by one run at a time, and replaced atomically, so
// that a run killed at any moment leaves either the old state or the new one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace svtool {

/// What the state remembers of one input it has taken in: enough to recognise the input when
/// it is given again, replayed or grown, and to go on after the part already counted.
struct StreamRecord {
  std::string source;       ///< the input's name in the run that last took from it
  std::uint64_t bytes = 0;  ///< the bytes taken in, from the start, ending at a line end
  std::uint64_t hash = 0;   ///< PrefixHash of those bytes
  std::uint64_t lines = 0;  ///< the input lines those bytes hold
  std::uint64_t rows = 0;   ///< the rows taken from them (kept or skipped)
};

/// What a run of `coverage` or `events` leaves for the next one.
struct RunState {
  std::string command;                 ///< "coverage" or "events"
  std::vector<double> epsilons;        ///< coverage: the tier radii; events: empty
  std::uint64_t width = 0;             ///< coverage: the state dimension; events: the tier count
  std::uint32_t metric = 0;            ///< coverage: the metric identifier
  std::uint64_t observations = 0;      ///< coverage: the states observed in all runs
  std::vector<std::uint64_t> lines;    ///< events: the input line of each event, in event order
  std::vector<StreamRecord> streams;   ///< every input taken in, in the order first taken
  std::vector<std::uint8_t> snapshot;  ///< the library's snapshot of the meter or the log
};

/// The state file of one run, held from before it is read until after it is replaced.
///
/// Opening resolves symbolic links (the file is read and replaced at its final target, and the
/// temporary file is made beside that target), refuses anything but a regular file, creates the
/// file empty when there is none, takes an exclusive flock on it (failing at once, or waiting
/// when `wait`), and removes the temporary files of earlier runs of this state that were killed
/// ("TARGET.tmp.PID" whose process is gone). The lock is released when the object is destroyed.
class StateFile {
 public:
  /// Throws DataError with a message naming `path` when it cannot be used or is locked.
  StateFile(std::string path, bool wait);
  ~StateFile();
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  /// The path as given, for messages.
  const std::string& path() const noexcept { return path_; }

  /// Reads the state; nothing when the file is empty (no run has kept a state in it yet). Throws
  /// DataError with the system's reason when it cannot be read, "not a stavelin state file" for
  /// other files, and a refusal naming the version for another format; a file whose checksum or
  /// structure does not hold is "damaged".
  std::optional<RunState> read() const;

  /// Writes `state` atomically: into "TARGET.tmp.PID", flushed to the disk, renamed over the
  /// target, and the directory flushed. Throws DataError with the system's reason on failure,
  /// leaving the old state and no temporary file.
  void commit(const RunState& state) const;

 private:
  std::string path_;
  std::string target_;
  int lock_fd_ = -1;
};

/// The bytes of `state` as a state file (the current format), and back. `name` is used in
/// messages. Exposed for tests of the format.
std::vector<std::uint8_t> encode_run_state(const RunState& state);
RunState decode_run_state(const std::vector<std::uint8_t>& bytes, const std::string& name);

}  // namespace svtool
