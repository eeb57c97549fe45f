// SPDX-License-Identifier: Apache-2.0
// Exports of the event log family: the log handle, appends, record and chain readers, and the
// compact summary of one tier.
#include <cstdint>

#include "frame.hpp"
#include "stavelin/event_log.hpp"

/// An event log handle: one core log with 64-bit payloads, and nothing else.
struct SVEventLog {
  stavelin::EventLog<std::uint64_t> log;
};

using stavelin::internal_check;
using stavelin::StavelinError;
using stavelin::ffi::framed;
using stavelin::ffi::framed_accessor;
using stavelin::ffi::framed_handle;
using stavelin::ffi::input_span;
using stavelin::ffi::prepare_output;
using stavelin::ffi::status_from_error;

namespace {

// Writes an optional event index as the (index, found) pair of the chain readers.
void write_found(const std::optional<std::size_t>& event, size_t* out_index, uint8_t* out_found) {
  *out_index = event.value_or(0);
  *out_found = event.has_value() ? 1 : 0;
}

}  // namespace

extern "C" {

SV_API SVEventLog* sv_event_log_new(size_t tier_count) {
  return framed_handle<SVEventLog>([&]() -> SVEventLog* {
    auto log = stavelin::EventLog<std::uint64_t>::create(tier_count);
    if (!log) {
      status_from_error(log.error());
      return nullptr;
    }
    return new SVEventLog{std::move(*log)};
  });
}

SV_API SVStatus sv_event_log_append(SVEventLog* log, uint64_t payload, const double* ticks,
                                    size_t ticks_len, size_t* out_index) {
  return framed([&] {
    if (log == nullptr) return SV_STATUS_NULL_POINTER;
    if (ticks_len > 0 && ticks == nullptr) return SV_STATUS_NULL_POINTER;
    if (out_index == nullptr) return SV_STATUS_NULL_POINTER;
    // The caller's ticks are copied once, straight into the log's own storage.
    const auto index = log->log.append(payload, input_span(ticks, ticks_len));
    if (!index) return status_from_error(index.error());
    *out_index = *index;
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_event_log_append_batch(SVEventLog* log, const uint64_t* payloads,
                                          const double* ticks, size_t count, size_t tier_count,
                                          size_t* out_first_index) {
  return framed([&] {
    if (log == nullptr || out_first_index == nullptr) return SV_STATUS_NULL_POINTER;
    if (count > 0 && payloads == nullptr) return SV_STATUS_NULL_POINTER;
    if (count > 0 && tier_count > 0 && ticks == nullptr) return SV_STATUS_NULL_POINTER;
    const std::size_t tiers = log->log.tier_count();
    if (tier_count != tiers)
      return status_from_error(StavelinError::shape_mismatch("tick vector", tiers, tier_count));
    if (count != 0 && tiers > SIZE_MAX / count)
      return status_from_error(StavelinError::invalid_argument("batch too large"));
    const auto first =
        log->log.append_batch(input_span(payloads, count), input_span(ticks, count * tiers));
    if (!first) return status_from_error(first.error());
    *out_first_index = *first;
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_event_log_record(const SVEventLog* log, size_t event_index,
                                    uint64_t* out_payload, double* out_ticks, size_t out_len,
                                    size_t* out_count) {
  return framed([&] {
    if (log == nullptr || out_count == nullptr) return SV_STATUS_NULL_POINTER;
    const auto record = log->log.record(event_index);
    if (!record) return status_from_error(record.error());
    const auto ticks = record->ticks();
    // Count, capacity, then the tick array; the payload pointer is one more null check among the
    // null checks that follow the capacity check.
    if (const SVStatus status = prepare_output(ticks.size(), out_count, out_ticks, out_len);
        status != SV_STATUS_OK)
      return status;
    if (out_payload == nullptr) return SV_STATUS_NULL_POINTER;
    *out_payload = record->payload();
    std::copy(ticks.begin(), ticks.end(), out_ticks);
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_event_log_records(const SVEventLog* log, size_t first, size_t count,
                                     uint64_t* out_payloads, double* out_ticks,
                                     size_t out_ticks_len) {
  return framed([&] {
    if (log == nullptr) return SV_STATUS_NULL_POINTER;
    if (count > 0 && out_payloads == nullptr) return SV_STATUS_NULL_POINTER;
    if (count > 0 && out_ticks == nullptr && out_ticks_len > 0) return SV_STATUS_NULL_POINTER;
    // The payload array holds `count` entries by contract; the tick array's capacity is checked
    // by the core after the bounds, so the order is null, index, capacity.
    return stavelin::ffi::status_of(
        log->log.read_records(first, count, stavelin::ffi::output_span(out_payloads, count),
                              stavelin::ffi::output_span(out_ticks, out_ticks_len)));
  });
}

SV_API SVStatus sv_event_log_first_event(const SVEventLog* log, size_t tier_index,
                                         size_t* out_index, uint8_t* out_found) {
  return framed([&] {
    if (log == nullptr || out_index == nullptr || out_found == nullptr)
      return SV_STATUS_NULL_POINTER;
    const auto first = log->log.first_event(tier_index);
    if (!first) return status_from_error(first.error());
    write_found(*first, out_index, out_found);
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_event_log_next_event(const SVEventLog* log, size_t event_index,
                                        size_t tier_index, size_t* out_index, uint8_t* out_found) {
  return framed([&] {
    if (log == nullptr || out_index == nullptr || out_found == nullptr)
      return SV_STATUS_NULL_POINTER;
    const auto next = log->log.next_event(event_index, tier_index);
    if (!next) return status_from_error(next.error());
    write_found(*next, out_index, out_found);
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_event_log_is_empty(const SVEventLog* log, uint8_t* out_empty) {
  return framed_accessor(log, out_empty, [](const SVEventLog& handle) -> uint8_t {
    return handle.log.empty() ? 1 : 0;
  });
}

SV_API SVStatus sv_event_log_len(const SVEventLog* log, size_t* out_count) {
  return framed_accessor(log, out_count,
                         [](const SVEventLog& handle) { return handle.log.size(); });
}

SV_API SVStatus sv_event_log_tier_count(const SVEventLog* log, size_t* out_tier_count) {
  return framed_accessor(log, out_tier_count,
                         [](const SVEventLog& handle) { return handle.log.tier_count(); });
}

SV_API void sv_event_log_free(SVEventLog* log) {
  delete log;
}

SV_API SVStatus sv_event_log_compact_summary(const SVEventLog* log, size_t tier_index,
                                             size_t* out_indices, uint64_t* out_payloads,
                                             double* out_ticks, size_t out_len, size_t* out_count) {
  return framed([&] {
    if (log == nullptr || out_count == nullptr) return SV_STATUS_NULL_POINTER;
    const auto chain = log->log.chain(tier_index);
    if (!chain) return status_from_error(chain.error());
    // The chain is walked twice, once to count and once to copy, so the entries go straight into
    // the caller's arrays without a temporary copy; nothing changes the log in between.
    const std::size_t count = chain->count();
    if (const SVStatus status = prepare_output(count, out_count, out_indices, out_len);
        status != SV_STATUS_OK)
      return status;
    // The three arrays share one capacity: above 0, none of them may be null, even for an empty
    // chain.
    if (out_len > 0 && (out_payloads == nullptr || out_ticks == nullptr))
      return SV_STATUS_NULL_POINTER;
    std::size_t k = 0;
    for (const auto& entry : *chain) {
      internal_check(k < count);
      out_indices[k] = entry.index;
      out_payloads[k] = entry.payload;
      out_ticks[k] = entry.tick;
      ++k;
    }
    internal_check(k == count);
    return SV_STATUS_OK;
  });
}

}  // extern "C"

// ---- clones, snapshots and restores ------------------------------------------------------------

extern "C" {

SV_API SVStatus sv_event_log_clone(const SVEventLog* log, SVEventLog** out) {
  return framed([&] {
    if (out == nullptr) return SV_STATUS_NULL_POINTER;
    *out = nullptr;
    if (log == nullptr) return SV_STATUS_NULL_POINTER;
    *out = new SVEventLog{stavelin::clone_event_log(log->log)};
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_event_log_snapshot(const SVEventLog* log, uint8_t* out, size_t out_len,
                                      size_t* out_size) {
  return framed([&] {
    if (log == nullptr || out_size == nullptr) return SV_STATUS_NULL_POINTER;
    const std::size_t size = stavelin::event_log_snapshot_size(log->log);
    if (const SVStatus status = prepare_output(size, out_size, out, out_len);
        status != SV_STATUS_OK)
      return status;
    stavelin::write_event_log_snapshot(log->log, stavelin::ffi::snapshot_output(out, size));
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_event_log_restore(const uint8_t* data, size_t size, SVEventLog** out) {
  return framed([&] {
    if (out == nullptr) return SV_STATUS_NULL_POINTER;
    *out = nullptr;
    if (size > 0 && data == nullptr) return SV_STATUS_NULL_POINTER;
    auto restored = stavelin::restore_event_log(stavelin::ffi::snapshot_input(data, size));
    if (!restored) return status_from_error(restored.error());
    *out = new SVEventLog{std::move(*restored)};
    return SV_STATUS_OK;
  });
}

}  // extern "C"
