// SPDX-License-Identifier: Apache-2.0
// Result<T>: holding a value or an error, and moving between the two.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stavelin/result.hpp"

namespace stavelin {
namespace {

// Gives the tests a function with both outcomes: a plain vector converts to a successful Result
// and fail() wraps an error that converts to a failed one. The tests read each state, assign
// across states in both directions, and do the same checks for Result<void>, where ok() stands in
// for a value.
Result<std::vector<int>> values_or_error(bool succeed) {
  if (!succeed) return fail(StavelinError::buffer_too_small(5, 2));
  return std::vector<int>{1, 2, 3};
}

TEST(Result, HoldsAValueOrAnError) {
  const auto good = values_or_error(true);
  ASSERT_TRUE(good.has_value());
  EXPECT_TRUE(static_cast<bool>(good));
  EXPECT_EQ(*good, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(good->size(), 3u);

  const auto bad = values_or_error(false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), StavelinError::buffer_too_small(5, 2));
  EXPECT_EQ(bad.error().message(), "output buffer too small: need 5, got 2");
}

TEST(Result, CopiesAndAssignsAcrossStates) {
  Result<std::vector<int>> r = values_or_error(false);
  const Result<std::vector<int>> value = values_or_error(true);
  // Assignment has to replace the stored error with a vector, and the next assignment has to do
  // the reverse.
  r = value;  // error -> value
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, *value);
  r = values_or_error(false);  // value -> error
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::BufferTooSmall);
  Result<std::vector<int>> moved(values_or_error(true));
  // The copy is taken before the value is moved out below, so it must own its own vector.
  const Result<std::vector<int>> copy(moved);
  EXPECT_EQ(*copy, (std::vector<int>{1, 2, 3}));
  // Dereferencing an rvalue Result lets the vector be moved out of it.
  std::vector<int> taken = *std::move(moved);
  EXPECT_EQ(taken.size(), 3u);
}

TEST(Result, VoidResults) {
  const Result<void> success = ok();
  EXPECT_TRUE(success.has_value());
  const Result<void> failure =
      fail(StavelinError::invalid_argument("ratio must be finite and > 1"));
  ASSERT_FALSE(failure.has_value());
  EXPECT_EQ(failure.error().message(), "invalid argument: ratio must be finite and > 1");
}

}  // namespace
}  // namespace stavelin
