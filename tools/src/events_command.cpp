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
#include "rows.hpp"
#include "state_file.hpp"

namespace svtool {
namespace {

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
                      tiers), and keep the log there at the end; FILE is replaced atomically,
                      so a run stopped at any moment leaves the old state or the new one.
                      Events of earlier runs keep the line they had in their own input

)";

constexpr const char* kEventsHelpEnd = R"(
Exit status: 0 on success, 1 when a file or a value is rejected (the message names the
file and line and gives the library's reason), 2 for a bad command line.

example:
  stavelin events examples/data/events.csv
)";

constexpr std::array<Option, 2> kEventsOwnOptions{{
    {"tier", true, false},
    {"state", true, false},
}};

constexpr auto kEventsOptions = join_options(kEventsOwnOptions, kInputOptions);

// One tier's chain, as the compact summary gives it: entry k in element k of each array.
struct TierChain {
  std::vector<std::size_t> indices;
  std::vector<std::uint64_t> payloads;
  std::vector<double> ticks;
};

// Reads the chain of one tier; the size is learnt first by a call with no room.
TierChain tier_chain(const SVEventLog* log, std::size_t tier, const std::string& context) {
  std::size_t count = 0;
  const SVStatus sized =
      sv_event_log_compact_summary(log, tier, nullptr, nullptr, nullptr, 0, &count);
  if (sized != SV_STATUS_BUFFER_TOO_SMALL) check_status(sized, context);
  TierChain chain{std::vector<std::size_t>(count), std::vector<std::uint64_t>(count),
                  std::vector<double>(count)};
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
    table.whole(lines.at(chain.indices[k]));
    table.whole(chain.payloads[k]);
    table.number(chain.ticks[k]);
    table.end_row();
  }
}

}  // namespace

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

  CsvReader reader(arguments.positionals().front(), settings.layout);
  const std::vector<std::size_t> chosen = chosen_or_all_columns(reader, settings);
  if (chosen.size() < 2)
    throw DataError(reader.source() +
                    ": an events file needs a payload column and at least one tick column");
  const std::size_t tier_count = chosen.size() - 1;
  const std::optional<std::string> state_path = arguments.value("state");
  const std::optional<RunState> previous = state_path ? read_run_state(*state_path) : std::nullopt;
  EventLogHandle log;
  std::vector<std::size_t> lines;
  if (previous) {
    if (previous->command != "events")
      throw DataError(*state_path + ": the state of 'stavelin " + previous->command +
                      "', not of 'stavelin events'");
    if (previous->width != tier_count)
      throw DataError(*state_path + ": the state holds events of " +
                      std::to_string(previous->width) + " tiers, this run's have " +
                      std::to_string(tier_count));
    SVEventLog* raw = nullptr;
    const SVStatus restored =
        sv_event_log_restore(previous->snapshot.data(), previous->snapshot.size(), &raw);
    log.reset(raw);
    check_status(restored, *state_path);
    std::size_t length = 0;
    check_status(sv_event_log_len(log.get(), &length), *state_path);
    if (length != previous->lines.size())
      throw DataError(*state_path + ": the state file is damaged (its lines and events differ)");
    lines.assign(previous->lines.begin(), previous->lines.end());
  } else {
    log.reset(sv_event_log_new(tier_count));
    if (!log) throw DataError(reader.source() + ": event log: " + last_error_text());
  }

  // The event log defines infinite ticks (+inf touches its tier, -inf does not), so they are
  // read as numbers; only the payload must be whole.
  std::vector<ColumnChoice> choices{{chosen[0], ColumnKind::kWhole}};
  for (std::size_t k = 1; k < chosen.size(); ++k)
    choices.push_back({chosen[k], ColumnKind::kExtended});
  RowReader rows(reader, std::move(choices), settings.missing);
  Progress progress("stavelin events: " + reader.source(), reader.total_bytes(), !settings.quiet);
  const ProgressOutputLink link(progress, out);
  rows.set_progress(progress);

  std::vector<double> ticks(tier_count);
  while (rows.next()) {
    for (std::size_t t = 0; t < tier_count; ++t)
      ticks[t] = rows.number(t + 1);
    std::size_t index = 0;
    const SVStatus status =
        sv_event_log_append(log.get(), rows.whole(0), ticks.data(), ticks.size(), &index);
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
    TableWriter table(out, settings.format, {"tier", "event", "line", "payload", "tick"});
    for (std::size_t t = 0; t < tier_count; ++t)
      print_chain(t, tier_chain(log.get(), t, "tier " + std::to_string(t)), lines, table);
  }
  out.flush();
  if (state_path) {
    // Only a run that got this far replaces the state: one that failed leaves the old one.
    RunState state{"events", {}, tier_count, 0, 0, {lines.begin(), lines.end()}, {}};
    std::size_t size = 0;
    const SVStatus sized = sv_event_log_snapshot(log.get(), nullptr, 0, &size);
    if (sized != SV_STATUS_BUFFER_TOO_SMALL) check_status(sized, "event log snapshot");
    state.snapshot.resize(size);
    check_status(sv_event_log_snapshot(log.get(), state.snapshot.data(), size, &size),
                 "event log snapshot");
    write_run_state(*state_path, state);
  }
  if (const std::string report = rows.skip_report(); !report.empty()) note("events", report);
  return kExitOk;
}

}  // namespace svtool
