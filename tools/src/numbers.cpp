// SPDX-License-Identifier: Apache-2.0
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
  // Up to 19 digits fit the mantissa without overflow; more leave the fast path.
  const char* const digit_end = end - at > 19 ? at + 19 : end;
  while (at < digit_end && static_cast<unsigned char>(*at - '0') < 10)
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*at++ - '0');
  const auto whole_digits = static_cast<std::size_t>(at - whole_start);
  if (whole_digits == 0) return std::nullopt;
  std::size_t fraction_digits = 0;
  const bool point = at < end && *at == '.';
  if (point) {
    const char* const fraction_start = ++at;
    const char* const fraction_end =
        end - at > static_cast<std::ptrdiff_t>(19 - whole_digits) ? at + (19 - whole_digits) : end;
    while (at < fraction_end && static_cast<unsigned char>(*at - '0') < 10)
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*at++ - '0');
    fraction_digits = static_cast<std::size_t>(at - fraction_start);
    if (fraction_digits == 0) return std::nullopt;
  }
  if (at != end || mantissa > kExactLimit || fraction_digits > 22) return std::nullopt;

  double value = static_cast<double>(mantissa) / kPowersOfTen[fraction_digits];
  if (negative) value = -value;

  bool shortest = !plus && !(whole_digits > 1 && *whole_start == '0') && whole_digits <= 15 &&
                  !(point && whole_start[whole_digits + fraction_digits] == '0');
  // Positions of the first and last non-zero digits, 1-based among the digits (0 when none).
  // Leading zeros can only be the "0" of "0.0012" and the zeros after its point; trailing zeros
  // only end a whole number ("1200"), as a fraction may not end in one here.
  std::size_t first_significant = 0;
  std::size_t last_significant = 0;
  if (shortest) {
    const std::size_t digits = whole_digits + fraction_digits;
    if (*whole_start != '0') {
      first_significant = 1;
    } else {
      std::size_t zeros = 0;
      while (zeros < fraction_digits && whole_start[2 + zeros] == '0')
        ++zeros;
      first_significant = zeros < fraction_digits ? 2 + zeros : 0;
    }
    last_significant = digits;
    if (!point)
      while (last_significant > 0 && whole_start[last_significant - 1] == '0')
        --last_significant;
  }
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
