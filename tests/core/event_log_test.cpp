// SPDX-License-Identifier: Apache-2.0
// The generic event log of the C++ core, with payload types the C interface never uses.
#include "stavelin/event_log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <ranges>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using stavelin::ErrorKind;
using stavelin::EventLog;
using stavelin::kNoEvent;

// Every chain of `log`, walked through the range interface, as (index, payload, tick) triples.
template <class Payload>
std::vector<std::vector<std::tuple<std::size_t, Payload, double>>> all_chains(
    const EventLog<Payload>& log) {
  std::vector<std::vector<std::tuple<std::size_t, Payload, double>>> chains;
  for (std::size_t t = 0; t < log.tier_count(); ++t) {
    auto chain = log.chain(t);
    EXPECT_TRUE(chain.has_value());
    chains.emplace_back();
    for (const auto& entry : *chain)
      chains.back().emplace_back(entry.index, entry.payload, entry.tick);
    EXPECT_EQ(chain->count(), chains.back().size());
  }
  return chains;
}

TEST(CoreEventLog, CreationErrors) {
  const auto empty = EventLog<std::string>::create(0);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind(), ErrorKind::EmptyLadder);

  // Tier tables that cannot even be sized throw instead of returning an error value.
  EXPECT_THROW((void)EventLog<std::string>::create(SIZE_MAX), std::length_error);
  EXPECT_THROW((void)EventLog<std::uint8_t>::create(SIZE_MAX / 8 + 1), std::length_error);
}

TEST(CoreEventLog, StringPayloadsAcrossManyChunks) {
  auto created = EventLog<std::string>::create(3);
  ASSERT_TRUE(created.has_value());
  EventLog<std::string> log = std::move(*created);

  // Tier 0: every event; tier 1: multiples of 3; tier 2: none.
  const std::size_t n = 2000;
  for (std::size_t i = 0; i < n; ++i) {
    const double ticks[] = {1.0 + static_cast<double>(i), i % 3 == 0 ? 0.5 : -0.5, 0.0};
    const auto index = log.append("event " + std::to_string(i), ticks);
    ASSERT_TRUE(index.has_value());
    ASSERT_EQ(*index, i);
  }
  EXPECT_EQ(log.size(), n);
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(log.tier_count(), 3u);
  EXPECT_EQ(std::vector<std::size_t>(log.first_events().begin(), log.first_events().end()),
            (std::vector<std::size_t>{0, 0, kNoEvent}));

  const auto chains = all_chains(log);
  ASSERT_EQ(chains[0].size(), n);
  ASSERT_EQ(chains[1].size(), (n + 2) / 3);
  EXPECT_TRUE(chains[2].empty());
  for (std::size_t k = 0; k < chains[1].size(); ++k)
    EXPECT_EQ(chains[1][k], std::make_tuple(3 * k, "event " + std::to_string(3 * k), 0.5));
  EXPECT_EQ(chains[0][1234], std::make_tuple(std::size_t{1234}, std::string("event 1234"), 1235.0));

  const auto record = log.record(1999);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->payload(), "event 1999");
  EXPECT_EQ(std::vector<double>(record->ticks().begin(), record->ticks().end()),
            (std::vector<double>{2000.0, -0.5, 0.0}));
  // The last event of every chain has no next link; untouched tiers never get one.
  EXPECT_EQ(std::vector<std::size_t>(record->next_links().begin(), record->next_links().end()),
            (std::vector<std::size_t>(3, kNoEvent)));
  const auto early = log.record(3);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(std::vector<std::size_t>(early->next_links().begin(), early->next_links().end()),
            (std::vector<std::size_t>{4, 6, kNoEvent}));

  // Moving the log moves its events; a log assigned over releases what it held before.
  EventLog<std::string> moved = std::move(log);
  EXPECT_EQ(moved.size(), n);
  EXPECT_EQ(all_chains(moved), chains);
  auto other = EventLog<std::string>::create(1);
  ASSERT_TRUE(other.has_value());
  const double one[] = {1.0};
  ASSERT_TRUE(other->append(std::string(100, 'x'), one).has_value());
  *other = std::move(moved);
  EXPECT_EQ(other->size(), n);
  EXPECT_EQ(other->tier_count(), 3u);
  EXPECT_EQ(all_chains(*other), chains);

  // The chain is a standard forward range.
  static_assert(std::ranges::forward_range<stavelin::TierChain<std::string>>);
  const auto chain = other->chain(1);
  EXPECT_EQ(std::ranges::distance(*chain), static_cast<std::ptrdiff_t>((n + 2) / 3));
}

