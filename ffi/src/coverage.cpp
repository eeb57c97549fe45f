// SPDX-License-Identifier: Apache-2.0
// Exports of the coverage family: the coverage meter handle, progress efficiency and the regime
// code.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "frame.hpp"
#include "stavelin/coverage.hpp"
#include "stavelin/indexed_coverage.hpp"

namespace {

using stavelin::VectorState;

// The metric of a meter handle: a caller callback with its user data, or (null callback) a
// built-in metric whose identifier is kept in the data word.
struct MetricSelector {
  SVDistanceCallback callback;
  std::uintptr_t data;

  double distance(VectorState representative, VectorState state) const {
    if (callback != nullptr)
      return callback(representative.data(), state.data(), representative.size(),
                      reinterpret_cast<void*>(data));
    if (data == SV_METRIC_ABSOLUTE)
      return stavelin::FirstComponentAbsolute{}.distance(representative, state);
    return stavelin::euclidean_distance(representative, state);
  }
};

static_assert(stavelin::Metric<MetricSelector, VectorState>);

// Checks shared by both constructors, after the out-pointer and the epsilons pointer.
SVStatus check_dimension(std::size_t dimension) noexcept {
  if (dimension == 0)
    return stavelin::ffi::invalid_argument_text("coverage state dimension must be > 0");
  return SV_STATUS_OK;
}

}  // namespace

/// A coverage meter handle: the meter, a state buffer allocated once with room for one state (so
/// an observation that admits nothing allocates nothing), the dimension and the metric. A built-in
/// metric's meter is the core's indexed meter, which decides exactly as the scan would; a
/// callback's is the plain meter, always run through the scan, whose calls the caller can
/// observe. Exactly one of `indexed` and `plain` holds a meter.
///
/// A single observation's flags are written into `flags` (one per tier, allocated with the handle)
/// and copied out only once the observation has succeeded, so a failed one writes none.
struct SVCoverageMeter {
  std::optional<stavelin::IndexedCoverageMeter> indexed;
  std::optional<stavelin::VectorCoverageMeter> plain;
  std::vector<double> state_buffer;
  std::size_t dimension;
  MetricSelector metric;
  std::vector<std::uint8_t> flags;

  const stavelin::VectorCoverageMeter& meter() const noexcept {
    return indexed ? indexed->meter() : *plain;
  }
};

namespace {

// A handle around `meter`, measured with `metric`. The state buffer is sized when the meter
// holds states, whose bytes the caller's data (or the original meter) already accounted for, or
// when `reserve_buffer` says so; otherwise the first observation sizes it.
SVCoverageMeter* handle_around(stavelin::VectorCoverageMeter&& meter, MetricSelector metric,
                               bool reserve_buffer) {
  const std::size_t dimension = meter.store().dimension();
  std::vector<double> buffer;
  if (reserve_buffer || meter.unique_representatives() > 0) buffer.reserve(dimension);
  std::vector<std::uint8_t> flags(meter.tier_count(), 0);
  auto handle = std::make_unique<SVCoverageMeter>();
  if (metric.callback == nullptr)
    handle->indexed.emplace(std::move(meter), static_cast<stavelin::BuiltinMetric>(metric.data));
  else
    handle->plain.emplace(std::move(meter));
  handle->state_buffer = std::move(buffer);
  handle->dimension = dimension;
  handle->metric = metric;
  handle->flags = std::move(flags);
  return handle.release();
}

// Builds the meter and the handle once every boundary check has passed, and stores the handle.
SVStatus create_meter(const double* epsilons, std::size_t epsilons_len, std::size_t dimension,
                      MetricSelector metric, SVCoverageMeter** out_meter) {
  auto meter =
      stavelin::vector_coverage_meter(stavelin::ffi::input_span(epsilons, epsilons_len), dimension);
  if (!meter) return stavelin::ffi::status_from_error(meter.error());
  *out_meter = handle_around(std::move(*meter), metric, true);
  return SV_STATUS_OK;
}

// Observes the state in the handle's state buffer into `flags`.
template <class Flag>
stavelin::Result<void> observe_buffer(SVCoverageMeter& handle, std::span<Flag> flags) {
  const VectorState copy(handle.state_buffer);
  if (handle.indexed) return handle.indexed->observe_into(copy, flags);
  return handle.plain->observe_into(handle.metric, copy, flags);
}

// The checks shared by the batch calls over rows of states, in their order: null pointers, the
// row dimension, a batch whose sizes overflow, then the flags' capacity. On success `cells` is
// the number of flags the call writes (rows x tiers).
SVStatus check_state_rows(const SVCoverageMeter* meter, const double* states, size_t count,
                          size_t dimension, const uint8_t* flags, size_t flags_len,
                          std::size_t& cells) {
  if (meter == nullptr) return SV_STATUS_NULL_POINTER;
  if (count > 0 && states == nullptr) return SV_STATUS_NULL_POINTER;
  if (count > 0 && flags == nullptr && flags_len > 0) return SV_STATUS_NULL_POINTER;
  if (dimension != meter->dimension)
    return stavelin::ffi::status_from_error(stavelin::StavelinError::shape_mismatch(
        "coverage state dimension", meter->dimension, dimension));
  const std::size_t tiers = meter->meter().tier_count();
  if (count != 0 && (dimension > SIZE_MAX / count || tiers > SIZE_MAX / count))
    return stavelin::ffi::status_from_error(
        stavelin::StavelinError::invalid_argument("batch too large"));
  cells = count * tiers;
  if (flags_len < cells)
    return stavelin::ffi::status_from_error(
        stavelin::StavelinError::buffer_too_small(cells, flags_len));
  return SV_STATUS_OK;
}

}  // namespace

