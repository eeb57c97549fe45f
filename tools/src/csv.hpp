// SPDX-License-Identifier: Apache-2.0
// Reading CSV input line by line: a header line of column names (or none), then records, from a
// file or from standard input, through one large read buffer, with the file name and line number
// at hand for every message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checksum.hpp"

namespace svtool {

/// How a CSV input is laid out.
struct CsvLayout {
  char delimiter = ',';  ///< separates fields; never a quote, a blank or a line end
  bool header = true;    ///< the first non-blank line names the columns
};

/// One input line after the header: its fields (unquoted, trimmed), valid until the next call to
/// CsvReader::next, and its 1-based line number. A blank line has no fields.
struct CsvLine {
  std::vector<std::string_view> fields;
  std::size_t line = 0;
  bool blank = false;
};

/// A CSV input. With a header, the first non-blank line names the columns; without one, the
/// columns are named column_1, column_2, ... after the first record. Every later non-blank line
/// is a record with exactly as many fields. Fields are trimmed of spaces and tabs; a field may be
/// double-quoted ("a, b" and "say ""hi""") but may not span lines. A UTF-8 byte-order mark and
/// CR-LF line ends are accepted; lines may be of any length.
class CsvReader {
 public:
  /// Opens `path` ("-" reads standard input) and reads the header. Throws DataError with the
  /// system's reason when the file cannot be opened or read, and when it holds no header or the
  /// header is malformed or repeats a column name.
  ///
  /// With `track_prefix` (for runs that keep a state), the reader also keeps a hash of the
  /// bytes taken in so far (see mark_taken) and leaves a last line without a line end unread,
  /// since a writer may still be appending to it.
  CsvReader(const std::string& path, CsvLayout layout = {}, bool track_prefix = false);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  /// The name used in messages: the path, or "<stdin>".
  const std::string& source() const noexcept { return source_; }
  /// The column names, in order.
  const std::vector<std::string>& header() const noexcept { return header_; }
  /// "SOURCE:LINE", the prefix of a message about `line`.
  std::string where(std::size_t line) const;

  /// Reads the next line after the header into `line`, blank lines included; false at the end
  /// of the input. Throws DataError for a read error, an unterminated quote, or a field count
  /// different from the header's.
  bool next(CsvLine& line);

  /// The index of the column named `name_or_number`, or else of the column with that 1-based
  /// number. Throws DataError naming the columns when there is no such column.
  std::size_t column_index(std::string_view name_or_number) const;

  /// Bytes read so far, and the size of the input when it is a regular file.
  std::uint64_t bytes_read() const noexcept { return bytes_read_; }
  std::optional<std::uint64_t> total_bytes() const noexcept { return total_bytes_; }
  /// A prefix of an input taken in by an earlier run: its length in bytes, its PrefixHash and
  /// the lines it holds.
  struct TakenPrefix {
    std::uint64_t bytes;
    std::uint64_t hash;
    std::uint64_t lines;
  };
  /// Right after construction, with `track_prefix`: reads the input ahead, hashing it, until
  /// one of `prefixes` (sorted by length, shortest first) is found to be the input's own
  /// beginning; then the reader continues after that prefix and its index is returned. When
  /// none is, nothing is returned and the reader is where it was if `keep` (the bytes read ahead
  /// are then held in memory), else anywhere (the caller gives up on the input).
  std::optional<std::size_t> continue_after(const std::vector<TakenPrefix>& prefixes, bool keep);
  /// With `track_prefix`: the line last returned by next() is taken in; the prefix ends after it.
  void mark_taken() noexcept {
    mark_ = base_ + begin_;
    mark_line_ = line_number_;
  }
  /// The prefix taken in so far (the header, then every line up to the last marked one), its
  /// PrefixHash, and the lines it holds.
  TakenPrefix taken_prefix();
  /// True when a last line without a line end was left unread (with `track_prefix`).
  bool held_back_partial_line() const noexcept { return held_back_; }

  /// Called after each read from the input with the bytes read so far.
  void set_on_read(std::function<void(std::uint64_t)> hook) { on_read_ = std::move(hook); }

 private:
  bool read_line(std::string_view& text);
  bool refill();
  bool split(std::string_view text, std::vector<std::string_view>& fields);
  void hash_up_to(std::uint64_t offset) noexcept;

  std::string source_;
  int fd_ = -1;
  bool owned_ = false;
  CsvLayout layout_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // first unread byte in buffer_
  std::size_t end_ = 0;    // one past the last byte read into buffer_
  bool at_end_ = false;
  std::uint64_t bytes_read_ = 0;
  std::optional<std::uint64_t> total_bytes_;
  std::function<void(std::uint64_t)> on_read_;
  std::vector<std::string> header_;
  std::size_t line_number_ = 0;
  std::string unquoted_;  // storage for the fields of a line that needed unquoting
  bool first_record_pending_ = false;
  std::vector<std::string> first_record_;  // without a header: the record that named the columns
  // Prefix tracking: buffer_[0] is byte base_ of the input; bytes from mark_ on are kept in the
  // buffer until hashed; hash_ covers the first hashed_ bytes.
  bool track_prefix_ = false;
  bool hold_partial_ = false;
  bool held_back_ = false;
  std::uint64_t base_ = 0;
  std::uint64_t mark_ = 0;
  std::uint64_t mark_line_ = 0;
  std::uint64_t data_start_ = 0;
  std::uint64_t hashed_ = 0;
  PrefixHash hash_;
};

/// `text` as a CSV field: unchanged, or double-quoted (with inner quotes doubled) when it holds a
/// comma, a quote, or leading or trailing blanks that a reader would otherwise trim.
std::string quote_csv_field(std::string_view text);

/// Parses the value of --delimiter: one character, or "tab" (also "\t") for a tab. Throws
/// UsageError for anything else, and for a quote, a blank or a line end.
char csv_delimiter(std::string_view text);

}  // namespace svtool
