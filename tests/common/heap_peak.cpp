// Counting replacements of the global operator new and delete.
#include "tests/common/heap_peak.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Counts usable bytes as malloc reports them rather than the bytes asked for, so allocate and
// release add and remove the same amount for each block.
std::atomic<std::size_t> gHeld{0};
std::atomic<std::size_t> gPeak{0};
std::atomic<std::size_t> gMark{0};

void* allocate(std::size_t bytes) {
  // A zero-byte request still gets a distinct non-null block, as operator new must return one.
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  const std::size_t held = gHeld += malloc_usable_size(p);
  std::size_t peak = gPeak.load();
  // Raises gPeak to held unless another thread already raised it higher; a failed exchange reloads
  // peak and the loop tests again.
  while (held > peak && !gPeak.compare_exchange_weak(peak, held)) {
  }
  return p;
}

void release(void* p) {
  if (!p) return;
  gHeld -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t bytes) { return allocate(bytes); }
void* operator new[](std::size_t bytes) { return allocate(bytes); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return allocate(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept { return operator new(bytes, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace qmtest {

void markHeap() {
  gMark = gHeld.load();
  // With the peak reset to the mark, heapPeakSinceMark starts at 0.
  gPeak = gMark.load();
}

std::size_t heapPeakSinceMark() { return gPeak.load() - gMark.load(); }

std::size_t heapHeldSinceMark() {
  const std::size_t held = gHeld.load(), mark = gMark.load();
  // Held falls below the mark when blocks allocated before it are freed; this then gives 0 instead
  // of a wrapped size.
  return held > mark ? held - mark : 0;
}

}  // namespace qmtest
