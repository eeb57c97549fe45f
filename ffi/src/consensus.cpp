// SPDX-License-Identifier: Apache-2.0
// Exports of the consensus family: the weighted consensus of a tick matrix and the weight update.
#include "stavelin/consensus.hpp"
#include "frame.hpp"

using stavelin::StavelinError;
using stavelin::ffi::framed;
using stavelin::ffi::input_span;
using stavelin::ffi::output_span;
using stavelin::ffi::status_from_error;
using stavelin::ffi::status_of;

namespace {

// 2^60 elements of 8 bytes are 2^63 bytes, one more than the largest signed 64-bit value.
constexpr size_t kMaxArrayElements = size_t{1} << 60;

}  // namespace

extern "C" {

SV_API SVStatus sv_weighted_consensus(const double* ticks, size_t rows, size_t cols,
                                      const double* weights, double* out, size_t out_len) {
  return framed([&] {
    if (rows == 0 || cols == 0)
      return status_from_error(StavelinError::invalid_argument("rows and cols must be > 0"));
    size_t cells = 0;
    if (__builtin_mul_overflow(rows, cols, &cells))
      return status_from_error(StavelinError::invalid_argument("rows * cols overflow"));
    if (cells >= kMaxArrayElements || out_len >= kMaxArrayElements)
      return status_from_error(StavelinError::invalid_argument(
          "array byte length exceeds the largest signed 64-bit value"));
    if (ticks == nullptr || weights == nullptr) return SV_STATUS_NULL_POINTER;
    if (out == nullptr && out_len > 0) return SV_STATUS_NULL_POINTER;
    // The row-major matrix goes to the core whole: no table of row views is needed.
    return status_of(stavelin::weighted_consensus_matrix(input_span(ticks, cells), rows, cols,
                                                         input_span(weights, rows),
                                                         output_span(out, out_len)));
  });
}

SV_API SVStatus sv_simple_weight_update(double* weights, const double* residuals, size_t count,
                                        double learning_rate, double floor) {
  return framed([&] {
    // A count of 0 reaches the core, which names the rule it breaks, whatever the pointers hold.
    if (count > 0 && (weights == nullptr || residuals == nullptr)) return SV_STATUS_NULL_POINTER;
    return status_of(stavelin::simple_weight_update(
        output_span(weights, count), input_span(residuals, count), learning_rate, floor));
  });
}

}  // extern "C"
