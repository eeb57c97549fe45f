// SPDX-License-Identifier: Apache-2.0
// Deterministic input generators shared by the benchmarks, so that every run (and every
// benchmark of a pair) sees the same numbers.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace stavelin_bench {

/// A seeded source of doubles: uniform in [0, 1), uniform in a range, log-uniform, and normal.
class Inputs {
 public:
  explicit Inputs(std::uint64_t seed) : engine_(seed) {}

  /// Uniform in [0, 1), 53 random bits.
  double unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
  /// Uniform in [low, high).
  double uniform(double low, double high) { return low + (high - low) * unit(); }
  /// Log-uniform in [low, high).
  double log_uniform(double low, double high) { return low * std::pow(high / low, unit()); }
  /// Standard normal (Box-Muller; one of the pair is thrown away for simplicity).
  double normal() {
    const double u = 1.0 - unit();
    const double v = unit();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }

 private:
  std::mt19937_64 engine_;
};

}  // namespace stavelin_bench
