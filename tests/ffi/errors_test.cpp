// SPDX-License-Identifier: Apache-2.0
// The status texts, the per-thread last error and the call frame, through the C interface.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sv_test.hpp"

using svtest::last_error;

namespace {

// The unknown values sit just outside the known ones. 256 and -1 would read as "ok" and "panic" if
// the status were cut to its low 8 bits (0 and 255), so the lookup has to use the full int32_t.
TEST(ErrorMessage, FixedTextsAndUnknownStatuses) {
  const struct {
    int32_t status;
    const char* text;
  } cases[] = {
      {0, "ok"},
      {1, "null pointer"},
      {2, "invalid argument"},
      {3, "buffer too small"},
      {255, "panic"},
      {4, "unknown status"},
      {254, "unknown status"},
      {-1, "unknown status"},
      {256, "unknown status"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(sv_error_message(c.status), c.text) << c.status;
}

TEST(LastError, SurvivesSuccessfulCallsAndIsReplacedWhole) {
  SVTier tier;
  // Epsilon 2 equals delta 2, so this also pins the comparison as strict.
  ASSERT_EQ(sv_tier_new(2, 2, 1, 1, &tier), SV_STATUS_INVALID_ARGUMENT);
  const std::string text = "invalid tier at index 0: epsilon must be < delta";
  EXPECT_EQ(last_error(), text);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(sv_tier_new(1, 2, 1, 1, &tier), SV_STATUS_OK);
  EXPECT_EQ(last_error(), text);
  // A null-pointer failure right after a longer text stores exactly "null pointer".
  ASSERT_EQ(sv_tier_new(1, 2, 1, 1, nullptr), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(last_error(), "null pointer");
}

TEST(LastError, CopyProtocol) {
  ASSERT_EQ(sv_tier_new(1, 2, 1, 1, nullptr), SV_STATUS_NULL_POINTER);  // stores "null pointer"
  size_t required = 0;
  // A null buffer is accepted with length 0, which makes this a pure size query. The required size
  // counts the NUL: 12 characters plus 1 gives 13.
  EXPECT_EQ(sv_last_error_message(nullptr, 0, &required), SV_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(required, 13u);

  // One byte short of the NUL: nothing copied.
  std::string buffer(12, 'x');
  EXPECT_EQ(sv_last_error_message(buffer.data(), 12, &required), SV_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(buffer, std::string(12, 'x'));

  // Exact fit, then bytes past the NUL untouched; the text can be read again.
  std::string big(20, 'x');
  // Neither the two failed copies above nor a successful read clears or replaces the stored text,
  // so both rounds see the same message.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(sv_last_error_message(big.data(), big.size(), &required), SV_STATUS_OK);
    EXPECT_STREQ(big.c_str(), "null pointer");
    EXPECT_EQ(big.substr(13), std::string(7, 'x'));
  }
}

TEST(LastError, NullPointersReplaceTheText) {
  SVTier tier;
  ASSERT_EQ(sv_tier_new(0, 2, 1, 1, &tier), SV_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(sv_last_error_message(nullptr, 100, nullptr), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(last_error(), "null pointer");

  // The failure above overwrote the tier text, so it is stored again before the next check.
  ASSERT_EQ(sv_tier_new(0, 2, 1, 1, &tier), SV_STATUS_INVALID_ARGUMENT);
  size_t required = 0;
  EXPECT_EQ(sv_last_error_message(nullptr, 1000, &required), SV_STATUS_NULL_POINTER);
  // The size is written before the null buffer is rejected, and it measures the text stored before
  // this call, not the "null pointer" that the failure leaves behind.
  EXPECT_EQ(required,
            std::string("invalid tier at index 0: epsilon must be finite and > 0").size() + 1);
  EXPECT_EQ(last_error(), "null pointer");
}

TEST(LastError, EmptyOnAFreshThread) {
  // A new thread is needed because the test's own thread may still hold an error from an earlier
  // test. An empty text still needs 1 byte, for its NUL.
  std::thread([] {
    size_t required = 0;
    EXPECT_EQ(sv_last_error_message(nullptr, 0, &required), SV_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(required, 1u);
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(sv_last_error_message(buffer, sizeof buffer, &required), SV_STATUS_OK);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');
  }).join();
}

TEST(LastError, UnframedCallsLeaveItAlone) {
  SVTier tier;
  ASSERT_EQ(sv_tier_new(1, 2, svtest::kInf, 1, &tier), SV_STATUS_INVALID_ARGUMENT);
  const std::string text = last_error();
  EXPECT_EQ(text, "invalid tier at index 0: p must be finite");
  sv_ladder_free(nullptr);
  sv_promotion_counter_free(nullptr);
  sv_coverage_meter_free(nullptr);
  sv_event_log_free(nullptr);
  (void)sv_classify_regime(3, 0.2);
  (void)sv_error_message(2);
  (void)sv_tick_distance_raw(svtest::kNaN, 1, 2, 1, 1);
  EXPECT_EQ(last_error(), text);
}

TEST(LastError, IsPerThread) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes only its own element and the vector does
  // not reallocate under them; no lock is needed.
  std::vector<std::string> seen(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      for (int round = 0; round < 200; ++round) {
        SVTier tier;
        // Even threads fail on the tier's p, odd threads on a null pointer.
        if (t % 2 == 0)
          sv_tier_new(1, 2, svtest::kNaN, 1, &tier);
        else
          sv_tier_new(1, 2, 1, 1, nullptr);
        sv_tier_new(1, 2, 1, 1, &tier);  // a success between failure and read changes nothing
        // A wrong text ends the thread's loop early and stays in seen, so the comparison after the
        // joins reports it; otherwise the text of the last round is left there.
        seen[t] = last_error();
        if (seen[t] != (t % 2 == 0 ? "invalid tier at index 0: p must be finite" : "null pointer"))
          return;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(seen[t], t % 2 == 0 ? "invalid tier at index 0: p must be finite" : "null pointer");
}

}  // namespace
