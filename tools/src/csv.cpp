// SPDX-License-Identifier: Apache-2.0
// Reading CSV input line by line through one large read buffer.
#include "csv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "failure.hpp"
#include "numbers.hpp"
#include "texts.hpp"

namespace svtool {
namespace {

// Large enough that a fast producer is read in few system calls; lines longer than this make the
// buffer grow.
constexpr std::size_t kReadSize = std::size_t{1} << 20;

bool is_blank(char c, char delimiter) {
  return (c == ' ' || c == '\t') && c != delimiter;
}

}  // namespace

std::string quote_csv_field(std::string_view text) {
  const bool plain = text.find_first_of(",\"\n\r") == std::string_view::npos && trim(text) == text;
  if (plain) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

char csv_delimiter(std::string_view text) {
  if (text == "tab" || text == "\\t") return '\t';
  if (text.size() != 1)
    throw UsageError("--delimiter: give one character (or 'tab'), not '" + std::string(text) + "'");
  const char c = text.front();
  if (c == '"' || c == ' ' || c == '\n' || c == '\r')
    throw UsageError("--delimiter: '" + std::string(text) + "' cannot separate fields");
  return c;
}

CsvReader::CsvReader(const std::string& path, CsvLayout layout, bool track_prefix)
    : layout_(layout), track_prefix_(track_prefix) {
  if (path == "-") {
    source_ = "<stdin>";
    fd_ = STDIN_FILENO;
  } else {
    source_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw DataError(path + ": cannot open: " + std::strerror(errno));
    owned_ = true;
  }
  struct stat status {};
  if (::fstat(fd_, &status) == 0) {
    // A directory opens without complaint and only fails at the first read; say so up front.
    if (S_ISDIR(status.st_mode)) {
      if (owned_) ::close(fd_);
      throw DataError(source_ + ": cannot read: " + std::strerror(EISDIR));
    }
#ifdef F_SETPIPE_SZ
    // A larger pipe lets the writer run ahead by a whole read buffer instead of waking this
    // reader every 64 KiB; refused (by the system's limit) it changes nothing.
    if (S_ISFIFO(status.st_mode)) ::fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(kReadSize));
#endif
    if (S_ISREG(status.st_mode)) {
      const off_t offset = ::lseek(fd_, 0, SEEK_CUR);
      const auto size = static_cast<std::uint64_t>(status.st_size);
      const auto start = offset > 0 ? static_cast<std::uint64_t>(offset) : 0;
      total_bytes_ = size > start ? size - start : 0;
    }
  }
  buffer_.resize(kReadSize);

  std::string_view text;
  while (true) {
    const std::uint64_t line_start = base_ + begin_;
    if (!read_line(text)) break;
    if (line_number_ == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (trim(text).empty()) continue;
    std::vector<std::string_view> fields;
    if (!split(text, fields))
      throw DataError(where(line_number_) + ": malformed " +
                      (layout_.header ? "header line" : "line") + " (unbalanced quotes)");
    if (!layout_.header) {
      // The record is data: the prefix of no rows ends before it.
      data_start_ = line_start;
      mark_ = data_start_;
      mark_line_ = line_number_ - 1;
      hold_partial_ = track_prefix_;
      first_record_.assign(fields.begin(), fields.end());
      first_record_pending_ = true;
      for (std::size_t i = 0; i < fields.size(); ++i)
        header_.push_back("column_" + std::to_string(i + 1));
      return;
    }
    header_.assign(fields.begin(), fields.end());
    // A set of the names seen, so that a header of a million columns is checked in linear time.
    std::unordered_set<std::string_view> seen;
    seen.reserve(header_.size());
    for (std::size_t i = 0; i < header_.size(); ++i) {
      if (header_[i].empty())
        throw DataError(where(line_number_) + ": column " + std::to_string(i + 1) +
                        " of the header has no name");
      if (!seen.insert(header_[i]).second)
        throw DataError(where(line_number_) + ": column name " + shown_text(header_[i]) +
                        " appears twice in the header");
    }
    data_start_ = base_ + begin_;
    mark_ = data_start_;
    mark_line_ = line_number_;
    hold_partial_ = track_prefix_;
    return;
  }
  throw DataError(source_ + ": no " + (layout_.header ? "header line" : "data") +
                  " (the input is empty)");
}

CsvReader::~CsvReader() {
  if (owned_) ::close(fd_);
}

void CsvReader::hash_up_to(std::uint64_t offset) noexcept {
  if (offset <= hashed_) return;
  hash_.update(buffer_.data() + (hashed_ - base_), static_cast<std::size_t>(offset - hashed_));
  hashed_ = offset;
}

std::optional<std::size_t> CsvReader::continue_after(const std::vector<TakenPrefix>& prefixes,
                                                     bool keep) {
  const std::uint64_t saved_begin = base_ + begin_;
  const std::size_t saved_line = line_number_;
  const bool saved_pending = first_record_pending_;
  // With `keep`, a copy of the hash reads ahead, so that the reader's own can go on from
  // where it was if no prefix matches. Both start at the mark, below which nothing stays in
  // the buffer.
  hash_up_to(mark_);
  PrefixHash probe = hash_;
  std::uint64_t probed = hashed_;
  for (std::size_t k = 0; k < prefixes.size(); ++k) {
    const std::uint64_t length = prefixes[k].bytes;
    if (length < data_start_) continue;
    while (base_ + end_ < length) {
      if (!keep) {
        // Nothing read so far is needed again: hash it all and let it go.
        begin_ = end_;
        mark_ = base_ + end_;
      }
      if (!refill()) break;
    }
    if (base_ + end_ < length) break;  // the input is shorter; so are none of the rest
    std::uint64_t digest = 0;
    if (keep) {
      probe.update(buffer_.data() + (probed - base_), static_cast<std::size_t>(length - probed));
      probed = length;
      digest = probe.digest();
    } else {
      hash_up_to(length);
      digest = hash_.digest();
    }
    if (digest != prefixes[k].hash) continue;
    if (keep) {
      hash_ = probe;
      hashed_ = probed;
    }
    begin_ = static_cast<std::size_t>(length - base_);
    mark_ = length;
    mark_line_ = prefixes[k].lines;
    line_number_ = static_cast<std::size_t>(prefixes[k].lines);
    if (length > data_start_) first_record_pending_ = false;
    return k;
  }
  if (keep) {
    begin_ = static_cast<std::size_t>(saved_begin - base_);
    line_number_ = saved_line;
    first_record_pending_ = saved_pending;
  }
  return std::nullopt;
}

CsvReader::TakenPrefix CsvReader::taken_prefix() {
  hash_up_to(mark_);
  return {mark_, hash_.digest(), mark_line_};
}

std::string CsvReader::where(std::size_t line) const {
  return source_ + ":" + std::to_string(line);
}

bool CsvReader::refill() {
  if (at_end_) return false;
  // With prefix tracking, bytes after the last line taken stay until they are hashed.
  std::size_t keep_from = begin_;
  if (track_prefix_) {
    keep_from = std::min<std::size_t>(begin_, static_cast<std::size_t>(mark_ - base_));
    hash_up_to(base_ + keep_from);
  }
  if (keep_from > 0) {
    std::memmove(buffer_.data(), buffer_.data() + keep_from, end_ - keep_from);
    end_ -= keep_from;
    begin_ -= keep_from;
    base_ += keep_from;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  while (true) {
    const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw DataError(source_ + ": cannot read: " + std::strerror(errno));
    }
    if (got == 0) {
      at_end_ = true;
      return false;
    }
    end_ += static_cast<std::size_t>(got);
    bytes_read_ += static_cast<std::uint64_t>(got);
    if (on_read_) on_read_(bytes_read_);
    return true;
  }
}

bool CsvReader::read_line(std::string_view& text) {
  std::size_t scanned = begin_;  // bytes before this hold no line end
  while (true) {
    const void* found = std::memchr(buffer_.data() + scanned, '\n', end_ - scanned);
    if (found != nullptr) {
      const auto newline =
          static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data());
      text = std::string_view(buffer_.data() + begin_, newline - begin_);
      begin_ = newline + 1;
      break;
    }
    const std::size_t offset = scanned - begin_;
    if (!refill()) {
      if (begin_ == end_) return false;
      if (hold_partial_) {
        held_back_ = true;
        return false;
      }
      text = std::string_view(buffer_.data() + begin_, end_ - begin_);  // no final line end
      begin_ = end_;
      break;
    }
    scanned = begin_ + offset;
  }
  ++line_number_;
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return true;
}

bool CsvReader::split(std::string_view text, std::vector<std::string_view>& fields) {
  fields.clear();
  unquoted_.clear();
  // Unquoted text is never longer than the line, so the views into it stay valid.
  if (unquoted_.capacity() < text.size()) unquoted_.reserve(text.size());
  const char delimiter = layout_.delimiter;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && is_blank(text[i], delimiter))
      ++i;
    std::string_view field;
    if (i < text.size() && text[i] == '"') {
      const std::size_t start = ++i;
      bool closed = false;
      bool doubled = false;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            doubled = true;
            i += 2;
            continue;
          }
          closed = true;
          break;
        }
        ++i;
      }
      if (!closed) return false;
      field = text.substr(start, i - start);
      ++i;  // the closing quote
      if (doubled) {
        const std::size_t from = unquoted_.size();
        for (std::size_t k = 0; k < field.size(); ++k) {
          unquoted_.push_back(field[k]);
          if (field[k] == '"') ++k;
        }
        field = std::string_view(unquoted_.data() + from, unquoted_.size() - from);
      }
      while (i < text.size() && is_blank(text[i], delimiter))
        ++i;
      if (i < text.size() && text[i] != delimiter) return false;
    } else {
      const std::size_t next = text.find(delimiter, i);
      const std::size_t end = next == std::string_view::npos ? text.size() : next;
      field = text.substr(i, end - i);
      while (!field.empty() && is_blank(field.back(), delimiter))
        field.remove_suffix(1);
      i = end;
    }
    fields.push_back(field);
    if (i >= text.size()) return true;
    ++i;  // the delimiter
  }
}

