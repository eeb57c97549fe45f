// SPDX-License-Identifier: Apache-2.0
// The emulated build must really run the AVX-512 kernels: its path table lists the AVX-512 path
// (emulated) wherever AVX2 runs, and the kernel tests compiled into it then check that path
// against the scalar one. Without AVX2 the emulated path is not listed, and every kernel test
// here would only repeat the ordinary build's.
#include <gtest/gtest.h>

#include "stavelin/vector_path.hpp"

namespace {

TEST(EmulatedAvx512, IsTheBestPath) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "the emulated AVX-512 path needs AVX2";
  EXPECT_EQ(stavelin::best_vector_path(), stavelin::VectorPath::Avx512);
  EXPECT_TRUE(stavelin::vector_path_supported(stavelin::VectorPath::Avx512));
}

}  // namespace
