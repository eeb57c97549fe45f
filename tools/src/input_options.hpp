// SPDX-License-Identifier: Apache-2.0
// The options every command shares: which columns to read and how the input is laid out, what
// to do with missing values, the output format and the progress display.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "csv.hpp"
#include "output.hpp"
#include "rows.hpp"

namespace svtool {

/// The shared options, for inclusion in a command's option table.
inline constexpr std::array<Option, 7> kInputOptions{{
    {"columns", true, false},
    {"delimiter", true, false},
    {"no-header", false, false},
    {"missing", true, false},
    {"format", true, false},
    {"quiet", false, false, 'q'},
    {"line-buffered", false, false},
}};

/// The help lines of the shared options, for the end of a command's help.
inline constexpr const char* kInputOptionsHelp =
    R"(input and output (every command):
  --columns LIST      the columns to read, by name or 1-based number, comma-separated
  --delimiter C       the field separator of the input (default ','; 'tab' for a tab)
  --no-header         the input has no header line; columns are named column_1, ...
  --missing POLICY    error (default): a blank line, or an empty or nan cell in a column
                      read, stops the run naming the file and line; skip: such rows are
                      dropped and their count is reported on standard error
  --format FORMAT     csv (default) or jsonl (one JSON object per line; infinities and
                      NaN, which JSON lacks, as the strings "inf", "-inf" and "nan"; a
                      byte of a name that is not valid UTF-8 as U+FFFD)
  -q, --quiet         no progress line (it is shown only when standard error is a
                      terminal, for inputs of more than a few megabytes or pipes that run
                      longer than a second)
  --line-buffered     write each output row as soon as it is produced (for pipelines such
                      as tail -f FILE | stavelin coverage ... -)
)";

/// The shared settings of one command line.
struct InputSettings {
  CsvLayout layout;
  MissingPolicy missing = MissingPolicy::kError;
  TableFormat format = TableFormat::kCsv;
  bool quiet = false;
  bool line_buffered = false;
  std::optional<std::string> columns;  ///< the --columns text, when given
};

/// Reads the shared options. Throws UsageError for a bad value.
InputSettings input_settings(const ParsedArguments& arguments);

/// The column indices named by `list` (names or 1-based numbers, comma-separated) in `reader`'s
/// header, in the order given. Throws UsageError for an empty item and DataError for a column
/// the input does not have.
std::vector<std::size_t> chosen_columns(const CsvReader& reader, const std::string& list);

/// The columns `--columns` chose (see chosen_columns), or every column of the header when the
/// option was not given.
std::vector<std::size_t> chosen_or_all_columns(const CsvReader& reader,
                                               const InputSettings& settings);

/// `first` followed by `second`, for building option tables at compile time.
template <std::size_t N, std::size_t M>
constexpr std::array<Option, N + M> join_options(const std::array<Option, N>& first,
                                                 const std::array<Option, M>& second) {
  std::array<Option, N + M> joined{};
  for (std::size_t i = 0; i < N; ++i)
    joined[i] = first[i];
  for (std::size_t i = 0; i < M; ++i)
    joined[N + i] = second[i];
  return joined;
}

}  // namespace svtool
