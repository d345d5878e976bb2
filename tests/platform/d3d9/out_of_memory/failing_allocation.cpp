/*
 * Replaces the global operator new and delete so that chosen allocations fail. Every form of new
 * ends in allocate, which numbers the calls while armed and throws for those inside the window
 * that arm sets; the nothrow forms turn the throw into null. All memory comes from malloc or
 * aligned_alloc, so each delete is a plain free.
 */
#include "failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace failing_allocation {
namespace {

std::atomic<bool> armed{false};
std::atomic<long> first_failing{0};
std::atomic<long> last_failing{0};
std::atomic<long> made{0};

void* allocate(std::size_t size, std::size_t alignment) {
  if (armed.load(std::memory_order_relaxed)) {
    // fetch_add gives each call its own number, even across threads. After arm(3, 2) the window is
    // 3 up to but not including 5, so calls 3 and 4 throw.
    const long n = made.fetch_add(1, std::memory_order_relaxed);
    if (n >= first_failing.load(std::memory_order_relaxed) && n < last_failing.load(std::memory_order_relaxed))
      throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like exhausted memory.
  if (size == 0) size = 1;
  // aligned_alloc wants a multiple of the alignment: 70 bytes at 32 become 96. Forms without an
  // alignment pass 0 and take malloc.
  void* p = alignment <= alignof(std::max_align_t)
                ? std::malloc(size)
                : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void arm(long succeeding, long failing) {
  first_failing.store(succeeding);
  // Capped at kForever so that the sum cannot overflow when both arguments are huge.
  last_failing.store(failing >= kForever - succeeding ? kForever : succeeding + failing);
  made.store(0);
  // Raised last, or another thread could be counted against the previous window.
  armed.store(true);
}

long disarm() {
  armed.store(false);
  return made.load();
}

}  // namespace failing_allocation

// Every form is replaced, nothrow ones included: a sanitizer's runtime brings its own, which
// would pair its allocations with these frees.
void* operator new(std::size_t size) { return failing_allocation::allocate(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return failing_allocation::allocate(size, 0);
  } catch (const std::bad_alloc&) {
    // Nothing may escape a noexcept function, or the process would terminate.
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& n) noexcept { return operator new(size, n); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return failing_allocation::allocate(size, std::size_t(a));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t& n) noexcept {
  return operator new(size, a, n);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void* operator new[](std::size_t size) { return failing_allocation::allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return failing_allocation::allocate(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return failing_allocation::allocate(size, std::size_t(a)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