TEST(CoreEventLog, ReadersReportOptionalEventsAndBoundsErrors) {
  auto log = EventLog<double>::create(2);
  ASSERT_TRUE(log.has_value());
  const double a[] = {1.0, 0.0};
  const double b[] = {2.0, 3.0};
  ASSERT_TRUE(log->append(-1.5, a).has_value());
  ASSERT_TRUE(log->append(2.5, b).has_value());

  EXPECT_EQ(*log->first_event(0), std::optional<std::size_t>(0));
  EXPECT_EQ(*log->first_event(1), std::optional<std::size_t>(1));
  EXPECT_EQ(*log->next_event(0, 0), std::optional<std::size_t>(1));
  EXPECT_EQ(*log->next_event(0, 1), std::nullopt);
  EXPECT_EQ(*log->next_event(1, 1), std::nullopt);

  const auto shape = log->append(0.0, std::span<const double>(a, 1));
  ASSERT_FALSE(shape.has_value());
  EXPECT_EQ(shape.error(), stavelin::StavelinError::shape_mismatch("tick vector", 2, 1));
  EXPECT_EQ(log->size(), 2u);

  const struct {
    const char* name;
    stavelin::Result<std::optional<std::size_t>> result;
    const char* reason;
  } cases[] = {
      {"first, tier 2", log->first_event(2), "event log tier is out of bounds"},
      {"next, tier 2", log->next_event(0, 2), "event log index or tier is out of bounds"},
      {"next, index 2", log->next_event(2, 0), "event log index or tier is out of bounds"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.name;
    EXPECT_EQ(c.result.error().kind(), ErrorKind::InvalidArgument) << c.name;
    EXPECT_EQ(c.result.error().reason(), c.reason) << c.name;
  }
  EXPECT_EQ(log->record(2).error().reason(), "event log index is out of bounds");
  EXPECT_EQ(log->chain(2).error().reason(), "event log tier is out of bounds");
}

// A payload that counts live instances and can be told to throw when moved into the log.
struct Tracked {
  static inline int live = 0;
  static inline bool throw_on_move = false;

  explicit Tracked(int v) : value(v) { ++live; }
  Tracked(const Tracked& other) : value(other.value) { ++live; }
  Tracked(Tracked&& other) : value(other.value) {
    if (throw_on_move) throw std::runtime_error("refused");
    ++live;
  }
  ~Tracked() { --live; }
  int value;
};

TEST(CoreEventLog, ThrowingPayloadLeavesTheLogUnchangedAndNothingLeaks) {
  {
    auto created = EventLog<Tracked>::create(2);
    ASSERT_TRUE(created.has_value());
    EventLog<Tracked> log = std::move(*created);
    const double ticks[] = {1.0, 0.0};
    // Fill far enough that failures hit both the middle of a chunk and the first slot of a new
    // one; the failed appends must not disturb the indices or chains that follow.
    std::vector<std::size_t> failed_at;
    std::size_t appended = 0;
    for (int i = 0; appended < 3000; ++i) {
      Tracked::throw_on_move = i % 97 == 0 || appended == 1024 || appended == 2048;
      if (Tracked::throw_on_move) {
        EXPECT_THROW((void)log.append(Tracked(i), ticks), std::runtime_error);
        Tracked::throw_on_move = false;
        EXPECT_EQ(log.size(), appended);
        failed_at.push_back(appended);
        if (appended == 1024 || appended == 2048) {
          const auto index = log.append(Tracked(static_cast<int>(appended)), ticks);
          ASSERT_TRUE(index.has_value());
          ASSERT_EQ(*index, appended);
          ++appended;
        }
        continue;
      }
      const auto index = log.append(Tracked(static_cast<int>(appended)), ticks);
      ASSERT_TRUE(index.has_value());
      ASSERT_EQ(*index, appended);
      ++appended;
    }
    EXPECT_GT(failed_at.size(), 20u);
    EXPECT_EQ(Tracked::live, 3000);

    std::size_t expected = 0;
    // Kept in a variable: a range-for over *log.chain(0) would walk a destroyed temporary.
    const auto chain = log.chain(0);
    for (const auto& entry : *chain) {
      ASSERT_EQ(entry.index, expected);
      ASSERT_EQ(entry.payload.value, static_cast<int>(expected));
      ++expected;
    }
    EXPECT_EQ(expected, 3000u);
    EXPECT_EQ(log.chain(1)->count(), 0u);
  }
  EXPECT_EQ(Tracked::live, 0);
}

// A payload stricter in alignment than anything the default allocator promises.
struct alignas(64) Wide {
  std::uint64_t lanes[8];
};

TEST(CoreEventLog, OverAlignedPayloadsKeepTheirAlignment) {
  auto log = EventLog<Wide>::create(5);
  ASSERT_TRUE(log.has_value());
  for (std::uint64_t i = 0; i < 700; ++i) {
    Wide w{};
    for (std::uint64_t l = 0; l < 8; ++l)
      w.lanes[l] = i * 8 + l;
    const double ticks[] = {static_cast<double>(i % 2), 1.0, 0.0, 0.0, 1.0};
    ASSERT_EQ(*log->append(w, ticks), i);
  }
  for (std::uint64_t i = 0; i < 700; ++i) {
    const auto record = log->record(i);
    ASSERT_TRUE(record.has_value());
    const Wide& w = record->payload();
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(&w) % 64, 0u) << i;
    ASSERT_EQ(w.lanes[0], i * 8);
    ASSERT_EQ(w.lanes[7], i * 8 + 7);
    ASSERT_EQ(record->ticks()[0], static_cast<double>(i % 2));
  }
  EXPECT_EQ(log->chain(0)->count(), 350u);
  EXPECT_EQ(log->chain(4)->count(), 700u);
}

}  // namespace

