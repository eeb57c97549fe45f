// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the tests of clones, snapshots and restores: owning handles, snapshots taken
// with the two-call idiom, and a reference CRC-32C for forging snapshots whose checksum is right.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "stavelin.h"

namespace svsnap {

using Bytes = std::vector<std::uint8_t>;

struct FreeCounter {
  void operator()(SVPromotionCounter* h) const { sv_promotion_counter_free(h); }
};
struct FreeMeter {
  void operator()(SVCoverageMeter* h) const { sv_coverage_meter_free(h); }
};
struct FreeLog {
  void operator()(SVEventLog* h) const { sv_event_log_free(h); }
};
using Counter = std::unique_ptr<SVPromotionCounter, FreeCounter>;
using Meter = std::unique_ptr<SVCoverageMeter, FreeMeter>;
using Log = std::unique_ptr<SVEventLog, FreeLog>;

/// A snapshot through the output-array protocol: the size with capacity 0, then the bytes. An
/// empty result means a call failed.
template <class Handle>
Bytes snapshot(const Handle* handle,
               SVStatus (*take)(const Handle*, std::uint8_t*, std::size_t, std::size_t*)) {
  std::size_t size = 0;
  if (take(handle, nullptr, 0, &size) != SV_STATUS_BUFFER_TOO_SMALL) return {};
  Bytes bytes(size);
  std::size_t again = 0;
  if (take(handle, bytes.data(), bytes.size(), &again) != SV_STATUS_OK || again != size) return {};
  return bytes;
}

inline Bytes snapshot(const SVPromotionCounter* h) {
  return snapshot(h, sv_promotion_counter_snapshot);
}
inline Bytes snapshot(const SVCoverageMeter* h) {
  return snapshot(h, sv_coverage_meter_snapshot);
}
inline Bytes snapshot(const SVEventLog* h) {
  return snapshot(h, sv_event_log_snapshot);
}

/// CRC-32C bit by bit, as the format describes it: independent of the library's tables.
inline std::uint32_t reference_crc32c(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return ~crc;
}

/// Writes `value` little-endian at byte `at`.
template <class T>
void put(Bytes& bytes, std::size_t at, T value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(T));
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bytes.at(at + i) = static_cast<std::uint8_t>(bits >> (8 * i));
}

/// Reads a little-endian unsigned 64-bit value at byte `at`.
inline std::uint64_t get_u64(const Bytes& bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i)
    v |= std::uint64_t{bytes.at(at + i)} << (8 * i);
  return v;
}

/// Makes a forged snapshot consistent again: the body length from the size, then the CRC-32C.
inline void reseal(Bytes& bytes) {
  put<std::uint64_t>(bytes, 16, bytes.size() - 28);
  put<std::uint32_t>(bytes, bytes.size() - 4, reference_crc32c(bytes.data(), bytes.size() - 4));
}

/// Removes `count` bytes at `at` (body bytes; reseal afterwards).
inline void erase(Bytes& bytes, std::size_t at, std::size_t count) {
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
}

}  // namespace svsnap
