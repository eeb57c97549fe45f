// SPDX-License-Identifier: Apache-2.0
// `stavelin ticks`: the tick distance of each distance at every tier of a ladder, as a table.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "commands.hpp"
#include "csv.hpp"
#include "failure.hpp"
#include "input_options.hpp"
#include "ladder_options.hpp"
#include "library.hpp"
#include "numbers.hpp"
#include "progress.hpp"
#include "rows.hpp"
#include "svg_plot.hpp"

namespace svtool {
namespace {

// The help text is cut in two so that the input options this command shares with others can be
// printed between the halves. This half therefore ends with a blank line under its own options.
constexpr const char* kTicksHelp =
    R"(usage: stavelin ticks LADDER DISTANCES [--diff] [--plot FILE.svg] [OPTIONS]

Prints, for each distance, its tick distance at every tier of the ladder: 0 when the
distance is below the tier's epsilon, else ceil(distance / delta) * (epsilon / epsilon_ref)^p.
Output is a table with the columns line, distance, tier_0, tier_1, ...: "line" is the
input line of the distance (for distances given as arguments, their position, 1 first).

LADDER, one of:
  --tiers FILE            CSV file with the columns epsilon, delta and optionally p
                          (default 0) and epsilon_ref (default 1), one tier per line
  --tier E,D[,P,EREF]     one tier; repeat for each tier, finest first
  --epsilon E --delta D --ratio R --count N [--p P] [--epsilon-ref EREF]
                          geometric ladder: tier i has epsilon E*R^i and delta R^i*D
                          (N at most 1000000; P defaults to 0, EREF to 1)

DISTANCES, one of:
  D [D ...]               distances given as arguments
  --csv FILE              a column of a CSV file ("-" reads standard input), chosen with
                          --columns C (a name or a 1-based number; --column C also works),
                          which may be left out when the file has a single column

options:
  --diff                  measure |x[t] - x[t-1]| between each value and the one before:
                          a series of levels becomes the distances of its steps; the first
                          value, and the first after a skipped row, start the series again
  --plot FILE.svg         also draw the tick value of each tier against the distance

)";

// Printed after the shared input options; the line break that opens the literal sets the exit
// status apart from them.
constexpr const char* kTicksHelpEnd = R"(
Exit status: 0 on success, 1 when a file or a value is rejected (the message names the
file and line, or the option, and gives the library's reason), 2 for a bad command line.
Distances from a file are printed as they are read, so those before a rejected line have
already been printed; distances given as arguments print nothing unless all are accepted.

examples:
  stavelin ticks --tiers examples/data/ladder.csv --csv examples/data/distances.csv --columns distance
  stavelin ticks --tiers examples/data/co2_ladder.csv --csv examples/data/co2_weekly.csv \
      --columns co2 --diff --missing skip --plot co2_ticks.svg
)";

// The options this command adds to the ladder and input sets. --columns is not among them: it
// arrives through the input settings, and --column is a second spelling that run_ticks folds into
// it.
constexpr std::array<Option, 4> kTicksOwnOptions{{
    {"csv", true, false},
    {"column", true, false},
    {"diff", false, false},
    {"plot", true, false},
}};

// Rows measured by one batch call: enough to spread the call's cost, few enough to stay in the
// cache.
constexpr std::size_t kBlockRows = 1024;

// One table joined at compile time, so that a single parse covers the ladder, the command's own
// options and the input options.
constexpr auto kTicksOptions =
    join_options(join_options(kLadderOptions, kTicksOwnOptions), kInputOptions);

// Turns each value into the distance to measure: itself, or with --diff its step from the value
// before, none when there is no value before (the first, or the first after a gap).
class DistanceSource {
 public:
  explicit DistanceSource(bool diff) : diff_(diff) {}

  // Call it once for every value present, in input order, even when the result is dropped, because
  // each call makes its value the predecessor of the next. With --diff, the values 5, 7, a gap,
  // 10, 12 give nothing, 2, nothing, 2, and unpaired() ends at 2. Without --diff the value passes
  // straight through, after_gap is ignored and nothing is counted.
  std::optional<double> take(double value, bool after_gap) {
    if (!diff_) return value;
    const bool paired = has_previous_ && !after_gap;
    // Copied before the member is overwritten, since the step below still needs the old value.
    const double previous = previous_;
    // Stored even when no step results: the first value after a gap has no step of its own but is
    // the base of the next one.
    previous_ = value;
    has_previous_ = true;
    if (!paired) {
      ++unpaired_;
      return std::nullopt;
    }
    return std::fabs(value - previous);
  }
  // Includes the very first value of the series, so a caller that wants the values cut off by gaps
  // subtracts one.
  std::uint64_t unpaired() const noexcept { return unpaired_; }

