// SPDX-License-Identifier: Apache-2.0
// Writing results: one buffered stream per output file descriptor, and tables written through it
// as CSV or as JSON Lines.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace svtool {

/// A file descriptor written through one large buffer: nothing reaches the system until the
/// buffer fills or flush() is called, so output costs one write per 64 KiB rather than per line.
class OutputStream {
 public:
  /// Writes to `fd` (not closed on destruction); `name` is used in messages ("standard output").
  OutputStream(int fd, std::string name);
  /// Creates or truncates the file at `path` and writes to it. Throws DataError with the
  /// system's reason when the file cannot be created.
  explicit OutputStream(const std::string& path);
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  /// Appends `text` to the buffer, writing the buffer out when it is full.
  void write(std::string_view text);
  /// Appends one character; see make_room.
  void put_in_room(char c) noexcept { buffer_[used_++] = c; }
  /// Appends `text`; see make_room.
  void write_in_room(std::string_view text) noexcept {
    std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
  }
  /// The most bytes one make_room call may ask for.
  static constexpr std::size_t room_limit() noexcept { return kCapacity; }
  /// Appends one character.
  void put(char c) {
    if (used_ == kCapacity) flush();
    buffer_[used_++] = c;
  }
  /// Ends a line: appends '\n', and with line buffering writes the buffer out.
  void end_line() {
    put('\n');
    if (line_buffered_) flush();
  }
  /// Line buffering (--line-buffered): every line is written out as soon as it ends, for
  /// pipelines that read the results while the input still grows.
  void set_line_buffered(bool on) noexcept { line_buffered_ = on; }
  /// Appends the shortest decimal text that reads back as `value` ("0.1", "1e+300", "inf").
  /// Inline for its common case, a small whole number (a tick count, a flag).
  void number(double value) {
    if (used_ + kNumberRoom > kCapacity) flush();
    number_in_room(value);
  }
  void number_in_room(double value) {
    // Whole numbers below 1e5 are the common case and their shortest text is their plain
    // digits; from 1e5 on, "1e+05" can be shorter, so the general path decides.
    if (value >= 0 && value < 1e5) {
      const auto whole_value = static_cast<std::uint32_t>(value);
      if (static_cast<double>(whole_value) == value && !(value == 0 && std::signbit(value))) {
        used_ += small_whole(buffer_.get() + used_, whole_value);
        return;
      }
    }
    general_number(value);
  }
  /// Appends `value` in decimal.
  void whole(std::uint64_t value) {
    if (used_ + kNumberRoom > kCapacity) flush();
    whole_in_room(value);
  }
  /// Makes room for `bytes` more bytes (at most 64 KiB) in the buffer, so that the *_in_room
  /// calls that follow need no check of their own (each number takes at most 32 bytes).
  void make_room(std::size_t bytes) {
    if (used_ + bytes > kCapacity) flush();
  }
  /// whole() and number() without the check for room; see make_room.
  void whole_in_room(std::uint64_t value) {
    if (value < 100000) {
      used_ += small_whole(buffer_.get() + used_, static_cast<std::uint32_t>(value));
      return;
    }
    char* const at = buffer_.get() + used_;
    used_ += static_cast<std::size_t>(std::to_chars(at, at + kNumberRoom, value).ptr - at);
  }
  /// Writes out everything buffered. Throws DataError with the system's reason on a write error.
  void flush();
  /// Called before each write to the descriptor, for example to clear a progress line from a
  /// terminal that shows both.
  void set_before_write(std::function<void()> hook) { before_write_ = std::move(hook); }

 private:
  void write_out(const char* data, std::size_t size);
  void general_number(double value);
  // Writes `value` (below 100000) at `at`; returns the digits written.
  static std::size_t small_whole(char* at, std::uint32_t value) noexcept {
    std::size_t digits = value < 10      ? 1
                         : value < 100   ? 2
                         : value < 1000  ? 3
                         : value < 10000 ? 4
                                         : 5;
    for (std::size_t k = digits; k-- > 0;) {
      at[k] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    return digits;
  }

  static constexpr std::size_t kCapacity = 64 * 1024;
  // Room for any one number, so that it can be formatted in place.
  static constexpr std::size_t kNumberRoom = 32;
  int fd_;
  bool owned_ = false;
  std::string name_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  bool line_buffered_ = false;
  std::function<void()> before_write_;
};

/// The formats a table can be written in.
enum class TableFormat { kCsv, kJsonLines };

/// Parses the value of --format: "csv" or "jsonl". Throws UsageError otherwise.
TableFormat table_format(std::string_view text);

/// A table written row by row: CSV with a header line, or one JSON object per line with the
/// column names as keys. Cells are given in column order; each row must give every column.
class TableWriter {
 public:
  /// Starts a table with `columns` on `out`; the CSV header is written at once.
  TableWriter(OutputStream& out, TableFormat format, const std::vector<std::string>& columns);

  /// A whole number cell.
  void whole(std::uint64_t value) {
    open_cell();
    out_.whole(value);
  }
  /// A number cell; in JSON a non-finite value is written as the string "inf", "-inf" or "nan",
  /// which JSON has no number for.
  void number(double value) {
    open_cell();
    if (format_ == TableFormat::kJsonLines && !std::isfinite(value)) {
      non_finite(value);
      return;
    }
    out_.number(value);
  }
  /// A number cell for `value`: `shortest_text` is copied when it is not empty (it must then be
  /// the shortest text of `value`, as a reader found it in the input: cheaper than formatting),
  /// else the number is formatted as number() does.
  void number(double value, std::string_view shortest_text);
  /// A whole row of whole number `first`, number `second` (with its shortest text when not
  /// empty, as for number()) and the `count` numbers at `rest`: the same as the cells one by
  /// one, with one check for room in the buffer instead of one per cell.
  void number_row(std::uint64_t first, double second, std::string_view second_text,
                  const double* rest, std::size_t count);
  /// A text cell, quoted as the format needs.
  void text(std::string_view value);
  /// Ends the current row.
  void end_row();

 private:
  void non_finite(double value);
  void open_cell() {
    if (format_ == TableFormat::kCsv) {
      if (cell_ > 0) out_.put(',');
    } else {
      out_.write(keys_[cell_]);
    }
    ++cell_;
  }

  OutputStream& out_;
  TableFormat format_;
  std::vector<std::string> keys_;  // JSON: '{"name":' for the first column, ',"name":' after
  std::size_t cell_ = 0;
};

/// `text` as a JSON string literal, quotes included; bytes that are not valid UTF-8 are each
/// replaced by U+FFFD, so that the result is always valid JSON.
std::string json_string(std::string_view text);

}  // namespace svtool
