// SPDX-License-Identifier: Apache-2.0
// Numeric rows from chosen CSV columns, with the missing-value policy: blank lines and empty or
// "nan" cells are missing; a row with a missing value stops the run or is skipped and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "csv.hpp"
#include "progress.hpp"

namespace svtool {

/// What to do with a row that has a missing value.
enum class MissingPolicy { kError, kSkip };

/// Parses the value of --missing: "error" or "skip". Throws UsageError otherwise.
MissingPolicy missing_policy(std::string_view text);

/// What a chosen column holds.
enum class ColumnKind {
  kFinite,    ///< a finite number; "inf" and "-inf" are rejected
  kExtended,  ///< a number, "inf" and "-inf" included
  kWhole,     ///< a whole number from 0 to 18446744073709551615
};

/// One chosen column: its index in the file and what it must hold.
struct ColumnChoice {
  std::size_t index;
  ColumnKind kind;
};

/// Reads rows of chosen columns. A blank line (before the last record) or a row with an empty or
/// "nan" cell in a chosen column is missing: with MissingPolicy::kError it throws DataError naming
/// the file and line; with kSkip it is dropped, counted, and the next row is marked as following
/// a gap. Blank lines after the last record end the input and are not rows.
class RowReader {
 public:
  RowReader(CsvReader& reader, std::vector<ColumnChoice> columns, MissingPolicy policy);

  /// Reads the next complete row; false at the end of the input. Throws DataError for a missing
  /// value under MissingPolicy::kError, a cell that is not what its column holds, and whatever
  /// the CSV reader rejects.
  bool next();

  /// The 1-based input line of the current row.
  std::size_t line() const noexcept { return current_.line; }
  /// True when rows were skipped between the previous row and this one (or before the first,
  /// in this run or, as told by continue_after_gap, at the end of the earlier runs).
  bool after_gap() const noexcept { return after_gap_; }
  /// Marks the first row of this run as following a gap: the run continues an input whose last
  /// rows taken before were skipped.
  void continue_after_gap() noexcept { gap_pending_ = true; }
  /// True when rows were skipped after the last row returned (or none was returned after a
  /// gap continued): the next row of the input, in this run or the next, follows a gap.
  bool gap_pending() const noexcept { return gap_pending_; }
  /// The number in chosen column `k` of the current row (kFinite or kExtended columns).
  double number(std::size_t k) const noexcept { return numbers_[k]; }
  /// The text of chosen column `k` of the current row when it is exactly the shortest text of
  /// its number (see parse_plain_decimal), so that it can be copied; else empty. Valid until the
  /// next call to next().
  std::string_view shortest_text(std::size_t k) const noexcept {
    return shortest_[k] ? current_.fields[columns_[k].index] : std::string_view();
  }
  /// The whole number in chosen column `k` of the current row (kWhole columns).
  std::uint64_t whole(std::size_t k) const noexcept { return wholes_[k]; }
  /// The rows read so far, kept and skipped.
  std::uint64_t rows_read() const noexcept { return kept_ + skipped_; }
  /// The rows skipped so far, and the line of the first of them (0 when none).
  std::uint64_t rows_skipped() const noexcept { return skipped_; }
  std::size_t first_skipped_line() const noexcept { return first_skipped_line_; }
  /// Reports the bytes and rows read to `progress` after every read from the input and every
  /// few thousand rows.
  void set_progress(Progress& progress);

  /// A one-line report of the skipped rows for standard error ("skipped 3 of 120 rows with a
  /// missing value (the first at FILE:LINE)"), or "" when none was skipped.
  std::string skip_report() const;

 private:
  // Reads the next non-blank line; `blanks` counts the blank lines passed and `first_blank`
  // holds the line of the first.
  bool next_line(std::size_t& blanks, std::size_t& first_blank);
  void missing(std::size_t line, const std::string& what);

  CsvReader& reader_;
  std::vector<ColumnChoice> columns_;
  MissingPolicy policy_;
  CsvLine current_;
  std::vector<double> numbers_;
  std::vector<std::uint64_t> wholes_;
  std::vector<char> shortest_;
  std::uint64_t kept_ = 0;
  std::uint64_t skipped_ = 0;
  std::size_t first_skipped_line_ = 0;
  bool after_gap_ = false;
  bool gap_pending_ = false;
  Progress* progress_ = nullptr;
};

}  // namespace svtool
