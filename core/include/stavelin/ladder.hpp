// SPDX-License-Identifier: Apache-2.0
// Ladders and the tick computations over them: validation, owned ladders, geometric ladders, the
// tick formula, per-tier ladder distances, carry rules and tick normalisation.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "stavelin/numeric.hpp"
#include "stavelin/result.hpp"
#include "stavelin/tier.hpp"
#include "stavelin/vector_path.hpp"

namespace stavelin {

/// Checks a whole ladder: non-empty, every tier valid on its own, then epsilon and delta strictly
/// increasing. Tier i is fully checked before tier i + 1; the first failure is returned.
Result<void> validate_ladder(std::span<const Tier> tiers);

/// A validated ladder that never changes: its own copy of the tiers plus each tier's weight
/// pow(epsilon / epsilon_ref, p), computed once (bit-identical to computing it per call).
class Ladder {
 public:
  /// Validates `tiers` as validate_ladder does and copies them.
  static Result<Ladder> create(std::span<const Tier> tiers);

  /// The tiers, tier 0 first; never empty.
  std::span<const Tier> tiers() const noexcept { return tiers_; }
  /// Weight of each tier, in tier order.
  std::span<const double> weights() const noexcept { return weights_; }
  /// Epsilon of each tier, in tier order (the tiers' field as one column, for the batch kernels).
  std::span<const double> epsilons() const noexcept { return epsilons_; }
  /// Delta of each tier, in tier order.
  std::span<const double> deltas() const noexcept { return deltas_; }
  /// Number of tiers (at least 1).
  std::size_t size() const noexcept { return tiers_.size(); }

 private:
  Ladder() = default;
  std::vector<Tier> tiers_;
  std::vector<double> weights_;
  std::vector<double> epsilons_;
  std::vector<double> deltas_;
};

/// The tick formula given a precomputed tier weight: 0 when epsilon > distance, else
/// ceil(distance / delta) * weight, a NaN product folded to 0 and an infinite one to the largest
/// finite double. The distance must not be negative or NaN.
inline double tick_with_weight(double distance, double epsilon, double delta,
                               double weight) noexcept {
  if (epsilon > distance) return 0.0;
  return fold_tick(std::ceil(distance / delta) * weight);
}

/// The tick formula on the four raw tier values; nothing is validated.
inline double tick_formula(double distance, double epsilon, double delta, double p,
                           double epsilon_ref) noexcept {
  if (epsilon > distance) return 0.0;
  const double weight = std::pow(epsilon / epsilon_ref, p);
  return fold_tick(std::ceil(distance / delta) * weight);
}

/// The failure of try_tick_distance for a tier or distance that breaks a rule: InvalidTier
/// (index 0) for a bad tier, then InvalidArgument "distance must be finite and >= 0". Kept out of
/// line, away from the hot path.
Result<double> tick_distance_failure(const Tier& tier, double distance);

/// The validated tick distance of `distance` at `tier`: InvalidTier (index 0) for a bad tier, then
/// InvalidArgument "distance must be finite and >= 0". Valid input is judged with plain
/// comparisons and no error value; only a failure builds one.
inline Result<double> try_tick_distance(const Tier& tier, double distance) {
  if (tier_is_valid(tier) && is_finite_non_negative(distance)) [[likely]]
    // Adding +0.0 turns a negative zero into positive zero and leaves every other value unchanged.
    return tick_formula(distance + 0.0, tier.epsilon, tier.delta, tier.p, tier.epsilon_ref);
  return tick_distance_failure(tier, distance);
}

/// Fills out[0..n) with the tick distance of `distance` at each of the n tiers. Checks the ladder
/// (as validate_ladder), then the distance (InvalidArgument "distance must be finite and >= 0"),
/// then that `out` holds at least n values (BufferTooSmall); writes nothing on failure and nothing
/// past out[n - 1] on success. `out` must not overlap `tiers`.
Result<void> ladder_distance(std::span<const Tier> tiers, double distance, std::span<double> out);

/// The same as ladder_distance over the ladder's tiers, bit for bit, using the ladder's
/// precomputed weights. A Ladder is valid by construction and never changes, so its tiers are not
/// checked again; only a moved-from (empty) Ladder fails, with EmptyLadder.
Result<void> ladder_distance(const Ladder& ladder, double distance, std::span<double> out);

/// The tick distance of each of `distances` at `tier`, into out[0..n): bit for bit n calls of
/// try_tick_distance in row order. Checks the tier (InvalidTier at index 0), then every distance
/// (the first bad one gives InvalidArgument "distance at index {i} must be finite and >= 0"), then
/// that `out` holds n values (BufferTooSmall); writes nothing on failure and nothing past out[n-1].
/// `out` may be the very array `distances`, but must not overlap it otherwise. `path` chooses the
/// kernel (for tests and benchmarks; a path the processor lacks falls back to the best one).
Result<void> tick_distance_batch(const Tier& tier, std::span<const double> distances,
                                 std::span<double> out, VectorPath path = best_vector_path());

/// The ladder distance of each of `distances`, row-major n x tiers into `out`: bit for bit n calls
/// of ladder_distance in row order. Fails with InvalidArgument "distance at index {i} must be
/// finite and >= 0" for the first bad distance, then BufferTooSmall (need n x tiers); writes
/// nothing on failure and nothing past the n x tiers values. `out` must not overlap `distances`.
Result<void> ladder_distance_batch(const Ladder& ladder, std::span<const double> distances,
                                   std::span<double> out, VectorPath path = best_vector_path());

/// The index of the first distance that is not finite and >= 0, or distances.size() when all are.
std::size_t first_bad_distance(std::span<const double> distances) noexcept;

/// rows x columns, or the largest size_t when the product does not fit (no buffer can hold it).
std::size_t saturating_product(std::size_t rows, std::size_t columns) noexcept;

/// ratio raised to the power `exponent` by square-and-multiply from the lowest bit of the
/// exponent, so that every power is computed afresh from `ratio` by one fixed sequence of products.
double integer_power(double ratio, std::size_t exponent) noexcept;

/// Generates `count` tiers where tier i is (epsilon * g, g * delta, p, epsilon_ref) with
/// g = integer_power(ratio, i). Fails with EmptyLadder for count 0, InvalidArgument "ratio must be
/// finite and > 1", InvalidTier at the index of the first generated tier that breaks its own rules
/// (tier::create's checks, in their order; a later tier fails only by overflowing), and InvalidTier
/// at the true index when rounding keeps two tiers from growing.
Result<std::vector<Tier>> geometric_ladder(std::size_t count, double epsilon, double delta,
                                           double ratio, double p, double epsilon_ref);

/// The carry rule (quota) of each epsilon: ceil(epsilon), at least 1, saturating at the largest
/// 64-bit value. EmptyLadder for no epsilons, InvalidTier at the first epsilon not finite and > 0.
Result<std::vector<std::uint64_t>> carry_rules(std::span<const double> epsilons);

/// The three tick normalisation rules.
enum class Normalization : std::uint32_t {
  Identity = 0,  ///< copy unchanged
  MaxAbs = 1,    ///< divide by the largest finite magnitude
  Tanh = 2,      ///< hyperbolic tangent of each value
};

/// Writes the normalised ticks into out[0..ticks.size()) and nothing past them; BufferTooSmall
/// (nothing written) when `out` is shorter. `out` may be the very same array as `ticks`.
Result<void> normalize_ticks(std::span<const double> ticks, Normalization normalization,
                             std::span<double> out);

}  // namespace stavelin
