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

namespace svtool {

OutputStream::OutputStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  buffer_.reserve(kCapacity);
}

OutputStream::OutputStream(const std::string& path) : name_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) throw DataError(path + ": cannot create: " + std::strerror(errno));
  owned_ = true;
  buffer_.reserve(kCapacity);
}

OutputStream::~OutputStream() {
  if (owned_) ::close(fd_);
}

void OutputStream::write(std::string_view text) {
  if (buffer_.size() + text.size() > kCapacity) flush();
  if (text.size() > kCapacity) {
    buffer_.assign(text);
    flush();
    return;
  }
  buffer_.append(text);
}

void OutputStream::number(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  write(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

void OutputStream::whole(std::uint64_t value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  write(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

void OutputStream::flush() {
  if (buffer_.empty()) return;
  if (before_write_) before_write_();
  const char* data = buffer_.data();
  std::size_t left = buffer_.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      buffer_.clear();
      throw DataError(name_ + ": cannot write: " + std::strerror(error));
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  buffer_.clear();
}

TableFormat table_format(std::string_view text) {
  if (text == "csv") return TableFormat::kCsv;
  if (text == "jsonl") return TableFormat::kJsonLines;
  throw UsageError("--format: '" + std::string(text) + "' is not a format (csv or jsonl)");
}

std::string json_string(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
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
    out_.put('\n');
    return;
  }
  for (std::size_t c = 0; c < columns.size(); ++c)
    keys_.push_back((c == 0 ? "{" : ",") + json_string(columns[c]) + ":");
}

void TableWriter::number(double value) {
  open_cell();
  if (format_ == TableFormat::kJsonLines && !std::isfinite(value)) {
    out_.write(std::isnan(value) ? "\"nan\"" : value > 0 ? "\"inf\"" : "\"-inf\"");
    return;
  }
  out_.number(value);
}

void TableWriter::text(std::string_view value) {
  open_cell();
  out_.write(format_ == TableFormat::kCsv ? quote_csv_field(value) : json_string(value));
}

void TableWriter::end_row() {
  if (format_ == TableFormat::kJsonLines) out_.put('}');
  out_.put('\n');
  cell_ = 0;
}

}  // namespace svtool