bool CsvReader::next(CsvLine& line) {
  if (first_record_pending_) {
    first_record_pending_ = false;
    line.line = line_number_;
    line.blank = false;
    line.fields.assign(first_record_.begin(), first_record_.end());
    return true;
  }
  std::string_view text;
  if (!read_line(text)) return false;
  line.line = line_number_;
  line.fields.clear();
  // Only a line that is empty or starts with a blank can be blank.
  line.blank = text.empty() || ((text[0] == ' ' || text[0] == '\t') && trim(text).empty());
  if (line.blank) return true;
  if (!split(text, line.fields))
    throw DataError(where(line_number_) + ": malformed line (unbalanced quotes)");
  if (line.fields.size() != header_.size())
    throw DataError(where(line_number_) + ": " + std::to_string(line.fields.size()) +
                    " fields, but the header has " + std::to_string(header_.size()));
  return true;
}

std::size_t CsvReader::column_index(std::string_view name_or_number) const {
  const auto named = std::find(header_.begin(), header_.end(), name_or_number);
  if (named != header_.end()) return static_cast<std::size_t>(named - header_.begin());
  if (const auto number = parse_uint64(name_or_number);
      number && *number >= 1 && *number <= header_.size())
    return static_cast<std::size_t>(*number - 1);
  // The names are listed as far as a message can hold them.
  constexpr std::size_t kListed = 20;
  std::string names;
  for (std::size_t c = 0; c < header_.size() && c < kListed; ++c)
    names += (c == 0 ? "" : ", ") + shown_text(header_[c], false);
  if (header_.size() > kListed) names += ", ... (" + std::to_string(header_.size()) + " columns)";
  throw DataError(source_ + ": no column " + shown_text(name_or_number) + " (columns: " + names +
                  ")");
}

}  // namespace svtool
