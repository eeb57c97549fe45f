// SPDX-License-Identifier: Apache-2.0
// A C++ host built against the installed core library and its headers.
#include <array>
#include <cstdio>
#include <string>

#include <stavelin/ladder.hpp>
#include <stavelin/tier.hpp>

// Checks the core library's C++ calls, whose results hold either a value or an error. A valid tier
// must give an exact distance and a bad ladder its exact error text; a failed check makes the exit
// status 1.
int main() {
  int failures = 0;
  auto expect = [&failures](bool condition, const char* what) {
    if (!condition) {
      std::fprintf(stderr, "FAILED: %s\n", what);
      ++failures;
    }
  };

  const auto tier = stavelin::Tier::create(0.5, 2.0, 1.0, 0.25);
  expect(tier.has_value(), "valid tier");
  if (tier.has_value()) {
    const auto ticks = stavelin::try_tick_distance(*tier, 4.5);
    // The expected 6 equals ceil(4.5 / 2) = 3 times 0.5 / 0.25 = 2.
    expect(ticks.has_value() && *ticks == 6.0, "tick distance");
  }

  // Each tier has epsilon below delta; only the second 1.0 breaks the order, hence index 1 in the
  // text.
  const std::array<stavelin::Tier, 2> repeated = {{{1.0, 10.0, 1.0, 1.0}, {1.0, 20.0, 1.0, 1.0}}};
  const auto checked = stavelin::validate_ladder(repeated);
  expect(!checked.has_value(), "repeated epsilon refused");
  if (!checked.has_value())
    expect(checked.error().message() ==
               "invalid tier at index 1: epsilon values must be strictly increasing",
           "error text");

  if (failures != 0) return 1;
  std::printf("consumer: all checks passed\n");
  return 0;
}
