// Conversions between text and numbers.
#include "numbers.hpp"

#include <charconv>
#include <cstdlib>
#include <system_error>

namespace svtool {

std::optional<double> parse_double(std::string_view text) {
  // from_chars takes no leading '+', which people do write; a sign after it is still refused.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Decimal text beyond the range of double (1e999, 1e-999) is well-formed but from_chars leaves
  // the value unset; strtod (the tool never changes the "C" locale) gives the infinity or the
  // tiny value it rounds to, which the library then judges like any other.
  if (error == std::errc::result_out_of_range && end == text.data() + text.size())
    return std::strtod(std::string(text).c_str(), nullptr);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_uint64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::vector<std::string_view> split_list(std::string_view text) {
  std::vector<std::string_view> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      items.push_back(trim(text.substr(start)));
      return items;
    }
    items.push_back(trim(text.substr(start, comma - start)));
    start = comma + 1;
  }
}

std::string format_double(double value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "?";  // 64 bytes always suffice for a double
  return std::string(buffer, end);
}

}  // namespace svtool
