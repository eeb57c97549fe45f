// SPDX-License-Identifier: Apache-2.0
// The event log: append-only events with one tick per tier and a caller payload, chained per tier
// so that the events of one tier can be walked without scanning the whole log.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "stavelin/error.hpp"
#include "stavelin/result.hpp"
#include "stavelin/vector_path.hpp"

namespace stavelin {

/// The stored form of "no event": an unset next link or an empty tier-table entry.
inline constexpr std::size_t kNoEvent = SIZE_MAX;

namespace detail {

/// Where things live inside one storage chunk of an event log. A chunk is a single block holding,
/// for `events` consecutive events, all their ticks (event-major, `tier_count` per event), then
/// all their next links (same shape), then their payloads.
struct ChunkGeometry {
  unsigned shift;              ///< log2 of the number of events per chunk
  std::size_t events;          ///< events per chunk: a power of two, at least 1
  std::size_t links_offset;    ///< byte offset of the next-link array
  std::size_t payload_offset;  ///< byte offset of the payload array
  std::size_t bytes;           ///< size of the whole block
  std::size_t alignment;       ///< alignment the block is allocated with
};

/// Sizes the chunks of a log over `tier_count` tiers with payloads of the given size and
/// alignment: the largest power of two of events that fits in a block of a few kilobytes (so an
/// event index splits into chunk and slot with a shift and a mask), at least one. Throws
/// std::length_error when one event's storage cannot be expressed in a size_t.
ChunkGeometry chunk_geometry(std::size_t tier_count, std::size_t payload_size,
                             std::size_t payload_alignment);

/// Allocates a chunk block exactly as `geometry` describes; throws std::bad_alloc on failure.
void* allocate_chunk(const ChunkGeometry& geometry);

/// Releases a block obtained from allocate_chunk with the same geometry.
void release_chunk(void* block, const ChunkGeometry& geometry) noexcept;

/// Computes the next links of `rows` consecutive events numbered from `first_index` among
/// themselves: `ticks` and `links` are rows x tier_count, row-major. An event that touches tier t
/// (tick > 0) gets as link t the next event of the run that touches t, or kNoEvent for the last
/// one; an event that does not touch t gets kNoEvent. next[t] receives the first event of the run
/// that touches t, or kNoEvent. Every path writes the same links.
void link_run(VectorPath path, const double* ticks, std::size_t* links, std::size_t rows,
              std::size_t tier_count, std::size_t first_index, std::size_t* next) noexcept;

}  // namespace detail

/// Read access to one event of an EventLog. A view: valid until the log is destroyed or moved
/// from; appends do not invalidate it, and they may fill in its next links later.
template <class Payload>
class EventRecord {
 public:
  /// A view of one event's storage; made by EventLog::record.
  EventRecord(const double* ticks, const std::size_t* next_links, std::size_t tier_count,
              const Payload* payload) noexcept
      : ticks_(ticks), next_links_(next_links), tier_count_(tier_count), payload_(payload) {}

  /// One tick per tier, tier 0 first.
  std::span<const double> ticks() const noexcept { return {ticks_, tier_count_}; }
  /// Per tier, the index of the next event that touched that tier after this one, or kNoEvent.
  /// Only tiers this event touched ever get a link.
  std::span<const std::size_t> next_links() const noexcept { return {next_links_, tier_count_}; }
  /// The caller's payload, exactly as appended.
  const Payload& payload() const noexcept { return *payload_; }

