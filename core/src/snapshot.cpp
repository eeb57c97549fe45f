// SPDX-License-Identifier: Apache-2.0
// The snapshot codec: CRC-32C (tables built at compile time, the crc32 instruction chosen at run
// time), the frame, and the byte writer and reader.
#include "stavelin/snapshot.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <nmmintrin.h>
// The instruction path needs both the x86-64 instruction and the compiler's target attribute and
// CPU query builtins, so other builds have just the table path.
#define STAVELIN_HAVE_CRC32_INSTRUCTION 1
#endif

namespace stavelin {

namespace {

// Bit-reversed form, matching a register that shifts right. The crc32 instruction works with the
// same polynomial, which is why both update paths can produce identical checksums.
constexpr std::uint32_t kCastagnoli = 0x82F63B78u;  // reflected

// One bit of the CRC register through a zero bit of input.
constexpr std::uint32_t zero_bit(std::uint32_t c) noexcept {
  // In the reflected register the low bit is the next to leave. If it is 1, the polynomial is
  // folded back in by XOR; if 0, the shift is the whole step.
  return (c & 1u) != 0 ? (c >> 1) ^ kCastagnoli : c >> 1;
}

// Slicing-by-8: table k advances a byte that still has k more bytes to pass through.
using SliceTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table 0 holds the register after one byte has passed through eight single-bit steps. The other
// tables are derived from it.
constexpr SliceTables make_slice_tables() noexcept {
  SliceTables t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit)
      c = zero_bit(c);
    t[0][n] = c;
  }
  // Row k is row k - 1 pushed through one more zero byte: the low byte leaves through table 0 and
  // the other three move down. Row k - 1 must therefore be complete first.
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t n = 0; n < 256; ++n)
      t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
  return t;
}

constexpr SliceTables kSlices = make_slice_tables();

// The raw register update (no inversions) over `data`, eight bytes at a time.
std::uint32_t portable_update(std::uint32_t c, const std::byte* p, std::size_t n) noexcept {
  // The tables for all eight bytes are looked up independently and XORed, which works because the
  // register update is linear.
  for (; n >= 8; n -= 8, p += 8) {
    const std::uint64_t word = SnapshotReader::load_le<std::uint64_t>(p);
    // The register overlaps just the first four bytes of the word. The little-endian load puts the
    // first byte in memory in the low bits on any host, as the lookups below expect.
    const auto lo = static_cast<std::uint32_t>(word) ^ c;
    const auto hi = static_cast<std::uint32_t>(word >> 32);
    // The first byte still has seven bytes behind it, so it uses table 7; the last byte, the top
    // of hi, has none and uses table 0.
    c = kSlices[7][lo & 0xFFu] ^ kSlices[6][(lo >> 8) & 0xFFu] ^ kSlices[5][(lo >> 16) & 0xFFu] ^
        kSlices[4][lo >> 24] ^ kSlices[3][hi & 0xFFu] ^ kSlices[2][(hi >> 8) & 0xFFu] ^
        kSlices[1][(hi >> 16) & 0xFFu] ^ kSlices[0][hi >> 24];
  }
  // The last 0 to 7 bytes go through one at a time.
  for (; n > 0; --n, ++p)
    c = kSlices[0][(c ^ std::to_integer<std::uint32_t>(*p)) & 0xFFu] ^ (c >> 8);
  return c;
}

#ifdef STAVELIN_HAVE_CRC32_INSTRUCTION

// Three independent streams keep the instruction's pipeline full (its latency is three times its
// throughput). Each stream covers kStride bytes of a block; the register of the first stream is
// then moved past the second's bytes by a linear map (the effect of kStride zero bytes) and the
// second's register folded in, and so again for the third.
constexpr std::size_t kStride = 4096;

// A linear map of the 32-bit register, by the images of its 32 basis bits.
using Gf2Matrix = std::array<std::uint32_t, 32>;

// XORs the images of the bits set in v. For v = 5, bits 0 and 2 are set, so the result is m[0] ^
// m[2].
constexpr std::uint32_t apply(const Gf2Matrix& m, std::uint32_t v) noexcept {
  std::uint32_t r = 0;
  for (std::size_t j = 0; j < 32; ++j)
    if (((v >> j) & 1u) != 0) r ^= m[j];
  return r;
}

// The result applies b first and then a: each basis bit's image under b is sent through a.
constexpr Gf2Matrix compose(const Gf2Matrix& a, const Gf2Matrix& b) noexcept {
  Gf2Matrix r{};
  for (std::size_t j = 0; j < 32; ++j)
    r[j] = apply(a, b[j]);
  return r;
}