// A payload whose copy throws once a countdown runs out, and that counts live instances.
struct CopyRefuser {
  static inline int live = 0;
  static inline int copies_left = -1;  // negative: never refuse

  explicit CopyRefuser(int v) : value(v) { ++live; }
  CopyRefuser(const CopyRefuser& other) : value(other.value) {
    if (copies_left == 0) throw std::runtime_error("refused");
    if (copies_left > 0) --copies_left;
    ++live;
  }
  ~CopyRefuser() { --live; }
  friend bool operator==(const CopyRefuser& a, const CopyRefuser& b) { return a.value == b.value; }
  int value;
};

TEST(CoreEventLog, BatchEqualsSingleAppendsAndUndoesAThrowingCopy) {
  {
    auto made_batch = EventLog<CopyRefuser>::create(3);
    auto made_single = EventLog<CopyRefuser>::create(3);
    ASSERT_TRUE(made_batch.has_value() && made_single.has_value());
    EventLog<CopyRefuser> batch = std::move(*made_batch), single = std::move(*made_single);
    std::vector<CopyRefuser> payloads;
    std::vector<double> ticks;
    for (int i = 0; i < 700; ++i) {
      payloads.emplace_back(i);
      ticks.insert(ticks.end(), {static_cast<double>(i % 3), i % 5 == 0 ? 1.0 : 0.0, -1.0});
    }
    const std::span<const CopyRefuser> all(payloads);
    const std::span<const double> all_ticks(ticks);
    std::size_t done = 0;
    // Batches that fail after copying part of a chunk, a whole chunk and more, then succeed.
    for (const std::size_t size : {1, 5, 300, 394}) {
      for (const int refuse_after :
           {0, 1, static_cast<int>(size) / 2, static_cast<int>(size) - 1}) {
        if (refuse_after >= static_cast<int>(size)) continue;
        const auto chains_before = all_chains(batch);
        const int live_before = CopyRefuser::live;
        CopyRefuser::copies_left = refuse_after;
        EXPECT_THROW((void)batch.append_batch(all.subspan(done, size),
                                              all_ticks.subspan(3 * done, 3 * size)),
                     std::runtime_error);
        CopyRefuser::copies_left = -1;
        EXPECT_EQ(batch.size(), done);
        EXPECT_EQ(CopyRefuser::live, live_before) << "payloads leaked or lost";
        EXPECT_EQ(all_chains(batch), chains_before);
      }
      const auto first =
          batch.append_batch(all.subspan(done, size), all_ticks.subspan(3 * done, 3 * size));
      ASSERT_TRUE(first.has_value());
      EXPECT_EQ(*first, done);
      for (std::size_t r = 0; r < size; ++r)
        ASSERT_EQ(*single.append(payloads[done + r], all_ticks.subspan(3 * (done + r), 3)),
                  done + r);
      done += size;
      ASSERT_EQ(all_chains(batch), all_chains(single)) << "after " << done;
    }
    const auto shape = batch.append_batch(all.subspan(0, 2), all_ticks.subspan(0, 5));
    ASSERT_FALSE(shape.has_value());
    EXPECT_EQ(shape.error().message(), "shape mismatch for tick vector: expected 6, got 5");

    std::vector<CopyRefuser> read(4, CopyRefuser(-1));
    std::vector<double> read_ticks(12, -7.0);
    ASSERT_TRUE(batch.read_records(698, 2, read, read_ticks).has_value());
    EXPECT_EQ(read[1].value, 699);
    EXPECT_EQ(read_ticks[0], 2.0);  // event 698: 698 % 3
    EXPECT_EQ(read_ticks[4], 0.0);  // event 699: 699 % 5 != 0
    EXPECT_EQ(read_ticks[6], -7.0);
    const auto past = batch.read_records(698, 3, read, read_ticks);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().message(),
              "invalid argument: event log index at index 2 is out of bounds");
    EXPECT_EQ(
        batch.read_records(1, 4, read, std::span<double>(read_ticks).first(11)).error().message(),
        "output buffer too small: need 12, got 11");
  }
  EXPECT_EQ(CopyRefuser::live, 0);
}

