// Cache-line aligned allocation behind LargeBufferAllocator.
#include "stavelin/large_buffer.hpp"

#include <new>

namespace stavelin::detail {

namespace {
constexpr std::align_val_t kCacheLine{64};
}  // namespace

void* allocate_large_buffer(std::size_t bytes) {
  return ::operator new(bytes, kCacheLine);
}

void release_large_buffer(void* block) noexcept {
  ::operator delete(block, kCacheLine);
}

}  // namespace stavelin::detail
