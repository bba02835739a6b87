// Heap use of the program while a measured call runs: the global allocation functions are
// replaced, every block remembers its size and whether the component's own code asked for it.
#pragma once

#include <cstddef>

namespace telmor::bench {

struct HeapPeak {
  std::size_t peak = 0;                  // most bytes live above the start, whoever allocated them
  std::size_t componentPeak = 0;         // the same, of blocks the component's code allocated
  std::size_t standInPeak = 0;           // the same, of blocks the VISA stand-in's code allocated
  std::size_t otherPeak = 0;             // the same, of every other block (the bench and its device)
  std::size_t allocations = 0;           // blocks allocated in the window
  std::size_t componentAllocations = 0;  // of those, by the component's code
};

// Whether the code of the component and of the stand-in was found among the loaded
// modules, so that blocks can be attributed to them.
bool componentCodeFound();

// Starts a window: the peaks are counted from what is live now.
void startHeapWindow();
// Ends it and gives its peaks.
HeapPeak stopHeapWindow();

}  // namespace telmor::bench
