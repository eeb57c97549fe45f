// Conversions between text and numbers.
#include "numbers.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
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

bool is_shortest_text(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    ++i;
  const std::size_t whole_digits = i - start;
  if (whole_digits == 0 || (whole_digits > 1 && text[start] == '0')) return false;
  // Whole numbers of 16 digits and more may not be exact doubles; their fixed form is then the
  // exact value of the double, not the text.
  if (whole_digits > 15) return false;
  std::size_t fraction_digits = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const std::size_t fraction_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      ++i;
    fraction_digits = i - fraction_start;
    if (fraction_digits == 0 || text[i - 1] == '0') return false;
  }
  if (i != text.size()) return false;

  // Significant digits run from the first non-zero digit to the last non-zero one; the decimal
  // exponent is that of the first.
  std::size_t first = std::string_view::npos;
  std::size_t last = 0;
  for (std::size_t k = start; k < text.size(); ++k) {
    if (text[k] < '1' || text[k] > '9') continue;
    if (first == std::string_view::npos) first = k;
    last = k;
  }
  if (first == std::string_view::npos) return fraction_digits == 0;  // "0" and "-0"
  const std::size_t point = start + whole_digits;
  std::size_t significant = last - first + 1;
  if (first < point && last > point) --significant;  // the point lies between them
  if (significant > 15) return false;  // beyond 15 digits a shorter text may read the same
  const long exponent =
      first < point ? static_cast<long>(point - first) - 1 : -static_cast<long>(first - point);
  const std::size_t exponent_digits = std::labs(exponent) >= 100 ? 3 : 2;
  // "d.ddde+XX": the digits, a point when there is more than one, "e", the sign, the exponent.
  const std::size_t scientific = significant + (significant > 1 ? 1 : 0) + 2 + exponent_digits;
  // Without the sign, which both forms share; the fixed form wins ties.
  return text.size() - start <= scientific;
}

std::string format_double(double value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "?";  // 64 bytes always suffice for a double
  return std::string(buffer, end);
}

}  // namespace svtool
