// A watch on the component's heap: the program's global allocation functions are replaced
// so that blocks allocated from inside libTELMOR32 are counted, tracked until freed, and
// can be made to fail.
#pragma once

#include <cstddef>

namespace telmor::faults {

struct HeapCounts {
  std::size_t allocations = 0;  // blocks the component asked for since the last reset
  std::size_t live = 0;         // of those, blocks not yet freed
  std::size_t failed = 0;       // allocations refused on purpose
};

// Whether the component's code was found among the loaded modules; without it nothing
// can be attributed to it.
bool heapWatchReady();
// Forgets the blocks counted so far (a block still live is reported by componentHeap()
// until this is called) and any pending refusal.
void resetHeapWatch();
HeapCounts componentHeap();
// The component's `nth` allocation from now on (1: the next one) fails: nullptr for the
// nothrow forms, std::bad_alloc for the others.
void failComponentAllocation(unsigned nth);

}  // namespace telmor::faults
