// SPDX-License-Identifier: Apache-2.0
// Conversions between text and numbers: strict parsing of doubles and unsigned integers, comma
// lists, and the shortest text that reads back as the same double.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace svtool {

/// Parses the whole of `text` as a double: decimal or scientific notation with an optional sign,
/// or "inf", "infinity", "nan" in any case. Non-finite values are returned as they are, so the
/// library can judge them. Nothing (no value) for empty text or trailing characters.
std::optional<double> parse_double(std::string_view text);

/// Parses the whole of `text` as an unsigned 64-bit decimal integer (an optional leading '+').
/// Nothing for a sign '-', any other character or a value above 18446744073709551615.
std::optional<std::uint64_t> parse_uint64(std::string_view text);

/// Splits `text` at every comma; items are trimmed of spaces and tabs. "" gives one empty item.
std::vector<std::string_view> split_list(std::string_view text);

/// `text` without leading and trailing spaces and tabs.
std::string_view trim(std::string_view text);

/// A plain decimal read without the general parser.
struct PlainDecimal {
  double value;   ///< the correctly rounded double, as parse_double gives it
  bool shortest;  ///< the text is exactly what format_double writes for `value`
};

/// Reads `text` when it is a plain decimal ("-12.5", "0.25", "+300": digits with an optional
/// sign and fraction, no exponent) whose digits fit the exact fast path: at most 2^53 as a whole
/// number and at most 22 fractional digits; the value is then one correctly rounded division,
/// the same double the general parser gives. Nothing otherwise, which does not mean the text is
/// wrong. `shortest` holds when the text has no '+', no leading zeros, no trailing fractional
/// zeros, at most 15 significant digits and is not longer than its scientific form, so that it
/// can be copied to the output instead of formatted again.
std::optional<PlainDecimal> parse_plain_decimal(std::string_view text);

/// The shortest decimal text that reads back as exactly `value` ("0.1", "1e+300", "-0", "inf",
/// "nan"); independent of the locale.
std::string format_double(double value);

}  // namespace svtool
