/*
 * Replaces the global operator new and delete so that, while `counting` is set and no DOS call is
 * running on the calling thread, each allocation through any of the replaced new forms adds one to
 * `counted`. `note` is the one counting step shared by the plain and aligned allocation paths. The
 * flags are defined here and are switched on and off by callers such as `checkApi`. Every replaced
 * delete calls `free`, which matches both `malloc` and `aligned_alloc`.
 */
#include "support/allocation_count.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace kova::testkit::allocations {

std::atomic<bool> counting{false};
std::atomic<long> counted{0};
// Per thread, so a DOS call on one thread does not hide allocations made by the code under test on
// another.
thread_local int dosDepth = 0;

}  // namespace kova::testkit::allocations

namespace {

using namespace kova::testkit::allocations;

void note() {
  if (counting.load(std::memory_order_relaxed) && dosDepth == 0)
    counted.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(size_t n) {
  note();
  // A zero-byte request is raised to one byte, because `malloc(0)` may return null, and the
  // throwing forms would turn that null into `bad_alloc`.
  return std::malloc(n == 0 ? 1 : n);
}

void* allocateAligned(size_t n, std::align_val_t a) {
  note();
  size_t align = static_cast<size_t>(a);
  // The size is rounded up to a multiple of the alignment for `aligned_alloc`: n 10 with align 16
  // gives 16, and n 0 gives 0, which is then raised to align.
  size_t rounded = (n + align - 1) / align * align;
  return std::aligned_alloc(align, rounded == 0 ? align : rounded);
}

}  // namespace

void* operator new(size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
void* operator new(size_t n, std::align_val_t a) {
  if (void* p = allocateAligned(n, a)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) {
  if (void* p = allocateAligned(n, a)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  std::free(p);
}
