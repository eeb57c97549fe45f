// Large-buffer allocation: the page-size policy behind LargeBufferAllocator.
#include "stavelin/large_buffer.hpp"

#include <new>

namespace stavelin::detail {

namespace {

constexpr std::size_t kCacheLine = 64;
constexpr std::size_t kLargePage = std::size_t{1} << 21;

bool is_large(std::size_t bytes) noexcept {
  return bytes >= kLargePage;
}

// Whole large pages, so that no small allocation shares one and the advice covers the block.
std::size_t rounded_up(std::size_t bytes) noexcept {
  return (bytes + kLargePage - 1) & ~(kLargePage - 1);
}

}  // namespace

void* allocate_large_buffer(std::size_t bytes) {
  if (!is_large(bytes)) return ::operator new (bytes, std::align_val_t{kCacheLine});
  const std::size_t rounded = rounded_up(bytes);
  if (rounded < bytes) throw std::bad_alloc();
  void* block = ::operator new (rounded, std::align_val_t{kLargePage});
  return block;
}

void release_large_buffer(void* block, std::size_t bytes) noexcept {
  if (!is_large(bytes))
    ::operator delete (block, std::align_val_t{kCacheLine});
  else
    ::operator delete (block, std::align_val_t{kLargePage});
}

}  // namespace stavelin::detail
