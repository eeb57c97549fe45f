// SPDX-License-Identifier: Apache-2.0
// The parts of the event log that do not depend on the payload type (sizing and allocating the
// storage chunks), and the copies and snapshots of logs with 64-bit payloads.
#include "stavelin/event_log.hpp"

#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>

#include "stavelin/snapshot.hpp"

namespace stavelin::detail {

namespace {

// The memory a log holds beyond its events is at most one partly filled chunk, negligible from a
// few thousand events on; an append allocates only once every many events. Chunks are large
// enough that each of their arrays spans a few pages, which the processor's prefetchers follow
// when a batch writes or reads a long log that no longer fits the cache, and small enough to stay
// below the allocator's threshold for mapping blocks of their own.
constexpr std::size_t kChunkTargetBytes = 32 * 1024;

constexpr std::size_t kCacheLine = 64;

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
  // Blocks start on a cache line, so that whole-line vector stores into the tick and link arrays
  // do not straddle two lines.
  const std::size_t alignment = std::max(kCacheLine, payload_alignment);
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

namespace stavelin {

// Snapshot body, in order: tier count T and event count N (u64 each); the first event of each
// tier (u64, all bits set for none); the N payloads (u64); the N * T ticks (f64), event after
// event. The chains are rebuilt from the ticks on restore; the first events are kept as a check
// of that rebuild, and make a snapshot's size grow with its tier count as the log's memory does.
struct detail::EventLogCodec {
  using Log = EventLog<std::uint64_t>;

  static std::size_t size(const Log& log) noexcept {
    return kSnapshotOverhead + 16 + 8 * log.tier_count() + 8 * log.size() * (1 + log.tier_count());
  }

  // Events of chunk c that are part of the log.
  static std::size_t events_in(const Log& log, std::size_t c) noexcept {
    const std::size_t begin = c * log.geometry_.events;
    return std::min(log.size_ - begin, log.geometry_.events);
  }

  static void write(const Log& log, std::span<std::byte> out) {
    SnapshotWriter writer(out, SnapshotKind::EventLog);
    const std::size_t tiers = log.tier_count_;
    writer.u64(tiers);
    writer.u64(log.size_);
    for (const std::size_t first : log.first_events_)
      writer.u64(first == kNoEvent ? UINT64_MAX : first);
    const std::size_t chunks = (log.size_ + log.geometry_.events - 1) >> log.geometry_.shift;
    for (std::size_t c = 0; c < chunks; ++c)
      writer.u64s({log.payload_at(log.chunks_[c], 0), events_in(log, c)});
    for (std::size_t c = 0; c < chunks; ++c)
      writer.f64s({log.ticks_at(log.chunks_[c], 0), events_in(log, c) * tiers});
    writer.finish();
  }

  // Appends `events` events whose payloads and ticks are stored as in a snapshot on a
  // little-endian host: chunk by chunk, each chunk's payloads and ticks copied in one piece, then
  // linked and joined to the chains exactly as a batch append links them (an event touches a tier
  // when its tick there is > 0), so that the log ends as the same appends would leave it. The
  // checksum is carried a few dozen kilobytes at a time up to the ticks just copied, while they
  // are still in cache.
  static void fill_chunks(Log& log, const std::byte* payloads, const std::byte* ticks,
                          std::size_t events, ChecksumAsRead& checksum) {
    constexpr std::size_t kChecksumPiece = 48 * 1024;
    const std::size_t tiers = log.tier_count_;
    const std::size_t per_chunk = log.geometry_.events;
    const VectorPath path = best_vector_path();
    const std::byte* checked = ticks;
    for (std::size_t first = 0; first < events; first += per_chunk) {
      const std::size_t n = std::min(events - first, per_chunk);
      log.add_chunk();
      std::byte* block = log.chunks_.back();
      double* const stored = log.ticks_at(block, 0);
      const std::byte* const source = ticks + 8 * first * tiers;
      std::memcpy(stored, source, 8 * n * tiers);
      std::memcpy(log.payload_at(block, 0), payloads + 8 * first, 8 * n);
      log.append_linked_run(path, stored, log.links_at(block, 0), n, first);
      log.size_ = first + n;
      const std::byte* const copied = source + 8 * n * tiers;
      if (static_cast<std::size_t>(copied - checked) >= kChecksumPiece || first + n == events) {
        checksum.cover_to(copied);
        checked = copied;
      }
    }
  }

