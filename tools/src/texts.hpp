// SPDX-License-Identifier: Apache-2.0
// Input text as it is shown in messages and written to JSON: control bytes made visible, long
// fields cut, and invalid UTF-8 replaced, so that no input can garble a message or the output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace svtool {

/// The longest input text a message shows whole, in bytes.
inline constexpr std::size_t kShownTextLimit = 200;

/// `text` in single quotes for a message: a NUL shown as \0, a CR as \r, a tab as \t, other
/// control bytes as \xHH and a backslash doubled; text longer than kShownTextLimit bytes is cut
/// there (at a character boundary) and followed by "..." and its length ("'abc...' (5000000
/// bytes)").
/// With `quoted` false the quotes are left out (for lists of names).
std::string shown_text(std::string_view text, bool quoted = true);

/// The length of the longest prefix of `text` that is valid UTF-8.
std::size_t valid_utf8_prefix(std::string_view text) noexcept;

/// Appends `text` to `out` with every byte that is not part of a valid UTF-8 sequence replaced
/// by U+FFFD (the replacement character); valid text is copied unchanged.
void append_valid_utf8(std::string& out, std::string_view text);

}  // namespace svtool
