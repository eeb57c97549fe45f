// SPDX-License-Identifier: Apache-2.0
// The snapshot codec shared by every stateful object: the frame around each object's fields
// (magic number, format version, kind, body length, trailing CRC-32C), a byte writer and a
// checked byte reader of fixed-width little-endian integers and IEEE doubles, and CRC-32C itself.
#pragma once

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "stavelin/error.hpp"
#include "stavelin/large_buffer.hpp"
#include "stavelin/result.hpp"

namespace stavelin {

namespace detail {
/// `value` with its bytes in little-endian order on this host (unchanged on little-endian hosts);
/// applying it twice gives back the value.
template <class T>
constexpr T little_endian(T value) noexcept {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  if constexpr (std::endian::native == std::endian::little) {
    return value;
  } else if constexpr (sizeof(T) == 4) {
    return __builtin_bswap32(value);
  } else {
    return __builtin_bswap64(value);
  }
}
}  // namespace detail

/// What a snapshot holds; the value is stored in the frame.
enum class SnapshotKind : std::uint32_t {
  PromotionCounter = 1,
  CoverageMeter = 2,
  EventLog = 3,
};

/// The format version this library writes, and the only one it reads so far.
inline constexpr std::uint32_t kSnapshotVersion = 1;
/// Bytes before the body: magic (8), version (4), kind (4), body length (8).
inline constexpr std::size_t kSnapshotHeaderSize = 24;
/// Bytes of frame around a body: the header and the trailing CRC-32C (4).
inline constexpr std::size_t kSnapshotOverhead = kSnapshotHeaderSize + 4;

/// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78) of `data`, continuing from `crc`, the
/// CRC of whatever came before (0 for none). Uses the processor's crc32 instruction when it has
/// one, with the same result as the table-driven version.
std::uint32_t crc32c(std::span<const std::byte> data, std::uint32_t crc = 0) noexcept;

/// The table-driven CRC-32C, for processors without the instruction and for tests.
std::uint32_t crc32c_portable(std::span<const std::byte> data, std::uint32_t crc = 0) noexcept;

/// The InvalidArgument every rejected snapshot fails with; `reason` is a literal of the form
/// "invalid snapshot: {what}".
inline StavelinError invalid_snapshot(std::string_view reason) noexcept {
  return StavelinError::invalid_argument(reason);
}

/// Writes a snapshot into a buffer sized exactly for it: the header on construction, then the
/// object's fields, then finish() appends the CRC-32C of everything before it. Large arrays are
/// checksummed piece by piece right after they are copied, while the piece is still in cache.
/// Writing past the end of the buffer is an internal fault.
class SnapshotWriter {
 public:
  /// Starts a snapshot of `kind` filling all of `out` (at least kSnapshotOverhead bytes).
  SnapshotWriter(std::span<std::byte> out, SnapshotKind kind);

  /// One unsigned 32-bit integer, little-endian.
  void u32(std::uint32_t value) { scalar(value); }
  /// One unsigned 64-bit integer, little-endian.
  void u64(std::uint64_t value) { scalar(value); }
  /// One double, its IEEE bits as a little-endian 64-bit integer.
  void f64(double value) { scalar(std::bit_cast<std::uint64_t>(value)); }
  /// Doubles in order, each as f64 writes it.
  void f64s(std::span<const double> values) { array(values.data(), values.size()); }
  /// Unsigned 64-bit integers in order, each as u64 writes it.
  void u64s(std::span<const std::uint64_t> values) { array(values.data(), values.size()); }
  /// Indices in order, each widened to an unsigned 64-bit integer.
  void indices(std::span<const std::size_t> values);

  /// Appends the CRC-32C; every byte before it must have been written.
  void finish();

 private:
  template <class T>
  void scalar(T value) {
    reserve(sizeof(T));
    store_le(pos_, value);
    pos_ += sizeof(T);
  }
  template <class T>
  void array(const T* values, std::size_t count);
  void reserve(std::size_t bytes) const;
  void checksum_to_here() noexcept;
  template <class T>
  static void store_le(std::byte* at, T value) noexcept {
    value = detail::little_endian(value);
    std::memcpy(at, &value, sizeof(T));
  }

  std::byte* begin_;
  std::byte* pos_;
  std::byte* end_;
  std::byte* checked_;  // bytes before this one are in crc_
  std::uint32_t crc_ = 0;
};

/// Reads consecutive little-endian 64-bit fields as values of T (double, or an unsigned integer
/// type of at most 64 bits), so that a vector can be built from them in one pass without first
/// being zeroed. A random-access iterator over unaligned bytes.
template <class T>
class LittleEndianFields {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = T;

