// SPDX-License-Identifier: Apache-2.0
// Result<T>: a value or a StavelinError, shaped like std::expected so it can become one later.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "stavelin/error.hpp"

namespace stavelin {

/// Wraps an error for construction of a failed Result, like std::unexpected.
struct Failure {
  StavelinError error;
};

/// Marks a StavelinError as the failure of an operation: `return fail(StavelinError::...)`.
constexpr Failure fail(StavelinError error) noexcept {
  return Failure{error};
}

/// The result of a core operation: either a value of type T or a StavelinError.
template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(const T& value) : has_value_(true) { new (&value_) T(value); }
  Result(T&& value) noexcept(std::is_nothrow_move_constructible_v<T>) : has_value_(true) {
    new (&value_) T(std::move(value));
  }
  Result(Failure failure) noexcept : has_value_(false) {
    new (&error_) StavelinError(failure.error);
  }

  Result(const Result& other) : has_value_(other.has_value_) {
    if (has_value_)
      new (&value_) T(other.value_);
    else
      new (&error_) StavelinError(other.error_);
  }
  Result(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
      : has_value_(other.has_value_) {
    if (has_value_)
      new (&value_) T(std::move(other.value_));
    else
      new (&error_) StavelinError(other.error_);
  }
  Result& operator=(Result other) noexcept(std::is_nothrow_move_constructible_v<T>) {
    this->~Result();
    new (this) Result(std::move(other));
    return *this;
  }
  ~Result() {
    if (has_value_) value_.~T();
  }

  /// True when the operation succeeded.
  bool has_value() const noexcept { return has_value_; }
  explicit operator bool() const noexcept { return has_value_; }

  /// The value; only valid when has_value().
  T& value() & { return value_; }
  const T& value() const& { return value_; }
  T&& value() && { return std::move(value_); }
  T& operator*() & { return value_; }
  const T& operator*() const& { return value_; }
  T&& operator*() && { return std::move(value_); }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }

  /// The error; only valid when !has_value().
  const StavelinError& error() const noexcept { return error_; }

 private:
  bool has_value_;
  union {
    T value_;
    StavelinError error_;
  };
};

/// The result of a core operation that yields nothing on success.
template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() noexcept : has_value_(true), error_(StavelinError::empty_ladder()) {}
  Result(Failure failure) noexcept : has_value_(false), error_(failure.error) {}

  /// True when the operation succeeded.
  bool has_value() const noexcept { return has_value_; }
  explicit operator bool() const noexcept { return has_value_; }
  /// The error; only valid when !has_value().
  const StavelinError& error() const noexcept { return error_; }

 private:
  bool has_value_;
  StavelinError error_;
};

/// Shorthand for a successful Result<void>.
inline Result<void> ok() noexcept {
  return {};
}

}  // namespace stavelin
