// The replaced global allocation functions behind the heap watch.  Every form goes to
// malloc and free; a block is the component's when the call came from its code, which is
// told by the return address lying in libTELMOR32's executable segments.
#include "heap_watch.h"

#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Half-open: `begin` lies inside the range and `end` just past it, as fromComponent() compares
// them.
struct CodeRange {
  std::uintptr_t begin = 0, end = 0;
};

// Both tables are fixed arrays because a growing container would call the replaced operators from
// within the watch. Segments past kMaxRanges are not recorded.
constexpr std::size_t kMaxRanges = 8;
constexpr std::size_t kMaxTracked = 4096;

// Filled once, before main, by the constructor below.
CodeRange ranges[kMaxRanges];
std::size_t rangeCount = 0;

// Initialised statically, so the flag works for allocations made before main. It does not nest:
// code that holds it must not use new or delete, since release() takes it too and would spin
// forever.
std::atomic_flag tableLock = ATOMIC_FLAG_INIT;
void* tracked[kMaxTracked];
std::size_t liveCount = 0;  // tracked blocks: most frees then need no search
std::size_t allocations = 0;
std::size_t failedCount = 0;
unsigned failCountdown = 0;  // 0: none pending

class TableGuard {
 public:
  TableGuard() {
    while (tableLock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~TableGuard() { tableLock.clear(std::memory_order_release); }
  TableGuard(const TableGuard&) = delete;
  TableGuard& operator=(const TableGuard&) = delete;
};

// Callback of dl_iterate_phdr: 0 goes on to the next module, 1 stops the walk at the first match.
// Segment addresses are relative to the load base: base 0x70000000 with p_vaddr 0x1000 and p_memsz
// 0x500 gives 0x70001000 up to, but not including, 0x70001500.
int findComponent(dl_phdr_info* info, std::size_t, void*) {
  if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libTELMOR32") == nullptr) return 0;
  for (int i = 0; i < info->dlpi_phnum && rangeCount < kMaxRanges; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
    const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
    ranges[rangeCount++] = CodeRange{begin, begin + header.p_memsz};
  }
  return 1;
}

// Until this has run, rangeCount is 0 and no allocation is attributed to the component. The ranges
// do not change afterwards, so they are read without the lock.
__attribute__((constructor)) void locateComponent() { dl_iterate_phdr(findComponent, nullptr); }

// Only the direct caller counts: a block that another library's code allocates on the component's
// behalf is not attributed to it.
bool fromComponent(const void* caller) {
  const auto at = reinterpret_cast<std::uintptr_t>(caller);
  for (std::size_t i = 0; i < rangeCount; ++i)
    if (at >= ranges[i].begin && at < ranges[i].end) return true;
  return false;
}

// Whether the component's allocation that is now being made must fail.
bool refuseThisOne() {
  if (failCountdown == 0) return false;
  // The caller holds the lock. With a countdown of 3, two allocations pass (3 to 2, 2 to 1) and
  // the third reaches 0 and is refused; the countdown then stays at 0.
  if (--failCountdown != 0) return false;
  ++failedCount;
  return true;
}

void* allocate(std::size_t size, std::size_t alignment, const void* caller, bool& refused) {
  refused = false;
  const bool mine = fromComponent(caller);
  // Only the component's allocations move the countdown, so those of the test or of gtest cannot
  // use up the refusal. A refused allocation is not added to `allocations`.
  if (mine) {
    TableGuard guard;
    if (refuseThisOne()) {
      refused = true;
      return nullptr;
    }
  }
  // operator new must return a non-null pointer even for size 0, whereas malloc(0) may return
  // null, which would end in bad_alloc.
  if (size == 0) size = 1;
  void* block = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    block = std::malloc(size);
  } else {
    // aligned_alloc is given a multiple of the alignment: 100 bytes at alignment 64 become 163 /
    // 64 * 64 = 128.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    block = std::aligned_alloc(alignment, rounded);
  }
  if (block != nullptr && mine) {
    TableGuard guard;
    ++allocations;
    // With no slot free the block counts in `allocations` but not in `liveCount`, and its release
    // finds no entry to remove.
    for (void*& slot : tracked) {
      if (slot == nullptr) {
        slot = block;
        ++liveCount;
        break;
      }
    }
  }
  return block;
}

void release(void* block) {
  if (block == nullptr) return;
  {
    // The block is found by its address, not by who frees it, so one handed over to other code is
    // still accounted for. The entry must go before free(): afterwards malloc could give the same
    // address to another thread, and the wrong entry would be cleared.
    TableGuard guard;
    for (std::size_t i = 0; liveCount > 0 && i < kMaxTracked; ++i) {
      if (tracked[i] == block) {
        tracked[i] = nullptr;
        --liveCount;
        break;
      }
    }
  }
  std::free(block);
}

void* throwing(std::size_t size, std::size_t alignment, const void* caller) {
  bool refused = false;
  void* block = allocate(size, alignment, caller, refused);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* nothrowing(std::size_t size, std::size_t alignment, const void* caller) noexcept {
  bool refused = false;
  return allocate(size, alignment, caller, refused);
}

}  // namespace

namespace telmor::faults {

bool heapWatchReady() { return rangeCount > 0; }

void resetHeapWatch() {
  TableGuard guard;
  // Blocks forgotten here may still be freed later: release() finds no entry and leaves the count
  // as it is.
  for (void*& slot : tracked) slot = nullptr;
  liveCount = 0;
  allocations = 0;
  failedCount = 0;
  failCountdown = 0;
}

HeapCounts componentHeap() {
  TableGuard guard;
  HeapCounts counts;
  counts.allocations = allocations;
  counts.failed = failedCount;
  counts.live = liveCount;
  return counts;
}

void failComponentAllocation(unsigned nth) {
  TableGuard guard;
  // 0 cancels a refusal that has not happened yet.
  failCountdown = nth;
}

}  // namespace telmor::faults

// A macro, since the address must be taken in the operator itself; taken in a helper, it would
// point into the operator instead of its caller.
#define CALLER __builtin_return_address(0)
constexpr std::size_t kPlain = alignof(std::max_align_t);

void* operator new(std::size_t size) { return throwing(size, kPlain, CALLER); }
void* operator new[](std::size_t size) { return throwing(size, kPlain, CALLER); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return nothrowing(size, kPlain, CALLER); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return nothrowing(size, kPlain, CALLER); }
void* operator new(std::size_t size, std::align_val_t a) { return throwing(size, static_cast<std::size_t>(a), CALLER); }
void* operator new[](std::size_t size, std::align_val_t a) {
  return throwing(size, static_cast<std::size_t>(a), CALLER);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return nothrowing(size, static_cast<std::size_t>(a), CALLER);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return nothrowing(size, static_cast<std::size_t>(a), CALLER);
}

// Blocks from malloc and aligned_alloc are both returned with free(), so the size, alignment and
// nothrow arguments are not needed.
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
