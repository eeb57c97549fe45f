// SPDX-License-Identifier: Apache-2.0
// Rendering of StavelinError texts.
#include "stavelin/error.hpp"

#include <algorithm>
#include <charconv>

namespace stavelin {
namespace {

// Appends pieces to a fixed buffer, silently truncating at its end.
class TextBuilder {
 public:
  explicit TextBuilder(std::span<char> buffer) noexcept : buffer_(buffer) {}

  TextBuilder& text(std::string_view piece) noexcept {
    // used_ never passes the buffer's size, so the subtraction cannot wrap. With 8 of 10
    // characters used, a 5-character piece keeps its first 2, and later pieces add nothing.
    const std::size_t n = std::min(piece.size(), buffer_.size() - used_);
    std::copy_n(piece.data(), n, buffer_.data() + used_);
    used_ += n;
    return *this;
  }

  TextBuilder& number(std::size_t value) noexcept {
    // A 64-bit value has at most 20 decimal digits, so to_chars cannot run out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return text(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }

  std::size_t size() const noexcept { return used_; }

 private:
  std::span<char> buffer_;
  std::size_t used_ = 0;
};

}  // namespace

// Returns the count of characters written, with no terminator and no sign of truncation.
std::size_t StavelinError::render_into(std::span<char> buffer) const noexcept {
  TextBuilder out(buffer);
  switch (kind_) {
    case ErrorKind::EmptyLadder:
      out.text("ladder must contain at least one tier");
      break;
    case ErrorKind::InvalidTier:
      out.text("invalid tier at index ").number(first_).text(": ").text(text_);
      break;
    case ErrorKind::BufferTooSmall:
      out.text("output buffer too small: need ").number(first_).text(", got ").number(second_);
      break;
    case ErrorKind::ShapeMismatch:
      out.text("shape mismatch for ")
          .text(text_)
          .text(": expected ")
          .number(first_)
          .text(", got ")
          .number(second_);
      break;
    case ErrorKind::InvalidArgument:
      out.text("invalid argument: ");
      // Here second_ is a split position in text_, with 0 for no index: "weights must be finite"
      // with second_ 7 and first_ 3 gives "weights at index 3 must be finite". It must not exceed
      // the text's length, or substr throws and noexcept terminates.
      if (second_ == 0) {
        out.text(text_);
      } else {
        out.text(text_.substr(0, second_))
            .text(" at index ")
            .number(first_)
            .text(text_.substr(second_));
      }
      break;
  }
  return out.size();
}

std::string StavelinError::message() const {
  char buffer[max_rendered_length];
  // Only the rendered prefix of the uninitialized buffer is copied.
  return std::string(buffer, render_into(buffer));
}

}  // namespace stavelin