 private:
  bool diff_;
  // Kept apart from previous_, because 0.0 is a legitimate previous value and cannot stand for
  // "none yet".
  bool has_previous_ = false;
  double previous_ = 0.0;
  std::uint64_t unpaired_ = 0;
};

// Measures the distances again instead of taking tick values from the caller, which therefore has
// to keep one number per row and not one per tier. The vector is taken by value because it is
// sorted and thinned here. It must hold no NaN, which would break the ordering that the sort
// relies on.
PlotSpec ticks_plot(const Ladder& ladder, std::vector<double> distances, const std::string& what) {
  std::sort(distances.begin(), distances.end());
  // Repeated distances have the same ticks, so each is measured and drawn once; unique removes
  // neighbours only and so depends on the sort above.
  distances.erase(std::unique(distances.begin(), distances.end()), distances.end());
  PlotSpec spec;
  spec.title = "Ticks per tier by distance";
  spec.subtitle = what;
  spec.x_label = "distance";
  spec.y_label = "ticks";
  // Draws each curve level up to the next measured distance and vertical there, so a jump appears
  // at the first measured distance that shows it, not at the tier's exact threshold.
  spec.steps = true;
  spec.markers = true;  // the distances measured, among the steps drawn between them
  std::vector<double> ticks(ladder.tiers.size());
  spec.series.resize(ladder.tiers.size());
  for (std::size_t t = 0; t < ladder.tiers.size(); ++t)
    spec.series[t].name = "tier " + std::to_string(t) + " (\u03b5 " +
                          format_double(ladder.tiers[t].epsilon) + ", \u03b4 " +
                          format_double(ladder.tiers[t].delta) + ")";
  // Ascending order makes every curve run from left to right.
  for (const double distance : distances) {
    check_status(
        sv_ladder_distance_owned(ladder.handle.get(), distance, ticks.data(), ticks.size()),
        "distance " + format_double(distance));
    for (std::size_t t = 0; t < ticks.size(); ++t)
      spec.series[t].points.emplace_back(distance, ticks[t]);
  }
  return spec;
}

}  // namespace

