/*
 * Sends the replaced operators through one malloc-based function that records and refuses; the
 * throwing forms turn its null into bad_alloc, the nothrow forms return it.
 */
#include "runtime/testing/allocation.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace rt::test {

// Constant initialization sets these before any static constructor can allocate.
bool refuseAllocation = false;
bool countAllocations = false;
std::size_t largestAllocation = 0;

}  // namespace rt::test

namespace {
void* allocate(std::size_t size) noexcept {
  if (rt::test::countAllocations) {
    // Recorded before the refusal is decided, so a refused request counts too.
    rt::test::largestAllocation = std::max(rt::test::largestAllocation, size);
  }
  // malloc(0) may return null, which would look like a failure, so zero bytes becomes one.
  return rt::test::refuseAllocation ? nullptr : std::malloc(size == 0 ? 1 : size);
}
void* allocateOrThrow(std::size_t size) {
  if (void* block = allocate(size)) return block;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) {
  return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
  return allocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t /*size*/) noexcept {
  std::free(block);
}
// Called when a constructor throws after a nothrow new.
void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept {
  std::free(block);
}