 private:
  const double* ticks_;
  const std::size_t* next_links_;
  std::size_t tier_count_;
  const Payload* payload_;
};

/// One step of a tier walk: the event's index, its payload and its tick at the walked tier.
template <class Payload>
struct ChainEntry {
  std::size_t index;
  const Payload& payload;
  double tick;
};

template <class Payload>
class EventLog;

namespace detail {
// Writes and reads the snapshots of logs with 64-bit payloads (event_log.cpp).
struct EventLogCodec;
}  // namespace detail

/// The chain of one tier: the events whose tick at that tier is > 0, in ascending index order.
/// A forward range of ChainEntry values; cheap to copy, valid while the log is unchanged.
template <class Payload>
class TierChain {
 public:
  /// Walks the chain link by link; dereferencing yields a ChainEntry by value.
  class iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using value_type = ChainEntry<Payload>;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    /// Positioned at event `index` of the chain of `tier` (kNoEvent: past the end).
    iterator(const EventLog<Payload>* log, std::size_t tier, std::size_t index) noexcept
        : log_(log), tier_(tier), index_(index) {}

    /// The current event; InternalFault if the position is not an event of the log.
    ChainEntry<Payload> operator*() const { return log_->chain_entry(index_, tier_); }
    /// Moves to the next event of the chain, or past the end.
    iterator& operator++() {
      index_ = log_->chain_step(index_, tier_);
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept {
      return a.index_ == b.index_;
    }

   private:
    const EventLog<Payload>* log_ = nullptr;
    std::size_t tier_ = 0;
    std::size_t index_ = kNoEvent;
  };

  /// The chain of `tier` in `log`; made by EventLog::chain, which checks the tier.
  TierChain(const EventLog<Payload>* log, std::size_t tier) noexcept : log_(log), tier_(tier) {}

  /// The first event of the chain (end() when no event touched the tier).
  iterator begin() const noexcept { return {log_, tier_, log_->chain_start(tier_)}; }
  /// Past the last event of the chain.
  iterator end() const noexcept { return {log_, tier_, kNoEvent}; }

  /// Number of events in the chain; walks it, so costs one step per event.
  std::size_t count() const {
    std::size_t n = 0;
    for (auto it = begin(); it != end(); ++it)
      ++n;
    return n;
  }

 private:
  const EventLog<Payload>* log_;
  std::size_t tier_;
};

/// An append-only log of events over a fixed number of tiers. Each event holds one tick per tier
/// and a payload; an event touches a tier when its tick there is > 0 (NaN, zeros and negatives do
/// not, +infinity does). For every tier the log keeps the chain of events that touched it.
///
/// Storage is flat: events live in fixed-size chunks, each one block holding the events' ticks,
/// next links and payloads, so an append costs no allocation except one per chunk, never moves
/// earlier events, and the log never holds two copies of its events while it grows. The
/// tail table points at the link that each chain continues from, so an append costs O(tier
/// count).
/// Move-only.
template <class Payload>
class EventLog {
  static_assert(std::is_nothrow_destructible_v<Payload>, "payloads must not throw on destruction");
  static_assert(std::is_move_constructible_v<Payload>, "payloads are moved into the log");

 public:
  using payload_type = Payload;

  /// An empty log over `tier_count` tiers. EmptyLadder when `tier_count` is 0. A tier count too
  /// large for the tier tables throws std::length_error or std::bad_alloc (an internal fault for
  /// callers that contain them); nothing is leaked then.
  static Result<EventLog> create(std::size_t tier_count) {
    if (tier_count == 0) return fail(StavelinError::empty_ladder());
    return EventLog(tier_count);
  }

  /// Takes over the events of `other`, which is left as an empty log over no tiers.
  EventLog(EventLog&& other) noexcept
      : geometry_(other.geometry_),
        tier_count_(std::exchange(other.tier_count_, 0)),
        size_(std::exchange(other.size_, 0)),
        chunks_(std::move(other.chunks_)),
        first_events_(std::move(other.first_events_)),
        tails_(std::move(other.tails_)),
        run_heads_(std::move(other.run_heads_)) {
    other.chunks_.clear();
  }
  /// Releases this log's events and takes over those of `other`, as the move constructor does.
  EventLog& operator=(EventLog&& other) noexcept {
    if (this != &other) {
      release_all();
      geometry_ = other.geometry_;
      tier_count_ = std::exchange(other.tier_count_, 0);
      size_ = std::exchange(other.size_, 0);
      chunks_ = std::move(other.chunks_);
      other.chunks_.clear();
      first_events_ = std::move(other.first_events_);
      tails_ = std::move(other.tails_);
      run_heads_ = std::move(other.run_heads_);
    }
    return *this;
  }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  /// Releases every event, its payload included, and the storage.
  ~EventLog() { release_all(); }

