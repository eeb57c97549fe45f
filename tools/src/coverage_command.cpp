// SPDX-License-Identifier: Apache-2.0
// `stavelin coverage`: feeds the states of a CSV file to a coverage meter and prints where each
// state was new, or how many representatives each tier holds in the end.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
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
#include "svg_plot.hpp"
#include "texts.hpp"

namespace svtool {
namespace {

// Runs the coverage command from its argument words to its exit code. run_coverage checks the
// options, opens the output files, locks and reads a kept state if one is named, and then restores
// or creates the library's meter. Each row becomes a state vector, directly or through
// EmbeddingWindow; the meter observes it and reports a flag per tier, which is printed unless only
// a summary is wanted. After the last row the final counts are fetched, the summary and plot are
// written, and the new state is committed last. That order has to stay, because a committed state
// makes the next run pass over these rows.
constexpr const char* kCoverageHelp =
    R"(usage: stavelin coverage --epsilons E1,E2,... [OPTIONS] FILE

Feeds the states of FILE (CSV; "-" reads standard input) to a coverage meter with one tier
per epsilon. A state is new at a tier, and becomes a representative there, when its
distance to every earlier representative of that tier is at least the tier's epsilon.
Each row gives one state: the values of the columns chosen with --columns (every column
by default), or with --embed K the last K values of one column.

Output is one table. By default it has a row per state with the columns line (the input
line), the state's components, then tier_0, tier_1, ...: 1 where the state was new. With
--summary it is instead the summary, a row per tier with the columns tier, epsilon,
representatives (the tier's final count), observations and unique_representatives (the
states observed, and the distinct states kept in all, the same on every row).

options:
  --epsilons LIST     the tier radii, comma-separated, each finite and > 0 (any order)
  --metric NAME       euclidean (default; any number of components) or absolute (one)
  --embed K           delay embedding: the state of row t is (x[t-(K-1)L], ..., x[t-L],
                      x[t]) for the one column x chosen with --columns (or the only one);
                      the first rows, and those whose window reaches over a skipped row,
                      give no state
  --lag L             the lag L of --embed, in rows (default 1)
  --summary           print the summary table instead of the per-state table
  --summary-out FILE  also write the summary table to FILE
  --plot FILE.svg     draw each tier's representatives against the states observed
  --state FILE        continue from the meter kept in FILE, when it exists (same epsilons,
                      dimension and metric), and keep the meter there at the end. Each row
                      is counted exactly once: FILE records the bytes taken from each input,
                      so a run over an input that continues one (the same file grown, or
                      the same bytes again on standard input) takes only the rows after
                      them, and a rerun after a run that was stopped at any moment adds
                      what that run did not. A last line without a line end is left for
                      the next run. Another input is refused (see --new-stream). FILE is
                      locked while a run uses it and replaced atomically, only after every
                      output was written (the embedding window of --embed starts afresh
                      with each run)
  --new-stream        with --state: take an input that continues none of those FILE has
                      taken in as a new one, from its start, instead of refusing it
  --wait              with --state: wait for another run that uses FILE to end, instead
                      of failing at once

)";

// Written after kInputOptionsHelp, so that the input options shared with other code are listed
// right below the command's own.
constexpr const char* kCoverageHelpEnd = R"(
Exit status: 0 on success, 1 when a file or a value is rejected (the message names the
file and line and gives the library's reason), 2 for a bad command line. Rows are printed
as they are read, so those before a rejected line have already been printed.

examples:
  stavelin coverage --epsilons 0.5,1,2 examples/data/walk.csv
  stavelin coverage --epsilons 0.5,1,2,4 --columns co2 --embed 3 --missing skip \
      --summary examples/data/co2_weekly.csv
)";

// The first flag is true for options that take a value. The array length is spelled out and has to
// be raised with each added entry, or the initialiser has too many elements to compile.
constexpr std::array<Option, 10> kCoverageOwnOptions{{
    {"state", true, false},
    {"new-stream", false, false},
    {"wait", false, false},
    {"epsilons", true, false},
    {"metric", true, false},
    {"embed", true, false},
    {"lag", true, false},
    {"summary", false, false},
    {"summary-out", true, false},
    {"plot", true, false},
}};

constexpr auto kCoverageOptions = join_options(kCoverageOwnOptions, kInputOptions);

// The longest window --embed and --lag may ask for, in rows.
constexpr std::uint64_t kMaxWindow = 1000000;

// The match is exact and case-sensitive, and run_coverage calls it before any file is opened.
std::uint32_t metric_id(const std::string& name) {
  if (name == "euclidean") return SV_METRIC_EUCLIDEAN;
  if (name == "absolute") return SV_METRIC_ABSOLUTE;
  throw UsageError("--metric: '" + name + "' is not a metric (euclidean or absolute)");
}

// Keeps the order of the list, because the position of an epsilon is its tier number: 0.5,1,2
// gives tiers 0, 1 and 2. Only the number syntax is checked here. The values then go to the
// library as they are, and its status is checked when the meter is created.
std::vector<double> epsilon_list(const std::string& text) {
  std::vector<double> epsilons;
  for (std::string_view item : split_list(text)) {
    const auto value = parse_double(item);
    if (!value) throw UsageError("--epsilons: '" + std::string(item) + "' is not a number");
    epsilons.push_back(*value);
  }
  return epsilons;
}

// The caller must already know that the option was given, as its value is dereferenced unchecked.
// Refusing 0 keeps the later K-1 from wrapping around, and the upper limit keeps (K-1)*L+1 near
// 10^12 at most, far inside 64 bits.
std::uint64_t positive_option(const ParsedArguments& arguments, const char* name) {
  const std::string text = *arguments.value(name);
  const auto value = parse_uint64(text);
  if (!value || *value == 0 || *value > kMaxWindow)
    throw UsageError(std::string("--") + name + ": '" + text +
                     "' is not a whole number from 1 to " + std::to_string(kMaxWindow));
  return *value;
}

// The last values of one column, for delay embedding; a gap empties it.
class EmbeddingWindow {
 public:
  // The ring holds just the rows that one state spans: K = 3 and L = 2 need (3-1)*2+1 = 5 values,
  // from t-4 to t. dimension must be at least 1, or the subtraction wraps.
  EmbeddingWindow(std::size_t dimension, std::size_t lag)
      : dimension_(dimension), lag_(lag), values_((dimension - 1) * lag + 1) {}

