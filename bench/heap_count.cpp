// Replacement of the global allocation functions that keeps live and peak byte counts.
// Each block carries a header with its requested size and its origin; a block counts as
// the component's when the code that called the allocation function lies in libTELMOR32,
// the VISA library's when it lies in libtelmorvisa.
#include "heap_count.h"

#include <link.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The header before each block: a multiple of the default new alignment.
struct alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) Header {
  // The size the caller asked for, without header or padding, so that peaks measure requested
  // bytes. Release reads it back here, since not every form of delete is told a size.
  std::size_t size;
  // An Origin value fixed at allocation. Release charges this level, whichever module's code frees
  // the block.
  std::size_t origin;
};

// These index Counts::level. kAll is the total and is never stored as a block's origin; kOrigins
// is only the array length.
enum Origin : std::size_t { kAll, kComponent, kStandIn, kOther, kOrigins };

// Live bytes and their peak, of all blocks and of each origin.
struct Level {
  long long live = 0;
  long long start = 0;
  long long peak = 0;

  // Takes a negative amount on release, which lowers live but leaves the peak. Begun at 100 live
  // bytes, then +50, -30 and +20 give live 140, peak 150 and a rise of 50.
  void add(long long bytes) {
    live += bytes;
    if (live > peak) peak = live;
  }
  void begin() { start = peak = live; }
  std::size_t rise() const { return static_cast<std::size_t>(peak - start); }
};

// The benchmark runs on one thread; the stand-in calls devices on the caller's thread.
struct Counts {
  Level level[kOrigins];
  std::size_t allocations = 0;
  std::size_t componentAllocations = 0;
  // Gates only the two allocation counts. The levels are kept up at all times, so that a block
  // made before the window and freed inside it still balances.
  bool window = false;
};
// Constant-initialized, so an operator new that runs during static initialization finds it ready.
Counts counts;

struct Range {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
  // The upper end is exclusive, and an unset range of 0 to 0 holds nothing.
  bool holds(const void* at) const {
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    return address >= low && address < high;
  }
};
Range component;
Range standIn;

std::size_t originOf(const void* caller) {
  if (component.holds(caller)) return kComponent;
  if (standIn.holds(caller)) return kStandIn;
  // Until findModules has filled the ranges, every block lands here.
  return kOther;
}

void noteAllocation(Header* header, std::size_t size, const void* caller) {
  header->size = size;
  header->origin = originOf(caller);
  counts.level[kAll].add(static_cast<long long>(size));
  counts.level[header->origin].add(static_cast<long long>(size));
  if (counts.window) {
    ++counts.allocations;
    if (header->origin == kComponent) ++counts.componentAllocations;
  }
}

void noteRelease(const Header* header) {
  counts.level[kAll].add(-static_cast<long long>(header->size));
  counts.level[header->origin].add(-static_cast<long long>(header->size));
}

void* allocate(std::size_t size, const void* caller) noexcept {
  // Uses malloc, because operator new would come back into this function.
  void* raw = std::malloc(sizeof(Header) + size);
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<Header*>(raw);
  noteAllocation(header, size, caller);
  // The header's size is a multiple of its alignment, so the address just past it is still aligned
  // for default new.
  return header + 1;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  Header* header = static_cast<Header*>(block) - 1;
  // Must come before the free, as it reads the header.
  noteRelease(header);
  std::free(header);
}

// Over-aligned blocks put the header in the alignment's room in front of the block.
void* allocateAligned(std::size_t size, std::size_t alignment, const void* caller) noexcept {
  // Leaves room for a whole header before the block. releaseAligned repeats this adjustment, so
  // both arrive at the same offset.
  if (alignment < sizeof(Header)) alignment = sizeof(Header);
  // One alignment unit in front plus the size, rounded up to a multiple as aligned_alloc expects.
  // Alignment 64 and size 100 give 227 / 64 * 64 = 192 bytes, with the block at offset 64.
  const std::size_t total = (alignment + size + alignment - 1) / alignment * alignment;
  void* raw = std::aligned_alloc(alignment, total);
  if (raw == nullptr) return nullptr;
  void* block = static_cast<char*>(raw) + alignment;
  noteAllocation(static_cast<Header*>(block) - 1, size, caller);
  return block;
}

