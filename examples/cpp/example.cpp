// A small C++ program on the stavelin core library: tiers and a ladder, the tick distance of a
// few distances at every tier, errors as values, and a metric of the program's own measured in
// ticks through the same generic interface as the built-in ones.
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <vector>

#include "stavelin/ladder.hpp"
#include "stavelin/metrics.hpp"
#include "stavelin/tier.hpp"

namespace {

// The largest component difference: any type with a const `distance` returning a double is a
// stavelin::Metric, so it plugs into everything that measures with one.
struct Chebyshev {
  double distance(std::span<const double> a, std::span<const double> b) const {
    double largest = 0.0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
      largest = std::fmax(largest, std::fabs(a[i] - b[i]));
    return largest;
  }
};
static_assert(stavelin::Metric<Chebyshev, std::span<const double>>);

// Measures two states with `metric` and prints the distance in ticks at every tier.
template <class M>
requires stavelin::Metric<M, std::span<const double>>
bool print_pair(const char* name, const M& metric, std::span<const double> a,
                std::span<const double> b, const stavelin::Ladder& ladder) {
  std::vector<double> ticks(ladder.size());
  const double distance = metric.distance(a, b);
  const auto measured = stavelin::ladder_distance(ladder.tiers(), distance, ticks);
  if (!measured) {
    std::printf("%s: %s\n", name, measured.error().message().c_str());
    return false;
  }
  std::printf("%s distance %g ->", name, distance);
  for (double tick : ticks)
    std::printf(" %g", tick);
  std::printf("\n");
  return true;
}

}  // namespace

int main() {
  // Tier i has epsilon 10^i and delta 10^(i+1); with p 1 and epsilon_ref 1 its weight is 10^i.
  std::vector<stavelin::Tier> tiers;
  for (double epsilon : {1.0, 10.0, 100.0}) {
    const auto tier = stavelin::Tier::create(epsilon, 10.0 * epsilon, 1.0, 1.0);
    if (!tier) {
      std::printf("tier: %s\n", tier.error().message().c_str());
      return 1;
    }
    tiers.push_back(*tier);
  }
  const auto ladder = stavelin::Ladder::create(tiers);
  if (!ladder) {
    std::printf("ladder: %s\n", ladder.error().message().c_str());
    return 1;
  }
  std::printf("ladder of %zu tiers\n", ladder->size());

  std::vector<double> ticks(ladder->size());
  for (double distance : {0.5, 50.0, 250.0, 1000.5}) {
    if (!stavelin::ladder_distance(ladder->tiers(), distance, ticks)) return 1;
    std::printf("distance %g ->", distance);
    for (double tick : ticks)
      std::printf(" %g", tick);
    std::printf("\n");
  }

  // Errors are values: a rejected input comes back as a StavelinError, nothing is thrown.
  const auto rejected = stavelin::ladder_distance(ladder->tiers(), -1.0, ticks);
  if (rejected) return 1;
  std::printf("distance -1 rejected: %s\n", rejected.error().message().c_str());

  const std::vector<stavelin::Tier> unordered = {tiers[1], tiers[0]};
  const auto bad_ladder = stavelin::Ladder::create(unordered);
  if (bad_ladder) return 1;
  std::printf("tiers out of order rejected: %s\n", bad_ladder.error().message().c_str());

  // The same two states under the built-in Euclidean metric and under the one defined above.
  const double a[] = {0.0, 0.0};
  const double b[] = {30.0, 40.0};
  if (!print_pair("euclidean", stavelin::Euclidean{}, a, b, *ladder)) return 1;
  if (!print_pair("chebyshev", Chebyshev{}, a, b, *ladder)) return 1;
  return 0;
}
