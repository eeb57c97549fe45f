// SPDX-License-Identifier: Apache-2.0
// A small C++ program on the stavelin core library: a geometric ladder, tick distances at every
// tier, errors as values, a metric of the program's own, the generic forms of the coverage
// meter, the promotion counter, the event log and the consensus, and the indexed coverage meter.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stavelin/consensus.hpp"
#include "stavelin/coverage.hpp"
#include "stavelin/event_log.hpp"
#include "stavelin/indexed_coverage.hpp"
#include "stavelin/ladder.hpp"
#include "stavelin/metrics.hpp"
#include "stavelin/promotion_counter.hpp"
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

// The shortest "%g" text of a number.
std::string text_of(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

void print_values(const std::string& label, std::span<const double> values) {
  std::printf("%s ->", label.c_str());
  for (double value : values)
    std::printf(" %g", value);
  std::printf("\n");
}

// Ends the program with the error's text when `result` holds one.
template <class R>
void require(const R& result, const char* what) {
  if (result) return;
  std::printf("%s: %s\n", what, result.error().message().c_str());
  std::exit(1);
}

}  // namespace

int main() {
  // Tier i has epsilon 10^i and delta 10^(i+1); with p 1 and epsilon_ref 1 its weight is 10^i.
  const auto tiers = stavelin::geometric_ladder(3, 1.0, 10.0, 10.0, 1.0, 1.0);
  require(tiers, "geometric_ladder");
  const auto ladder = stavelin::Ladder::create(*tiers);
  require(ladder, "Ladder::create");
  std::printf("ladder of %zu tiers\n", ladder->size());

  std::vector<double> ticks(ladder->size());
  for (double distance : {0.5, 50.0, 250.0, 1000.5}) {
    require(stavelin::ladder_distance(*ladder, distance, ticks), "ladder_distance");
    print_values("distance " + text_of(distance), ticks);
  }

  // Errors are values: a rejected input comes back as a StavelinError, nothing is thrown.
  const auto rejected = stavelin::ladder_distance(*ladder, -1.0, ticks);
  std::printf("distance -1 rejected: %s\n", rejected.error().message().c_str());
  const std::vector<stavelin::Tier> unordered = {(*tiers)[1], (*tiers)[0]};
  const auto bad_ladder = stavelin::Ladder::create(unordered);
  std::printf("tiers out of order rejected: %s\n", bad_ladder.error().message().c_str());

  // The same two states under the built-in Euclidean metric and under the one defined above.
  const std::vector<double> a = {0.0, 0.0}, b = {30.0, 40.0};
  const std::span<const double> first(a), second(b);
  const auto euclidean = stavelin::ladder_pair(first, second, stavelin::Euclidean{}, *ladder);
  require(euclidean, "ladder_pair");
  print_values("euclidean (0, 0) to (30, 40)", *euclidean);
  const auto chebyshev = stavelin::ladder_pair(first, second, Chebyshev{}, *ladder);
  require(chebyshev, "ladder_pair");
  print_values("chebyshev (0, 0) to (30, 40)", *chebyshev);

  // A coverage meter over plain numbers: which points of a walk are new at radius 1 and 3.
  auto meter = stavelin::CoverageMeter<double>::from_epsilons(std::vector<double>{1.0, 3.0});
  require(meter, "CoverageMeter::from_epsilons");
  for (double point : {0.0, 2.0, 1.0, 2.5}) {
    bool admitted[2] = {false, false};
    require(meter->observe_into(stavelin::Absolute{}, point, std::span<bool>(admitted)),
            "observe_into");
    std::printf("point %g new at radius 1: %s, at radius 3: %s\n", point,
                admitted[0] ? "yes" : "no", admitted[1] ? "yes" : "no");
  }
  std::printf("representatives: %zu and %zu, %zu points kept\n", meter->representative_count(0),
              meter->representative_count(1), meter->unique_representatives());

  // The indexed meter over vectors, as the C interface uses it: a spiral of 2-d points, then a
  // query that asks which tiers would take two more points in, without taking them.
  auto indexed = stavelin::IndexedCoverageMeter::from_epsilons(std::vector<double>{0.5, 2.0}, 2,
                                                               stavelin::BuiltinMetric::Euclidean);
  require(indexed, "IndexedCoverageMeter::from_epsilons");
  std::vector<double> spiral;
  for (int i = 0; i < 200; ++i) {
    const double angle = 0.1 * i;
    spiral.push_back(angle * std::cos(angle));
    spiral.push_back(angle * std::sin(angle));
  }
  std::vector<std::uint8_t> spiral_flags(200 * 2);
  require(indexed->observe_batch_into(spiral, 200, std::span<std::uint8_t>(spiral_flags)),
          "observe_batch_into");
  const std::vector<double> probes = {0.0, 0.0, 40.0, 40.0};
  std::uint8_t probe_flags[4] = {0, 0, 0, 0};
  require(indexed->query_batch_into(probes, 2, std::span<std::uint8_t>(probe_flags)),
          "query_batch_into");
  std::printf("spiral: %zu and %zu representatives; (0, 0) new: %d %d, (40, 40) new: %d %d\n",
              indexed->meter().representative_count(0), indexed->meter().representative_count(1),
              probe_flags[0], probe_flags[1], probe_flags[2], probe_flags[3]);

  // A promotion counter with quotas 2 and 4: every step counts one at each tier, and a tier that
  // reaches its quota restarts and carries one into the next.
  auto counter = stavelin::PromotionCounter::create({2, 4});
  require(counter, "PromotionCounter::create");
  for (int step = 1; step <= 6; ++step) {
    std::uint8_t promoted[2] = {0, 0};
    require(counter->step(std::nullopt, promoted), "step");
    std::printf("step %d: promoted %d %d, counters %llu %llu\n", step, promoted[0], promoted[1],
                static_cast<unsigned long long>(counter->counters()[0]),
                static_cast<unsigned long long>(counter->counters()[1]));
  }

  // An event log whose payloads are strings; the chain of a tier is a range of its events.
  auto log = stavelin::EventLog<std::string>::create(3);
  require(log, "EventLog::create");
  for (double distance : {0.5, 50.0, 250.0, 1000.5}) {
    require(stavelin::ladder_distance(*ladder, distance, ticks), "ladder_distance");
    require(log->append("moved " + text_of(distance), ticks), "append");
  }
  const auto chain = log->chain(1);
  require(chain, "chain");
  std::printf("events at tier 1:");
  for (const auto& entry : *chain)
    std::printf(" #%zu (%s, tick %g)", entry.index, entry.payload.c_str(), entry.tick);
  std::printf("\n");

  // Two sources' tick vectors merged with weights 1 and 3.
  const std::vector<double> source_a = {1.0, 2.0, 3.0}, source_b = {3.0, 4.0, 5.0};
  const std::span<const double> sources[] = {source_a, source_b};
  const double weights[] = {1.0, 3.0};
  std::vector<double> merged(3);
  require(stavelin::weighted_consensus(sources, weights, merged), "weighted_consensus");
  print_values("consensus of (1, 2, 3) and (3, 4, 5) weighted 1 and 3", merged);
  return 0;
}
