// SPDX-License-Identifier: Apache-2.0
// What every fuzz target shares: decoding arguments from the fuzz input, reading the last error,
// reference checks of tiers and ticks, and the checks that abort on a broken promise.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stavelin.h"

namespace svfuzz {

/// Aborts with the failed condition and its line when a promise of the library is broken.
[[noreturn]] inline void violation(const char* condition, const char* file, int line,
                                   const std::string& detail) {
  std::fprintf(stderr, "%s:%d: broken promise: %s\n  %s\n", file, line, condition, detail.c_str());
  std::abort();
}

#define FUZZ_CHECK(condition, detail)                                                \
  do {                                                                               \
    if (!(condition)) ::svfuzz::violation(#condition, __FILE__, __LINE__, (detail)); \
  } while (false)

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kMax = std::numeric_limits<double>::max();
inline constexpr double kMinSub = std::numeric_limits<double>::denorm_min();
/// A value no computation produces from the decoded inputs, for spotting untouched elements.
inline constexpr double kSentinel = -12345.6789;
inline constexpr std::uint64_t kSentinelU64 = 0xA5A5A5A5DEADBEEFull;
inline constexpr std::size_t kSentinelSize = 0x5EAD5EAD5EADull;
inline constexpr std::uint8_t kSentinelByte = 0xA7;
/// Elements allocated past every output capacity, which must stay untouched.
inline constexpr std::size_t kSlack = 2;

/// Bit pattern of a double: tells -0.0 from 0.0 and compares NaNs exactly.
inline std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline bool same(double a, double b) {
  return bits(a) == bits(b);
}

/// The calling thread's last error, read with the two-call idiom (which leaves it unchanged).
inline std::string last_error() {
  std::size_t required = 0;
  const SVStatus probe = sv_last_error_message(nullptr, 0, &required);
  FUZZ_CHECK(probe == SV_STATUS_BUFFER_TOO_SMALL, "size query of the last error");
  FUZZ_CHECK(required >= 1, "required size of the last error");
  std::string text(required, '\0');
  std::size_t again = 0;
  FUZZ_CHECK(sv_last_error_message(text.data(), text.size(), &again) == SV_STATUS_OK,
             "copy of the last error");
  FUZZ_CHECK(again == required && text[required - 1] == '\0', "terminated last error");
  text.resize(required - 1);
  return text;
}

inline std::string describe(SVStatus status) {
  return "status " + std::to_string(static_cast<int>(status)) + ", last error \"" + last_error() +
         "\"";
}

/// The promises every framed call keeps whatever its arguments: a known status, never a
/// contained fault for arguments that are well formed (every decoded argument is), and a
/// non-empty text after a failure; a bare null-pointer failure always says "null pointer" and a
/// short buffer always renders its need and got.
inline void check_status(SVStatus status) {
  const int code = static_cast<int>(status);
  FUZZ_CHECK(code == 0 || code == 1 || code == 2 || code == 3 || code == 255,
             "unknown status " + std::to_string(code));
  FUZZ_CHECK(code != 255, "contained fault on well-formed input");
  if (code == 0) return;
  const std::string text = last_error();
  FUZZ_CHECK(!text.empty(), "failure without a last error, " + describe(status));
  if (code == 1) FUZZ_CHECK(text == "null pointer", describe(status));
  if (code == 3) FUZZ_CHECK(text.rfind("output buffer too small: need ", 0) == 0, describe(status));
  if (code == 2) FUZZ_CHECK(text != "panic" && text != "null pointer", describe(status));
}

/// An outcome the reference model predicts: a status and, for failures, the exact text.
struct Expect {
  SVStatus status = SV_STATUS_OK;
  std::string text;
  bool ok() const { return status == SV_STATUS_OK; }
};

inline Expect okay() {
  return {};
}
inline Expect null_pointer() {
  return {SV_STATUS_NULL_POINTER, "null pointer"};
}
inline Expect invalid(std::string text) {
  return {SV_STATUS_INVALID_ARGUMENT, std::move(text)};
}
inline Expect argument(const std::string& reason) {
  return invalid("invalid argument: " + reason);
}
inline Expect too_small(std::size_t need, std::size_t got) {
  return {SV_STATUS_BUFFER_TOO_SMALL,
          "output buffer too small: need " + std::to_string(need) + ", got " + std::to_string(got)};
}
inline Expect empty_ladder() {
  return invalid("ladder must contain at least one tier");
}
inline Expect bad_tier(std::size_t index, const std::string& reason) {
  return invalid("invalid tier at index " + std::to_string(index) + ": " + reason);
}
inline Expect shape(const std::string& what, std::size_t expected, std::size_t got) {
  return invalid("shape mismatch for " + what + ": expected " + std::to_string(expected) +
                 ", got " + std::to_string(got));
}

/// Checks the generic promises, then that the call ended exactly as the model predicts.
inline void check_outcome(SVStatus status, const Expect& expect, const char* call) {
  check_status(status);
  FUZZ_CHECK(status == expect.status, std::string(call) + ": expected status " +
                                          std::to_string(static_cast<int>(expect.status)) + " \"" +
                                          expect.text + "\", got " + describe(status));
  if (status != SV_STATUS_OK)
    FUZZ_CHECK(last_error() == expect.text,
               std::string(call) + ": expected \"" + expect.text + "\", got " + describe(status));
}

/// Decodes arguments from the fuzz input; reads past the end give zeros.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool exhausted() const { return pos_ >= size_; }

  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
      v = (v << 8) | byte();
    return v;
  }

