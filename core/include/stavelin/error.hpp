// SPDX-License-Identifier: Apache-2.0
// The core error type: every rejected input is reported as one of these values.
#pragma once

#include <cstddef>
#include <exception>
#include <span>
#include <string>
#include <string_view>

namespace stavelin {

/// The five error variants, in tag order.
enum class ErrorKind : unsigned char {
  EmptyLadder = 0,
  InvalidTier = 1,
  BufferTooSmall = 2,
  ShapeMismatch = 3,
  InvalidArgument = 4,
};

/// A rejected input. Owns no memory: its texts are string literals fixed at build time, so a
/// value can be copied freely and never needs releasing.
class StavelinError {
 public:
  /// "ladder must contain at least one tier".
  static constexpr StavelinError empty_ladder() noexcept {
    return StavelinError{ErrorKind::EmptyLadder};
  }

  /// "invalid tier at index {index}: {reason}".
  static constexpr StavelinError invalid_tier(std::size_t index, std::string_view reason) noexcept {
    StavelinError e{ErrorKind::InvalidTier};
    e.first_ = index;
    e.text_ = reason;
    return e;
  }

  /// "output buffer too small: need {need}, got {got}".
  static constexpr StavelinError buffer_too_small(std::size_t need, std::size_t got) noexcept {
    StavelinError e{ErrorKind::BufferTooSmall};
    e.first_ = need;
    e.second_ = got;
    return e;
  }

  /// "shape mismatch for {what}: expected {expected}, got {got}".
  static constexpr StavelinError shape_mismatch(std::string_view what, std::size_t expected,
                                                std::size_t got) noexcept {
    StavelinError e{ErrorKind::ShapeMismatch};
    e.text_ = what;
    e.first_ = expected;
    e.second_ = got;
    return e;
  }

  /// "invalid argument: {reason}".
  static constexpr StavelinError invalid_argument(std::string_view reason) noexcept {
    StavelinError e{ErrorKind::InvalidArgument};
    e.text_ = reason;
    return e;
  }

  /// "invalid argument: {reason}" with " at index {row}" after the reason's leading `subject`:
  /// a single call's reason naming the batch row that broke it, e.g. reason "distance must be
  /// finite and >= 0" with subject "distance" and row 17 renders as "invalid argument: distance at
  /// index 17 must be finite and >= 0". `subject` must be a non-empty prefix of `reason`.
  static constexpr StavelinError invalid_argument_at(std::string_view reason,
                                                     std::string_view subject,
                                                     std::size_t row) noexcept {
    StavelinError e{ErrorKind::InvalidArgument};
    e.text_ = reason;
    e.first_ = row;
    e.second_ = subject.size() <= reason.size() ? subject.size() : 0;
    return e;
  }

  /// The variant of this error.
  constexpr ErrorKind kind() const noexcept { return kind_; }
  /// `index` of InvalidTier.
  constexpr std::size_t index() const noexcept { return first_; }
  /// `need` of BufferTooSmall.
  constexpr std::size_t need() const noexcept { return first_; }
  /// `expected` of ShapeMismatch.
  constexpr std::size_t expected() const noexcept { return first_; }
  /// `got` of BufferTooSmall and ShapeMismatch.
  constexpr std::size_t got() const noexcept { return second_; }
  /// `reason` of InvalidTier and InvalidArgument.
  constexpr std::string_view reason() const noexcept { return text_; }
  /// True for an InvalidArgument that names a batch row (made by invalid_argument_at).
  constexpr bool names_row() const noexcept {
    return kind_ == ErrorKind::InvalidArgument && second_ != 0;
  }
  /// The row named by invalid_argument_at.
  constexpr std::size_t row() const noexcept { return first_; }
  /// `what` of ShapeMismatch.
  constexpr std::string_view what() const noexcept { return text_; }

  /// The longest text `render_into` can produce (two 20-digit numbers, the longest subject).
  static constexpr std::size_t max_rendered_length = 192;

  /// Renders the error's text into `buffer` without allocating, truncating at the buffer's end.
  /// Returns the number of bytes written (no terminating NUL).
  std::size_t render_into(std::span<char> buffer) const noexcept;

  /// The error's rendered text, for example "invalid tier at index 3: p must be finite".
  std::string message() const;

  friend constexpr bool operator==(const StavelinError&, const StavelinError&) = default;

 private:
  constexpr explicit StavelinError(ErrorKind kind) noexcept : kind_(kind) {}

  ErrorKind kind_;
  std::size_t first_ = 0;
  std::size_t second_ = 0;
  // InvalidArgument keeps a named row in first_ and the length of its reason's subject in
  // second_ (0 when no row is named).
  std::string_view text_;
};

/// Thrown by internal consistency checks whose failure means a broken invariant, never bad input.
/// The C boundary contains it (and any other exception) as an internal fault.
class InternalFault : public std::exception {
 public:
  const char* what() const noexcept override { return "stavelin internal fault"; }
};

/// Throws InternalFault unless `condition` holds. Reserved for invariants that bad input cannot
/// break.
inline void internal_check(bool condition) {
  if (!condition) [[unlikely]]
    throw InternalFault{};
}

}  // namespace stavelin