// The register's change over `bytes` zero bytes, by squaring the one-byte map.
constexpr Gf2Matrix zero_bytes(std::size_t bytes) noexcept {
  Gf2Matrix one{};
  for (std::size_t j = 0; j < 32; ++j) {
    std::uint32_t c = 1u << j;
    for (int bit = 0; bit < 8; ++bit)
      c = zero_bit(c);
    one[j] = c;
  }
  // Starts as the identity map, the effect of zero bytes of length 0.
  Gf2Matrix result{};
  for (std::size_t j = 0; j < 32; ++j)
    result[j] = 1u << j;
  // Square and multiply: in each round `one` covers twice as many bytes as before. For 4096 = 2^12
  // the single set bit is reached in the 13th round, the only one that changes result.
  for (; bytes > 0; bytes >>= 1) {
    if ((bytes & 1u) != 0) result = compose(one, result);
    one = compose(one, one);
  }
  return result;
}

// The zero-bytes map of one stride, byte by byte of the register.
using ShiftTables = std::array<std::array<std::uint32_t, 256>, 4>;

// By linearity the map of a whole register is the XOR of the maps of its four bytes, so four
// lookups replace a walk over 32 bits.
constexpr ShiftTables make_shift_tables() noexcept {
  const Gf2Matrix m = zero_bytes(kStride);
  ShiftTables t{};
  for (std::size_t k = 0; k < 4; ++k)
    for (std::uint32_t b = 0; b < 256; ++b)
      t[k][b] = apply(m, b << (8 * k));
  return t;
}

constexpr ShiftTables kShift = make_shift_tables();

inline std::uint32_t shift_stride(std::uint32_t c) noexcept {
  return kShift[0][c & 0xFFu] ^ kShift[1][(c >> 8) & 0xFFu] ^ kShift[2][(c >> 16) & 0xFFu] ^
         kShift[3][c >> 24];
}

// The target attribute lets this one function use the instruction while the rest of the build
// stays at the baseline. It may run only after has_crc32_instruction() has returned true,
// otherwise the processor can fault on an illegal instruction.
__attribute__((target("sse4.2"))) std::uint32_t instruction_update(std::uint32_t c,
                                                                   const std::byte* p,
                                                                   std::size_t n) noexcept {
  std::uint64_t c0 = c;
  // A block is 3 * 4096 = 12288 bytes; shorter input skips this loop. kStride must stay a multiple
  // of 8 for the inner loop to cover each stream exactly.
  for (; n >= 3 * kStride; n -= 3 * kStride, p += 3 * kStride) {
    // The second and third streams start from 0, not from the incoming register. What the earlier
    // bytes contribute is added afterwards by the shifts.
    std::uint64_t c1 = 0;
    std::uint64_t c2 = 0;
    for (std::size_t i = 0; i < kStride; i += 8) {
      c0 = _mm_crc32_u64(c0, SnapshotReader::load_le<std::uint64_t>(p + i));
      c1 = _mm_crc32_u64(c1, SnapshotReader::load_le<std::uint64_t>(p + kStride + i));
      c2 = _mm_crc32_u64(c2, SnapshotReader::load_le<std::uint64_t>(p + 2 * kStride + i));
    }
    // The first register is moved over the second stream's 4096 bytes before the XOR; ab then
    // stands for both streams together and is moved the same way over the third.
    const std::uint32_t ab =
        shift_stride(static_cast<std::uint32_t>(c0)) ^ static_cast<std::uint32_t>(c1);
    c0 = shift_stride(ab) ^ static_cast<std::uint32_t>(c2);
  }
  for (; n >= 8; n -= 8, p += 8)
    c0 = _mm_crc32_u64(c0, SnapshotReader::load_le<std::uint64_t>(p));
  auto c32 = static_cast<std::uint32_t>(c0);
  for (; n > 0; --n, ++p)
    c32 = _mm_crc32_u8(c32, std::to_integer<std::uint8_t>(*p));
  return c32;
}

// The init call makes the query valid even if a checksum is taken during static initialization,
// before the runtime has set up the CPU data.
bool has_crc32_instruction() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2") != 0;
}

#endif

constexpr std::array<std::byte, 8> kMagic = {std::byte{0x89}, std::byte{'S'},  std::byte{'V'},
                                             std::byte{'S'},  std::byte{'\r'}, std::byte{'\n'},
                                             std::byte{0x1A}, std::byte{'\n'}};

// Bulk arrays are copied and checksummed in pieces of this many bytes, so that the checksum reads
// each piece from cache right after the copy wrote it.
constexpr std::size_t kPieceBytes = 48 * 1024;

}  // namespace

