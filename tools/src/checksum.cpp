// SPDX-License-Identifier: Apache-2.0
// CRC-32C by table, and the XXH64 construction as a streaming hash.
#include "checksum.hpp"

#include <array>
#include <cstring>

namespace svtool {
namespace {

// Two independent checksums over raw bytes: a CRC-32C that looks up one byte at a time, and a
// 64-bit streaming hash. The CRC table is built at compile time, with one entry for each byte
// value. PrefixHash::update folds every full 32-byte stripe into four lanes and keeps the
// remainder in pending_. digest then mixes the lanes, the total length and that remainder in local
// variables, so it changes no member and feeding can go on after it.
constexpr std::array<std::uint32_t, 256> crc32c_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) != 0 ? 0x82F63B78u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = crc32c_table();

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

constexpr std::uint64_t rotl(std::uint64_t value, int bits) noexcept {
  return (value << bits) | (value >> (64 - bits));
}

// Assembled byte by byte, lowest address first, so the hash does not depend on the byte order of
// the host and the address needs no alignment.
std::uint64_t load64(const unsigned char* at) noexcept {
  std::uint64_t value = 0;
  for (int k = 0; k < 8; ++k)
    value |= std::uint64_t{at[k]} << (8 * k);
  return value;
}

std::uint32_t load32(const unsigned char* at) noexcept {
  std::uint32_t value = 0;
  for (int k = 0; k < 4; ++k)
    value |= std::uint32_t{at[k]} << (8 * k);
  return value;
}

constexpr std::uint64_t round(std::uint64_t lane, std::uint64_t input) noexcept {
  return rotl(lane + input * kPrime2, 31) * kPrime1;
}

constexpr std::uint64_t merge(std::uint64_t hash, std::uint64_t lane) noexcept {
  return (hash ^ round(0, lane)) * kPrime1 + kPrime4;
}

}  // namespace

std::uint32_t crc32c(const void* data, std::size_t size, std::uint32_t crc) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Inverted here and again on return, so the two inversions cancel when an earlier result is
  // passed in: checksumming A and then B with A's result equals one pass over both.
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i)
    crc = kCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

PrefixHash::PrefixHash() noexcept
    : lanes_{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1}, pending_{} {}

void PrefixHash::update(const void* data, std::size_t size) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(data);
  length_ += size;
  if (pending_size_ > 0) {
    // With 20 bytes pending and 50 arriving, 12 complete the stripe and 38 go on: the loop below
    // takes 32 of them and 6 end up pending.
    const std::size_t taken = size < 32 - pending_size_ ? size : 32 - pending_size_;
    std::memcpy(pending_ + pending_size_, bytes, taken);
    pending_size_ += taken;
    bytes += taken;
    size -= taken;
    if (pending_size_ < 32) return;
    for (int k = 0; k < 4; ++k)
      lanes_[k] = round(lanes_[k], load64(pending_ + 8 * k));
    pending_size_ = 0;
  }
  // Four independent lanes, so that the multiplications of a stripe overlap.
  std::uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
  while (size >= 32) {
    a = round(a, load64(bytes));
    b = round(b, load64(bytes + 8));
    c = round(c, load64(bytes + 16));
    d = round(d, load64(bytes + 24));
    bytes += 32;
    size -= 32;
  }
  lanes_[0] = a;
  lanes_[1] = b;
  lanes_[2] = c;
  lanes_[3] = d;
  // Fewer than 32 bytes are left, and any earlier pending stripe has been folded by now, so the
  // copy fits and may start at the front.
  std::memcpy(pending_, bytes, size);
  pending_size_ = size;
}

std::uint64_t PrefixHash::digest() const noexcept {
  std::uint64_t hash = 0;
  // Below 32 bytes in total no stripe was folded, so lanes_[2] still holds its initial 0.
  if (length_ >= 32) {
    hash = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) + rotl(lanes_[3], 18);
    for (const std::uint64_t lane : lanes_)
      hash = merge(hash, lane);
  } else {
    hash = lanes_[2] + kPrime5;
  }
  hash += length_;
  const unsigned char* at = pending_;
  std::size_t left = pending_size_;
  // A remainder of 31 bytes is taken as three words of 8, one of 4 and three single bytes.
  while (left >= 8) {
    hash = rotl(hash ^ round(0, load64(at)), 27) * kPrime1 + kPrime4;
    at += 8;
    left -= 8;
  }
  if (left >= 4) {
    hash = rotl(hash ^ (std::uint64_t{load32(at)} * kPrime1), 23) * kPrime2 + kPrime3;
    at += 4;
    left -= 4;
  }
  while (left > 0) {
    hash = rotl(hash ^ (*at * kPrime5), 11) * kPrime1;
    ++at;
    --left;
  }
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

}  // namespace svtool