  /// Appends an event with `payload` and a copy of `ticks` (one per tier) and links it into the
  /// chain of every tier it touches, in tier order. Returns the new event's index. ShapeMismatch
  /// "tick vector" (expected the tier count) when `ticks` has another length. A failure, including
  /// an allocation failure (std::bad_alloc) or a throwing payload move, leaves the log unchanged.
  Result<std::size_t> append(Payload payload, std::span<const double> ticks) {
    if (ticks.size() != tier_count_)
      return fail(StavelinError::shape_mismatch("tick vector", tier_count_, ticks.size()));
    const std::size_t index = size_;
    const std::size_t chunk = index >> geometry_.shift;
    const std::size_t slot = index & (geometry_.events - 1);
    // A chunk left over by an append that failed after allocating it is reused here.
    if (chunk == chunks_.size()) add_chunk();
    internal_check(chunk < chunks_.size());
    std::byte* block = chunks_[chunk];
    // The payload goes first: it is the only step that can throw, and the slot it fills is not
    // part of the log until size_ grows.
    ::new (static_cast<void*>(payload_at(block, slot))) Payload(std::move(payload));
    double* const stored = ticks_at(block, slot);
    std::size_t* const links = links_at(block, slot);
    std::size_t** const tails = tails_.data();
    const double* const source = ticks.data();
    // Bulk copy and fill first, then the chain hooks of the touched tiers only: whole-array
    // stores keep the store buffer short while the fresh lines of a new event are fetched, which
    // is what an append waits on once the log outgrows the cache.
    const std::size_t tier_count = tier_count_;
    std::copy_n(source, tier_count, stored);
    std::fill_n(links, tier_count, kNoEvent);
    for (std::size_t t = 0; t < tier_count; ++t) {
      if (source[t] > 0.0) {
        *tails[t] = index;
        tails[t] = links + t;
      }
    }
    size_ = index + 1;
    return index;
  }

  /// Appends one event per payload, exactly as append called once per row in order: event r gets
  /// payloads[r] and row r of `ticks`, a row-major payloads.size() x tier_count() matrix. Returns
  /// the index of the first new event (the log's size on entry, also for an empty batch).
  /// InvalidArgument "batch too large" when the matrix size overflows, ShapeMismatch "tick vector"
  /// (expected rows x tier count) when `ticks` has another length. All or nothing: every chunk
  /// the batch fills is allocated before the first event is written, and the payloads are copied
  /// before anything else changes (a copy that throws destroys those already made), so a failure
  /// leaves the log as it was (it may keep an allocated chunk for later appends). Allocates
  /// nothing per event.
  Result<std::size_t> append_batch(std::span<const Payload> payloads,
                                   std::span<const double> ticks) {
    const std::size_t rows = payloads.size();
    if (rows != 0 && tier_count_ > SIZE_MAX / rows)
      return fail(StavelinError::invalid_argument("batch too large"));
    if (ticks.size() != rows * tier_count_)
      return fail(StavelinError::shape_mismatch("tick vector", rows * tier_count_, ticks.size()));
    const std::size_t first = size_;
    if (rows == 0) return first;
    if (rows > SIZE_MAX - 1 - first) throw std::length_error("event log size overflow");
    const std::size_t chunks_needed = ((first + rows - 1) >> geometry_.shift) + 1;
    while (chunks_.size() < chunks_needed)
      add_chunk();

    write_rows(first, payloads, ticks.data());
    size_ = first + rows;
    return first;
  }

