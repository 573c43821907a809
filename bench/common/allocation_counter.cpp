/*
 * Routes the program's global operator new through two helpers, one for plain and one for aligned
 * requests, which add to a pair of process-wide totals before they allocate. Deletes leave the
 * totals alone, so these only grow, and a caller measures a stretch of code by subtracting two
 * readings. The totals cover all threads, so work running beside the measured code is counted too.
 */
#include "common/allocation_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialized, so allocations made while other files' static objects are constructed are
// already counted correctly.
std::atomic<std::uint64_t> gAllocations{0};
std::atomic<std::uint64_t> gBytes{0};

// Must not allocate, or operator new would call itself without end. Relaxed order is enough
// because no other data is published through the totals.
void count(std::size_t size) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  gBytes.fetch_add(size, std::memory_order_relaxed);
}

void* countedAlloc(std::size_t size) {
  count(size);
  // malloc(0) may return null, which new must not do on success, so an empty request gets one byte
  // while the byte total still records 0.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* countedAlignedAlloc(std::size_t size, std::align_val_t align) {
  count(size);
  const auto a = static_cast<std::size_t>(align);
  // Rounds the size up to a multiple of the alignment for aligned_alloc: 100 bytes at alignment 64
  // become 163 / 64 * 64 = 128. The total keeps the 100 asked for.
  const std::size_t rounded = (size + a - 1) / a * a;
  if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace hostloom::bench {

std::uint64_t allocationCount() noexcept {
  return gAllocations.load(std::memory_order_relaxed);
}

std::uint64_t allocatedBytes() noexcept {
  return gBytes.load(std::memory_order_relaxed);
}

}  // namespace hostloom::bench

// Every replaceable form, so that no allocation of the program goes uncounted;
// all of them end in malloc or aligned_alloc, and every delete in free.
void* operator new(std::size_t size) {
  return countedAlloc(size);
}
void* operator new[](std::size_t size) {
  return countedAlloc(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The exception has to be caught here, since one leaving a noexcept function would terminate the
  // program.
  try {
    return countedAlloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return countedAlloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align) {
  return countedAlignedAlloc(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return countedAlignedAlloc(size, align);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
// free also accepts memory from aligned_alloc, so the alignment can be ignored.
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
