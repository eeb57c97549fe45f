// SPDX-License-Identifier: Apache-2.0
// `stavelin events`: appends the events of a CSV file to an event log and prints each tier's
// chain of events through the compact summary.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "commands.hpp"
#include "csv.hpp"
#include "failure.hpp"
#include "input_options.hpp"
#include "library.hpp"
#include "numbers.hpp"
#include "progress.hpp"
#include "resume.hpp"
#include "rows.hpp"
#include "state_file.hpp"

namespace svtool {
namespace {

// Parses the command line, replays CSV rows into an event log held by the library, then prints
// chains read back from that log. With a state file the log starts from the saved snapshot and the
// run ends by saving a new one, so locking, reading, appending, printing and saving happen in that
// order. The vector of input lines runs parallel to the log: element i is the line of event i, and
// both grow together. Printing depends on that pairing, because the library hands back event
// indices and knows nothing of lines.
constexpr const char* kEventsHelp = R"(usage: stavelin events [--tier T] [OPTIONS] FILE

Appends every row of FILE (CSV; "-" reads standard input) to an event log: the first
column read is the event's payload (a whole number from 0 to 18446744073709551615), every
further column its tick at one tier, tier 0 first. The columns read are all of them, or
those chosen with --columns, in the order given. An event belongs to the chain of each tier
where its tick is > 0: inf counts as > 0, and 0, -0, negative ticks and -inf do not.

Output is one table with the columns tier, event, line, payload, tick: tier by tier, one
row for each event of that tier's chain, with the event's index (0 for the first event),
its input line, its payload and its tick at that tier. A tier no event reached has no rows.

options:
  --tier T            print only tier T (0 for the first tick column)
  --state FILE        continue the event log kept in FILE, when it exists (same number of
                      tiers), and keep the log there at the end. Each row is appended exactly
                      once: as with coverage --state, an input that continues one FILE has
                      taken in gives only its rows after those, a last line without a line
                      end is left for the next run, and another input is refused (see
                      --new-stream). FILE is locked while a run uses it and replaced
                      atomically after the output was written. Events of earlier runs keep
                      the line they had in their own input
  --new-stream        with --state: take an input that continues none of those FILE has
                      taken in as a new one, from its start, instead of refusing it
  --wait              with --state: wait for another run that uses FILE to end, instead
                      of failing at once

)";

constexpr const char* kEventsHelpEnd = R"(
Exit status: 0 on success, 1 when a file or a value is rejected (the message names the
file and line and gives the library's reason), 2 for a bad command line.

example:
  stavelin events examples/data/events.csv
)";

// The first flag is true where the option takes a value: tier and state are read with value(), the
// other two just tested with has().
constexpr std::array<Option, 4> kEventsOwnOptions{{
    {"tier", true, false},
    {"state", true, false},
    {"new-stream", false, false},
    {"wait", false, false},
}};

// Joined at compile time, the command's own four entries first and the seven shared ones after
// them. A name must not appear in both tables.
constexpr auto kEventsOptions = join_options(kEventsOwnOptions, kInputOptions);

// One tier's chain, as the compact summary gives it: entry k in element k of each array.
struct TierChain {
  // Positions in the whole log, not in this chain, so they also index the vector of input lines.
  std::vector<std::size_t> indices;
  std::vector<std::uint64_t> payloads;
  std::vector<double> ticks;
};

// Reads the chain of one tier; the size is learnt first by a call with no room.
TierChain tier_chain(const SVEventLog* log, std::size_t tier, const std::string& context) {
  // Stays 0 for a tier no event reached, which leaves the three arrays empty and prints no rows.
  std::size_t count = 0;
  const SVStatus sized =
      sv_event_log_compact_summary(log, tier, nullptr, nullptr, nullptr, 0, &count);
  // Too little room is the expected answer to the sizing call when the chain has entries, and
  // count then holds the number needed. Other failures, such as a tier the log does not have, are
  // reported under the caller's context.
  if (sized != SV_STATUS_BUFFER_TOO_SMALL) check_status(sized, context);
  TierChain chain{std::vector<std::size_t>(count), std::vector<std::uint64_t>(count),
                  std::vector<double>(count)};
  // The arrays now have exactly count elements, and the same count is passed as their room. With
  // an empty chain there is nothing to fetch, so the second call is left out.
  if (count > 0)
    check_status(
        sv_event_log_compact_summary(log, tier, chain.indices.data(), chain.payloads.data(),
                                     chain.ticks.data(), count, &count),
        context);
  return chain;
}

void print_chain(std::size_t tier, const TierChain& chain, const std::vector<std::size_t>& lines,
                 TableWriter& table) {
  for (std::size_t k = 0; k < chain.indices.size(); ++k) {
    table.whole(tier);
    table.whole(chain.indices[k]);
    // The bounds check of at() turns a log and line list that have drifted apart into an exception
    // instead of a wrong read.
    table.whole(lines.at(chain.indices[k]));
    table.whole(chain.payloads[k]);
    table.number(chain.ticks[k]);
    table.end_row();
  }
}

}  // namespace

