// SPDX-License-Identifier: Apache-2.0
// Storage for the large arrays of search structures: an allocator that aligns blocks to cache
// lines, and an array that grows by whole chunks, so that growing it never copies what it holds
// nor touches fresh memory beyond the elements it adds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace stavelin {

namespace detail {

/// Allocates `bytes` (non-zero) aligned to 64 bytes. Throws std::bad_alloc when memory is
/// exhausted.
void* allocate_large_buffer(std::size_t bytes);
/// Releases a block from allocate_large_buffer.
void release_large_buffer(void* block) noexcept;

/// Asks the operating system to back the whole 2 MiB pages inside [block, block + bytes) with
/// huge pages when they are first touched. Only a hint: where it is not available or the block is
/// small, nothing happens.
void advise_huge_pages(void* block, std::size_t bytes) noexcept;

}  // namespace detail

/// Reserves room for `count` elements of an empty vector about to be filled in one go. A large
/// array is filled with one page fault per 2 MiB instead of one per 4 KiB, which is most of the
/// cost of filling fresh memory. Throws std::bad_alloc when memory is exhausted.
template <class T, class Allocator>
void reserve_for_fill(std::vector<T, Allocator>& values, std::size_t count) {
  values.reserve(count);
  detail::advise_huge_pages(values.data(), count * sizeof(T));
}

/// A standard allocator over allocate_large_buffer.
template <class T>
struct LargeBufferAllocator {
  using value_type = T;
  LargeBufferAllocator() = default;
  template <class U>
  LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}
  /// Room for `n` elements; throws std::bad_alloc when memory is exhausted.
  T* allocate(std::size_t n) {
    return static_cast<T*>(detail::allocate_large_buffer(n * sizeof(T)));
  }
  /// Releases room from allocate.
  void deallocate(T* p, std::size_t) noexcept { detail::release_large_buffer(p); }
  template <class U>
  bool operator==(const LargeBufferAllocator<U>&) const noexcept {
    return true;
  }
};

/// A vector kept in cache-line aligned memory.
template <class T>
using LargeVector = std::vector<T, LargeBufferAllocator<T>>;

/// An array that grows at its end: its first 2^ChunkBits elements in a vector that grows
/// geometrically (small arrays stay small), later ones in chunks of 2^ChunkBits elements that
/// never move. T must be default-constructible and copy-assignable without throwing; elements
/// past size() are left as default construction made them.
template <class T, std::size_t ChunkBits = 14>
class ChunkedArray {
 public:
  static constexpr std::size_t kChunk = std::size_t{1} << ChunkBits;

  ChunkedArray() = default;
  ChunkedArray(const ChunkedArray&) = delete;
  ChunkedArray& operator=(const ChunkedArray&) = delete;
  ChunkedArray(ChunkedArray&&) noexcept = default;
  ChunkedArray& operator=(ChunkedArray&&) noexcept = default;

  /// Number of elements.
  std::size_t size() const noexcept { return size_; }
  /// Element i; i must be below size().
  T& operator[](std::size_t i) noexcept {
    return i < kChunk ? first_[i] : chunks_[(i >> ChunkBits) - 1][i & (kChunk - 1)];
  }
  const T& operator[](std::size_t i) const noexcept {
    return i < kChunk ? first_[i] : chunks_[(i >> ChunkBits) - 1][i & (kChunk - 1)];
  }
  /// Makes room for one more element; may throw std::bad_alloc, and then changes nothing.
  void reserve_one_more() {
    if (size_ < kChunk) {
      if (size_ == first_.size())
        first_.resize(std::min(kChunk, first_.empty() ? std::size_t{8} : 2 * first_.size()));
      return;
    }
    if (size_ < kChunk * (chunks_.size() + 1)) return;
    if (chunks_.size() == chunks_.capacity())
      chunks_.reserve(chunks_.empty() ? 8 : 2 * chunks_.size());
    chunks_.push_back(std::unique_ptr<T[]>(new T[kChunk]));
  }
  /// Appends `value`; only after reserve_one_more, when it cannot fail.
  void push_back(const T& value) noexcept {
    const std::size_t i = size_++;
    (*this)[i] = value;
  }
  /// Removes every element but keeps the memory, whose pages stay in place for the next fill.
  void clear() noexcept { size_ = 0; }
  /// Removes every element and releases the memory.
  void release() noexcept {
    LargeVector<T>().swap(first_);
    std::vector<std::unique_ptr<T[]>>().swap(chunks_);
    size_ = 0;
  }

 private:
  LargeVector<T> first_;
  std::vector<std::unique_ptr<T[]>> chunks_;
  std::size_t size_ = 0;
};

}  // namespace stavelin
