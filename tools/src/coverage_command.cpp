// `stavelin coverage`: feeds the states of a CSV file to a coverage meter and prints where each
// state was new, then how many representatives each tier holds.
#include <array>
#include <cstdint>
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

constexpr const char* kCoverageHelp =
    R"(usage: stavelin coverage --epsilons E1,E2,... [--metric euclidean|absolute] FILE

Feeds every line of FILE (CSV with a header; each column is one component of the state;
"-" reads standard input) to a coverage meter with one tier per epsilon. A state is new
at a tier, and becomes a representative there, when its distance to every earlier
representative of that tier is at least the tier's epsilon.

Output is CSV, in three blocks separated by a blank line:
  the input columns followed by tier_0, tier_1, ...: 1 where that line's state was new
  tier,epsilon,representatives: the final representative count of each tier
  unique_representatives: how many distinct states were kept in all

options:
  --epsilons LIST   the tier radii, comma-separated, each finite and > 0 (any order)
  --metric NAME     euclidean (default; any number of columns) or absolute (one column)

Exit status: 0 on success, 1 when a file or a value is rejected (the message names the
file and line and gives the library's reason), 2 for a bad command line. Lines are printed
as they are read, so those before a rejected line have already been printed.

example:
  stavelin coverage --epsilons 0.5,1,2 examples/data/walk.csv
)";

constexpr std::array<Option, 2> kCoverageOptions{{
    {"epsilons", true, false},
    {"metric", true, false},
}};

std::uint32_t metric_id(const std::string& name) {
  if (name == "euclidean") return SV_METRIC_EUCLIDEAN;
  if (name == "absolute") return SV_METRIC_ABSOLUTE;
  throw UsageError("--metric: '" + name + "' is not a metric (euclidean or absolute)");
}

std::vector<double> epsilon_list(const std::string& text) {
  std::vector<double> epsilons;
  for (std::string_view item : split_list(text)) {
    const auto value = parse_double(item);
    if (!value) throw UsageError("--epsilons: '" + std::string(item) + "' is not a number");
    epsilons.push_back(*value);
  }
  return epsilons;
}

}  // namespace

int run_coverage(std::span<const std::string> words, std::ostream& out) {
  const ParsedArguments arguments = parse_arguments(words, kCoverageOptions);
  if (arguments.help_requested()) {
    out << kCoverageHelp;
    return kExitOk;
  }
  if (!arguments.has("epsilons")) throw UsageError("--epsilons is required");
  if (arguments.positionals().size() != 1)
    throw UsageError("give exactly one FILE of states (\"-\" for standard input)");
  const std::vector<double> epsilons = epsilon_list(*arguments.value("epsilons"));
  const std::uint32_t metric = metric_id(arguments.value("metric").value_or("euclidean"));

  CsvReader reader(arguments.positionals().front());
  const std::size_t dimension = reader.header().size();
  SVCoverageMeter* raw = nullptr;
  const SVStatus created =
      sv_coverage_meter_new(epsilons.data(), epsilons.size(), dimension, metric, &raw);
  const CoverageMeterHandle meter(raw);
  check_status(created, "coverage meter for " + reader.source() + " (" + std::to_string(dimension) +
                            " columns, --epsilons " + *arguments.value("epsilons") + ", --metric " +
                            arguments.value("metric").value_or("euclidean") + ")");

  for (std::size_t c = 0; c < dimension; ++c)
    out << (c ? "," : "") << quote_csv_field(reader.header()[c]);
  for (std::size_t t = 0; t < epsilons.size(); ++t)
    out << ",tier_" << t;
  out << '\n';

  std::vector<double> state(dimension);
  std::vector<std::uint8_t> admitted(epsilons.size());
  CsvRecord record;
  while (reader.next(record)) {
    for (std::size_t c = 0; c < dimension; ++c) {
      const auto value = parse_double(record.fields[c]);
      if (!value)
        throw DataError(reader.where(record.line) + ": column '" + reader.header()[c] + "': '" +
                        record.fields[c] + "' is not a number");
      state[c] = *value;
    }
    std::size_t tier_count = 0;
    check_status(sv_coverage_meter_observe(meter.get(), state.data(), state.size(), admitted.data(),
                                           admitted.size(), &tier_count),
                 reader.where(record.line));
    for (std::size_t c = 0; c < dimension; ++c)
      out << (c ? "," : "") << record.fields[c];
    for (std::uint8_t flag : admitted)
      out << ',' << (flag ? '1' : '0');
    out << '\n';
  }

  // The counts follow the output-array protocol: ask with no room to learn the size, then copy.
  std::size_t tier_count = 0;
  const SVStatus sized = sv_coverage_meter_counts(meter.get(), nullptr, 0, &tier_count);
  if (sized != SV_STATUS_BUFFER_TOO_SMALL) check_status(sized, "representative counts");
  std::vector<std::size_t> counts(tier_count);
  check_status(sv_coverage_meter_counts(meter.get(), counts.data(), counts.size(), &tier_count),
               "representative counts");
  std::size_t unique = 0;
  check_status(sv_coverage_meter_unique_representatives(meter.get(), &unique),
               "unique representatives");

  out << "\ntier,epsilon,representatives\n";
  for (std::size_t t = 0; t < counts.size(); ++t)
    out << t << ',' << format_double(epsilons[t]) << ',' << counts[t] << '\n';
  out << "\nunique_representatives\n" << unique << '\n';
  return kExitOk;
}

}  // namespace svtool
