// Reading CSV input line by line.
#include "csv.hpp"

#include <algorithm>
#include <iostream>

#include "failure.hpp"
#include "numbers.hpp"

namespace svtool {

bool split_csv_line(std::string_view line, std::vector<std::string>& fields) {
  fields.clear();
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
      ++i;
    std::string field;
    if (i < line.size() && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        field += line[i++];
      }
      if (!closed) return false;
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
      if (i < line.size() && line[i] != ',') return false;
    } else {
      const std::size_t comma = line.find(',', i);
      const std::size_t end = comma == std::string_view::npos ? line.size() : comma;
      field = std::string(trim(line.substr(i, end - i)));
      i = end;
    }
    fields.push_back(std::move(field));
    if (i >= line.size()) return true;
    ++i;  // the comma
  }
}

std::string quote_csv_field(std::string_view text) {
  const bool plain = text.find_first_of(",\"") == std::string_view::npos && trim(text) == text;
  if (plain) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

CsvReader::CsvReader(const std::string& path) {
  if (path == "-") {
    source_ = "<stdin>";
    input_ = &std::cin;
  } else {
    source_ = path;
    file_ = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!*file_) throw DataError(path + ": cannot open the file");
    input_ = file_.get();
  }

  std::string line;
  while (read_line(line)) {
    if (line_number_ == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (trim(line).empty()) continue;
    if (!split_csv_line(line, header_))
      throw DataError(where(line_number_) + ": malformed header line (unbalanced quotes)");
    for (std::size_t i = 0; i < header_.size(); ++i) {
      if (header_[i].empty())
        throw DataError(where(line_number_) + ": column " + std::to_string(i + 1) +
                        " of the header has no name");
      if (std::find(header_.begin(), header_.begin() + static_cast<std::ptrdiff_t>(i),
                    header_[i]) != header_.begin() + static_cast<std::ptrdiff_t>(i))
        throw DataError(where(line_number_) + ": column name '" + header_[i] +
                        "' appears twice in the header");
    }
    return;
  }
  throw DataError(source_ + ": no header line (the input is empty)");
}

std::string CsvReader::where(std::size_t line) const {
  return source_ + ":" + std::to_string(line);
}

bool CsvReader::read_line(std::string& line) {
  if (!std::getline(*input_, line)) {
    if (input_->bad()) throw DataError(source_ + ": read error");
    return false;
  }
  ++line_number_;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool CsvReader::next(CsvRecord& record) {
  std::string line;
  while (read_line(line)) {
    if (trim(line).empty()) continue;
    record.line = line_number_;
    if (!split_csv_line(line, record.fields))
      throw DataError(where(line_number_) + ": malformed line (unbalanced quotes)");
    if (record.fields.size() != header_.size())
      throw DataError(where(line_number_) + ": " + std::to_string(record.fields.size()) +
                      " fields, but the header has " + std::to_string(header_.size()));
    return true;
  }
  return false;
}

std::size_t CsvReader::column_index(std::string_view name_or_number) const {
  const auto named = std::find(header_.begin(), header_.end(), name_or_number);
  if (named != header_.end()) return static_cast<std::size_t>(named - header_.begin());
  if (const auto number = parse_uint64(name_or_number);
      number && *number >= 1 && *number <= header_.size())
    return static_cast<std::size_t>(*number - 1);
  std::string names;
  for (const std::string& name : header_)
    names += (names.empty() ? "" : ", ") + name;
  throw DataError(source_ + ": no column '" + std::string(name_or_number) + "' (columns: " + names +
                  ")");
}

}  // namespace svtool