void releaseAligned(void* block, std::size_t alignment) noexcept {
  if (block == nullptr) return;
  if (alignment < sizeof(Header)) alignment = sizeof(Header);
  noteRelease(static_cast<Header*>(block) - 1);
  std::free(static_cast<char*>(block) - alignment);
}

// The code segments of the component and of the stand-in.
int findModules(dl_phdr_info* info, std::size_t, void*) {
  if (info->dlpi_name == nullptr) return 0;
  Range* range = nullptr;
  if (std::strstr(info->dlpi_name, "libTELMOR32") != nullptr) range = &component;
  if (std::strstr(info->dlpi_name, "libtelmorvisa") != nullptr) range = &standIn;
  if (range == nullptr) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    // Return addresses lie in executable segments, so the others are skipped.
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    // p_vaddr is relative to the module's load address.
    const std::uintptr_t low = info->dlpi_addr + segment.p_vaddr;
    const std::uintptr_t high = low + segment.p_memsz;
    // A low of 0 means not set yet. Several executable segments merge into one range that spans
    // them all.
    if (range->low == 0 || low < range->low) range->low = low;
    if (high > range->high) range->high = high;
  }
  // Zero tells dl_iterate_phdr to go on to the next module.
  return 0;
}

}  // namespace

namespace telmor::bench {

bool componentCodeFound() {
  // Searches again on each call until both modules are found, then relies on the stored ranges.
  if (component.low == 0 || standIn.low == 0) dl_iterate_phdr(findModules, nullptr);
  return component.low != 0 && standIn.low != 0;
}

void startHeapWindow() {
  (void)componentCodeFound();
  // Runs after the module search, so that blocks in the window can be attributed from the first
  // one on.
  for (Level& level : counts.level) level.begin();
  counts.allocations = counts.componentAllocations = 0;
  counts.window = true;
}

HeapPeak stopHeapWindow() {
  counts.window = false;
  HeapPeak result;
  result.peak = counts.level[kAll].rise();
  result.componentPeak = counts.level[kComponent].rise();
  result.standInPeak = counts.level[kStandIn].rise();
  result.otherPeak = counts.level[kOther].rise();
  result.allocations = counts.allocations;
  result.componentAllocations = counts.componentAllocations;
  return result;
}

}  // namespace telmor::bench

// A macro, so that it expands inside each operator and gives the address that operator returns to;
// in a shared helper it could give an address in this file instead. Only the immediate caller
// counts: a block that another library allocates on the component's behalf goes to kOther.
#define CALLER __builtin_return_address(0)

void* operator new(std::size_t size) {
  // A request for 0 bytes still yields a distinct non-null block, because the header makes the
  // malloc size non-zero.
  void* block = allocate(size, CALLER);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new[](std::size_t size) {
  void* block = allocate(size, CALLER);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, CALLER); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, CALLER); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  void* block = allocateAligned(size, static_cast<std::size_t>(alignment), CALLER);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  void* block = allocateAligned(size, static_cast<std::size_t>(alignment), CALLER);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAligned(size, static_cast<std::size_t>(alignment), CALLER);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAligned(size, static_cast<std::size_t>(alignment), CALLER);
}

void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
// The size passed in is ignored; the one in the header is used.
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
// The nothrow forms of delete run when a constructor throws after a nothrow new.
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
// Blocks from the aligned forms of new must come back through the aligned forms of delete with the
// same alignment, since the start of the raw memory is worked out from it.
void operator delete(void* block, std::align_val_t alignment) noexcept {
  releaseAligned(block, static_cast<std::size_t>(alignment));
}
void operator delete[](void* block, std::align_val_t alignment) noexcept {
  releaseAligned(block, static_cast<std::size_t>(alignment));
}
void operator delete(void* block, std::size_t, std::align_val_t alignment) noexcept {
  releaseAligned(block, static_cast<std::size_t>(alignment));
}
void operator delete[](void* block, std::size_t, std::align_val_t alignment) noexcept {
  releaseAligned(block, static_cast<std::size_t>(alignment));
}
void operator delete(void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  releaseAligned(block, static_cast<std::size_t>(alignment));
}
void operator delete[](void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  releaseAligned(block, static_cast<std::size_t>(alignment));
}
