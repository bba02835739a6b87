// Replacement of the global allocation functions that keeps live and peak byte counts.
// Each block carries a header with its requested size and its origin; a block counts as
// the component's when the code that called the allocation function lies in libTELMOR32.
#include "heap_count.h"

#include <link.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The header before each block: a multiple of the default new alignment.
struct alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) Header {
  std::size_t size;
  std::size_t fromComponent;
};

// The benchmark runs on one thread; the stand-in calls devices on the caller's thread.
struct Counts {
  long long live = 0;
  long long componentLive = 0;
  long long start = 0;
  long long componentStart = 0;
  long long peak = 0;
  long long componentPeak = 0;
  std::size_t allocations = 0;
  std::size_t componentAllocations = 0;
  bool window = false;
};
Counts counts;

std::uintptr_t componentLow = 0;
std::uintptr_t componentHigh = 0;

bool inComponent(const void* caller) {
  const auto at = reinterpret_cast<std::uintptr_t>(caller);
  return at >= componentLow && at < componentHigh;
}

void noteAllocation(Header* header, std::size_t size, const void* caller) {
  header->size = size;
  header->fromComponent = inComponent(caller) ? 1 : 0;
  counts.live += static_cast<long long>(size);
  if (counts.live > counts.peak) counts.peak = counts.live;
  if (header->fromComponent != 0) {
    counts.componentLive += static_cast<long long>(size);
    if (counts.componentLive > counts.componentPeak) counts.componentPeak = counts.componentLive;
  }
  if (counts.window) {
    ++counts.allocations;
    if (header->fromComponent != 0) ++counts.componentAllocations;
  }
}

void noteRelease(const Header* header) {
  counts.live -= static_cast<long long>(header->size);
  if (header->fromComponent != 0) counts.componentLive -= static_cast<long long>(header->size);
}

void* allocate(std::size_t size, const void* caller) noexcept {
  void* raw = std::malloc(sizeof(Header) + size);
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<Header*>(raw);
  noteAllocation(header, size, caller);
  return header + 1;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  Header* header = static_cast<Header*>(block) - 1;
  noteRelease(header);
  std::free(header);
}

// Over-aligned blocks put the header in the alignment's room in front of the block.
void* allocateAligned(std::size_t size, std::size_t alignment, const void* caller) noexcept {
  if (alignment < sizeof(Header)) alignment = sizeof(Header);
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

int findComponent(dl_phdr_info* info, std::size_t, void*) {
  if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libTELMOR32") == nullptr) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    const std::uintptr_t low = info->dlpi_addr + segment.p_vaddr;
    const std::uintptr_t high = low + segment.p_memsz;
    if (componentLow == 0 || low < componentLow) componentLow = low;
    if (high > componentHigh) componentHigh = high;
  }
  return 1;
}

}  // namespace

namespace telmor::bench {

bool componentCodeFound() {
  if (componentLow == 0) dl_iterate_phdr(findComponent, nullptr);
  return componentLow != 0;
}

void startHeapWindow() {
  (void)componentCodeFound();
  counts.start = counts.peak = counts.live;
  counts.componentStart = counts.componentPeak = counts.componentLive;
  counts.allocations = counts.componentAllocations = 0;
  counts.window = true;
}

HeapPeak stopHeapWindow() {
  counts.window = false;
  HeapPeak result;
  result.peak = static_cast<std::size_t>(counts.peak - counts.start);
  result.componentPeak = static_cast<std::size_t>(counts.componentPeak - counts.componentStart);
  result.allocations = counts.allocations;
  result.componentAllocations = counts.componentAllocations;
  return result;
}

}  // namespace telmor::bench

#define CALLER __builtin_return_address(0)

void* operator new(std::size_t size) {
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
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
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