// Returns only the success code; rejected command lines and data leave as exceptions. Most option
// checks come before the state file is locked or the input opened, but the names in --columns can
// be resolved only once the header has been read.
int run_events(std::span<const std::string> words, OutputStream& out) {
  const ParsedArguments arguments = parse_arguments(words, kEventsOptions);
  if (arguments.help_requested()) {
    out.write(kEventsHelp);
    out.write(kInputOptionsHelp);
    out.write(kEventsHelpEnd);
    return kExitOk;
  }
  const InputSettings settings = input_settings(arguments);
  if (arguments.positionals().size() != 1)
    throw UsageError("give exactly one FILE of events (\"-\" for standard input)");
  std::optional<std::size_t> only_tier;
  if (const auto text = arguments.value("tier")) {
    const auto tier = parse_uint64(*text);
    if (!tier) throw UsageError("--tier: '" + *text + "' is not a whole number >= 0");
    only_tier = static_cast<std::size_t>(*tier);
  }

  // When both options are given without --state, the message names --wait.
  if ((arguments.has("new-stream") || arguments.has("wait")) && !arguments.has("state"))
    throw UsageError(std::string("--") + (arguments.has("wait") ? "wait" : "new-stream") +
                     " needs --state FILE");
  out.set_line_buffered(settings.line_buffered);

  // Locked from before it is read until after it is replaced.
  std::optional<StateFile> state_file;
  if (const auto path = arguments.value("state")) state_file.emplace(*path, arguments.has("wait"));
  // Empty without --state and also on the first run with a new state file; both cases start a
  // fresh log below.
  const std::optional<RunState> previous = state_file ? state_file->read() : std::nullopt;
  const std::string state_name = state_file ? state_file->path() : std::string();
  // Null without --state. It is dereferenced only where previous holds a value, which implies that
  // a state file is open.
  const std::string* state_path = state_file ? &state_name : nullptr;

  // Prefix tracking is on exactly when a state is kept. Without a state, a last line that lacks
  // its line end is therefore read as an ordinary row.
  CsvReader reader(arguments.positionals().front(), settings.layout, state_file.has_value());
  const std::vector<std::size_t> chosen = chosen_or_all_columns(reader, settings);
  if (chosen.size() < 2)
    throw DataError(reader.source() +
                    ": an events file needs a payload column and at least one tick column");
  // The first chosen column is the payload and the rest are ticks, so four chosen columns give
  // three tiers.
  const std::size_t tier_count = chosen.size() - 1;
  EventLogHandle log;
  std::vector<std::size_t> lines;
  if (previous) {
    if (previous->command != "events")
      throw DataError(*state_path + ": the state of 'stavelin " + previous->command +
                      "', not of 'stavelin events'");
    // Every append passes tier_count ticks, so the restored log must have been built for that same
    // number.
    if (previous->width != tier_count)
      throw DataError(*state_path + ": the state holds events of " +
                      std::to_string(previous->width) + " tiers, this run's have " +
                      std::to_string(tier_count));
    SVEventLog* raw = nullptr;
    const SVStatus restored =
        sv_event_log_restore(previous->snapshot.data(), previous->snapshot.size(), &raw);
    // The handle takes the pointer before the status is checked, so whatever the call produced is
    // owned even if the check throws.
    log.reset(raw);
    check_status(restored, *state_path);
    std::size_t length = 0;
    check_status(sv_event_log_len(log.get(), &length), *state_path);
    // Restores the pairing of events and lines before anything is appended; with unequal lengths,
    // later events would be shown with the wrong line.
    if (length != previous->lines.size())
      throw DataError(*state_path + ": the state file is damaged (its lines and events differ)");
    lines.assign(previous->lines.begin(), previous->lines.end());
  } else {
    log.reset(sv_event_log_new(tier_count));
    if (!log) throw DataError(reader.source() + ": event log: " + last_error_text());
  }

  ContinuedInput continued{0, 0};
  // Must run while the reader still stands right after the header, before the row reader takes any
  // line, because matching an earlier prefix starts from there.
  if (previous)
    continued = continue_input(reader, *previous, state_name, arguments.has("new-stream"));

  // The event log defines infinite ticks (+inf touches its tier, -inf does not), so they are
  // read as numbers; only the payload must be whole.
  std::vector<ColumnChoice> choices{{chosen[0], ColumnKind::kWhole}};
  // Positions in choices are what the row reader is asked for later: 0 is the payload, k the tick
  // of tier k - 1. With --columns id,b,a, column b is tier 0 and column a is tier 1.
  for (std::size_t k = 1; k < chosen.size(); ++k)
    choices.push_back({chosen[k], ColumnKind::kExtended});
  RowReader rows(reader, std::move(choices), settings.missing);
  Progress progress("stavelin events: " + reader.source(), reader.total_bytes(), !settings.quiet);
  const ProgressOutputLink link(progress, out);
  rows.set_progress(progress);

  // One buffer serves all rows; each of its elements is overwritten before every append.
  std::vector<double> ticks(tier_count);
  while (rows.next()) {
    for (std::size_t t = 0; t < tier_count; ++t)
      ticks[t] = rows.number(t + 1);
    std::size_t index = 0;
    const SVStatus status =
        sv_event_log_append(log.get(), rows.whole(0), ticks.data(), ticks.size(), &index);
    // Tested here as well so that the place text is built just for a failing row, not for each row
    // read.
    if (status != SV_STATUS_OK) check_status(status, reader.where(rows.line()));
    lines.push_back(rows.line());
  }
  progress.clear();

  if (only_tier) {
    // The library judges the tier against the log, so a tier past the last column is refused
    // with its reason; it is read before the header is printed, so a refusal prints nothing.
    const TierChain chain = tier_chain(log.get(), *only_tier, "--tier " + *arguments.value("tier"));
    TableWriter table(out, settings.format, {"tier", "event", "line", "payload", "tick"});
    print_chain(*only_tier, chain, lines, table);
  } else {
    // The header can go out before any chain is read here, since every tier below tier_count
    // exists in the log.
    TableWriter table(out, settings.format, {"tier", "event", "line", "payload", "tick"});
    for (std::size_t t = 0; t < tier_count; ++t)
      print_chain(t, tier_chain(log.get(), t, "tier " + std::to_string(t)), lines, table);
  }
  // The output is flushed before the state is replaced: a run that fails to write it leaves
  // the old state.
  out.flush();
  if (state_file) {
    RunState state{"events", {}, tier_count, 0, 0, {lines.begin(), lines.end()}, {}, {}};
    // Inputs taken in by earlier runs are carried over, so that a later run can still recognise
    // them; record_input then enters this run's input.
    if (previous) state.streams = previous->streams;
    record_input(state, continued, reader, rows.rows_read());
    std::size_t size = 0;
    // Same two-step pattern as in tier_chain: ask for the size with no room, then fill a buffer of
    // that size.
    const SVStatus sized = sv_event_log_snapshot(log.get(), nullptr, 0, &size);
    if (sized != SV_STATUS_BUFFER_TOO_SMALL) check_status(sized, "event log snapshot");
    state.snapshot.resize(size);
    check_status(sv_event_log_snapshot(log.get(), state.snapshot.data(), size, &size),
                 "event log snapshot");
    // Comes after the snapshot has been filled and checked, so an exception from any earlier step
    // leaves the old state file in place.
    state_file->commit(state);
  }
  if (const std::string report = rows.skip_report(); !report.empty()) note("events", report);
  if (reader.held_back_partial_line())
    note("events",
         reader.source() + ": the last line has no line end yet; it is left for the next run");
  return kExitOk;
}

}  // namespace svtool
