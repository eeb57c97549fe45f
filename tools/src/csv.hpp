// Reading CSV input line by line: a header line of column names, then records, from a file or
// from standard input, with the file name and line number at hand for every message.
#pragma once

#include <cstddef>
#include <fstream>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace svtool {

/// One data line: its fields (unquoted, trimmed) and its 1-based line number in the input.
struct CsvRecord {
  std::vector<std::string> fields;
  std::size_t line = 0;
};

/// A CSV input: the first non-blank line names the columns; every later non-blank line is a
/// record with exactly as many fields. Fields are separated by commas and trimmed of spaces and
/// tabs; a field may be double-quoted ("a, b" and "say ""hi""") but may not span lines. Blank
/// lines, a UTF-8 byte-order mark and CR-LF line ends are accepted.
class CsvReader {
 public:
  /// Opens `path` ("-" reads standard input) and reads the header. Throws DataError when the file
  /// cannot be opened, holds no header, or the header is malformed or repeats a column name.
  explicit CsvReader(const std::string& path);

  /// The name used in messages: the path, or "<stdin>".
  const std::string& source() const noexcept { return source_; }
  /// The column names, in order.
  const std::vector<std::string>& header() const noexcept { return header_; }
  /// "SOURCE:LINE", the prefix of a message about `line`.
  std::string where(std::size_t line) const;

  /// Reads the next record into `record`; false at the end of the input. Throws DataError for an
  /// unreadable input, an unterminated quote, or a field count different from the header's.
  bool next(CsvRecord& record);

  /// The index of the column named `name_or_number`, or else of the column with that 1-based
  /// number. Throws DataError naming the columns when there is no such column.
  std::size_t column_index(std::string_view name_or_number) const;

 private:
  bool read_line(std::string& line);

  std::string source_;
  std::unique_ptr<std::ifstream> file_;
  std::istream* input_ = nullptr;
  std::vector<std::string> header_;
  std::size_t line_number_ = 0;
};

/// `text` as a CSV field: unchanged, or double-quoted (with inner quotes doubled) when it holds a
/// comma, a quote, or leading or trailing blanks that a reader would otherwise trim.
std::string quote_csv_field(std::string_view text);

/// Splits one CSV line into trimmed, unquoted fields. Returns false for an unterminated quote or
/// text after a closing quote.
bool split_csv_line(std::string_view line, std::vector<std::string>& fields);

}  // namespace svtool