// Contradictions on the command line are rejected before the ladder is loaded or any input is
// opened. After that the two sources part: distances given as arguments are held and measured one
// by one, while a CSV column is streamed in blocks. Both feed the same DistanceSource, and both
// gather what they measured in `plotted` when a plot is wanted.
int run_ticks(std::span<const std::string> words, OutputStream& out) {
  const ParsedArguments arguments = parse_arguments(words, kTicksOptions);
  if (arguments.help_requested()) {
    out.write(kTicksHelp);
    out.write(kInputOptionsHelp);
    out.write(kTicksHelpEnd);
    return kExitOk;
  }
  const InputSettings settings = input_settings(arguments);
  const bool from_csv = arguments.has("csv");
  if (arguments.has("column") && arguments.has("columns"))
    throw UsageError("give --columns or --column, not both");
  // At most one of the two spellings is present here, so neither silently overrides the other.
  const std::optional<std::string> column_text =
      arguments.has("column") ? arguments.value("column") : settings.columns;
  if (from_csv && !arguments.positionals().empty())
    throw UsageError("give distances either as arguments or with --csv, not both");
  if (!from_csv && column_text) throw UsageError("--columns needs --csv FILE");
  // Standard input can be consumed once, so it cannot supply both the ladder and the distances.
  if (from_csv && arguments.value("csv") == "-" && arguments.value("tiers") == "-")
    throw UsageError("--csv and --tiers cannot both read standard input");
  if (!from_csv && arguments.positionals().empty())
    throw UsageError("no distances: give them as arguments or with --csv FILE --columns C");
  const bool diff = arguments.has("diff");
  out.set_line_buffered(settings.line_buffered);
  // The plot file is created before any work, so that a path that cannot be written costs
  // no run.
  std::unique_ptr<OutputStream> plot;
  // From here on a non-null `plot` is also the flag that tells the measuring code to keep the
  // distances.
  if (const auto path = arguments.value("plot")) plot = std::make_unique<OutputStream>(*path);

  // Command-line distances are all parsed before any work, so a typo costs no output.
  std::vector<std::optional<double>> listed;
  for (const std::string& text : arguments.positionals()) {
    const auto value = parse_double(text);
    if (!value) throw UsageError("'" + text + "' is not a distance (a number)");
    // A NaN is stored as an empty entry instead of being left out, so that `listed` stays index
    // for index with the positionals.
    listed.push_back(std::isnan(*value) ? std::nullopt : value);
  }

  const Ladder ladder = ladder_from_options(arguments);
  const std::size_t tier_count = ladder.tiers.size();
  // A scratch row with one value per tier, overwritten by each single-distance call; whoever needs
  // the values longer must copy them.
  std::vector<double> ticks(tier_count);
  std::vector<std::string> columns = {"line", "distance"};
  for (std::size_t t = 0; t < tier_count; ++t)
    columns.push_back("tier_" + std::to_string(t));
  DistanceSource source(diff);
  std::vector<double> plotted;

  // Leaves its result in `ticks`, where the next call replaces it.
  auto measure = [&](double distance, const std::string& place) {
    check_status(
        sv_ladder_distance_owned(ladder.handle.get(), distance, ticks.data(), ticks.size()), place);
    if (plot) plotted.push_back(distance);
  };

  if (!from_csv) {
    // Few enough to hold: all are measured before the first is printed, so a distance the
    // library refuses leaves no partial table behind.
    std::vector<std::pair<std::size_t, std::vector<double>>> rows;
    // Runs parallel to `rows`: entry r is the distance whose ticks are in rows[r].
    std::vector<double> distances;
    std::uint64_t skipped = 0;
    bool gap = false;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const std::string& text = arguments.positionals()[i];
      if (!listed[i]) {
        if (settings.missing == MissingPolicy::kError)
          throw DataError("distance '" + text +
                          "' is missing; --missing skip drops missing distances");
        ++skipped;
        gap = true;
        continue;
      }
      const std::optional<double> distance = source.take(*listed[i], gap);
      // Cleared after take() has seen it, so a gap separates just one pair of values.
      gap = false;
      if (!distance) continue;
      measure(*distance, "distance '" + text + "'");
      // Stores a copy of `ticks`, which the next measurement overwrites.
      rows.emplace_back(i + 1, ticks);
      distances.push_back(*distance);
    }
    TableWriter table(out, settings.format, columns);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      table.whole(rows[r].first);
      table.number(distances[r]);
      for (const double tick : rows[r].second)
        table.number(tick);
      table.end_row();
    }
    if (skipped > 0)
      note("ticks", "skipped " + std::to_string(skipped) + " of " + std::to_string(listed.size()) +
                        " distances (nan)");
  } else {
    CsvReader reader(*arguments.value("csv"), settings.layout);
    // Stays 0 when no column is named, which is the right index because such a file must have
    // exactly one column.
    std::size_t column = 0;
    if (column_text) {
      const std::vector<std::size_t> chosen = chosen_columns(reader, *column_text);
      if (chosen.size() != 1) throw UsageError("--columns: ticks reads one column of distances");
      column = chosen.front();
    } else if (reader.header().size() != 1) {
      throw DataError(reader.source() + ": " + std::to_string(reader.header().size()) +
                      " columns; choose one with --columns NAME or --columns NUMBER");
    }
    // One column is requested, so below it is number 0 of the row, whatever its index in the file.
    RowReader rows(reader, {{column, ColumnKind::kFinite}}, settings.missing);
    Progress progress("stavelin ticks: " + reader.source(), reader.total_bytes(), !settings.quiet);
    const ProgressOutputLink link(progress, out);
    rows.set_progress(progress);

    // Rows are measured a block at a time with the batch call and printed in order; a block
    // the library refuses is measured again row by row, so the rows before the refused one are
    // printed and the message names its line. With --line-buffered each row is its own block,
    // so that it is printed as soon as it is read.
    TableWriter table(out, settings.format, columns);
    const std::size_t block_rows = settings.line_buffered ? 1 : kBlockRows;
    // This vector, block_lines and text_ends grow together, one entry per row held, and are
    // emptied together; print_row indexes all three with the same k.
    std::vector<double> block_distances;
    std::vector<std::size_t> block_lines;
    std::vector<std::size_t> text_ends;  // end of row k's shortest text in `texts`
    std::string texts;
    // Laid out row by row: with 3 tiers, the ticks of row 2 start at index 6. A block that is not
    // full uses just the front part.
    std::vector<double> block_ticks(block_rows * tier_count);
    block_distances.reserve(block_rows);
    auto print_row = [&](std::size_t k, const double* row_ticks) {
      table.whole(block_lines[k]);
      // The texts are stored end to end, so a row's text starts where the one before it ends:
      // "0.5" and "12" are kept as "0.512" with ends 3 and 5, and row 1 is the 2 bytes from offset
      // 3. With --diff all ends are 0 and the slice is empty.
      const std::size_t begin = k == 0 ? 0 : text_ends[k - 1];
      table.number(block_distances[k], std::string_view(texts).substr(begin, text_ends[k] - begin));
      for (std::size_t t = 0; t < tier_count; ++t)
        table.number(row_ticks[t]);
      table.end_row();
    };
    auto measure_block = [&] {
      const std::size_t count = block_distances.size();
      // Nothing may be waiting, for instance when the last row read has just filled a block.
      if (count == 0) return;
      // The status is kept instead of being checked at once, because a failed batch does not tell
      // here which row was refused.
      const SVStatus status =
          sv_ladder_distance_batch(ladder.handle.get(), block_distances.data(), count,
                                   block_ticks.data(), count * tier_count);
      if (status == SV_STATUS_OK) {
        for (std::size_t k = 0; k < count; ++k)
          print_row(k, block_ticks.data() + k * tier_count);
      } else {
        for (std::size_t k = 0; k < count; ++k) {
          const SVStatus one = sv_ladder_distance_owned(ladder.handle.get(), block_distances[k],
                                                        ticks.data(), ticks.size());
          if (one != SV_STATUS_OK) {
            out.flush();
            check_status(one, reader.where(block_lines[k]));
          }
          print_row(k, ticks.data());
        }
      }
      // With --plot the distances of the whole input are kept in memory; without it no more than
      // one block is.
      if (plot) plotted.insert(plotted.end(), block_distances.begin(), block_distances.end());
      block_distances.clear();
      block_lines.clear();
      text_ends.clear();
      texts.clear();
    };
    try {
      while (rows.next()) {
        const std::optional<double> distance = source.take(rows.number(0), rows.after_gap());
        // A row without a step adds to none of the block's vectors, so they stay in step and the
        // table has no line for it.
        if (!distance) continue;
        block_distances.push_back(*distance);
        block_lines.push_back(rows.line());
        // With --diff the distance is a difference, which has no text in the input.
        if (!diff) texts += rows.shortest_text(0);
        // Pushed even when no text was added, since print_row needs an end for every row.
        text_ends.push_back(texts.size());
        if (block_distances.size() == block_rows) measure_block();
      }
    } catch (const DataError&) {
      // The rows read before a rejected line are printed before its message.
      measure_block();
      throw;
    }
    // Measures the rows left in a block that never filled: 2500 distances make two blocks of 1024
    // and leave 452 for this call.
    measure_block();
    out.flush();
    progress.clear();
    if (const std::string report = rows.skip_report(); !report.empty()) {
      std::string text = report;
      // The first value of the series has no step either but follows no gap, hence the comparison
      // with 1 and the subtraction.
      if (diff && source.unpaired() > 1)
        text += "; " + std::to_string(source.unpaired() - 1) +
                " rows after a gap have no step (there is no row just before them)";
      note("ticks", text);
    }
    if (plot) {
      std::string what = reader.source() + ", column '" + reader.header()[column] + "'";
      if (diff) what += ", steps between consecutive rows";
      write_svg_plot(*plot, ticks_plot(ladder, std::move(plotted), what));
    }
    return kExitOk;
  }
  // Reached for distances given as arguments; the CSV branch has returned. `plotted` may be empty,
  // as with --diff and a single value, and the chart then has axes from 0 to 1 and a legend but no
  // curve.
  if (plot)
    write_svg_plot(*plot, ticks_plot(ladder, std::move(plotted),
                                     std::string(diff ? "steps between " : "") +
                                         "distances given as arguments"));
  return kExitOk;
}

}  // namespace svtool
