// SPDX-License-Identifier: Apache-2.0
// The chunked array: elements keep their values and addresses as it grows past its first
// vector and across chunks; clearing keeps room, releasing drops it.
#include "stavelin/large_buffer.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

using stavelin::ChunkedArray;

TEST(ChunkedArray, GrowsAcrossChunksWithoutMovingElements) {
  ChunkedArray<long, 3> array;  // chunks of 8
  std::vector<const long*> addresses;
  for (long i = 0; i < 100; ++i) {
    array.reserve_one_more();
    array.push_back(i * 7 - 3);
    addresses.push_back(&array[static_cast<std::size_t>(i)]);
  }
  ASSERT_EQ(array.size(), 100u);
  for (std::size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(array[i], static_cast<long>(i) * 7 - 3) << i;
    // Past the first vector, which may still move while it grows, nothing moves.
    if (i >= 8) {
      EXPECT_EQ(&array[i], addresses[i]) << i;
    }
  }
  array[50] = -1;
  EXPECT_EQ(array[50], -1);
  EXPECT_EQ(array[49], 49 * 7 - 3);
  EXPECT_EQ(array[51], 51 * 7 - 3);
}

TEST(ChunkedArray, ClearKeepsRoomAndReleaseDropsIt) {
  ChunkedArray<int, 2> array;  // chunks of 4
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 10; ++i) {
      array.reserve_one_more();
      array.push_back(round * 100 + i);
    }
    ASSERT_EQ(array.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i)
      EXPECT_EQ(array[i], round * 100 + static_cast<int>(i));
    const int* kept = &array[9];
    array.clear();
    EXPECT_EQ(array.size(), 0u);
    for (int i = 0; i < 10; ++i) {
      array.reserve_one_more();
      array.push_back(-i);
    }
    EXPECT_EQ(&array[9], kept);  // the same chunk serves again
    EXPECT_EQ(array[9], -9);
    array.release();
    EXPECT_EQ(array.size(), 0u);
  }
}

}  // namespace
