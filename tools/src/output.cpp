// SPDX-License-Identifier: Apache-2.0
// Writing results through one buffer per descriptor, as CSV or JSON Lines tables.
#include "output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "csv.hpp"
#include "failure.hpp"
#include "texts.hpp"

namespace svtool {

// Leaves owned_ false, so the destructor does not close a descriptor that came from the caller.
OutputStream::OutputStream(int fd, std::string name)
    : fd_(fd), name_(std::move(name)), buffer_(new char[kCapacity]) {}

OutputStream::OutputStream(const std::string& path) : name_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) throw DataError(path + ": cannot create: " + std::strerror(errno));
  // Set only once open() has succeeded, so the destructor closes only a descriptor this object
  // opened.
  owned_ = true;
  buffer_.reset(new char[kCapacity]);
}

// Does not flush: bytes still in the buffer are dropped, so flush() must be called before the
// stream goes away. That call is also where a write error can be reported.
OutputStream::~OutputStream() {
  if (owned_) ::close(fd_);
}

void OutputStream::write(std::string_view text) {
  // With 65000 bytes buffered, a 1000-byte text would pass the 65536 limit, so the buffer goes out
  // first and the text starts a new one.
  if (used_ + text.size() > kCapacity) {
    flush();
    // A text larger than the whole buffer goes straight to the descriptor; the flush above has
    // already sent the earlier bytes, so the order holds.
    if (text.size() > kCapacity) {
      write_out(text.data(), text.size());
      return;
    }
  }
  std::memcpy(buffer_.get() + used_, text.data(), text.size());
  used_ += text.size();
}

// Needs kNumberRoom free bytes at used_, which number() or make_room() secures beforehand. The
// shortest form of a double is at most 24 characters, as in -2.2250738585072014e-308, so the
// conversion fits.
void OutputStream::general_number(double value) {
  char* const at = buffer_.get() + used_;
  const auto result = std::to_chars(at, at + kNumberRoom, value);
  used_ += static_cast<std::size_t>(result.ptr - at);
}

void OutputStream::flush() {
  if (used_ == 0) return;
  const std::size_t size = used_;
  // Cleared before writing: if write_out throws, a later flush, such as the one run_command makes
  // while handling the error, does not send the same bytes again.
  used_ = 0;
  write_out(buffer_.get(), size);
}

void OutputStream::write_out(const char* data, std::size_t size) {
  if (before_write_) before_write_();
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      throw DataError(name_ + ": cannot write: " + std::strerror(errno));
    }
    // write() may accept only part of the data; the loop continues with the rest.
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

TableFormat table_format(std::string_view text) {
  if (text == "csv") return TableFormat::kCsv;
  if (text == "jsonl") return TableFormat::kJsonLines;
  throw UsageError("--format: '" + std::string(text) + "' is not a format (csv or jsonl)");
}

std::string json_string(std::string_view text) {
  std::string quoted = "\"";
  // JSON text is UTF-8: a byte that starts no valid sequence becomes U+FFFD.
  while (true) {
    const std::size_t valid = valid_utf8_prefix(text);
    for (const char c : text.substr(0, valid)) {
      switch (c) {
        case '"':
          quoted += "\\\"";
          break;
        case '\\':
          quoted += "\\\\";
          break;
        case '\n':
          quoted += "\\n";
          break;
        case '\r':
          quoted += "\\r";
          break;
        case '\t':
          quoted += "\\t";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            quoted += "\\u00";
            quoted += kHex[(c >> 4) & 0xF];
            quoted += kHex[c & 0xF];
          } else {
            quoted += c;
          }
      }
    }
    if (valid == text.size()) break;
    quoted += "\xEF\xBF\xBD";
    // Skips the valid part and the one bad byte, then scans again, so "a", 0xFF, "b" keeps both
    // letters around one replacement.
    text.remove_prefix(valid + 1);
  }
  quoted += '"';
  return quoted;
}

TableWriter::TableWriter(OutputStream& out, TableFormat format,
                         const std::vector<std::string>& columns)
    : out_(out), format_(format) {
  if (format_ == TableFormat::kCsv) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) out_.put(',');
      out_.write(quote_csv_field(columns[c]));
    }
    out_.end_line();
    return;
  }
  for (std::size_t c = 0; c < columns.size(); ++c) {
    // Appended piece by piece: g++ 12 at -O3 misreads `"literal" + std::string` as overlapping
    // copies (-Wrestrict).
    std::string key(1, c == 0 ? '{' : ',');
    // Names are escaped once here, so open_cell only copies the finished key for each row.
    key += json_string(columns[c]);
    key += ':';
    keys_.push_back(std::move(key));
  }
}

void TableWriter::non_finite(double value) {
  out_.write(std::isnan(value) ? "\"nan\"" : value > 0 ? "\"inf\"" : "\"-inf\"");
}

void TableWriter::number(double value, std::string_view shortest_text) {
  if (shortest_text.empty()) {
    number(value);
    return;
  }
  open_cell();
  out_.write(shortest_text);
}

void TableWriter::number_row(std::uint64_t first, double second, std::string_view second_text,
                             const double* rest, std::size_t count) {
  // A number takes at most 32 bytes and its comma one more.
  const std::size_t room = 33 * (count + 2) + second_text.size() + 1;
  // The fast path writes no keys and starts at the first column, so JSON, a row already begun or a
  // row larger than the buffer goes cell by cell.
  if (format_ != TableFormat::kCsv || cell_ != 0 || room > OutputStream::room_limit()) {
    whole(first);
    number(second, second_text);
    for (std::size_t k = 0; k < count; ++k)
      number(rest[k]);
    end_row();
    return;
  }
  out_.make_room(room);
  out_.whole_in_room(first);
  out_.put_in_room(',');
  if (second_text.empty())
    out_.number_in_room(second);
  else
    out_.write_in_room(second_text);
  for (std::size_t k = 0; k < count; ++k) {
    out_.put_in_room(',');
    out_.number_in_room(rest[k]);
  }
  // cell_ is still 0 because open_cell was not used, so the next row starts correctly without
  // end_row().
  out_.end_line();
}

void TableWriter::text(std::string_view value) {
  open_cell();
  out_.write(format_ == TableFormat::kCsv ? quote_csv_field(value) : json_string(value));
}

void TableWriter::end_row() {
  // Closes the brace that the first column's key opened.
  if (format_ == TableFormat::kJsonLines) out_.put('}');
  out_.end_line();
  cell_ = 0;
}

}  // namespace svtool
