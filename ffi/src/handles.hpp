// SPDX-License-Identifier: Apache-2.0
// The structs behind the opaque C handles, and the conversions between C and core records.
#pragma once

#include "frame.hpp"
#include "stavelin/ladder.hpp"

/// A ladder handle: one validated core ladder, never changed after creation.
struct SVLadder {
  stavelin::Ladder ladder;
};

namespace stavelin::ffi {

static_assert(sizeof(SVTier) == sizeof(Tier) && alignof(SVTier) == alignof(Tier),
              "SVTier and Tier must share their layout");

/// Views a C tier array as core tiers; both are four packed doubles in the same order.
inline const Tier* tiers_of(const SVTier* tiers) noexcept {
  return reinterpret_cast<const Tier*>(tiers);
}

/// The core tier with the fields of a C record.
inline Tier tier_of(const SVTier& tier) noexcept {
  return Tier{tier.epsilon, tier.delta, tier.p, tier.epsilon_ref};
}

/// The C record with the fields of a core tier.
inline SVTier record_of(const Tier& tier) noexcept {
  return SVTier{tier.epsilon, tier.delta, tier.p, tier.epsilon_ref};
}

}  // namespace stavelin::ffi