  /// Copies events [first, first + count): payload r into payloads[r] and the ticks of event
  /// first + r into row r of `ticks` (count x tier_count(), row-major), exactly what record
  /// returns for each; later entries are untouched. An empty batch succeeds wherever it starts.
  /// InvalidArgument "event log index at index {r} is out of bounds" for the first row r past the
  /// end of the log, then BufferTooSmall (need count, or count x tier count) when an output is
  /// short; nothing is written on failure.
  Result<void> read_records(std::size_t first, std::size_t count, std::span<Payload> payloads,
                            std::span<double> ticks) const {
    if (count == 0) return ok();
    if (first >= size_ || count > size_ - first) {
      const std::size_t row = first >= size_ ? 0 : size_ - first;
      return fail(StavelinError::invalid_argument_at("event log index is out of bounds",
                                                     "event log index", row));
    }
    // count x tier count fits: those ticks are stored in the log.
    const std::size_t cells = count * tier_count_;
    if (payloads.size() < count)
      return fail(StavelinError::buffer_too_small(count, payloads.size()));
    if (ticks.size() < cells) return fail(StavelinError::buffer_too_small(cells, ticks.size()));
    std::size_t r = 0;
    while (r < count) {
      const std::size_t index = first + r;
      std::byte* block = chunks_[index >> geometry_.shift];
      const std::size_t slot = index & (geometry_.events - 1);
      const std::size_t run = std::min(count - r, geometry_.events - slot);
      std::copy_n(ticks_at(block, slot), run * tier_count_, ticks.data() + r * tier_count_);
      std::copy_n(payload_at(block, slot), run, payloads.data() + r);
      r += run;
    }
    return ok();
  }

  /// Number of events appended so far.
  std::size_t size() const noexcept { return size_; }
  /// True when no event was appended yet.
  bool empty() const noexcept { return size_ == 0; }
  /// Number of tiers (at least 1), fixed at creation.
  std::size_t tier_count() const noexcept { return tier_count_; }

  /// Per tier, the first event that touched it, or kNoEvent.
  std::span<const std::size_t> first_events() const noexcept { return first_events_; }

  /// Event `index`. InvalidArgument "event log index is out of bounds" unless index < size().
  Result<EventRecord<Payload>> record(std::size_t index) const {
    if (index >= size_)
      return fail(StavelinError::invalid_argument("event log index is out of bounds"));
    return record_unchecked(index);
  }

  /// The first event that touched `tier`, if any. InvalidArgument "event log tier is out of
  /// bounds" unless tier < tier_count().
  Result<std::optional<std::size_t>> first_event(std::size_t tier) const {
    if (tier >= tier_count_)
      return fail(StavelinError::invalid_argument("event log tier is out of bounds"));
    return as_optional(first_events_[tier]);
  }

  /// The next event after `index` in the chain of `tier`: none when no later event touched the
  /// tier, and none when event `index` did not touch it. InvalidArgument "event log index or tier
  /// is out of bounds" when either is out of range.
  Result<std::optional<std::size_t>> next_event(std::size_t index, std::size_t tier) const {
    if (tier >= tier_count_ || index >= size_)
      return fail(StavelinError::invalid_argument("event log index or tier is out of bounds"));
    return as_optional(next_link(index, tier));
  }

  /// The chain of `tier`, to be walked in ascending index order. InvalidArgument "event log tier
  /// is out of bounds" unless tier < tier_count().
  Result<TierChain<Payload>> chain(std::size_t tier) const {
    if (tier >= tier_count_)
      return fail(StavelinError::invalid_argument("event log tier is out of bounds"));
    return TierChain<Payload>(this, tier);
  }

 private:
  friend struct detail::EventLogCodec;
  friend class TierChain<Payload>::iterator;
  friend class TierChain<Payload>;

  explicit EventLog(std::size_t tier_count)
      : geometry_(detail::chunk_geometry(tier_count, sizeof(Payload), alignof(Payload))),
        tier_count_(tier_count),
        first_events_(tier_count, kNoEvent),
        tails_(tier_count),
        run_heads_(tier_count) {
    for (std::size_t t = 0; t < tier_count; ++t)
      tails_[t] = &first_events_[t];
  }

