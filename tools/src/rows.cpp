// SPDX-License-Identifier: Apache-2.0
// Numeric rows from chosen CSV columns, with the missing-value policy.
#include "rows.hpp"

#include <cmath>

#include "failure.hpp"
#include "numbers.hpp"
#include "texts.hpp"

namespace svtool {
namespace {

// Empty text and every spelling of NaN mark a value as absent; a number that is present is never
// NaN.
bool is_missing(std::string_view text) {
  if (text.empty()) return true;
  // Looks past one sign, so "-nan" is judged by its "n"; a lone "-" has no second character and is
  // judged by itself.
  const char lead = text.front() == '-' || text.front() == '+' ? text[text.size() > 1] : text[0];
  if (lead != 'n' && lead != 'N') return false;  // a number or plain text, never NaN
  const auto value = parse_double(text);
  // Text that merely starts with "n" and does not parse is not missing; it is left for the
  // column's own check to reject.
  return value && std::isnan(*value);
}

// Rows between two looks at the clock for the progress line.
constexpr std::uint64_t kProgressRows = 4096;

}  // namespace

MissingPolicy missing_policy(std::string_view text) {
  if (text == "error") return MissingPolicy::kError;
  if (text == "skip") return MissingPolicy::kSkip;
  throw UsageError("--missing: '" + std::string(text) + "' is not a policy (error or skip)");
}

// The three value vectors have one slot per chosen column, indexed by position in `columns_` and
// not by the column's index in the file.
RowReader::RowReader(CsvReader& reader, std::vector<ColumnChoice> columns, MissingPolicy policy)
    : reader_(reader),
      columns_(std::move(columns)),
      policy_(policy),
      numbers_(columns_.size()),
      wholes_(columns_.size()),
      shortest_(columns_.size()) {}

void RowReader::set_progress(Progress& progress) {
  progress_ = &progress;
  // The callback captures this object and uses the stored pointer, so both the row reader and
  // `progress` must stay in place for as long as `reader_` may call it.
  reader_.set_on_read([this](std::uint64_t bytes) { progress_->update(bytes, rows_read()); });
}

bool RowReader::next_line(std::size_t& blanks, std::size_t& first_blank) {
  while (reader_.next(current_)) {
    if (!current_.blank) return true;
    if (blanks++ == 0) first_blank = current_.line;
  }
  return false;
}

// Returns only under kSkip, and then just remembers the first line; callers add to `skipped_`
// themselves, as one call can stand for several blank lines.
void RowReader::missing(std::size_t line, const std::string& what) {
  if (policy_ == MissingPolicy::kError)
    throw DataError(reader_.where(line) + ": " + what +
                    "; --missing skip drops rows with a missing value");
  if (first_skipped_line_ == 0) first_skipped_line_ = line;
}

bool RowReader::next() {
  bool gap = false;
  while (true) {
    std::size_t blanks = 0;
    std::size_t first_blank = 0;
    // Blank lines with no record after them are the end of the file, not missing rows.
    if (!next_line(blanks, first_blank)) return false;
    // Taken in, whether kept or skipped: a resumed run starts after it.
    reader_.mark_taken();
    if (blanks > 0) {
      // Handled before the record's own cells, so the earliest missing line is the one reported.
      missing(first_blank, "blank line (a missing row)");
      skipped_ += blanks;
      gap = true;
    }

    // All chosen cells are checked for absence before one is parsed, so under kSkip a row with a
    // gap is dropped even if another cell holds bad text. Stopping at the first gap counts the row
    // once.
    bool complete = true;
    for (const ColumnChoice& column : columns_) {
      if (!is_missing(current_.fields[column.index])) continue;
      missing(current_.line,
              "missing value in column " + shown_text(reader_.header()[column.index]));
      complete = false;
      break;
    }
    if (!complete) {
      ++skipped_;
      gap = true;
      continue;
    }

    for (std::size_t k = 0; k < columns_.size(); ++k) {
      const ColumnChoice& column = columns_[k];
      const std::string_view text = current_.fields[column.index];
      if (column.kind == ColumnKind::kWhole) {
        const auto value = parse_uint64(text);
        if (!value)
          throw DataError(reader_.where(current_.line) + ": column " +
                          shown_text(reader_.header()[column.index]) + ": " + shown_text(text) +
                          " is not a whole number from 0 to 18446744073709551615");
        wholes_[k] = *value;
        continue;
      }
      // Plain decimals are settled here, along with whether their text may be copied as it stands;
      // other spellings go on to the general parser.
      if (const auto plain = parse_plain_decimal(text)) {
        numbers_[k] = plain->value;
        shortest_[k] = plain->shortest;
        continue;
      }
      // Clears what an earlier row left in this slot, or shortest_text() would offer text that is
      // not in shortest form.
      shortest_[k] = false;
      const auto value = parse_double(text);
      if (!value)
        throw DataError(reader_.where(current_.line) + ": column " +
                        shown_text(reader_.header()[column.index]) + ": " + shown_text(text) +
                        " is not a number");
      if (column.kind == ColumnKind::kFinite && std::isinf(*value))
        throw DataError(reader_.where(current_.line) + ": column " +
                        shown_text(reader_.header()[column.index]) + ": " + shown_text(text) +
                        " is not a finite number");
      numbers_[k] = *value;
    }
    // Reached only when every chosen cell has parsed, so a row that throws is not counted as kept.
    ++kept_;
    after_gap_ = gap;
    // Counts kept rows only; Progress::update() still decides by the clock whether to draw.
    if (progress_ != nullptr && kept_ % kProgressRows == 0)
      progress_->update(reader_.bytes_read(), rows_read());
    return true;
  }
}

// With 117 rows kept and 3 skipped this reads "skipped 3 of 120 rows (each had a missing value;
// the first at ...)".
std::string RowReader::skip_report() const {
  if (skipped_ == 0) return {};
  return "skipped " + std::to_string(skipped_) + " of " + std::to_string(rows_read()) + " rows (" +
         (skipped_ == 1 ? "it had" : "each had") + " a missing value; the first at " +
         reader_.where(first_skipped_line_) + ")";
}

}  // namespace svtool
