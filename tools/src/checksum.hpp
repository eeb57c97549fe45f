// SPDX-License-Identifier: Apache-2.0
// Checksums of the tool's own files and inputs: CRC-32C for the frame of a state file, and a
// streaming 64-bit hash that recognises the part of an input a resumable run has taken in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace svtool {

/// The CRC-32C (Castagnoli) of `size` bytes at `data`, continuing from `crc` (0 to start).
std::uint32_t crc32c(const void* data, std::size_t size, std::uint32_t crc = 0) noexcept;

/// A 64-bit hash of a byte stream fed in pieces of any size: the XXH64 construction (seed 0),
/// so that the hash of a prefix is the same however the reads that brought it in were split.
/// Fast enough (several GB/s) that checking an input's already-counted prefix costs about a
/// read of it.
class PrefixHash {
 public:
  PrefixHash() noexcept;
  /// Feeds the next `size` bytes of the stream.
  void update(const void* data, std::size_t size) noexcept;
  /// The hash of every byte fed so far; the stream may go on being fed afterwards.
  std::uint64_t digest() const noexcept;
  /// The number of bytes fed so far.
  std::uint64_t length() const noexcept { return length_; }

 private:
  std::uint64_t lanes_[4];
  unsigned char pending_[32];  // bytes of an unfinished 32-byte stripe
  std::size_t pending_size_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace svtool
