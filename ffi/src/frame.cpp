// SPDX-License-Identifier: Apache-2.0
// The per-thread last error and the out-of-line parts of the call frame.
#include "frame.hpp"

#include <cstring>

namespace stavelin::ffi {

thread_local bool error_set_in_call __attribute__((tls_model("initial-exec"))) = false;

namespace {

// The last error of this thread. Trivially destructible, so thread exit runs no destructor of
// ours: a thread that outlives an unloaded library cannot crash at exit.
struct LastError {
  std::size_t length;
  char text[StavelinError::max_rendered_length];
};
thread_local LastError last_error = {};

}  // namespace

void store_last_error(std::string_view text) noexcept {
  const std::size_t n = std::min(text.size(), sizeof last_error.text);
  std::memcpy(last_error.text, text.data(), n);
  last_error.length = n;
  error_set_in_call = true;
}

SVStatus status_from_error(const StavelinError& error) noexcept {
  last_error.length = error.render_into(last_error.text);
  error_set_in_call = true;
  return error.kind() == ErrorKind::BufferTooSmall ? SV_STATUS_BUFFER_TOO_SMALL
                                                   : SV_STATUS_INVALID_ARGUMENT;
}

SVStatus copy_last_error(char* buffer, std::size_t capacity, std::size_t* out_required) noexcept {
  if (out_required == nullptr) {
    store_last_error("null pointer");
    return SV_STATUS_NULL_POINTER;
  }
  const std::size_t length = last_error.length;
  *out_required = length + 1;
  if (capacity < length + 1) return SV_STATUS_BUFFER_TOO_SMALL;
  if (buffer == nullptr) {
    store_last_error("null pointer");
    return SV_STATUS_NULL_POINTER;
  }
  std::memcpy(buffer, last_error.text, length);
  buffer[length] = '\0';
  return SV_STATUS_OK;
}

const char* status_text(std::int32_t status) noexcept {
  switch (status) {
    case SV_STATUS_OK:
      return "ok";
    case SV_STATUS_NULL_POINTER:
      return "null pointer";
    case SV_STATUS_INVALID_ARGUMENT:
      return "invalid argument";
    case SV_STATUS_BUFFER_TOO_SMALL:
      return "buffer too small";
    case SV_STATUS_PANIC:
      return "panic";
    default:
      return "unknown status";
  }
}

namespace detail {

SVStatus finish_failure(SVStatus status) noexcept {
  if (!error_set_in_call) store_last_error(status_text(status));
  return status;
}

SVStatus contain_fault() noexcept {
  store_last_error("panic");
  return SV_STATUS_PANIC;
}

}  // namespace detail
}  // namespace stavelin::ffi
