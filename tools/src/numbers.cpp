// Conversions between text and numbers.
#include "numbers.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

namespace svtool {

std::optional<double> parse_double(std::string_view text) {
  if (const auto plain = parse_plain_decimal(text)) return plain->value;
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

std::optional<PlainDecimal> parse_plain_decimal(std::string_view text) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr std::uint64_t kExactLimit = std::uint64_t{1} << 53;
  const char* at = text.data();
  const char* const end = at + text.size();
  bool negative = false;
  bool plus = false;
  if (at < end && (*at == '-' || *at == '+')) {
    negative = *at == '-';
    plus = !negative;
    ++at;
  }
  const char* const whole_start = at;
  std::uint64_t mantissa = 0;
  std::size_t digits = 0;  // every digit read, leading zeros included
  std::size_t whole_digits = 0;
  std::size_t first_significant = 0;  // 1-based index among the digits; 0 while none
  std::size_t last_significant = 0;
  auto take = [&](char c) {
    ++digits;
    if (c != '0') {
      if (first_significant == 0) first_significant = digits;
      last_significant = digits;
    }
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
  };
  while (at < end && *at >= '0' && *at <= '9' && digits < 19)
    take(*at++);
  whole_digits = digits;
  if (whole_digits == 0 || (at < end && *at >= '0' && *at <= '9')) return std::nullopt;
  std::size_t fraction_digits = 0;
  bool point = false;
  if (at < end && *at == '.') {
    point = true;
    ++at;
    while (at < end && *at >= '0' && *at <= '9' && digits < 19) {
      take(*at++);
      ++fraction_digits;
    }
    if (fraction_digits == 0) return std::nullopt;
  }
  if (at != end || mantissa > kExactLimit || fraction_digits > 22) return std::nullopt;

  double value = static_cast<double>(mantissa) / kPowersOfTen[fraction_digits];
  if (negative) value = -value;

  bool shortest = !plus && !(whole_digits > 1 && *whole_start == '0') && whole_digits <= 15 &&
                  !(point && whole_start[whole_digits + fraction_digits] == '0');
  if (shortest && first_significant == 0) {
    shortest = !point;  // "0" and "-0"; "0.0" is not
  } else if (shortest) {
    std::size_t significant = last_significant - first_significant + 1;
    if (significant > 15) shortest = false;
    // The decimal exponent of the first significant digit.
    const long exponent = static_cast<long>(whole_digits) - static_cast<long>(first_significant);
    const std::size_t exponent_digits = exponent >= 100 || exponent <= -100 ? 3 : 2;
    // "d.ddde+XX": the digits, a point when there is more than one, "e", a sign, the exponent;
    // the fixed form (without the sign both share) wins ties.
    const std::size_t scientific = significant + (significant > 1 ? 1 : 0) + 2 + exponent_digits;
    const std::size_t fixed = whole_digits + (point ? 1 + fraction_digits : 0);
    if (fixed > scientific) shortest = false;
  }
  return PlainDecimal{value, shortest};
}

std::string format_double(double value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "?";  // 64 bytes always suffice for a double
  return std::string(buffer, end);
}

}  // namespace svtool
