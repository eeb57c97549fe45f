// The parts of the event log that do not depend on the payload type: sizing and allocating the
// storage chunks.
#include "stavelin/event_log.hpp"

#include <new>
#include <stdexcept>

namespace stavelin::detail {

namespace {

// Chunks stay small: the memory a log holds beyond its events is at most one partly filled
// chunk, and a few kilobytes keep that negligible from a few hundred events on while an append
// still allocates only once every many events.
constexpr std::size_t kChunkTargetBytes = 16 * 1024;

constexpr std::size_t round_up(std::size_t value, std::size_t alignment) noexcept {
  return (value + alignment - 1) / alignment * alignment;
}

constexpr bool uses_aligned_new(std::size_t alignment) noexcept {
  return alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__;
}

}  // namespace

ChunkGeometry chunk_geometry(std::size_t tier_count, std::size_t payload_size,
                             std::size_t payload_alignment) {
  constexpr std::size_t kPerTier = sizeof(double) + sizeof(std::size_t);
  static_assert(alignof(double) == alignof(std::size_t));
  const std::size_t alignment = std::max(alignof(double), payload_alignment);
  // One event's block (ticks, links, padding before the payload, payload) must fit in a size_t.
  if (tier_count > (SIZE_MAX - payload_size - payload_alignment) / kPerTier)
    throw std::length_error("event log tier count too large");
  const std::size_t per_event = tier_count * kPerTier + payload_size;

  // Doubles while twice as many events, plus the payload padding, still fit the target.
  const std::size_t room =
      kChunkTargetBytes > payload_alignment ? kChunkTargetBytes - payload_alignment : 0;
  const std::size_t fitting = room / per_event;
  std::size_t events = 1;
  unsigned shift = 0;
  while (2 * events <= fitting) {
    events *= 2;
    ++shift;
  }
  ChunkGeometry geometry{};
  geometry.shift = shift;
  geometry.events = events;
  geometry.links_offset = events * tier_count * sizeof(double);
  geometry.payload_offset = round_up(
      geometry.links_offset + events * tier_count * sizeof(std::size_t), payload_alignment);
  geometry.bytes = geometry.payload_offset + events * payload_size;
  geometry.alignment = alignment;
  return geometry;
}

void* allocate_chunk(const ChunkGeometry& geometry) {
  if (uses_aligned_new(geometry.alignment))
    return ::operator new (geometry.bytes, std::align_val_t{geometry.alignment});
  return ::operator new(geometry.bytes);
}

void release_chunk(void* block, const ChunkGeometry& geometry) noexcept {
  if (uses_aligned_new(geometry.alignment))
    ::operator delete (block, std::align_val_t{geometry.alignment});
  else
    ::operator delete(block);
}

}  // namespace stavelin::detail