  LittleEndianFields() = default;
  /// Positioned at the field that starts at `at`.
  explicit LittleEndianFields(const std::byte* at) noexcept : at_(at) {}

  T operator*() const noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, at_, 8);
    bits = detail::little_endian(bits);
    if constexpr (std::is_same_v<T, double>) {
      return std::bit_cast<double>(bits);
    } else {
      // A narrower type saturates, so that a range check on the value still fails.
      constexpr std::uint64_t kLargest = std::numeric_limits<T>::max();
      return static_cast<T>(bits > kLargest ? kLargest : bits);
    }
  }
  T operator[](difference_type n) const noexcept { return *(*this + n); }
  LittleEndianFields& operator++() noexcept {
    at_ += 8;
    return *this;
  }
  LittleEndianFields operator++(int) noexcept {
    LittleEndianFields before = *this;
    at_ += 8;
    return before;
  }
  LittleEndianFields& operator--() noexcept {
    at_ -= 8;
    return *this;
  }
  LittleEndianFields operator--(int) noexcept {
    LittleEndianFields before = *this;
    at_ -= 8;
    return before;
  }
  LittleEndianFields& operator+=(difference_type n) noexcept {
    at_ += 8 * n;
    return *this;
  }
  LittleEndianFields& operator-=(difference_type n) noexcept {
    at_ -= 8 * n;
    return *this;
  }
  friend LittleEndianFields operator+(LittleEndianFields it, difference_type n) noexcept {
    return it += n;
  }
  friend LittleEndianFields operator+(difference_type n, LittleEndianFields it) noexcept {
    return it += n;
  }
  friend LittleEndianFields operator-(LittleEndianFields it, difference_type n) noexcept {
    return it -= n;
  }
  friend difference_type operator-(LittleEndianFields a, LittleEndianFields b) noexcept {
    return (a.at_ - b.at_) / 8;
  }
  friend bool operator==(LittleEndianFields a, LittleEndianFields b) noexcept {
    return a.at_ == b.at_;
  }
  friend auto operator<=>(LittleEndianFields a, LittleEndianFields b) noexcept {
    return a.at_ <=> b.at_;
  }

 private:
  const std::byte* at_ = nullptr;
};

/// Reads the body of a snapshot whose frame has been checked. Every read first checks that its
/// bytes remain; a read past the end returns zeros and marks the reader failed, so a caller may
/// read a group of scalars and test failed() once. Before allocating for a count read from the
/// input, a caller asks fits() whether the input holds that many items.
class SnapshotReader {
 public:
  /// A reader over `body`.
  explicit SnapshotReader(std::span<const std::byte> body) noexcept
      : pos_(body.data()), end_(body.data() + body.size()) {}

  /// True once a read ran past the end.
  bool failed() const noexcept { return failed_; }
  /// Bytes not yet read.
  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - pos_); }
  /// Whether `count` items of `width` bytes each remain (no overflow possible).
  bool fits(std::uint64_t count, std::size_t width) const noexcept {
    return count <= remaining() / width;
  }

  /// One little-endian unsigned 32-bit integer.
  std::uint32_t u32() noexcept { return scalar<std::uint32_t>(); }
  /// One little-endian unsigned 64-bit integer.
  std::uint64_t u64() noexcept { return scalar<std::uint64_t>(); }
  /// One double from its little-endian IEEE bits.
  double f64() noexcept { return std::bit_cast<double>(scalar<std::uint64_t>()); }
  /// Copies `out.size()` doubles; only after fits() said they are there.
  void f64s(std::span<double> out);
  /// Copies `out.size()` unsigned 64-bit integers; only after fits() said they are there.
  void u64s(std::span<std::uint64_t> out);
  /// The next `count` 64-bit fields as a vector of T, built in one pass; only after fits() said
  /// they are there.
  template <class T>
  std::vector<T> vector_of(std::size_t count) {
    const std::byte* first = take(8 * count).data();
    std::vector<T> values;
    reserve_for_fill(values, count);
    values.insert(values.end(), LittleEndianFields<T>(first),
                  LittleEndianFields<T>(first + 8 * count));
    return values;
  }
  /// Skips `bytes` bytes and returns them; only after fits() said they are there.
  std::span<const std::byte> take(std::size_t bytes);

  /// Loads a little-endian value from `at` (no alignment needed).
  template <class T>
  static T load_le(const std::byte* at) noexcept {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return detail::little_endian(value);
  }

 private:
  template <class T>
  T scalar() noexcept {
    if (remaining() < sizeof(T)) {
      failed_ = true;
      pos_ = end_;
      return 0;
    }
    const T value = load_le<T>(pos_);
    pos_ += sizeof(T);
    return value;
  }

  const std::byte* pos_;
  const std::byte* end_;
  bool failed_ = false;
};

