// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the tests that go through the C interface.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "stavelin.h"

namespace svtest {

/// The calling thread's last error text, read with the two-call idiom.
inline std::string last_error() {
  size_t required = 0;
  if (sv_last_error_message(nullptr, 0, &required) != SV_STATUS_BUFFER_TOO_SMALL) return "<query>";
  std::string text(required, '\0');
  if (sv_last_error_message(text.data(), text.size(), &required) != SV_STATUS_OK) return "<copy>";
  text.resize(required - 1);
  return text;
}

/// Bit pattern of a double, so tests can tell -0.0 from 0.0 and compare NaNs exactly.
inline std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kMax = std::numeric_limits<double>::max();
inline constexpr double kMinSub = std::numeric_limits<double>::denorm_min();

/// A value no computation in the tests produces, for spotting untouched output elements.
inline constexpr double kSentinel = -12345.6789;

}  // namespace svtest
