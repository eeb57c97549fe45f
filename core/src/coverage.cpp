// The non-template parts of the coverage module: the vector meter's constructor and the progress
// efficiency.
#include "stavelin/coverage.hpp"

#include "stavelin/numeric.hpp"

namespace stavelin {

Result<VectorCoverageMeter> vector_coverage_meter(std::span<const double> epsilons,
                                                  std::size_t dimension) {
  return VectorCoverageMeter::from_epsilons(epsilons, FlatVectorStore(dimension));
}

std::optional<double> progress_efficiency(std::size_t count, double spacing, double path_length) {
  if (!is_finite_positive(path_length)) return std::nullopt;
  const std::size_t steps = count > 0 ? count - 1 : 0;
  const double r = (static_cast<double>(steps) * spacing) / path_length;
  double clamped = r;
  if (clamped < 0.0) clamped = 0.0;
  if (clamped > 1.0) clamped = 1.0;
  return clamped;
}

}  // namespace stavelin