/// Checks the frame of a snapshot expected to hold `kind`, in this order: enough bytes for a frame
/// ("truncated"), the magic number ("not a snapshot"), the format version ("unsupported format
/// version"), the kind ("holds another kind of object"), the body length against the size
/// ("truncated" or "trailing bytes"), then the CRC-32C of the whole ("checksum mismatch"). Returns
/// a reader over the body. Every failure is an InvalidArgument "invalid snapshot: ...".
Result<SnapshotReader> open_snapshot(std::span<const std::byte> data, SnapshotKind kind);

/// open_snapshot without the checksum: the same checks of the frame in the same order, up to the
/// body length. For a reader that checksums the body piece by piece as it copies it (while each
/// piece is in cache) and then calls check_checksum; until then nothing read may be reported as
/// a failure, since the checksum failure comes first.
Result<SnapshotReader> open_snapshot_unchecked(std::span<const std::byte> data, SnapshotKind kind);

/// Fails with "invalid snapshot: checksum mismatch" unless `crc`, the CRC-32C of every byte of
/// `data` before its last four, equals the CRC-32C stored in those four bytes. `data` is a whole
/// snapshot that passed open_snapshot_unchecked.
Result<void> check_checksum(std::span<const std::byte> data, std::uint32_t crc) noexcept;

/// The CRC-32C of every byte of a whole snapshot `data` before its stored CRC-32C.
std::uint32_t snapshot_checksum(std::span<const std::byte> data) noexcept;

/// The CRC-32C of a snapshot taken as its body is read, so that a large restore reads each byte
/// from memory once: a bulk copy adds each block to the checksum just before copying it, while it
/// is in the cache. Whatever a restore finds wrong, a checksum mismatch is reported first, as
/// open_snapshot does: reject() checks the whole checksum before passing an error on.
class ChecksumAsRead {
 public:
  /// Over the whole snapshot `data`, its frame already checked by open_snapshot_unchecked.
  explicit ChecksumAsRead(std::span<const std::byte> data) noexcept;

  /// Adds the bytes not yet added that come before `position` (a position within the snapshot).
  void cover_to(const std::byte* position) noexcept;
  /// `error`, or "invalid snapshot: checksum mismatch" when the checksum does not match.
  StavelinError reject(StavelinError error) noexcept;
  /// Fails with "invalid snapshot: checksum mismatch" unless the checksum matches (adds every
  /// byte not yet added first).
  Result<void> check() noexcept;

  /// The next `count` 64-bit fields of `reader` as a vector of T, as SnapshotReader::vector_of,
  /// each block added to the checksum just before it is copied; only after fits() said they are
  /// there.
  template <class T>
  std::vector<T> vector_of(SnapshotReader& reader, std::size_t count) {
    constexpr std::size_t kBlockFields = 4096;
    const std::byte* first = reader.take(8 * count).data();
    std::vector<T> values;
    reserve_for_fill(values, count);
    for (std::size_t done = 0; done < count; done += kBlockFields) {
      const std::size_t fields = count - done < kBlockFields ? count - done : kBlockFields;
      const std::byte* block = first + 8 * done;
      cover_to(block + 8 * fields);
      values.insert(values.end(), LittleEndianFields<T>(block),
                    LittleEndianFields<T>(block + 8 * fields));
    }
    return values;
  }

 private:
  std::span<const std::byte> data_;
  const std::byte* covered_;
  std::uint32_t crc_ = 0;
};

/// Fails with "invalid snapshot: truncated" when a read ran past the end of the body.
Result<void> check_not_truncated(const SnapshotReader& reader) noexcept;

/// Fails with "invalid snapshot: trailing bytes" when the body holds more than was read, or with
/// "truncated" when a read ran past it.
Result<void> check_fully_read(const SnapshotReader& reader) noexcept;

}  // namespace stavelin
