// `stavelin ticks`: the tick distance of each distance at every tier of a ladder, as CSV.
#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "commands.hpp"
#include "csv.hpp"
#include "failure.hpp"
#include "ladder_options.hpp"
#include "library.hpp"
#include "numbers.hpp"

namespace svtool {
namespace {

constexpr const char* kTicksHelp = R"(usage: stavelin ticks LADDER DISTANCES

Prints, for each distance, its tick distance at every tier of the ladder: 0 when the
distance is below the tier's epsilon, else ceil(distance / delta) * (epsilon / epsilon_ref)^p.
Output is CSV: a header line "distance,tier_0,tier_1,...", then one line per distance.

LADDER, one of:
  --tiers FILE            CSV file with the columns epsilon, delta and optionally p
                          (default 0) and epsilon_ref (default 1), one tier per line
  --tier E,D[,P,EREF]     one tier; repeat for each tier, finest first
  --epsilon E --delta D --ratio R --count N [--p P] [--epsilon-ref EREF]
                          geometric ladder: tier i has epsilon E*R^i and delta R^i*D
                          (N at most 1000000; P defaults to 0, EREF to 1)

DISTANCES, one of:
  D [D ...]               distances given as arguments
  --csv FILE [--column C] a column of a CSV file ("-" reads standard input); C is a
                          column name or a 1-based column number, and may be left out
                          when the file has a single column

Exit status: 0 on success, 1 when a file or a value is rejected (the message names the
file and line, or the option, and gives the library's reason), 2 for a bad command line.
Distances from a file are printed as they are read, so those before a rejected line have
already been printed; distances given as arguments print nothing unless all are accepted.

example:
  stavelin ticks --tiers examples/data/ladder.csv --csv examples/data/distances.csv --column distance
)";

constexpr auto kTicksOptions = [] {
  std::array<Option, kLadderOptions.size() + 2> options{};
  std::size_t i = 0;
  for (const Option& option : kLadderOptions)
    options[i++] = option;
  options[i++] = {"csv", true, false};
  options[i++] = {"column", true, false};
  return options;
}();

// Computes one output line; `place` names the source of the distance in messages.
std::string ticks_line(const SVLadder* ladder, double distance, std::vector<double>& ticks,
                       const std::string& place) {
  check_status(sv_ladder_distance_owned(ladder, distance, ticks.data(), ticks.size()), place);
  std::string line = format_double(distance);
  for (double tick : ticks)
    line += ',' + format_double(tick);
  line += '\n';
  return line;
}

}  // namespace

int run_ticks(std::span<const std::string> words, std::ostream& out) {
  const ParsedArguments arguments = parse_arguments(words, kTicksOptions);
  if (arguments.help_requested()) {
    out << kTicksHelp;
    return kExitOk;
  }
  const bool from_csv = arguments.has("csv");
  if (from_csv && !arguments.positionals().empty())
    throw UsageError("give distances either as arguments or with --csv, not both");
  if (!from_csv && arguments.has("column")) throw UsageError("--column needs --csv FILE");
  if (from_csv && arguments.value("csv") == "-" && arguments.value("tiers") == "-")
    throw UsageError("--csv and --tiers cannot both read standard input");
  if (!from_csv && arguments.positionals().empty())
    throw UsageError("no distances: give them as arguments or with --csv FILE --column C");

  // Command-line distances are all parsed before any work, so a typo costs no output.
  std::vector<double> listed;
  for (const std::string& text : arguments.positionals()) {
    const auto value = parse_double(text);
    if (!value) throw UsageError("'" + text + "' is not a distance (a number)");
    listed.push_back(*value);
  }

  const LadderHandle ladder = ladder_from_options(arguments);
  std::size_t tier_count = 0;
  check_status(sv_ladder_len(ladder.get(), &tier_count), "ladder");
  std::vector<double> ticks(tier_count);

  std::optional<CsvReader> reader;
  std::size_t column = 0;
  if (from_csv) {
    reader.emplace(*arguments.value("csv"));
    if (const auto named = arguments.value("column")) {
      column = reader->column_index(*named);
    } else if (reader->header().size() != 1) {
      throw DataError(reader->source() + ": " + std::to_string(reader->header().size()) +
                      " columns; choose one with --column NAME or --column NUMBER");
    }
  }

  std::string header = "distance";
  for (std::size_t t = 0; t < tier_count; ++t)
    header += ",tier_" + std::to_string(t);
  header += '\n';

  if (!reader) {
    // Few enough to hold: all are measured before the first is printed, so a distance the
    // library refuses leaves no partial table behind.
    std::string lines;
    for (std::size_t i = 0; i < listed.size(); ++i)
      lines += ticks_line(ladder.get(), listed[i], ticks,
                          "distance '" + arguments.positionals()[i] + "'");
    out << header << lines;
    return kExitOk;
  }
  // A file may be long or a stream: each line is printed as soon as it is measured, so the lines
  // before a rejected one are already out when it stops the command.
  out << header;
  CsvRecord record;
  while (reader->next(record)) {
    const std::string& text = record.fields[column];
    const auto distance = parse_double(text);
    if (!distance)
      throw DataError(reader->where(record.line) + ": column '" + reader->header()[column] +
                      "': '" + text + "' is not a number");
    out << ticks_line(ladder.get(), *distance, ticks, reader->where(record.line));
  }
  return kExitOk;
}

}  // namespace svtool