using stavelin::StavelinError;
using stavelin::ffi::framed;
using stavelin::ffi::framed_accessor;
using stavelin::ffi::invalid_argument_text;
using stavelin::ffi::status_from_error;

extern "C" {

SV_API SVStatus sv_coverage_meter_new(const double* epsilons, size_t epsilons_len, size_t dimension,
                                      uint32_t metric, SVCoverageMeter** out_meter) {
  return framed([&] {
    if (out_meter == nullptr) return SV_STATUS_NULL_POINTER;
    *out_meter = nullptr;
    if (epsilons_len > 0 && epsilons == nullptr) return SV_STATUS_NULL_POINTER;
    if (const SVStatus status = check_dimension(dimension); status != SV_STATUS_OK) return status;
    if (metric != SV_METRIC_EUCLIDEAN && metric != SV_METRIC_ABSOLUTE)
      return invalid_argument_text("unknown metric id");
    if (metric == SV_METRIC_ABSOLUTE && dimension != 1)
      return invalid_argument_text("absolute metric requires dimension 1");
    return create_meter(epsilons, epsilons_len, dimension, MetricSelector{nullptr, metric},
                        out_meter);
  });
}

SV_API SVStatus sv_coverage_meter_new_with_callback(const double* epsilons, size_t epsilons_len,
                                                    size_t dimension, SVDistanceCallback callback,
                                                    void* user_data, SVCoverageMeter** out_meter) {
  return framed([&] {
    if (out_meter == nullptr) return SV_STATUS_NULL_POINTER;
    *out_meter = nullptr;
    if (epsilons_len > 0 && epsilons == nullptr) return SV_STATUS_NULL_POINTER;
    if (callback == nullptr) return SV_STATUS_NULL_POINTER;
    if (const SVStatus status = check_dimension(dimension); status != SV_STATUS_OK) return status;
    return create_meter(epsilons, epsilons_len, dimension,
                        MetricSelector{callback, reinterpret_cast<std::uintptr_t>(user_data)},
                        out_meter);
  });
}

SV_API SVStatus sv_coverage_meter_observe(SVCoverageMeter* meter, const double* state,
                                          size_t state_len, uint8_t* admitted, size_t admitted_len,
                                          size_t* out_tier_count) {
  return framed([&] {
    if (meter == nullptr || out_tier_count == nullptr) return SV_STATUS_NULL_POINTER;
    const std::size_t tiers = meter->meter().tier_count();
    *out_tier_count = tiers;
    if (admitted_len < tiers)
      return status_from_error(StavelinError::buffer_too_small(tiers, admitted_len));
    if (state_len > 0 && state == nullptr) return SV_STATUS_NULL_POINTER;
    if (state_len != meter->dimension)
      return status_from_error(
          StavelinError::shape_mismatch("coverage state dimension", meter->dimension, state_len));
    if (admitted == nullptr) return SV_STATUS_NULL_POINTER;

    meter->state_buffer.assign(state, state + state_len);
    const std::span<uint8_t> flags(meter->flags.data(), tiers);
    const stavelin::Result<void> result = observe_buffer(*meter, flags);
    if (!result) return status_from_error(result.error());
    std::copy(flags.begin(), flags.end(), admitted);
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_coverage_meter_observe_batch(SVCoverageMeter* meter, const double* states,
                                                size_t count, size_t dimension, uint8_t* admitted,
                                                size_t admitted_len) {
  return framed([&] {
    std::size_t cells = 0;
    const SVStatus checked =
        check_state_rows(meter, states, count, dimension, admitted, admitted_len, cells);
    if (checked != SV_STATUS_OK || count == 0) return checked;

    // The flags are gathered aside and copied out only once every row is observed, so a batch
    // that fails part-way writes none; the meter itself is rolled back by the core.
    const std::unique_ptr<uint8_t[]> gathered(new uint8_t[cells]);
    const std::span<uint8_t> flags(gathered.get(), cells);
    stavelin::Result<void> result = stavelin::ok();
    if (meter->indexed) {
      result = meter->indexed->observe_batch_into(
          stavelin::ffi::input_span(states, count * dimension), count, flags);
    } else {
      // Each row goes through the state buffer, as a single observation's state does, so a
      // callback sees the same calls.
      result = meter->plain->observe_rows(count, flags, [&](std::size_t r, std::span<uint8_t> row) {
        const double* values = states + r * dimension;
        meter->state_buffer.assign(values, values + dimension);
        return observe_buffer(*meter, row);
      });
    }
    if (!result) return status_from_error(result.error());
    std::copy_n(gathered.get(), cells, admitted);
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_coverage_meter_query_batch(const SVCoverageMeter* meter, const double* states,
                                              size_t count, size_t dimension, uint8_t* out_new,
                                              size_t out_new_len) {
  return framed([&] {
    std::size_t cells = 0;
    const SVStatus checked =
        check_state_rows(meter, states, count, dimension, out_new, out_new_len, cells);
    if (checked != SV_STATUS_OK || count == 0) return checked;
    const std::size_t tiers = cells / count;

    // Gathered aside and copied out only on success, as a batch observation's flags are.
    const std::unique_ptr<uint8_t[]> gathered(new uint8_t[cells]);
    const std::span<uint8_t> flags(gathered.get(), cells);
    const std::span<const double> rows = stavelin::ffi::input_span(states, count * dimension);
    stavelin::Result<void> result = stavelin::ok();
    if (meter->indexed) {
      result = meter->indexed->query_batch_into(rows, count, flags);
    } else {
      // Each row through a copy, as an observed state goes through the handle's buffer, so that
      // a callback sees the same calls.
      std::vector<double> row_copy(dimension);
      stavelin::VectorCoverageMeter::QueryScratch scratch;
      for (std::size_t r = 0; r < count && result; ++r) {
        std::copy_n(states + r * dimension, dimension, row_copy.data());
        result = meter->plain->query_into(meter->metric, VectorState(row_copy),
                                          flags.subspan(r * tiers, tiers), scratch);
      }
    }
    if (!result) return status_from_error(result.error());
    std::copy_n(gathered.get(), cells, out_new);
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_coverage_meter_representatives(const SVCoverageMeter* meter, size_t tier,
                                                  size_t* out_count, size_t* out_indices,
                                                  size_t out_len) {
  return framed([&] {
    if (meter == nullptr || out_count == nullptr) return SV_STATUS_NULL_POINTER;
    const auto indices = meter->meter().checked_representatives(tier);
    if (!indices) return status_from_error(indices.error());
    if (const SVStatus status =
            stavelin::ffi::prepare_output(indices->size(), out_count, out_indices, out_len);
        status != SV_STATUS_OK)
      return status;
    std::copy(indices->begin(), indices->end(), out_indices);
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_coverage_meter_state(const SVCoverageMeter* meter, size_t index, double* out,
                                        size_t out_len) {
  return framed([&] {
    if (meter == nullptr) return SV_STATUS_NULL_POINTER;
    const auto state = meter->meter().checked_representative(index);
    if (!state) return status_from_error(state.error());
    if (out_len < state->size())
      return status_from_error(StavelinError::buffer_too_small(state->size(), out_len));
    if (out == nullptr) return SV_STATUS_NULL_POINTER;
    std::copy(state->begin(), state->end(), out);
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_coverage_meter_counts(const SVCoverageMeter* meter, size_t* out, size_t out_len,
                                         size_t* out_count) {
  return framed([&] {
    if (meter == nullptr || out_count == nullptr) return SV_STATUS_NULL_POINTER;
    const std::size_t tiers = meter->meter().tier_count();
    if (const SVStatus status = stavelin::ffi::prepare_output(tiers, out_count, out, out_len);
        status != SV_STATUS_OK)
      return status;
    for (std::size_t i = 0; i < tiers; ++i)
      out[i] = meter->meter().representative_count(i);
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_coverage_meter_tier_count(const SVCoverageMeter* meter, size_t* out_tier_count) {
  return framed_accessor(meter, out_tier_count,
                         [](const SVCoverageMeter& handle) { return handle.meter().tier_count(); });
}

SV_API SVStatus sv_coverage_meter_unique_representatives(const SVCoverageMeter* meter,
                                                         size_t* out_count) {
  return framed_accessor(meter, out_count, [](const SVCoverageMeter& handle) {
    return handle.meter().unique_representatives();
  });
}

SV_API void sv_coverage_meter_free(SVCoverageMeter* meter) {
  delete meter;
}

SV_API SVStatus sv_progress_efficiency(size_t count, double spacing, double path_length,
                                       double* out) {
  return framed([&] {
    if (out == nullptr) return SV_STATUS_NULL_POINTER;
    const std::optional<double> efficiency =
        stavelin::progress_efficiency(count, spacing, path_length);
    if (!efficiency) return invalid_argument_text("path_length must be finite and positive");
    *out = *efficiency;
    return SV_STATUS_OK;
  });
}

SV_API uint32_t sv_classify_regime(size_t count, double value) {
  const bool positive = value > 0.0;  // NaN, both zeros and negatives are not positive
  if (positive) return count != 0 ? 1u : 2u;
  return count != 0 ? 3u : 0u;
}

}  // extern "C"

// ---- clones, snapshots and restores ------------------------------------------------------------

namespace {

// How a handle's snapshot records its metric.
stavelin::SnapshotMetric snapshot_metric(const MetricSelector& metric) noexcept {
  if (metric.callback != nullptr) return stavelin::SnapshotMetric::Callback;
  return metric.data == SV_METRIC_ABSOLUTE ? stavelin::SnapshotMetric::Absolute
                                           : stavelin::SnapshotMetric::Euclidean;
}

// Restores a meter whose snapshot must name a callback exactly when `callback` is given.
SVStatus restore_meter(const uint8_t* data, std::size_t size, SVDistanceCallback callback,
                       void* user_data, SVCoverageMeter** out) {
  auto restored = stavelin::restore_coverage_meter(stavelin::ffi::snapshot_input(data, size));
  if (!restored) return status_from_error(restored.error());
  const bool measured_by_callback = restored->metric == stavelin::SnapshotMetric::Callback;
  if (measured_by_callback && callback == nullptr)
    return status_from_error(StavelinError::invalid_argument(
        "invalid snapshot: the meter measures with a callback; restore it with one"));
  if (!measured_by_callback && callback != nullptr)
    return status_from_error(
        StavelinError::invalid_argument("invalid snapshot: the meter uses a built-in metric"));
  const MetricSelector metric =
      measured_by_callback ? MetricSelector{callback, reinterpret_cast<std::uintptr_t>(user_data)}
                           : MetricSelector{nullptr, static_cast<std::uintptr_t>(restored->metric)};
  *out = handle_around(std::move(restored->meter), metric, false);
  return SV_STATUS_OK;
}

}  // namespace

extern "C" {

SV_API SVStatus sv_coverage_meter_clone(const SVCoverageMeter* meter, SVCoverageMeter** out) {
  return framed([&] {
    if (out == nullptr) return SV_STATUS_NULL_POINTER;
    *out = nullptr;
    if (meter == nullptr) return SV_STATUS_NULL_POINTER;
    stavelin::VectorCoverageMeter copy = meter->meter();
    *out = handle_around(std::move(copy), meter->metric, false);
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_coverage_meter_snapshot(const SVCoverageMeter* meter, uint8_t* out,
                                           size_t out_len, size_t* out_size) {
  return framed([&] {
    if (meter == nullptr || out_size == nullptr) return SV_STATUS_NULL_POINTER;
    const std::size_t size = stavelin::coverage_snapshot_size(meter->meter());
    if (const SVStatus status = stavelin::ffi::prepare_output(size, out_size, out, out_len);
        status != SV_STATUS_OK)
      return status;
    stavelin::write_coverage_snapshot(meter->meter(), snapshot_metric(meter->metric),
                                      stavelin::ffi::snapshot_output(out, size));
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_coverage_meter_restore(const uint8_t* data, size_t size, SVCoverageMeter** out) {
  return framed([&] {
    if (out == nullptr) return SV_STATUS_NULL_POINTER;
    *out = nullptr;
    if (size > 0 && data == nullptr) return SV_STATUS_NULL_POINTER;
    return restore_meter(data, size, nullptr, nullptr, out);
  });
}

SV_API SVStatus sv_coverage_meter_restore_with_callback(const uint8_t* data, size_t size,
                                                        SVDistanceCallback callback,
                                                        void* user_data, SVCoverageMeter** out) {
  return framed([&] {
    if (out == nullptr) return SV_STATUS_NULL_POINTER;
    *out = nullptr;
    if (size > 0 && data == nullptr) return SV_STATUS_NULL_POINTER;
    if (callback == nullptr) return SV_STATUS_NULL_POINTER;
    return restore_meter(data, size, callback, user_data, out);
  });
}

}  // extern "C"
