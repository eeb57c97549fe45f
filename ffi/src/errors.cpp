// SPDX-License-Identifier: Apache-2.0
// Exports of the error family: status texts and the per-thread last error.
#include "frame.hpp"

extern "C" {

SV_API const char* sv_error_message(int32_t status) {
  return stavelin::ffi::status_text(status);
}

SV_API SVStatus sv_last_error_message(char* buffer, size_t capacity, size_t* out_required) {
  return stavelin::ffi::copy_last_error(buffer, capacity, out_required);
}

}  // extern "C"
