// SPDX-License-Identifier: Apache-2.0
// The non-template parts of the coverage module: the vector meter's constructor, its snapshots,
// and the progress efficiency.
#include "stavelin/coverage.hpp"

#include "stavelin/large_buffer.hpp"
#include "stavelin/numeric.hpp"
#include "stavelin/snapshot.hpp"

namespace stavelin {

Result<VectorCoverageMeter> vector_coverage_meter(std::span<const double> epsilons,
                                                  std::size_t dimension) {
  return VectorCoverageMeter::from_epsilons(epsilons, FlatVectorStore(dimension));
}

// Snapshot body, in order: tier count T, dimension D (u64 each); metric and a zero word (u32
// each); observation count and stored-state count U (u64 each); T epsilons; T representative
// counts; U * D stored components, state after state; then each tier's representatives as store
// indices (u64), tier 0 first, each tier's in admission order.
struct detail::CoverageCodec {
  static constexpr std::size_t kFixedFields = 40;

  static std::size_t size(const VectorCoverageMeter& meter) noexcept {
    std::size_t listed = 0;
    for (const auto& list : meter.tier_lists_)
      listed += list.size();
    return kSnapshotOverhead + kFixedFields + 16 * meter.tier_count() +
           8 * meter.store_.values().size() + 8 * listed;
  }

  static void write(const VectorCoverageMeter& meter, SnapshotMetric metric,
                    std::span<std::byte> out) {
    SnapshotWriter writer(out, SnapshotKind::CoverageMeter);
    writer.u64(meter.tier_count());
    writer.u64(meter.store_.dimension());
    writer.u32(static_cast<std::uint32_t>(metric));
    writer.u32(0);
    writer.u64(meter.observations_);
    writer.u64(meter.store_.size());
    writer.f64s(meter.epsilons_);
    for (const auto& list : meter.tier_lists_)
      writer.u64(list.size());
    writer.f64s(meter.store_.values());
    for (const auto& list : meter.tier_lists_)
      writer.indices(list);
    writer.finish();
  }

  static Result<RestoredCoverageMeter> restore(std::span<const std::byte> data) {
    // The stored states are most of the bytes: the checksum is taken as they are copied, and a
    // mismatch still outranks every other reason.
    auto opened = open_snapshot_unchecked(data, SnapshotKind::CoverageMeter);
    if (!opened) return fail(opened.error());
    SnapshotReader& reader = *opened;
    ChecksumAsRead checksum(data);
    const auto reject = [&](std::string_view reason) {
      return fail(checksum.reject(invalid_snapshot(reason)));
    };
    const std::uint64_t tiers = reader.u64();
    const std::uint64_t dimension = reader.u64();
    const std::uint32_t metric = reader.u32();
    const std::uint32_t zero = reader.u32();
    const std::uint64_t observations = reader.u64();
    const std::uint64_t stored = reader.u64();
    if (Result<void> read = check_not_truncated(reader); !read)
      return fail(checksum.reject(read.error()));
    if (tiers == 0) return reject("invalid snapshot: no tiers");
    if (dimension == 0) return reject("invalid snapshot: dimension is 0");
    if (metric > static_cast<std::uint32_t>(SnapshotMetric::Callback))
      return reject("invalid snapshot: unknown metric");
    if (zero != 0) return reject("invalid snapshot: reserved field is not 0");
    if (metric == static_cast<std::uint32_t>(SnapshotMetric::Absolute) && dimension != 1)
      return reject("invalid snapshot: absolute metric requires dimension 1");
    // The count stops at kMaxObservations. (The cache's stamps do not follow the count: they
    // start afresh with the restored meter, however large the count.)
    if (observations > VectorCoverageMeter::kMaxObservations)
      return reject("invalid snapshot: observation count out of range");
    if (stored > observations)
      return reject("invalid snapshot: more representatives than observations");

    // Every count is held against the bytes that remain before anything is sized from it; the
    // dimension in particular only through the states the data holds.
    const auto exceeds = [&] { return reject("invalid snapshot: counts exceed the data"); };
    if (!reader.fits(tiers, 16)) return exceeds();
    std::vector<double> epsilons(tiers);
    reader.f64s(epsilons);
    for (const double epsilon : epsilons)
      if (!is_finite_positive(epsilon))
        return reject("invalid snapshot: epsilons must be finite and positive");
    std::vector<std::uint64_t> counts(tiers);
    reader.u64s(counts);
    const std::size_t words = reader.remaining() / 8;
    std::uint64_t listed = 0;
    for (const std::uint64_t count : counts) {
      if (count > stored) return exceeds();
      listed += count;  // at most `words` before this addition, so it cannot wrap
      if (listed > words) return exceeds();
    }
    if (stored > (words - listed) / dimension) return exceeds();
    const std::uint64_t components = stored * dimension;
    if (components + listed != words || reader.remaining() % 8 != 0)
      return reject("invalid snapshot: trailing bytes");

    std::vector<double> values = checksum.vector_of<double>(reader, components);
    std::vector<std::vector<std::size_t>> lists(tiers);
    std::vector<std::uint8_t> listed_somewhere(stored, 0);
    for (std::size_t i = 0; i < tiers; ++i) {
      lists[i] = checksum.vector_of<std::size_t>(reader, counts[i]);
      const std::vector<std::size_t>& list = lists[i];
      std::size_t next = 0;  // the smallest index the list may hold here
      for (const std::size_t k : list) {
        if (k < next) return reject("invalid snapshot: representatives out of order");
        if (k >= stored) return reject("invalid snapshot: representative index out of range");
        listed_somewhere[k] = 1;
        next = k + 1;
      }
    }
    if (Result<void> read = check_fully_read(reader); !read)
      return fail(checksum.reject(read.error()));
    if (std::find(listed_somewhere.begin(), listed_somewhere.end(), std::uint8_t{0}) !=
        listed_somewhere.end())
      return reject("invalid snapshot: a stored state represents no tier");
    if (Result<void> intact = checksum.check(); !intact) return fail(intact.error());

    VectorCoverageMeter meter(
        std::move(epsilons),
        FlatVectorStore(static_cast<std::size_t>(dimension), std::move(values)));
    meter.tier_lists_ = std::move(lists);
    // Stamps of the restored entries are 0, below every stamp still to come: as in the original,
    // no cached distance outlives its observation.
    reserve_for_fill(meter.cache_, stored);
    meter.cache_.assign(stored, VectorCoverageMeter::CachedDistance{0, 0.0});
    meter.observations_ = observations;
    return RestoredCoverageMeter{std::move(meter), static_cast<SnapshotMetric>(metric)};
  }
};

std::size_t coverage_snapshot_size(const VectorCoverageMeter& meter) noexcept {
  return detail::CoverageCodec::size(meter);
}

void write_coverage_snapshot(const VectorCoverageMeter& meter, SnapshotMetric metric,
                             std::span<std::byte> out) {
  detail::CoverageCodec::write(meter, metric, out);
}

Result<RestoredCoverageMeter> restore_coverage_meter(std::span<const std::byte> data) {
  return detail::CoverageCodec::restore(data);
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