  static std::optional<std::size_t> as_optional(std::size_t index) noexcept {
    return index == kNoEvent ? std::nullopt : std::optional<std::size_t>(index);
  }

  double* ticks_at(std::byte* block, std::size_t slot) const noexcept {
    return reinterpret_cast<double*>(block) + slot * tier_count_;
  }
  std::size_t* links_at(std::byte* block, std::size_t slot) const noexcept {
    return reinterpret_cast<std::size_t*>(block + geometry_.links_offset) + slot * tier_count_;
  }
  Payload* payload_at(std::byte* block, std::size_t slot) const noexcept {
    return reinterpret_cast<Payload*>(block + geometry_.payload_offset) + slot;
  }

  std::size_t& next_link(std::size_t index, std::size_t tier) const noexcept {
    return links_at(chunks_[index >> geometry_.shift], index & (geometry_.events - 1))[tier];
  }

  EventRecord<Payload> record_unchecked(std::size_t index) const noexcept {
    std::byte* block = chunks_[index >> geometry_.shift];
    const std::size_t slot = index & (geometry_.events - 1);
    return EventRecord<Payload>(ticks_at(block, slot), links_at(block, slot), tier_count_,
                                payload_at(block, slot));
  }

  // The walk stops before any index that is not an event of the log; with the invariants intact
  // that only ever happens at the end of a chain.
  std::size_t chain_start(std::size_t tier) const noexcept {
    const std::size_t first = first_events_[tier];
    return first < size_ ? first : kNoEvent;
  }
  std::size_t chain_step(std::size_t index, std::size_t tier) const noexcept {
    const std::size_t next = next_link(index, tier);
    return next < size_ ? next : kNoEvent;
  }
  ChainEntry<Payload> chain_entry(std::size_t index, std::size_t tier) const {
    internal_check(index < size_ && tier < tier_count_);
    const EventRecord<Payload> event = record_unchecked(index);
    return ChainEntry<Payload>{index, event.payload(), event.ticks()[tier]};
  }

  // Writes rows as events first, first + 1, ... into chunks already allocated. The payloads go
  // first, for all rows: a payload copy is the only step that can throw, and it then destroys the
  // payloads it made before anything else changed. Then, a run of consecutive slots of one chunk
  // at a time, the ticks are copied, the run's links computed among its own events and the run
  // joined to the chains, so the log ends as single appends in row order would leave it. Leaves
  // size_ to the caller.
  void write_rows(std::size_t first, std::span<const Payload> payloads, const double* ticks) {
    std::size_t r = 0;
    try {
      while (r < payloads.size()) {
        const std::size_t index = first + r;
        const std::size_t slot = index & (geometry_.events - 1);
        const std::size_t run = std::min(payloads.size() - r, geometry_.events - slot);
        std::uninitialized_copy_n(payloads.data() + r, run,
                                  payload_at(chunks_[index >> geometry_.shift], slot));
        r += run;
      }
    } catch (...) {
      if constexpr (!std::is_trivially_destructible_v<Payload>) {
        for (std::size_t i = 0; i < r; ++i) {
          const std::size_t index = first + i;
          std::destroy_at(
              payload_at(chunks_[index >> geometry_.shift], index & (geometry_.events - 1)));
        }
      }
      throw;
    }
    const VectorPath path = best_vector_path();
    for (r = 0; r < payloads.size();) {
      const std::size_t index = first + r;
      std::byte* block = chunks_[index >> geometry_.shift];
      const std::size_t slot = index & (geometry_.events - 1);
      const std::size_t run = std::min(payloads.size() - r, geometry_.events - slot);
      double* const stored = ticks_at(block, slot);
      std::copy_n(ticks + r * tier_count_, run * tier_count_, stored);
      append_linked_run(path, stored, links_at(block, slot), run, index);
      r += run;
    }
  }