// The inversion on entry undoes the one on exit of the previous call, so passing the checksum of
// the earlier bytes as crc continues it. Checksumming A and then B with A's result equals
// checksumming A followed by B.
std::uint32_t crc32c_portable(std::span<const std::byte> data, std::uint32_t crc) noexcept {
  return ~portable_update(~crc, data.data(), data.size());
}

std::uint32_t crc32c(std::span<const std::byte> data, std::uint32_t crc) noexcept {
#ifdef STAVELIN_HAVE_CRC32_INSTRUCTION
  if (has_crc32_instruction()) return ~instruction_update(~crc, data.data(), data.size());
#endif
  return crc32c_portable(data, crc);
}

// ---- writer ------------------------------------------------------------------------------------

SnapshotWriter::SnapshotWriter(std::span<std::byte> out, SnapshotKind kind)
    : begin_(out.data()), pos_(out.data()), end_(out.data() + out.size()), checked_(out.data()) {
  // Must come before the first write, and it also keeps the body length below from wrapping
  // around.
  internal_check(out.size() >= kSnapshotOverhead);
  std::memcpy(pos_, kMagic.data(), kMagic.size());
  pos_ += kMagic.size();
  u32(kSnapshotVersion);
  u32(static_cast<std::uint32_t>(kind));
  // The body length is taken from the buffer size, so the caller has to size the buffer exactly;
  // finish() checks that the body filled it.
  u64(out.size() - kSnapshotOverhead);
}

void SnapshotWriter::reserve(std::size_t bytes) const {
  internal_check(bytes <= static_cast<std::size_t>(end_ - pos_));
}

// crc_ covers the bytes before checked_. Both move together here, so each byte enters the checksum
// once and in order.
void SnapshotWriter::checksum_to_here() noexcept {
  crc_ = crc32c(std::span<const std::byte>(checked_, pos_), crc_);
  checked_ = pos_;
}

template <class T>
void SnapshotWriter::array(const T* values, std::size_t count) {
  static_assert(sizeof(T) == 8);
  // Dividing the room instead of multiplying count avoids an overflow that could let a huge count
  // pass.
  internal_check(count <= static_cast<std::size_t>(end_ - pos_) / sizeof(T));
  // 48 KiB holds 6144 values of 8 bytes.
  const std::size_t per_piece = kPieceBytes / sizeof(T);
  while (count > 0) {
    const std::size_t n = std::min(count, per_piece);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(pos_, values, n * sizeof(T));
    } else {
      for (std::size_t i = 0; i < n; ++i)
        store_le(pos_ + i * sizeof(T), std::bit_cast<std::uint64_t>(values[i]));
    }
    pos_ += n * sizeof(T);
    values += n;
    count -= n;
    // Small arrays gather until a piece is worth checksumming; it is still in cache then.
    if (static_cast<std::size_t>(pos_ - checked_) >= kPieceBytes) checksum_to_here();
  }
}

// The template's body is visible only in this source file, so the element types other files use
// must be instantiated here.
template void SnapshotWriter::array<double>(const double*, std::size_t);
template void SnapshotWriter::array<std::uint64_t>(const std::uint64_t*, std::size_t);

// Where size_t is a different type from uint64_t, even one of equal width, the values are written
// one by one. Both branches store 8 bytes per index, so the format is the same.
void SnapshotWriter::indices(std::span<const std::size_t> values) {
  if constexpr (std::is_same_v<std::size_t, std::uint64_t>) {
    array(values.data(), values.size());
  } else {
    for (const std::size_t v : values)
      u64(v);
  }
}

// Exactly the four checksum bytes must be left, which proves the body has the length the header
// states. The checksum covers magic, header and body, but not itself.
void SnapshotWriter::finish() {
  internal_check(static_cast<std::size_t>(end_ - pos_) == 4);
  checksum_to_here();
  store_le(pos_, crc_);
  pos_ += 4;
}

// ---- reader ------------------------------------------------------------------------------------

void SnapshotReader::f64s(std::span<double> out) {
  const std::span<const std::byte> bytes = take(out.size() * sizeof(double));
  if constexpr (std::endian::native == std::endian::little) {
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  } else {
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = std::bit_cast<double>(load_le<std::uint64_t>(bytes.data() + 8 * i));
  }
}

void SnapshotReader::u64s(std::span<std::uint64_t> out) {
  const std::span<const std::byte> bytes = take(out.size() * sizeof(std::uint64_t));
  if constexpr (std::endian::native == std::endian::little) {
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  } else {
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = load_le<std::uint64_t>(bytes.data() + 8 * i);
  }
}