// The run linker on every instruction-set path against the chains' definition, searched forward:
// an event's link at a tier is the next later event of the run whose tick there is > 0, and only
// events that touch the tier have one. Tier counts cover full vector blocks, narrower blocks and
// every remainder width; ticks include the values at the edge of touching.
TEST(CoreEventLog, RunLinksMatchTheChainsOnEveryPath) {
  const double special[] = {0.0,
                            -0.0,
                            -1.0,
                            std::numeric_limits<double>::quiet_NaN(),
                            -std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::denorm_min(),
                            -std::numeric_limits<double>::denorm_min(),
                            1.0};
  std::mt19937_64 random(11);
  std::vector<std::size_t> widths;
  for (std::size_t t = 1; t <= 41; ++t)
    widths.push_back(t);
  widths.push_back(300);
  for (const std::size_t tiers : widths) {
    for (const std::size_t rows : {1, 2, 7, 64}) {
      // Sparse, dense and mixed touching, so that some tiers stay untouched in a run.
      const std::size_t touch_in = 1 + random() % 4;
      std::vector<double> ticks(rows * tiers);
      for (double& tick : ticks)
        tick = random() % 4 < touch_in ? special[random() % std::size(special)] : 0.0;
      const std::size_t first_index = random() % 1000;
      std::vector<std::size_t> want_links(rows * tiers, kNoEvent);
      std::vector<std::size_t> want_next(tiers, kNoEvent);
      for (std::size_t t = 0; t < tiers; ++t) {
        for (std::size_t r = 0; r < rows; ++r) {
          if (!(ticks[r * tiers + t] > 0.0)) continue;
          if (want_next[t] == kNoEvent) want_next[t] = first_index + r;
          for (std::size_t later = r + 1; later < rows; ++later) {
            if (ticks[later * tiers + t] > 0.0) {
              want_links[r * tiers + t] = first_index + later;
              break;
            }
          }
        }
      }
      for (const stavelin::VectorPath path : stavelin::supported_vector_paths()) {
        SCOPED_TRACE(::testing::Message() << stavelin::vector_path_name(path) << ", " << tiers
                                          << " tiers, " << rows << " rows");
        // One guard element after each output catches a store past the end.
        std::vector<std::size_t> links(rows * tiers + 1, 7);
        std::vector<std::size_t> next(tiers + 1, 7);
        stavelin::detail::link_run(path, ticks.data(), links.data(), rows, tiers, first_index,
                                   next.data());
        EXPECT_EQ(links.back(), 7u);
        EXPECT_EQ(next.back(), 7u);
        links.pop_back();
        next.pop_back();
        EXPECT_EQ(links, want_links);
        EXPECT_EQ(next, want_next);
      }
    }
  }
}