  // Takes the next value; true when the window is full, and then `state` holds the embedded
  // state, oldest component first.
  bool take(double value, bool after_gap, std::vector<double>& state) {
    // Only the count is reset. Old values stay in the ring, but each is overwritten before the
    // window counts as full again, so no state reaches over the gap. The value that comes with the
    // gap flag is the first of the new window.
    if (after_gap) filled_ = 0;
    values_[next_] = value;
    // Stepping past the slot just written puts next_ on the oldest value once the ring is full.
    // With K = 3, L = 2 and next_ now at 1, the state is read from slots 1, 3 and 0, and slot 0 is
    // the newest.
    next_ = (next_ + 1) % values_.size();
    if (filled_ < values_.size()) ++filled_;
    if (filled_ < values_.size()) {
      // A window of 5 rows counts 4 here at the start, and 4 more after each gap that is followed
      // by enough rows.
      ++incomplete_;
      return false;
    }
    // next_ is now the oldest value of the window.
    for (std::size_t k = 0; k < dimension_; ++k)
      state[k] = values_[(next_ + k * lag_) % values_.size()];
    return true;
  }
  std::uint64_t incomplete() const noexcept { return incomplete_; }
  std::size_t span() const noexcept { return values_.size(); }

 private:
  std::size_t dimension_;
  std::size_t lag_;
  std::vector<double> values_;
  // The slot for the next value, kept below values_.size().
  std::size_t next_ = 0;
  // Values taken since the last gap, capped at the size of the ring.
  std::size_t filled_ = 0;
  std::uint64_t incomplete_ = 0;
};

// epsilons and counts run in parallel, one entry per tier, and write_summary indexes both with the
// same t. observations and unique belong to the meter as a whole, so they repeat on each row of
// the table. With a kept state the figures cover the earlier runs too.
struct Summary {
  std::vector<double> epsilons;
  std::vector<std::size_t> counts;
  std::uint64_t observations = 0;
  std::size_t unique = 0;
};

void write_summary(OutputStream& out, TableFormat format, const Summary& summary) {
  TableWriter table(
      out, format,
      {"tier", "epsilon", "representatives", "observations", "unique_representatives"});
  for (std::size_t t = 0; t < summary.counts.size(); ++t) {
    table.whole(t);
    table.number(summary.epsilons[t]);
    table.whole(summary.counts[t]);
    table.whole(summary.observations);
    table.whole(summary.unique);
    table.end_row();
  }
}

// A kept meter continues only a run with the same tiers, states and metric.
void check_coverage_state(const std::string& path, const RunState& state,
                          const std::vector<double>& epsilons, std::size_t dimension,
                          std::uint32_t metric) {
  if (state.command != "coverage")
    throw DataError(path + ": the state of 'stavelin " + state.command +
                    "', not of 'stavelin coverage'");
  auto listed = [](const std::vector<double>& values) {
    std::string text;
    for (const double value : values)
      text += (text.empty() ? "" : ",") + format_double(value);
    return text;
  };
  // Compared exactly and in order: a state kept with 0.5,1 is refused for 1,0.5, because counts
  // and tier columns go by position.
  if (state.epsilons != epsilons)
    throw DataError(path + ": the state was kept with --epsilons " + listed(state.epsilons) +
                    ", this run has --epsilons " + listed(epsilons));
  if (state.width != dimension)
    throw DataError(path + ": the state holds states of " + std::to_string(state.width) +
                    " components, this run's have " + std::to_string(dimension));
  if (state.metric != metric)
    throw DataError(path + ": the state was kept with --metric " +
                    (state.metric == SV_METRIC_ABSOLUTE ? "absolute" : "euclidean") +
                    ", this run has --metric " +
                    (metric == SV_METRIC_ABSOLUTE ? "absolute" : "euclidean"));
}

// The columns of the per-state table: line, the state's components, tier_0, tier_1, ... A
// component named like another column (an input column called "line" or "tier_0", or one
// chosen twice) gets the prefix "input_", again until its name is unique, so no two columns
// share a name.
std::vector<std::string> per_state_columns(const std::vector<std::string>& components,
                                           std::size_t tier_count) {
  std::vector<std::string> columns = {"line"};
  // "line" and the tier names are reserved before the components are looked at, so it is the input
  // column that gives way. A column "line" becomes "input_line". If x is chosen three times, the
  // names are x, input_x and input_input_x. Each round makes the name longer, so the loop ends.
  std::unordered_set<std::string> names = {"line"};
  std::vector<std::string> tiers;
  for (std::size_t t = 0; t < tier_count; ++t) {
    tiers.push_back("tier_" + std::to_string(t));
    names.insert(tiers.back());
  }
  for (const std::string& component : components) {
    std::string name = component;
    while (!names.insert(name).second)
      name = "input_" + name;
    if (name != component)
      note("coverage", "column " + shown_text(component) + " is written as " + shown_text(name) +
                           " (the output has a column of that name)");
    columns.push_back(std::move(name));
  }
  columns.insert(columns.end(), tiers.begin(), tiers.end());
  return columns;
}

}  // namespace

