// `stavelin events`: appends the events of a CSV file to an event log and prints each tier's
// chain of events through the compact summary.
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "commands.hpp"
#include "csv.hpp"
#include "failure.hpp"
#include "library.hpp"
#include "numbers.hpp"

namespace svtool {
namespace {

constexpr const char* kEventsHelp = R"(usage: stavelin events [--tier T] FILE

Appends every line of FILE (CSV with a header; "-" reads standard input) to an event log:
the first column is the event's payload (a whole number from 0 to 18446744073709551615),
every further column its tick at one tier, tier 0 first. An event belongs to the chain of
each tier where its tick is > 0.

Output is CSV: a header line "tier,event,payload,tick", then, tier by tier, one line for
each event of that tier's chain: the event's index (0 for the first line of FILE), its
payload and its tick at that tier. A tier no event reached has no lines.

options:
  --tier T   print only tier T (0 for the first tick column)

Exit status: 0 on success, 1 when a file or a value is rejected (the message names the
file and line and gives the library's reason), 2 for a bad command line.

example:
  stavelin events examples/data/events.csv
)";

constexpr std::array<Option, 1> kEventsOptions{{
    {"tier", true, false},
}};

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

void print_chain(std::size_t tier, const TierChain& chain, std::ostream& out) {
  for (std::size_t k = 0; k < chain.indices.size(); ++k)
    out << tier << ',' << chain.indices[k] << ',' << chain.payloads[k] << ','
        << format_double(chain.ticks[k]) << '\n';
}

}  // namespace

int run_events(std::span<const std::string> words, std::ostream& out) {
  const ParsedArguments arguments = parse_arguments(words, kEventsOptions);
  if (arguments.help_requested()) {
    out << kEventsHelp;
    return kExitOk;
  }
  if (arguments.positionals().size() != 1)
    throw UsageError("give exactly one FILE of events (\"-\" for standard input)");
  std::optional<std::size_t> only_tier;
  if (const auto text = arguments.value("tier")) {
    const auto tier = parse_uint64(*text);
    if (!tier) throw UsageError("--tier: '" + *text + "' is not a whole number >= 0");
    only_tier = static_cast<std::size_t>(*tier);
  }

  CsvReader reader(arguments.positionals().front());
  if (reader.header().size() < 2)
    throw DataError(reader.source() +
                    ": an events file needs a payload column and at least one tick column");
  const std::size_t tier_count = reader.header().size() - 1;
  const EventLogHandle log(sv_event_log_new(tier_count));
  if (!log) throw DataError(reader.source() + ": event log: " + last_error_text());

  std::vector<double> ticks(tier_count);
  CsvRecord record;
  while (reader.next(record)) {
    const auto payload = parse_uint64(record.fields[0]);
    if (!payload)
      throw DataError(reader.where(record.line) + ": column '" + reader.header()[0] + "': '" +
                      record.fields[0] + "' is not a payload (a whole number >= 0)");
    for (std::size_t t = 0; t < tier_count; ++t) {
      const auto tick = parse_double(record.fields[t + 1]);
      if (!tick)
        throw DataError(reader.where(record.line) + ": column '" + reader.header()[t + 1] + "': '" +
                        record.fields[t + 1] + "' is not a number");
      ticks[t] = *tick;
    }
    std::size_t index = 0;
    check_status(sv_event_log_append(log.get(), *payload, ticks.data(), ticks.size(), &index),
                 reader.where(record.line));
  }

  if (only_tier) {
    // The library judges the tier against the log, so a tier past the last column is refused
    // with its reason; it is read before the header is printed, so a refusal prints nothing.
    const TierChain chain = tier_chain(log.get(), *only_tier, "--tier " + *arguments.value("tier"));
    out << "tier,event,payload,tick\n";
    print_chain(*only_tier, chain, out);
    return kExitOk;
  }
  out << "tier,event,payload,tick\n";
  for (std::size_t t = 0; t < tier_count; ++t)
    print_chain(t, tier_chain(log.get(), t, "tier " + std::to_string(t)), out);
  return kExitOk;
}

}  // namespace svtool
