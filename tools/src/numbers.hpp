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

/// True when `text` is exactly what format_double writes for the number it reads as, so that it
/// can be copied instead of formatted again: a plain decimal ("-12.5", "0.25", "300") of at most
/// 15 significant digits, without a '+', leading zeros or trailing fractional zeros, and not
/// longer than the same number in scientific notation would be. False does not mean the text
/// is wrong, only that the check cannot tell.
bool is_shortest_text(std::string_view text);

/// The shortest decimal text that reads back as exactly `value` ("0.1", "1e+300", "-0", "inf",
/// "nan"); independent of the locale.
std::string format_double(double value);

}  // namespace svtool