  static Result<Log> restore(std::span<const std::byte> data) {
    auto opened = open_snapshot_unchecked(data, SnapshotKind::EventLog);
    if (!opened) return fail(opened.error());
    // On little-endian hosts the checksum is verified while the ticks, the bulk of the data, are
    // copied, so the data is read from memory once. Any failure found before that is reported
    // only after the whole checksum was checked, so that each input fails exactly as it would if
    // the checksum came first.
    ChecksumAsRead checksum(data);
    const auto reject = [&checksum](const StavelinError& error) -> Result<Log> {
      return fail(checksum.reject(error));
    };
    SnapshotReader& reader = *opened;
    const std::uint64_t tiers = reader.u64();
    const std::uint64_t events = reader.u64();
    if (Result<void> read = check_not_truncated(reader); !read) return reject(read.error());
    if (tiers == 0) return reject(invalid_snapshot("invalid snapshot: no tiers"));
    if (!reader.fits(tiers, 8))
      return reject(invalid_snapshot("invalid snapshot: counts exceed the data"));
    const std::span<const std::byte> firsts = reader.take(tiers * 8);
    // Each event needs one payload and T ticks, 8 bytes each.
    if (events > reader.remaining() / 8 / (tiers + 1))
      return reject(invalid_snapshot("invalid snapshot: counts exceed the data"));
    if (events * (tiers + 1) * 8 != reader.remaining())
      return reject(invalid_snapshot("invalid snapshot: trailing bytes"));
    for (std::size_t t = 0; t < tiers; ++t) {
      const std::uint64_t first = SnapshotReader::load_le<std::uint64_t>(firsts.data() + 8 * t);
      if (first != UINT64_MAX && first >= events)
        return reject(invalid_snapshot("invalid snapshot: chain link out of range"));
    }
    const std::span<const std::byte> payloads = reader.take(events * 8);
    const std::span<const std::byte> tick_bytes = reader.take(events * tiers * 8);

    auto created = Log::create(static_cast<std::size_t>(tiers));
    if (!created) return reject(created.error());
    Log log = std::move(*created);
    if constexpr (std::endian::native == std::endian::little) {
      fill_chunks(log, payloads.data(), tick_bytes.data(), static_cast<std::size_t>(events),
                  checksum);
      if (Result<void> sum = checksum.check(); !sum) return fail(sum.error());
    } else {
      if (Result<void> sum = checksum.check(); !sum) return fail(sum.error());
      SnapshotReader ticks(tick_bytes);
      std::vector<double> row(tiers);
      for (std::size_t i = 0; i < events; ++i) {
        ticks.f64s(row);
        auto appended =
            log.append(SnapshotReader::load_le<std::uint64_t>(payloads.data() + 8 * i), row);
        internal_check(appended.has_value());
      }
    }
    for (std::size_t t = 0; t < tiers; ++t) {
      const std::uint64_t first = SnapshotReader::load_le<std::uint64_t>(firsts.data() + 8 * t);
      if (first != (log.first_events_[t] == kNoEvent ? UINT64_MAX : log.first_events_[t]))
        return fail(invalid_snapshot("invalid snapshot: chain link disagrees with the ticks"));
    }
    return log;
  }
};

EventLog<std::uint64_t> clone_event_log(const EventLog<std::uint64_t>& log) {
  auto created = EventLog<std::uint64_t>::create(log.tier_count());
  internal_check(created.has_value());
  EventLog<std::uint64_t> copy = std::move(*created);
  for (std::size_t i = 0; i < log.size(); ++i) {
    const auto event = log.record(i);
    internal_check(event.has_value());
    auto appended = copy.append(event->payload(), event->ticks());
    internal_check(appended.has_value());
  }
  return copy;
}

std::size_t event_log_snapshot_size(const EventLog<std::uint64_t>& log) noexcept {
  return detail::EventLogCodec::size(log);
}

void write_event_log_snapshot(const EventLog<std::uint64_t>& log, std::span<std::byte> out) {
  detail::EventLogCodec::write(log, out);
}

Result<EventLog<std::uint64_t>> restore_event_log(std::span<const std::byte> data) {
  return detail::EventLogCodec::restore(data);
}

}  // namespace stavelin
