// SPDX-License-Identifier: Apache-2.0
// What every export shares: the per-thread last error, the call frame that contains faults, the
// framed accessor, and the output-array protocol.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

#include "stavelin.h"
#include "stavelin/error.hpp"
#include "stavelin/result.hpp"

namespace stavelin::ffi {

// Set whenever this thread stores a last-error text; cleared at the start of every framed call.
// initial-exec is the cheapest TLS access a shared library can use: a single %fs-relative load,
// with no call to __tls_get_addr. One byte fits comfortably in glibc's static TLS surplus that
// dlopen'ed libraries may draw on.
extern thread_local bool error_set_in_call __attribute__((tls_model("initial-exec")));

/// Replaces this thread's last error with `text` (truncated to the buffer) and sets the flag.
void store_last_error(std::string_view text) noexcept;

/// Renders `error` as this thread's last error and maps it to a status (3 for BufferTooSmall,
/// 2 otherwise).
SVStatus status_from_error(const StavelinError& error) noexcept;

/// Copies the last error out under the rules of sv_last_error_message.
SVStatus copy_last_error(char* buffer, std::size_t capacity, std::size_t* out_required) noexcept;

/// The fixed text of a status, or "unknown status".
const char* status_text(std::int32_t status) noexcept;

namespace detail {
// Kept out of line so the frame's hot path stays small.
[[gnu::cold]] SVStatus finish_failure(SVStatus status) noexcept;
[[gnu::cold]] SVStatus contain_fault() noexcept;
}  // namespace detail

/// Runs the body of a framed export: clears the per-call flag, gives a bare failure status its
/// fixed text, and turns any exception into status 255 with "panic". `body` returns SVStatus.
template <class Body>
inline SVStatus framed(Body&& body) noexcept {
  error_set_in_call = false;
  try {
    const SVStatus status = body();
    if (status != SV_STATUS_OK) [[unlikely]]
      return detail::finish_failure(status);
    return status;
  } catch (...) {
    return detail::contain_fault();
  }
}

/// The frame of a handle-returning constructor: the body returns the new handle or nullptr (after
/// storing its reason); any exception yields nullptr with "panic".
template <class Handle, class Body>
inline Handle* framed_handle(Body&& body) noexcept {
  error_set_in_call = false;
  try {
    return body();
  } catch (...) {
    detail::contain_fault();
    return nullptr;
  }
}

/// The short frame of an accessor: both pointers non-null, write the value, return 0; otherwise
/// "null pointer" and 1.
template <class Handle, class Value, class Read>
inline SVStatus framed_accessor(const Handle* handle, Value* out, Read&& read) noexcept {
  if (handle == nullptr || out == nullptr) [[unlikely]] {
    store_last_error("null pointer");
    return SV_STATUS_NULL_POINTER;
  }
  *out = read(*handle);
  return SV_STATUS_OK;
}

/// Maps a failed core result to its status.
template <class T>
inline SVStatus status_of(const Result<T>& result) noexcept {
  return result.has_value() ? SV_STATUS_OK : status_from_error(result.error());
}

/// Stores a text verbatim (no variant prefix) and returns SV_STATUS_INVALID_ARGUMENT.
inline SVStatus invalid_argument_text(std::string_view text) noexcept {
  store_last_error(text);
  return SV_STATUS_INVALID_ARGUMENT;
}

/// Steps 2 to 4 of the output-array protocol, once `out_count` is known to be non-null: writes
/// the required count, fails with BufferTooSmall when the capacity is short, then with a null
/// pointer when the array is null and the capacity above 0. Returns SV_STATUS_OK when the caller
/// may copy `required` elements into `out`.
template <class T>
inline SVStatus prepare_output(std::size_t required, std::size_t* out_count, T* out,
                               std::size_t out_len) noexcept {
  *out_count = required;
  if (out_len < required)
    return status_from_error(StavelinError::buffer_too_small(required, out_len));
  if (out_len > 0 && out == nullptr) return SV_STATUS_NULL_POINTER;
  return SV_STATUS_OK;
}

/// The whole output-array protocol for a result already computed: count, capacity, pointer, then
/// a copy of exactly `values.size()` elements.
template <class T>
inline SVStatus deliver_output(std::span<const T> values, std::size_t* out_count, T* out,
                               std::size_t out_len) noexcept {
  if (out_count == nullptr) return SV_STATUS_NULL_POINTER;
  if (const SVStatus status = prepare_output(values.size(), out_count, out, out_len);
      status != SV_STATUS_OK)
    return status;
  std::copy(values.begin(), values.end(), out);
  return SV_STATUS_OK;
}

/// A view of a caller input array; a count of 0 is an empty array whatever the pointer holds.
template <class T>
inline std::span<const T> input_span(const T* data, std::size_t count) noexcept {
  return count == 0 ? std::span<const T>() : std::span<const T>(data, count);
}

/// A view of a caller output array; a capacity of 0 is an empty array whatever the pointer holds.
template <class T>
inline std::span<T> output_span(T* data, std::size_t count) noexcept {
  return count == 0 ? std::span<T>() : std::span<T>(data, count);
}

/// The caller's snapshot bytes as the core reads them; a size of 0 is empty whatever the pointer.
inline std::span<const std::byte> snapshot_input(const std::uint8_t* data,
                                                 std::size_t size) noexcept {
  return std::as_bytes(input_span(data, size));
}

/// The first `size` bytes of the caller's snapshot buffer, as the core writes them.
inline std::span<std::byte> snapshot_output(std::uint8_t* out, std::size_t size) noexcept {
  return std::as_writable_bytes(output_span(out, size));
}

}  // namespace stavelin::ffi
