// SPDX-License-Identifier: Apache-2.0
// Building a ladder handle from the ladder options of a command line: a geometric base and
// ratio, a list of --tier options, or a CSV file of tiers.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "arguments.hpp"
#include "library.hpp"

namespace svtool {

/// The options that describe a ladder, for inclusion in a command's option table.
inline constexpr std::array<Option, 8> kLadderOptions{{
    {"epsilon", true, false},
    {"delta", true, false},
    {"ratio", true, false},
    {"count", true, false},
    {"p", true, false},
    {"epsilon-ref", true, false},
    {"tier", true, true},
    {"tiers", true, false},
}};

/// The largest tier count the tool asks a geometric ladder for.
inline constexpr std::size_t kMaxGeneratedTiers = 1000000;

/// A ladder handle and the tiers it was built from.
struct Ladder {
  LadderHandle handle;
  std::vector<SVTier> tiers;
};

/// Builds the ladder named by exactly one of the three ladder sources in `arguments`:
/// --epsilon, --delta, --ratio and --count (with --p, default 0, and --epsilon-ref, default 1);
/// one or more --tier EPSILON,DELTA[,P,EPSILON_REF]; or --tiers FILE, a CSV file with the columns
/// epsilon and delta and optionally p and epsilon_ref. Throws UsageError for no source, mixed
/// sources or text that is not a number, and DataError when the file is bad or the library
/// rejects the ladder (the message names the file line or the --tier option of the bad tier).
Ladder ladder_from_options(const ParsedArguments& arguments);

}  // namespace svtool