// Asking for more than remains trips the internal check and does not return an error, so callers
// test a stored count with fits() before bulk reads, as PromotionCounter::restore does. The
// returned view points into the snapshot data and is not a copy.
std::span<const std::byte> SnapshotReader::take(std::size_t bytes) {
  internal_check(bytes <= remaining());
  const std::span<const std::byte> taken(pos_, bytes);
  pos_ += bytes;
  return taken;
}

// ---- frame -------------------------------------------------------------------------------------

Result<SnapshotReader> open_snapshot_unchecked(std::span<const std::byte> data, SnapshotKind kind) {
  // Comes first because the header reads and the size subtraction below rely on it.
  if (data.size() < kSnapshotOverhead) return fail(invalid_snapshot("invalid snapshot: truncated"));
  if (!std::equal(kMagic.begin(), kMagic.end(), data.begin()))
    return fail(invalid_snapshot("invalid snapshot: not a snapshot"));
  // The fields are read in the order the writer's constructor puts them: version, kind, body
  // length.
  SnapshotReader header(data.first(kSnapshotHeaderSize).subspan(kMagic.size()));
  const std::uint32_t version = header.u32();
  const std::uint32_t stored_kind = header.u32();
  const std::uint64_t body = header.u64();
  if (version != kSnapshotVersion)
    return fail(invalid_snapshot("invalid snapshot: unsupported format version"));
  if (stored_kind != static_cast<std::uint32_t>(kind))
    return fail(invalid_snapshot("invalid snapshot: holds another kind of object"));
  // The stored length is only compared with the actual room, never used in arithmetic, so a huge
  // value cannot wrap. It must match exactly.
  const std::size_t room = data.size() - kSnapshotOverhead;
  if (body > room) return fail(invalid_snapshot("invalid snapshot: truncated"));
  if (body < room) return fail(invalid_snapshot("invalid snapshot: trailing bytes"));
  // The reader sees the body alone, without the header before it and the checksum after it.
  return SnapshotReader(data.subspan(kSnapshotHeaderSize, room));
}

// Needs at least 4 bytes of data, or the subtraction wraps; open_snapshot gets that from the frame
// check it runs first.
std::uint32_t snapshot_checksum(std::span<const std::byte> data) noexcept {
  return crc32c(data.first(data.size() - 4));
}

Result<void> check_checksum(std::span<const std::byte> data, std::uint32_t crc) noexcept {
  if (crc != SnapshotReader::load_le<std::uint32_t>(data.data() + data.size() - 4))
    return fail(invalid_snapshot("invalid snapshot: checksum mismatch"));
  return ok();
}

// The frame is judged before the checksum, so damage to the magic or the header fields is reported
// as that frame error and not as a checksum mismatch.
Result<SnapshotReader> open_snapshot(std::span<const std::byte> data, SnapshotKind kind) {
  auto opened = open_snapshot_unchecked(data, kind);
  if (!opened) return opened;
  if (Result<void> sum = check_checksum(data, snapshot_checksum(data)); !sum)
    return fail(sum.error());
  return opened;
}

ChecksumAsRead::ChecksumAsRead(std::span<const std::byte> data) noexcept
    : data_(data), covered_(data.data()) {}

// Extends the checksum over the bytes between covered_ and position. Positions already covered
// change nothing, and the stored checksum itself is never included, so callers may pass any
// position up to the end of the data.
void ChecksumAsRead::cover_to(const std::byte* position) noexcept {
  const std::byte* const checksum_at = data_.data() + data_.size() - 4;
  if (position > checksum_at) position = checksum_at;
  if (position <= covered_) return;
  crc_ = crc32c(std::span<const std::byte>(covered_, position), crc_);
  covered_ = position;
}

// A checksum mismatch takes precedence over the caller's error, because damaged bytes can be what
// made the content look wrong. This matches open_snapshot, which reports the mismatch before any
// body is parsed.
StavelinError ChecksumAsRead::reject(StavelinError error) noexcept {
  if (Result<void> intact = check(); !intact) return intact.error();
  return error;
}

// Covers whatever was not read yet, so the result is for the whole snapshot however far reading
// got.
Result<void> ChecksumAsRead::check() noexcept {
  cover_to(data_.data() + data_.size());
  return check_checksum(data_, crc_);
}

Result<void> check_not_truncated(const SnapshotReader& reader) noexcept {
  if (reader.failed()) return fail(invalid_snapshot("invalid snapshot: truncated"));
  return ok();
}

// A failed read is reported first, as truncation; only a reader without a failure is tested for
// leftover bytes.
Result<void> check_fully_read(const SnapshotReader& reader) noexcept {
  if (reader.failed()) return fail(invalid_snapshot("invalid snapshot: truncated"));
  if (reader.remaining() != 0) return fail(invalid_snapshot("invalid snapshot: trailing bytes"));
  return ok();
}

}  // namespace stavelin