  // Links `run` events numbered from `first_event`, whose ticks are stored at `stored` and whose
  // links are at `links` (consecutive slots of one chunk), and joins them to the chains: each
  // tier's previous last event (or first-event entry) gets the run's first event of that tier,
  // and the tail moves to the run's last event of that tier, found by scanning the tier's ticks
  // back from the end of the run (a short walk wherever the tier is touched often).
  void append_linked_run(VectorPath path, const double* stored, std::size_t* links, std::size_t run,
                         std::size_t first_event) noexcept {
    const std::size_t tier_count = tier_count_;
    std::size_t* const heads = run_heads_.data();
    detail::link_run(path, stored, links, run, tier_count, first_event, heads);
    for (std::size_t t = 0; t < tier_count; ++t) {
      if (heads[t] == kNoEvent) continue;
      *tails_[t] = heads[t];
      const std::size_t lowest = heads[t] - first_event;
      std::size_t r = run - 1;
      while (r > lowest && !(stored[r * tier_count + t] > 0.0))
        --r;
      tails_[t] = links + r * tier_count + t;
    }
  }

  // Makes room for one more chunk: the directory grows before the block is allocated so that a
  // failure of either leaves the log as it was.
  void add_chunk() {
    if (chunks_.size() == chunks_.capacity())
      chunks_.reserve(std::max<std::size_t>(8, 2 * chunks_.size()));
    chunks_.push_back(static_cast<std::byte*>(detail::allocate_chunk(geometry_)));
  }

  void release_all() noexcept {
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
      if constexpr (!std::is_trivially_destructible_v<Payload>) {
        const std::size_t begin = c * geometry_.events;
        const std::size_t end = std::min(size_, begin + geometry_.events);
        for (std::size_t i = begin; i < end; ++i)
          std::destroy_at(payload_at(chunks_[c], i - begin));
      }
      detail::release_chunk(chunks_[c], geometry_);
    }
    chunks_.clear();
    size_ = 0;
  }

  detail::ChunkGeometry geometry_;
  std::size_t tier_count_;
  std::size_t size_ = 0;
  std::vector<std::byte*> chunks_;         // directory: chunk c holds events [c*E, (c+1)*E)
  std::vector<std::size_t> first_events_;  // per tier: head of its chain, or kNoEvent
  // Per tier, the link that the tier's next event is written into: the last event's next link, or
  // the tier's entry in first_events_ while its chain is empty. Both stay put when the log is
  // moved, since moving a vector keeps its buffer.
  std::vector<std::size_t*> tails_;
  // Per tier, the first event of the run being linked that touches it: scratch space of the batch
  // appends, sized at creation so that they allocate nothing for it.
  std::vector<std::size_t> run_heads_;
};

/// A log with the same events as `log` (payloads, ticks bit for bit, and so the same chains),
/// continuing exactly as `log` would. Throws std::bad_alloc when memory runs out, leaking nothing.
EventLog<std::uint64_t> clone_event_log(const EventLog<std::uint64_t>& log);

/// Bytes of the snapshot of `log`.
std::size_t event_log_snapshot_size(const EventLog<std::uint64_t>& log) noexcept;

/// Writes the snapshot of `log` into `out`, which holds exactly event_log_snapshot_size(log) bytes:
/// the tier count, the first event of every tier, every payload and every tick. The next links
/// are not written: they follow from the ticks.
void write_event_log_snapshot(const EventLog<std::uint64_t>& log, std::span<std::byte> out);

/// The log a snapshot holds, its chains rebuilt from the ticks. Fails with InvalidArgument
/// "invalid snapshot: ..." for a bad frame (see open_snapshot), no tiers, counts that the data
/// cannot hold, or a first event per tier that is out of range or disagrees with the ticks.
/// Allocates only what the data is known to describe.
Result<EventLog<std::uint64_t>> restore_event_log(std::span<const std::byte> data);

}  // namespace stavelin