// The combinations of options are checked before the first output file is opened, so a command
// line refused there leaves no file behind.
int run_coverage(std::span<const std::string> words, OutputStream& out) {
  const ParsedArguments arguments = parse_arguments(words, kCoverageOptions);
  if (arguments.help_requested()) {
    out.write(kCoverageHelp);
    out.write(kInputOptionsHelp);
    out.write(kCoverageHelpEnd);
    return kExitOk;
  }
  const InputSettings settings = input_settings(arguments);
  if (!arguments.has("epsilons")) throw UsageError("--epsilons is required");
  if (arguments.positionals().size() != 1)
    throw UsageError("give exactly one FILE of states (\"-\" for standard input)");
  if (arguments.has("lag") && !arguments.has("embed")) throw UsageError("--lag needs --embed K");
  if (arguments.has("summary") && arguments.has("summary-out"))
    throw UsageError("give --summary (the summary on standard output) or --summary-out FILE");
  const std::vector<double> epsilons = epsilon_list(*arguments.value("epsilons"));
  const std::string metric_name = arguments.value("metric").value_or("euclidean");
  const std::uint32_t metric = metric_id(metric_name);
  // 0 when states are read from the columns as they are.
  const std::uint64_t embed = arguments.has("embed") ? positive_option(arguments, "embed") : 0;
  const std::uint64_t lag = arguments.has("lag") ? positive_option(arguments, "lag") : 1;
  // Each option can be within its own limit while the window is not: --embed 1001 with --lag 1000
  // needs 1000*1000+1 = 1000001 rows, one too many.
  if (embed > 0 && (embed - 1) * lag + 1 > kMaxWindow)
    throw UsageError("--embed and --lag: the window (K-1)*L+1 is longer than " +
                     std::to_string(kMaxWindow) + " rows");
  if ((arguments.has("new-stream") || arguments.has("wait")) && !arguments.has("state"))
    throw UsageError(std::string("--") + (arguments.has("wait") ? "wait" : "new-stream") +
                     " needs --state FILE");
  // Files to write are created before any work, so that a path that cannot be written costs
  // no run.
  std::unique_ptr<OutputStream> plot;
  if (const auto path = arguments.value("plot")) plot = std::make_unique<OutputStream>(*path);
  std::unique_ptr<OutputStream> summary_file;
  if (const auto path = arguments.value("summary-out"))
    summary_file = std::make_unique<OutputStream>(*path);

  out.set_line_buffered(settings.line_buffered);

  // The state is locked before it is read and stays locked until it is replaced, so that two
  // runs never both start from one state.
  std::optional<StateFile> state_file;
  if (const auto path = arguments.value("state")) state_file.emplace(*path, arguments.has("wait"));
  // Empty without --state, and also when the read finds no kept state. The code below tests
  // previous to decide whether to go on from older figures, and state_file to decide whether to
  // save.
  const std::optional<RunState> previous = state_file ? state_file->read() : std::nullopt;

  // The last argument turns on prefix tracking: the reader hashes the bytes of the lines taken and
  // holds back a final line that has no line end. Without --state such a line is read as an
  // ordinary row.
  CsvReader reader(arguments.positionals().front(), settings.layout, state_file.has_value());
  const std::vector<std::size_t> chosen = chosen_or_all_columns(reader, settings);
  // This can only be checked once the input is open, because without --columns the number of
  // chosen columns comes from the input itself.
  if (embed > 0 && chosen.size() != 1)
    throw DataError(reader.source() + ": --embed builds states from one column; " +
                    std::to_string(chosen.size()) + " are chosen (pick one with --columns)");
  const std::size_t dimension = embed > 0 ? static_cast<std::size_t>(embed) : chosen.size();

  std::vector<std::string> components;
  if (embed > 0) {
    const std::string& name = reader.header()[chosen.front()];
    // Counts down inside the condition, so the unsigned k does not wrap. With --embed 3 --lag 2 on
    // column x the names are x[t-4], x[t-2] and x[t], the order in which EmbeddingWindow::take
    // fills the state.
    for (std::uint64_t k = embed; k-- > 0;)
      components.push_back(k == 0 ? name + "[t]" : name + "[t-" + std::to_string(k * lag) + "]");
  } else {
    for (const std::size_t c : chosen)
      components.push_back(reader.header()[c]);
  }

  CoverageMeterHandle meter;
  if (previous) {
    // The restore below is given only the snapshot, not this run's options, so this comparison is
    // what ties the two together.
    check_coverage_state(state_file->path(), *previous, epsilons, dimension, metric);
    SVCoverageMeter* raw = nullptr;
    const SVStatus restored =
        sv_coverage_meter_restore(previous->snapshot.data(), previous->snapshot.size(), &raw);
    // Handed to the handle before the status is checked, so that the pointer has an owner if
    // check_status throws. The branch for a new meter keeps the same order.
    meter.reset(raw);
    check_status(restored, state_file->path());
  } else {
    SVCoverageMeter* raw = nullptr;
    const SVStatus created =
        sv_coverage_meter_new(epsilons.data(), epsilons.size(), dimension, metric, &raw);
    meter.reset(raw);
    check_status(created, "coverage meter for " + reader.source() + " (" +
                              std::to_string(dimension) + " components, --epsilons " +
                              *arguments.value("epsilons") + ", --metric " + metric_name + ")");
  }
  // Settled before the first row is read, since it decides where reading starts. The result is
  // needed again when the input is recorded in the new state.
  ContinuedInput continued{0, 0};
  if (previous)
    continued = continue_input(reader, *previous, state_file->path(), arguments.has("new-stream"));

  // rows.number(c) goes by the position in this list, not by the column's place in the input: if
  // the fourth and second columns are chosen in that order, index 0 is the fourth.
  std::vector<ColumnChoice> choices;
  for (const std::size_t c : chosen)
    choices.push_back({c, ColumnKind::kFinite});
  RowReader rows(reader, std::move(choices), settings.missing);
  Progress progress("stavelin coverage: " + reader.source(), reader.total_bytes(), !settings.quiet);
  const ProgressOutputLink link(progress, out);
  rows.set_progress(progress);

  const bool per_state = !arguments.has("summary");
  // Stays empty with --summary, and the row loop tests it to skip printing.
  std::optional<TableWriter> table;
  if (per_state) {
    table.emplace(out, settings.format, per_state_columns(components, epsilons.size()));
  }

  std::optional<EmbeddingWindow> window;
  if (embed > 0) window.emplace(dimension, static_cast<std::size_t>(lag));
  // One buffer serves all rows. With a window it is filled only when take returns true, and the
  // loop goes on to use it only then.
  std::vector<double> state(dimension);
  std::vector<std::uint8_t> admitted(epsilons.size());
  Summary summary{epsilons, std::vector<std::size_t>(epsilons.size()), 0, 0};
  if (previous) {
    // Counts go on from where the kept meter left them.
    summary.observations = previous->observations;
    // The kept counts must be loaded before the loop raises them, because the plot takes its
    // heights from them: a tier kept with 7 representatives gets its next point at 8.
    std::size_t tier_count = 0;
    check_status(sv_coverage_meter_counts(meter.get(), summary.counts.data(), summary.counts.size(),
                                          &tier_count),
                 state_file->path());
  }
  // The growth curves: for each tier, the observation numbers at which its count rose.
  std::vector<std::vector<std::pair<double, double>>> growth(plot ? epsilons.size() : 0);

  while (rows.next()) {
    if (window) {
      // Such a row is neither observed nor printed, so with --embed 3 and lag 1 the first output
      // row belongs to the third data row.
      if (!window->take(rows.number(0), rows.after_gap(), state)) continue;
    } else {
      for (std::size_t c = 0; c < dimension; ++c)
        state[c] = rows.number(c);
    }
    std::size_t tier_count = 0;
    const SVStatus status = sv_coverage_meter_observe(
        meter.get(), state.data(), state.size(), admitted.data(), admitted.size(), &tier_count);
    // Tested here first so that the position text is built only on failure and not for each row.
    if (status != SV_STATUS_OK) check_status(status, reader.where(rows.line()));
    ++summary.observations;
    for (std::size_t t = 0; t < admitted.size(); ++t) {
      if (!admitted[t]) continue;
      // This running count serves the plot; the figures for the summary replace it after the loop.
      ++summary.counts[t];
      if (plot)
        growth[t].emplace_back(static_cast<double>(summary.observations),
                               static_cast<double>(summary.counts[t]));
    }
    if (!table) continue;
    table->whole(rows.line());
    if (window) {
      for (const double component : state)
        table->number(component);
    } else {
      // Only this branch can pass the text of the current row along. An embedded state also holds
      // values of earlier rows, and the window keeps those as numbers without their text.
      for (std::size_t c = 0; c < dimension; ++c)
        table->number(state[c], rows.shortest_text(c));
    }
    for (const std::uint8_t flag : admitted)
      table->whole(flag ? 1 : 0);
    table->end_row();
  }

  // The final counts come from the meter itself, with the output-array protocol.
  std::size_t tier_count = 0;
  // Called with no array, it only asks for the size, so "buffer too small" is the expected answer
  // and any other status goes to check_status. The second call fills an array of that size.
  const SVStatus sized = sv_coverage_meter_counts(meter.get(), nullptr, 0, &tier_count);
  if (sized != SV_STATUS_BUFFER_TOO_SMALL) check_status(sized, "representative counts");
  summary.counts.assign(tier_count, 0);
  check_status(sv_coverage_meter_counts(meter.get(), summary.counts.data(), summary.counts.size(),
                                        &tier_count),
               "representative counts");
  check_status(sv_coverage_meter_unique_representatives(meter.get(), &summary.unique),
               "unique representatives");
  // Every output is written, and standard output flushed, before the state is replaced: a
  // run that fails on any of them leaves the old state, so its rows are taken again.
  if (!per_state) write_summary(out, settings.format, summary);
  out.flush();
  progress.clear();
  if (summary_file) {
    write_summary(*summary_file, settings.format, summary);
    summary_file->flush();
  }
  if (plot) {
    PlotSpec spec;
    spec.title = "Representatives per tier as states are observed";
    spec.subtitle =
        reader.source() + ", " +
        (embed > 0 ? "column '" + reader.header()[chosen.front()] + "' embedded in " +
                         std::to_string(embed) + " dimensions (lag " + std::to_string(lag) + ")"
                   : std::to_string(dimension) + "-dimensional states") +
        ", " + metric_name + " metric";
    spec.x_label = "states observed";
    spec.y_label = "representatives";
    // A count jumps at one observation and then holds, so sloping lines between the points would
    // show values it never had.
    spec.steps = true;
    // growth was filled by this run's loop alone. In a continued run the curves therefore start at
    // the first new representative of this run, at the observation number and height carried over
    // from the state.
    for (std::size_t t = 0; t < epsilons.size(); ++t) {
      PlotSeries series;
      series.name = "tier " + std::to_string(t) + " (\u03b5 " + format_double(epsilons[t]) +
                    "): " + std::to_string(summary.counts[t]);
      series.points = std::move(growth[t]);
      // Each curve runs to the last observation, flat after its last new representative.
      if (summary.observations > 0)
        series.points.emplace_back(static_cast<double>(summary.observations),
                                   static_cast<double>(summary.counts[t]));
      spec.series.push_back(std::move(series));
    }
    write_svg_plot(*plot, spec);
  }

  if (state_file) {
    // Inside this block, state and sized are new variables that hide the row buffer and the
    // earlier status of the same names.
    RunState state{"coverage", epsilons, dimension, metric, summary.observations, {}, {}, {}};
    // Copied before record_input adds this run's input, so that the inputs taken in by earlier
    // runs stay on record.
    if (previous) state.streams = previous->streams;
    record_input(state, continued, reader, rows.rows_read());
    std::size_t size = 0;
    // The same two calls as for the counts, size first and then the bytes. The snapshot is taken
    // after the last observation, so it agrees with the observation count saved beside it.
    const SVStatus sized = sv_coverage_meter_snapshot(meter.get(), nullptr, 0, &size);
    if (sized != SV_STATUS_BUFFER_TOO_SMALL) check_status(sized, "coverage meter snapshot");
    state.snapshot.resize(size);
    check_status(sv_coverage_meter_snapshot(meter.get(), state.snapshot.data(),
                                            state.snapshot.size(), &size),
                 "coverage meter snapshot");
    // Once this succeeds, the next run continues after these rows. An exception at any earlier
    // step skips it and the previous state stays in force.
    state_file->commit(state);
  }

  std::string report = rows.skip_report();
  // The rows that fill the first window are mentioned only if some row was skipped as well. With
  // --embed 3, lag 1 and one row skipped in the middle, the note counts 2 rows at the start and 2
  // after the gap, 4 in all.
  if (window && rows.rows_skipped() > 0) {
    report += "; " + std::to_string(window->incomplete()) +
              " rows give no state, their window of " + std::to_string(window->span()) +
              " rows starting the input or reaching over a skipped row";
  }
  if (!report.empty()) note("coverage", report);
  if (reader.held_back_partial_line())
    note("coverage",
         reader.source() + ": the last line has no line end yet; it is left for the next run");
  return kExitOk;
}

}  // namespace svtool
