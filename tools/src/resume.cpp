// SPDX-License-Identifier: Apache-2.0
// Exactly-once runs: matching an input against the inputs a state has taken in.
#include "resume.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "failure.hpp"

namespace svtool {

// Matches the input of a run against the prefixes recorded by earlier runs, so that rows already
// taken in are not counted twice. Before any rows are read, continue_input() offers the recorded
// lengths, hashes and line counts to the reader and returns the matching record with its row
// count, or an index one past the last record for a new input. The caller keeps that result and
// hands it to record_input() after reading, which updates the record or appends one. No record may
// be added in between, because the index is compared with the size of the list again.
ContinuedInput continue_input(CsvReader& reader, const RunState& state,
                              const std::string& state_path, bool new_stream) {
  if (state.streams.empty()) return {0, 0};
  std::vector<std::size_t> order(state.streams.size());
  for (std::size_t k = 0; k < order.size(); ++k)
    order[k] = k;
  // Shortest prefix first, with equal lengths left in recorded order. `order` leads from a sorted
  // position back to the record: lengths 500 and 200 give {1, 0}, so a match at position 0 means
  // stream 1.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return state.streams[a].bytes < state.streams[b].bytes;
  });
  std::vector<CsvReader::TakenPrefix> prefixes;
  for (const std::size_t k : order)
    prefixes.push_back({state.streams[k].bytes, state.streams[k].hash, state.streams[k].lines});
  // Only a run that may fall back to a new input needs the bytes it read ahead again.
  const std::optional<std::size_t> found = reader.continue_after(prefixes, new_stream);
  if (found) {
    const std::size_t stream = order[*found];
    return {stream, state.streams[stream].rows};
  }
  if (new_stream) return {state.streams.size(), 0};
  const StreamRecord& last = state.streams.back();
  std::string why;
  if (state.streams.size() == 1) {
    why = reader.source() + " does not continue the input this state has taken in (" + last.source +
          ", " + std::to_string(last.bytes) + " bytes, " + std::to_string(last.rows) + " rows): ";
    // Fewer bytes read than the record holds means the input ended too soon; otherwise the content
    // itself must differ.
    why += reader.bytes_read() < last.bytes
               ? "it is shorter than that"
               : "its first " + std::to_string(last.bytes) + " bytes differ";
  } else {
    why = reader.source() + " does not continue any of the " +
          std::to_string(state.streams.size()) +
          " inputs this state has taken in: it differs from each, or is shorter (the last was " +
          last.source + ", " + std::to_string(last.bytes) + " bytes)";
  }
  throw DataError(state_path + ": " + why +
                  "; --new-stream takes it in as a new input, adding to the state");
}

void record_input(RunState& state, const ContinuedInput& input, CsvReader& reader,
                  std::uint64_t rows_this_run) {
  const CsvReader::TakenPrefix taken = reader.taken_prefix();
  if (input.stream == state.streams.size()) state.streams.emplace_back();
  // Taken only after the append above, which may move the records and would leave an earlier
  // reference dangling.
  StreamRecord& record = state.streams[input.stream];
  record.source = reader.source();
  record.bytes = taken.bytes;
  record.hash = taken.hash;
  record.lines = taken.lines;
  // Built from the count before this run, not added to the stored one, so recording the same
  // result again overwrites rather than double counts: 100 before and 20 now give 120 each time.
  record.rows = input.rows_before + rows_this_run;
}

}  // namespace svtool