  bool flag() { return (byte() & 1) != 0; }

  /// One of `n` choices.
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : byte() % n; }

  /// A pointer argument that is null about one time in eight.
  bool null_here() { return byte() % 8 == 7; }

  /// Any double, weighted towards the values where checks change their mind: both zeros, both
  /// infinities, NaNs of both signs, subnormals, the largest finite values, small exact binary
  /// fractions (so that ties like a distance equal to epsilon come up), and raw bit patterns.
  double number() {
    static constexpr double specials[] = {0.0,
                                          -0.0,
                                          1.0,
                                          -1.0,
                                          0.5,
                                          2.0,
                                          3.0,
                                          10.0,
                                          0.25,
                                          100.0,
                                          1e-300,
                                          1e300,
                                          kMinSub,
                                          -kMinSub,
                                          kMax,
                                          -kMax,
                                          kInf,
                                          -kInf,
                                          kNaN,
                                          -kNaN,
                                          1e308,
                                          1e-310,
                                          4.0,
                                          0.1,
                                          0.30000000000000004,
                                          18446744073709551616.0,
                                          18446744073709549568.0,
                                          1e20,
                                          7.0};
    constexpr std::size_t n_specials = sizeof specials / sizeof specials[0];
    const std::uint8_t tag = byte();
    if (tag < 100) return specials[tag % n_specials];
    if (tag < 220) {
      // A small exact binary number: a 16-bit integer scaled by a power of two in [-12, 12].
      const auto mantissa = static_cast<std::int16_t>((byte() << 8) | byte());
      const int exponent = static_cast<int>(byte() % 25) - 12;
      return std::ldexp(static_cast<double>(mantissa), exponent);
    }
    const std::uint64_t b = u64();
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
  }

  /// A positive number that is often a plausible scale and sometimes not.
  double scale() {
    if (byte() % 4 == 0) return number();
    return std::ldexp(1.0 + byte() / 64.0, static_cast<int>(byte() % 21) - 10);
  }

  /// A count in [0, max].
  std::size_t count(std::size_t max) { return byte() % (max + 1); }

  /// A capacity for a result of `required` elements: zero, short, exact or long.
  std::size_t capacity(std::size_t required) {
    switch (byte() % 5) {
      case 0:
        return 0;
      case 1:
        return required == 0 ? 0 : byte() % required;
      case 2:
      case 3:
        return required;
      default:
        return required + 1 + byte() % 3;
    }
  }

  /// A 32-bit identifier: mostly the known ones, sometimes anything.
  std::uint32_t identifier(std::uint32_t known) {
    const std::uint8_t tag = byte();
    if (tag < 200) return tag % (known + 1);
    return static_cast<std::uint32_t>(u64());
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

/// An output array of `capacity` elements (plus slack) filled with a sentinel, handed to the
/// library as a pointer that may be null.
template <class T>
class OutArray {
 public:
  OutArray(std::size_t capacity, bool null_pointer, T sentinel)
      : storage_(capacity + kSlack, sentinel),
        capacity_(capacity),
        null_(null_pointer),
        sentinel_(sentinel) {}

  T* ptr() { return null_ ? nullptr : storage_.data(); }
  std::size_t capacity() const { return capacity_; }
  bool is_null() const { return null_; }
  const T& operator[](std::size_t i) const { return storage_[i]; }

  /// Elements from `first` on (slack included) still hold the sentinel.
  bool untouched_from(std::size_t first) const {
    for (std::size_t i = first; i < storage_.size(); ++i)
      if (std::memcmp(&storage_[i], &sentinel_, sizeof(T)) != 0) return false;
    return true;
  }

 private:
  std::vector<T> storage_;
  std::size_t capacity_;
  bool null_;
  T sentinel_;
};

// ---- reference checks shared by several targets ----------------------------------------------

inline bool finite_positive(double x) {
  return std::isfinite(x) && x > 0.0;
}
inline bool finite_non_negative(double x) {
  return std::isfinite(x) && x >= 0.0;
}

/// The reason a single tier is rejected, or nothing.
inline std::optional<std::string> tier_reason(const SVTier& t) {
  if (!finite_positive(t.epsilon)) return "epsilon must be finite and > 0";
  if (!finite_positive(t.delta)) return "delta must be finite and > 0";
  if (!(t.epsilon < t.delta)) return "epsilon must be < delta";
  if (!std::isfinite(t.p)) return "p must be finite";
  if (!finite_positive(t.epsilon_ref)) return "epsilon_ref must be finite and > 0";
  return std::nullopt;
}

/// The error of a whole ladder (first failing check), or nothing.
inline std::optional<Expect> ladder_error(const SVTier* tiers, std::size_t count) {
  if (count == 0) return empty_ladder();
  for (std::size_t i = 0; i < count; ++i) {
    if (auto reason = tier_reason(tiers[i])) return bad_tier(i, *reason);
    if (i > 0 && !(tiers[i - 1].epsilon < tiers[i].epsilon))
      return bad_tier(i, "epsilon values must be strictly increasing");
    if (i > 0 && !(tiers[i - 1].delta < tiers[i].delta))
      return bad_tier(i, "delta values must be strictly increasing");
  }
  return std::nullopt;
}

/// The tick formula for a distance that is neither negative nor NaN.
inline double tick_formula(double d, double epsilon, double delta, double p, double epsilon_ref) {
  if (epsilon > d) return 0.0;
  const double w = std::pow(epsilon / epsilon_ref, p);
  const double q = std::ceil(d / delta);
  const double r = q * w;
  if (std::isnan(r)) return 0.0;
  if (std::isinf(r)) return kMax;
  return r;
}

inline double tick_of(double d, const SVTier& t) {
  return tick_formula(d, t.epsilon, t.delta, t.p, t.epsilon_ref);
}

/// A tier array: usually a growing ladder, with now and then a field replaced by any number.
inline std::vector<SVTier> decode_tiers(Input& in, std::size_t max_count) {
  const std::size_t count = in.count(max_count);
  std::vector<SVTier> tiers(count);
  double epsilon = in.scale();
  double delta = epsilon * (1.0 + in.byte() % 8);
  const double p = in.byte() % 3 == 0 ? in.number() : static_cast<double>(in.byte() % 5) - 2.0;
  const double epsilon_ref = in.scale();
  for (std::size_t i = 0; i < count; ++i) {
    tiers[i] = SVTier{epsilon, delta, p, epsilon_ref};
    if (in.byte() % 6 == 0) {
      switch (in.pick(4)) {
        case 0:
          tiers[i].epsilon = in.number();
          break;
        case 1:
          tiers[i].delta = in.number();
          break;
        case 2:
          tiers[i].p = in.number();
          break;
        default:
          tiers[i].epsilon_ref = in.number();
          break;
      }
    }
    const double growth = 1.0 + (in.byte() % 12) / 2.0;  // 1 keeps a value: not increasing
    epsilon *= growth;
    delta *= growth;
  }
  return tiers;
}

/// Frees a handle through its free function when the owner goes away.
template <class Handle, void (*Free)(Handle*)>
struct Owned {
  Handle* handle = nullptr;
  Owned() = default;
  explicit Owned(Handle* h) : handle(h) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : handle(other.handle) { other.handle = nullptr; }
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      Free(handle);
      handle = other.handle;
      other.handle = nullptr;
    }
    return *this;
  }
  ~Owned() { Free(handle); }
};

}  // namespace svfuzz
